#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Tolerant readers of loosely typed server JSON. Instances send numbers as texts, texts as
// numbers and keys that come and go between versions, so every reader falls back to a
// default instead of failing. None of them throws, whatever the shape of the value.
namespace JsonUtils {

// The text form of a value: a text as it is, an integer in decimal, another number in its
// shortest form ("12.5", "12.0"), booleans as "true"/"false", null as "null", arrays and
// objects as compact JSON.
QString textOf(const QJsonValue &value);
// Whether a JSON number holds an integer (as opposed to a floating-point value).
bool isInteger(const QJsonValue &value);

// Value-level readers (the map readers below apply them to map[key]).
// null/undefined → fallback; integer unchanged; floating point truncated toward zero;
// true → 1, false → 0; anything else: the decimal reading of its text form, else fallback.
qint64 toInt(const QJsonValue &value, qint64 fallback = 0);
// null/undefined → null; integer unchanged; else the decimal reading of the text form
// (a floating-point number gives null).
std::optional<qint64> toIntOrNull(const QJsonValue &value);
// As toIntOrNull, but a floating-point number is truncated toward zero.
std::optional<qint64> toIntTruncOrNull(const QJsonValue &value);
// A decimal integer with optional sign and surrounding white space; null when it is none
// or does not fit 64 bits.
std::optional<qint64> parseDecimal(QStringView text);

// null when the key is missing, the value is null or its text form is empty.
std::optional<QString> stringOrNull(const QJsonObject &map, const QString &key);
// The fallback when the key is missing or null, else the value's text form.
QString string(const QJsonObject &map, const QString &key, const QString &fallback = QString());
qint64 intValue(const QJsonObject &map, const QString &key, qint64 fallback = 0);
std::optional<qint64> intOrNull(const QJsonObject &map, const QString &key);
// The text form of every entry when the value is a list, else an empty list.
QStringList stringList(const QJsonObject &map, const QString &key);
// The object entries of "attList" when it is a list (other entries skipped), else none.
QList<QJsonObject> mapList(const QJsonObject &map);
// The readable text of a delivery/bounce message that may itself be a JSON object with a
// "message" key.
std::optional<QString> bounceMessage(const std::optional<QString> &message);

} // namespace JsonUtils
