/*
 * Turns typed recipient text into addresses, stores address lists as JSON and reads them back, and
 * flattens HTML to plain text with regular expressions. The functions share no state apart from
 * constant patterns built on first use. Reading is lenient: decodeRecipientAddresses gives an
 * empty list for input it can't use rather than reporting an error.
 */
#include "features/compose/compose_text.h"

#include "core/util/charset.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QRegularExpression>

bool isAddressSeparator(QChar c)
{
    return c == u',' || c == u';' || c == QChar(0xFF0C) || c == QChar(0x3001) || c.isSpace();
}

QStringList splitAddresses(const QString &text)
{
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isAddressSeparator(text.at(i)))
            continue;
        if (i > start)
            out.append(text.mid(start, i - start));
        start = i + 1;
    }
    return out;
}

bool looksLikeEmail(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // indexOf gives -1 when there is no "@", so this test covers a missing and a leading one.
    if (at <= 0 || at == text.size() - 1)
        return false;
    const QStringView domain = QStringView(text).mid(at + 1);
    return !domain.contains(QLatin1Char(' ')) && domain.contains(QLatin1Char('.'));
}

QString encodeRecipientAddresses(const QStringList &addresses)
{
    if (addresses.isEmpty())
        return {};
    OrderedJson list = OrderedJson::array();
    for (const QString &address : addresses)
        list.append(address);
    return QString::fromUtf8(list.toJson());
}

QStringList decodeRecipientAddresses(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QJsonValue value = tryParseJson(text.toUtf8());
    if (!value.isArray())
        return {};
    QStringList out;
    for (const auto &item : value.toArray()) {
        const QString address = (item.isString() ? item.toString() : QString::fromUtf8(toJsonText(item))).trimmed();
        if (!address.isEmpty())
            out.append(address);
    }
    return out;
}

QString PlainText::fromHtml(const QString &html)
{
    if (html.isEmpty())
        return {};
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnd(QStringLiteral("</(p|div|tr|li|h[1-6]|blockquote)\\s*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
    // Style, script and head content is no text of the mail (a forwarded newsletter's CSS
    // would otherwise open the plain text, and the preview made of it).
    QString text = withoutHiddenHtml(html);
    // Breaks must be taken from the tags before the tags are stripped. Entities are decoded after
    // that, so "&lt;b&gt;" ends up as visible text instead of being removed as a tag.
    text.replace(lineBreak, QStringLiteral("\n"));
    text.replace(blockEnd, QStringLiteral("\n"));
    text.remove(tag);
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(manyBreaks, QStringLiteral("\n\n"));
    return text.trimmed();
}
