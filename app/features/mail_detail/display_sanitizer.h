#pragma once

#include "core/html/html_dom.h"

#include <QColor>
#include <QString>

#include <memory>
#include <optional>

// What a received mail's own body element asks for.
struct EmailBodyStyle {
    std::optional<double> fontSize;    // pixels
    std::optional<double> lineHeight;  // multiple of the font size
    std::optional<QColor> color;       // opaque
    bool isEmpty() const { return !fontSize && !lineHeight && !color; }
    bool operator==(const EmailBodyStyle &) const = default;
};

// The most one received body may build when it is parsed (HtmlParseBudget): past it the body is
// shown, quoted and scanned as plain text, as one nested too deeply is.
inline constexpr qsizetype kMaxMailElements = 100000;
inline constexpr qsizetype kMaxMailAttributes = 500000;
// Of those, the elements made beyond one per start tag (rebuilt formatting elements, implied
// table sections…): ordinary mail makes a few per paragraph at most.
inline constexpr qsizetype kMaxMailRebuiltElements = 20000;
inline constexpr HtmlParseBudget kMailParseBudget{kMaxMailElements, kMaxMailAttributes, kMaxMailRebuiltElements};

struct SanitizedHtml {
    QString html;
    EmailBodyStyle bodyStyle;
};

// Makes received mail HTML safe to show and to quote: no script, frame, object, embed, link,
// meta, base or form element, no event handler, no javascript: or vbscript: address; the body
// element's font size, line height and colour are read out. HTML nested too deeply becomes
// escaped plain text, and so does HTML whose parse would build more than kMailParseBudget allows. `style` elements stay for the CSS display emulation to read.
// Never fails. `budget`: a tighter bound for the parse (one on the UI thread: interactiveParseBudget).
SanitizedHtml sanitizeEmailHtml(const QString &html, const HtmlParseBudget &budget = kMailParseBudget);

class HtmlDocument;
class HtmlNode;

// The steps of sanitizeEmailHtml for callers that keep working on the tree: the body style of
// the raw HTML; the HTML without body and html tags parsed as a body fragment; the removal of
// active elements, event handlers and script addresses in place.
EmailBodyStyle readEmailBodyStyle(const QString &html);
// The same, given where the body start tags stand (MailHtmlPrepass::bodyTags).
EmailBodyStyle readEmailBodyStyle(const QString &html, const QList<qsizetype> &bodyTags);
std::unique_ptr<HtmlDocument> parseMailFragment(const QString &html);
// What parseMailFragment parses: the HTML without its body and html tags.
QString withoutBodyAndHtmlTags(const QString &html);
void sanitizeEmailFragment(HtmlNode *root);
// The same for the elements of a fragment listed in document order before any was removed.
void sanitizeEmailElements(const QList<HtmlNode *> &elements);
// The elements the sanitiser removes with their content (by the parser's lower-case name).
bool isActiveEmailElement(const QString &tagName);
// The top-level nodes of a sanitised fragment written out: elements as markup, text escaped,
// comments dropped.
QString serializeSanitizedFragment(const HtmlNode *root);

// The body style parsing on its own: "font-size" in px, a unitless "line-height", "color" as
// #rgb, #rrggbb, rgb() or rgba() (alpha ignored).
EmailBodyStyle parseEmailBodyStyle(const QString &styleAttribute);

// A CSS declaration list split into lower-case names and trimmed values; pieces without a name
// or a value are skipped, a later declaration replaces an earlier one of the same name.
QList<std::pair<QString, QString>> parseCssDeclarations(QStringView style);
