#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

// HTTP header fields in their original order, looked up without regard to case.
// Names keep the spelling they were set with; a later set() of the same name (in any case)
// replaces the earlier value in place.
class TolvoHeaders {
public:
    using Entry = std::pair<QString, QString>;

    TolvoHeaders() = default;
    TolvoHeaders(std::initializer_list<Entry> entries);

    // The first value of `name`, or the empty text when absent.
    QString value(const QString &name) const;
    QStringList values(const QString &name) const;
    bool contains(const QString &name) const;

    // Replaces every field of that name by one field (kept at the first one's place).
    void set(const QString &name, const QString &value);
    // Appends a field, keeping others of the same name.
    void add(const QString &name, const QString &value);
    // Removes every field of that name; returns how many were removed.
    int remove(const QString &name);
    // Sets every field of `other` over these (other wins).
    void merge(const TolvoHeaders &other);

    const QList<Entry> &entries() const { return _entries; }
    QStringList names() const;
    bool isEmpty() const { return _entries.isEmpty(); }
    int size() const { return int(_entries.size()); }

    bool operator==(const TolvoHeaders &other) const { return _entries == other._entries; }

private:
    QList<Entry> _entries;
};
