/*
 * Serves mail reads from two maps that share the key (profile id, mail id): one holds the mails,
 * the other their cache times. put and remove change both maps together, and the reads walk them
 * in key order. Neither publishes an event, so a test that wants listeners told must call publish
 * itself. With failReads set, a read throws inside its coroutine, and the error surfaces when the
 * task is awaited.
 */
#include "fake_mail_store.h"

#include <stdexcept>

QCoro::Task<QSet<qint64>> FakeMailStore::existingEmailIds(QString profileId, QList<qint64> mailIds)
{
    if (failReads)
        throw std::runtime_error("store read failed");
    QSet<qint64> found;
    for (qint64 id : mailIds)
        if (_mails.contains({profileId, id}))
            found.insert(id);
    co_return found;
}

QCoro::Task<QList<LocalMail>> FakeMailStore::pageAfter(qint64 afterMailId, std::optional<QString> afterProfileId,
                                                       int limit, MailPageOptions options)
{
    // Counted before the failure check, so failed reads count too.
    ++pageReads;
    if (failReads)
        throw std::runtime_error("store read failed");
    QList<LocalMail> page;
    for (auto it = _mails.cbegin(); it != _mails.cend() && page.size() < limit; ++it) {
        // The cursor is exclusive: after ("p", 5), ("p", 6) and ("q", 1) pass but ("p", 5)
        // doesn't. Without afterProfileId, afterMailId is ignored.
        if (afterProfileId && (it.key().first < *afterProfileId ||
                               (it.key().first == *afterProfileId && it.key().second <= afterMailId)))
            continue;
        if (options.profileId && it.key().first != *options.profileId)
            continue;
        LocalMail mail = it.value();
        // Strips only the copy; the stored mail keeps its bodies.
        if (!options.withContent) {
            mail.text.reset();
            mail.content.reset();
        }
        page.append(mail);
    }
    co_return page;
}

QCoro::Task<QList<LocalMail>> FakeMailStore::updatedSince(QDateTime time)
{
    if (failReads)
        throw std::runtime_error("store read failed");
    QList<QPair<qint64, LocalMail>> changed;
    for (auto it = _cachedAt.cbegin(); it != _cachedAt.cend(); ++it)
        if (it.value() > time.toMSecsSinceEpoch())
            changed.append({it.value(), _mails.value(it.key())});
    // Oldest change first; equal times stay in key order.
    std::stable_sort(changed.begin(), changed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<LocalMail> mails;
    for (const auto &entry : changed)
        mails.append(entry.second);
    co_return mails;
}

void FakeMailStore::put(const LocalMail &mail, qint64 cachedAtMs)
{
    _mails.insert({mail.profileId, mail.emailId}, mail);
    _cachedAt.insert({mail.profileId, mail.emailId}, cachedAtMs);
}

void FakeMailStore::remove(const QString &profileId, qint64 mailId)
{
    _mails.remove({profileId, mailId});
    _cachedAt.remove({profileId, mailId});
}

LocalMail testMail(const QString &profileId, qint64 id, const QString &subject, const QString &text)
{
    LocalMail mail;
    mail.profileId = profileId;
    mail.emailId = id;
    mail.subject = subject;
    mail.name = QStringLiteral("Sender %1").arg(id);
    mail.sendEmail = QStringLiteral("sender%1@example.org").arg(id);
    mail.toEmail = QStringLiteral("me@example.org");
    mail.mailboxEmail = QStringLiteral("me@example.org");
    mail.text = text;
    mail.content = QString();
    // Higher ids are later: id 90 gives 09:31:30.
    mail.createTime = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC).addSecs(id);
    return mail;
}
