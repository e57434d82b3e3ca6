#pragma once

#include "features/mail_detail/display_sanitizer.h"
#include "core/html/html_dom.h"

#include <QStringView>

// What one parse of received or pasted HTML may build. Every such parse (the reading view's
// preparation, the display sanitiser behind the reply quote, the editor's safe subset and paste,
// the suggestion input) is bounded by kMailParseBudget; one made where the window waits for it
// (the UI thread) is bounded by what an ordinary source of its length builds as well, so that
// its cost is known from the length. Past the budget the caller works on plain text (or, for the
// reading view, hands the body to a worker).

// What the parse of an ordinary body of this source builds at most: two elements per "<" and
// one attribute per two characters (each with a little room). Rebuilt formatting elements are
// what pass it.
HtmlParseBudget ordinaryParseBudget(QStringView html);

// ordinaryParseBudget, and never more than kMailParseBudget: the budget of a parse of received
// or pasted HTML on the UI thread.
HtmlParseBudget interactiveParseBudget(QStringView html);

// Steps of the mail CSS emulation (EmailCss) that an ordinary body of this length needs at most:
// a preparation on the UI thread that would spend more is handed to the worker.
qint64 ordinaryCssSteps(QStringView html);
