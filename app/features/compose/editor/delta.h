#pragma once

#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The editor document: a list of insert operations, each a text or an embed (a one-key map of
// embed type to value) with an attribute map. Block attributes ("header", "list", ...) sit on the
// insert that holds a line's ending "\n"; inline attributes on text inserts. Positions count
// UTF-16 code units and an embed counts 1. Pure values, free of any widget: the editor maps
// them onto its text document.

// Attribute keys in the order they were set; compared as maps (order does not matter).
class DeltaAttributes {
public:
    using Entry = std::pair<QString, QJsonValue>;

    DeltaAttributes() = default;
    DeltaAttributes(std::initializer_list<Entry> entries);

    bool isEmpty() const { return _entries.isEmpty(); }
    int size() const { return int(_entries.size()); }
    const QList<Entry> &entries() const { return _entries; }

    bool contains(QStringView key) const;
    // Undefined when absent.
    QJsonValue value(QStringView key) const;
    // Sets a key; an existing key keeps its place.
    void insert(const QString &key, const QJsonValue &value);
    void remove(QStringView key);

    // Whether the value is the boolean true.
    bool isTrue(QStringView key) const { return value(key) == QJsonValue(true); }
    // The text value, or none when absent or not a text.
    std::optional<QString> text(QStringView key) const;
    // A whole number value (JSON numbers are doubles), or none.
    std::optional<int> integer(QStringView key) const;

    OrderedJson toJson() const;
    bool operator==(const DeltaAttributes &other) const;

private:
    QList<Entry> _entries;
};

class DeltaOp {
public:
    static DeltaOp text(const QString &text, const DeltaAttributes &attributes = {});
    static DeltaOp embed(const QString &type, const QJsonValue &value, const DeltaAttributes &attributes = {});

    bool isEmbed() const { return !_embedType.isEmpty(); }
    bool isText() const { return _embedType.isEmpty(); }
    // The text of a text insert (empty for an embed).
    const QString &insertText() const { return _text; }
    const QString &embedType() const { return _embedType; }
    const QJsonValue &embedValue() const { return _embedValue; }
    // The embed value when it is a text.
    QString embedText() const { return _embedValue.isString() ? _embedValue.toString() : QString(); }

    const DeltaAttributes &attributes() const { return _attributes; }
    DeltaAttributes &attributes() { return _attributes; }
    DeltaOp withAttributes(const DeltaAttributes &attributes) const;
    DeltaOp withText(const QString &text) const;

    // UTF-16 length of a text, 1 for an embed.
    int length() const { return isEmbed() ? 1 : int(_text.size()); }
    // {"insert":…,"attributes":{…}}, "attributes" only when there are any.
    OrderedJson toJson() const;
    bool operator==(const DeltaOp &other) const;

private:
    QString _text;
    QString _embedType;
    QJsonValue _embedValue;
    DeltaAttributes _attributes;
};

class Delta {
public:
    Delta() = default;
    explicit Delta(QList<DeltaOp> ops) : _ops(std::move(ops)) {}

    const QList<DeltaOp> &ops() const { return _ops; }
    QList<DeltaOp> &ops() { return _ops; }
    bool isEmpty() const { return _ops.isEmpty(); }
    int size() const { return int(_ops.size()); }
    const DeltaOp &at(int index) const { return _ops.at(index); }

    // Appends, merging a text insert into the previous one when both are texts with equal
    // attributes; empty texts are dropped.
    void append(const DeltaOp &op);
    Delta &insert(const QString &text, const DeltaAttributes &attributes = {});
    Delta &embed(const QString &type, const QJsonValue &value, const DeltaAttributes &attributes = {});

    // Total length: text inserts by UTF-16 units, embeds 1 each.
    int length() const;
    // The document's text with every embed as U+FFFC.
    QString plainText() const;

    OrderedJson toJson() const;
    QString toJsonText() const;

    // The document loader. Accepts only inserts of the document's value kinds (a text, or a map
    // with one non-empty key whose value is a text; attribute values that are booleans, numbers
    // or texts), ending with a text insert that ends in "\n"; merges adjacent texts with equal
    // attributes and drops empty texts. Anything else (retains, deletes, extra keys, nested
    // values, an empty list) is refused.
    static std::optional<Delta> load(const QJsonValue &operations);
    static std::optional<Delta> load(const QList<DeltaOp> &operations);
    // The empty document: one "\n".
    static Delta emptyDocument();

    bool operator==(const Delta &other) const { return _ops == other._ops; }

private:
    QList<DeltaOp> _ops;
};

// Readable form for test failures.
QString deltaDebugText(const Delta &delta);
