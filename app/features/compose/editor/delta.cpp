/*
 * Implements the document model as plain values: attribute maps, single insert operations, and the
 * list of operations that forms a document. JSON enters through Delta::load, which checks each
 * operation and rebuilds the list through append; toJson is the way back out. Because append
 * merges neighbouring texts with equal attributes, documents built through it have one form for
 * the same content, which operator== relies on since it compares operation by operation.
 * Constructing a Delta from a list, or changing ops() directly, skips both the checks and the
 * merging.
 */
#include "features/compose/editor/delta.h"

#include <QJsonObject>

#include <cmath>

// Goes through insert so that keys stay unique: for a key listed twice the later value wins, in
// the place of the first.
DeltaAttributes::DeltaAttributes(std::initializer_list<Entry> entries)
{
    for (const auto &entry : entries)
        insert(entry.first, entry.second);
}

bool DeltaAttributes::contains(QStringView key) const
{
    for (const auto &entry : _entries) {
        if (entry.first == key)
            return true;
    }
    return false;
}

QJsonValue DeltaAttributes::value(QStringView key) const
{
    for (const auto &entry : _entries) {
        if (entry.first == key)
            return entry.second;
    }
    // Undefined differs from a stored null, so callers can tell an absent key from a null value.
    return QJsonValue(QJsonValue::Undefined);
}

void DeltaAttributes::insert(const QString &key, const QJsonValue &value)
{
    for (auto &entry : _entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    _entries.append({key, value});
}

void DeltaAttributes::remove(QStringView key)
{
    _entries.removeIf([key](const Entry &entry) { return entry.first == key; });
}

std::optional<QString> DeltaAttributes::text(QStringView key) const
{
    const QJsonValue v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<int> DeltaAttributes::integer(QStringView key) const
{
    const QJsonValue v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The bound of 1e9 fits a 32-bit int, so the cast below can't overflow. 3.0 gives 3, while 2.5
    // and 2e9 give none.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e9)
        return std::nullopt;
    return int(d);
}

OrderedJson DeltaAttributes::toJson() const
{
    OrderedJson::Object members;
    members.reserve(_entries.size());
    for (const auto &[key, value] : _entries)
        members.emplace_back(key, OrderedJson::fromQJson(value));
    return OrderedJson(std::move(members));
}

bool DeltaAttributes::operator==(const DeltaAttributes &other) const
{
    // Keys are unique on both sides, so with equal sizes it is enough to look up each of this
    // map's keys in the other; a key only the other has would leave one of these unmatched.
    if (_entries.size() != other._entries.size())
        return false;
    for (const auto &[key, value] : _entries) {
        if (!other.contains(key) || other.value(key) != value)
            return false;
    }
    return true;
}

DeltaOp DeltaOp::text(const QString &text, const DeltaAttributes &attributes)
{
    DeltaOp op;
    op._text = text;
    op._attributes = attributes;
    return op;
}

DeltaOp DeltaOp::embed(const QString &type, const QJsonValue &value, const DeltaAttributes &attributes)
{
    // The type alone decides the kind of the operation. An empty type would make isText true with
    // no text, and append would then drop the operation.
    DeltaOp op;
    op._embedType = type;
    op._embedValue = value;
    op._attributes = attributes;
    return op;
}

DeltaOp DeltaOp::withAttributes(const DeltaAttributes &attributes) const
{
    DeltaOp copy = *this;
    copy._attributes = attributes;
    return copy;
}

DeltaOp DeltaOp::withText(const QString &text) const
{
    return DeltaOp::text(text, _attributes);
}

OrderedJson DeltaOp::toJson() const
{
    OrderedJson out = OrderedJson::object();
    if (isEmbed())
        out.insert(QStringLiteral("insert"),
                   OrderedJson::object({{_embedType, OrderedJson::fromQJson(_embedValue)}}));
    else
        out.insert(QStringLiteral("insert"), _text);
    if (!_attributes.isEmpty())
        out.insert(QStringLiteral("attributes"), _attributes.toJson());
    return out;
}

bool DeltaOp::operator==(const DeltaOp &other) const
{
    return _text == other._text && _embedType == other._embedType && _embedValue == other._embedValue
        && _attributes == other._attributes;
}

void Delta::append(const DeltaOp &op)
{
    if (op.isText() && op.insertText().isEmpty())
        return;
    // Only the last operation can take the new text. "ab" followed by "c\n" with equal attributes
    // becomes the single operation "abc\n"; an embed in between, or differing attributes, starts a
    // new one.
    if (op.isText() && !_ops.isEmpty()) {
        DeltaOp &last = _ops.last();
        if (last.isText() && last.attributes() == op.attributes()) {
            // The text is taken out of the op first, so it is not shared and grows where it is:
            // copying the joined text at every op made a document of many lines cost the
            // square of its length.
            QString text = last.insertText();
            const DeltaAttributes attributes = std::move(last.attributes());
            last = DeltaOp::text(QString());
            text += op.insertText();
            last = DeltaOp::text(text, attributes);
            return;
        }
    }
    _ops.append(op);
}

Delta &Delta::insert(const QString &text, const DeltaAttributes &attributes)
{
    append(DeltaOp::text(text, attributes));
    return *this;
}

Delta &Delta::embed(const QString &type, const QJsonValue &value, const DeltaAttributes &attributes)
{
    append(DeltaOp::embed(type, value, attributes));
    return *this;
}

int Delta::length() const
{
    int total = 0;
    for (const auto &op : _ops)
        total += op.length();
    return total;
}

QString Delta::plainText() const
{
    QString out;
    // U+FFFC is one UTF-16 unit, the same as an embed's length, so an index into this text is also
    // a position in the document.
    for (const auto &op : _ops)
        out += op.isEmbed() ? QString(QChar(0xFFFC)) : op.insertText();
    return out;
}

OrderedJson Delta::toJson() const
{
    OrderedJson::Array items;
    items.reserve(_ops.size());
    for (const auto &op : _ops)
        items.push_back(op.toJson());
    return OrderedJson(std::move(items));
}

QString Delta::toJsonText() const
{
    return QString::fromUtf8(toJson().toJson());
}

namespace {

bool isAttributeValue(const QJsonValue &value)
{
    return value.isBool() || value.isString() || (value.isDouble() && std::isfinite(value.toDouble()));
}

std::optional<DeltaOp> readOperation(const QJsonValue &item)
{
    if (!item.isObject())
        return std::nullopt;
    const QJsonObject object = item.toObject();
    // An unknown key refuses the whole operation instead of being ignored, which is how "retain"
    // and "delete" are turned away.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() != QLatin1String("insert") && it.key() != QLatin1String("attributes"))
            return std::nullopt;
    }
    DeltaAttributes attributes;
    if (object.contains(QLatin1String("attributes"))) {
        const QJsonValue raw = object.value(QLatin1String("attributes"));
        if (!raw.isObject())
            return std::nullopt;
        const QJsonObject map = raw.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!isAttributeValue(it.value()))
                return std::nullopt;
            attributes.insert(it.key(), it.value());
        }
    }
    const QJsonValue insert = object.value(QLatin1String("insert"));
    if (insert.isString())
        return DeltaOp::text(insert.toString(), attributes);
    if (insert.isObject()) {
        const QJsonObject embed = insert.toObject();
        // The size is tested first, because begin() may only be read when the object has a member.
        if (embed.size() != 1 || embed.begin().key().isEmpty() || !embed.begin().value().isString())
            return std::nullopt;
        return DeltaOp::embed(embed.begin().key(), embed.begin().value(), attributes);
    }
    return std::nullopt;
}

} // namespace

std::optional<Delta> Delta::load(const QJsonValue &operations)
{
    if (!operations.isArray())
        return std::nullopt;
    QList<DeltaOp> ops;
    const QJsonArray array = operations.toArray();
    ops.reserve(array.size());
    for (const auto &item : array) {
        auto op = readOperation(item);
        if (!op)
            return std::nullopt;
        ops.append(std::move(*op));
    }
    // The JSON form is now a list of operations; the other overload checks the document's ending
    // and does the merging.
    return load(ops);
}

std::optional<Delta> Delta::load(const QList<DeltaOp> &operations)
{
    if (operations.isEmpty())
        return std::nullopt;
    // The ending is tested on the list as given, before append drops empty texts. "a\n" followed
    // by an empty text is therefore refused, although merging would have left a valid document.
    const DeltaOp &last = operations.last();
    if (!last.isText() || !last.insertText().endsWith(QLatin1Char('\n')))
        return std::nullopt;
    Delta document;
    for (const auto &op : operations) {
        // Repeated here because this overload also takes operations built in code, which never
        // went through readOperation.
        if (op.isEmbed() && (op.embedType().isEmpty() || !op.embedValue().isString()))
            return std::nullopt;
        for (const auto &entry : op.attributes().entries()) {
            if (!isAttributeValue(entry.second))
                return std::nullopt;
        }
        document.append(op);
    }
    return document;
}

Delta Delta::emptyDocument()
{
    return Delta({DeltaOp::text(QStringLiteral("\n"))});
}

QString deltaDebugText(const Delta &delta)
{
    return delta.toJsonText();
}
