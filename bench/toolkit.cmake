# Soft box rendering and drawing; the drawing cases need DISPLAY (run by hand).
fs_add_bench(toolkit_softbox_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolkit_softbox.cpp
  LIBS fs_toolkit)
# The text-width cache on its own, against a node-based map; no display.
fs_add_bench(toolkit_width_cache_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolkit_width_cache.cpp
  LIBS fs_toolkit)
