# Full frames of the real window against the soft boxes' read-back floor;
# needs DISPLAY (run by hand), runs itself once per theme.
fs_add_bench(frame_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_bench.cpp LIBS fs_app)
