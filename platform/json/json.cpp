/*
 * Converts between JSON text, QJsonValue and OrderedJson. Reading goes through Qt's parser, while
 * writing goes through OrderedJson::writeTo(), which toJsonText() also reaches by converting its
 * value first, so both kinds of value share one number format and one set of string escapes. The
 * conversions and the writer call themselves for nested arrays and objects, so their stack use
 * grows with the nesting of the value.
 */
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

QJsonValue parseJson(const QByteArray &text)
{
    // Qt only parses arrays and objects at the top level; wrap so scalars parse too.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError) {
        // The added '[' shifts Qt's offset by one, so an error at 5 in the wrapped text is at 4 in
        // the caller's; the clamp keeps an offset of 0 from becoming -1.
        const int offset = std::max(0, error.offset - 1);
        throw JsonParseError(QStringLiteral("JSON 格式错误（第 %1 字节）：%2").arg(offset).arg(error.errorString()));
    }
    const auto array = doc.array();
    // The wrapping also lets lists through: "1,2" parses as an array of two and blank text as an
    // array of none, and both must be refused here.
    if (array.size() != 1)
        throw JsonParseError(array.isEmpty() ? QStringLiteral("JSON 内容为空") : QStringLiteral("JSON 含有多个值"));
    return array.at(0);
}

QJsonValue tryParseJson(const QByteArray &text, const QJsonValue &fallback)
{
    try {
        return parseJson(text);
    } catch (const JsonParseError &) {
        // Other exceptions, such as a failed allocation, still reach the caller.
        return fallback;
    }
}

QByteArray toJsonText(const QJsonValue &value)
{
    return OrderedJson::fromQJson(value).toJson();
}

namespace {

// "\u" and four hexadecimal digits: lower case for control characters, upper case for lone
// surrogates ("\uD800"), as other JSON writers spell them.
void appendUnicodeEscape(QByteArray &out, char16_t unit)
{
    const char *hex = QChar::isSurrogate(unit) ? "0123456789ABCDEF" : "0123456789abcdef";
    out.append("\\u");
    // Takes four bits at a time from the top: 0x001f gives 0, 0, 1, f.
    for (int shift = 12; shift >= 0; shift -= 4)
        out.append(hex[(unit >> shift) & 0xF]);
}

} // namespace

// Copies the text in runs: plain characters are passed over, and at one that needs an escape the
// run before it is flushed, the escape is written and a new run starts behind it. For a, newline,
// b the flush at index 1 writes "a", the escape follows, and the last flush writes "b".
QByteArray jsonQuote(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    const qsizetype n = text.size();
    qsizetype plainFrom = 0; // start of the run of characters copied as UTF-8
    auto flush = [&](qsizetype to) {
        if (to > plainFrom)
            out.append(QStringView(text).mid(plainFrom, to - plainFrom).toUtf8());
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        const char *escape = nullptr;
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default: break;
        }
        // Must come before the lone surrogate test below, which would otherwise escape both halves
        // of a valid pair.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i; // a pair is one character, copied as UTF-8
            continue;
        }
        // A lone surrogate has no UTF-8 form: its escape keeps the value as it was read.
        if (!escape && c >= 0x20 && !QChar::isSurrogate(c))
            continue;
        flush(i);
        plainFrom = i + 1;
        if (escape)
            out.append(escape);
        else
            appendUnicodeEscape(out, c);
    }
    flush(n);
    out.append('"');
    return out;
}

OrderedJson OrderedJson::fromQJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool: return OrderedJson(value.toBool());
    case QJsonValue::Double: {
        // Integers Qt read from JSON text are held exactly; their double form would round
        // those above 2^53.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return OrderedJson(value.toInteger());
        // A whole number below 2^53 in size is stored as an integer, so 1e15 is written as
        // "1000000000000000" and not in exponent form. Larger values and fractions stay doubles.
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15)
            return OrderedJson(qint64(d));
        return OrderedJson(d);
    }
    case QJsonValue::String: return OrderedJson(value.toString());
    case QJsonValue::Array: {
        Array items;
        for (const auto &item : value.toArray())
            items.push_back(fromQJson(item));
        return OrderedJson(std::move(items));
    }
    case QJsonValue::Object: {
        Object members;
        const auto obj = value.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            members.emplace_back(it.key(), fromQJson(it.value()));
        return OrderedJson(std::move(members));
    }
    // Null and undefined both become null, since JSON text has no way to write undefined.
    default: return OrderedJson();
    }
}

OrderedJson &OrderedJson::insert(const QString &key, OrderedJson value)
{
    // A null value turns into an empty object, so a default-constructed OrderedJson can be filled
    // directly. This has to happen before the pointer into `_v` is taken, because the assignment
    // replaces what the variant holds.
    if (isNull())
        _v = Object{};
    auto *obj = std::get_if<Object>(&_v);
    if (!obj)
        throw std::logic_error("OrderedJson::insert on a value that is not an object");
    // A linear search: members live in a plain list to keep their order, so building a large
    // object costs more with each key.
    for (auto &member : *obj) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    obj->emplace_back(key, std::move(value));
    return *this;
}

OrderedJson &OrderedJson::append(OrderedJson value)
{
    // As in insert(), null adopts the container type on first use; a value of another type is
    // refused, not overwritten.
    if (isNull())
        _v = Array{};
    auto *arr = std::get_if<Array>(&_v);
    if (!arr)
        throw std::logic_error("OrderedJson::append on a value that is not an array");
    arr->push_back(std::move(value));
    return *this;
}

QByteArray OrderedJson::toJson() const
{
    QByteArray out;
    writeTo(out);
    return out;
}

// Appends to the caller's buffer, so nested values write straight into the one result without a
// temporary text per level.
void OrderedJson::writeTo(QByteArray &out) const
{
    struct Visitor {
        QByteArray &out;
        void operator()(std::monostate) const { out.append("null"); }
        void operator()(bool b) const { out.append(b ? "true" : "false"); }
        void operator()(qint64 i) const { out.append(QByteArray::number(i)); }
        void operator()(double d) const
        {
            // JSON has no spelling for infinity or NaN, so the document stays valid but the value
            // reads back as null.
            if (!std::isfinite(d)) {
                out.append("null");
                return;
            }
            // The shortest text that reads back as the same double ("0.4", not "0.40000000000000002").
            out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
        }
        void operator()(const QString &s) const { out.append(jsonQuote(s)); }
        void operator()(const Array &a) const
        {
            out.append('[');
            bool first = true;
            for (const auto &item : a) {
                if (!first)
                    out.append(',');
                first = false;
                item.writeTo(out);
            }
            out.append(']');
        }
        void operator()(const Object &o) const
        {
            out.append('{');
            bool first = true;
            for (const auto &[k, v] : o) {
                if (!first)
                    out.append(',');
                first = false;
                out.append(jsonQuote(k)).append(':');
                v.writeTo(out);
            }
            out.append('}');
        }
    };
    std::visit(Visitor{out}, _v);
}

QJsonValue OrderedJson::toQJson() const
{
    struct Visitor {
        QJsonValue operator()(std::monostate) const { return QJsonValue(QJsonValue::Null); }
        QJsonValue operator()(bool b) const { return b; }
        QJsonValue operator()(qint64 i) const { return i; }
        QJsonValue operator()(double d) const { return d; }
        QJsonValue operator()(const QString &s) const { return s; }
        QJsonValue operator()(const Array &a) const
        {
            QJsonArray arr;
            for (const auto &item : a)
                arr.append(item.toQJson());
            return arr;
        }
        QJsonValue operator()(const Object &o) const
        {
            QJsonObject obj;
            // An Object built from a list may hold a key twice; inserting in order makes the last
            // value win, and the insertion order is lost.
            for (const auto &[k, v] : o)
                obj.insert(k, v.toQJson());
            return obj;
        }
    };
    return std::visit(Visitor{}, _v);
}

std::optional<qint64> OrderedJson::asInteger() const
{
    if (const auto *i = std::get_if<qint64>(&_v))
        return *i;
    // The bound lies below 2^53, where doubles still hold whole numbers exactly. 2.0 gives 2,
    // while 2.5 and a double of 1e16 give none; a stored qint64 has no such limit.
    if (const auto *d = std::get_if<double>(&_v))
        if (std::isfinite(*d) && std::floor(*d) == *d && std::abs(*d) < 9.0e15)
            return qint64(*d);
    return std::nullopt;
}
