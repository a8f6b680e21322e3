# What the metrics file adds to a live tick with 100 restarted commands.
fs_add_bench(metrics_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/metrics_bench.cpp LIBS fs_app)
