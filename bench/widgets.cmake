fs_add_bench(widgets_bench SOURCES widgets_draw.cpp LIBS fs_widgets fs_themes fs_toolkit)
