// Synchronisation: the per-profile engine, the scheduler with its outbox flush, the sync
// controller and the reminder poller, against the fake orvale server on a fake clock.

#include "sync_world.h"
#include "features/sync/sync_texts.h"
#include "support/full_disk_vfs.h"

#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/reminder_dao.h"
#include "core/error/app_exception.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/config_repository.h"
#include "data/repositories/outbox_payload.h"
#include "core/storage/attachment_cache.h"
#include "instance/app_lifecycle.h"
#include "instance/connectivity.h"
#include "instance/profile_runtime.h"
#include "instance/reminder_ticker.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_controller.h"
#include "features/sync/sync_texts.h"
#include "providers/sync_scheduler_provider.h"
#include "support/lettra_test_main.h"

#include <QTest>

#include <cerrno>

// Lets QTest carry a list of connectivity results in a data column, which
// onlineIsFalseOnlyForNone_data adds and QFETCH reads back. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(QList<ConnectivityResult>)

namespace {

// The token of the request's "Authorization" header.
QString tokenOf(const FakeHttpRequest &request)
{
    QString value = QString::fromUtf8(request.header("authorization"));
    // The prefix with its space is seven characters, so "Bearer abc" gives "abc". A value without
    // the prefix is returned whole.
    if (value.startsWith(QStringLiteral("Bearer ")))
        value = value.mid(7);
    return value;
}

// The users whose requests reached the server, in order, each once per run of requests.
QStringList passOrder(FakeOrvale &orvale, const QHash<QString, QString> &names)
{
    QStringList order;
    for (const auto &recorded : orvale.requests()) {
        // Requests whose token is not in the map, such as those sent without a sign-in, have no
        // name and are skipped.
        const QString who = names.value(tokenOf(recorded.request));
        if (who.isEmpty())
            continue;
        // Runs are collapsed, but a user who comes back is listed again: requests a, a, b, b give
        // a, b, while a, b, a stays as it is. Two overlapping passes would therefore show up as
        // extra entries.
        if (order.isEmpty() || order.last() != who)
            order.append(who);
    }
    return order;
}

// Builds a small mail from the member's own mailbox to one fixed recipient. The outbox tests count
// the requests to /email/send and don't look at the contents, so the text is the same for all of
// them.
SendPayload payloadFor(const SyncWorld::Member &member, const QString &email)
{
    SendPayload p;
    p.accountId = member.accountId;
    p.sendEmail = email;
    p.name = QStringLiteral("Me");
    p.receiveEmail = {QStringLiteral("friend@example.com")};
    p.subject = QStringLiteral("queued");
    p.text = QStringLiteral("hello");
    p.content = QStringLiteral("<p>hello</p>");
    return p;
}

} // namespace

// Each case that needs the sync stack builds its own SyncWorld, so no state passes from one case
// to the next. Two kinds of time are in play: the numbers given to syncWait and qWaitFor are real
// milliseconds, a limit on how long to wait, while due times, back-off and request time-outs
// follow the fake clock and move only when it is advanced.
class TestSync : public QObject {
    Q_OBJECT

private slots:
    // ---- engine -------------------------------------------------------------------------------

    void backoffDoublesUpToSixtySeconds_data()
    {
        // The delay is 3 seconds times two to the power of failures minus one: the fifth failure
        // gives 48, the sixth would give 96 and is cut to 60. The row with 30 failures checks that
        // a long outage stays at the cap, where plain doubling would have reached more than a
        // billion seconds.
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("1") << 1 << 3;
        QTest::newRow("2") << 2 << 6;
        QTest::newRow("3") << 3 << 12;
        QTest::newRow("4") << 4 << 24;
        QTest::newRow("5") << 5 << 48;
        QTest::newRow("6 reaches the cap") << 6 << 60;
        QTest::newRow("7") << 7 << 60;
        QTest::newRow("30") << 30 << 60;
    }
    void backoffDoublesUpToSixtySeconds()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(syncBackoff(failures).count(), seconds);
    }

    // Failures that reach the engine (here: the database cannot be opened) are counted and the
    // next pass waits max(poll interval, back-off), which is always the poll interval.
    void failedPassesWaitThePollInterval_data()
    {
        // The back-off stays at or below 60 seconds, so it cannot exceed either poll interval used
        // here. The last row is the border case: six failures give a back-off of 60, equal to the
        // poll interval.
        QTest::addColumn<int>("poll");
        QTest::addColumn<int>("failures");
        QTest::newRow("poll 300, 1 failure") << 300 << 1;
        QTest::newRow("poll 300, 2 failures") << 300 << 2;
        QTest::newRow("poll 300, 7 failures") << 300 << 7;
        QTest::newRow("poll 60, 6 failures") << 60 << 6;
    }
    void failedPassesWaitThePollInterval()
    {
        QFETCH(int, poll);
        QFETCH(int, failures);
        SyncWorld world;
        auto member = world.addMember(QStringLiteral("a@orvale.test"), 1);
        syncWait(world.prefs->setPollInterval(std::chrono::seconds(poll)), 20000);
        syncWait(world.registry->ensureReady(member.profile), 20000);

        auto broken = std::make_shared<AppDatabase>(world.dir.path()); // a folder: never opens
        SyncEngine::Deps deps = world.deps();
        // Both places through which the engine reaches the database at the start of a pass are
        // swapped. The mail and profile repositories in deps keep the world's working database,
        // and the server is up, so the failure comes from the database that won't open.
        deps.database = broken;
        deps.accounts = std::make_shared<AccountRepository>(broken, world.registry, world.capabilities);
        auto engine = std::make_shared<SyncEngine>(deps, nullptr, member.profile);
        engine->start();
        // syncOnce is called directly and doesn't wait for the engine to be due, so several
        // failures in a row add up without moving the clock.
        for (int i = 0; i < failures; ++i) {
            const auto rows = syncWait(engine->syncOnce(), 20000);
            QVERIFY(rows.isEmpty());
        }
        QCOMPARE(engine->failures(), failures);
        QCOMPARE(engine->lastError(), std::optional<QString>(QStringLiteral("网络不可用")));
        QCOMPARE(engine->currentInterval().count(), poll);
        // The clock has stood still since the passes ran, so the distance to the next run is
        // exactly the interval, with no tolerance needed.
        QCOMPARE(world.clock.nowUtc().secsTo(*engine->nextRunAt()), qint64(poll));
        QVERIFY(!engine->busy());
        QVERIFY(engine->describe().startsWith(
            QStringLiteral("等待中 · 间隔 %1s · 连续失败 %2 次 · 上次错误：网络不可用").arg(poll).arg(failures)));
    }

    // A mailbox sync that fails makes the pass a failed one: counted, its message kept, the
    // next pass waits the back-off (never shorter than the poll interval), the last success
    // and the stored sync time stay. The next good pass brings the waiting mail and clears it.
    void failedMailboxSyncFailsThePass_data()
    {
        // The fault travels as an int and is cast back in the test, so the enum needs no metatype
        // declaration of its own.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        using F = FakeOrvale::Fault;
        QTest::newRow("500 without envelope") << int(F::ServerErrorPlain) << QString::fromUtf8("服务端返回异常（500）");
        QTest::newRow("stalled past the time-out") << int(F::Stall) << TimeoutException::defaultMessage();
        QTest::newRow("connection cut") << int(F::CloseConnection) << NetworkException::defaultMessage();
    }
    // Runs three passes on one engine: a good first fill, one that meets the fault, and a good one
    // after the wait. Values taken after the first pass show what the failed pass must leave
    // alone, and the third pass shows that the mail missed by the second is not lost.
    void failedMailboxSyncFailsThePass()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        SyncWorld world;
        FakeOrvale &orvale = world.server.orvale();
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 3);
        syncWait(world.registry->ensureReady(a.profile), 20000);
        QList<MailRow> announced;
        // The callback gets no rows for the first fill, so this list stays empty until the pass
        // after the fault and the size checks below count new mail alone.
        auto engine = world.makeEngine(a.profile, [&](const QString &, const QList<MailRow> &rows, bool) { announced += rows; });
        engine->start();
        syncWait(engine->syncOnce(), 20000);
        QCOMPARE(world.storedMails(a.profile.id), 3);
        const auto succeededAt = engine->lastSuccessAt();
        const auto syncedAt = world.storedProfile(a.profile.id)->lastSyncAt;
        QVERIFY(succeededAt && syncedAt);

        // Moves on by 300 seconds, the default poll interval, so that a success time written by
        // mistake during the failed pass would differ from the one remembered above.
        world.clock.advance(300'000);
        const qint64 waiting = world.addMail(a, QStringLiteral("waiting"));
        // The fault is set for one request to /email/latest, which a pass asks once the mailbox
        // has had its first fill. The pass after it meets no fault.
        orvale.setFault(QStringLiteral("/email/latest"), FakeOrvale::Fault(fault), 1);
        // The task is kept and not awaited here, because in the stalled case the clock has to move
        // while the request is in flight.
        auto pass = engine->syncOnce();
        if (FakeOrvale::Fault(fault) == FakeOrvale::Fault::Stall) {
            // The request must have reached the server before the clock moves. If the clock jumped
            // first, the time-out would be counted from the later time and the request would hang
            // until the real wait limit.
            QVERIFY(QTest::qWaitFor([&] { return orvale.requestsTo(QStringLiteral("/email/latest")).size() == 1; }, 20000));
            world.clock.advance(40'000); // past the receive time-out
        }
        syncWait(std::move(pass), 30000);
        QCOMPARE(engine->failures(), 1);
        QCOMPARE(engine->lastError(), std::optional<QString>(message));
        QCOMPARE(engine->lastSuccessAt(), succeededAt);
        QCOMPARE(world.storedProfile(a.profile.id)->lastSyncAt, syncedAt);
        // With the default poll interval this is the larger of 300 and 3 seconds, so one failure
        // doesn't bring the next pass forward.
        QCOMPARE(engine->currentInterval(), std::max(world.prefs->pollInterval(), syncBackoff(1)));
        QCOMPARE(world.clock.nowUtc().secsTo(*engine->nextRunAt()), qint64(engine->currentInterval().count()));
        QVERIFY(engine->describe().contains(QStringLiteral("连续失败 1 次 · 上次错误：") + message));
        QCOMPARE(world.storedMails(a.profile.id), 3);
        // The failure is also stored in the database, with its count and message under the
        // aggregate scope of received mail, apart from the counters the engine holds in memory.
        const auto failedState = syncWait(world.database->mailDao().syncState(a.profile.id, EmailRepository::aggregateScope(0)), 20000);
        QCOMPARE(failedState->failCount, 1);
        QCOMPARE(failedState->lastError, std::optional<QString>(message));
        QVERIFY(announced.isEmpty());

        // The interval is in seconds and the clock takes milliseconds, hence the factor. Moving by
        // exactly the interval also checks that an engine is due at its planned time and not just
        // after it.
        world.clock.advance(engine->currentInterval().count() * 1000);
        QVERIFY(engine->isDue());
        syncWait(engine->syncOnce(), 20000);
        QCOMPARE(engine->failures(), 0);
        QCOMPARE(engine->lastError(), std::nullopt);
        QVERIFY(*engine->lastSuccessAt() > *succeededAt);
        QCOMPARE(world.storedMails(a.profile.id), 4);
        // The three mails of the first fill are not announced again: one row arrives, and it is
        // the mail added before the fault.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().emailId, waiting);
    }

    // A full disk fails the pass with a message that says so (not "no network") and announces
    // none of the mail it could not store; the mail is fetched again, stored and announced
    // once there is room. The ways a file system says it has no room, each.
    void fullDiskFailsThePassAndSaysSo_data()
    {
        QTest::addColumn<int>("writeCode");
        QTest::addColumn<int>("shmMapCode");
        QTest::addColumn<int>("systemErrno");
        // The first column is the SQLite code that a refused write answers. SQLITE_FULL says by
        // itself that there is no room, while SQLITE_IOERR_WRITE stands for any write error, and
        // only the errno in the last column tells a full disk or a used-up quota. The shared
        // memory code stays 0 in every row.
        QTest::newRow("SQLITE_FULL") << int(SQLITE_FULL) << 0 << 0;
        QTest::newRow("write error, ENOSPC") << int(SQLITE_IOERR_WRITE) << 0 << int(ENOSPC);
        QTest::newRow("write error, EDQUOT") << int(SQLITE_IOERR_WRITE) << 0 << int(EDQUOT);
    }
    void fullDiskFailsThePassAndSaysSo()
    {
        QFETCH(int, writeCode);
        QFETCH(int, shmMapCode);
        QFETCH(int, systemErrno);
        FullDiskVfs::install(); // before the world's database opens
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 3);
        syncWait(world.registry->ensureReady(a.profile), 20000);
        QList<MailRow> announced;
        auto engine = world.makeEngine(a.profile, [&](const QString &, const QList<MailRow> &rows, bool) { announced += rows; });
        engine->start();
        syncWait(engine->syncOnce(), 20000);
        QCOMPARE(world.storedMails(a.profile.id), 3);

        world.clock.advance(300'000);
        // Thirty mails on top of the three already stored fit in one page of 50, so a single later
        // pass can bring them all.
        for (int i = 0; i < 30; ++i)
            world.addMail(a, QStringLiteral("no room for me %1").arg(i));
        {
            // The failure holds for this block. When the scope ends there is room again, and the
            // later pass runs against a working disk.
            FullDiskVfs::Scope full(FullDiskVfs::Failure{writeCode, shmMapCode, systemErrno});
            syncWait(engine->syncOnce(), 20000);
            // Shows that the pass really ran into refused writes. Without this check, a pass that
            // stored nothing for some other reason would look the same.
            QVERIFY(FullDiskVfs::refusedWrites() > 0);
        }
        QCOMPARE(announced.size(), 0);
        QCOMPARE(engine->failures(), 1);
        // Nothing is announced in these modes either, but the pass's message does not yet
        // name the full disk there.
        QEXPECT_FAIL("write error, ENOSPC", "a write error with ENOSPC is not yet said as a full disk by the sync", Abort);
        QEXPECT_FAIL("write error, EDQUOT", "a write error with EDQUOT is not yet said as a full disk by the sync", Abort);
        // An expected failure applies to the next comparison of the row it names, and Abort ends
        // that row there. The checks below, with the retry after room is back, therefore run for
        // the SQLITE_FULL row alone.
        QCOMPARE(engine->lastError(), std::optional<QString>(SyncEngine::diskFullMessage()));
        QVERIFY(engine->describe().contains(QStringLiteral("上次错误：") + SyncEngine::diskFullMessage()));
        // The engine keeps its own message and the text for the user is looked up from it. The
        // second argument picks the language: false gives English here, and
        // batchCountsOnlyWhatItFetched passes true for Chinese.
        QCOMPARE(SyncTexts::lastErrorText(*engine->lastError(), false),
                 QStringLiteral("The disk is full, so new mail can't be stored on this computer"));
        QCOMPARE(world.storedMails(a.profile.id), 3);

        world.clock.advance(engine->currentInterval().count() * 1000);
        syncWait(engine->syncOnce(), 20000);
        QCOMPARE(engine->failures(), 0);
        QCOMPARE(engine->lastError(), std::nullopt);
        // The 3 mails from before plus the 30 that found no room. All 30 are announced now, so the
        // failed pass neither moved the cursor past them nor counted them as told.
        QCOMPARE(world.storedMails(a.profile.id), 33);
        QCOMPARE(announced.size(), 30);
    }

    // The description is built from parts, and a part with nothing to tell is left out: before
    // start there is the state and the interval, and after a good pass the time of the success is
    // added, with no failure count and no error.
    void describeNamesStateIntervalFailuresErrorAndLastSuccess()
    {
        SyncWorld world;
        auto member = world.addMember(QStringLiteral("a@orvale.test"), 3);
        syncWait(world.registry->ensureReady(member.profile), 20000);
        auto engine = world.makeEngine(member.profile);
        QCOMPARE(engine->describe(), QStringLiteral("已停止 · 间隔 300s"));
        engine->start();
        syncWait(engine->syncOnce(), 20000);
        // The success time is shown in local time, so it is converted before formatting; comparing
        // with UTC would fail in other time zones.
        const QString at = engine->lastSuccessAt()->toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        QCOMPARE(engine->describe(), QStringLiteral("等待中 · 间隔 300s · 上次成功：") + at);
    }

    void syncOnceWhileBusyAnswersEmptyAndLeavesThePassAlone()
    {
        SyncWorld world;
        auto member = world.addMember(QStringLiteral("a@orvale.test"), 5);
        syncWait(world.registry->ensureReady(member.profile), 20000);
        auto engine = world.makeEngine(member.profile);
        engine->start();

        // The pass starts running as soon as syncOnce is called, before anyone awaits it, which is
        // why the engine is busy on the next line.
        auto first = engine->syncOnce();
        QVERIFY(engine->busy());
        const auto token = engine->cancelToken();
        QVERIFY(token.has_value());
        // The second call gives up at once with an empty list. It must not replace the cancel
        // token either, because a stop would then cancel the new token and miss the pass that is
        // really running.
        QVERIFY(syncWait(engine->syncOnce(), 20000).isEmpty());
        QVERIFY(engine->busy());
        QVERIFY(engine->cancelToken() == token);
        QVERIFY(!token->isCancelled());

        const auto rows = syncWait(std::move(first), 20000);
        QCOMPARE(rows.size(), 5); // the first pass: everything stored is new
        QVERIFY(!engine->busy());
        QCOMPARE(world.storedMails(member.profile.id), 5);
    }

    // A missing token is a state for the user to settle and not a failure, so the failure count
    // stays at 0 and no back-off applies. The engine keeps the message and waits a full poll
    // interval before it looks again, without having sent a single request.
    void passWithoutTokenIsNotSignedInAndRescheduled()
    {
        SyncWorld world;
        auto member = world.addMember(QStringLiteral("a@orvale.test"), 2, /*storeToken*/ false);
        // The runtime is made while no token is stored. The member's token exists on the server
        // and in the Member value, but the profile can't find it.
        world.registry->ensure(member.profile);
        auto engine = world.makeEngine(member.profile);
        engine->start();
        QVERIFY(syncWait(engine->syncOnce(), 20000).isEmpty());
        QCOMPARE(engine->lastError(), std::optional<QString>(QStringLiteral("未登录")));
        QCOMPARE(engine->failures(), 0);
        QCOMPARE(world.clock.nowUtc().secsTo(*engine->nextRunAt()), qint64(300));
        QVERIFY(!engine->isDue());
        QVERIFY(world.server.orvale().requests().isEmpty());
        QCOMPARE(world.storedMails(member.profile.id), 0);
    }

    // A profile whose server has no mailbox and that has no address of its own: the pass ends
    // as a success, and the error of an earlier pass is cleared too.
    void emptyMailboxListIsASuccessAndClearsTheError()
    {
        SyncWorld world;
        FakeOrvale &orvale = world.server.orvale();
        const qint64 userId = orvale.addUser(QStringLiteral("bare@orvale.test"), QStringLiteral("pw"));
        Profile profile = syncWait(world.profiles->create(world.server.apiBase(), QStringLiteral("bare"), {}), 20000);
        world.registry->ensure(profile);
        auto engine = world.makeEngine(profile);
        engine->start();
        // This pass runs before a token is stored and leaves the sign-in message behind, so that
        // there is an error for the next pass to clear.
        syncWait(engine->syncOnce(), 20000);
        QCOMPARE(engine->lastError(), std::optional<QString>(QStringLiteral("未登录")));

        // Writing the token is enough for the same engine to go on: its next pass finds it, with
        // no restart and no new runtime.
        syncWait(world.tokens->write(profile.id, orvale.issueToken(userId)), 20000);
        QVERIFY(syncWait(engine->syncOnce(), 20000).isEmpty());
        QCOMPARE(engine->lastError(), std::nullopt);
        QCOMPARE(engine->failures(), 0);
        QVERIFY(engine->lastSuccessAt().has_value());
        // The engine's own success time is set, but the sync time stored with the profile is not,
        // since no mailbox was synced. For the same reason no mail list was asked for.
        QCOMPARE(world.storedProfile(profile.id)->lastSyncAt, std::nullopt);
        QVERIFY(orvale.requestsTo(QStringLiteral("/email/list")).isEmpty());
    }

    void inFlightListenerGetsTheCurrentSetFirst()
    {
        SyncWorld world;
        auto member = world.addMember(QStringLiteral("a@orvale.test"), 0);
        auto engine = world.makeEngine(member.profile);
        QList<QSet<MailRef>> seen;
        auto sub = engine->listenInFlight([&](const QSet<MailRef> &set) { seen.append(set); });
        // No pass has run and the engine was not even started, so the one set delivered is the
        // current, empty one and not the result of a change. A listener can rely on it for its
        // starting state.
        drainEvents();
        QCOMPARE(seen.size(), 1);
        QVERIFY(seen.first().isEmpty());
    }

    // ---- scheduler ----------------------------------------------------------------------------

    // Which engine a tick runs when several are due: the active profile's first, then the
    // earliest due, ties in creation order; passes never overlap.
    void tickPicksTheActiveThenTheEarliestEngine_data()
    {
        QTest::addColumn<QString>("active");
        QTest::addColumn<int>("dueA"); // seconds before now
        QTest::addColumn<int>("dueB");
        QTest::addColumn<QStringList>("order");
        // The numbers say how long an engine is overdue, so the larger one was due earlier. With 9
        // and 1 the engine of a has waited eight seconds longer, yet b goes first because its
        // profile is active; with 1 and 5 and no active profile, b goes first because it was due
        // earlier.
        QTest::newRow("second one active") << "b" << 5 << 5 << QStringList{"b", "a"};
        QTest::newRow("active although due later") << "b" << 9 << 1 << QStringList{"b", "a"};
        QTest::newRow("earliest due first") << "" << 1 << 5 << QStringList{"b", "a"};
        QTest::newRow("tie: created first") << "" << 3 << 3 << QStringList{"a", "b"};
    }
    void tickPicksTheActiveThenTheEarliestEngine()
    {
        QFETCH(QString, active);
        QFETCH(int, dueA);
        QFETCH(int, dueB);
        QFETCH(QStringList, order);
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 3);
        auto b = world.addMember(QStringLiteral("b@orvale.test"), 3);
        auto scheduler = world.makeScheduler();
        syncWait(scheduler->start({a.profile, b.profile}), 20000);
        QVERIFY(world.runSeconds(3)); // both first passes done
        QCOMPARE(world.storedMails(a.profile.id), 3);
        QCOMPARE(world.storedMails(b.profile.id), 3);

        auto engineA = scheduler->engineFor(a.profile.id);
        auto engineB = scheduler->engineFor(b.profile.id);
        if (!active.isEmpty())
            scheduler->setActiveProfile(active == "a" ? a.profile.id : b.profile.id);
        // Both due times are taken from one reading of the clock, which makes the tie row a true
        // tie. They replace the times that the first passes had planned, about 300 seconds ahead.
        const QDateTime now = world.clock.nowUtc();
        engineA->setNextRunAt(now.addSecs(-dueA));
        engineB->setNextRunAt(now.addSecs(-dueB));
        // Drops the requests of the first passes, so the order read below comes from the two
        // passes that follow.
        world.server.orvale().clearRequests();

        // Two ticks, each followed by settling, leave room for one pass after the other.
        QVERIFY(world.runSeconds(2));
        const QHash<QString, QString> names{{a.token, "a"}, {b.token, "b"}};
        QCOMPARE(passOrder(world.server.orvale(), names), order);
    }

    // Once the registry has confirmed that the session is over, the engine isn't due any more,
    // whatever its planned time says. The test asks for an immediate pass and then lets the time
    // of more than two poll intervals go by, and neither leads to a request.
    void engineOfAProfileNeedingSignInNeverRuns()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 2);
        auto scheduler = world.makeScheduler();
        syncWait(scheduler->start({a.profile}), 20000);
        QVERIFY(world.runSeconds(2));
        auto engine = scheduler->engineFor(a.profile.id);
        QVERIFY(engine);

        // The session ends on the server; the registry hears of it and confirms the expiry.
        world.server.orvale().revokeTokens(a.userId);
        // The event is raised by hand because no request has met the revoked token yet. Revoking
        // it on the server first matters, since the registry confirms the expiry before it acts on
        // it.
        world.authEvents->emitAuthExpired(a.profile.id, QStringLiteral("登录已过期"));
        // The confirmation needs real network time, so the test waits for its last visible effect,
        // the token leaving the cache, before it clears the request log.
        QVERIFY(QTest::qWaitFor([&] { return !world.tokens->readCached(a.profile.id); }, 20000));
        QVERIFY(world.registry->needsLoginMessage(a.profile.id).has_value());

        world.server.orvale().clearRequests();
        engine->requestNow();
        QVERIFY(world.runSeconds(700));
        QVERIFY(!engine->isDue());
        QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/email/list")).isEmpty());
        QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/account/list")).isEmpty());
    }

    // New mail that reaches the server while the app runs is stored within one poll interval
    // and announced once; the first pass of the run is told as the first pass (here a first
    // fill, so without rows), and the first mail after it is new mail.
    void newMailIsAnnouncedOnceAfterTheFirstPass()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 4);
        QList<NewMailEvent> events;
        auto sub = world.bus->stream().listen([&](const NewMailEvent &e) { events.append(e); });
        auto scheduler = world.makeScheduler();
        syncWait(scheduler->start({a.profile}), 20000);
        QVERIFY(world.runSeconds(2));
        QCOMPARE(world.storedMails(a.profile.id), 4);
        drainEvents();
        // The first pass is told even though it brings no rows, so that a listener can tell the
        // fill of an empty store from new mail.
        QCOMPARE(events.size(), 1);
        QVERIFY(events.first().firstPass);
        QVERIFY(events.first().rows.isEmpty());

        const qint64 fresh = world.addMail(a, QStringLiteral("just arrived"));
        // The first pass ran within the two seconds above and planned the next one 300 seconds
        // after itself, so 300 more seconds reach it.
        QVERIFY(world.runSeconds(300));
        drainEvents();
        QCOMPARE(world.storedMails(a.profile.id), 5);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.last().profileId, a.profile.id);
        QVERIFY(!events.last().firstPass);
        QCOMPARE(events.last().rows.size(), 1);
        QCOMPARE(events.last().rows.first().emailId, fresh);

        // Passes without new mail tell nothing.
        QVERIFY(world.runSeconds(320));
        drainEvents();
        QCOMPARE(events.size(), 2);
    }

    // A profile that is taken away loses its engine at once, but a request already sent may
    // outlast it. The test holds that request with a stall, removes the profile, and then checks
    // that the pass winds down without planning another run.
    void syncProfilesDropsRemovedProfilesAndCancelsTheirPass()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 2);
        auto scheduler = world.makeScheduler();
        // Set before start, so that the very first request of the pass hangs and the engine is
        // still busy when start returns.
        world.server.orvale().setFault(QStringLiteral("/account/list"), FakeOrvale::Fault::Stall, 1);
        syncWait(scheduler->start({a.profile}), 20000);
        // The test keeps its own handle to the engine, because the scheduler no longer hands it
        // out after the profile is dropped.
        auto engine = scheduler->engineFor(a.profile.id);
        QVERIFY(engine && engine->busy());
        // Taken while the pass runs; the cancellation and its reason are read from this token
        // afterwards.
        const auto token = engine->cancelToken();

        syncWait(scheduler->syncProfiles({}), 20000);
        QVERIFY(!scheduler->engineFor(a.profile.id));
        QVERIFY(engine->stopped());
        QVERIFY(token->isCancelled());
        QCOMPARE(token->reason(), QStringLiteral("engine stopped"));
        // The mailbox list does not carry the pass token: the request ends at its time-out.
        QVERIFY(QTest::qWaitFor(
            [&] { return world.server.orvale().requestsTo(QStringLiteral("/account/list")).size() == 1; }, 20000));
        world.clock.advance(40'000);
        QVERIFY(QTest::qWaitFor([&] { return !engine->busy(); }, 20000));
        QVERIFY(engine->stopped());
        // The end of a pass normally plans the next one. A stopped engine must not do so, or a
        // removed profile would come back to life when its last request ends.
        QCOMPARE(engine->nextRunAt(), std::nullopt);
    }

    void afterStopOnlyASyncOfOneProfileRuns()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 2);
        auto scheduler = world.makeScheduler();
        syncWait(scheduler->start({a.profile}), 20000);
        QVERIFY(world.runSeconds(2));
        scheduler->stop();
        QVERIFY(!scheduler->isTicking());
        FakeOrvale &orvale = world.server.orvale();
        orvale.clearRequests();

        // The answer is true although nothing is fetched: it doesn't say that a pass ran. The
        // request log shows that the stopped scheduler left its engines alone.
        QVERIFY(syncWait(scheduler->refreshNow(), 20000));
        QVERIFY(world.settle());
        QVERIFY(orvale.requests().isEmpty());

        // Naming a profile is treated as a wish of the user and runs its pass even while the
        // ticking is off. The request for the mailbox list is the trace that each pass of a
        // signed-in profile leaves.
        QVERIFY(syncWait(scheduler->refreshNow(a.profile.id), 20000));
        QVERIFY(world.settle());
        QVERIFY(!orvale.requestsTo(QStringLiteral("/account/list")).isEmpty());
    }

    void includeSentTwiceRequestsOneSyncAndStartTurnsItOff()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 2);
        auto scheduler = world.makeScheduler();
        syncWait(scheduler->start({a.profile}), 20000);
        QVERIFY(world.runSeconds(2));
        FakeOrvale &orvale = world.server.orvale();
        orvale.clearRequests();
        scheduler->setIncludeSent(true);
        // The value is already on, so this call changes nothing and asks for no sync. The single
        // request for the mailbox list below stands for one pass, and not two.
        scheduler->setIncludeSent(true);
        QVERIFY(world.settle());
        QVERIFY(world.runSeconds(2));
        QCOMPARE(orvale.requestsTo(QStringLiteral("/account/list")).size(), 1);
        QVERIFY(scheduler->includeSent());
        // Starting again puts the switch back to off, so whoever wants sent mail has to turn it on
        // after each start.
        syncWait(scheduler->start({a.profile}), 20000);
        QVERIFY(!scheduler->includeSent());
    }

    // The answer is false in both calls: without a profile because the scheduler was not started,
    // and with a name because no engine belongs to it.
    void refreshNowForUnknownProfileOrBeforeStartAnswersFalse()
    {
        SyncWorld world;
        auto scheduler = world.makeScheduler();
        QCOMPARE(syncWait(scheduler->refreshNow(), 20000), false);
        QCOMPARE(syncWait(scheduler->refreshNow(QStringLiteral("nobody")), 20000), false);
    }

    // ---- outbox -------------------------------------------------------------------------------

    // A send cut off by the end of the process may have reached the server: "unknown", for
    // the user to check, never sent again on its own.
    void recoverOutboxMarksInterruptedSendsUnknown()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 0);
        LocalDao &dao = world.database->localDao();
        const QString payload = OutboxPayload::encode(payloadFor(a, QStringLiteral("a@orvale.test")));
        // The entries are written straight into the table with the status of a running send, which
        // is what a process that ended in the middle would leave behind. One is on its first try
        // and the other has two tries behind it.
        const qint64 fresh = syncWait(dao.enqueue(a.profile.id, payload, 0, std::nullopt, LocalDao::statusSending), 20000);
        const qint64 tried = syncWait(dao.enqueue(a.profile.id, payload, 2, std::nullopt, LocalDao::statusSending), 20000);
        auto scheduler = world.makeScheduler();
        syncWait(scheduler->recoverOutbox(), 20000);
        for (qint64 id : {fresh, tried}) {
            const auto entry = syncWait(dao.findById(id), 20000);
            QVERIFY(entry);
            QCOMPARE(entry->status, LocalDao::statusUnknown);
            QCOMPARE(entry->lastError, std::optional<QString>(QStringLiteral("发送过程中 App 退出，是否已送达未知")));
        }
        // The interrupted send counts as an attempt, so 2 becomes 3: it may well have reached the
        // server.
        QCOMPARE(syncWait(dao.findById(tried), 20000)->attempts, qint64(3));
        // An ordinary flush after the recovery leaves both entries alone, so the friend doesn't
        // get the same mail twice.
        syncWait(scheduler->flushOutbox(), 20000);
        QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/email/send")).isEmpty());
    }

    void flushRequestedWhileOneRunsDoesNothing()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 0);
        syncWait(world.send->enqueue(payloadFor(a, QStringLiteral("a@orvale.test")), a.profile.id), 20000);
        auto scheduler = world.makeScheduler();
        // The scheduler learns of the profile without being started, so no engine runs and no tick
        // starts a flush of its own. The requests counted here come from the two calls below.
        scheduler->setProfiles({a.profile});
        world.server.orvale().setFault(QStringLiteral("/email/send"), FakeOrvale::Fault::Stall, 1);
        auto first = scheduler->flushOutbox();
        // The first flush has to be inside its request before the second is tried; otherwise the
        // two might just run one after the other.
        QVERIFY(QTest::qWaitFor(
            [&] { return world.server.orvale().requestsTo(QStringLiteral("/email/send")).size() == 1; }, 20000));
        QVERIFY(scheduler->isFlushing());
        syncWait(scheduler->flushOutbox(), 20000); // returns at once
        QVERIFY(scheduler->isFlushing());
        // Lets the held request go by itself, without moving the clock, so the send doesn't end in
        // a time-out.
        world.server.releaseStalls();
        syncWait(std::move(first), 20000);
        QCOMPARE(world.server.orvale().requestsTo(QStringLiteral("/email/send")).size(), 1);
    }

    // Scheduled fetching off: no engine runs, yet a queued mail whose delay has passed leaves
    // within one outbox period.
    void queuedMailLeavesWithoutEngines()
    {
        SyncWorld world;
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 1);
        // The delay is five seconds of the fake clock, so the mail is not yet ready when the
        // outbox timer starts.
        syncWait(world.send->enqueue(payloadFor(a, QStringLiteral("a@orvale.test")), a.profile.id,
                                     world.clock.nowUtc().addSecs(5)),
                 5000);
        auto scheduler = world.makeScheduler();
        scheduler->setProfiles({a.profile});
        scheduler->startOutbox();
        // Covers the delay of five seconds and one outbox period after it.
        QVERIFY(world.runSeconds(25));
        QCOMPARE(world.server.orvale().requestsTo(QStringLiteral("/email/send")).size(), 1);
        QCOMPARE(syncWait(world.database->localDao().attentionCount(), 20000), qint64(0));
        // The member's mailbox holds a mail on the server, and it stays there: the outbox timer
        // alone doesn't fetch.
        QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/email/list")).isEmpty());
    }

    // ---- end to end ---------------------------------------------------------------------------

    void twoProfilesSyncThroughAStallAndAnHtmlErrorPage()
    {
        SyncWorld world;
        // Far more mails than one page, so that the check for 50 stored mails below shows a first
        // fill that stops after its first page.
        auto a = world.addMember(QStringLiteral("alice@orvale.test"), 500);
        auto b = world.addMember(QStringLiteral("bob@orvale.test"), 500);
        FakeOrvale &orvale = world.server.orvale();
        // The first mail list request stalls, the second answers an HTML error page.
        orvale.setFault(QStringLiteral("/email/list"), FakeOrvale::Fault::Stall, 1);
        // Faults for the same path are used up in the order they were set, one request each, and
        // later requests get normal answers.
        orvale.setFault(QStringLiteral("/email/list"), FakeOrvale::Fault::HtmlErrorPage, 1);
        QList<NewMailEvent> events;
        auto sub = world.bus->stream().listen([&](const NewMailEvent &e) { events.append(e); });

        auto scheduler = world.makeScheduler();
        syncWait(scheduler->start({a.profile, b.profile}), 20000);
        // The stalled request holds the first pass until the client's receive time-out.
        QVERIFY(QTest::qWaitFor([&] { return orvale.requestsTo(QStringLiteral("/email/list")).size() == 1; }, 20000));
        // Moves past the receive time-out. The clock may jump only now, when the stalled request
        // has been seen by the server and its time-out is running.
        world.clock.advance(40'000);
        QVERIFY(world.settle());
        // Run long enough for each profile to get a second pass after its failed one.
        QVERIFY(world.runSeconds(2 * 300 + 5));
        drainEvents();

        for (const auto &m : {a, b}) {
            const auto engine = scheduler->engineFor(m.profile.id);
            QVERIFY(engine);
            QCOMPARE(engine->failures(), 0);
            QCOMPARE(engine->lastError(), std::nullopt);
            QVERIFY(engine->lastSuccessAt().has_value());
            // The first sync of a mailbox reads one page: the newest 50 mails.
            QCOMPARE(world.storedMails(m.profile.id), 50);
            const auto newest = syncWait(world.database->mailDao().newestEmailIdOf(m.profile.id, m.accountId, 0), 20000);
            // The server keeps the mails of both users in one list, so the newest id is searched
            // among the mails of this user.
            qint64 serverNewest = 0;
            for (const auto &mail : orvale.mails()) {
                if (mail.userId == m.userId)
                    serverNewest = std::max(serverNewest, mail.emailId);
            }
            QCOMPARE(newest, serverNewest);
            const auto state = syncWait(world.database->mailDao().syncState(m.profile.id, EmailRepository::aggregateScope(0)), 20000);
            QVERIFY(state);
            // The cursor stands at the newest mail stored, so the next pass asks for what comes
            // after it and not for the older mails the first page left out.
            QCOMPARE(state->cursorEmailId, serverNewest);
            QCOMPARE(state->lastError, std::nullopt);
            QVERIFY(world.storedProfile(m.profile.id)->lastSyncAt.has_value());
        }
        // Nothing of one user landed under the other profile.
        const auto pageA = syncWait(world.database->mailDao().pageOfMailbox(a.profile.id, a.accountId, 0), 20000);
        // The owner is looked up on the server by mail id, since the local row only says under
        // which profile it was stored.
        for (const auto &row : pageA)
            QCOMPARE(orvale.mail(row.emailId)->userId, a.userId);
        // Only the first passes (first fills, no rows) were told, once per profile.
        QCOMPARE(events.size(), 2);
        for (const NewMailEvent &event : events) {
            QVERIFY(event.firstPass);
            QVERIFY(event.rows.isEmpty());
        }
    }

    // Another user signs in on a profile: nothing of the previous user stays under the new
    // session (mail, mailboxes, cursor), the drafts do, and the new user's mail arrives in
    // the first pass. The same user signing in again keeps everything.
    void anotherUserOnAProfileStartsAfresh()
    {
        SyncWorld world;
        FakeOrvale &orvale = world.server.orvale();
        auto a = world.addMember(QStringLiteral("a@orvale.test"), 50);
        // This user gets a mailbox and mails on the server but no profile, because the user is
        // going to sign in on the profile of the first one.
        SyncWorld::Member b;
        b.userId = orvale.addUser(QStringLiteral("b@orvale.test"), QStringLiteral("pw-b"), QStringLiteral("b"));
        b.accountId = orvale.addAccount(b.userId, QStringLiteral("b@orvale.test"));
        // More than one page of 50, so the count after the sign-in also shows that the new user
        // starts with a first fill.
        for (int i = 0; i < 79; ++i)
            world.addMail(b, QStringLiteral("mail %1 of b").arg(i));
        const QString id = a.profile.id;

        auto runtime = syncWait(world.registry->ensureReady(a.profile), 20000);
        auto engine = world.makeEngine(a.profile);
        engine->start();
        syncWait(engine->syncOnce(), 20000);
        QCOMPARE(world.storedMails(id), 50);
        // Made while the first user is signed in, and looked up again by its id after the change
        // of user.
        const qint64 draft = syncWait(world.database->localDao().createComposeDraft(id), 20000);

        auto config = std::make_shared<ConfigRepository>(*world.capabilities, world.registry->apisLookup());
        AuthRepository auth(a.profile, runtime->apis(),
                            {world.registry, world.tokens, world.profiles, world.accounts, config});
        syncWait(auth.loginAndApply(QStringLiteral("b@orvale.test"), QStringLiteral("pw-b")), 20000);

        // Checked before any further pass, so it is the sign-in itself that removes the old mail,
        // and not the next sync.
        QCOMPARE(world.storedMails(id), 0);
        const Profile signedIn = *world.storedProfile(id);
        QCOMPARE(signedIn.userId, b.userId);
        QCOMPARE(signedIn.email, QStringLiteral("b@orvale.test"));
        QVERIFY(!signedIn.needsLogin);
        // Without a sync state there is no cursor. If the old one stayed, the next pass would go
        // on from the first user's newest mail and would not fill the mailbox from its first page.
        QVERIFY(!syncWait(world.database->mailDao().syncState(id, EmailRepository::aggregateScope(0)), 20000));
        for (const auto &mailbox : syncWait(world.accounts->of(id), 20000))
            QVERIFY(mailbox.accountId != a.accountId);
        QVERIFY(syncWait(world.database->localDao().findDraft(draft), 20000).has_value());

        // Counts the rows in the new user's mailbox that belong to the given user on the server. A
        // plain count would not notice old mail stored under the new mailbox.
        auto mailOf = [&](qint64 userId) {
            int count = 0;
            for (const auto &row : syncWait(world.database->mailDao().pageOfMailbox(id, b.accountId, 0), 20000))
                count += orvale.mail(row.emailId)->userId == userId ? 1 : 0;
            return count;
        };
        // The same engine goes on after the change of user. It was neither restarted nor given the
        // changed profile, so it must not hold on to what it learned about the first user.
        syncWait(engine->syncOnce(), 20000);
        QCOMPARE(engine->failures(), 0);
        QCOMPARE(world.storedMails(id), 50); // the first page of b's 79
        QCOMPARE(mailOf(b.userId), 50);

        // Signing in again as the same user must not clear anything: the mails and the sync state
        // with its cursor are still there without another pass.
        syncWait(auth.loginAndApply(QStringLiteral("b@orvale.test"), QStringLiteral("pw-b")), 20000);
        QCOMPARE(world.storedMails(id), 50);
        QVERIFY(syncWait(world.database->mailDao().syncState(id, EmailRepository::aggregateScope(0)), 20000));
    }

    // ---- reminders ----------------------------------------------------------------------------

    void reminderTickerPresentsDueRemindersOnce()
    {
        SyncWorld world;
        ReminderDao &dao = world.database->reminderDao();
        const QDateTime now = world.clock.nowUtc();
        const qint64 due = syncWait(dao.insert("p", 1, "due", "s", now.addSecs(-1), now), 20000);
        // Due in a minute, while the test runs for six seconds in all, so this one must not be
        // shown.
        syncWait(dao.insert("p", 2, "later", "s", now.addSecs(60), now), 20000);
        auto ticker = std::make_shared<ReminderTicker>(world.database, world.clock);
        QList<qint64> shown;
        auto sub = ticker->presented().listen([&](const DbReminder &r) { shown.append(r.id); });

        auto scheduler = world.makeScheduler();
        // The scheduler's ticks drive the ticker, so it is handed over before the start.
        scheduler->setReminderTicker(ticker);
        auto member = world.addMember(QStringLiteral("a@orvale.test"), 0);
        syncWait(scheduler->start({member.profile}), 20000);
        QVERIFY(world.runSeconds(3));
        // runSeconds waits for passes and flushes but knows nothing of the ticker, so its work is
        // awaited separately.
        QVERIFY(QTest::qWaitFor([&] { return !ticker->isBusy(); }, 20000));
        drainEvents();
        QCOMPARE(shown, QList<qint64>{due});
        // More ticks pass over the same due reminder. The list keeps its single id, which shows
        // that a reminder already shown is not picked up again.
        QVERIFY(world.runSeconds(3));
        QVERIFY(QTest::qWaitFor([&] { return !ticker->isBusy(); }, 20000));
        drainEvents();
        QCOMPARE(shown, QList<qint64>{due});
    }

    // ---- controller ---------------------------------------------------------------------------

    void onlineIsFalseOnlyForNone_data()
    {
        // An empty list means that nothing is known, and then the app tries the network anyway.
        // The value none counts as offline when it stands alone; next to a real connection it has
        // no effect.
        QTest::addColumn<QList<ConnectivityResult>>("results");
        QTest::addColumn<bool>("online");
        QTest::newRow("empty: unknown") << QList<ConnectivityResult>{} << true;
        QTest::newRow("none") << QList<ConnectivityResult>{ConnectivityResult::none} << false;
        QTest::newRow("wifi") << QList<ConnectivityResult>{ConnectivityResult::wifi} << true;
        QTest::newRow("none and ethernet")
            << QList<ConnectivityResult>{ConnectivityResult::none, ConnectivityResult::ethernet} << true;
    }
    void onlineIsFalseOnlyForNone()
    {
        QFETCH(QList<ConnectivityResult>, results);
        QFETCH(bool, online);
        QCOMPARE(Connectivity::isOnline(results), online);
    }

    void wakeFromSleepReportsResume()
    {
        FakeClock clock;
        AppLifecycle lifecycle;
        QList<LifecycleEvent> events;
        auto sub = lifecycle.events().listen([&](const LifecycleEvent &e) { events.append(e); });
        lifecycle.startWakeWatch(clock);
        // A minute of ordinary time with the watch's checks running on schedule must not look like
        // a sleep.
        clock.advance(60'000);
        drainEvents();
        QVERIFY(events.isEmpty());
        // The clock is set forward by 3,600,000 milliseconds in one step, unlike advance, which
        // models time passing while the process runs. The 15 seconds after it bring the next
        // check, which finds the gap and reports it once.
        clock.setNow(clock.nowMs() + 3'600'000); // the machine slept an hour
        clock.advance(15'000);
        drainEvents();
        QCOMPARE(events, QList<LifecycleEvent>{LifecycleEvent::resumed});
    }

    // The last tests are defined below the class because they use worldOverrides, which comes
    // after it.
    void controllerFollowsSwitchProfilesAndConnectivity();
    void manualSyncFetchesBodiesAndAttachmentsOneAtATime();
    void batchCountsOnlyWhatItFetched();
    void resumeRunsOnlyWithASignedInProfile();
};

namespace {

// Replaces the providers' objects with those of the world, so that a scope works on the database,
// server and clock the test looks at. The clock is handed over as a plain pointer, so the scope
// has to go before the world, as it does when it is declared after it. A caller that wants to
// drive connectivity or lifecycle keeps its own pointer to them.
std::vector<Override> worldOverrides(SyncWorld &world, std::shared_ptr<Connectivity> connectivity,
                                     std::shared_ptr<AppLifecycle> lifecycle)
{
    return {
        databaseProvider.overrideWithValue(world.database),
        tokenStoreProvider.overrideWithValue(world.tokens),
        prefsStoreProvider.overrideWithValue(world.prefs),
        profileRepositoryProvider.overrideWithValue(world.profiles),
        capabilityRepositoryProvider.overrideWithValue(world.capabilities),
        runtimeRegistryProvider.overrideWithValue(world.registry),
        emailRepositoryProvider.overrideWithValue(world.emails),
        accountRepositoryProvider.overrideWithValue(world.accounts),
        sendRepositoryProvider.overrideWithValue(world.send),
        newMailBusProvider.overrideWithValue(world.bus),
        attachmentCacheProvider.overrideWithValue(
            std::make_shared<AttachmentCache>(world.dir.filePath(QStringLiteral("cache")))),
        syncClockProvider.overrideWithValue(&world.clock),
        connectivityProvider.overrideWithValue(std::move(connectivity)),
        appLifecycleProvider.overrideWithValue(std::move(lifecycle)),
    };
}

} // namespace

// The controller over a state scope with the world's objects.
void TestSync::controllerFollowsSwitchProfilesAndConnectivity()
{
    SyncWorld world;
    auto connectivity = std::make_shared<ManualConnectivity>();
    auto lifecycle = std::make_shared<AppLifecycle>();
    // Used twice: the second scope stands for a restart of the app over the same stored data.
    auto makeScope = [&] { return std::make_unique<ProviderScope>(worldOverrides(world, connectivity, lifecycle)); };

    // No profiles: nothing runs.
    auto scope = makeScope();
    // Reads the status after a flush, so that changes still waiting in the providers are worked in
    // first. The status holds the running flag and the number of candidate profiles.
    auto status = [&] {
        scope->flush();
        return scope->read(syncControllerProvider);
    };
    // Waits until the profile list is loaded. Before that, zero candidates would be reported as
    // well, and the check below would pass without meaning anything.
    QVERIFY(QTest::qWaitFor([&] { scope->flush(); return scope->read(profilesProvider).hasValue(); }, 20000));
    QCOMPARE(status(), (SyncStatus{false, 0}));
    auto scheduler = scope->read(syncSchedulerProvider);
    // This scheduler was made by the scope and not by makeScheduler. The world has to know it,
    // because otherwise settle() and runSeconds() would return without waiting for its passes, and
    // the destructor would not dispose it.
    world.scheduler = scheduler;
    QVERIFY(!scheduler->isTicking());
    QVERIFY(!scheduler->isOutboxRunning());

    // A profile that still needs its first sign-in: syncing is started, running stays false.
    Profile fresh = syncWait(world.profiles->create(world.server.apiBase(), QStringLiteral("new"), {}), 20000);
    QVERIFY(QTest::qWaitFor([&] { return status().candidates == 1; }, 20000));
    // One candidate but not running: the flag needs a signed-in profile, while the scheduler ticks
    // already and is ready when the sign-in comes.
    QCOMPARE(status(), (SyncStatus{false, 1}));
    QVERIFY(QTest::qWaitFor([&] { return scheduler->isTicking(); }, 20000));
    QVERIFY(scheduler->isOutboxRunning());

    // A signed-in profile: running, and its mail arrives.
    auto a = world.addMember(QStringLiteral("a@orvale.test"), 3);
    // The profile and its token are stored one after the other: wait for both to be seen.
    QVERIFY(QTest::qWaitFor([&] { return status() == SyncStatus{true, 2}; }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return scheduler->engineFor(a.profile.id) != nullptr; }, 20000));
    QVERIFY(world.runSeconds(3));
    QCOMPARE(world.storedMails(a.profile.id), 3);

    // Paused: nothing is fetched, a returning window does not restart syncing, but a queued
    // mail still leaves within one outbox period.
    auto controller = scope->read(syncControllerProvider.notifier);
    controller->pause();
    QCOMPARE(status().running, false);
    QVERIFY(!scheduler->isTicking());
    // A window that comes back normally sets syncing going again, as
    // resumeRunsOnlyWithASignedInProfile shows; the pause made by the user outranks it.
    lifecycle->notify(LifecycleEvent::resumed);
    drainEvents();
    QVERIFY(!scheduler->isTicking());
    world.addMail(a, QStringLiteral("while paused"));
    syncWait(world.send->enqueue(payloadFor(a, QStringLiteral("a@orvale.test")), a.profile.id), 20000);
    // Cleared after the queueing, so the counts below cover just the paused time.
    world.server.orvale().clearRequests();
    QVERIFY(world.runSeconds(21));
    QCOMPARE(world.server.orvale().requestsTo(QStringLiteral("/email/send")).size(), 1);
    // More than one poll interval, so an engine that still ran would have asked for mail by now.
    QVERIFY(world.runSeconds(400));
    QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/email/list")).isEmpty());
    QCOMPARE(world.storedMails(a.profile.id), 3);

    // Going offline and back while paused fetches nothing.
    connectivity->set({ConnectivityResult::none});
    // Draining delivers the connectivity change, and the flush lets the providers that depend on
    // it recompute. Without both, the step to offline could be overtaken by the return to wifi and
    // the controller would not see a change.
    drainEvents();
    scope->flush();
    connectivity->set({ConnectivityResult::wifi});
    drainEvents();
    scope->flush();
    QVERIFY(world.settle());
    QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/email/list")).isEmpty());

    // Resumed: running again (a signed-in profile exists) and the paused mail arrives.
    controller->resume();
    QCOMPARE(status(), (SyncStatus{true, 2}));
    QVERIFY(QTest::qWaitFor([&] { return scheduler->isTicking(); }, 20000));
    QVERIFY(world.runSeconds(3));
    // The fourth mail is the one added during the pause.
    QCOMPARE(world.storedMails(a.profile.id), 4);

    // Back online after being offline: every profile is asked for mail at once.
    world.server.orvale().clearRequests();
    connectivity->set({ConnectivityResult::none});
    drainEvents();
    scope->flush();
    QVERIFY(world.server.orvale().requestsTo(QStringLiteral("/email/latest")).isEmpty());
    connectivity->set({ConnectivityResult::ethernet});
    drainEvents();
    scope->flush();
    QVERIFY(world.settle());
    // One second is far less than the poll interval, so the request found below comes from the
    // return of the connection and not from the schedule.
    QVERIFY(world.runSeconds(1));
    QVERIFY(!world.server.orvale().requestsTo(QStringLiteral("/account/list")).isEmpty());

    // After a restart with the switch off, nothing is fetched on schedule.
    syncWait(world.prefs->setNotifyEnabled(false), 20000);
    // The scope goes first and then the world's handle, and the events left over are drained, so
    // the old scheduler is out of the way before the new scope makes its own.
    scope.reset();
    world.scheduler.reset();
    drainEvents();
    scope = makeScope();
    // Both profiles, the one never signed in and the signed-in one, are read back from the
    // database by the new scope.
    QVERIFY(QTest::qWaitFor([&] { return status().candidates == 2; }, 20000));
    QCOMPARE(status().running, false);
    scheduler = scope->read(syncSchedulerProvider);
    world.scheduler = scheduler;
    QVERIFY(!scheduler->isTicking());
    // The switch stops scheduled fetching; mail the user has queued still has to leave, so the
    // outbox timer runs.
    QVERIFY(scheduler->isOutboxRunning());
    Q_UNUSED(fresh);
}

// A manual sync fetches the body and the files of one mail, and a batch does it for the mails of
// all candidate profiles. Each refuses a second call of its kind while the first is under way,
// which is tested by starting a task, calling again, and only then awaiting the first.
void TestSync::manualSyncFetchesBodiesAndAttachmentsOneAtATime()
{
    SyncWorld world;
    auto a = world.addMember(QStringLiteral("a@orvale.test"), 2);
    FakeOrvale &orvale = world.server.orvale();
    // A copy of the mail as the server holds it, with its id, so that adding it again with an
    // attachment changes that mail and doesn't make a new one.
    FakeOrvale::Mail withFile = *orvale.mail(world.addMail(a, QStringLiteral("with a file")));
    FakeOrvale::Attachment file;
    file.key = QStringLiteral("att/report.txt");
    file.filename = QStringLiteral("report.txt");
    file.mimeType = QStringLiteral("text/plain");
    file.size = 5;
    withFile.attachments = {file};
    orvale.addMail(withFile); // replaces the stored mail
    orvale.putFile(file.key, "hello", "text/plain");
    // A second profile without a runtime is left out of the batch.
    world.addMember(QStringLiteral("b@orvale.test"), 1);

    syncWait(world.registry->ensureReady(a.profile), 20000);
    auto engine = world.makeEngine(a.profile);
    engine->start();
    syncWait(engine->syncOnce(), 20000);
    QCOMPARE(world.storedMails(a.profile.id), 3);

    auto scope = std::make_unique<ProviderScope>(
        worldOverrides(world, std::make_shared<ManualConnectivity>(), std::make_shared<AppLifecycle>()));
    // Both profiles must have been loaded before the batch runs, or the second could be missing
    // from the count of skipped ones.
    QVERIFY(QTest::qWaitFor([&] { scope->flush(); return scope->read(syncCandidatesProvider).size() == 2; }, 20000));
    auto manual = scope->read(manualSyncProvider.notifier);

    const MailRef ref{a.profile.id, withFile.emailId};
    // Not awaited yet, so the mail in progress can be read from the provider and the next call
    // meets a busy sync.
    auto first = manual->sync(ref);
    QCOMPARE(scope->read(manualSyncProvider), std::optional<MailRef>(ref));
    // Answered with nothing while the first runs, and without disturbing it: the first still ends
    // with its body and its file.
    QCOMPARE(syncWait(manual->sync(MailRef{a.profile.id, 1}), 20000), std::nullopt);
    const auto result = syncWait(std::move(first), 20000);
    QVERIFY(result);
    QVERIFY(result->bodyOk);
    QCOMPARE(result->attachments, 1);
    QCOMPARE(scope->read(manualSyncProvider), std::nullopt);

    // Already downloaded: counted without a second download.
    const int downloads = orvale.requestsTo(QStringLiteral("/oss/att/report.txt")).size();
    // The attachment is found in the cache on disk. It still counts in the result for one mail,
    // which says how many files are there, and the number of requests for the file stays the same.
    const auto again = syncWait(manual->sync(ref), 20000);
    QCOMPARE(again->attachments, 1);
    QCOMPARE(orvale.requestsTo(QStringLiteral("/oss/att/report.txt")).size(), downloads);

    auto batch = manual->syncAll();
    // A second batch during the first gets an empty result, not the result of the running one.
    QCOMPARE(syncWait(manual->syncAll(), 20000), SyncBatchResult{});
    const SyncBatchResult all = syncWait(std::move(batch), 30000);
    // The second member's profile has no runtime, since ensureReady was called for the first one
    // alone.
    QCOMPARE(all.skipped, 1);
    QVERIFY(!all.truncated);
    QCOMPARE(all.bodies, all.mails);
}

// The batch summary counts the bodies and files this run fetched: a body already cached and a
// file already on disk add nothing, nor does a failed download.
void TestSync::batchCountsOnlyWhatItFetched()
{
    SyncWorld world;
    auto a = world.addMember(QStringLiteral("a@orvale.test"), 0);
    FakeOrvale &orvale = world.server.orvale();
    FakeOrvale::Mail withFiles = *orvale.mail(world.addMail(a, QStringLiteral("two files")));
    FakeOrvale::Attachment present;
    present.key = QStringLiteral("att/present.txt");
    present.filename = QStringLiteral("present.txt");
    present.mimeType = QStringLiteral("text/plain");
    present.size = 5;
    // Copied for its type and size; only the key and the name differ.
    FakeOrvale::Attachment missing = present;
    missing.key = QStringLiteral("att/missing.txt");
    missing.filename = QStringLiteral("missing.txt");
    withFiles.attachments = {present, missing};
    orvale.addMail(withFiles);
    orvale.putFile(present.key, "hello", "text/plain"); // the other file is not on the server

    syncWait(world.registry->ensureReady(a.profile), 20000);
    auto engine = world.makeEngine(a.profile);
    engine->start();
    syncWait(engine->syncOnce(), 20000);

    auto scope = std::make_unique<ProviderScope>(
        worldOverrides(world, std::make_shared<ManualConnectivity>(), std::make_shared<AppLifecycle>()));
    QVERIFY(QTest::qWaitFor([&] { scope->flush(); return scope->read(syncCandidatesProvider).size() == 1; }, 20000));
    auto manual = scope->read(manualSyncProvider.notifier);
    // The mail with files gets its body and one of its files now.
    const auto first = syncWait(manual->sync(MailRef{a.profile.id, withFiles.emailId}), 20000);
    QVERIFY(first && first->bodyOk);
    // One of the two files can't be fetched, yet the body counts as good and the other file is
    // kept: a missing file doesn't fail the whole mail.
    QCOMPARE(first->attachments, 1);
    QCOMPARE(first->downloaded, 1);

    // A new mail is cached without its body.
    const qint64 plain = world.addMail(a, QStringLiteral("plain"));
    syncWait(engine->syncOnce(), 20000);
    // The flag is cleared in the database by hand, so the mail looks like one whose body has not
    // been fetched, and the read below confirms it before the batch relies on it.
    syncWait(world.database->database().write([plain](SqliteConnection &c) {
        c.execute(QStringLiteral("UPDATE mails SET has_full_body = 0 WHERE email_id = ?"), plain);
        return 0;
    }), 20000);
    const auto stored = syncWait(world.database->mailDao().find(a.profile.id, plain), 20000);
    QVERIFY(stored);
    QVERIFY(!stored->hasFullBody);

    const SyncBatchResult all = syncWait(manual->syncAll(), 30000);
    // Both mails are taken up: the plain one for its body, and the one with files because a file
    // is still missing.
    QCOMPARE(all.mails, 2);
    // Only the plain mail's body is fetched now. Of the two files one is on disk already and the
    // other fails again, which leaves no attachment to count.
    QCOMPARE(all.bodies, 1);
    QCOMPARE(all.attachments, 0);
    QCOMPARE(SyncTexts::batchSummary(all, true), QStringLiteral("已同步 1 封正文、0 个附件"));
}

// Switching fetching back on reports running only when some profile is signed in; the window
// coming back while enabled reconciles the scheduler and restarts the outbox timer.
void TestSync::resumeRunsOnlyWithASignedInProfile()
{
    SyncWorld world;
    auto lifecycle = std::make_shared<AppLifecycle>();
    auto scope = std::make_unique<ProviderScope>(worldOverrides(world, std::make_shared<ManualConnectivity>(), lifecycle));
    syncWait(world.profiles->create(world.server.apiBase(), QStringLiteral("new"), {}), 20000);
    auto status = [&] {
        scope->flush();
        return scope->read(syncControllerProvider);
    };
    QVERIFY(QTest::qWaitFor([&] { return status().candidates == 1; }, 20000));
    world.scheduler = scope->read(syncSchedulerProvider);
    auto controller = scope->read(syncControllerProvider.notifier);
    controller->pause();
    QVERIFY(!world.scheduler->isTicking());
    controller->resume();
    // The call to resume lifts the pause, but the only profile has no sign-in, so running stays
    // false while the scheduler ticks again.
    QCOMPARE(status(), (SyncStatus{false, 1}));
    QVERIFY(QTest::qWaitFor([&] { return world.scheduler->isTicking(); }, 20000));

    // Stopped directly on the scheduler, behind the controller's back, so that a running outbox
    // later on can come only from the reaction to the window.
    world.scheduler->stopOutbox();
    lifecycle->notify(LifecycleEvent::hidden);
    drainEvents();
    // Hiding the window must not start the timer; the restart belongs to its return.
    QVERIFY(!world.scheduler->isOutboxRunning());
    lifecycle->notify(LifecycleEvent::resumed);
    drainEvents();
    QVERIFY(world.scheduler->isOutboxRunning());
    QCOMPARE(status(), (SyncStatus{false, 1}));
}

// The class with Q_OBJECT is declared in a source file and not in a header, so the moc output has
// to be included after it for its slots to be found and linked.
LETTRA_TEST_GUILESS_MAIN(tst_sync, TestSync)
#include "tst_sync.moc"
