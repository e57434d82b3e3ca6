// Answers that go wrong after the request reached the server, for every action that changes
// something there: a send at once, the outbox flush, a read mark, a star and a deletion, each
// against a connection reset in the middle of the answer (after the server stored the change),
// a connection closed without any answer after storing (which Qt would send again unless held
// back), an answer that never comes (past the time-out, also after storing), a 200 HTML page and
// gateway pages (500, 502, 503) and a 50 MB answer after storing; and uploads cut part-way,
// which the server never had whole and the outbox sends again. Whatever happens: nothing is sent twice, nothing counts as
// sent that the client did not see stored, every failure is visible, and the local state is
// the server's after the next sync.

#include "repos_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/error/app_exception.h"
#include "core/error/outcome.h"
#include "data/api/tolvo_factory.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "data/repositories/send_repository.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "support/lettra_test_main.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

constexpr int kWait = 20000;
const QString kMe = QStringLiteral("me@orvale.test");

// Runs a task in the background; `done` turns true when it ended, `failure` holds how.
QCoro::Task<void> runCatching(QCoro::Task<void> task, std::exception_ptr *failure, bool *done)
{
    try {
        co_await task;
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

template<typename T>
QCoro::Task<void> discardResult(QCoro::Task<T> task)
{
    co_await task;
}

QList<DbOutboxEntry> outboxOf(AppDatabase &database)
{
    return syncWait(database.database().read([](SqliteConnection &c) {
        QList<DbOutboxEntry> entries;
        Statement statement = c.prepare(QStringLiteral("SELECT * FROM outbox_entries ORDER BY id"));
        while (statement.step())
            entries.append(DbOutboxEntry::fromRow(statement));
        return entries;
    }),
                    kWait);
}

// The send repository's view of the world's profiles and live runtimes.
SendRepository::Links sendLinks(ReposWorld &w)
{
    SendRepository::Links links;
    auto profiles = w.profiles;
    auto registry = w.registry;
    links.profileExists = [profiles](QString id) -> QCoro::Task<bool> {
        auto finding = profiles->find(id);
        co_return (co_await finding).has_value();
    };
    links.runtimes = [registry](const QString &id) { return registry->peek(id); };
    return links;
}

} // namespace

class TestAnswerFaults : public QObject {
    Q_OBJECT

private slots:
    // A 20 MB send whose upload ends part-way (the connection drops, or the server stops
    // reading and the upload times out) never reached the server whole: it waits in the
    // outbox as not sent, and the next flush delivers it, once, with nobody acting.
    void anUploadCutPartWayIsSentAgainByTheOutbox_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("fault");
        using F = FakeOrvale::Fault;
        for (const char *action : {"send now", "outbox flush"}) {
            QTest::addRow("%s: cut at 50 %%", action) << QString::fromLatin1(action) << int(F::CutUploadHalf);
            QTest::addRow("%s: stalled at 50 %% past the time-out", action) << QString::fromLatin1(action)
                                                                            << int(F::StallUploadHalf);
        }
    }

    void anUploadCutPartWayIsSentAgainByTheOutbox()
    {
        QFETCH(QString, action);
        QFETCH(int, fault);
        FakeClock clock;
        ReposWorld w(&clock);
        FakeOrvale &orvale = w.orvale();
        const qint64 user = orvale.addUser(kMe, QStringLiteral("pw"));
        const qint64 account = orvale.addAccount(user, kMe);
        const Profile p = w.addProfile(user);

        LocalDao outbox(*w.database, clock);
        SendRepository sender(outbox, sendLinks(w), clock);

        const QString path = w.dir.filePath(QStringLiteral("big.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, 'z');
            for (int i = 0; i < 20; ++i)
                QCOMPARE(file.write(block), qint64(block.size()));
        }
        SendPayload payload;
        payload.accountId = account;
        payload.sendEmail = kMe;
        payload.receiveEmail = {QStringLiteral("friend@example.net")};
        payload.subject = QStringLiteral("twenty megabytes");
        payload.content = QStringLiteral("<p>the file</p>");
        payload.text = QStringLiteral("the file");
        SendAttachment attachment;
        attachment.path = path;
        attachment.filename = QStringLiteral("big.bin");
        attachment.size = QFileInfo(path).size();
        attachment.contentType = QStringLiteral("application/octet-stream");
        payload.attachments = {attachment};
        QCOMPARE(attachment.size, SendPayload::maxAttachmentBytes);
        const auto sentCopies = [&] {
            int copies = 0;
            for (const auto &m : orvale.mails())
                copies += m.type == 1 && m.subject == payload.subject ? 1 : 0;
            return copies;
        };

        const QString send = QStringLiteral("/email/send");
        qint64 entryId = 0;
        if (action == u"outbox flush")
            entryId = syncWait(sender.enqueue(payload, p.id), kWait);
        orvale.setFault(send, FakeOrvale::Fault(fault), 1);

        std::exception_ptr failure;
        bool done = false;
        QCoro::Task<void> work = action == u"send now" ? discardResult(sender.sendDirect(payload, p.id))
                                                       : discardResult(sender.flush({p.id}));
        startDetached(runCatching(std::move(work), &failure, &done));
        QTRY_VERIFY_WITH_TIMEOUT(!orvale.requestsTo(send).isEmpty(), kWait);
        if (FakeOrvale::Fault(fault) == FakeOrvale::Fault::StallUploadHalf) {
            // The server reads no further: the upload's time-out ends the wait.
            QTest::qWait(200);
            clock.advance(TolvoFactory::sendTimeoutMs + 1000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        w.server.releaseStalls();
        QCOMPARE(orvale.requestsTo(send).size(), 1);
        QCOMPARE(sentCopies(), 0);

        // Not sent, and said so: the mail waits as a plain queued entry, not as "unknown".
        if (action == u"send now") {
            QVERIFY2(failure, "the send counted as done");
            QVERIFY(SendRepository::routeOf(failure) == SendRepository::FailureRoute::retry);
            QVERIFY(!outcomeUnknown(failure));
        } else {
            QVERIFY(!failure);
        }
        auto entries = outboxOf(*w.database);
        QCOMPARE(entries.size(), 1);
        if (entryId)
            QCOMPARE(entries.first().id, entryId);
        QCOMPARE(entries.first().status, LocalDao::statusPending);

        // The outbox's next pass delivers it, once.
        clock.advance(20'000);
        QCOMPARE(syncWait(sender.flush({p.id}), kWait), 1);
        QCOMPARE(sentCopies(), 1);
        QCOMPARE(orvale.requestsTo(send).size(), 2);
        QVERIFY(outboxOf(*w.database).isEmpty());
        QCOMPARE(syncWait(sender.flush({p.id}), kWait), 0);
        QCOMPARE(sentCopies(), 1);
    }

    void everyActionSurvivesABadAnswer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("stored"); // the server carried the request out
        QTest::addColumn<bool>("cut");    // the connection broke after the request went out
        using F = FakeOrvale::Fault;
        const QList<std::tuple<const char *, F, bool, bool>> faults{
            {"reset after storing", F::ResetAfterStoring, true, true},
            {"closed without an answer after storing", F::CloseAfterStoring, true, true},
            {"stall past the time-out after storing", F::StallAfterStoring, true, false},
            {"200 html page", F::HtmlOkPage, false, false},
            {"500 html page", F::HtmlServerErrorPage, false, false},
            {"502 html page", F::HtmlErrorPage, false, false},
            {"503 html page", F::HtmlUnavailablePage, false, false},
            {"50 MB answer after storing", F::HugeAfterStoring, true, false},
        };
        for (const char *action : {"send now", "outbox flush", "read", "star", "delete"})
            for (const auto &[name, fault, stored, cut] : faults)
                QTest::addRow("%s: %s", action, name) << QString::fromLatin1(action) << int(fault) << stored << cut;
    }

    void everyActionSurvivesABadAnswer()
    {
        QFETCH(QString, action);
        QFETCH(int, fault);
        QFETCH(bool, stored);
        QFETCH(bool, cut);
        FakeClock clock;
        ReposWorld w(&clock);
        FakeOrvale &orvale = w.orvale();
        const qint64 user = orvale.addUser(kMe, QStringLiteral("pw"));
        const qint64 account = orvale.addAccount(user, kMe);
        const qint64 mailId = addServerMail(orvale, user, account, 0, kMe);
        const Profile p = w.addProfile(user);
        const MailRef ref{p.id, mailId};
        QVERIFY(!syncWait(w.emails->syncMailbox(account, CancelToken::none(), p, 0), kWait).failed());
        QVERIFY(w.cached(p.id, mailId));

        LocalDao outbox(*w.database, clock);
        SendRepository sender(outbox, sendLinks(w), clock);
        SendPayload payload;
        payload.accountId = account;
        payload.sendEmail = kMe;
        payload.receiveEmail = {QStringLiteral("friend@example.net")};
        payload.subject = QStringLiteral("once only");
        payload.content = QStringLiteral("<p>once only</p>");
        payload.text = QStringLiteral("once only");
        auto sentCopies = [&] {
            int copies = 0;
            for (const auto &m : orvale.mails())
                copies += m.type == 1 && m.subject == payload.subject ? 1 : 0;
            return copies;
        };

        const QHash<QString, QString> paths{{"send now", "/email/send"}, {"outbox flush", "/email/send"},
                                            {"read", "/email/read"},     {"star", "/star/add"},
                                            {"delete", "/email/delete"}};
        const QString path = paths.value(action);
        qint64 entryId = 0;
        if (action == u"outbox flush")
            entryId = syncWait(sender.enqueue(payload, p.id), kWait);
        orvale.setFault(path, FakeOrvale::Fault(fault), 1);

        std::exception_ptr failure;
        bool done = false;
        QCoro::Task<void> work = [&]() -> QCoro::Task<void> {
            if (action == u"send now")
                return discardResult(sender.sendDirect(payload, p.id));
            if (action == u"outbox flush")
                return discardResult(sender.flush({p.id}));
            if (action == u"read")
                return w.emails->markRead({ref}, true);
            if (action == u"star")
                return w.emails->setStar(ref, true);
            return w.emails->remove({ref});
        }();
        startDetached(runCatching(std::move(work), &failure, &done));
        QTRY_VERIFY_WITH_TIMEOUT(!orvale.requestsTo(path).isEmpty(), kWait);
        if (FakeOrvale::Fault(fault) == FakeOrvale::Fault::StallAfterStoring) {
            // Nothing comes back: the answer's time-out ends the wait.
            QTest::qWait(50);
            clock.advance(TolvoFactory::receiveTimeoutMs + 1000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QCOMPARE(orvale.requestsTo(path).size(), 1);

        if (action == u"send now" || action == u"outbox flush") {
            // Visible: the direct send fails; the flush records the failure on its entry.
            if (action == u"send now")
                QVERIFY2(failure && !userMessageOf(failure).isEmpty(), "the send counted as done");
            else
                QVERIFY(!failure);
            const auto entries = outboxOf(*w.database);
            QCOMPARE(entries.size(), 1);
            if (entryId)
                QCOMPARE(entries.first().id, entryId);
            QCOMPARE(entries.first().status, LocalDao::statusUnknown);
            QVERIFY(entries.first().lastError && !entries.first().lastError->isEmpty());
            const QString reason = *entries.first().lastError;
            QVERIFY2(reason.contains(AnswerCutException::defaultMessage()) || reason.contains(QStringLiteral("请求超时"))
                         || reason.contains(QStringLiteral("服务端返回异常"))
                         || reason.contains(QStringLiteral("返回内容不是 orvale 接口")),
                     qPrintable(reason));
            QVERIFY(!reason.contains(QStringLiteral("Exception(")));
            // The request reached the server: never "no network".
            QVERIFY2(!reason.contains(NetworkException::defaultMessage()), qPrintable(reason));
            QCOMPARE(reason.contains(AnswerCutException::defaultMessage()), cut);
            // Never sent again on its own.
            clock.advance(60'000);
            QCOMPARE(syncWait(sender.flush({p.id}), kWait), 0);
            QCOMPARE(orvale.requestsTo(path).size(), 1);
            QCOMPARE(sentCopies(), stored ? 1 : 0);
            return;
        }

        QVERIFY2(failure, "the action counted as done");
        const QString message = userMessageOf(failure);
        QVERIFY(!message.isEmpty());
        QVERIFY(!message.contains(QStringLiteral("Exception(")));
        QVERIFY2(message != NetworkException::defaultMessage(), qPrintable(message));
        QCOMPARE(message == AnswerCutException::defaultMessage(), cut);
        if (stored)
            QVERIFY(outcomeUnknown(failure));
        const auto server = orvale.mail(mailId);
        QVERIFY(server);
        const bool deleted = server->isDel != 0;
        QCOMPARE(deleted, action == u"delete" && stored);
        QCOMPARE(server->unread != 0, action == u"read" && stored);
        QCOMPARE(server->isStar == 1, action == u"star" && stored);
        auto matchesServer = [&] {
            const auto local = w.cached(p.id, mailId);
            QCOMPARE(!local.has_value(), deleted);
            if (local) {
                QCOMPARE(local->unread != 0, server->unread != 0);
                QCOMPARE(local->isStar == 1, server->isStar == 1);
            }
        };
        // The outcome is unknown, so the mail was read back before the failure was told:
        // the list shows what the server holds at once, without waiting for a sync.
        matchesServer();
        if (QTest::currentTestFailed())
            return;
        // And the next sync keeps it so.
        QVERIFY(!syncWait(w.emails->syncMailbox(account, CancelToken::none(), p, 0), kWait).failed());
        matchesServer();
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_answer_faults, TestAnswerFaults)
#include "tst_answer_faults.moc"
