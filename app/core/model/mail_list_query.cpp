/*
 * Gives a mail list query its identity: equality, hash and a text key for its mailboxes, none of
 * which depends on mailbox order.
 */
#include "core/model/mail_list_query.h"

#include <QDebug>

QStringList MailListQuery::profileIds() const
{
    QStringList ids;
    for (const auto &box : boxes)
        if (!ids.contains(box.profileId))
            ids << box.profileId;
    return ids;
}

bool MailListQuery::operator==(const MailListQuery &other) const
{
    if (folder != other.folder || unreadOnly != other.unreadOnly || boxes.size() != other.boxes.size())
        return false;
    for (const auto &box : boxes)
        if (!other.boxes.contains(box))
            return false;
    // The reverse pass is needed even with equal sizes: each box of [A, A] is found in [A, B], but
    // B is not found in [A, A].
    for (const auto &box : other.boxes)
        if (!boxes.contains(box))
            return false;
    return true;
}

QString MailListQuery::toString() const
{
    return QStringLiteral("MailListQuery(boxes=%1, %2%3)")
        .arg(boxes.size())
        .arg(enumName(folder))
        .arg(unreadOnly ? QStringLiteral(", unread") : QString());
}

size_t qHash(const MailListQuery &query, size_t seed) noexcept
{
    size_t boxes = 0;
    // Adding gives [A, B] and [B, A] the same sum, as equal queries must hash alike.
    for (const auto &box : query.boxes)
        boxes += qHash(box); // order-free
    return qHashMulti(seed, boxes, int(query.folder), query.unreadOnly);
}

QDebug operator<<(QDebug debug, const MailListQuery &query)
{
    // Restores the caller's quoting and spacing settings afterwards.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << query.toString();
    return debug;
}

QString mailboxSetKey(const QList<MailboxFilter> &boxes)
{
    if (boxes.isEmpty())
        return QStringLiteral("*");
    QStringList keys;
    for (const auto &box : boxes)
        keys << box.savedForm();
    // Sorted as text, so p/10 comes before p/2.
    keys.sort();
    return keys.join(QLatin1Char(','));
}
