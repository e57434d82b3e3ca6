#pragma once

#include <QString>

// A newsletter as senders lay them out: everything inside one outer layout table (a centred
// 600 px table in a full-width one), each section a row holding nested tables, a large style
// block (a few hundred rules, some under media queries), inline styles on nearly every element,
// 100 remote images, tracking pixels, Chinese and English text; `targetBytes` of UTF-8. Shared
// by bench_html_prepare and bench_ui_actions, so both measure the same mail.
QString layoutNewsletter(qsizetype targetBytes);
