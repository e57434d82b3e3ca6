#include "features/compose/html/email_html_sanitizer.h"

#include "core/html/html_dom.h"
#include "features/compose/html/html_depth_guard.h"

#include <algorithm>

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QStringList &removedElements()
{
    static const QStringList names{
        QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("iframe"),   QStringLiteral("object"),
        QStringLiteral("embed"),  QStringLiteral("link"),     QStringLiteral("meta"),     QStringLiteral("base"),
        QStringLiteral("form"),   QStringLiteral("input"),    QStringLiteral("button"),   QStringLiteral("textarea"),
        QStringLiteral("select"), QStringLiteral("noscript"), QStringLiteral("svg"),      QStringLiteral("template"),
        QStringLiteral("math")};
    return names;
}

const QStringList &attributeFreeElements()
{
    static const QStringList names{QStringLiteral("html"), QStringLiteral("body"), QStringLiteral("head"),
                                   QStringLiteral("center"), QStringLiteral("font")};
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

void stripUnsafe(HtmlNode *root)
{
    for (const QString &name : removedElements()) {
        for (HtmlNode *element : root->elementsByTagNames({name}))
            element->remove();
    }
    for (HtmlNode *element : root->elementsByTagNames(attributeFreeElements()))
        element->clearAttributes();

    using Context = EmailHtmlSanitizer::UrlContext;
    for (HtmlNode *element : root->descendantElements()) {
        const bool isImage = element->tagName() == u"img";
        const QList<HtmlAttribute> attributes = element->attributes();
        for (const HtmlAttribute &attribute : attributes) {
            const QString name = attribute.name.toLower();
            if (name.startsWith(u"on")) {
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
            } else if (name == u"action" || name == u"formaction" || name == u"xlink:href" || name == u"poster"
                       || name == u"background" || name == u"data") {
                const bool imageContext = name == u"poster" || name == u"background" || name == u"data";
                if (!EmailHtmlSanitizer::isAllowedUrl(attribute.value, imageContext ? Context::Image : Context::Link))
                    element->removeAttribute(attribute.name);
            }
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
    auto document = HtmlDocument::parse(html);
    stripUnsafe(document->root());
    normalizeStyles(document->root());
    if (HtmlNode *body = document->body())
        return body->innerHtml();
    if (HtmlNode *root = document->documentElement())
        return root->innerHtml();
    return {};
}
