// The sidebar's totals probe and the counts the screens show: server totals against the
// cache, the sync overview, the send queue, the pending list and the released statistics.

#include "tst_lists.h"

#include "lists_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "data/repositories/email_repository.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/state/await_value.h"
#include "providers/core_providers.h"
#include "providers/mailbox_totals.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"

#include <QTest>

namespace {

constexpr int kCountsWaitMs = 20000;

// Stores a total in the database as if it had been measured `ageSecs` before the fake clock's
// present: 599 dates it 599 s back. The server is not involved.
void recordTotal(ListsWorld &world, const ListsWorld::Member &member, const QString &scope, qint64 total,
                 qint64 ageSecs)
{
    syncWait(world.data->database->mailDao().recordMailboxTotal(world.clock.nowUtc().addSecs(-ageSecs),
                                                                 member.profile.id, scope, total),
             kCountsWaitMs);
}

// Account ids in the order the server logged the list requests since the last clearRequests. A
// request without an accountId would show as 0.
QList<qint64> probedAccounts(ListsWorld &world)
{
    QList<qint64> ids;
    for (const auto &r : world.server.orvale().requestsTo(QStringLiteral("/email/list")))
        ids << r.queryValue(QStringLiteral("accountId")).toLongLong();
    return ids;
}

// Lets the events of a moment pass (no waiting for time: only what is queued now).
void drainAFew()
{
    // Twenty rounds, because handling one event can queue the next. The 5 caps each round in
    // milliseconds, so the whole takes about 100 ms at most.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

DbOutboxEntry entry(qint64 id, const QString &status, std::optional<QDateTime> at)
{
    DbOutboxEntry e;
    e.id = id;
    e.status = status;
    e.scheduledAt = at;
    return e;
}

// `full` says the body is present, which lets one id stand both among missing bodies and, later,
// among missing files.
MailRow mail(qint64 id, bool full = false)
{
    MailRow r;
    r.profileId = QStringLiteral("p1");
    r.emailId = id;
    r.hasFullBody = full;
    return r;
}

} // namespace

// Slots that need a scope build their own ListsWorld, so no total, request or clock carries over
// from one to the next. Those that check plain functions build none.
class TestCounts : public QObject {
    Q_OBJECT

private slots:
    // A total measured 599 s ago is fresh; 600 s is stale; account id 0 is never probed.
    void probeAsksOnlyForStaleTotals()
    {
        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        const qint64 fresh = ann.accountId;
        const qint64 stale = world.addAccount(ann, QStringLiteral("ann2@orvale.test"));
        recordTotal(world, ann, EmailRepository::mailboxScope(fresh, 0), 5, 599);
        recordTotal(world, ann, EmailRepository::mailboxScope(stale, 0), 5, 600);
        auto probe = world.scope->read(mailboxTotalsProbeProvider);
        // Both recorded totals must be visible through the provider before the probe runs; one
        // still on its way could look unknown and be asked for although it is fresh.
        QVERIFY(world.waitFor([&] {
            return world.scope->read(profileMailboxTotalsProvider(ann.profile.id)).valueOr({}).size() == 2;
        }));
        // Signing in may have listed mail already; from here on the log holds what the probe asks.
        world.server.orvale().clearRequests();
        syncWait(probe->ensure({MailboxFilter{ann.profile.id, fresh}, MailboxFilter{ann.profile.id, stale},
                                MailboxFilter{ann.profile.id, 0}},
                               ann.profile),
                 kCountsWaitMs);
        QCOMPARE(probedAccounts(world), QList<qint64>{stale});
        // No mail was served for the stale mailbox, so the answer turns its recorded 5 into 0,
        // while the fresh one keeps its 5.
        QVERIFY(world.waitFor(
            [&] { return world.scope->read(mailboxTotalProvider(MailboxKey{stale, ann.profile.id})) == 0; }));
        QCOMPARE(world.scope->read(mailboxTotalProvider(MailboxKey{fresh, ann.profile.id})), std::optional<qint64>(5));
        // An unknown total is nullopt and not 0. Two known mailbox totals do not add up to an
        // instance total either, so that stays nullopt too.
        QCOMPARE(world.scope->read(mailboxTotalProvider(MailboxKey{0, ann.profile.id})), std::nullopt);
        QCOMPARE(world.scope->read(instanceTotalProvider(ann.profile.id)), std::nullopt);
        QCOMPARE(world.scope->read(mailboxUnreadProvider(MailboxKey{fresh, ann.profile.id})), 0);
    }

    // Seven stale mailboxes go in groups of 3, 3 and 1, each after the one before.
    void probeRunsThreeAtATime()
    {
        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        // The member's own mailbox and six more make seven, none with a recorded total.
        QList<MailboxFilter> boxes{MailboxFilter{ann.profile.id, ann.accountId}};
        for (int i = 0; i < 6; ++i)
            boxes << MailboxFilter{ann.profile.id, world.addAccount(ann, QStringLiteral("a%1@orvale.test").arg(i))};
        world.server.orvale().clearRequests();
        // A stalled request is logged but its reply is held, so the length of the log shows how
        // many the probe sends before it needs an answer.
        world.server.orvale().setFault(QStringLiteral("/email/list"), FakeOrvale::Fault::Stall);
        auto probe = world.scope->read(mailboxTotalsProbeProvider);
        bool done = false;
        // Runs detached, because waiting for ensure here would block while the replies are held.
        // The coroutine uses the lambda's captures after it resumes, so `run` must live until
        // `done` is true.
        auto run = [&]() -> QCoro::Task<void> {
            auto ensuring = probe->ensure(boxes, ann.profile);
            co_await ensuring;
            done = true;
        };
        startDetached(run());
        // The counts are cumulative: 3, then 3 + 3 = 6, then 6 + 1 = 7.
        for (const int expected : {3, 6, 7}) {
            QVERIFY(QTest::qWaitFor([&] { return probedAccounts(world).size() == expected; }, kCountsWaitMs));
            // The wait ends as soon as the expected count is reached. Draining gives a request too
            // many the chance to show up, and the second comparison would catch it.
            drainAFew();
            QCOMPARE(probedAccounts(world).size(), expected);
            QVERIFY(!done);
            // Answers the group in flight, which lets the next one start.
            world.server.releaseStalls();
        }
        QVERIFY(QTest::qWaitFor([&] { return done; }, kCountsWaitMs));
        QList<qint64> inOrder;
        for (const auto &box : boxes)
            inOrder << box.accountId;
        // Requests of one group may arrive in any order, so the log is sorted. `inOrder` is not,
        // which relies on account ids growing as accounts are added.
        auto asked = probedAccounts(world);
        std::sort(asked.begin(), asked.end());
        QCOMPARE(asked, inOrder);
    }

    // Both calls are made before either is awaited. One request has to serve both, and each task
    // must still finish.
    void concurrentEnsureAsksOnce()
    {
        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        world.server.orvale().clearRequests();
        auto probe = world.scope->read(mailboxTotalsProbeProvider);
        const QList<MailboxFilter> boxes{MailboxFilter{ann.profile.id, ann.accountId}};
        auto first = probe->ensure(boxes, ann.profile);
        auto second = probe->ensure(boxes, ann.profile);
        syncWait(std::move(first), kCountsWaitMs);
        syncWait(std::move(second), kCountsWaitMs);
        QCOMPARE(probedAccounts(world).size(), 1);
    }

    // Only the provider says offline; the server stays reachable and addMember works, so the empty
    // log is the probe's own doing.
    void offlineAsksNothing()
    {
        ListsWorld world({onlineProvider.overrideWithValue(AsyncValue<bool>::data(false))});
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        world.server.orvale().clearRequests();
        auto probe = world.scope->read(mailboxTotalsProbeProvider);
        syncWait(probe->ensure({MailboxFilter{ann.profile.id, ann.accountId}}, ann.profile), kCountsWaitMs);
        QVERIFY(probedAccounts(world).isEmpty());
    }

    // 120 on the server less 100 cached leaves 20. With 150 cached the difference of -30 becomes
    // 0, and a total of 0 counts as unknown, giving no number at all.
    void missingCounts_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("cached");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("more cached than on the server") << qint64(120) << 150 << std::optional<int>(0);
        QTest::newRow("twenty not cached") << qint64(120) << 100 << std::optional<int>(20);
        QTest::newRow("no total recorded") << qint64(0) << 100 << std::optional<int>();
    }
    void missingCounts()
    {
        QFETCH(qint64, total);
        QFETCH(int, cached);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(missingCountOf(total, cached), expected);
    }

    // No planned run gives nullopt, 59.9 s is cut to 59 and not rounded up, and a run 5 s overdue
    // gives 0, not -5.
    void secondsToNextRun()
    {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        SyncOverview o;
        QCOMPARE(o.secondsToNextRun(now), std::nullopt);
        o.nextRunAt = now.addMSecs(59'900);
        QCOMPARE(o.secondsToNextRun(now), std::optional<qint64>(59));
        o.nextRunAt = now.addSecs(-5);
        QCOMPARE(o.secondsToNextRun(now), std::optional<qint64>(0));
    }

    // The overview over the real scheduler and database: no row before a total is known,
    // then the server total minus the cached mails.
    void overviewFollowsTotalsAndCounts()
    {
        // With no member the overview still delivers a value, an empty list, so awaiting it ends.
        ListsWorld none;
        QCOMPARE(syncWait(awaitValue(*none.scope, syncOverviewProvider), kCountsWaitMs), QList<SyncOverview>());

        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        auto current = [&] { return pickSyncOverview(world.scope->read(syncOverviewProvider), ann.profile.id); };
        // `sub` keeps the overview watched between the reads for the rest of the test.
        auto sub = world.scope->listen(syncOverviewProvider, [](const auto &) {});
        QVERIFY(world.waitFor([&] { return current().has_value(); }));
        QCOMPARE(current()->missingCount, std::nullopt);
        QVERIFY(current()->stopped);
        QCOMPARE(current()->displayName, QStringLiteral("ann@orvale.test"));
        // The total and the rows reach the overview separately, so the wait passes once both have:
        // 120 - 100 = 20.
        recordTotal(world, ann, EmailRepository::aggregateScope(0), 120, 0);
        world.cacheMany(ann, ann.accountId, 1, 100);
        QVERIFY(world.waitFor([&] { return current() && current()->missingCount == 20; }));
        QCOMPARE(current()->cachedCount, 100);
        QCOMPARE(world.scope->read(totalUnreadProvider), 0); // until the first map arrives
        // The cached rows carry no read mark, so all 100 count as unread. A profile id that does
        // not exist gives 0.
        QVERIFY(world.waitFor([&] { return world.scope->read(totalUnreadProvider) == 100; }));
        QCOMPARE(world.scope->read(profileUnreadProvider(ann.profile.id)), 100);
        QCOMPARE(world.scope->read(profileUnreadProvider(QStringLiteral("other"))), 0);
    }

    // Entries 1 to 3 are pending, hence the count of 3. The time is the earliest one set among
    // them, t + 60 s: entry 1 has none and is passed over, and entries 4 and 5 do not count
    // although t is earlier.
    void sendQueue()
    {
        const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        const QList<DbOutboxEntry> outbox{entry(1, QStringLiteral("pending"), std::nullopt),
                                          entry(2, QStringLiteral("pending"), t.addSecs(60)),
                                          entry(3, QStringLiteral("pending"), t.addSecs(90)),
                                          entry(4, QStringLiteral("unknown"), t),
                                          entry(5, QStringLiteral("failed"), t)};
        QCOMPARE(pendingSendOf(outbox), (PendingSend{3, t.addSecs(60)}));
        QCOMPARE(pendingSendOf({}), PendingSend());
    }

    void pendingListHoldsEachMailOnce()
    {
        // 3 lacks its body (listed first) and an attachment file; 2 is being fetched.
        const QList<MailRow> missingBody{mail(3), mail(2)};
        // Mail 3 stands in both lists, so four rows make three items. It keeps its first place but
        // takes its stage from this later row, whose body is present. Mail 2 is syncing because
        // its reference is in the third argument.
        const QList<MailRow> missingFiles{mail(5, true), mail(3, true)};
        const auto items = pendingItemsOf(missingBody, missingFiles, {MailRef{QStringLiteral("p1"), 2}});
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].ref().emailId, 3);
        QCOMPARE(items[0].stage, SyncStage::synced); // the row of its last appearance
        QCOMPARE(items[1].stage, SyncStage::syncing);
        QCOMPARE(items[2].ref().emailId, 5);
        QVERIFY(showsUnreadBadge(mail(1)));
        MailRow sent = mail(1);
        // Type is all that changes from the mail checked just before, so it alone removes the
        // badge.
        sent.type = 1;
        QVERIFY(!showsUnreadBadge(sent));
    }

    void placeholderOnlyForOneMailbox()
    {
        ListsWorld world;
        const auto ann = world.addMember(QStringLiteral("ann@orvale.test"));
        // The other queries are copies of `one` with a single change each: a second mailbox, the
        // starred folder, or unread mails only.
        MailListQuery one;
        one.boxes = {MailboxFilter{ann.profile.id, ann.accountId}};
        MailListQuery two = one;
        two.boxes << MailboxFilter{ann.profile.id, 99};
        MailListQuery starred = one;
        starred.folder = MailFolder::starred;
        MailListQuery unread = one;
        unread.unreadOnly = true;
        for (const auto &query : {two, starred, unread})
            QCOMPARE(syncWait(awaitValue(*world.scope, unsyncedPlaceholderProvider(query)), kCountsWaitMs), std::nullopt);
        auto sub = world.scope->listen(unsyncedPlaceholderProvider(one), [](const auto &) {});
        // The total is recorded for this one mailbox, not the aggregate scope: 30 on the server
        // less 12 cached leaves 18.
        recordTotal(world, ann, EmailRepository::mailboxScope(ann.accountId, 0), 30, 0);
        world.cacheMany(ann, ann.accountId, 1, 12);
        QVERIFY(world.waitFor([&] {
            return world.scope->read(unsyncedPlaceholderProvider(one)).valueOr(std::nullopt) == 18;
        }));
    }

    // The statistics of one mail list live while watched; an unwatched instance is released.
    void releasedStatistics()
    {
        ListsWorld world;
        const AttachmentStatsQuery query{QStringLiteral("p1"), {3, 1, 2}};
        // The order of the ids is part of equality, so the same ids in another order form a
        // different query.
        QVERIFY(!(query == AttachmentStatsQuery{QStringLiteral("p1"), {1, 2, 3}}));
        auto sub = world.scope->listen(syncAttachmentStatsProvider(query), [](const auto &) {});
        QVERIFY(world.waitFor([&] { return world.scope->read(syncAttachmentStatsProvider(query)).hasValue(); }));
        // A query built anew with equal contents finds the running instance, so lookup goes by
        // value.
        QVERIFY(world.scope->contains(syncAttachmentStatsProvider(AttachmentStatsQuery{QStringLiteral("p1"), {3, 1, 2}})));
        sub.cancel();
        // Lets the scope act on the cancelled subscription before it is asked whether the instance
        // is still there.
        world.scope->flush();
        QVERIFY(!world.scope->contains(syncAttachmentStatsProvider(query)));
        // A query with no ids still completes, with an empty map.
        QCOMPARE(syncWait(awaitValue(*world.scope, syncAttachmentStatsProvider(AttachmentStatsQuery{})), kCountsWaitMs),
                 (QHash<qint64, AttachmentStats>()));
    }
};

// The object has no parent, so the caller owns it. The class is defined in this source file, which
// makes this function the way for others to create it.
QObject *makeCountsTest()
{
    return new TestCounts;
}

#include "tst_counts.moc"
