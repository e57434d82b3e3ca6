#pragma once

#include "features/mail_detail/display_sanitizer.h"
#include "features/mail_detail/mail_body_renderer.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QTextOption>

#include <chrono>

class MailBodyCutter;

// What the view's layout of a body costs, found on a worker before the window pays for it.
//
// Qt shapes and lays text out on the UI thread, and some shapes of received text cost seconds
// there (one grapheme of 300,000 combining marks, 190,000 words that may not break, thousands of
// images in one line). The bounds of the preparation cover the shapes they were written for; the
// trial covers the rest: the first screen of a rendered body is laid out in a document that
// belongs to no widget, set up as the view sets its own (font, style sheet, text option, width,
// images of the sizes the view gives them), timed by the thread's processor time, and then laid
// out again at the narrowest width a resize may reach, in the steps the view takes. A body over
// the budget is shown in the plain-text form of a body over the size limits instead.
namespace MailLayoutTrial {

// Instrumented builds (AddressSanitizer, ThreadSanitizer) lay text out several times slower than
// a user's build; the budget grows with them, so that they take the paths a user's build takes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kInstrumentedSlowdown = 10;
#else
inline constexpr int kInstrumentedSlowdown = 1;
#endif
// What one turn of the window's event loop may spend on a body's layout.
inline constexpr std::chrono::milliseconds kDefaultBudget{100 * kInstrumentedSlowdown};
// The narrowest the view is taken to be laid out at (a phone-sized window), or half of its
// width when that is narrower.
inline constexpr int kNarrowestWidth = 200;

// How the view lays the body out.
struct Setup {
    QFont font;              // the view's own (the body's size is set on it as the view sets it)
    QTextOption textOption;  // its document's default text option
    int width = 800;         // its text width
    // Its text width once its vertical scroll bar shows (a long body's first piece shows it):
    // data images are fitted at that width too.
    int scrolledWidth = -1;
    int narrowestWidth = kNarrowestWidth;
    int shownHeight = 800;  // how far down the first frame shows the body
    std::chrono::nanoseconds budget = kDefaultBudget;
};

// The narrowest width for a view `width` wide.
int narrowestWidthFor(int width);

// The size of the tile standing for a remote image (blocked, loading or failed) in a view
// whose viewport is `viewportWidth` wide: its own where the mail gives it (no wider than the
// view, at least 24 high), else 220 by 64.
QSize imageTileSize(const MailBodyResource &resource, int viewportWidth);

// A data image as the view shows it at `viewportWidth`: no wider than the view unless the mail
// gives its width.
QImage fittedImage(const MailBodyResource &resource, QImage image, int viewportWidth);

// The images of a body decoded on the worker, handed to the view so that the window does not
// decode them again (keys of the rendered body's resource map).
struct DecodedImages {
    QHash<QString, QImage> decoded;               // as decoded
    QHash<int, QHash<QString, QImage>> fitted;    // fitted at each width asked for
};

struct Result {
    bool withinBudget = true;
    // The first build: the first piece set and the further ones that fill the shown height.
    std::chrono::nanoseconds show{0};
    // The longest step of laying it out again at the narrowest width (the first one being the
    // resize itself: what shows, and the rows fitted).
    std::chrono::nanoseconds narrowStep{0};
    qsizetype pieces = 0;
    // The size of what the first build laid out, at the view's width.
    QSizeF size;
};

// Decodes the data images of `rendered` and fits them at `widths` (done before the trial is
// timed: the view is handed them).
DecodedImages decodeImages(const RenderedMailBody &rendered, const QList<int> &widths);

// Lays out on this thread what the view's first build lays out of `rendered` (its first piece
// from `pieces`, a fresh cut of it, and further ones until `setup.shownHeight`) and paints what
// shows, then the same at the narrowest width in the view's steps, and tells whether each turn
// stayed within the budget.
// Stops at the first turn over it. Needs a QGuiApplication; runs on any thread.
Result run(const Setup &setup, const EmailBodyStyle &bodyStyle, const RenderedMailBody &rendered,
           MailBodyCutter &pieces, const DecodedImages &images);

} // namespace MailLayoutTrial
