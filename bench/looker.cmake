# The looker: one look against the bare loadavg read, stat reads of live and
# gone pids, idle CPU and CPU at 1,000 starts a second against doing nothing,
# and the share of short runs named, with and without the exec wake-up.
add_executable(looker_run ${CMAKE_CURRENT_LIST_DIR}/looker_run.cpp)
fs_add_bench(looker_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/looker_bench.cpp LIBS fs_run)
add_dependencies(looker_bench looker_run)
