// The repositories against the fake orvale server: the sync of a list from its cursor, body
// back-fill, read marks with rollback, stars, deletion, reads on demand, mailbox accounts,
// sign-in and profiles, and bad answers from the server.

#include "repos_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/error/app_exception.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "data/api/auth_events.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Limit that both run() overloads hand to syncWait, so one change here moves the limit for all
// coroutine calls made through them.
constexpr int kWait = 20000;
const QString kMe = QStringLiteral("me@orvale.test");

// Drives a coroutine to its end from an ordinary test slot and hands back its value. An exception
// thrown in the task has to come out of this call, because the failure cases wrap run() in
// failureOf and look at what it caught.
template<typename T>
T run(QCoro::Task<T> &&task)
{
    return syncWait(std::move(task), kWait);
}

// Picked for Task<void> ahead of the template, since a plain function wins over a template on an
// equal match.
void run(QCoro::Task<void> &&task)
{
    syncWait(std::move(task), kWait);
}

FakeHttpResponse okJson(const QJsonValue &data)
{
    return fakeOk(data);
}

// Sends the body exactly as given. okJson starts from a QJsonValue, so it can't produce a cut-off
// body or an HTML page; the bad-answer cases need both.
FakeHttpResponse rawReply(const QByteArray &body, int status = 200, const QByteArray &type = "application/json")
{
    FakeHttpResponse r;
    r.status = status;
    r.contentType = type;
    r.body = body;
    return r;
}

// Rows keep the order of the ids, so a caller that wants the newest mail first has to list the ids
// that way, as in {105, 103, 101}.
QJsonArray mailsJson(const QList<qint64> &ids)
{
    QJsonArray list;
    for (qint64 id : ids)
        list.append(serverMailJson(id));
    return list;
}

} // namespace

// Qt Test calls init() and cleanup() around each slot and also around each data row, so no case
// sees the rows, tokens, requests or faults of another. A typical case puts mail on the fake
// server, adds a signed-in profile, awaits a repository call through run(), then checks three
// places: the local cache, the saved sync state and the requests the server recorded.
class TestRepos : public QObject {
    Q_OBJECT

private:
    // Built in init() and destroyed in cleanup(). Slots must not keep references into it after
    // they return.
    std::unique_ptr<ReposWorld> w;
    // Both ids are given out by the fake server in init(), so cases use these fields instead of
    // assuming fixed numbers.
    qint64 userId = 0;
    qint64 accountId = 0;

    MailDao &mails() { return w->database->mailDao(); }
    // Gives an empty optional when the scope has no saved row. Cases tell "never recorded" from
    // "recorded with cursor 0" by this, so check the optional before reading through it.
    std::optional<DbSyncState> state(const QString &profileId, const QString &scope)
    {
        return run(mails().syncState(profileId, scope));
    }
    // Puts a profile in the state of an earlier sync, so that the next one continues from the
    // cursor instead of loading a first page. The row goes to the scope that the cases read back
    // as "all:type:0". The oldest id is set to 40 so a case can see whether it was kept or
    // replaced.
    void setCursor(const QString &profileId, qint64 cursor, qint64 failCount = 0, std::optional<QString> error = {})
    {
        SyncStateChanges changes;
        changes.cursorEmailId = cursor;
        changes.oldestEmailId = 40;
        changes.failCount = failCount;
        changes.lastError = error;
        // A date well in the past, so that a stamp written during the test compares as strictly
        // later.
        changes.lastSyncAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        run(mails().saveSyncState(profileId, EmailRepository::aggregateScope(0), changes));
    }
    InstanceCapabilities caps(const QString &profileId) { return run(w->capabilities->of(profileId)); }

private slots:
    // The user and its first mailbox share one address and must exist before a case calls
    // addProfile(userId). Cases that count mailboxes have to include this one.
    void init()
    {
        w = std::make_unique<ReposWorld>();
        userId = w->orvale().addUser(kMe, QStringLiteral("pw"), QStringLiteral("Me"));
        accountId = w->orvale().addAccount(userId, kMe, QStringLiteral("Me"));
    }

    // Qt Test runs this after a failed check too, so a broken case still tears its world down
    // before the next one starts.
    void cleanup() { w.reset(); }

    // ---- sync ----

    void firstSyncOfEmptyListRecordsCursorZero()
    {
        // With nothing on the server the sync stores no mail but still writes a state row. Cursor
        // 0 plus a stamp means "synced, found nothing", which differs from having no row at all.
        const Profile p = w->addProfile(userId);
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 0);
        QVERIFY(w->cachedIds(p.id).isEmpty());
        const auto s = state(p.id, QStringLiteral("all:type:0"));
        QVERIFY(s);
        QCOMPARE(s->cursorEmailId, 0);
        QVERIFY(s->lastSyncAt.has_value());
        QCOMPARE(s->failCount, 0);

        // Cursor 0 gives no id to ask after, so the second sync reads the first page again and
        // leaves /email/latest alone.
        w->orvale().clearRequests();
        run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0));
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/list")).size(), 1);
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/latest")).size(), 0);
    }

    void firstPageStoresNewestAndRecordsCursor()
    {
        // Sixty mails against a page of 50: the newest 50 are stored, ids 11 to 60, since 60 - 50
        // + 1 = 11. Ten older mails stay on the server for later paging.
        for (qint64 id = 1; id <= 60; ++id)
            addServerMail(w->orvale(), userId, accountId, id, kMe);
        const Profile p = w->addProfile(userId);
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 50);
        const auto ids = w->cachedIds(p.id);
        QCOMPARE(ids.size(), 50);
        // The cached ids come back in ascending order, so first() is the oldest one stored.
        QCOMPARE(ids.first(), 11);
        const auto s = state(p.id, QStringLiteral("all:type:0"));
        // The cursor is the greatest stored id and the oldest id the smallest. The remote total
        // counts what the server holds, 60, and not the 50 rows that were kept.
        QCOMPARE(s->cursorEmailId, 60);
        QCOMPARE(s->oldestEmailId, 11);
        QCOMPARE(s->remoteTotal, 60);
        const auto req = w->orvale().requestsTo(QStringLiteral("/email/list")).first();
        QCOMPARE(req.queryValue(QStringLiteral("size")), QStringLiteral("50"));
        QCOMPARE(req.queryValue(QStringLiteral("allReceive")), QStringLiteral("1"));
        QCOMPARE(req.queryValue(QStringLiteral("full")), QStringLiteral("1"));
        // The rows came with bodies: the instance sends them.
        QCOMPARE(caps(p.id).hasFullFlag, ProbeState::available);
    }

    void latestRowsAboveCursorAreStored()
    {
        // With a saved cursor the sync asks only for mail after id 100. All three ids in the
        // answer are above it, so all are stored and the cursor moves to the greatest, 105,
        // although the answer lists the newest first.
        const Profile p = w->addProfile(userId);
        setCursor(p.id, 100);
        w->orvale().scriptReply(QStringLiteral("/email/latest"), okJson(mailsJson({105, 103, 101})), 1);
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 3);
        QCOMPARE(w->cachedIds(p.id), (QList<qint64>{101, 103, 105}));
        QCOMPARE(state(p.id, QStringLiteral("all:type:0"))->cursorEmailId, 105);
        const auto req = w->orvale().requestsTo(QStringLiteral("/email/latest")).first();
        QCOMPARE(req.queryValue(QStringLiteral("emailId")), QStringLiteral("100"));
        // A usable answer from /email/latest makes the page list unnecessary.
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/list")).size(), 0);
    }

    // Id 100 in the answer is not above cursor 100, so the answer can't be a continuation of what
    // was synced. The sync then drops the cursor and loads the first page. Mail 105 from the
    // rejected answer is not stored; the cache holds 1, 2 and 3 from the list.
    void latestBelowCursorResetsAndReloadsFirstPage()
    {
        for (qint64 id = 1; id <= 3; ++id)
            addServerMail(w->orvale(), userId, accountId, id, kMe);
        const Profile p = w->addProfile(userId);
        setCursor(p.id, 100);
        w->orvale().scriptReply(QStringLiteral("/email/latest"), okJson(mailsJson({105, 100})), 1);
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 3);
        QCOMPARE(w->cachedIds(p.id), (QList<qint64>{1, 2, 3}));
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/list")).size(), 1);
        const auto s = state(p.id, QStringLiteral("all:type:0"));
        // The cursor goes back from 100 to 3, and the oldest id is replaced as well, from 40 to 1.
        // A reset must therefore not keep the greater of the old and new cursor.
        QCOMPARE(s->cursorEmailId, 3);
        QCOMPARE(s->oldestEmailId, 1);
    }

    // An empty answer is a success: the two earlier failures and their message are cleared and the
    // time is renewed, while cursor and oldest id stay where they were.
    void emptyLatestOnlyStampsTheSync()
    {
        const Profile p = w->addProfile(userId);
        setCursor(p.id, 100, 2, QStringLiteral("网络不可用"));
        const auto before = state(p.id, QStringLiteral("all:type:0"));
        w->orvale().scriptReply(QStringLiteral("/email/latest"), okJson(QJsonArray()), 1);
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 0);
        const auto s = state(p.id, QStringLiteral("all:type:0"));
        QCOMPARE(s->cursorEmailId, 100);
        QCOMPARE(s->oldestEmailId, before->oldestEmailId);
        QCOMPARE(s->failCount, 0);
        QVERIFY(!s->lastError.has_value());
        // A strict comparison works here because setCursor() saved a time in 2020.
        QVERIFY(*s->lastSyncAt > *before->lastSyncAt);
    }

    // A lost connection is not thrown at the caller. The sync returns with nothing stored, the
    // count goes from 1 to 2 and the newer message replaces "earlier". The cursor stays at 100, so
    // the next sync asks again from the same point and skips no mail.
    void networkFailureCountsAndNextSuccessClears()
    {
        const Profile p = w->addProfile(userId);
        setCursor(p.id, 100, 1, QStringLiteral("earlier"));
        w->orvale().setFault(QStringLiteral("/email/latest"), FakeOrvale::Fault::CloseConnection);
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 0);
        auto s = state(p.id, QStringLiteral("all:type:0"));
        QCOMPARE(s->failCount, 2);
        QCOMPARE(s->lastError.value_or(QString()), NetworkException::defaultMessage());
        QCOMPARE(s->cursorEmailId, 100);

        // One successful sync sets the count back to zero, whatever it was, and removes the
        // message.
        w->orvale().clearFaults();
        run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0));
        s = state(p.id, QStringLiteral("all:type:0"));
        QCOMPARE(s->failCount, 0);
        QVERIFY(!s->lastError.has_value());
    }

    // Without a token the sync stops before any request. It also writes no state row, so a
    // signed-out profile doesn't gather failures or look as if it had been synced.
    void syncWithoutTokenIsSkipped()
    {
        const Profile p = w->addProfile(userId);
        run(w->tokens->remove(p.id));
        w->orvale().clearRequests();
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 0);
        QVERIFY(w->orvale().requests().isEmpty());
        QVERIFY(!state(p.id, QStringLiteral("all:type:0")));
    }

    // When /email/latest is known to be absent, the first page of /email/list stands in for it and
    // the cursor does the filtering. The page holds 98 to 103; with cursor 100 only 101, 102 and
    // 103 are stored.
    void instanceWithoutLatestReadsFirstPageAboveCursor()
    {
        for (qint64 id = 98; id <= 103; ++id)
            addServerMail(w->orvale(), userId, accountId, id, kMe);
        const Profile p = w->addProfile(userId);
        InstanceCapabilities c;
        c.hasLatest = ProbeState::absent;
        // Saved before the sync, because the sync decides which path to request from the stored
        // capabilities.
        run(w->capabilities->save(p.id, c));
        setCursor(p.id, 100);
        QCOMPARE(run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 3);
        QCOMPARE(w->cachedIds(p.id), (QList<qint64>{101, 102, 103}));
        QCOMPARE(state(p.id, QStringLiteral("all:type:0"))->cursorEmailId, 103);
        // Bodies are not asked for on this path, unlike on the very first page, where full is 1.
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/list")).first().queryValue(QStringLiteral("full")),
                 QStringLiteral("0"));
    }

    // The row names mailbox 0, so its owner has to be found by address. The match ignores outer
    // spaces and letter case, and the stored row gets the mailbox's own spelling rather than the
    // text the server sent.
    void rowWithoutMailboxTakesItByAddress()
    {
        const Profile p = w->addProfile(userId);
        // The lookup runs against the mailboxes stored locally, so they have to be fetched before
        // the mail arrives.
        run(w->accounts->refresh(p));
        QJsonObject row = serverMailJson(7, 0, QStringLiteral("  ME@Orvale.TEST "));
        w->orvale().scriptReply(QStringLiteral("/email/list"), okJson(QJsonObject{{"list", QJsonArray{row}}}), 1);
        run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0));
        const auto stored = w->cached(p.id, 7);
        QVERIFY(stored);
        QCOMPARE(stored->accountId, accountId);
        QCOMPARE(stored->mailboxEmail.value_or(QString()), kMe);
    }

    // ---- back-fill and bodies ----

    void backfillAsksForTheSpanOfMissingBodies_data()
    {
        // The size asked for is the span from the newest to the oldest missing id, both included:
        // 120 - 118 + 1 = 3, 120 alone gives 1, and 120 - 71 + 1 = 50. It is not the number of
        // missing mails, which is 2 for the first two rows.
        QTest::addColumn<QList<qint64>>("missing");
        QTest::addColumn<QString>("size");
        QTest::newRow("120 and 71: cut to 50") << QList<qint64>{120, 71} << QStringLiteral("50");
        QTest::newRow("120 and 118") << QList<qint64>{120, 118} << QStringLiteral("3");
        QTest::newRow("120 alone") << QList<qint64>{120} << QStringLiteral("1");
    }

    void backfillAsksForTheSpanOfMissingBodies()
    {
        QFETCH(QList<qint64>, missing);
        QFETCH(QString, size);
        const Profile p = w->addProfile(userId);
        QList<MailRow> rows;
        // Each mail exists on the server with a body and in the cache without one, which is the
        // state a back-fill looks for.
        for (qint64 id : missing) {
            addServerMail(w->orvale(), userId, accountId, id, kMe);
            rows << listRow(p.id, id, accountId);
        }
        w->cacheRows(rows);
        QList<QList<MailRef>> reports;
        // One request covers all missing bodies, and the return value counts the mails that
        // received one.
        const int stored = run(w->emails->backfillBodies(
            accountId, CancelToken::none(), [&](const QList<MailRef> &refs) { reports << refs; }, p));
        const auto reqs = w->orvale().requestsTo(QStringLiteral("/email/list"));
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs.first().queryValue(QStringLiteral("size")), size);
        // The id sent is one above the newest missing mail, 120 + 1, because the listing returns
        // mail older than the id given. Sending 120 itself would leave out the mail that is
        // wanted.
        QCOMPARE(reqs.first().queryValue(QStringLiteral("emailId")), QStringLiteral("121"));
        QCOMPARE(reqs.first().queryValue(QStringLiteral("full")), QStringLiteral("1"));
        QCOMPARE(reqs.first().queryValue(QStringLiteral("allReceive")), QStringLiteral("0"));
        QCOMPARE(stored, missing.size());
        for (qint64 id : missing)
            QVERIFY(w->cached(p.id, id)->hasFullBody);
        // The callback first gets the mails about to be fetched and at the end an empty list. A
        // listener that shows the latest report therefore ends with nothing marked as loading.
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.first().size(), missing.size());
        QVERIFY(reports.last().isEmpty());
    }

    // The server answers with 119 in place of the deleted 120. A wanted mail missing from the
    // answer says nothing about whether the instance sends bodies, so the capability must not
    // become absent; that would stop back-fill for all other mail too.
    void backfillOfMailDeletedOnServerKeepsBodyFetching()
    {
        const Profile p = w->addProfile(userId);
        addServerMail(w->orvale(), userId, accountId, 119, kMe); // 120 is gone from the server
        w->cacheRows({listRow(p.id, 120, accountId)});
        QCOMPARE(run(w->emails->backfillBodies(accountId, CancelToken::none(), {}, p)), 0);
        QVERIFY(caps(p.id).hasFullFlag != ProbeState::absent);
    }

    // Here the wanted mail is in the answer but has no content key. That does show the instance
    // leaves bodies out, so the capability is saved as absent.
    void backfillAnswerWithoutBodiesMarksThemAbsent()
    {
        const Profile p = w->addProfile(userId);
        w->cacheRows({listRow(p.id, 120, accountId)});
        QJsonObject bare = serverMailJson(120, accountId);
        bare.remove(QStringLiteral("content"));
        w->orvale().scriptReply(QStringLiteral("/email/list"), okJson(QJsonObject{{"list", QJsonArray{bare}}}));
        QCOMPARE(run(w->emails->backfillBodies(accountId, CancelToken::none(), {}, p)), 0);
        QCOMPARE(caps(p.id).hasFullFlag, ProbeState::absent);
        // With the capability absent the second back-fill returns at once. Otherwise each round
        // would repeat a request that can't bring a body.
        w->orvale().clearRequests();
        QCOMPARE(run(w->emails->backfillBodies(accountId, CancelToken::none(), {}, p)), 0);
        QVERIFY(w->orvale().requests().isEmpty());
    }

    // The prefetch setting governs sync and back-fill, not a mail the user opens.
    void prefetchOffStillLoadsTheOpenedBody()
    {
        for (qint64 id = 1; id <= 3; ++id)
            addServerMail(w->orvale(), userId, accountId, id, kMe);
        const Profile p = w->addProfile(userId);
        run(w->prefs->setPrefetchFull(false));
        run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0));
        QVERIFY(!w->cached(p.id, 2)->hasFullBody);
        // Rows without bodies prove nothing when bodies weren't asked for, so this sync must not
        // record the capability as absent; opening a mail depends on that.
        QVERIFY(caps(p.id).hasFullFlag != ProbeState::absent);
        QCOMPARE(run(w->emails->backfillBodies(accountId, CancelToken::none(), {}, p)), 0);

        w->orvale().clearRequests();
        // Opening does two things: it fetches the missing body and marks the mail as read, both in
        // the cache and on the server.
        run(w->emails->openMail(MailRef{p.id, 2}));
        const auto opened = w->cached(p.id, 2);
        QVERIFY(opened->hasFullBody);
        QCOMPARE(opened->content.value_or(QString()), QStringLiteral("<p>body 2</p>"));
        // The field runs against its name: 1 means read and 0 means unread. The other read-mark
        // checks in this class follow the same values.
        QCOMPARE(opened->unread, 1);
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/read")).size(), 1);
        QVERIFY(w->orvale().mail(2)->unread == 1);
        // Already holding its body: no further request.
        w->orvale().clearRequests();
        // True means the body is there, whether it was just fetched or was already stored.
        QVERIFY(run(w->emails->ensureFull(MailRef{p.id, 2})));
        QVERIFY(w->orvale().requests().isEmpty());
    }

    // ---- read marks ----

    void offlineReadMarkShowsThenRollsBack()
    {
        // The stall holds the server's answer back, which leaves time to see the mark that is set
        // in the cache before the server has agreed. Once released, the request fails and both
        // mails must go back to unread.
        const Profile p = w->addProfile(userId);
        w->cacheRows({listRow(p.id, 1, accountId), listRow(p.id, 2, accountId)});
        w->orvale().setFault(QStringLiteral("/email/read"), FakeOrvale::Fault::Stall);
        // The task is kept and not awaited. It runs up to its first suspension at once, and the
        // event loop inside waitUntil takes it as far as the request.
        auto marking = w->emails->markRead({MailRef{p.id, 1}, MailRef{p.id, 2}}, true);
        QVERIFY(waitUntil([&] { return w->orvale().requestsTo(QStringLiteral("/email/read")).size() == 1; }));
        QCOMPARE(w->cached(p.id, 1)->unread, 1);
        QCOMPARE(w->cached(p.id, 2)->unread, 1);
        w->server.releaseStalls();
        const auto failure = caught(failureOf([&] { run(std::move(marking)); }));
        // An empty type would mean that nothing was thrown, and "other" that it was an exception
        // the helper doesn't know. Either would make the rollback check below meaningless.
        QVERIFY2(!failure.type.isEmpty() && failure.type != QLatin1String("other"), qPrintable(failure.type));
        QCOMPARE(w->cached(p.id, 1)->unread, 0);
        QCOMPARE(w->cached(p.id, 2)->unread, 0);
    }

    // The unread column holds the stored value, so 1 is the row that stays read.
    void olderReadMarkFailureKeepsNewerMark_data()
    {
        QTest::addColumn<bool>("newerFails");
        QTest::addColumn<int>("unread");
        QTest::newRow("newer mark succeeds: stays read") << false << 1;
        QTest::newRow("newer mark fails too: unread") << true << 0;
    }

    // Two marks on one mail overlap and the older one fails last. Its rollback may only undo its
    // own change: if the newer mark went through, the mail stays read. If both fail, the value has
    // to return to the one before either mark, 0, and not to the 1 that the newer mark found.
    void olderReadMarkFailureKeepsNewerMark()
    {
        QFETCH(bool, newerFails);
        QFETCH(int, unread);
        const Profile p = w->addProfile(userId);
        w->cacheRows({listRow(p.id, 1, accountId)});
        // The count sets how many requests stall. With 1 only the older mark is held and the newer
        // one passes; with 2 both are held.
        w->orvale().setFault(QStringLiteral("/email/read"), FakeOrvale::Fault::Stall, newerFails ? 2 : 1);
        auto older = w->emails->markRead({MailRef{p.id, 1}}, true);
        QVERIFY(waitUntil([&] { return w->orvale().requestsTo(QStringLiteral("/email/read")).size() == 1; }));
        auto newer = w->emails->markRead({MailRef{p.id, 1}}, true);
        // Before the stall is released, the newer mark must either have reached the server or have
        // finished. Otherwise the two would not overlap in the intended order and the case would
        // test something else.
        if (newerFails)
            QVERIFY(waitUntil([&] { return w->orvale().requestsTo(QStringLiteral("/email/read")).size() == 2; }));
        else
            run(std::move(newer));
        w->server.releaseStalls();
        QVERIFY(failureOf([&] { run(std::move(older)); }));
        if (newerFails)
            QVERIFY(failureOf([&] { run(std::move(newer)); }));
        QCOMPARE(w->cached(p.id, 1)->unread, unread);
    }

    // Only the local row changes when a mail is set back to unread. The row starts as read, so the
    // final 0 shows a real change.
    void markingUnreadSendsNothing()
    {
        const Profile p = w->addProfile(userId);
        MailRow read = listRow(p.id, 1, accountId);
        read.unread = 1;
        w->cacheRows({read});
        w->orvale().clearRequests();
        run(w->emails->markRead({MailRef{p.id, 1}}, false));
        QVERIFY(w->orvale().requests().isEmpty());
        QCOMPARE(w->cached(p.id, 1)->unread, 0);
    }

    // ---- stars ----

    void starWithoutRuntimeFailsNotReady()
    {
        // The cached mail is there but the profile has no runtime to send with. The call fails
        // before it touches the cache, so the star stays off and there is nothing to roll back.
        const Profile p = w->addProfile(userId);
        w->cacheRows({listRow(p.id, 1, accountId)});
        w->registry->discard(p.id);
        const auto failure = caught(failureOf([&] { run(w->emails->setStar(MailRef{p.id, 1}, true)); }));
        QCOMPARE(failure.type, QStringLiteral("NetworkException"));
        QCOMPARE(failure.message, QStringLiteral("网络不可用"));
        QCOMPARE(failure.detail.value_or(QString()), QStringLiteral("实例未就绪"));
        QCOMPARE(w->cached(p.id, 1)->isStar, 0);
    }

    void starAllKeepsWhatTheServerAcceptedBeforeAFailure()
    {
        // The stars are sent one mail at a time and the first refusal ends the run. Mail 1 is
        // accepted and keeps its star, mail 2 is refused, and mail 3 is not sent, which is why the
        // server sees two requests and not three. The error still reaches the caller.
        const Profile p = w->addProfile(userId);
        addServerMail(w->orvale(), userId, accountId, 1, kMe);
        addServerMail(w->orvale(), userId, accountId, 3, kMe); // 2 is unknown to the server
        w->cacheRows({listRow(p.id, 1, accountId), listRow(p.id, 2, accountId), listRow(p.id, 3, accountId)});
        const auto failure = caught(failureOf(
            [&] { run(w->emails->setStarAll({MailRef{p.id, 1}, MailRef{p.id, 2}, MailRef{p.id, 3}}, true)); }));
        QCOMPARE(failure.type, QStringLiteral("ApiException"));
        QCOMPARE(w->orvale().mail(1)->isStar, 1);
        QCOMPARE(w->cached(p.id, 1)->isStar, 1);
        QCOMPARE(w->cached(p.id, 2)->isStar, 0);
        // The server does know mail 3, so its missing star comes from stopping early and not from
        // a second refusal.
        QCOMPARE(w->cached(p.id, 3)->isStar, 0);
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/star/add")).size(), 2);
    }

    // ---- deletion ----

    void deleteNeedsARuntimeForEveryProfile()
    {
        // Two users give two profiles, so one call to remove() has to be split between two
        // sign-ins.
        const qint64 otherUser = w->orvale().addUser(QStringLiteral("two@orvale.test"), QStringLiteral("pw"));
        const qint64 otherAccount = w->orvale().addAccount(otherUser, QStringLiteral("two@orvale.test"));
        addServerMail(w->orvale(), userId, accountId, 1, kMe);
        addServerMail(w->orvale(), otherUser, otherAccount, 2, QStringLiteral("two@orvale.test"));
        const Profile a = w->addProfile(userId);
        const Profile b = w->addProfile(otherUser);
        w->cacheRows({listRow(a.id, 1, accountId)});
        w->cacheRows({listRow(b.id, 2, otherAccount)});
        const QList<MailRef> refs{MailRef{a.id, 1}, MailRef{b.id, 2}};

        // The runtimes of all profiles concerned are checked before the first delete is sent.
        // Without that order the mail of the first profile would already be gone when the second
        // one fails, leaving the selection half deleted.
        w->registry->discard(b.id);
        const auto failure = caught(failureOf([&] { run(w->emails->remove(refs)); }));
        QCOMPARE(failure.type, QStringLiteral("NetworkException"));
        QCOMPARE(failure.detail.value_or(QString()), QStringLiteral("实例未就绪"));
        QCOMPARE(w->cachedIds(a.id), QList<qint64>{1});
        QCOMPARE(w->cachedIds(b.id), QList<qint64>{2});
        QVERIFY(w->orvale().requestsTo(QStringLiteral("/email/delete")).isEmpty());

        // With the runtime back the same list goes through, as one request for each profile. The
        // server keeps the mails and flags them as deleted, while the cache drops its rows.
        w->registry->ensure(b);
        run(w->emails->remove(refs));
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/delete")).size(), 2);
        QVERIFY(w->cachedIds(a.id).isEmpty());
        QVERIFY(w->cachedIds(b.id).isEmpty());
        QCOMPARE(w->orvale().mail(1)->isDel, 1);
        QCOMPARE(w->orvale().mail(2)->isDel, 1);
        QCOMPARE(w->purged.size(), 2);
    }

    // ---- reads on demand ----

    void locateGivesUpAfterFivePages()
    {
        // Five pages of 50 starting at the newest reach from 300 down to 51. Mail 10 lies below
        // that, so the search ends without a result, but the 250 rows it read stay in the cache.
        for (qint64 id = 1; id <= 300; ++id)
            addServerMail(w->orvale(), userId, accountId, id, kMe);
        const Profile p = w->addProfile(userId);
        QVERIFY(!run(w->emails->locateAcrossPages(MailRef{p.id, 10})).has_value());
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/email/list")).size(), 5);
        QCOMPARE(w->cachedIds(p.id).size(), 250);

        w->orvale().clearRequests();
        const auto found = run(w->emails->locateAcrossPages(MailRef{p.id, 260}));
        QVERIFY(found);
        QCOMPARE(found->emailId, 260);
        QVERIFY(w->orvale().requests().isEmpty()); // cached by the first search
    }

    // A page holds 50 rows. Fewer than that means the end was reached; exactly 50 leaves it open.
    void loadOlderMarksBackfillDoneOnAShortPage_data()
    {
        QTest::addColumn<int>("serverRows");
        QTest::addColumn<bool>("more");
        QTest::newRow("49 rows") << 49 << false;
        QTest::newRow("50 rows") << 50 << true;
    }

    // With 50 rows the call reports that there may be more, although the server holds nothing
    // older. Only a further, short page would settle it, so the end must not be recorded yet.
    void loadOlderMarksBackfillDoneOnAShortPage()
    {
        QFETCH(int, serverRows);
        QFETCH(bool, more);
        for (qint64 id = 1; id <= serverRows; ++id)
            addServerMail(w->orvale(), userId, accountId, id, kMe);
        const Profile p = w->addProfile(userId);
        QCOMPARE(run(w->emails->loadOlder(accountId, false, CancelToken::none(), p, 0)), more);
        const auto s = state(p.id, EmailRepository::mailboxScope(accountId, 0));
        // The end mark is kept on the single mailbox's scope, not on the aggregate one. A missing
        // state row counts as not done.
        QCOMPARE(s.has_value() && s->backfillDone, !more);
        QCOMPARE(w->cachedIds(p.id).size(), serverRows);
    }

    // ---- mailbox accounts ----

    void refusedMailboxListStoresThePlaceholder()
    {
        // The refusal is not an error for the caller. A single entry with account id 0 and the
        // profile's own address stands in for the list, and the refusal is remembered as denied.
        const Profile p = w->addProfile(userId);
        w->orvale().setFault(QStringLiteral("/account/list"), FakeOrvale::Fault::Forbidden);
        const auto list = run(w->accounts->refresh(p));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().accountId, 0);
        QCOMPARE(list.first().email, kMe);
        QCOMPARE(caps(p.id).hasAccountQuery, ProbeState::denied);
    }

    // A gateway's error page instead of the mailbox list is a failed refresh: the stored
    // mailboxes stay as they were and no placeholder (account id 0) appears beside them.
    void mailboxListFromAnErrorPageChangesNothing_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("502") << int(FakeOrvale::Fault::HtmlErrorPage);
        QTest::newRow("503") << int(FakeOrvale::Fault::HtmlUnavailablePage);
        QTest::newRow("504") << int(FakeOrvale::Fault::HtmlTimeoutPage);
    }

    void mailboxListFromAnErrorPageChangesNothing()
    {
        QFETCH(int, fault);
        w->orvale().addAccount(userId, QStringLiteral("second@orvale.test"));
        w->orvale().addAccount(userId, QStringLiteral("third@orvale.test"));
        const Profile p = w->addProfile(userId);
        // The ids keep the order of the list, so the comparisons below check the order as well as
        // the content.
        auto idsOf = [](const QList<MailboxAccount> &list) {
            QList<qint64> ids;
            for (const auto &m : list)
                ids << m.accountId;
            return ids;
        };
        // This good refresh comes first so that there are stored mailboxes to lose: the one from
        // init() and the two added here.
        const QList<qint64> before = idsOf(run(w->accounts->refresh(p)));
        QCOMPARE(before.size(), 3);
        QVERIFY(!before.contains(0));

        // The fault hits one request only, the one made by the second refresh.
        w->orvale().setFault(QStringLiteral("/account/list"), FakeOrvale::Fault(fault), 1);
        QCOMPARE(idsOf(run(w->accounts->refresh(p))), before);
        QCOMPARE(idsOf(run(w->accounts->of(p.id))), before);
        // One request for each refresh: the failed one was not tried again.
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/account/list")).size(), 2);
        // The earlier good answer still stands. An error page says nothing about whether the
        // instance can list mailboxes.
        QCOMPARE(caps(p.id).hasAccountQuery, ProbeState::available);
    }

    // A page holds 30 mailboxes and at most 10 pages are read. 31 needs two requests, 30 + 1,
    // while 305 stops after the tenth at 300.
    void mailboxListIsReadInPages_data()
    {
        QTest::addColumn<int>("serverMailboxes");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("staleRemoved");
        QTest::newRow("31 mailboxes") << 31 << 2 << true;
        QTest::newRow("305 mailboxes: capped, nothing removed") << 305 << 10 << false;
    }

    void mailboxListIsReadInPages()
    {
        QFETCH(int, serverMailboxes);
        QFETCH(int, requests);
        QFETCH(bool, staleRemoved);
        // Counts from 1 because init() has already added the first mailbox.
        for (int i = 1; i < serverMailboxes; ++i)
            w->orvale().addAccount(userId, QStringLiteral("box%1@orvale.test").arg(i));
        const Profile p = w->addProfile(userId);
        // A mailbox that is stored locally but not known to the server. It may be removed only
        // after the whole list was read; when reading stopped at the cap, its absence from the
        // answer proves nothing and it has to stay.
        MailboxAccount stale;
        stale.accountId = 999999;
        stale.email = QStringLiteral("gone@orvale.test");
        run(ProfileDao(*w->database).upsertMailboxes(p.id, {stale}));

        const auto list = run(w->accounts->refresh(p));
        QCOMPARE(w->orvale().requestsTo(QStringLiteral("/account/list")).size(), requests);
        const bool stalePresent = std::any_of(list.begin(), list.end(), [](const MailboxAccount &m) { return m.accountId == 999999; });
        QCOMPARE(stalePresent, !staleRemoved);
        // For 31 mailboxes the result is 31 + 0 = 31. For 305 it is 300 + 1 = 301, the extra one
        // being the stale entry.
        QCOMPARE(list.size(), std::min(serverMailboxes, 300) + (staleRemoved ? 0 : 1));
        QCOMPARE(caps(p.id).hasAccountQuery, ProbeState::available);
    }

    // The steps build on each other, from pinning to removal, so the counts and positions below
    // depend on the order in which they run.
    void mailboxActionsGoToTheServer()
    {
        const qint64 second = w->orvale().addAccount(userId, QStringLiteral("second@orvale.test"), QStringLiteral("Two"));
        const Profile p = w->addProfile(userId);
        run(w->accounts->refresh(p));
        QCOMPARE(run(w->accounts->of(p.id)).first().accountId, accountId);

        run(w->accounts->setAsTop(p, second));
        QCOMPARE(run(w->accounts->of(p.id)).first().accountId, second);

        run(w->accounts->setName(p, second, QStringLiteral("Renamed")));
        // Renaming changes the server only. The local list keeps "Two" until it is fetched again.
        QCOMPARE(w->orvale().accounts(userId).last().name, QStringLiteral("Renamed"));
        QCOMPARE(run(w->accounts->of(p.id)).first().name, QStringLiteral("Two")); // until the next refresh

        const auto added = run(w->accounts->add(p, QStringLiteral("third@orvale.test")));
        QVERIFY(added);
        QCOMPARE(run(w->accounts->of(p.id)).size(), 3);

        // A mail that belongs to the second mailbox, to show that removing a mailbox also drops
        // its cached mail.
        w->cacheRows({listRow(p.id, 9, second, QStringLiteral("second@orvale.test"))});
        run(w->accounts->remove(p, second));
        QVERIFY(w->cachedIds(p.id).isEmpty());
        QCOMPARE(run(w->accounts->of(p.id)).size(), 2);

        // Without a runtime add() gives an empty result instead of throwing, and the server still
        // has two mailboxes: the first and the third.
        w->registry->discard(p.id);
        QVERIFY(!run(w->accounts->add(p, QStringLiteral("fourth@orvale.test"))));
        QCOMPARE(w->orvale().accounts(userId).size(), 2);
    }

    // ---- sign-in and profiles ----

    void signInKeepsTypedAddressWhenUserHasNone()
    {
        // Made without a user id, so the profile isn't signed in and holds no token yet.
        Profile p = w->addProfile();
        auto runtime = w->registry->ensure(p)->apis();
        QStringList invalidated;
        auto listening = w->registry->invalidated().listen([&](const QString &id) { invalidated << id; });
        // The profile's earlier sign-in had ended; the sign-in clears that mark.
        w->events->emitAuthExpired(p.id, QStringLiteral("登录已失效"));
        // Waits for the recheck to finish as well as for the first notice. A recheck still running
        // during the sign-in could set the expired mark again and spoil the checks below.
        QVERIFY(waitUntil([&] { return !invalidated.isEmpty() && !w->registry->isRechecking(p.id); }));
        // The user info comes back with an empty address, which leaves the typed one as the only
        // source. Its capital letter lets the case see that the spelling is kept.
        w->orvale().scriptReply(QStringLiteral("/my/loginUserInfo"),
                                okJson(QJsonObject{{"userId", double(userId)}, {"email", ""}, {"name", "Me"}}), 1);
        auto config = std::make_shared<ConfigRepository>(*w->capabilities, w->registry->apisLookup());
        AuthRepository::Services services{w->registry, w->tokens, w->profiles, w->accounts, config};
        int probes = 0;
        // The callback only counts, which is enough to tell when the probes start and that they
        // start once.
        AuthRepository auth(p, runtime, services, [&](const UserInfo &, const WebsiteConfig &) { ++probes; });

        run(auth.loginAndApply(QStringLiteral("Me@Orvale.test"), QStringLiteral("pw")));
        QCOMPARE(probes, 0); // started only after the call returned
        // The callback is queued on the event loop, so it runs here and not inside loginAndApply.
        // A caller can't expect the probes to have started when the sign-in returns.
        drainEvents();
        QCOMPARE(probes, 1);

        // The local copy dates from before the sign-in, so the stored row has to be read again.
        p = w->reload(p.id);
        QCOMPARE(p.email, QStringLiteral("Me@Orvale.test"));
        QCOMPARE(p.userId, userId);
        QVERIFY(!p.needsLogin);
        QVERIFY(!w->tokens->readCached(p.id).value_or(QString()).isEmpty());
        QCOMPARE(w->registry->needsLoginMessage(p.id), std::nullopt);
        // The first notice came from the expired sign-in above and the second from the new one.
        QCOMPARE(invalidated, (QStringList{p.id, p.id}));
        QCOMPARE(w->prefs->activeProfileId().value_or(QString()), p.id);
        QVERIFY(config->peek(p.id).has_value());
        // The sign-in leaves one placeholder mailbox with id 0 and the typed address. The server's
        // real mailbox is not in the list at this point.
        const auto boxes = run(w->accounts->of(p.id));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().accountId, 0);
        QCOMPARE(boxes.first().email, QStringLiteral("Me@Orvale.test"));
    }

    // A refused password must leave the profile as it was: no token, user id still 0 and no active
    // profile chosen.
    void wrongPasswordStoresNothing()
    {
        Profile p = w->addProfile();
        auto runtime = w->registry->ensure(p)->apis();
        auto config = std::make_shared<ConfigRepository>(*w->capabilities, w->registry->apisLookup());
        AuthRepository auth(p, runtime, {w->registry, w->tokens, w->profiles, w->accounts, config});
        const auto failure = caught(failureOf([&] { run(auth.loginAndApply(kMe, QStringLiteral("wrong"))); }));
        QCOMPARE(failure.type, QStringLiteral("ApiException"));
        QVERIFY(!w->tokens->readCached(p.id).has_value());
        QCOMPARE(w->reload(p.id).userId, 0);
        QVERIFY(!w->prefs->activeProfileId().has_value());
    }

    // The server answers /logout with an error, yet the call doesn't throw. The local sign-out
    // must not depend on the server, so the token and the runtime go in either case.
    void logoutDeletesTokenEvenWhenServerRefuses()
    {
        Profile p = w->addProfile(userId);
        auto config = std::make_shared<ConfigRepository>(*w->capabilities, w->registry->apisLookup());
        AuthRepository auth(p, w->registry->peek(p.id), {w->registry, w->tokens, w->profiles, w->accounts, config});
        w->orvale().setFault(QStringLiteral("/logout"), FakeOrvale::Fault::ServerErrorEnvelope);
        run(auth.logout());
        QVERIFY(!w->tokens->readCached(p.id).has_value());
        QCOMPARE(w->registry->peek(p.id), nullptr);
    }

    // Signing out clears what can be fetched again, cached mail and mailboxes, together with the
    // token. Drafts are held in the same database under the same profile id and must survive, so
    // the profile row stays and is marked as needing a sign-in.
    void signOutKeepsDrafts()
    {
        const Profile p = w->addProfile(userId);
        run(w->accounts->refresh(p));
        w->cacheRows({listRow(p.id, 1, accountId)});
        const QString id = p.id;
        run(w->database->database().write([id](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO drafts (profile_id, subject, updated_at) VALUES (?, ?, ?)"), id,
                      QStringLiteral("草稿"), qint64(1700000000));
        }));

        run(w->profiles->signOut(p.id));
        const Profile after = w->reload(p.id);
        QVERIFY(after.needsLogin);
        QVERIFY(w->cachedIds(p.id).isEmpty());
        QVERIFY(run(w->accounts->of(p.id)).isEmpty());
        QVERIFY(!w->tokens->readCached(p.id).has_value());
        const int drafts = run(w->database->database().read([id](SqliteConnection &c) {
            Statement s = c.prepare(QStringLiteral("SELECT COUNT(*) FROM drafts WHERE profile_id = ?"));
            s.bind(1, id);
            s.step();
            return s.column<int>(0);
        }));
        QCOMPARE(drafts, 1);
    }

    // A bare host name is completed with https and /api, and the storage base is derived from that
    // address. Creating a profile does not make it the active one.
    void profilesSortAfterTheGreatest()
    {
        const Profile first = run(w->profiles->create(QStringLiteral("mail.example.com"), QStringLiteral("A"), QString()));
        QCOMPARE(first.sort, 0);
        QCOMPARE(first.baseUrl, QStringLiteral("https://mail.example.com/api"));
        QCOMPARE(first.ossBase.value_or(QString()), QStringLiteral("https://mail.example.com/api/oss/"));
        // Moves the only profile to 4, so that the next position tells the two possible rules
        // apart: greatest plus one gives 5, while the number of profiles would give 1.
        run(w->database->database().write([id = first.id](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE profiles SET sort = 4 WHERE id = ?"), id);
        }));
        const Profile second = run(w->profiles->create(QStringLiteral("other.example.com"), QStringLiteral("B"), QString()));
        QCOMPARE(second.sort, 5);
        QVERIFY(second.colorIndex != first.colorIndex);
        QVERIFY(!w->prefs->activeProfileId().has_value());
    }

    // Removing the active profile b passes the choice to a, the first one left. Removing c
    // afterwards changes nothing, as it isn't active. Once the last profile is gone the choice is
    // cleared, so no id is left pointing at a deleted profile.
    void deletingTheActiveProfileActivatesTheFirstRemaining()
    {
        const Profile a = run(w->profiles->create(QStringLiteral("a.example.com"), QString(), QString()));
        const Profile b = run(w->profiles->create(QStringLiteral("b.example.com"), QString(), QString()));
        const Profile c = run(w->profiles->create(QStringLiteral("c.example.com"), QString(), QString()));
        run(w->profiles->setActive(b.id));
        run(w->profiles->remove(b.id));
        QCOMPARE(w->prefs->activeProfileId().value_or(QString()), a.id);
        run(w->profiles->remove(c.id)); // not active: the choice stays
        QCOMPARE(w->prefs->activeProfileId().value_or(QString()), a.id);
        run(w->profiles->remove(a.id));
        QVERIFY(!w->prefs->activeProfileId().has_value());
        QVERIFY(run(w->profiles->all()).isEmpty());
    }

    // ---- the runtime registry behind the lookup ----

    void registryRuntimesServeTheRepositories()
    {
        // Uses a registry built here, apart from the one in the world, and gives it to the
        // repository only as a RuntimeLookup. It shares the token store and the preferences, so
        // the profile's sign-in works with it, but has its own AuthEvents.
        addServerMail(w->orvale(), userId, accountId, 5, kMe);
        const Profile p = w->addProfile(userId);
        auto events = std::make_shared<AuthEvents>();
        auto registry = std::make_shared<RuntimeRegistry>(
            events, [](const QString &) {}, [](QString) -> QCoro::Task<void> { co_return; }, w->prefs, w->tokens);
        registry->ensure(p);
        std::shared_ptr<RuntimeLookup> lookup = registry;
        EmailRepository emails(w->capabilities, w->database, w->prefs, w->profiles, lookup);
        QCOMPARE(run(emails.syncMailbox(accountId, CancelToken::none(), p, 0)).stored, 1);
        QCOMPARE(w->cachedIds(p.id), QList<qint64>{5});

        // The repository asks the lookup at each call and holds no runtime of its own, so a
        // discard takes effect on the very next star.
        lookup->discard(p.id);
        QVERIFY(!lookup->liveRuntime(p.id));
        const auto failure = caught(failureOf([&] { run(emails.setStar(MailRef{p.id, 5}, true)); }));
        QCOMPARE(failure.detail.value_or(QString()), QStringLiteral("实例未就绪"));
        // Awaited while the registry, the events and the world still exist.
        run(registry->dispose());
    }

    // ---- bad answers ----

    void badServerAnswersKeepStoredMail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<FakeHttpResponse>("reply");
        QTest::addColumn<bool>("fails");
        // Apart from the truncated one these bodies are valid JSON in the wrong shape. The
        // truncated one stops inside an object and can't be parsed, which is why it counts as a
        // failed sync.
        const QByteArray objectForList = "{\"code\":200,\"message\":\"\",\"data\":{\"list\":{\"emailId\":7},\"total\":\"many\"}}";
        const QByteArray listForObject = "{\"code\":200,\"message\":\"\",\"data\":[[1,2],\"x\",null]}";
        const QByteArray wordIds = "{\"code\":200,\"message\":\"\",\"data\":{\"list\":[{\"emailId\":\"seven\",\"toEmail\":\"me@orvale.test\"}],\"latestEmail\":{\"emailId\":\"eight\"}}}";
        const QByteArray truncated = "{\"code\":200,\"message\":\"\",\"data\":{\"list\":[{\"emailId\":9,";
        // Id 101 lies above the cursor of 100 but does not sit in a list, so it must not be stored
        // as a new mail.
        const QByteArray latestObject = "{\"code\":200,\"message\":\"\",\"data\":{\"emailId\":101}}";
        const QByteArray latestWords = "{\"code\":200,\"message\":\"\",\"data\":[{\"emailId\":\"many\"},{\"emailId\":true}]}";
        // A 2xx answer of the wrong shape is read leniently; an unreadable body or an error
        // page fails the sync (recorded on the scope, reported to the caller).
        QTest::newRow("first page: object where a list belongs") << QStringLiteral("/email/list") << qint64(0) << rawReply(objectForList) << false;
        QTest::newRow("first page: lists where objects belong") << QStringLiteral("/email/list") << qint64(0) << rawReply(listForObject) << false;
        QTest::newRow("first page: ids as words") << QStringLiteral("/email/list") << qint64(0) << rawReply(wordIds) << false;
        QTest::newRow("first page: truncated body") << QStringLiteral("/email/list") << qint64(0) << rawReply(truncated) << true;
        QTest::newRow("first page: HTML error page") << QStringLiteral("/email/list") << qint64(0)
                                                     << rawReply("<html><body>502</body></html>", 502, "text/html") << true;
        QTest::newRow("latest: object where a list belongs") << QStringLiteral("/email/latest") << qint64(100) << rawReply(latestObject) << false;
        QTest::newRow("latest: ids as words") << QStringLiteral("/email/latest") << qint64(100) << rawReply(latestWords) << false;
        QTest::newRow("latest: truncated body") << QStringLiteral("/email/latest") << qint64(100) << rawReply(truncated) << true;
        QTest::newRow("latest: HTML error page") << QStringLiteral("/email/latest") << qint64(100)
                                                 << rawReply("<html><body>503</body></html>", 503, "text/html") << true;
    }

    // Runs one sync against each bad answer and checks that the two cached mails survive it, that
    // the failure count fits the kind of answer, and that the error is reported in the result
    // instead of being thrown.
    void badServerAnswersKeepStoredMail()
    {
        QFETCH(QString, path);
        QFETCH(qint64, cursor);
        QFETCH(FakeHttpResponse, reply);
        QFETCH(bool, fails);
        const Profile p = w->addProfile(userId);
        w->cacheRows({listRow(p.id, 1, accountId), listRow(p.id, 2, accountId)});
        // The cursor picks the path under test. Without a saved state the sync reads the first
        // page; with cursor 100 it asks /email/latest.
        if (cursor > 0)
            setCursor(p.id, cursor);
        w->orvale().scriptReply(path, reply);
        // Declared outside the lambda so that it can still be read after failureOf returns.
        EmailRepository::SyncResult result;
        const auto failure = caught(failureOf([&] { result = run(w->emails->syncMailbox(accountId, CancelToken::none(), p, 0)); }));
        QVERIFY2(failure.type.isEmpty(), qPrintable(failure.type + QLatin1Char(' ') + failure.message));
        QCOMPARE(result.failed(), fails);
        QCOMPARE(w->cachedIds(p.id), (QList<qint64>{1, 2}));
        const auto s = state(p.id, QStringLiteral("all:type:0"));
        QVERIFY(s);
        // Ids that aren't numbers must not push the cursor below zero.
        QVERIFY(s->cursorEmailId >= 0);
        QCOMPARE(s->failCount, fails ? 1 : 0);
        // The caller's result and the saved state have to tell the same story: same scope and same
        // message. For an error page the message names the HTTP status; a truncated body arrives
        // with status 200 and has no such text to check.
        if (fails) {
            QCOMPARE(result.failure->scope, QStringLiteral("all:type:0"));
            QCOMPARE(s->lastError, std::optional<QString>(result.failure->message));
            if (reply.status >= 400)
                QCOMPARE(result.failure->message, QStringLiteral("服务端返回异常（%1）").arg(reply.status));
        }
        // Also the other readers of the same answers.
        failureOf([&] { run(w->emails->loadOlder(accountId, true, CancelToken::none(), p, 0)); });
        // Whether these calls throw is left open, and their failures are dropped. What counts is
        // the check after them, that the cache still holds just mails 1 and 2.
        failureOf([&] { run(w->emails->locateAcrossPages(MailRef{p.id, 77})); });
        QCOMPARE(w->cachedIds(p.id), (QList<qint64>{1, 2}));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_repos, TestRepos)
#include "tst_repos.moc"
