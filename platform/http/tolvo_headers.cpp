/*
 * Keeps header fields in a flat list scanned from the front, comparing names without regard to
 * case. The brace constructor and merge() both go through set(), so each name they bring ends up
 * as one field. Repeated names come from add(), which appends without looking.
 */
#include "platform/http/tolvo_headers.h"

namespace {
bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

TolvoHeaders::TolvoHeaders(std::initializer_list<Entry> entries)
{
    for (const auto &entry : entries)
        set(entry.first, entry.second);
}

QString TolvoHeaders::value(const QString &name) const
{
    for (const auto &entry : _entries)
        if (sameName(entry.first, name))
            return entry.second;
    // An absent field and one with an empty value look alike here; contains() tells them apart.
    return {};
}

QStringList TolvoHeaders::values(const QString &name) const
{
    QStringList out;
    for (const auto &entry : _entries)
        if (sameName(entry.first, name))
            out << entry.second;
    return out;
}

bool TolvoHeaders::contains(const QString &name) const
{
    for (const auto &entry : _entries)
        if (sameName(entry.first, name))
            return true;
    return false;
}

void TolvoHeaders::set(const QString &name, const QString &value)
{
    bool placed = false;
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (!sameName(it->first, name)) {
            ++it;
            continue;
        }
        // The first match also takes the new spelling: with A: 1, B: 2, a: 3, setting a to 9
        // leaves a: 9, B: 2.
        if (!placed) {
            *it = {name, value};
            placed = true;
            ++it;
        } else {
            // erase() returns the following entry, so advancing here would skip one.
            it = _entries.erase(it);
        }
    }
    if (!placed)
        _entries.append({name, value});
}

void TolvoHeaders::add(const QString &name, const QString &value) { _entries.append({name, value}); }

int TolvoHeaders::remove(const QString &name)
{
    return int(_entries.removeIf([&](const Entry &entry) { return sameName(entry.first, name); }));
}

void TolvoHeaders::merge(const TolvoHeaders &other)
{
    // When other repeats a name, its last value wins.
    for (const auto &entry : other._entries)
        set(entry.first, entry.second);
}

QStringList TolvoHeaders::names() const
{
    QStringList out;
    for (const auto &entry : _entries)
        out << entry.first;
    return out;
}
