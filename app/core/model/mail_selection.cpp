/*
 * Keeps a list's multi-selection as a set of chosen refs plus an optional open band of rows. A
 * changing operation starts a fresh value with the same scope and copies only what should survive,
 * so anything not copied, such as the band, is dropped. Rows exist only relative to the refs
 * passed in: positions() works them out, selectedRefs() maps them back to mails, and normalize()
 * uses that to turn a band into chosen refs.
 */
#include "core/model/mail_selection.h"

#include <algorithm>

namespace {

std::optional<int> indexOf(const QList<MailRef> &refs, const std::optional<MailRef> &ref)
{
    if (!ref)
        return std::nullopt;
    const qsizetype i = refs.indexOf(*ref);
    return i < 0 ? std::nullopt : std::optional<int>(int(i));
}

} // namespace

bool MailSelection::isActive() const
{
    // A band of length 0 does not count, matching positions(), which yields no rows for it.
    return !_chosen.isEmpty() || (_band && _bandLength > 0);
}

QList<int> MailSelection::positions(const QList<MailRef> &refs) const
{
    const int n = int(refs.size());
    QList<int> result;
    if (!_chosen.isEmpty())
        for (int i = 0; i < n; ++i)
            if (_chosen.contains(refs[i]))
                result << i;
    if (_band && _bandLength > 0 && n > 0) {
        // The band is stored unclamped and fitted to the list here. With 5 rows, start 3 and
        // length 4, 3 + 4 passes the end, so first becomes 1 and rows 1 to 4 are taken; count
        // never exceeds n, so first cannot go below 0.
        const int count = std::min(_bandLength, n);
        const int first = *_band + count > n ? n - count : std::max(*_band, 0);
        for (int i = first; i < first + count; ++i)
            result << i;
        // Band rows are appended after chosen rows and may overlap them: chosen 1 and 4 with band
        // rows 3 and 4 give 1, 4, 3, 4, which becomes 1, 3, 4. std::unique drops only adjacent
        // repeats, so the sort must come first.
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
    }
    return result;
}

QList<MailRef> MailSelection::selectedRefs(const QList<MailRef> &refs) const
{
    QList<MailRef> result;
    for (int i : positions(refs))
        result << refs[i];
    return result;
}

MailSelection MailSelection::only(const MailRef &ref) const
{
    MailSelection next(_scope);
    next._chosen.insert(ref);
    next._anchor = ref;
    return next;
}

MailSelection MailSelection::toggle(const MailRef &ref) const
{
    MailSelection next(_scope);
    next._chosen = _chosen;
    // remove() reports whether the ref was present, so one call both deselects a chosen mail and
    // detects one to add.
    if (!next._chosen.remove(ref))
        next._chosen.insert(ref);
    next._anchor = _anchor;
    return next;
}

MailSelection MailSelection::extendTo(int position, const QList<MailRef> &refs) const
{
    if (position < 0 || position >= refs.size())
        return *this;
    const auto a = indexOf(refs, _anchor);
    if (!a)
        return only(refs[position]);
    // The chosen set starts empty, so the range replaces earlier choices. With the anchor at row 5
    // and position 2, rows 2 to 5 are chosen; the anchor is kept, so the next extension pivots on
    // the same mail.
    MailSelection next(_scope);
    for (int i = std::min(*a, position); i <= std::max(*a, position); ++i)
        next._chosen.insert(refs[i]);
    next._anchor = _anchor;
    return next;
}

MailSelection MailSelection::all(const QList<MailRef> &refs) const
{
    MailSelection next(_scope);
    next._chosen = QSet<MailRef>(refs.begin(), refs.end());
    next._anchor = _anchor;
    return next;
}

MailSelection MailSelection::bandAt(int start, int length, std::optional<MailRef> anchor) const
{
    MailSelection next(_scope);
    next._band = start;
    next._bandLength = std::max(length, 0);
    next._anchor = anchor ? std::move(anchor) : _anchor;
    return next;
}

MailSelection MailSelection::beginBand(int position, const MailRef &ref) const
{
    return bandAt(position, 1, ref);
}

MailSelection MailSelection::normalize(const QList<MailRef> &refs) const
{
    MailSelection next(_scope);
    // Chosen mails that are not listed now stay chosen: they come back when the list shows them.
    next._chosen = _chosen;
    // The chosen refs are already copied, so what this adds is the band's rows.
    for (const auto &ref : selectedRefs(refs))
        next._chosen.insert(ref);
    next._anchor = _anchor;
    return next;
}

bool MailSelection::operator==(const MailSelection &other) const
{
    return _scope == other._scope && _band == other._band && _bandLength == other._bandLength
        && _anchor == other._anchor && _chosen == other._chosen;
}

QString MailSelection::toString() const
{
    return QStringLiteral("MailSelection(scope: %1, cells: %2, band: %3+%4)")
        .arg(_scope.value_or(QStringLiteral("none")))
        .arg(_chosen.size())
        .arg(_band ? QString::number(*_band) : QStringLiteral("none"))
        .arg(_bandLength);
}

size_t qHash(const MailSelection &selection, size_t seed) noexcept
{
    // QSet iteration order is unspecified, so the hashes are summed: equal sets give the same
    // total in whatever order they are visited.
    size_t cells = 0;
    for (const auto &ref : selection.chosen())
        cells += qHash(ref); // order-free
    return qHashMulti(seed, selection.scope().value_or(QString()), cells, selection.band().value_or(-1),
                      selection.bandLength(),
                      selection.anchor() ? qHash(*selection.anchor()) : size_t(0));
}

QString selectionScopeOf(const std::optional<QString> &listNode, const QString &folderName, bool unreadOnly,
                         const QString &mailboxSetKey)
{
    return QStringList{listNode.value_or(QStringLiteral("all")), folderName,
                       unreadOnly ? QStringLiteral("unread") : QStringLiteral("all"), mailboxSetKey}
        .join(QLatin1Char('|'));
}

bool selectionAppliesTo(const MailSelection &selection, const QString &scope)
{
    // An unset scope equals no string, so a selection without a scope applies to no list.
    return selection.isActive() && selection.scope() == scope;
}
