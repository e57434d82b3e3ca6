#pragma once

#include "features/mail_detail/display_sanitizer.h"
#include "core/html/html_dom.h"
#include "features/mail_detail/external_resources.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "features/mail_detail/mail_parse_budget.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QString>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <optional>

class HtmlDocument;
class HtmlNode;

// The renderer layer between received mail HTML and the rich-text view. Preparation runs once
// per HTML and base address (and may run on a worker thread); rendering runs per policy and
// writes the only HTML the view ever parses: an element and attribute allow-list, text
// escaped, no comments, every image and background replaced by a key of our resource map.

// Of a plain-text fallback, at most this many characters are written for the view.
inline constexpr qsizetype kMaxPlainBodyChars = 200000;

// A "display" value of the mail's own style blocks that changes how an element is laid out
// (what the view cannot draw is drawn with tables: see renderMailBody).
enum class MailDisplay : quint8 { Block, Inline, InlineBlock, Flex };

// How the display emulation lays out the elements of one prepared body (mail_body_renderer.cpp).
struct MailLayoutFacts;

// The result of preparing one body: the sanitised tree with the mail CSS's "none" elements
// dropped and its style elements removed once read, plus what was found on the way.
struct PreparedMailBody {
    enum class Form { Empty, Html, PlainText };
    Form form = Form::Empty;
    QString baseUrl;
    EmailBodyStyle bodyStyle;
    ExternalResourceScan scan;
    std::shared_ptr<HtmlDocument> document;  // Form::Html
    // Form::PlainText: the text without markup (of a plain text too large to show formatted,
    // only the start that is shown: prepareTooLargePlainTextMailBody).
    QString plainText;
    bool tooLarge = false;                   // PlainText because of the size or nesting limits
    // Of a too-large body, how much of the text is shown (the rest is left out under the "only
    // the first" notice): kMaxPlainBodyChars, or less when even that would cost the view more
    // layout than a frame may take (failSafeMailBody).
    qsizetype shownChars = kMaxPlainBodyChars;
    // Form::Html: the elements the mail CSS gives one of the display values above.
    std::unordered_map<const HtmlNode *, MailDisplay> displays;
    // Form::Html: what the display emulation makes of each element and where its rows of cells
    // go on in a new row, read once here: rendering (per policy, in parts) reads no style again.
    std::shared_ptr<const MailLayoutFacts> layoutFacts;
    // Form::Html: the bounds set for this body's layout (see mail_layout_bounds.h): the depth
    // to which tables are written as tables, the divisor of the column spans of each table too
    // wide, and whether emulated cells keep their declared widths.
    int layoutTableDepth = MailLayoutBounds::kMaxLayoutTableDepth;
    std::unordered_map<const HtmlNode *, int> spanDivisors;
    bool fixedCellWidths = true;
    // Form::Html: cells whose rowspan is written otherwise than the mail gives it (cut at the end
    // of the row group, or dropped past the body's budget of spanned rows).
    std::unordered_map<const HtmlNode *, int> rowSpans;
    // Form::Html: tables written as plain blocks whatever their depth: a row of several cells
    // holds long unbroken runs (see MailLayoutBounds::kMaxRowRunChars).
    std::unordered_set<const HtmlNode *> flatTables;
};

// Limits above which a body is shown as plain text under the too-large notice (so is one nested
// deeper than HtmlDepthGuard allows).
inline constexpr qsizetype kMaxFormattedHtmlChars = 5 * 1024 * 1024;
// (The parse stops there: see kMaxMailElements and kMaxMailAttributes.)
inline constexpr int kMaxFormattedElements = int(kMaxMailElements);
// Bodies longer than this prepare on a worker thread; shorter ones only when their parse builds
// more than an ordinary body of their length (ordinaryParseBudget).
inline constexpr qsizetype kAsyncPrepareChars = 20000;
// Decoded data: images above this are not shown.
inline constexpr qsizetype kMaxInlineImageBytes = 8 * 1024 * 1024;

PreparedMailBody prepareMailBody(const QString &html, const QString &baseUrl);
// The same when the parse stays within `budget` and the mail CSS within ordinaryCssSteps;
// nothing when either would take more. The view prepares a short body on the UI thread this way,
// within ordinaryParseBudget, so that what it spends there is known from the body's length.
std::optional<PreparedMailBody> prepareMailBodyWithin(const QString &html, const QString &baseUrl,
                                                      const HtmlParseBudget &budget);

// One entry of the resource map the view serves.
struct MailBodyResource {
    enum class Kind {
        Remote,  // `url`: an http(s) address the policy lets load (`host`: the image's own server),
                 // fetched by the image cache
        Inline,  // `bytes`: a checked data: image
        Cid,     // `url`: a content id of the mail's own attachments
        Tile,    // a blocked remote image: `url` (resolved), `host`, `label`
        Broken,  // nothing can be shown (e.g. an extension rewrote it to a non-web address)
    };
    Kind kind = Kind::Broken;
    QString url;
    QString host;
    QString label;
    QByteArray bytes;
    int width = -1;   // from the img attributes, when given
    int height = -1;
};

struct RenderedMailBody {
    QString html;
    QHash<QString, MailBodyResource> resources;  // key: "lettra-res:N"
    // key: "lettra-tap:N" → the image's resolved URL (blocked: enable it; loaded: open it).
    QHash<QString, QString> imageTaps;
};

struct MailBodyRenderOptions {
    QColor linkColor = QColor(0x0E, 0x70, 0xDF);
    QColor mutedColor = QColor(0x70, 0x70, 0x70);
    bool chinese = false;  // the language of the too-large notice
};

inline constexpr char kLayoutRowMarker[] = "transparent";

// Link targets the view handles itself.
inline constexpr char16_t kImageTapScheme[] = u"lettra-tap";
inline constexpr char16_t kBlockedLinkScheme[] = u"lettra-blocked";
inline constexpr char16_t kResourceScheme[] = u"lettra-res";

// The view knows neither floats, inline blocks nor flex layouts, so the renderer draws them with
// tables. Each element's display is the mail CSS's value, else its own style's; "none" hides it,
// and a float (left or right) makes it an inline block unless it is hidden. A run of inline-block
// siblings becomes one row of a borderless table, one cell per element, keeping the element's
// declared width and aligned in the middle (a lone inline element stays in its line); a
// horizontal flex container holds a one-row table whose cells share its width (vertical ones are
// left as they are); "block" on an inline element puts it on a line of its own and "inline" on a
// div, paragraph or heading writes it as a span. The elements themselves are written as without
// the emulation. Row tables carry kLayoutRowMarker as their border colour (with no border), which
// no mail can write, so fitMailLayoutRows (mail_body_layout.h) can find them.
RenderedMailBody renderMailBody(const PreparedMailBody &prepared, const ExternalResourcePolicy &policy,
                                const MailBodyRenderOptions &options = {});
// The same, written in up to `maxParts` runs of at least `minPartNodes` nodes on worker threads
// (the policy is only asked on the calling thread); renderMailBody chooses these itself.
RenderedMailBody renderMailBodyInParts(const PreparedMailBody &prepared, const ExternalResourcePolicy &policy,
                                       const MailBodyRenderOptions &options, int maxParts, int minPartNodes);

// The start of what renderMailBody writes, for showing a long body's first piece before the
// rest is written: the body written from its start until at least `chars` characters are, and
// on to where a node ends, with the elements open there closed, and the same passes after it.
// `whole`: it holds the whole body, and is what renderMailBody writes. Otherwise it most often
// begins as renderMailBody's HTML does, but not always: how deep blocks may nest is read from
// what was written (a deep nest further down bounds the whole body lower), and the tables
// closed at the end have only the rows written so far. Its resource keys are those of the same
// images in renderMailBody's map.
struct MailBodyStart {
    RenderedMailBody rendered;
    bool whole = false;
};
MailBodyStart renderMailBodyStart(const PreparedMailBody &prepared, const ExternalResourcePolicy &policy,
                                  const MailBodyRenderOptions &options, qsizetype chars);

// A data: address of an image kind we show (png, jpeg, gif, webp, bmp; base64), decoded when
// it is at most kMaxInlineImageBytes and its leading bytes are of the declared kind.
std::optional<QByteArray> decodeMailDataImage(const QString &address);

// The schemes a link may keep its address with.
bool isNavigableScheme(const QString &scheme);

// The "pre" form of a plain-text body (escaped, line breaks and spaces kept, long words wrap).
QString plainTextBodyHtml(const QString &text);

// A body whose layout would hold the view's window longer than a frame may take (found by laying
// its start out on a worker, mail_layout_trial.h): the form a body over the size limits takes, its
// text without markup under the too-large notice.
PreparedMailBody prepareTooLargeMailBody(const QString &html, const QString &baseUrl);
// The last of the fail-safe forms, for a body whose plain-text form costs the view too much as
// well (a text of one grapheme cluster of a hundred thousand marks lays out as one item): the
// too-large notice over only the first kFailSafeShownChars characters of that text.
inline constexpr qsizetype kFailSafeShownChars = 1000;
PreparedMailBody failSafeMailBody(PreparedMailBody plainTextForm);

// The body of a mail without an HTML part, prepared without a parse: its text as the "pre" form
// shows it (line ends as HTML reads them, no NUL), or Form::Empty when it is blank. None when
// that form would be longer than kMaxFormattedHtmlChars: prepareTooLargePlainTextMailBody then
// gives what is shown (the too-large notice over the start of the text).
std::optional<PreparedMailBody> preparePlainTextMailBody(const QString &text, const QString &baseUrl);
// What prepareMailBody(plainTextBodyHtml(text)) shows of a text preparePlainTextMailBody leaves
// (its "pre" form past kMaxFormattedHtmlChars), without writing or reading that HTML: the
// too-large notice over the start of the text as the fallback gives it (lines trimmed, blank
// ones dropped). Of the text, only what plainTextBodyOf shows (and one character more, which
// tells it the text goes on) is read and kept.
PreparedMailBody prepareTooLargePlainTextMailBody(const QString &text, const QString &baseUrl);

// A plain-text body as the view writes it, a piece at a time (MailBodyCutter::ofPlainText):
// what renderMailBody writes above the text (the notices) and the text shown (of a fallback
// past kMaxPlainBodyChars, its start). renderMailBody writes the same whole.
struct PlainTextBody {
    QString notices;
    QString text;
};
PlainTextBody plainTextBodyOf(const PreparedMailBody &prepared, const MailBodyRenderOptions &options);
// The muted line that says only the first `chars` characters of a body are shown.
QString onlyStartShownNotice(qsizetype chars, const MailBodyRenderOptions &options);
// The writer of a plain text's blocks in the form plainTextBodyHtml gives the text.
MailLayoutBounds::PlainTextBlockWriter plainTextBlockWriter(QString text);
