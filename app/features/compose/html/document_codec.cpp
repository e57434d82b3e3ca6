/*
 * Stores an editor document as JSON text and reads it back, falling to plain text when the JSON
 * does not hold up. Reading runs in stages: blank text gives the empty document, tryParseDelta
 * checks the outer shape, Delta::load decides on the operations, and whatever either refuses goes
 * to fromPlainText as it stands. isEmptyDelta relies on the same shape check but does not go
 * through Delta::load.
 */
#include "features/compose/html/document_codec.h"

#include <QJsonObject>
#include <QRegularExpression>

QString DocumentCodec::encode(const Delta &document)
{
    return document.toJsonText();
}

Delta DocumentCodec::decode(const QString &text)
{
    if (text.trimmed().isEmpty())
        return empty();
    if (const auto operations = tryParseDelta(text)) {
        if (auto document = Delta::load(*operations))
            return std::move(*document);
    }
    return fromPlainText(text);
}

std::optional<QJsonArray> DocumentCodec::tryParseDelta(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    if (start >= text.size() || text.at(start) != QLatin1Char('['))
        return std::nullopt;
    const QJsonValue value = tryParseJson(text.toUtf8());
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray list = value.toArray();
    if (list.isEmpty())
        return std::nullopt;
    for (const auto &item : list) {
        if (!item.isObject() || !item.toObject().contains(QLatin1String("insert")))
            return std::nullopt;
    }
    const QJsonValue lastInsert = list.last().toObject().value(QLatin1String("insert"));
    if (!lastInsert.isString() || !lastInsert.toString().endsWith(QLatin1Char('\n')))
        return std::nullopt;
    return list;
}

Delta DocumentCodec::fromPlainText(const QString &text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // CR LF has to go first: were single CRs replaced before it, "a\r\nb" would become "a\n\nb"
    // and split into two paragraphs.
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    static const QRegularExpression paragraphBreak(QStringLiteral("\n{2,}"));
    QList<DeltaOp> ops;
    for (const QString &paragraph : normalised.split(paragraphBreak)) {
        const QString trimmed = paragraph.trimmed();
        if (trimmed.isEmpty())
            continue;
        // Each line becomes its own insert, closed by the line feed that tryParseDelta asks of the
        // last one: "a\n\nb\nc" yields "a\n", "b\n" and "c\n".
        for (const QString &line : trimmed.split(QLatin1Char('\n')))
            ops.append(DeltaOp::text(line + QLatin1Char('\n')));
    }
    if (ops.isEmpty())
        return empty();
    // Plain lines without attributes always load.
    return Delta::load(ops).value_or(empty());
}

bool DocumentCodec::isEmptyDelta(const QString &text)
{
    if (text.trimmed().isEmpty())
        return true;
    const auto operations = tryParseDelta(text);
    if (!operations)
        return false;
    for (const auto &item : *operations) {
        const QJsonValue insert = item.toObject().value(QLatin1String("insert"));
        // An embed counts as content even with no text around it.
        if (insert.isObject())
            return false;
        if (insert.isString() && !insert.toString().remove(QLatin1Char('\n')).trimmed().isEmpty())
            return false;
    }
    return true;
}
