#pragma once

// bench_html_prepare --paste FILE [WIDTH]: an HTML paste into the real compose body editor,
// offscreen (see paste_timing.cpp).
int runPasteTiming(int argc, char **argv);
