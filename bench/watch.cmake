fs_add_bench(watch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/watch_bench.cpp LIBS fs_run)
# The bare 1 Hz reader of every stat file, the floor scripts/soak.sh side
# runs flapscan against.
add_executable(bare_reader ${CMAKE_CURRENT_LIST_DIR}/bare_reader.cpp)
target_link_libraries(bare_reader PRIVATE fs_build)
# One live watch with the run follower on or off, for scripts/follower-cost.sh.
add_executable(follower_run ${CMAKE_CURRENT_LIST_DIR}/follower_run.cpp)
target_link_libraries(follower_run PRIVATE fs_run fs_build)
