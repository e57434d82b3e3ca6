/*
 * Checks the draft sync engine from outside: a test changes drafts locally or as another device,
 * runs the engine, then reads the recorded requests, the index entries and the status. Drafts
 * saved before start go out in its first run; later saves are mostly followed by drainEvents, so
 * that the engine notes them before flush, pull or syncNow. Races use a hold: wait until the
 * request is recorded, act, then complete it. Engine delays follow the fake clock, which moves
 * only when a test moves it, so they can be checked to the millisecond.
 */
#include "draft_engine_world.h"
#include "support/lettra_test_main.h"

#include <QTest>

using namespace tavrin;

namespace {

// A scripted answer that accepts everything. It bypasses the service's own records, so current and
// feed do not learn of these drafts, and the seq of 1 is only a filler.
DraftPushResponse acceptAll(const QList<DraftPushItem> &items)
{
    DraftPushResponse response;
    for (const DraftPushItem &item : items)
        response.accepted.append(DraftAccepted{item.uid, item.rev, 1});
    return response;
}

// The number of drafts in each push, in sending order, so one comparison checks both how many
// requests were made and how they were split.
QList<int> requestSizes(const MemoryDraftService &service)
{
    QList<int> sizes;
    for (const auto &request : service.pushes)
        sizes.append(int(request.size()));
    return sizes;
}

} // namespace

// A slot ending in _data fills a table, and the slot with the same name without the suffix runs
// once per row. The class has no members; a test that needs an engine builds its own EngineWorld,
// so tests do not affect each other.
class TestDraftEngine : public QObject {
    Q_OBJECT

private slots:
    // ---- runs and scheduling ----

    void concurrentSyncNowSharesOneRun()
    {
        // stateCalls serves as the count of runs: start makes the first, the two overlapping calls
        // together add one, and the last call, made when nothing is running, adds a third.
        EngineWorld world;
        syncWait(world.engine->start());
        QCOMPARE(world.service->stateCalls, 1);
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s"));
        drainEvents();
        // The hold keeps the first run unfinished while the second syncNow arrives. Without it the
        // runs could follow each other, and sharing would not be tested.
        world.service->holdPush = Completer<bool>();
        auto first = world.engine->syncNow();
        auto second = world.engine->syncNow();
        QTRY_COMPARE(world.service->pushes.size(), 1);
        world.service->holdPush->complete(true);
        world.service->holdPush.reset();
        syncWait(std::move(first));
        syncWait(std::move(second));
        QCOMPARE(world.service->stateCalls, 2);
        QCOMPARE(world.service->pushes.size(), 1);
        syncWait(world.engine->syncNow());
        QCOMPARE(world.service->stateCalls, 3);
        QCOMPARE(world.status().phase, DraftSyncPhase::idle);
        QVERIFY(world.status().lastSuccess.has_value());
    }

    void draftEditedWhileOpenIsPushedOnceAfterItsPageCloses()
    {
        EngineWorld world;
        syncWait(world.engine->start());
        // Drops whatever start sent, so the counts below cover only this draft.
        world.service->pushes.clear();
        for (int n = 1; n <= 4; ++n) {
            world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan v%1").arg(n));
            drainEvents();
            // Each save raises the local revision and marks the entry dirty, but does not start a
            // push.
            QCOMPARE(world.entry(QStringLiteral("u1"))->localRev, n);
            QVERIFY(world.entry(QStringLiteral("u1"))->dirty);
        }
        // Thirty seconds without a push show that saving alone sets no short timer; closing the
        // compose page does.
        world.clock.advanceSeconds(30);
        QVERIFY(world.service->pushes.isEmpty());
        world.engine->onComposeClosed(QStringLiteral("u1"), QStringLiteral("p1"));
        // The delay after closing is 1000 ms: nothing at 999, the push at 1000.
        world.clock.advance(999);
        QVERIFY(world.service->pushes.isEmpty());
        world.clock.advance(1);
        QTRY_COMPARE(world.service->pushes.size(), 1);
        QCOMPARE(world.service->pushes[0].size(), 1);
        QCOMPARE(world.service->pushes[0][0].subject, QStringLiteral("Plan v4"));
        QCOMPARE(world.service->pushes[0][0].baseRev, 0);
        // Service revisions are counted apart from local ones. Four local saves brought localRev
        // to 4, but the service has seen none of them, so the push is based on 0 and creates
        // revision 1 with the text of the fourth save.
        QCOMPARE(world.service->pushes[0][0].rev, 1);
        QTRY_VERIFY(!world.entry(QStringLiteral("u1"))->dirty);
        QCOMPARE(world.entry(QStringLiteral("u1"))->serverRev, 1);
    }

    void afterDisposeNothingRuns()
    {
        EngineWorld world;
        syncWait(world.engine->start());
        syncWait(world.engine->dispose());
        const int asked = world.service->stateCalls;
        // A copy, since status() returns a reference into the engine and would compare equal to
        // itself below.
        const DraftSyncStatus before = world.status();
        syncWait(world.engine->syncNow());
        syncWait(world.engine->flush());
        syncWait(world.engine->pull(true));
        // Closing a page normally sets the one-second timer; moving the clock five seconds on
        // shows that a disposed engine sets none.
        world.engine->onComposeClosed(QStringLiteral("u1"), std::nullopt);
        world.engine->onAppPaused();
        world.clock.advanceSeconds(5);
        QCOMPARE(world.service->stateCalls, asked);
        QVERIFY(world.service->pushes.isEmpty());
        QCOMPARE(world.status(), before);
        QVERIFY(!world.engine->hasGapFor(EngineWorld::kKey, QStringLiteral("u1")));
    }

    // ---- push ----

    void pushesInBatchesOfTwenty()
    {
        EngineWorld world;
        // The numbers are padded to two digits so that text order equals number order; without
        // padding u10 would sort before u2.
        for (int n = 0; n < 45; ++n)
            world.saveLocal(QStringLiteral("u%1").arg(n, 2, 10, QLatin1Char('0')), QStringLiteral("s"));
        syncWait(world.engine->start());
        // 45 drafts give 20 + 20 + 5, and the last one, u44, is item 4 of request 2. A clean index
        // afterwards shows that no draft fell between two batches.
        QCOMPARE(requestSizes(*world.service), (QList<int>{20, 20, 5}));
        QCOMPARE(world.service->pushes[0][0].uid, QStringLiteral("u00"));
        QCOMPARE(world.service->pushes[2][4].uid, QStringLiteral("u44"));
        QVERIFY(world.index->dirtyEntries().isEmpty());
    }

    void requestsStayUnderTheSizeEstimate()
    {
        EngineWorld world;
        // The bulk goes into the subject because bodies have a limit of their own, checked in the
        // next test, which would hold these drafts back.
        const QString mib(1024 * 1024, QLatin1Char('x'));
        world.saveLocal(QStringLiteral("a"), mib + mib);
        world.saveLocal(QStringLiteral("b"), mib + mib);
        world.saveLocal(QStringLiteral("c"), mib);
        syncWait(world.engine->start());
        // Sizes are 2, 2 and 1 MiB. a and b together would make 4 MiB, so a goes alone; b and c
        // make 3 MiB and share a request. The count limit of twenty plays no part here.
        QCOMPARE(requestSizes(*world.service), (QList<int>{1, 2}));
        QCOMPARE(world.service->pushes[1][0].uid, QStringLiteral("b"));
    }

    void bodyLimitIsOneMebibyte()
    {
        EngineWorld world;
        // The text is ASCII, so its length is the same in characters and in UTF-8 bytes. 1,048,576
        // is the last size that goes out; one more keeps the draft on the device.
        world.saveLocal(QStringLiteral("fits"), QStringLiteral("s"), QString(1'048'576, QLatin1Char('x')));
        world.saveLocal(QStringLiteral("over"), QStringLiteral("s"), QString(1'048'577, QLatin1Char('x')));
        syncWait(world.engine->start());
        QCOMPARE(world.service->pushes.size(), 1);
        QCOMPARE(world.service->pushes[0].size(), 1);
        QCOMPARE(world.service->pushes[0][0].uid, QStringLiteral("fits"));
        // A draft held back for its size is not a failed run: the phase returns to idle, while
        // lastError tells the user and the entry stays dirty.
        QCOMPARE(world.status().phase, DraftSyncPhase::idle);
        QCOMPARE(world.status().lastError, QStringLiteral("草稿过大未同步（本机保留）"));
        QVERIFY(world.entry(QStringLiteral("over"))->dirty);
    }

    void tooLargeBatchIsRetriedOneByOne()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("a"), QStringLiteral("s"));
        world.saveLocal(QStringLiteral("b"), QStringLiteral("big"));
        world.saveLocal(QStringLiteral("c"), QStringLiteral("s"));
        const auto tooLarge = [](const QList<DraftPushItem> &items) -> DraftPushResponse {
            // Refuses a request with more than one draft, and the big draft even when alone, so
            // the engine must split the batch to find the one at fault.
            if (items.size() > 1 || items[0].subject == QStringLiteral("big"))
                throw DraftSyncException(DraftSyncFailure::tooLarge, QStringLiteral("请求超过大小上限"));
            return acceptAll(items);
        };
        // Four scripts for four requests: the batch of three, then a, b and c singly. Only b fails
        // on its own.
        for (int n = 0; n < 4; ++n)
            world.service->pushScript.push_back(tooLarge);
        syncWait(world.engine->start());
        QCOMPARE(requestSizes(*world.service), (QList<int>{3, 1, 1, 1}));
        QVERIFY(!world.entry(QStringLiteral("a"))->dirty);
        QVERIFY(world.entry(QStringLiteral("b"))->dirty);
        QVERIFY(!world.entry(QStringLiteral("c"))->dirty);
        QCOMPARE(world.status().lastError, QStringLiteral("草稿过大未同步（本机保留）"));
        // Blocked until the draft changes.
        world.service->pushes.clear();
        // b is still dirty, but sending the same content again would fail again, so flush skips
        // it. A new save lifts the block.
        syncWait(world.engine->flush());
        QVERIFY(world.service->pushes.isEmpty());
        world.saveLocal(QStringLiteral("b"), QStringLiteral("smaller"));
        drainEvents();
        syncWait(world.engine->flush());
        // One draft only: a and c were accepted singly and must not go out again. The scripts are
        // used up, so the service's own rules answer here.
        QCOMPARE(requestSizes(*world.service), QList<int>{1});
        QVERIFY(!world.entry(QStringLiteral("b"))->dirty);
    }

    void retriesWaitAsTold_data()
    {
        // Failure kinds are stored as numbers and cast back in the test; each one makes one push
        // attempt fail. retryAfter is in seconds, sleeps in milliseconds.
        QTest::addColumn<QList<int>>("failures");
        QTest::addColumn<std::optional<qint64>>("retryAfter");
        QTest::addColumn<QList<qint64>>("sleeps");
        QTest::addColumn<bool>("pushed");
        const QList<int> network{int(DraftSyncFailure::network)};
        // Four failures but three waits: the engine waits 1, 2 and 4 s after the first three
        // attempts and gives up after the fourth.
        QTest::newRow("network: 1, 2, 4 s, then give up")
            << QList<int>{0, 0, 0, 0} << std::optional<qint64>() << QList<qint64>{1000, 2000, 4000} << false;
        QTest::newRow("server error once") << QList<int>{int(DraftSyncFailure::server)} << std::optional<qint64>()
                                           << QList<qint64>{1000} << true;
        // The service's own wait replaces the first step of the backoff: 7 s gives 7000 ms in
        // place of 1000.
        QTest::newRow("429 retry-after 7") << QList<int>{int(DraftSyncFailure::rateLimited)} << std::optional<qint64>(7)
                                           << QList<qint64>{7000} << true;
        QTest::newRow("429 without a wait") << QList<int>{int(DraftSyncFailure::rateLimited)} << std::optional<qint64>()
                                            << QList<qint64>{1000} << true;
        // Sending the same request again cannot help here, so the engine gives up without a wait.
        // The same holds for the quota row.
        QTest::newRow("bad request: no retry") << QList<int>{int(DraftSyncFailure::badRequest)}
                                               << std::optional<qint64>() << QList<qint64>{} << false;
        QTest::newRow("quota exceeded: no retry") << QList<int>{int(DraftSyncFailure::quotaExceeded)}
                                                  << std::optional<qint64>() << QList<qint64>{} << false;
    }
    void retriesWaitAsTold()
    {
        QFETCH(QList<int>, failures);
        QFETCH(std::optional<qint64>, retryAfter);
        QFETCH(QList<qint64>, sleeps);
        QFETCH(bool, pushed);
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s"));
        // Once the scripts run out, the service answers by its own rules and accepts the draft.
        // One attempt more than expected would therefore leave the entry clean and fail the test.
        for (int failure : failures)
            world.service->pushScript.push_back([failure, retryAfter](const QList<DraftPushItem> &) -> DraftPushResponse {
                throw DraftSyncException(DraftSyncFailure(failure), QStringLiteral("不行"), retryAfter);
            });
        syncWait(world.engine->start());
        QCOMPARE(world.sleeps, sleeps);
        QCOMPARE(world.entry(QStringLiteral("u1"))->dirty, !pushed);
        if (!pushed) {
            QCOMPARE(world.status().phase, DraftSyncPhase::error);
            // lastError joins the engine's own prefix and the text of the service's exception. The
            // draft stays dirty, so a later run can send it.
            QCOMPARE(world.status().lastError, QStringLiteral("推送云草稿失败：不行"));
        }
    }

    void missingDraftIsSentOnceAsCreation()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s"));
        syncWait(world.engine->start());
        // The service lost it; the next edit is an update it cannot find, twice.
        world.service->current.clear();
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s2"));
        drainEvents();
        world.service->pushes.clear();
        const auto missing = [](const QList<DraftPushItem> &items) {
            DraftPushResponse response;
            for (const DraftPushItem &item : items)
                response.missing.append(DraftMissing{item.uid, 0});
            return response;
        };
        // The first answer makes the engine send the draft again as a creation. The second shows
        // that it does so only once per run and does not loop.
        world.service->pushScript = {missing, missing};
        syncWait(world.engine->flush());
        QCOMPARE(world.service->pushes.size(), 2);
        // The first request is an update based on revision 1, which the service had accepted; the
        // second starts over with base 0 and revision 1.
        QCOMPARE(world.service->pushes[0][0].baseRev, 1);
        QCOMPARE(world.service->pushes[1][0].baseRev, 0);
        QCOMPARE(world.service->pushes[1][0].rev, 1);
        // The message carries the number of drafts still missing, here 1.
        QCOMPARE(world.status().lastError, QStringLiteral("云端仍找不到草稿（1 条），已保留待推送"));
        QCOMPARE(world.status().phase, DraftSyncPhase::error);
        QVERIFY(world.entry(QStringLiteral("u1"))->dirty);
        // Next time the service takes the creation.
        syncWait(world.engine->flush());
        QVERIFY(!world.entry(QStringLiteral("u1"))->dirty);
    }

    void refusedSignInHalts()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s"));
        // refuseAll fails the state request already, so the run ends before anything is pushed,
        // and the message names the pull as the step that failed.
        world.service->refuseAll = DraftSyncException(DraftSyncFailure::auth, QStringLiteral("设备授权失效，请重新登录账号"));
        syncWait(world.engine->start());
        QCOMPARE(world.status().phase, DraftSyncPhase::authFailed);
        QCOMPARE(world.status().lastError, QStringLiteral("拉取云草稿失败：设备授权失效，请重新登录账号"));
        QVERIFY(world.engine->isHalted());
        // The service records a push before it refuses it, so an empty list means that none was
        // attempted.
        QVERIFY(world.service->pushes.isEmpty());
        // Compose closes and pauses start nothing while halted.
        world.engine->onComposeClosed(QStringLiteral("u1"), std::nullopt);
        world.engine->onAppPaused();
        // Two seconds are past the one-second delay after a page closes, so a timer set while
        // halted would have fired by now.
        world.clock.advanceSeconds(2);
        drainEvents();
        QVERIFY(world.service->pushes.isEmpty());
        // An explicit sync tries again.
        world.service->refuseAll.reset();
        syncWait(world.engine->syncNow());
        QCOMPARE(world.status().phase, DraftSyncPhase::idle);
        QCOMPARE(world.service->pushes.size(), 1);
    }

    void conflictKeepsTheServiceVersionAndACopy()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("mine"));
        syncWait(world.engine->start());
        // Another device changed it; this device edits too, and pushes before pulling.
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("u1"), 0, 0, 1'700'000'100'000,
                                                                     false, QStringLiteral("Plan"), {}, QStringLiteral("theirs"), {}});
        // The device still bases its edit on revision 1 while the service is at 2, so the flush is
        // answered with a conflict.
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("mine, edited"));
        drainEvents();
        // The copy's subject shows local time. Converting local 09:05 to UTC for the clock makes
        // the expected text right in whichever time zone the test runs.
        world.clock.setNow(QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toUTC());
        syncWait(world.engine->flush());
        QCOMPARE(world.drafts->find(EngineWorld::kKey, QStringLiteral("u1"))->content, QStringLiteral("theirs"));
        // The local edit was revision 2 as well, so it is the content, not this number, that shows
        // whose version won.
        QCOMPARE(world.drafts->find(EngineWorld::kKey, QStringLiteral("u1"))->rev, 2);
        const QList<DraftSnapshot> copies = world.drafts->withSubjectPrefix(QStringLiteral("冲突副本 "));
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies[0].subject, QStringLiteral("冲突副本 03-07 09:05 Plan"));
        QCOMPARE(copies[0].content, QStringLiteral("mine, edited"));
        QVERIFY(world.index->entry(EngineWorld::kKey, copies[0].uid)->dirty);
        QCOMPARE(copies[0].uid.size(), 36);
        // The copy gets a new random UUID: 36 characters in text form, with the version digit 4 at
        // index 14, after 8 digits, a dash, 4 digits and a dash.
        QCOMPARE(copies[0].uid[14], QLatin1Char('4'));
        syncWait(world.engine->flush());
        QCOMPARE(world.service->pushes.last()[0].uid, copies[0].uid);
        // The service has not seen the copy's uid, so it goes out as a creation.
        QCOMPARE(world.service->pushes.last()[0].baseRev, 0);
    }

    // A conflict copy is a changed draft: it goes out a second after it was made (no minute's
    // wait for the next sync), and a quit right after pushes it too.
    void conflictCopyIsPushedPromptly_data()
    {
        QTest::addColumn<bool>("madeByPull"); // else by a push the service answered with a conflict
        QTest::addColumn<bool>("quit");       // the application quits before the second is over
        QTest::newRow("pull, a second later") << true << false;
        QTest::newRow("pull, then quit") << true << true;
        QTest::newRow("push, a second later") << false << false;
        QTest::newRow("push, then quit") << false << true;
    }
    void conflictCopyIsPushedPromptly()
    {
        QFETCH(bool, madeByPull);
        QFETCH(bool, quit);
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("mine"));
        syncWait(world.engine->start());
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("u1"), 0, 0, 1'700'000'100'000,
                                                                     false, QStringLiteral("Plan"), {}, QStringLiteral("theirs"), {}});
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("mine, edited"));
        drainEvents();
        // Both ways meet the same conflict, local edit on base 1 against revision 2: the pull
        // finds it in the feed, the flush in the answer to its push.
        if (madeByPull)
            syncWait(world.engine->pull());
        else
            syncWait(world.engine->flush());
        const QList<DraftSnapshot> copies = world.drafts->withSubjectPrefix(QStringLiteral("冲突副本 "));
        QCOMPARE(copies.size(), 1);
        const QString copy = copies[0].uid;
        // Searches all requests, because start has already pushed u1 and the two ways of making
        // the copy lead to different numbers of pushes.
        auto pushedCopy = [&] {
            for (const auto &batch : world.service->pushes)
                for (const auto &item : batch)
                    if (item.uid == copy)
                        return true;
            return false;
        };
        // The copy must not go out in the run that made it; otherwise the checks below would prove
        // nothing about the timer or the quit.
        QVERIFY(!pushedCopy());
        if (quit) {
            // The clock does not move in this branch, so the push can only come from
            // flushBeforeQuit, not from the timer.
            syncWait(world.engine->flushBeforeQuit());
            QVERIFY(pushedCopy());
        } else {
            // A conflict copy has the same one-second delay as a closed page, with no
            // onComposeClosed needed.
            world.clock.advance(1000);
            QTRY_VERIFY(pushedCopy());
        }
        QVERIFY(!world.index->entry(EngineWorld::kKey, copy)->dirty);
    }

    void localDeletionTravelsAndClearsItsTombstone()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s"));
        world.saveLocal(QStringLiteral("u2"), QStringLiteral("s"));
        syncWait(world.engine->start());
        // Both drafts are at service revision 1 after start. The deletion goes out as an ordinary
        // push item with deleted set, based on that revision.
        world.drafts->removeLocally(EngineWorld::kKey, QStringLiteral("u1"));
        drainEvents();
        world.service->pushes.clear();
        syncWait(world.engine->flush());
        QCOMPARE(world.service->pushes.size(), 1);
        QVERIFY(world.service->pushes[0][0].deleted);
        QCOMPARE(world.service->pushes[0][0].baseRev, 1);
        // Once the service has accepted the deletion the tombstone has done its work. The index
        // entry stays, marked deleted and clean.
        QVERIFY(world.drafts->tombstones.isEmpty());
        QVERIFY(world.entry(QStringLiteral("u1"))->deleted);
        QVERIFY(!world.entry(QStringLiteral("u1"))->dirty);
    }

    // ---- pull and healing ----

    void pullStopsWhenTheFeedMakesNoProgress()
    {
        EngineWorld world;
        world.service->pageScript = [](const QString &, qint64 seq, const QString &uid) {
            DraftChangesPage page;
            // hasMore is set but the cursor handed back is the one that was asked with, so
            // following it would repeat the same page forever.
            page.hasMore = true;
            page.cursor = DraftCursor{seq, uid};
            page.items.append(DraftChangesItem{});
            // The item's profileKey is left unset, and the draft still lands under k1, the profile
            // that was asked for.
            page.items[0].uid = QStringLiteral("r1");
            page.items[0].rev = 1;
            page.items[0].subject = QStringLiteral("remote");
            return page;
        };
        syncWait(world.engine->start());
        // One request only: the engine applies the page it received, sees that the cursor has not
        // moved and stops without an error.
        QCOMPARE(world.service->changesAsked.size(), 1);
        QCOMPARE(world.status().phase, DraftSyncPhase::idle);
        QVERIFY(world.drafts->find(EngineWorld::kKey, QStringLiteral("r1")).has_value());
    }

    void budgetStopsAProfileAndBacksOff()
    {
        EngineWorld world;
        // Each file passes alone, but 17 + 5 = 22 MiB is more than one pull may download. So r1 is
        // stored and r2 has to wait for another pull.
        const QByteArray seventeen(17 * 1024 * 1024, 'a');
        const QByteArray five(5 * 1024 * 1024, 'b');
        const DraftAttachmentMeta big = world.service->putBlob(seventeen, QStringLiteral("big.bin"));
        const DraftAttachmentMeta more = world.service->putBlob(five, QStringLiteral("more.bin"));
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("r1"), 0, 0, 0, false,
                                                                     QStringLiteral("one"), {}, {}, {big}});
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("r2"), 0, 0, 0, false,
                                                                     QStringLiteral("two"), {}, {}, {more}});
        syncWait(world.engine->start());
        QCOMPARE(world.status().phase, DraftSyncPhase::error);
        QCOMPARE(world.status().lastError, QStringLiteral("云草稿附件未下载完整，稍后重试"));
        QVERIFY(world.drafts->find(EngineWorld::kKey, QStringLiteral("r1")).has_value());
        QVERIFY(!world.drafts->find(EngineWorld::kKey, QStringLiteral("r2")).has_value());
        // The cursor stays at 0 although r1 was applied. Moving it on would pass over r2, which
        // the next pull must meet again.
        QCOMPARE(world.index->loadCursor(EngineWorld::kKey).seq, 0);
        // An automatic pull within 60 s skips the profile.
        const int asked = int(world.service->changesAsked.size());
        // The clock has not moved since the failure, so the profile is still backing off and no
        // request goes out. Passing true marks a manual pull, which ignores the wait.
        syncWait(world.engine->pull(false));
        QCOMPARE(world.service->changesAsked.size(), asked);
        // A manual pull tries again with a fresh budget; the first file is already here.
        syncWait(world.engine->pull(true));
        QCOMPARE(world.status().phase, DraftSyncPhase::idle);
        QVERIFY(world.drafts->find(EngineWorld::kKey, QStringLiteral("r2")).has_value());
        // big is found through the index on the second pull, so it takes nothing from the new
        // budget and more fits. The cursor then reaches 2, the seq of r2.
        QCOMPARE(world.service->downloads.count(big.key), 1);
        QCOMPARE(world.index->loadCursor(EngineWorld::kKey).seq, 2);
    }

    void oversizedAttachmentBecomesAGapAndHeals()
    {
        EngineWorld world;
        // At 21 MiB this single file is too big for an automatic run, so waiting for a fresh
        // budget would not help. The draft is stored without it and the lack is noted as a gap.
        const DraftAttachmentMeta huge = world.service->putBlob(QByteArray(21 * 1024 * 1024, 'h'), QStringLiteral("huge.bin"));
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("r1"), 0, 0, 0, false,
                                                                     QStringLiteral("with huge"), {}, {}, {huge}});
        syncWait(world.engine->start());
        QCOMPARE(world.drafts->find(EngineWorld::kKey, QStringLiteral("r1"))->attachmentPaths, QStringList{});
        QCOMPARE(world.index->gapsFor(EngineWorld::kKey, QStringLiteral("r1")).size(), 1);
        QVERIFY(world.engine->hasGapFor(EngineWorld::kKey, QStringLiteral("r1")));
        QCOMPARE(world.status().lastError, QStringLiteral("云草稿附件未下载完整，可手动同步重试"));
        // The next explicit sync heals it, and the completed draft is pushed.
        world.service->pushes.clear();
        syncWait(world.engine->syncNow());
        // The healed path is the download folder plus the key, as the service names its files.
        QCOMPARE(world.drafts->find(EngineWorld::kKey, QStringLiteral("r1"))->attachmentPaths,
                 QStringList{world.service->folder + QLatin1Char('/') + huge.key});
        QVERIFY(!world.engine->hasGapFor(EngineWorld::kKey, QStringLiteral("r1")));
        // Healing changes the local draft, so it is pushed again, now with its attachment.
        QCOMPARE(world.service->pushes.size(), 1);
        QCOMPARE(world.service->pushes[0][0].attachments.size(), 1);
    }

    void changeForAnUnknownProfileIsPassedOver()
    {
        EngineWorld world;
        world.service->pageScript = [](const QString &, qint64 seq, const QString &) {
            DraftChangesPage page;
            // Only the first request gets the item; asked from seq 1, the script returns an empty
            // page and the pull ends.
            if (seq == 0) {
                page.items.append(DraftChangesItem{QStringLiteral("nobody"), QStringLiteral("x1"), 1, 1, 0, false,
                                                   QStringLiteral("elsewhere"), {}, {}, {}});
                page.cursor = DraftCursor{1, QStringLiteral("x1")};
            }
            return page;
        };
        syncWait(world.engine->start());
        QCOMPARE(world.status().phase, DraftSyncPhase::idle);
        QVERIFY(world.drafts->drafts.isEmpty());
        // The cursor moves past the change though no draft was stored; otherwise it would be
        // fetched on each pull and hold up what follows.
        QCOMPARE(world.index->loadCursor(EngineWorld::kKey).seq, 1);
    }

    void failedHealPutsTheAttachmentRecordsBack()
    {
        EngineWorld world;
        const DraftAttachmentMeta huge = world.service->putBlob(QByteArray(21 * 1024 * 1024, 'h'), QStringLiteral("huge.bin"));
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("r1"), 0, 0, 0, false,
                                                                     QStringLiteral("with huge"), {}, {}, {huge}});
        syncWait(world.engine->start());
        QVERIFY(!world.index->attachment(huge.key).has_value());
        // Set after start, so the applyRemote call that fails is the first one of the manual pull,
        // when the healed draft is to be stored.
        world.drafts->applyFailures = 1;
        syncWait(world.engine->pull(true));
        // The service records a file in the index as soon as it is downloaded. The heal then
        // failed, so that record must go again, and the gap stays for a later try.
        QVERIFY(!world.index->attachment(huge.key).has_value());
        QCOMPARE(world.index->gapsFor(EngineWorld::kKey, QStringLiteral("r1")).size(), 1);
        QCOMPARE(world.status().lastError, QStringLiteral("云草稿附件未下载完整，可手动同步重试"));
    }

    // ---- edits racing the wire ----

    void editSavedWhilePushIsOnTheWireStaysDirty()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("first"));
        world.service->holdPush = Completer<bool>();
        auto starting = world.engine->start();
        // The request already carries the first text at this point; the save below can no longer
        // get into it.
        QTRY_COMPARE(world.service->pushes.size(), 1);
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("second"));
        drainEvents();
        world.service->holdPush->complete(true);
        world.service->holdPush.reset();
        syncWait(std::move(starting));
        // The service did accept revision 1, and the index notes it, but that covers only the
        // first save. Clearing dirty here would lose the second edit.
        QCOMPARE(world.entry(QStringLiteral("u1"))->serverRev, 1);
        QVERIFY(world.entry(QStringLiteral("u1"))->dirty);
        syncWait(world.engine->flush());
        QCOMPARE(world.service->pushes.size(), 2);
        QCOMPARE(world.service->pushes[1][0].subject, QStringLiteral("second"));
        // The follow-up is an update based on the revision just accepted, so it does not conflict
        // with the device's own push.
        QCOMPARE(world.service->pushes[1][0].baseRev, 1);
        QVERIFY(!world.entry(QStringLiteral("u1"))->dirty);
    }

    void editSavedDuringAPullsDownloadSurvivesAsACopy()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("v1"));
        syncWait(world.engine->start());
        const DraftAttachmentMeta file = world.service->putBlob("pdf bytes", QStringLiteral("a.pdf"));
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("u1"), 0, 0, 0, false,
                                                                     QStringLiteral("Plan"), {}, QStringLiteral("theirs"), {file}});
        // The pull stops inside the download, after it has read the change and before it has
        // stored it. The draft was clean when the pull began.
        world.service->holdDownload = Completer<bool>();
        auto pulling = world.engine->pull(true);
        QTRY_COMPARE(world.service->downloads.size(), 1);
        // No drainEvents follows, so nothing here makes sure that the engine noted the edit before
        // the download ends. The text must survive all the same.
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("typed meanwhile"));
        world.service->holdDownload->complete(true);
        syncWait(std::move(pulling));
        // The service's version takes the draft's place and the text typed meanwhile moves to a
        // copy, as in any other conflict.
        QCOMPARE(world.drafts->find(EngineWorld::kKey, QStringLiteral("u1"))->content, QStringLiteral("theirs"));
        const QList<DraftSnapshot> copies = world.drafts->withSubjectPrefix(QStringLiteral("冲突副本 "));
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies[0].content, QStringLiteral("typed meanwhile"));
    }

    void attachmentLeftOutOfAPushIsNamedAndKept()
    {
        EngineWorld world;
        // Set before start, which reads the quota. The file has 64 bytes against a limit of 10, so
        // the draft goes out without it and the status names the file.
        world.service->quota.maxFileBytes = 10;
        const QString own = world.writeFile(QStringLiteral("scan.pdf"), QByteArray(64, 's'));
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("v1"), {own});
        syncWait(world.engine->start());
        QCOMPARE(world.service->pushes.size(), 1);
        QVERIFY(world.service->pushes[0][0].attachments.isEmpty());
        QCOMPARE(world.status().lastError, QStringLiteral("草稿附件未同步：scan.pdf"));
        // The other device edits the draft; its version never had the file.
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("u1"), 0, 0, 0, false,
                                                                     QStringLiteral("Plan"), {}, QStringLiteral("theirs"), {}});
        syncWait(world.engine->pull(true));
        const DraftSnapshot local = *world.drafts->find(EngineWorld::kKey, QStringLiteral("u1"));
        QCOMPARE(local.content, QStringLiteral("theirs"));
        // The service never had scan.pdf, so its absence in the other device's version does not
        // mean that it was removed. The path stays, and as there is no local edit no copy is made.
        QCOMPARE(local.attachmentPaths, QStringList{own});
        QVERIFY(world.drafts->withSubjectPrefix(QStringLiteral("冲突副本 ")).isEmpty());
    }

    void remoteVersionDropsFilesTheServiceHad()
    {
        EngineWorld world;
        const QString own = world.writeFile(QStringLiteral("old.pdf"), "old");
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("v1"), {own});
        syncWait(world.engine->start());
        // The counterpart of the test before: here the file did reach the service, so a remote
        // version without it means that it was removed, and the local path goes too.
        QCOMPARE(world.service->pushes[0][0].attachments.size(), 1);
        world.service->putRemote(EngineWorld::kKey, DraftChangesItem{{}, QStringLiteral("u1"), 0, 0, 0, false,
                                                                     QStringLiteral("Plan"), {}, QStringLiteral("theirs"), {}});
        syncWait(world.engine->pull(true));
        QCOMPARE(world.drafts->find(EngineWorld::kKey, QStringLiteral("u1"))->attachmentPaths, QStringList{});
    }

    void ownChangeComingBackIsPassedOver()
    {
        EngineWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("v1"));
        syncWait(world.engine->start());
        // The feed still holds this device's accepted push; an edit waits to be pushed.
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("Plan"), QStringLiteral("v2"));
        drainEvents();
        // The feed offers revision 1 at seq 1, which the index already knows as the service's
        // revision. It must not replace the waiting edit or be taken for a conflict.
        syncWait(world.engine->pull(true));
        QCOMPARE(world.drafts->find(EngineWorld::kKey, QStringLiteral("u1"))->content, QStringLiteral("v2"));
        QVERIFY(world.drafts->withSubjectPrefix(QStringLiteral("冲突副本 ")).isEmpty());
        QVERIFY(world.entry(QStringLiteral("u1"))->dirty);
        // The change is passed over but still counted, so the cursor stands at its seq and it will
        // not be read again.
        QCOMPARE(world.index->loadCursor(EngineWorld::kKey).seq, 1);
    }

    void conflictSubjects_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("expected");
        // Surrounding blanks are trimmed from the subject before it follows the time.
        QTest::newRow("subject") << QStringLiteral("  Plan ") << QStringLiteral("冲突副本 03-07 09:05 Plan");
        // A subject of blanks only leaves the prefix and the time, with no space at the end.
        QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("冲突副本 03-07 09:05");
    }
    void conflictSubjects()
    {
        QFETCH(QString, subject);
        QFETCH(QString, expected);
        QCOMPARE(DraftSyncEngine::conflictSubject(subject, QDateTime(QDate(2026, 3, 7), QTime(9, 5))), expected);
    }
};

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included after it, as
// below; without it the test class would not link.
LETTRA_TEST_GUILESS_MAIN(tst_draft_engine, TestDraftEngine)
#include "tst_draft_engine.moc"
