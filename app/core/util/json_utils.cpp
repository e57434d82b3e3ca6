/*
 * Reads loosely typed JSON values as texts, integers and lists without failing on an unexpected
 * type. The map readers fetch a value by key and pass it to the value-level readers, which share
 * textOf for the text form and parseDecimal for strict integer parsing. A missing key arrives as
 * undefined and is treated like null. The variants differ in what they do with floating-point
 * numbers, booleans and empty texts, so they are not interchangeable.
 */
#include "core/util/json_utils.h"

#include "platform/json/json.h"

#include <QJsonArray>
#include <QVariant>

#include <cmath>
#include <limits>

namespace JsonUtils {

namespace {

bool isAbsent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

qint64 truncateDouble(double d)
{
    // NaN compares false with everything, so it would slip past both range checks into an
    // undefined cast.
    if (std::isnan(d))
        return 0;
    // Clamp instead of overflowing: a hostile 1e300 must not be undefined behaviour.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(d));
}

} // namespace

bool isInteger(const QJsonValue &value)
{
    // Qt keeps integral JSON numbers as 64-bit integers; the variant shows which one it is.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        if (isInteger(value))
            return QString::number(value.toInteger());
        const double d = value.toDouble();
        QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        // A floating-point 12 becomes "12.0", which keeps it apart from the integer 12 and makes
        // parseDecimal refuse it. Exponent forms such as "1e+20" and the non-finite values are
        // left as they are.
        if (std::isfinite(d) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(toJsonText(value));
    }
    return QString();
}

std::optional<qint64> parseDecimal(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    qint64 acc = 0;
    // The negative range reaches one further than the positive one, to -9223372036854775808.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Checked before multiplying, as signed overflow is undefined. lowest / 10 is
        // -922337203685477580 and the last digit allowed after it is 8, so a text ending in
        // ...5808 still fits here and ...5809 is refused.
        if (acc < lowest / 10 || (acc == lowest / 10 && digit > -(lowest % 10)))
            return std::nullopt;
        acc = acc * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" without a minus sign is
        // refused rather than negated.
        if (acc == lowest)
            return std::nullopt;
        return -acc;
    }
    return acc;
}

qint64 toInt(const QJsonValue &value, qint64 fallback)
{
    if (isAbsent(value))
        return fallback;
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    // Out-of-range floating-point numbers are clamped, not replaced by the fallback: 1e300 gives
    // the largest qint64.
    if (value.isDouble())
        return isInteger(value) ? value.toInteger() : truncateDouble(value.toDouble());
    // The whole text must be a number: "12" gives 12, but "12.5" and "12abc" give the fallback.
    if (value.isString())
        return parseDecimal(value.toString()).value_or(fallback);
    return fallback;
}

std::optional<qint64> toIntOrNull(const QJsonValue &value)
{
    if (isAbsent(value))
        return std::nullopt;
    if (isInteger(value))
        return value.toInteger();
    if (value.isString())
        return parseDecimal(value.toString());
    if (value.isBool())
        return std::nullopt;
    // What is left is a floating-point number, an array or an object. Their text forms hold a ".",
    // a letter or a bracket, so parseDecimal gives null.
    return parseDecimal(textOf(value));
}

std::optional<qint64> toIntTruncOrNull(const QJsonValue &value)
{
    if (value.isDouble() && !isInteger(value)) {
        const double d = value.toDouble();
        // truncateDouble would turn NaN into 0 and infinity into a limit, so both are refused
        // first.
        if (!std::isfinite(d))
            return std::nullopt;
        return truncateDouble(d);
    }
    return toIntOrNull(value);
}

std::optional<QString> stringOrNull(const QJsonObject &map, const QString &key)
{
    const QJsonValue value = map.value(key);
    if (isAbsent(value))
        return std::nullopt;
    QString text = textOf(value);
    // Only a text of no characters counts as empty; blanks are kept, and the number 0 gives "0".
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString string(const QJsonObject &map, const QString &key, const QString &fallback)
{
    const QJsonValue value = map.value(key);
    if (isAbsent(value))
        return fallback;
    // An empty text is returned as it is, not replaced by the fallback, unlike in stringOrNull.
    return textOf(value);
}

qint64 intValue(const QJsonObject &map, const QString &key, qint64 fallback)
{
    return toInt(map.value(key), fallback);
}

std::optional<qint64> intOrNull(const QJsonObject &map, const QString &key)
{
    return toIntOrNull(map.value(key));
}

QStringList stringList(const QJsonObject &map, const QString &key)
{
    QStringList out;
    const QJsonValue value = map.value(key);
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    out.reserve(array.size());
    for (const auto &entry : array)
        out.append(textOf(entry));
    return out;
}

QList<QJsonObject> mapList(const QJsonObject &map)
{
    QList<QJsonObject> out;
    const QJsonValue value = map.value(QStringLiteral("attList"));
    if (!value.isArray())
        return out;
    for (const auto &entry : value.toArray())
        if (entry.isObject())
            out.append(entry.toObject());
    return out;
}

std::optional<QString> bounceMessage(const std::optional<QString> &message)
{
    if (!message)
        return std::nullopt;
    const QString trimmed = message->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Only a text starting with "{" is parsed: {"message":"Mailbox full"} gives "Mailbox full",
    // while plain text is returned trimmed.
    if (!trimmed.startsWith(QLatin1Char('{')))
        return trimmed;
    const QJsonValue decoded = tryParseJson(trimmed.toUtf8());
    if (decoded.isObject()) {
        const QJsonValue inner = decoded.toObject().value(QStringLiteral("message"));
        if (!isAbsent(inner))
            return textOf(inner);
    }
    // Text that does not decode to an object, or whose "message" is missing or null, is shown
    // whole.
    return trimmed;
}

} // namespace JsonUtils
