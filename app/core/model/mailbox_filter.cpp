/*
 * Turns mailbox filters into saved texts and back. savedForm() and tryParse() are the two halves
 * of the format, and the list functions apply them entry by entry, so a change to one half must be
 * matched in the other.
 */
#include "core/model/mailbox_filter.h"

QString MailboxFilter::savedForm() const
{
    return profileId + QLatin1Char('/') + QString::number(accountId);
}

QString MailboxFilter::toString() const
{
    return QStringLiteral("MailboxFilter(%1)").arg(savedForm());
}

std::optional<MailboxFilter> MailboxFilter::tryParse(const QString &saved)
{
    const qsizetype slash = saved.indexOf(QLatin1Char('/'));
    // Covers both no slash (-1) and an empty profile id (0).
    if (slash <= 0)
        return std::nullopt;
    const QString number = saved.mid(slash + 1);
    if (number.isEmpty())
        return std::nullopt;
    // toLongLong() would also accept a sign or surrounding spaces, so only plain digits may reach
    // it: "p/12" gives 12, while "p/+12" and "p/1/2" are refused.
    for (const QChar c : number)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qint64 accountId = number.toLongLong(&ok, 10);
    // With digits assured, this catches numbers too large for 64 bits.
    if (!ok)
        return std::nullopt;
    return MailboxFilter{saved.left(slash), accountId};
}

size_t qHash(const MailboxFilter &filter, size_t seed)
{
    return qHashMulti(seed, filter.profileId, filter.accountId);
}

std::optional<QList<MailboxFilter>> prefsToMailboxes(const std::optional<QStringList> &saved)
{
    if (!saved || saved->isEmpty())
        return std::nullopt;
    QList<MailboxFilter> out;
    for (const auto &entry : *saved)
        if (auto filter = MailboxFilter::tryParse(entry))
            out.append(*filter);
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QStringList mailboxesToPrefs(const QList<MailboxFilter> &mailboxes)
{
    QStringList out;
    out.reserve(mailboxes.size());
    for (const auto &mailbox : mailboxes)
        out.append(mailbox.savedForm());
    return out;
}
