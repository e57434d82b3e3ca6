#include "features/mail_detail/display_sanitizer.h"

#include "core/html/html_dom.h"
#include "core/html/html_source_scan.h"
#include "core/html/mail_html_prepass.h"
#include "core/util/pool_run.h"
#include "features/compose/html/email_html_sanitizer.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/css_declarations.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "platform/async/work_pool.h"

#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The style attribute of the first body start tag (given where they stand) whose style value is
// written in `quote` quotes. The attributes are read as the tokenizer reads them; of several
// style attributes in one tag only the first counts, as the parser keeps only that one.
std::optional<QString> bodyStyleValue(const QString &html, const QList<qsizetype> &bodyTags, char16_t quote)
{
    for (const qsizetype at : bodyTags) {
        HtmlSourceScanner scanner(QStringView(html).sliced(at));
        HtmlSourceTag tag;
        if (!scanner.next(tag) || tag.start != 0)
            continue;
        tag.start += at;
        tag.end += at;
        for (const HtmlSourceAttribute &attribute : htmlSourceAttributes(QStringView(html), tag)) {
            if (attribute.name.compare(u"style", Qt::CaseInsensitive) != 0)
                continue;
            if (attribute.quote == quote)
                return attribute.value.toString();
            break;
        }
    }
    return std::nullopt;
}

std::optional<double> parseDecimal(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<QColor> parseBodyColor(const QString &raw)
{
    const QString value = raw.trimmed().toLower();
    if (value.startsWith(u'#')) {
        QString hex = value.mid(1);
        if (hex.size() == 3)
            hex = QString(2, hex[0]) + QString(2, hex[1]) + QString(2, hex[2]);
        if (hex.size() != 6)
            return std::nullopt;
        bool ok = false;
        const uint rgb = hex.toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        return QColor::fromRgb(QRgb(0xFF000000u | rgb));
    }
    static const QRegularExpression rgbPattern(
        QStringLiteral("^rgba?\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)"));
    const QRegularExpressionMatch match = rgbPattern.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int number = match.capturedView(i + 1).toInt(&ok);
        if (!ok)
            return std::nullopt;  // too large to read: no colour, like any unreadable value
        parts[i] = number & 0xFF;
    }
    return QColor(parts[0], parts[1], parts[2]);
}

} // namespace

QList<std::pair<QString, QString>> parseCssDeclarations(QStringView style)
{
    // Runs for every styled element the view writes: the pieces are read in place (no list of
    // them), and only the declarations kept are copied.
    QList<std::pair<QString, QString>> declarations;
    forEachStylePiece(style, [&](QStringView nameText, QStringView valueText) {
        const QString name = nameText.toString().toLower();
        declarations.removeIf([&](const auto &existing) { return existing.first == name; });
        declarations.append({name, valueText.toString()});
    });
    return declarations;
}

EmailBodyStyle parseEmailBodyStyle(const QString &styleAttribute)
{
    EmailBodyStyle style;
    if (styleAttribute.trimmed().isEmpty())
        return style;
    static const QRegularExpression pxPattern(QStringLiteral("^\\s*([\\d.]+)\\s*px\\s*$"));
    for (const auto &[name, value] : parseCssDeclarations(styleAttribute)) {
        if (name == u"font-size") {
            const QRegularExpressionMatch px = pxPattern.match(value);
            style.fontSize = px.hasMatch() ? parseDecimal(px.capturedView(1)) : std::nullopt;
            // As the renderer bounds the sizes it writes: a body text of thousands of pixels is
            // laid out a glyph a line (14 KB of it held the view for minutes).
            if (style.fontSize)
                style.fontSize = std::min<double>(*style.fontSize, MailLayoutBounds::kMaxFontPixels);
        } else if (name == u"line-height") {
            style.lineHeight = parseDecimal(QStringView(value).trimmed());
        } else if (name == u"color") {
            style.color = parseBodyColor(value);
        }
    }
    return style;
}

EmailBodyStyle readEmailBodyStyle(const QString &html)
{
    return readEmailBodyStyle(html, htmlBodyStartTags(html));
}

EmailBodyStyle readEmailBodyStyle(const QString &html, const QList<qsizetype> &bodyTags)
{
    if (bodyTags.isEmpty())
        return {};
    std::optional<QString> styleValue = bodyStyleValue(html, bodyTags, u'"');
    if (!styleValue)
        styleValue = bodyStyleValue(html, bodyTags, u'\'');
    return styleValue ? parseEmailBodyStyle(*styleValue) : EmailBodyStyle{};
}

namespace {
// White space and control characters inside a scheme are ignored by URL parsers, so
// "java\tscript:" is a script address as well: compare the cleaned value. A scheme of plain
// letters (nearly every address) is compared as it stands.
bool isScriptAddress(const QString &value)
{
    const qsizetype colon = value.indexOf(u':');
    if (colon < 0)
        return false;
    const QStringView scheme = QStringView(value).first(colon);
    const bool letters = colon > 0 && std::all_of(scheme.begin(), scheme.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
    if (letters)
        return scheme.compare(u"javascript", Qt::CaseInsensitive) == 0
               || scheme.compare(u"vbscript", Qt::CaseInsensitive) == 0;
    const QString cleaned = EmailHtmlSanitizer::cleanUrlForStorage(value).toLower();
    return cleaned.startsWith(u"javascript:") || cleaned.startsWith(u"vbscript:");
}
} // namespace

bool isActiveEmailElement(const QString &tagName)
{
    static const QStringList names{
        QStringLiteral("script"), QStringLiteral("iframe"), QStringLiteral("object"), QStringLiteral("embed"),
        QStringLiteral("link"),   QStringLiteral("meta"),   QStringLiteral("base"),   QStringLiteral("form")};
    return names.contains(tagName);
}

std::unique_ptr<HtmlDocument> parseMailFragment(const QString &html)
{
    return HtmlDocument::parseFragment(withoutBodyAndHtmlTags(html));
}

QString withoutBodyAndHtmlTags(const QString &html)
{
    return htmlWithoutBodyAndHtmlTags(html);
}

void sanitizeEmailFragment(HtmlNode *root)
{
    sanitizeEmailElements(root->descendantElements());
}

namespace {
// An attribute name of ASCII characters, lowered: compared with ASCII names, it answers as Qt's
// case-insensitive comparison does. Names with other characters (some fold to ASCII letters,
// "\u017F" to "s") are left to Qt's comparison, and so are names longer than any kept here.
struct AsciiName {
    static constexpr qsizetype kCapacity = 16;
    char16_t chars[kCapacity];
    qsizetype size = 0;
};

std::optional<AsciiName> asciiName(QStringView name)
{
    if (name.size() > AsciiName::kCapacity)
        return std::nullopt;
    AsciiName lowered;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return std::nullopt;
        lowered.chars[lowered.size++] = u >= u'A' && u <= u'Z' ? char16_t(u + 0x20) : u;
    }
    return lowered;
}
} // namespace

void sanitizeEmailElements(const QList<HtmlNode *> &elements)
{
    for (HtmlNode *element : elements) {
        if (isActiveEmailElement(element->tagName()))
            element->remove();
    }
    // Each element's attributes are its own: large bodies clean them in ranges on the pool.
    auto clean = [&elements](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            HtmlNode *element = elements.at(i);
            if (element->attributes().isEmpty())
                continue;
            element->removeAttributesIf([](const HtmlAttribute &attribute) {
                const QString &name = attribute.name;
                if (const std::optional<AsciiName> lowered = asciiName(name)) {
                    // The same questions on the name lowered in place (see AsciiName).
                    const std::u16string_view view(lowered->chars, size_t(lowered->size));
                    if (view.substr(0, 2) == u"on")
                        return true;
                    if (view == u"href" || view == u"src" || view == u"action" || view == u"formaction")
                        return isScriptAddress(attribute.value);
                    return false;
                }
                if (name.startsWith(u"on", Qt::CaseInsensitive))
                    return true;
                if (name.compare(u"href", Qt::CaseInsensitive) == 0 || name.compare(u"src", Qt::CaseInsensitive) == 0
                    || name.compare(u"action", Qt::CaseInsensitive) == 0
                    || name.compare(u"formaction", Qt::CaseInsensitive) == 0)
                    return isScriptAddress(attribute.value);
                return false;
            });
        }
    };
    constexpr qsizetype kMinRange = 1000;
    const qsizetype ranges =
        std::clamp<qsizetype>(elements.size() / kMinRange, 1, workPool()->maxThreadCount());
    if (ranges == 1) {
        clean(0, elements.size());
        return;
    }
    runOnPool(ranges, [&](qsizetype k) { clean(elements.size() * k / ranges, elements.size() * (k + 1) / ranges); });
}

QString serializeSanitizedFragment(const HtmlNode *root)
{
    QString out;
    for (HtmlNode *node = root->firstChild(); node; node = node->nextSibling()) {
        switch (node->type()) {
        case HtmlNodeType::Element:
            out += node->outerHtml();
            break;
        case HtmlNodeType::Text:
            out += escapeHtmlText(node->data());
            break;
        case HtmlNodeType::Comment:
            break;
        default:
            out += node->textContent();
        }
    }
    return out;
}

SanitizedHtml sanitizeEmailHtml(const QString &html, const HtmlParseBudget &budget)
{
    if (html.trimmed().isEmpty())
        return {};
    const MailHtmlPrepass prepass = prepassMailHtml(html, HtmlDepthGuard::kMaxDepth);
    const EmailBodyStyle bodyStyle = readEmailBodyStyle(html, prepass.bodyTags);
    if (prepass.tooDeep)
        return {HtmlDepthGuard::plainTextEscaped(html), bodyStyle};
    auto document = HtmlDocument::parseFragment(prepass.fragment, QStringLiteral("body"), budget);
    if (document->overBudget())
        return {HtmlDepthGuard::plainTextEscaped(html), bodyStyle};
    sanitizeEmailFragment(document->root());
    return {serializeSanitizedFragment(document->root()), bodyStyle};
}
