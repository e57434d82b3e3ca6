/*
 * Keeps a flat list of mails with one row per identity and turns each new list into the smallest
 * signals it can easily find. setRows first tries to append, when the new list extends the last
 * one, and otherwise diffs by removing, inserting, moving and updating rows, so views can keep
 * their place. _previews runs parallel to _rows and must change with it at every step, while
 * _present holds the identities shown.
 */
#include "features/mail_list/ui/mail_list_model.h"

#include "core/util/time_utils.h"
#include "features/mail_list/mail_row_look.h"
#include "providers/sync_providers.h"

#include <QSet>
#include <QStringList>

MailListModel::MailListModel(QObject *parent) : QAbstractListModel(parent) {}

int MailListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant MailListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size())
        return {};
    const MailRow &row = _rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return MailRowLook::subjectText(row);
    case Qt::AccessibleTextRole: {
        QStringList parts{MailRowLook::senderText(row, _zh), MailRowLook::subjectText(row),
                          TimeUtils::formatListTime(row.createTime)};
        if (showsUnreadBadge(row))
            parts << (_zh ? QStringLiteral("未读") : QStringLiteral("unread"));
        if (row.isStar == 1)
            parts << (_zh ? QStringLiteral("已标星") : QStringLiteral("starred"));
        if (const auto warning = MailRowLook::statusWarning(row, _zh))
            parts << *warning;
        // Empty texts are dropped so that the joined line has no bare separators.
        parts.removeAll(QString());
        return parts.join(QStringLiteral(", "));
    }
    case MailRefRole:
        return QStringLiteral("%1#%2").arg(row.profileId).arg(row.emailId);
    default:
        return {};
    }
}

QList<MailRef> MailListModel::refs() const
{
    QList<MailRef> refs;
    refs.reserve(_rows.size());
    for (const MailRow &row : _rows)
        refs << refOf(row);
    return refs;
}

int MailListModel::indexOf(const MailRef &ref) const
{
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows.at(i).emailId == ref.emailId && _rows.at(i).profileId == ref.profileId)
            return i;
    return -1;
}

void MailListModel::setRows(const MailListRows &incoming)
{
    // _source must still be the previous list here, as appendRows compares against it; it is
    // replaced only afterwards.
    if (!appendRows(incoming))
        diffRows(incoming.toList());
    _source = incoming;
}

bool MailListModel::appendRows(const MailListRows &incoming)
{
    if (_source.isEmpty() || !incoming.extends(_source))
        return false;
    QList<MailRow> added;
    added.reserve(incoming.size() - _source.size());
    // Counts from the size of the source, not of _rows, which can be shorter: five source rows
    // with one repeat leave four rows here, and the new ones still start at 5.
    for (qsizetype i = _source.size(); i < incoming.size(); ++i) {
        const MailRow &row = incoming.at(i);
        const MailRef key = refOf(row);
        if (_present.contains(key))
            continue; // a repeated identity keeps its first row
        _present.insert(key);
        added << row;
    }
    // Handled, though nothing is new: an insert signal needs at least one row, and returning false
    // would start a needless diff.
    if (added.isEmpty())
        return true;
    const int first = int(_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(added.size()) - 1);
    _previews.resize(_previews.size() + added.size());
    _rows.append(std::move(added));
    endInsertRows();
    return true;
}

void MailListModel::diffRows(QList<MailRow> incoming)
{
    // One entry per mail: a repeated identity keeps its first row.
    QList<MailRow> rows;
    rows.reserve(incoming.size());
    QSet<MailRef> wanted;
    for (MailRow &row : incoming)
        if (!wanted.contains(refOf(row))) {
            wanted.insert(refOf(row));
            rows << std::move(row);
        }

    // Rows that left, removed in contiguous runs from the end.
    for (int i = int(_rows.size()) - 1; i >= 0; --i) {
        // Going backwards keeps the lower indices valid. With A B C D shown and A D wanted, the
        // run starts at C, grows back to B and removes rows 1 to 2 in one signal.
        if (wanted.contains(refOf(_rows.at(i))))
            continue;
        const int last = i;
        while (i > 0 && !wanted.contains(refOf(_rows.at(i - 1))))
            --i;
        beginRemoveRows(QModelIndex(), i, last);
        _previews.remove(i, last - i + 1);
        _rows.remove(i, last - i + 1);
        endRemoveRows();
    }

    // Taken after the removals and not updated below: an inserted identity lies before i from then
    // on and, being unique in rows, is not looked up again.
    QSet<MailRef> present;
    for (const MailRow &row : _rows)
        present.insert(refOf(row));

    int i = 0;
    while (i < rows.size()) {
        // Rows before i already match the wanted list. Once i reaches its end the lists are equal,
        // since the surplus rows were removed above.
        const MailRef key = refOf(rows.at(i));
        if (i < _rows.size() && refOf(_rows.at(i)) == key) {
            if (!(_rows.at(i) == rows.at(i))) {
                _rows[i] = rows.at(i);
                // The cached preview came from the old content and is made again when next asked
                // for.
                _previews[i].reset();
                emit dataChanged(index(i), index(i));
            }
            ++i;
            continue;
        }
        if (!present.contains(key)) {
            int end = i;
            while (end < rows.size() && !present.contains(refOf(rows.at(end))))
                ++end;
            beginInsertRows(QModelIndex(), i, end - 1);
            for (int t = i; t < end; ++t)
                _rows.insert(t, rows.at(t));
            _previews.insert(i, end - i, std::nullopt);
            endInsertRows();
            i = end;
            continue;
        }
        // Present further down: move it up here, then compare again.
        int from = -1;
        // The search finds it: the identity is present, and the rows before i hold other ones. For
        // A B C shown and C A B wanted, C moves from 2 to 0 and A and B then match in place.
        for (int t = i + 1; t < _rows.size(); ++t)
            if (refOf(_rows.at(t)) == key) {
                from = t;
                break;
            }
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
        _rows.move(from, i);
        _previews.move(from, i);
        endMoveRows();
    }
    // By now these are exactly the identities in _rows, which the next append checks for repeats.
    _present = std::move(wanted);
}

const QString &MailListModel::previewAt(int index) const
{
    // Filled on first use. The index must be a valid row, and the returned reference holds only
    // until the rows change.
    std::optional<QString> &cached = _previews.data()[index];
    if (!cached)
        cached = _rows.at(index).preview().simplified();
    return *cached;
}

void MailListModel::setChinese(bool zh)
{
    if (_zh == zh)
        return;
    _zh = zh;
    // Only the accessible text depends on the language among the roles served, so the other roles
    // are not reported. An empty list has no last row to name.
    if (!_rows.isEmpty())
        emit dataChanged(index(0), index(int(_rows.size()) - 1), {Qt::AccessibleTextRole});
}
