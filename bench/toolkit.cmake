# Soft box rendering and drawing; the drawing cases need DISPLAY (run by hand).
fs_add_bench(toolkit_softbox_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/toolkit_softbox.cpp
  LIBS fs_toolkit)
