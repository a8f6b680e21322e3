# The window's hover redraw and once-a-second frame with 10 and 500 restarted
# commands; needs DISPLAY (run by hand), runs itself once per theme.
fs_add_bench(chart_scale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/chart_scale_bench.cpp LIBS fs_app)
