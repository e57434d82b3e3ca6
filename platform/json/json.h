#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <optional>
#include <variant>
#include <vector>

class JsonParseError : public std::runtime_error {
public:
    explicit JsonParseError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// Parses any JSON text, scalars at the top level included. Throws JsonParseError with the
// position and reason on malformed input.
QJsonValue parseJson(const QByteArray &text);
// As parseJson, but returns `fallback` (undefined by default) instead of throwing.
QJsonValue tryParseJson(const QByteArray &text, const QJsonValue &fallback = QJsonValue(QJsonValue::Undefined));

// Compact JSON text of any value (QJsonObject sorts its keys; use OrderedJson where order matters).
QByteArray toJsonText(const QJsonValue &value);
// JSON string literal of `text`, quotes included.
QByteArray jsonQuote(const QString &text);

// A JSON value whose objects keep their keys in insertion order. Several formats fix key order
// (the send body, stored editor documents, the outbox payload); QJsonObject cannot express that.
class OrderedJson {
public:
    using Array = std::vector<OrderedJson>;
    using Member = std::pair<QString, OrderedJson>;
    using Object = std::vector<Member>;

    OrderedJson() = default; // null
    OrderedJson(std::nullptr_t) {}
    OrderedJson(bool v) : _v(v) {}
    OrderedJson(int v) : _v(qint64(v)) {}
    OrderedJson(qint64 v) : _v(v) {}
    OrderedJson(double v) : _v(v) {}
    OrderedJson(const char *v) : _v(QString::fromUtf8(v)) {}
    OrderedJson(const QString &v) : _v(v) {}
    OrderedJson(Array v) : _v(std::move(v)) {}
    OrderedJson(Object v) : _v(std::move(v)) {}

    static OrderedJson object(std::initializer_list<Member> members = {}) { return OrderedJson(Object(members)); }
    static OrderedJson array(std::initializer_list<OrderedJson> items = {}) { return OrderedJson(Array(items)); }
    // Objects converted from QJsonObject take Qt's (sorted) key order.
    static OrderedJson fromQJson(const QJsonValue &value);

    bool isNull() const { return std::holds_alternative<std::monostate>(_v); }
    bool isObject() const { return std::holds_alternative<Object>(_v); }
    bool isArray() const { return std::holds_alternative<Array>(_v); }

    // Appends (or replaces, keeping its place) a member; the value must be an object.
    OrderedJson &insert(const QString &key, OrderedJson value);
    // Appends an item; the value must be an array.
    OrderedJson &append(OrderedJson value);

    const Object *asObject() const { return std::get_if<Object>(&_v); }
    const Array *asArray() const { return std::get_if<Array>(&_v); }
    const QString *asString() const { return std::get_if<QString>(&_v); }
    // A whole number (a double without a fraction counts), or none.
    std::optional<qint64> asInteger() const;
    // A number written as an integer (no fraction, no exponent: readOrderedJson keeps "1.0" and
    // "1e3" apart from "1"), or none.
    std::optional<qint64> asExactInteger() const
    {
        if (const auto *i = std::get_if<qint64>(&_v))
            return *i;
        return std::nullopt;
    }
    std::optional<bool> asBool() const
    {
        if (const auto *b = std::get_if<bool>(&_v))
            return *b;
        return std::nullopt;
    }
    bool isNumberOrBool() const
    {
        return std::holds_alternative<bool>(_v) || std::holds_alternative<qint64>(_v) || std::holds_alternative<double>(_v);
    }

    QByteArray toJson() const;
    void writeTo(QByteArray &out) const;
    QJsonValue toQJson() const;

private:
    std::variant<std::monostate, bool, qint64, double, QString, Array, Object> _v;
};
