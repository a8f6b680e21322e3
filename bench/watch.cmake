fs_add_bench(watch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_bench.cpp LIBS fs_watch)
