#pragma once

// bench_html_prepare --view FILE WIDTH: the real mail view, offscreen (see view_timing.cpp).
int runViewTiming(int argc, char **argv);
