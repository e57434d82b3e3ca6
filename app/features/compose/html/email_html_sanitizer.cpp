#include "features/compose/html/email_html_sanitizer.h"

#include "core/html/html_dom.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "features/mail_detail/mail_parse_budget.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Removed with everything inside: active content, forms, embedded documents and frames,
// raw-text elements and foreign markup.
const QSet<QString> &removedElements()
{
    static const QSet<QString> names{
        QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("iframe"),   QStringLiteral("object"),
        QStringLiteral("embed"),    QStringLiteral("link"),     QStringLiteral("meta"),     QStringLiteral("base"),
        QStringLiteral("form"),     QStringLiteral("input"),    QStringLiteral("button"),   QStringLiteral("textarea"),
        QStringLiteral("select"),   QStringLiteral("noscript"), QStringLiteral("svg"),      QStringLiteral("template"),
        QStringLiteral("math"),     QStringLiteral("applet"),   QStringLiteral("param"),    QStringLiteral("frameset"),
        QStringLiteral("frame"),    QStringLiteral("noframes"), QStringLiteral("noembed"),  QStringLiteral("title"),
        QStringLiteral("xmp"),      QStringLiteral("plaintext"), QStringLiteral("canvas"),  QStringLiteral("audio"),
        QStringLiteral("source"),   QStringLiteral("track"),    QStringLiteral("dialog"),   QStringLiteral("portal"),
        QStringLiteral("slot"),     QStringLiteral("keygen"),   QStringLiteral("datalist"), QStringLiteral("optgroup"),
        QStringLiteral("option"),   QStringLiteral("area"),     QStringLiteral("image")};
    return names;
}

// The document's frame: kept, without attributes; only the body's content is the answer.
const QSet<QString> &frameElements()
{
    static const QSet<QString> names{QStringLiteral("html"), QStringLiteral("head"), QStringLiteral("body")};
    return names;
}

// The elements the editor keeps and sends, each with the attributes it may carry besides the
// ones every kept element may (`globalAttributes`). Any other element gives way to its content.
const QHash<QString, QSet<QString>> &allowedElements()
{
    static const QSet<QString> none;
    static const QSet<QString> cellAttributes{QStringLiteral("colspan"), QStringLiteral("rowspan"),
                                              QStringLiteral("width"),   QStringLiteral("height"),
                                              QStringLiteral("valign"),  QStringLiteral("bgcolor"),
                                              QStringLiteral("background"), QStringLiteral("nowrap"),
                                              QStringLiteral("scope")};
    static const QSet<QString> rowAttributes{QStringLiteral("valign"), QStringLiteral("bgcolor"), QStringLiteral("height")};
    static const QHash<QString, QSet<QString>> elements{
        {QStringLiteral("a"), {QStringLiteral("href")}},
        {QStringLiteral("img"),
         {QStringLiteral("src"), QStringLiteral("srcset"), QStringLiteral("alt"), QStringLiteral("width"),
          QStringLiteral("height")}},
        {QStringLiteral("video"),
         {QStringLiteral("src"), QStringLiteral("poster"), QStringLiteral("width"), QStringLiteral("height")}},
        {QStringLiteral("table"),
         {QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("border"), QStringLiteral("cellpadding"),
          QStringLiteral("cellspacing"), QStringLiteral("bgcolor"), QStringLiteral("background")}},
        {QStringLiteral("td"), cellAttributes},
        {QStringLiteral("th"), cellAttributes},
        {QStringLiteral("tr"), rowAttributes},
        {QStringLiteral("thead"), rowAttributes},
        {QStringLiteral("tbody"), rowAttributes},
        {QStringLiteral("tfoot"), rowAttributes},
        {QStringLiteral("ol"), {QStringLiteral("start"), QStringLiteral("type"), QStringLiteral("reversed")}},
        {QStringLiteral("ul"), {QStringLiteral("type")}},
        {QStringLiteral("li"), {QStringLiteral("value"), QStringLiteral("type")}},
        {QStringLiteral("hr"), {QStringLiteral("width"), QStringLiteral("size")}},
        {QStringLiteral("p"), none},          {QStringLiteral("div"), none},    {QStringLiteral("span"), none},
        {QStringLiteral("br"), none},         {QStringLiteral("strong"), none}, {QStringLiteral("b"), none},
        {QStringLiteral("em"), none},         {QStringLiteral("i"), none},      {QStringLiteral("u"), none},
        {QStringLiteral("ins"), none},        {QStringLiteral("s"), none},      {QStringLiteral("del"), none},
        {QStringLiteral("sub"), none},        {QStringLiteral("sup"), none},    {QStringLiteral("h1"), none},
        {QStringLiteral("h2"), none},         {QStringLiteral("h3"), none},     {QStringLiteral("h4"), none},
        {QStringLiteral("h5"), none},         {QStringLiteral("h6"), none},     {QStringLiteral("blockquote"), none},
        {QStringLiteral("pre"), none},        {QStringLiteral("code"), none},   {QStringLiteral("caption"), none},
    };
    return elements;
}

// Kept elements whose attributes all go (the old presentational wrappers).
const QSet<QString> &attributeFreeElements()
{
    static const QSet<QString> names{QStringLiteral("center"), QStringLiteral("font")};
    return names;
}

const QSet<QString> &globalAttributes()
{
    static const QSet<QString> names{QStringLiteral("style"), QStringLiteral("align"), QStringLiteral("dir"),
                                     QStringLiteral("title")};
    return names;
}

QStringList allowedProperties(const QString &tagName)
{
    if (tagName == u"td" || tagName == u"th")
        return {QStringLiteral("text-align"), QStringLiteral("width"), QStringLiteral("border"),
                QStringLiteral("border-collapse"), QStringLiteral("padding")};
    if (tagName == u"table")
        return {QStringLiteral("border-collapse"), QStringLiteral("width")};
    return {QStringLiteral("text-align"), QStringLiteral("padding-left"), QStringLiteral("color"),
            QStringLiteral("background-color"), QStringLiteral("font-size")};
}

const QHash<QString, QRegularExpression> &valuePatterns()
{
    static const QHash<QString, QRegularExpression> patterns{
        {QStringLiteral("text-align"), QRegularExpression(QStringLiteral("^(?:left|right|center|justify)$"))},
        {QStringLiteral("padding-left"), QRegularExpression(QStringLiteral("^\\d{1,3}px$"))},
        {QStringLiteral("color"), QRegularExpression(QStringLiteral("^#[0-9a-f]{6}$"))},
        {QStringLiteral("background-color"), QRegularExpression(QStringLiteral("^#[0-9a-f]{6}$"))},
        {QStringLiteral("font-size"), QRegularExpression(QStringLiteral("^[1-9]\\d{0,2}px$"))},
        {QStringLiteral("border-collapse"), QRegularExpression(QStringLiteral("^(?:collapse|separate)$"))},
        {QStringLiteral("width"), QRegularExpression(QStringLiteral("^\\d{1,4}(?:px|%)?$"))},
        {QStringLiteral("padding"),
         QRegularExpression(QStringLiteral("^\\d{1,3}(?:px|%)?(?:\\s+\\d{1,3}(?:px|%)?){0,3}$"))},
        {QStringLiteral("border"),
         QRegularExpression(QStringLiteral("^\\d{1,2}px\\s+(?:solid|dashed|dotted)\\s+(?:#[0-9a-f]{3,8}|[a-z]{3,20}|"
                                           "rgb\\(\\s*\\d{1,3}\\s*,\\s*\\d{1,3}\\s*,\\s*\\d{1,3}\\s*\\))$"))},
    };
    return patterns;
}

bool isAllowedSrcset(const QString &value)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    for (const QString &candidate : value.split(u',')) {
        const QString trimmed = candidate.trimmed();
        if (trimmed.isEmpty())
            continue;
        const qsizetype blank = trimmed.indexOf(space);
        const QString address = blank < 0 ? trimmed : trimmed.left(blank);
        if (!EmailHtmlSanitizer::isAllowedUrl(address, EmailHtmlSanitizer::UrlContext::Image))
            return false;
    }
    return true;
}

bool isKept(const HtmlNode *element)
{
    if (element->elementNamespace() != HtmlNamespace::Html)
        return false;
    const QString &tag = element->tagName();
    return allowedElements().contains(tag) || attributeFreeElements().contains(tag) || frameElements().contains(tag);
}

// Whether an attribute may stay on a kept element (names are compared in lower case).
bool isAllowedAttribute(const QString &tag, const QString &name)
{
    if (frameElements().contains(tag) || attributeFreeElements().contains(tag))
        return false;
    if (globalAttributes().contains(name))
        return true;
    const auto own = allowedElements().constFind(tag);
    return own != allowedElements().cend() && own->contains(name);
}

void stripUnsafe(HtmlNode *root)
{
    // Removed elements go with their content; then every element outside the allow-list gives
    // way to its content, so only kept elements remain, in their document order.
    // Comments go too: some mail programs read conditional comments ("<!--[if mso]>") as
    // markup, so nothing inside one may reach a recipient.
    QList<HtmlNode *> removed;
    root->forEachDescendant([&removed](HtmlNode *node) {
        if (node->isComment() || node->type() == HtmlNodeType::Doctype) {
            removed.append(node);
            return false;
        }
        if (!node->isElement() || !removedElements().contains(node->tagName()))
            return true;
        removed.append(node);
        return false; // its content goes with it
    });
    for (HtmlNode *element : removed)
        element->remove();
    for (HtmlNode *element : root->descendantElements()) {
        if (!isKept(element))
            element->unwrap();
    }

    using Context = EmailHtmlSanitizer::UrlContext;
    for (HtmlNode *element : root->descendantElements()) {
        const QString &tag = element->tagName();
        const bool isImage = tag == u"img";
        const QList<HtmlAttribute> attributes = element->attributes();
        for (const HtmlAttribute &attribute : attributes) {
            const QString name = attribute.name.toLower();
            if (!isAllowedAttribute(tag, name) || name != attribute.name) {
                element->removeAttribute(attribute.name);
            } else if (name == u"href" || name == u"src") {
                const QString cleaned = EmailHtmlSanitizer::cleanUrlForStorage(attribute.value);
                const Context context = name == u"src" && isImage ? Context::Image : Context::Link;
                element->setAttribute(attribute.name,
                                      EmailHtmlSanitizer::isAllowedUrl(cleaned, context) ? cleaned
                                                                                         : QStringLiteral("#"));
            } else if (name == u"srcset") {
                if (!isAllowedSrcset(attribute.value))
                    element->removeAttribute(attribute.name);
            } else if (name == u"poster" || name == u"background") {
                if (!EmailHtmlSanitizer::isAllowedUrl(attribute.value, Context::Image))
                    element->removeAttribute(attribute.name);
            }
        }
    }
}

bool isTablePart(const HtmlNode *element)
{
    static const QSet<QString> names{QStringLiteral("table"), QStringLiteral("tbody"), QStringLiteral("thead"),
                                     QStringLiteral("tfoot"),  QStringLiteral("tr"),    QStringLiteral("caption")};
    return names.contains(element->tagName());
}

// What the editor and its recipients lay out, bounded as the reading view bounds it
// (MailLayoutBounds): a table inside more tables than kMaxLayoutTableDepth becomes plain blocks
// (each cell and caption a division, the other parts give way to their content), as the
// reading view writes it; colspan and rowspan keep to the values HTML reads them as.
void boundLayout(HtmlNode *root)
{
    using namespace MailLayoutBounds;
    QList<HtmlNode *> tooDeep;
    // Pre-order with the number of tables open around each element.
    std::vector<std::pair<HtmlNode *, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, tables] = stack.back();
        stack.pop_back();
        for (HtmlNode *child = node->lastChild(); child; child = child->previousSibling()) {
            if (!child->isElement())
                continue;
            const bool table = child->is(u"table");
            if (table && tables >= kMaxLayoutTableDepth) {
                tooDeep.append(child);
                continue;  // all inside goes plain with it
            }
            stack.emplace_back(child, tables + (table ? 1 : 0));
        }
    }
    for (HtmlNode *table : tooDeep) {
        for (HtmlNode *element : table->descendantElements()) {
            if (element->is(u"td") || element->is(u"th") || element->is(u"caption")) {
                HtmlNode *division = root->document()->createElement(QStringLiteral("div"));
                element->parent()->insertBefore(division, element);
                while (HtmlNode *child = element->firstChild())
                    division->appendChild(child);
                element->remove();
            } else if (isTablePart(element)) {
                element->unwrap();
            }
        }
        table->unwrap();
    }
    for (HtmlNode *cell : root->elementsByTagNames({QStringLiteral("td"), QStringLiteral("th")})) {
        for (const auto &[name, max] : {std::pair{QStringLiteral("colspan"), kMaxColSpan},
                                        std::pair{QStringLiteral("rowspan"), kMaxRowSpan}}) {
            if (!cell->hasAttribute(name))
                continue;
            if (const std::optional<int> clamped = clampedSpan(cell->attribute(name), max))
                cell->setAttribute(name, QString::number(*clamped));
        }
    }
}

void normalizeStyles(HtmlNode *root)
{
    for (HtmlNode *element : root->descendantElements()) {
        element->removeAttribute(u"class");
        element->removeAttribute(u"id");
        if (!element->hasAttribute(u"style"))
            continue;
        const QString filtered = EmailHtmlSanitizer::filterStyle(element->attribute(u"style"), element->tagName());
        if (filtered.isEmpty())
            element->removeAttribute(u"style");
        else
            element->setAttribute(QStringLiteral("style"), filtered);
    }
}

// One pass: parse, strip, normalise and serialise the body's content; nothing when the parse
// would build more than an ordinary source of its length (interactiveParseBudget).
std::optional<QString> safeRound(const QString &html)
{
    if (html.trimmed().isEmpty())
        return QString();
    auto document = HtmlDocument::parse(html, interactiveParseBudget(html));
    if (document->overBudget())
        return std::nullopt;
    stripUnsafe(document->root());
    boundLayout(document->root());
    normalizeStyles(document->root());
    HtmlNode *body = document->body();
    // A document without a body (a frameset took its place) has no content to keep.
    if (!body)
        return QString();
    // The parser drops one line feed right after "<pre>": a text starting with one is written
    // with one more, so it reads back the same.
    for (HtmlNode *pre : body->elementsByTagNames({QStringLiteral("pre")})) {
        HtmlNode *first = pre->firstChild();
        if (first && first->isText() && first->data().startsWith(u'\n'))
            first->setData(u'\n' + first->data());
    }
    return body->innerHtml();
}

} // namespace

QString EmailHtmlSanitizer::cleanUrlForStorage(const QString &value)
{
    static const QRegularExpression unwanted(QStringLiteral("[\\s\\x{0000}-\\x{001F}\\x{007F}]"));
    QString cleaned = value.trimmed();
    const bool needsCleaning = std::any_of(cleaned.cbegin(), cleaned.cend(), [](QChar c) {
        return c.unicode() <= 0x20 || c.unicode() == 0x7F || c.isSpace();
    });
    if (needsCleaning)
        cleaned.remove(unwanted);
    return cleaned;
}

bool EmailHtmlSanitizer::isAllowedUrl(const QString &value, UrlContext context)
{
    const QString url = cleanUrlForStorage(value).toLower();
    if (url.isEmpty())
        return false;
    if (url.startsWith(u'#') || url.startsWith(u'/') || url.startsWith(u'?'))
        return true;
    const qsizetype colon = url.indexOf(u':');
    if (colon < 0 || url.left(colon).contains(u'/'))
        return true;
    if (context == UrlContext::Image) {
        // BMP too: the editor's own inline images may be BMP data and must survive a re-import.
        static const QStringList dataPrefixes{
            QStringLiteral("data:image/png;"), QStringLiteral("data:image/jpeg;"), QStringLiteral("data:image/jpg;"),
            QStringLiteral("data:image/gif;"), QStringLiteral("data:image/webp;"), QStringLiteral("data:image/bmp;")};
        for (const QString &prefix : dataPrefixes) {
            if (url.startsWith(prefix))
                return true;
        }
    }
    const QString scheme = url.left(colon + 1);
    static const QStringList linkSchemes{QStringLiteral("http:"), QStringLiteral("https:"), QStringLiteral("mailto:"),
                                         QStringLiteral("tel:"), QStringLiteral("cid:")};
    static const QStringList imageSchemes{QStringLiteral("http:"), QStringLiteral("https:"), QStringLiteral("cid:")};
    return (context == UrlContext::Image ? imageSchemes : linkSchemes).contains(scheme);
}

QString EmailHtmlSanitizer::filterStyle(const QString &style, const QString &tagName)
{
    const QStringList allowed = allowedProperties(tagName);
    QStringList kept;
    for (QStringView declaration : QStringView(style).split(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon <= 0)
            continue;
        const QString property = declaration.left(colon).trimmed().toString().toLower();
        const QString value = declaration.mid(colon + 1).trimmed().toString();
        if (property.isEmpty() || value.isEmpty() || !allowed.contains(property))
            continue;
        if (value.contains(u'}') || value.contains(u'<') || value.contains(u'>'))
            continue;
        if (!valuePatterns().value(property).match(value.toLower()).hasMatch())
            continue;
        kept.append(property + u':' + value);
    }
    return kept.join(u';');
}

QString EmailHtmlSanitizer::toSafeSubset(const QString &html)
{
    if (html.trimmed().isEmpty())
        return {};
    if (HtmlDepthGuard::exceedsLimit(html))
        return HtmlDepthGuard::plainTextEscaped(html);
    // The answer must read back as itself: a table embed is sent as stored only when it is
    // already inside the safe subset. Unwrapping an element can leave a nesting the parser
    // does not keep (links or paragraphs inside a marquee, list items inside a section), so the
    // answer is cleaned again until it stands; the few rounds a hostile nesting needs are
    // bounded, and what still moves after them is kept as its text.
    // HTML that would build more than an ordinary source of its length (the formatting-element
    // amplification) is read as its text, like HTML nested too deeply.
    constexpr int kMaxRounds = 4;
    std::optional<QString> first = safeRound(html);
    if (!first)
        return safeRound(HtmlDepthGuard::plainTextEscaped(html)).value_or(QString());
    QString current = std::move(*first);
    for (int round = 1; round < kMaxRounds; ++round) {
        std::optional<QString> again = safeRound(current);
        if (!again)
            break;
        if (*again == current)
            return current;
        current = std::move(*again);
    }
    return safeRound(HtmlDepthGuard::plainTextEscaped(current)).value_or(QString());
}
