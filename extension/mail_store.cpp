/*
 * Default answers for stores with nothing cheaper: profile ids are gathered by paging through the
 * mail, and the count is reported as unknown.
 */
#include "extension/mail_store.h"

QCoro::Task<QStringList> MailStore::profileIds()
{
    constexpr int pageSize = 500;
    QStringList ids;
    qint64 afterMail = 0;
    std::optional<QString> afterProfile;
    while (true) {
        MailPageOptions options;
        options.withContent = false;
        auto reading = pageAfter(afterMail, afterProfile, pageSize, options);
        const QList<LocalMail> page = co_await reading;
        // Pages are sorted by profile first, so comparing with the last id is enough to drop
        // repeats, even across a page boundary.
        for (const LocalMail &mail : page)
            if (ids.isEmpty() || ids.last() != mail.profileId)
                ids.append(mail.profileId);
        // A short page is the last one. With exactly 1000 mails, a third, empty read ends the
        // loop, so page.last() below always has an element.
        if (page.size() < pageSize)
            break;
        afterMail = page.last().emailId;
        afterProfile = page.last().profileId;
    }
    co_return ids;
}

QCoro::Task<std::optional<qint64>> MailStore::mailCount(QString)
{
    co_return std::nullopt;
}
