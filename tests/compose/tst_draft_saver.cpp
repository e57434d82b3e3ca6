// The draft autosave: which columns are written, when, and what happens when writes fail or
// the row is gone.
#include "features/compose/compose_draft_saver.h"

#include "core/db/app_database.h"
#include "support/full_disk_vfs.h"

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/wait.h"
#include "support/lettra_test_main.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// The account and recipients are fixed and the attachments empty, so two snapshots from here can
// differ only in body and subject. The body comes first in the arguments but last of the four
// strings in the struct.
ComposeDraftSnapshot snap(const QString &body, const QString &subject = QStringLiteral("s"))
{
    return {QStringLiteral("me@x.y"), QStringLiteral("[\"a@x.y\"]"), subject, body, {}};
}

// A scripted writer: records every patch, fails the next `failures` writes, answers 0 rows
// once the row is gone, and holds a write open while `gate` is set.
struct FakeRows {
    // Holds attempts, not successes: a write that later throws or answers 0 rows is in here too,
    // and the size checks below count on that.
    QList<DraftFieldChanges> writes;
    QString content; // what the row holds
    int failures = 0;
    bool gone = false;
    std::shared_ptr<Completer<bool>> gate;

    // The returned coroutine lambda works through `this`, so the FakeRows must outlive the saver
    // that holds it. The tests declare `rows` before `saver` for that reason.
    DraftFieldWriter writer()
    {
        return [this](qint64, DraftFieldChanges changes) -> QCoro::Task<int> {
            // Recorded before anything can suspend or throw, so a held write is already visible as
            // in flight.
            writes << changes;
            if (gate) {
                // The coroutine keeps its own reference, so a test can reset `gate` while this
                // write is still waiting. A write that starts after the reset finds no gate and
                // runs straight through.
                auto held = gate;
                auto wait = held->future();
                co_await wait;
            }
            if (failures > 0) {
                // Counted down before the throw: with `failures = 1` the first attempt throws and
                // the next one goes through.
                --failures;
                throw std::runtime_error("disk full");
            }
            if (gone)
                co_return 0;
            // Only the body is kept as row state. The other columns can be checked through the
            // patches in `writes`.
            if (changes.content)
                content = *changes.content;
            co_return 1;
        };
    }
};

} // namespace

// The fake clock is shared by all slots and moves only through advance(), so delays cost no real
// time. It isn't reset between tests, which therefore work with steps from the current moment and
// not with absolute times.
class TestDraftSaver : public QObject {
    Q_OBJECT

    FakeClock _clock;

private slots:
    void changedColumns_data()
    {
        QTest::addColumn<bool>("withPrevious");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        // Listed in the order in which the test collects them, because comparing two QStringLists
        // depends on order.
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("no previous: all five") << false << "s" << "b"
                                               << QStringList{"account", "recipients", "subject", "content", "paths"};
        // An empty list stands for no patch at all, not for a patch with no columns set.
        QTest::newRow("equal: none") << true << "s" << "b" << QStringList{};
        QTest::newRow("subject only") << true << "t" << "b" << QStringList{"subject"};
        QTest::newRow("body only") << true << "s" << "c" << QStringList{"content"};
    }

    void changedColumns()
    {
        QFETCH(bool, withPrevious);
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QStringList, columns);
        // The previous snapshot has body "b" and subject "s" whenever there is one, so a row with
        // "t" or "c" changes exactly one column.
        const std::optional<ComposeDraftSnapshot> previous =
            withPrevious ? std::optional(snap(QStringLiteral("b"))) : std::nullopt;
        const auto patch = changedDraftColumns(previous, snap(body, subject));
        QCOMPARE(patch.has_value(), !columns.isEmpty());
        if (!patch)
            return;
        QStringList got;
        if (patch->accountEmail)
            got << "account";
        if (patch->recipientsJson)
            got << "recipients";
        if (patch->subject)
            got << "subject";
        if (patch->content)
            got << "content";
        if (patch->attachmentPaths)
            got << "paths";
        QCOMPARE(got, columns);
    }

    void snapshotHashSeesOnlyTheBodyEdges()
    {
        // Both bodies are 129 characters long and differ only at index 64. Their hashes must match
        // while operator== still tells them apart, so a matching hash alone doesn't prove that two
        // snapshots are equal.
        const QString middleA = QString(64, u'a') + QStringLiteral("X") + QString(64, u'z');
        const QString middleB = QString(64, u'a') + QStringLiteral("Y") + QString(64, u'z');
        QCOMPARE(qHash(snap(middleA)), qHash(snap(middleB)));
        QVERIFY(!(snap(middleA) == snap(middleB)));
        // Whitespace alone counts as empty, in the subject as in the body. The row-making test
        // below relies on this for its blank page.
        const ComposeDraftSnapshot blank{{}, {}, QStringLiteral("  "), QStringLiteral("\n"), {}};
        QVERIFY(blank.isEmpty());
        // The text form gives the length of the body, not its words: "abc" shows as 3 chars.
        QCOMPARE(snap(QStringLiteral("abc"), QStringLiteral("Hi")).toString(),
                 QStringLiteral("ComposeDraftSnapshot(subject: \"Hi\", recipients: [\"a@x.y\"], body: 3 chars, "
                                "attachments: 0)"));
    }

    void aCharacterASecondForAMinuteWritesTwice()
    {
        FakeRows rows;
        ComposeDraftSaver saver(rows.writer(), 7, _clock);
        // Gives the saver a baseline with the same subject and recipients, so the typing below
        // differs from it in the content alone.
        saver.markSaved(snap(QString()));
        QString body;
        // The changes fall at 0, 1, ... 59 s, each 1 s after the last and so short of the 1.5 s
        // pause. The pause alone would write nothing during the loop; the 30 s limit is what
        // forces the first write.
        for (int i = 0; i < 60; ++i) {
            body += u'x';
            saver.schedule(snap(body));
            _clock.advance(1000);
        }
        QCOMPARE(rows.writes.size(), 1); // the first change 30 s after the oldest unwritten one
        // The loop ended 1 s after the last change, so the pause runs out within this step.
        _clock.advance(1500);
        QCOMPARE(rows.writes.size(), 2); // 1.5 s after the last
        QCOMPARE(rows.content, body);
        QVERIFY(!rows.writes.last().subject && !rows.writes.last().recipientsJson);
    }

    void sameContentTwiceIsASkipWithoutRestartingTheTimer()
    {
        FakeRows rows;
        ComposeDraftSaver saver(rows.writer(), 7, _clock);
        saver.markSaved(snap(QString()));
        saver.schedule(snap(QStringLiteral("a")));
        _clock.advance(1000);
        // Scheduled at 1000 ms. Had it restarted the 1500 ms wait, the write would come at 2500 ms
        // and the check at 1500 ms would find none.
        saver.schedule(snap(QStringLiteral("a")));
        QCOMPARE(saver.skipCount(), 1);
        _clock.advance(500);
        QCOMPARE(rows.writes.size(), 1);
    }

    void aFailedWriteIsRetriedOnceAfter200ms()
    {
        FakeRows rows;
        rows.failures = 1;
        ComposeDraftSaver saver(rows.writer(), 7, _clock);
        saver.schedule(snap(QStringLiteral("a")));
        _clock.advance(1500);
        QCOMPARE(rows.writes.size(), 1);
        // The first attempt failed at 1500 ms and its retry is due at 1700 ms. Stopping at 1699 ms
        // shows that it doesn't come early.
        _clock.advance(199);
        QCOMPARE(rows.writes.size(), 1);
        _clock.advance(1);
        QCOMPARE(rows.writes.size(), 2);
        QCOMPARE(rows.content, QStringLiteral("a"));

        // One failure made good by its own retry doesn't leave the saver failing.
        QVERIFY(!saver.health().failing);
    }

    // Two failures in a row keep the text and report the saver failing; it tries again every
    // 15 s and at the next change, and is healthy again after the first write that works.
    void failingWritesKeepTheTextAndRetry()
    {
        FakeRows rows;
        ComposeDraftSaver saver(rows.writer(), 7, _clock);
        QList<ComposeDraftSaver::Health> reports;
        saver.setOnHealth([&](const ComposeDraftSaver::Health &h) { reports << h; });
        // Uses up both the first attempt and its 200 ms retry, which is what it takes to report a
        // failure.
        rows.failures = 2;
        saver.schedule(snap(QStringLiteral("b")));
        _clock.advance(1500 + 200);
        QCOMPARE(rows.writes.size(), 2);
        QVERIFY(saver.health().failing);
        QVERIFY(!saver.health().diskFull); // not a SQLite "full"
        QVERIFY(saver.hasUnsaved());
        // Two failed attempts give one report: the callback follows the change of state, not each
        // attempt.
        QCOMPARE(reports.size(), 1);

        // The timer: still failing at the first try, its retry works.
        rows.failures = 1;
        // The long wait runs from the second failure. One millisecond before its end there is
        // still no third attempt.
        _clock.advance(ComposeDraftSaver::failedRetryMs - 1);
        QCOMPARE(rows.writes.size(), 2);
        _clock.advance(1);
        QCOMPARE(rows.writes.size(), 3);
        _clock.advance(200);
        QCOMPARE(rows.writes.size(), 4);
        QCOMPARE(rows.content, QStringLiteral("b"));
        QVERIFY(!saver.health().failing);
        QVERIFY(!saver.hasUnsaved());
        // The failed third attempt added no report, as the saver was failing already. The second
        // report is the recovery.
        QCOMPARE(reports.size(), 2);

        // The next change: failing again, then the next edit writes the newest text.
        rows.failures = 2;
        // Attempts five and six, for "c", both fail. The seventh carries "cd" after the normal
        // pause, without waiting for the long retry.
        saver.schedule(snap(QStringLiteral("c")));
        _clock.advance(1500 + 200);
        QVERIFY(saver.health().failing);
        saver.schedule(snap(QStringLiteral("cd")));
        _clock.advance(1500);
        QCOMPARE(rows.content, QStringLiteral("cd"));
        QVERIFY(!saver.health().failing);
        // Twice the long wait would show a retry timer left over from the failed "c"; the count
        // stays at 2 + 2 + 2 + 1 = 7.
        _clock.advance(ComposeDraftSaver::failedRetryMs * 2);
        QCOMPARE(rows.writes.size(), 7); // no stray retries once healthy
    }

    void disposeWaitsForTheRunningWriteAndDiffsAgainstIt()
    {
        FakeRows rows;
        ComposeDraftSaver saver(rows.writer(), 7, _clock);
        saver.schedule(snap(QStringLiteral("a")));
        // flush() writes without waiting for the pause; the clock hasn't moved here.
        syncWait(saver.flush());
        QCOMPARE(rows.content, QStringLiteral("a"));

        rows.gate = std::make_shared<Completer<bool>>();
        saver.schedule(snap(QStringLiteral("ab")));
        _clock.advance(1500); // "ab" is in flight
        QCOMPARE(rows.writes.size(), 2);
        // The last confirmed text is also "a". Comparing with that would find nothing to write and
        // leave "ab" in the row once the held write lands. So the final write has to wait, compare
        // with "ab" and put "a" back, which makes three writes.
        saver.dispose(snap(QStringLiteral("a")));
        auto gate = rows.gate;
        // Cleared before the held write is let go, so the final write finds no gate however soon
        // it starts.
        rows.gate.reset();
        gate->complete(true);
        syncWait(saver.finalWriteDone());
        QCOMPARE(rows.content, QStringLiteral("a"));
        QCOMPARE(rows.writes.size(), 3);
    }

    void abandonedSaverWritesNothing()
    {
        FakeRows rows;
        ComposeDraftSaver saver(rows.writer(), 7, _clock);
        saver.schedule(snap(QStringLiteral("a")));
        saver.abandon();
        // Longer than the pause, the 30 s limit and the failure retry, so a timer that survived
        // abandon() would show up as a write.
        _clock.advance(60'000);
        saver.dispose(snap(QStringLiteral("b")));
        // finalWriteDone() must complete even when there is nothing to write, or this wait would
        // hang.
        syncWait(saver.finalWriteDone());
        QVERIFY(rows.writes.isEmpty());
    }

    // A page without a row gets it at the first write of content, holding that content; a
    // blank page makes no row; a full disk (injected SQLITE_FULL) makes no row either, until
    // there is room.
    void rowIsMadeWithTheFirstContent()
    {
        // SQLite picks the VFS when a connection is opened, so this has to come before the
        // AppDatabase is made.
        FullDiskVfs::install();
        QTemporaryDir dir;
        auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
        auto dao = std::make_shared<LocalDao>(*db, _clock);
        qint64 created = 0;
        {
            // Id 0 means that the page has no row yet; the row maker is what lets the saver create
            // one.
            ComposeDraftSaver saver(draftFieldWriterOf(dao), 0, _clock,
                                    draftRowMakerOf(dao, [] { return QStringLiteral("p1"); }));
            saver.setOnCreated([&](qint64 id) { created = id; });
            saver.markSaved(ComposeDraftSnapshot{});
            // This differs from the saved snapshot, so the comparison alone would ask for a write.
            // It is isEmpty() that keeps a row from being made.
            saver.schedule(ComposeDraftSnapshot{{}, {}, QStringLiteral("  "), QStringLiteral("\n"), {}});
            syncWait(saver.flush());
            saver.dispose(ComposeDraftSnapshot{});
            syncWait(saver.finalWriteDone());
            QVERIFY(syncWait(dao->listAllDrafts()).isEmpty());
        }

        ComposeDraftSaver saver(draftFieldWriterOf(dao), 0, _clock,
                                draftRowMakerOf(dao, [] { return QStringLiteral("p1"); }));
        saver.setOnCreated([&](qint64 id) { created = id; });
        saver.markSaved(ComposeDraftSnapshot{});
        ComposeDraftSnapshot typed = snap(QStringLiteral("typed while full"), QStringLiteral("Full"));
        typed.attachments = {dir.filePath(QStringLiteral("a.pdf"))};
        FullDiskVfs::setFull(true);
        // The count before the flush is the baseline for spotting the retry timer, since the
        // shared clock may already hold others.
        const int timers = _clock.pendingTimers();
        saver.schedule(typed);
        // Started but not awaited: its retry waits for the fake clock, which this thread has to
        // advance. A syncWait here would never return.
        auto flushing = saver.flush();
        QTRY_VERIFY(_clock.pendingTimers() > timers && FullDiskVfs::refusedWrites() > 0); // the retry waits
        // Advanced only once the retry timer is known to be set. A step taken earlier would pass
        // before the timer exists and leave the flush waiting.
        _clock.advance(ComposeDraftSaver::retryMs);
        syncWait(std::move(flushing));
        QVERIFY(saver.health().failing);
        QVERIFY(saver.health().diskFull);
        QCOMPARE(created, qint64(0));
        FullDiskVfs::setFull(false);
        QVERIFY(syncWait(dao->listAllDrafts()).isEmpty());

        // Fires the long retry. The database work then finishes in real time, hence the polling
        // check that follows.
        _clock.advance(ComposeDraftSaver::failedRetryMs);
        QTRY_VERIFY(!saver.health().failing);
        QVERIFY(created > 0);
        QCOMPARE(saver.draftId(), created);
        const auto rows = syncWait(dao->listAllDrafts());
        // Several attempts to create the row must still leave exactly one.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().id, created);
        QCOMPARE(rows.first().subject, QStringLiteral("Full"));
        QCOMPARE(rows.first().content, QStringLiteral("typed while full"));
        QCOMPARE(rows.first().recipientsJson, QStringLiteral("[\"a@x.y\"]"));
        // The directory is temporary and its path varies, so only the file name is looked for.
        QVERIFY(rows.first().attachmentPathsJson.contains(QStringLiteral("a.pdf")));

        // Later changes update that row.
        saver.schedule(snap(QStringLiteral("more"), QStringLiteral("Full")));
        syncWait(saver.flush());
        QCOMPARE(syncWait(dao->findDraft(created))->content, QStringLiteral("more"));
        QCOMPARE(syncWait(dao->listAllDrafts()).size(), 1);
        dao.reset();
        db.reset();
        drainEvents();
    }

    // Abandoned (discarded) while its row is being made: the new row goes again.
    void rowMadeForAnAbandonedPageGoesAgain()
    {
        FakeRows rows;
        QList<qint64> removed;
        auto gate = std::make_shared<Completer<bool>>();
        DraftRowMaker maker;
        // Stays open until the gate is completed, so that abandon() can fall between the start of
        // the creation and its answer, id 42.
        maker.create = [gate](ComposeDraftSnapshot) -> QCoro::Task<qint64> {
            auto wait = gate->future();
            co_await wait;
            co_return 42;
        };
        maker.remove = [&removed](qint64 id) -> QCoro::Task<void> {
            removed << id;
            co_return;
        };
        ComposeDraftSaver saver(rows.writer(), 0, _clock, maker);
        bool told = false;
        saver.setOnCreated([&](qint64) { told = true; });
        saver.schedule(snap(QStringLiteral("a")));
        // The pause runs out and create() starts, then waits at the gate.
        _clock.advance(1500);
        saver.abandon();
        gate->complete(true);
        drainEvents();
        QCOMPARE(removed, QList<qint64>{42});
        // The page must not learn of an id whose row is being removed.
        QVERIFY(!told);
    }

    void againstTheDatabase()
    {
        QTemporaryDir dir;
        auto db = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
        auto dao = std::make_shared<LocalDao>(*db, _clock);
        // The row exists beforehand, so the saver gets its id and no row maker.
        const qint64 id = syncWait(dao->createComposeDraft(QStringLiteral("p1")));
        ComposeDraftSaver saver(draftFieldWriterOf(dao), id, _clock);

        // A fresh page writes its first content at once.
        saver.schedule(snap(QStringLiteral("quote"), QStringLiteral("Re: x")));
        syncWait(saver.flush());
        auto row = syncWait(dao->findDraft(id));
        QCOMPARE(row->subject, QStringLiteral("Re: x"));
        QCOMPARE(row->content, QStringLiteral("quote"));
        QCOMPARE(row->recipientsJson, QStringLiteral("[\"a@x.y\"]"));
        const qint64 rev = row->rev;

        // A subject-only change writes the subject (and raises the revision).
        saver.schedule(snap(QStringLiteral("quote"), QStringLiteral("Re: y")));
        syncWait(saver.flush());
        row = syncWait(dao->findDraft(id));
        QCOMPARE(row->subject, QStringLiteral("Re: y"));
        // Exactly one more: the flush made a single update.
        QCOMPARE(row->rev, rev + 1);

        // Deleted elsewhere: the saver stops and never recreates the row.
        syncWait(dao->deleteDraft(id));
        // This write matches no row, and that answer is what stops the saver. The later dispose()
        // then writes nothing, although its text is new.
        saver.schedule(snap(QStringLiteral("more")));
        syncWait(saver.flush());
        QVERIFY(saver.isStopped());
        saver.dispose(snap(QStringLiteral("last")));
        syncWait(saver.finalWriteDone());
        QCOMPARE(syncWait(dao->findDraft(id)), std::nullopt);
        QVERIFY(syncWait(dao->listAllDrafts()).isEmpty());
        dao.reset();
        db.reset();
        drainEvents();
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_draft_saver, TestDraftSaver)
#include "tst_draft_saver.moc"
