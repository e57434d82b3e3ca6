// The local data-access objects: outbox, drafts with tombstones and compose pages, recipient
// history, profiles with their wipes, reminders, and the core draft store.
#include "core/db/app_database.h"
#include "core/db/core_draft_store.h"
#include "extension/draft_attachment_folder.h"
#include "core/db/draft_profile_key.h"
#include "core/db/daos/local_dao.h"
#include "core/db/mail_store_events.h"
#include "core/db/mappers.h"
#include "core/db/daos/profile_dao.h"
#include "core/db/daos/reminder_dao.h"
#include "core/util/url_utils.h"

#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_error.h"
#include "support/lettra_test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <memory>

namespace {

// Profile A is the default owner of test rows. Profile B is the neighbour whose rows must not show
// up in A's queries or vanish with A's deletes.
const QString profileA = QStringLiteral("profile-a");
const QString profileB = QStringLiteral("profile-b");

// Collects what a stream emits.
template<typename T>
struct Collector {
    // Emissions are kept in order, so values.last() is the latest state a stream reported. Calling
    // last() on an empty list is invalid, which is why tests call settle() before reading it.
    QList<T> values;
    // Declared after values, so it is destroyed before the list its callback appends to.
    Subscription sub;
    explicit Collector(const Stream<T> &stream)
    {
        // The callback holds this Collector's address, so the object must stay where it was built;
        // a copy or a move would leave the callback writing to the old one.
        sub = stream.listen([this](const T &v) { values << v; });
    }
};

QDateTime utcSeconds(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC); }

// Sort and createdSecs decide the place in allProfiles and which of two profiles with the same key
// is picked, so tests about order set both.
Profile makeProfile(const QString &id, const QString &baseUrl, const QString &email, int sort = 0,
                    qint64 createdSecs = 1'700'000'000)
{
    Profile p;
    p.id = id;
    p.baseUrl = baseUrl;
    p.email = email;
    p.name = QStringLiteral("name of ") + id;
    // Not zero, so that the sign-out test can tell a cleared user id from one that was never set.
    p.userId = 42;
    p.sort = sort;
    p.createdAt = utcSeconds(createdSecs);
    return p;
}

// Account, recipients and content are the same for each call; the subject is what tells two
// drafts, or two saves of one draft, apart. Attachment paths are left at their default and set by
// the tests that need them.
DraftValues draftValues(const QString &profileId, const QString &subject)
{
    DraftValues v;
    v.profileId = profileId;
    v.accountEmail = QStringLiteral("me@x.y");
    v.recipientsJson = QStringLiteral("[\"a@x.y\"]");
    v.subject = subject;
    v.content = QStringLiteral("{\"doc\":1}");
    return v;
}

} // namespace

// Each test works on its own database file with a clock it moves by hand. DAO calls are
// asynchronous and are waited for with syncWait; streams deliver later, so a test calls settle()
// before it looks at what a Collector got. Raw SQL through db() is used to set up rows the DAO
// calls would not leave behind, such as a draft without uid, and to count rows.
class TestDao : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run; tests are kept apart by numbered subfolders, not by a new
    // temporary folder.
    QTemporaryDir _dir;
    int _seq = 0;
    // In milliseconds, and on a whole second, so that dividing by 1000 for comparisons with
    // second-based times drops nothing. Declared before the DAO that is given the clock, so it is
    // destroyed after it.
    FakeClock _clock{1'700'000'000'000};
    // Shared, because CoreDraftStore takes the shared pointer while the DAOs below are built on a
    // plain reference. The DAOs therefore have to go before this is released.
    std::shared_ptr<AppDatabase> _db;
    std::unique_ptr<LocalDao> _local;
    std::unique_ptr<ProfileDao> _profiles;
    std::unique_ptr<ReminderDao> _reminders;
    QString _attachments; // the draft attachment folder of this test

    Database &db() { return _db->database(); }

    // A table name cannot be bound as an SQL parameter, so it is put into the text, while the
    // profile id is bound. This works for tables with a profile_id column; compose_pages is
    // counted with its own query. A result of -1 means the query gave no value.
    qint64 countRows(const QString &table, const QString &profileId)
    {
        // Table names come from the test itself.
        return syncWait(db().read([table, profileId](SqliteConnection &c) {
            return c.scalar<qint64>(QStringLiteral("SELECT count(*) FROM ") + table + QStringLiteral(" WHERE profile_id = ?"),
                                    profileId)
                .value_or(-1);
        }));
    }

    // Runs one statement whose single placeholder is the profile id, so the SQL passed in must
    // contain exactly one question mark.
    void exec(const QString &sql, const QString &profileId)
    {
        syncWait(db().write([sql, profileId](SqliteConnection &c) { c.execute(sql, profileId); }));
    }

    // Lets queued database work and stream deliveries run.
    void settle()
    {
        // The order matters: the empty read gives the database its turn first, and only then are
        // the resulting deliveries drained from the event loop.
        syncWait(db().read([](SqliteConnection &) {}));
        drainEvents();
    }

    // Puts an outbox row straight into the given status, so a test can start from "sending" or
    // "failed" without walking through the calls that lead there. Returns the row id, which later
    // order checks rely on.
    qint64 entry(const QString &status, qint64 attempts, std::optional<QDateTime> scheduledAt = std::nullopt,
                 const QString &profileId = profileA)
    {
        return syncWait(_local->enqueue(profileId, QStringLiteral("{}"), attempts, scheduledAt, status));
    }

    // Creates a real file in this test's attachment folder and returns its path. The file is
    // closed when f goes out of scope, so it is complete by the time the caller uses it.
    QString attachmentFile(const QString &name)
    {
        const QString path = QDir(_attachments).filePath(name);
        QFile f(path);
        // QVERIFY expands to a plain return, which does not compile in a function that returns a
        // QString, so a failure here ends the run instead.
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write fixture file");
        f.write("x");
        return path;
    }

private slots:
    // Qt Test calls this before each test function and again for each data row, so two rows of one
    // test do not share a database either.
    void init()
    {
        QVERIFY(_dir.isValid());
        // The first run uses db1 and support1, the next db2 and support2, and so on. Without the
        // step, rows left by one test would be found by the next.
        ++_seq;
        _db = std::make_shared<AppDatabase>(_dir.filePath(QStringLiteral("db%1/orvale.sqlite").arg(_seq)));
        _local = std::make_unique<LocalDao>(*_db, _clock);
        _attachments = _dir.filePath(QStringLiteral("support%1/tavrin_draft_sync/attachments").arg(_seq));
        // The folder must exist before attachmentFile opens a file in it, since opening a file
        // does not create its parent folder.
        QVERIFY(QDir().mkpath(_attachments));
        // Applies to this LocalDao only. The store tests go through the database's own DAO and set
        // the folder there again.
        _local->setDraftAttachmentFolder(_attachments);
        _profiles = std::make_unique<ProfileDao>(*_db);
        _reminders = std::make_unique<ReminderDao>(*_db);
        // The clock outlives a test, so seconds added by an earlier test have to be taken back
        // here.
        _clock.setNow(1'700'000'000'000);
    }

    void cleanup()
    {
        // The DAOs were built on *_db and are released before it. Events are drained last, so that
        // deliveries still queued by this test do not run in the next one.
        _local.reset();
        _profiles.reset();
        _reminders.reset();
        _db.reset();
        drainEvents();
    }

    // ---- outbox ----

    void nextPendingIsDueAtExactlyNow()
    {
        const QDateTime now = _clock.nowUtc();
        // Queued first so that it gets the lower id. It is due one second from now, so it must be
        // passed over until the clock moves, even though it leads by id.
        const qint64 later = entry(LocalDao::statusPending, 0, now.addSecs(1));
        QCOMPARE(syncWait(_local->nextPending(profileA)), std::nullopt);
        const qint64 atNow = entry(LocalDao::statusPending, 0, now);
        auto next = syncWait(_local->nextPending(profileA));
        QVERIFY(next);
        // The row scheduled for exactly now is due: the comparison includes the boundary.
        QCOMPARE(next->id, atNow);
        QCOMPARE(next->scheduledAt, std::optional<QDateTime>(now));

        // Once the later one is due it is first by id.
        _clock.advanceSeconds(1);
        // Both rows are due now, and the earlier schedule of atNow does not help it. Order among
        // due rows follows the id, not the time.
        QCOMPARE(syncWait(_local->nextPending(profileA))->id, later);
    }

    void nextPendingSkipsOtherStatusesAndProfiles_data()
    {
        // Each row is a status that nextPending has to pass over until requeue sets the entry back
        // to pending.
        QTest::addColumn<QString>("status");
        QTest::newRow("unknown") << LocalDao::statusUnknown;
        QTest::newRow("failed") << LocalDao::statusFailed;
        QTest::newRow("sending") << LocalDao::statusSending;
    }

    void nextPendingSkipsOtherStatusesAndProfiles()
    {
        QFETCH(QString, status);
        const qint64 id = entry(status, 1);
        // This pending row of profile B would be returned if the query left out the profile.
        entry(LocalDao::statusPending, 0, std::nullopt, profileB);
        QCOMPARE(syncWait(_local->nextPending(profileA)), std::nullopt);
        // The result is the number of rows changed. Requeueing works from each of the three
        // statuses, and the checks below show that it leaves the attempt count at 1 instead of
        // starting over.
        QCOMPARE(syncWait(_local->requeue(id)), 1);
        auto next = syncWait(_local->nextPending(profileA));
        QVERIFY(next);
        QCOMPARE(next->id, id);
        QCOMPARE(next->lastError, std::nullopt);
        QCOMPARE(next->attempts, qint64(1));
    }

    void markFailedRaisesAttempts_data()
    {
        // A failure that may be retried goes back to pending and can be picked again; a permanent
        // one ends as failed and waits for the user.
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<QString>("status");
        QTest::newRow("retry") << false << LocalDao::statusPending;
        QTest::newRow("permanent") << true << LocalDao::statusFailed;
    }

    void markFailedRaisesAttempts()
    {
        QFETCH(bool, permanent);
        QFETCH(QString, status);
        const qint64 id = entry(LocalDao::statusPending, 2);
        // Marking as sending and then as failed is one attempt in total: the count is 2 before
        // both calls and 3 after them, so just one of the two may raise it.
        QCOMPARE(syncWait(_local->markSending(id)), 1);
        syncWait(_local->markFailed(id, QStringLiteral("网络不可用"), permanent));
        const auto row = syncWait(_local->findById(id));
        QVERIFY(row);
        QCOMPARE(row->status, status);
        QCOMPARE(row->attempts, qint64(3));
        QCOMPARE(row->lastError, std::optional<QString>(QStringLiteral("网络不可用")));
        // Stored times have second precision here: 1'700'000'000'000 ms divided by 1000 gives the
        // expected 1'700'000'000 s.
        QCOMPARE(row->lastAttemptAt, std::optional<QDateTime>(utcSeconds(_clock.nowMs() / 1000)));

        // An unknown id writes nothing.
        syncWait(_local->markFailed(id + 100, QStringLiteral("x")));
        // Still one row, whichever status it ended in, so the call with the unknown id did not
        // create an entry.
        QCOMPARE(syncWait(_local->attentionCount()), qint64(1));
    }

    // A send cut off by the end of the process may have reached the server: whether it was a
    // direct send's mark or an outbox entry, the user checks it ("unknown"), with the cut
    // attempt counted; it is never picked again on its own.
    void resetStuckSendingLeavesEveryInterruptedEntryUnknown()
    {
        // The two interrupted entries differ in their earlier attempts, 0 and 1, to show that the
        // history of an entry does not change its fate. The pending one is there to stay
        // untouched.
        const qint64 first = entry(LocalDao::statusSending, 0);
        const qint64 retry = entry(LocalDao::statusSending, 1);
        const qint64 waiting = entry(LocalDao::statusPending, 0);
        // Two rows changed: the pending entry is not counted.
        QCOMPARE(syncWait(_local->resetStuckSending()), 2);
        for (const qint64 id : {first, retry}) {
            const auto row = syncWait(_local->findById(id));
            QCOMPARE(row->status, LocalDao::statusUnknown);
            QCOMPARE(row->lastError, std::optional<QString>(QStringLiteral("发送过程中 App 退出，是否已送达未知")));
        }
        // The interrupted attempt is added to what was there: 0 becomes 1 here, and 1 becomes 2 on
        // the next line.
        QCOMPARE(syncWait(_local->findById(first))->attempts, qint64(1));
        QCOMPARE(syncWait(_local->findById(retry))->attempts, qint64(2));
        QCOMPARE(syncWait(_local->findById(waiting))->status, LocalDao::statusPending);
        // Nothing interrupted goes out again by itself.
        QCOMPARE(syncWait(_local->nextPending(profileA))->id, waiting);
        // Nothing is left in "sending", so a second call changes no row and raises no attempt
        // count again.
        QCOMPARE(syncWait(_local->resetStuckSending()), 0);
    }

    void watchOutboxListsFailedLastAndCountsAll()
    {
        // Listening starts before the rows exist, so the last emission has to come from the stream
        // noticing the writes. It takes no profile, so profile B's entry is expected in it too.
        Collector<QList<DbOutboxEntry>> seen(_local->watchOutbox());
        const qint64 failed = entry(LocalDao::statusFailed, 1);
        const qint64 pending = entry(LocalDao::statusPending, 0);
        const qint64 unknown = entry(LocalDao::statusUnknown, 1, std::nullopt, profileB);
        const qint64 sending = entry(LocalDao::statusSending, 0);
        settle();
        QVERIFY(!seen.values.isEmpty());
        QList<qint64> ids;
        for (const auto &row : seen.values.last())
            ids << row.id;
        // With ids 1 to 4 in the order of insertion, the list reads 2, 3, 4, 1: the failed entry
        // goes to the end and the others keep id order.
        QCOMPARE(ids, (QList<qint64>{pending, unknown, sending, failed}));
        // The count takes in all four statuses and both profiles.
        QCOMPARE(syncWait(_local->attentionCount()), qint64(4));

        // A sent entry is deleted, not kept with a "sent" status, so a second call finds no row
        // and returns 0.
        QCOMPARE(syncWait(_local->markSent(sending)), 1);
        QCOMPARE(syncWait(_local->markSent(sending)), 0);
        QCOMPARE(syncWait(_local->findById(sending)), std::nullopt);
        // Ids are never reused.
        QVERIFY(entry(LocalDao::statusPending, 0) > sending);
    }

    void clearScheduledAtMakesAnEntryDue()
    {
        // Due in a day, so nextPending has nothing until the schedule is cleared. The clock does
        // not move in this test, so the cleared schedule alone makes the entry due.
        const qint64 id = entry(LocalDao::statusPending, 0, _clock.nowUtc().addDays(1));
        QCOMPARE(syncWait(_local->nextPending(profileA)), std::nullopt);
        QCOMPARE(syncWait(_local->clearScheduledAt(id)), 1);
        QCOMPARE(syncWait(_local->nextPending(profileA))->id, id);
        QCOMPARE(syncWait(_local->recordLastError(id, QStringLiteral("e"))), 1);
        QCOMPARE(syncWait(_local->findById(id))->lastError, std::optional<QString>(QStringLiteral("e")));
        QCOMPARE(syncWait(_local->deleteOutboxEntry(id)), 1);
        // Zero rows in total: a deleted entry leaves nothing behind that would still ask for the
        // user's attention.
        QCOMPARE(syncWait(_local->attentionCount()), qint64(0));
    }

    // ---- drafts ----

    void createComposeDraftOpensAPage()
    {
        Collector<QList<DbDraft>> open(_local->watchOpenDrafts());
        // Creates the draft and opens its compose page in one call; the test never calls
        // markComposeOpen before it checks the open list.
        const qint64 id = syncWait(_local->createComposeDraft(profileA, {.subject = QStringLiteral("hi")}));
        settle();
        const auto draft = syncWait(_local->findDraft(id));
        QVERIFY(draft);
        QCOMPARE(draft->rev, qint64(1));
        // No attachments are stored as an empty JSON array, not as an empty string.
        QCOMPARE(draft->attachmentPathsJson, QStringLiteral("[]"));
        // A lower-case version 4 UUID without braces: the third group begins with 4 and the fourth
        // with 8, 9, a or b. QUuid's default text form has braces and would not match.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(draft->uid)
                    .hasMatch());
        QCOMPARE(open.values.last().size(), 1);
        QCOMPARE(open.values.last().first().id, id);

        // Closing takes the draft off the open list but keeps the draft itself, which is why it
        // can be reopened by the same id below.
        syncWait(_local->closeComposePage(id));
        settle();
        QVERIFY(open.values.last().isEmpty());
        // Called twice on purpose: marking an open page again must neither fail nor list the draft
        // twice.
        syncWait(_local->markComposeOpen(id));
        syncWait(_local->markComposeOpen(id));
        settle();
        QCOMPARE(open.values.last().size(), 1);
    }

    void saveDraftRaisesRevAndKeepsUid()
    {
        // Without an id a row is inserted; with one, that row is updated and the same id comes
        // back.
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("one"))));
        const auto first = syncWait(_local->findDraft(id));
        QCOMPARE(first->rev, qint64(1));
        QVERIFY(!first->uid.isEmpty());
        auto values = draftValues(profileA, QStringLiteral("two"));
        values.attachmentPaths = {QStringLiteral("/home/me/a.pdf")};
        QCOMPARE(syncWait(_local->saveDraft(id, values)), id);
        const auto second = syncWait(_local->findDraft(id));
        QCOMPARE(second->rev, qint64(2));
        // The uid has to survive saves, since it is what remote copies and tombstones are matched
        // by.
        QCOMPARE(second->uid, first->uid);
        QCOMPARE(second->subject, QStringLiteral("two"));
        QCOMPARE(second->attachmentPathsJson, QStringLiteral("[\"/home/me/a.pdf\"]"));

        // A draft without uid gets one at its next save.
        syncWait(db().write([id](SqliteConnection &c) { c.execute(QStringLiteral("UPDATE drafts SET uid = '' WHERE id = ?"), id); }));
        syncWait(_local->saveDraft(id, values));
        // The uid was emptied with raw SQL just before this save, so the row here shows what
        // saveDraft does about it.
        const auto third = syncWait(_local->findDraft(id));
        QVERIFY(!third->uid.isEmpty());
        QVERIFY(third->uid != first->uid);
        // Insert 1, first save 2, this save 3. The raw update in between did not count as a
        // revision.
        QCOMPARE(third->rev, qint64(3));
    }

    void savingAVanishedDraftKeepsTheText()
    {
        const qint64 id = syncWait(_local->createComposeDraft(profileA));
        const QString uid = syncWait(_local->findDraft(id))->uid;
        // Deleted from another device while the page is open.
        syncWait(_local->deleteRemoteDraft(profileA, uid));
        // A partial update changes no row and returns 0 when the draft is gone; it does not bring
        // it back. Its caller has to notice the 0 and do a full save, or the text is lost.
        QCOMPARE(syncWait(_local->updateDraftFields(id, {.subject = QStringLiteral("lost?")})), 0);

        Collector<QList<DbDraft>> open(_local->watchOpenDrafts());
        // The id no longer exists, so saveDraft falls back to inserting a new row. It also opens a
        // compose page for it, as the open list shows without any call to markComposeOpen.
        const qint64 newId = syncWait(_local->saveDraft(id, draftValues(profileA, QStringLiteral("keep me"))));
        settle();
        QCOMPARE(open.values.last().size(), 1);
        QCOMPARE(open.values.last().first().id, newId);
        // The page has to go on with the returned id. Saving under the old one again would find no
        // row and insert another.
        QVERIFY(newId != id);
        const auto row = syncWait(_local->findDraft(newId));
        QVERIFY(row);
        QCOMPARE(row->subject, QStringLiteral("keep me"));
        QCOMPARE(row->content, QStringLiteral("{\"doc\":1}"));
        QCOMPARE(row->rev, qint64(1));
        // A fresh uid keeps the rescued text apart from the deleted draft: with the old one,
        // applying the same remote deletion again would remove it.
        QVERIFY(!row->uid.isEmpty() && row->uid != uid);
        QCOMPARE(syncWait(_local->findDraft(id)), std::nullopt);
    }

    void updateDraftFieldsWritesOnlyWhatIsGiven()
    {
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("s"))));
        const auto before = syncWait(_local->findDraft(id));
        // Moves the clock so that a changed updatedAt can be told from an unchanged one.
        _clock.advanceSeconds(10);
        QCOMPARE(syncWait(_local->updateDraftFields(id, {.subject = QStringLiteral("new")})), 1);
        auto after = syncWait(_local->findDraft(id));
        QCOMPARE(after->subject, QStringLiteral("new"));
        QCOMPARE(after->rev, before->rev + 1);
        QCOMPARE(after->updatedAt, before->updatedAt.addSecs(10));
        // The three fields that are expected to change are set back, so the comparison of whole
        // rows covers the remaining fields without naming them, including ones added later if the
        // row's comparison takes them in.
        after->subject = before->subject;
        after->rev = before->rev;
        after->updatedAt = before->updatedAt;
        QCOMPARE(*after, *before);
    }

    void deleteDraftWritesTombstone_data()
    {
        QTest::addColumn<qint64>("storedRev"); // 0: none stored
        // The deleted draft is at rev 4, so its own tombstone would get rev 5. A stored 9 is
        // higher and stays, a stored 3 is lower and is raised to 5: a tombstone's rev never goes
        // down here.
        QTest::addColumn<qint64>("expected");
        QTest::newRow("stored 9 wins") << qint64(9) << qint64(9);
        QTest::newRow("stored 3 loses") << qint64(3) << qint64(5);
        QTest::newRow("none stored") << qint64(0) << qint64(5);
    }

    void deleteDraftWritesTombstone()
    {
        QFETCH(qint64, storedRev);
        QFETCH(qint64, expected);
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("s"))));
        for (int i = 0; i < 3; ++i)
            syncWait(_local->saveDraft(id, draftValues(profileA, QStringLiteral("s"))));
        const auto draft = syncWait(_local->findDraft(id));
        // One insert and three saves give rev 4, the base for the expected values.
        QCOMPARE(draft->rev, qint64(4));
        if (storedRev > 0)
            syncWait(db().write([draft, storedRev](SqliteConnection &c) {
                // An older tombstone for the same profile and uid, written directly because a live
                // draft with a tombstone is not what deleteDraft leaves behind.
                c.execute(QStringLiteral("INSERT INTO draft_tombstones (profile_id, uid, rev, deleted_at) VALUES (?, ?, ?, 1)"),
                          draft->profileId, draft->uid, storedRev);
            }));
        // Makes sure there is a page row, so that the count of 0 at the end means it was removed
        // with the draft.
        syncWait(_local->markComposeOpen(id));

        const auto tombstone = syncWait(_local->deleteDraft(id));
        QVERIFY(tombstone);
        QCOMPARE(tombstone->rev, expected);
        QCOMPARE(tombstone->uid, draft->uid);
        // One entry, equal to the returned one: a stored tombstone is updated in place, not joined
        // by a second.
        QCOMPARE(syncWait(_local->listDraftTombstones()), QList<DbDraftTombstone>{*tombstone});
        QCOMPARE(syncWait(_local->findDraft(id)), std::nullopt);
        QCOMPARE(syncWait(db().read([](SqliteConnection &c) {
                     return c.scalar<qint64>(QStringLiteral("SELECT count(*) FROM compose_pages")).value_or(-1);
                 })),
                 qint64(0));
    }

    // A tombstone is found by its uid, so a draft without one has nothing to record.
    void deleteDraftWithoutUidWritesNoTombstone()
    {
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("s"))));
        syncWait(db().write([id](SqliteConnection &c) { c.execute(QStringLiteral("UPDATE drafts SET uid = '' WHERE id = ?"), id); }));
        QCOMPARE(syncWait(_local->deleteDraft(id)), std::nullopt);
        QVERIFY(syncWait(_local->listDraftTombstones()).isEmpty());
        QCOMPARE(syncWait(_local->findDraft(id)), std::nullopt);
        // An empty result therefore has two meanings: the draft had no uid and was deleted, or
        // there was no such draft. Callers cannot tell them apart from it.
        QCOMPARE(syncWait(_local->deleteDraft(id)), std::nullopt);
    }

    void pruneComposePagesRemovesOrphans()
    {
        const qint64 kept = syncWait(_local->createComposeDraft(profileA));
        const qint64 gone = syncWait(_local->createComposeDraft(profileA));
        // Deleting around the DAO leaves the page row behind, whereas deleteDraft takes it along.
        syncWait(db().write([gone](SqliteConnection &c) { c.execute(QStringLiteral("DELETE FROM drafts WHERE id = ?"), gone); }));
        QCOMPARE(syncWait(_local->pruneComposePages()), 1);
        const auto pages = syncWait(db().read([](SqliteConnection &c) {
            // Reads the first row of the table; it identifies the survivor because pruning removed
            // the other one.
            return c.scalar<qint64>(QStringLiteral("SELECT draft_id FROM compose_pages")).value_or(-1);
        }));
        QCOMPARE(pages, kept);
    }

    void applyRemoteDraftReplacesInPlace()
    {
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("local"))));
        for (int i = 0; i < 4; ++i)
            syncWait(_local->saveDraft(id, draftValues(profileA, QStringLiteral("local"))));
        const auto local = syncWait(_local->findDraft(id));
        // One insert and four saves. The test needs a local rev above the remote rev 2.
        QCOMPARE(local->rev, qint64(5));
        // This tombstone has rev 7, which is also above the remote rev.
        syncWait(db().write([local](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO draft_tombstones (profile_id, uid, rev, deleted_at) VALUES (?, ?, 7, 1)"),
                      local->profileId, local->uid);
        }));

        // Given with an offset of eight hours, so 12:00 here is 04:00 UTC. The check below expects
        // the UTC form back.
        const QDateTime remoteTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone(3600 * 8));
        syncWait(_local->applyRemoteDraft({.profileId = profileA,
                                           .uid = local->uid,
                                           .rev = 2,
                                           .accountEmail = QStringLiteral("other@x.y"),
                                           .recipientsJson = QString(),
                                           .subject = QStringLiteral("remote"),
                                           .content = QStringLiteral("{}"),
                                           .attachmentPaths = {},
                                           .updatedAt = remoteTime}));
        const auto drafts = syncWait(_local->draftsByUid(local->uid));
        QCOMPARE(drafts.size(), 1);
        // The row id stays the same, so whatever refers to the draft by its local id still finds
        // it.
        QCOMPARE(drafts.first().id, id);
        // The remote rev 2 replaces the local 5 and is not stopped by the tombstone's 7:
        // applyRemoteDraft does not compare revisions. Whoever calls it has to decide which side
        // wins before.
        QCOMPARE(drafts.first().rev, qint64(2));
        QCOMPARE(drafts.first().subject, QStringLiteral("remote"));
        QCOMPARE(drafts.first().updatedAt, remoteTime.toUTC());
        QVERIFY(syncWait(_local->listDraftTombstones()).isEmpty());

        // An empty uid writes nothing.
        syncWait(_local->applyRemoteDraft({.profileId = profileA, .uid = QString(), .updatedAt = remoteTime}));
        QCOMPARE(countRows(QStringLiteral("drafts"), profileA), 1);
        QVERIFY(syncWait(_local->draftsByUid(QString())).isEmpty());
    }

    void applyRemoteDraftRefusesAUidOfAnotherProfile()
    {
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("mine"))));
        const QString uid = syncWait(_local->findDraft(id))->uid;
        // A successful apply drops the tombstone of that profile and uid, so this row is the
        // witness for the rollback: it must still be there after the refusal.
        syncWait(db().write([uid](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO draft_tombstones (profile_id, uid, rev, deleted_at) VALUES (?, ?, 3, 1)"),
                      profileB, uid);
        }));
        bool refused = false;
        // syncWait passes on the exception of the database work, so the constraint error can be
        // caught here.
        try {
            syncWait(_local->applyRemoteDraft(
                {.profileId = profileB, .uid = uid, .rev = 9, .subject = QStringLiteral("theirs"), .updatedAt = _clock.nowUtc()}));
        } catch (const SqliteConstraintError &e) {
            // A uid is unique over the whole drafts table, not per profile. The insert for profile
            // B therefore collides with profile A's row and is refused, instead of taking that row
            // over.
            refused = e.isUnique();
        }
        QVERIFY(refused);
        QCOMPARE(countRows(QStringLiteral("drafts"), profileB), 0);
        // The transaction left the tombstone of profile B too.
        QCOMPARE(countRows(QStringLiteral("draft_tombstones"), profileB), 1);
        QCOMPARE(syncWait(_local->findDraft(id))->subject, QStringLiteral("mine"));
    }

    void applyRemoteDraftKeepsOnlyConfinedAttachments()
    {
        const QString inside = attachmentFile(QStringLiteral("0123abcd"));
        // The folder is support/tavrin_draft_sync/attachments below the test folder, so three
        // steps up lead to the test folder itself and to the file created next. The text of the
        // path still begins with the attachment folder.
        const QString escapeByDots = _attachments + QStringLiteral("/../../../outside.txt");
        QFile outsideFile(_dir.filePath(QStringLiteral("outside.txt")));
        QVERIFY(outsideFile.open(QIODevice::WriteOnly));
        outsideFile.close();
        // By its name the link lies inside the folder, but its target is outside, so the check has
        // to follow links.
        const QString link = QDir(_attachments).filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(outsideFile.fileName(), link));
        // The opposite case: the path contains dots but still ends at the file inside. The sub
        // folder is created because the file system needs it to resolve the path.
        const QString dotsInside = _attachments + QStringLiteral("/sub/../0123abcd");
        QVERIFY(QDir(_attachments).mkpath(QStringLiteral("sub")));

        // Must exist before the call, so that it catches what the apply logs.
        DebugLogCapture log;
        syncWait(_local->applyRemoteDraft({.profileId = profileA,
                                           .uid = QStringLiteral("u-1"),
                                           .rev = 3,
                                           .subject = QStringLiteral("with files"),
                                           .attachmentPaths = {QStringLiteral("/etc/passwd"), inside, escapeByDots, link,
                                                               dotsInside, QStringLiteral("relative/0123abcd")},
                                           .updatedAt = _clock.nowUtc()}));
        const auto drafts = syncWait(_local->draftsByUid(QStringLiteral("u-1")));
        QCOMPARE(drafts.size(), 1);
        QCOMPARE(drafts.first().subject, QStringLiteral("with files"));
        // Of six paths, two are kept, in their given order and in their given spelling: the one
        // with dots is stored as it came, not in its resolved form. The draft itself is stored all
        // the same.
        QCOMPARE(decodeAttachmentPaths(drafts.first().attachmentPathsJson), (QStringList{inside, dotsInside}));
        QVERIFY(log.contains(QStringLiteral("u-1")));
        // The log names the draft by uid but must not repeat the refused paths.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("passwd")) && !line.contains(QStringLiteral("outside")), qPrintable(line));
    }

    void applyRemoteDraftKeepsFilesAttachedHere()
    {
        // A file the user attached on this device stays when the draft comes back (healing,
        // conflict copies); the same path in another profile's remote draft does not.
        auto values = draftValues(profileA, QStringLiteral("s"));
        // Outside the attachment folder, so a remote draft that brought this path as new would
        // lose it.
        values.attachmentPaths = {QStringLiteral("/home/me/report.pdf")};
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, values));
        const QString uid = syncWait(_local->findDraft(id))->uid;
        const QString inside = attachmentFile(QStringLiteral("feed"));
        // Profile A's stored draft already lists the first path, so it is kept next to the file
        // from the attachment folder.
        syncWait(_local->applyRemoteDraft({.profileId = profileA,
                                           .uid = uid,
                                           .rev = 2,
                                           .attachmentPaths = {QStringLiteral("/home/me/report.pdf"), inside},
                                           .updatedAt = _clock.nowUtc()}));
        QCOMPARE(decodeAttachmentPaths(syncWait(_local->findDraft(id))->attachmentPathsJson),
                 (QStringList{QStringLiteral("/home/me/report.pdf"), inside}));
        syncWait(_local->applyRemoteDraft({.profileId = profileB,
                                           .uid = QStringLiteral("b-1"),
                                           .rev = 1,
                                           .attachmentPaths = {QStringLiteral("/home/me/report.pdf")},
                                           .updatedAt = _clock.nowUtc()}));
        // The draft of profile B is stored, just without the path: refusing a file does not refuse
        // the text.
        QCOMPARE(syncWait(_local->draftsByUid(QStringLiteral("b-1"))).first().attachmentPathsJson, QStringLiteral("[]"));
    }

    void isPathInsideFolderResolvesLinksAndDots_data()
    {
        QTest::addColumn<QString>("relative"); // to the test folder "root"
        QTest::addColumn<bool>("inside");
        QTest::newRow("file inside") << "root/a" << true;
        // A missing file counts as inside, since its place can be judged without the file.
        QTest::newRow("missing file inside") << "root/missing" << true;
        QTest::newRow("dots back inside") << "root/sub/../a" << true;
        QTest::newRow("dots out") << "root/../b" << false;
        // "root2" begins with the text "root", so a prefix comparison without the separator would
        // wrongly accept it.
        QTest::newRow("sibling with same prefix") << "root2/a" << false;
        // Only places below the folder count, not the folder itself; the next row shows that a
        // directory below it is refused as well.
        QTest::newRow("the folder itself") << "root" << false;
        QTest::newRow("sub folder") << "root/sub" << false;
        QTest::newRow("link to outside") << "root/out" << false;
        QTest::newRow("link to a file inside") << "root/in" << true;
        // The file name is plain, but a parent folder on the way is a link: root/outdir leads to
        // the test folder, so the path ends at its file b, outside root.
        QTest::newRow("folder link to outside") << "root/outdir/b" << false;
        // Unlike a missing plain file, a link without a target is refused: writing through it
        // could create a file elsewhere.
        QTest::newRow("dangling link") << "root/dangling" << false;
    }

    void isPathInsideFolderResolvesLinksAndDots()
    {
        QFETCH(QString, relative);
        QFETCH(bool, inside);
        QTemporaryDir tmp;
        const QDir base(tmp.path());
        QVERIFY(base.mkpath(QStringLiteral("root/sub")) && base.mkpath(QStringLiteral("root2")));
        for (const QString &name : {QStringLiteral("root/a"), QStringLiteral("root2/a"), QStringLiteral("b")}) {
            QFile f(base.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(base.filePath(QStringLiteral("b")), base.filePath(QStringLiteral("root/out"))));
        QVERIFY(QFile::link(base.filePath(QStringLiteral("root/a")), base.filePath(QStringLiteral("root/in"))));
        QVERIFY(QFile::link(tmp.path(), base.filePath(QStringLiteral("root/outdir"))));
        QVERIFY(QFile::link(base.filePath(QStringLiteral("nothing")), base.filePath(QStringLiteral("root/dangling"))));
        QCOMPARE(isPathInsideFolder(base.filePath(relative), base.filePath(QStringLiteral("root"))), inside);
        // Qt gives an empty canonical path for something that does not exist, and any text starts
        // with the empty text. A prefix check alone could thus say yes for an absent folder.
        QVERIFY(!isPathInsideFolder(base.filePath(QStringLiteral("root/a")), base.filePath(QStringLiteral("absent"))));
    }

    void deleteRemoteDraftRemovesDraftPageAndTombstone()
    {
        const qint64 id = syncWait(_local->createComposeDraft(profileA));
        const QString uid = syncWait(_local->findDraft(id))->uid;
        // A draft and a tombstone with the same uid at once, so the single call below has all
        // three kinds of rows to remove.
        syncWait(db().write([uid](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO draft_tombstones (profile_id, uid, rev, deleted_at) VALUES (?, ?, 3, 1)"),
                      profileA, uid);
        }));
        syncWait(_local->deleteRemoteDraft(profileA, uid));
        QCOMPARE(syncWait(_local->findDraft(id)), std::nullopt);
        // Unlike deleteDraft, no tombstone is written: the deletion came from the remote side and
        // must not be reported back to it as a new one.
        QVERIFY(syncWait(_local->listDraftTombstones()).isEmpty());
        QCOMPARE(syncWait(db().read([](SqliteConnection &c) {
                     return c.scalar<qint64>(QStringLiteral("SELECT count(*) FROM compose_pages")).value_or(-1);
                 })),
                 qint64(0));
    }

    void listsAndTombstoneRemoval()
    {
        const qint64 older = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("1"))));
        _clock.advanceSeconds(5);
        const qint64 newer = syncWait(_local->saveDraft(std::nullopt, draftValues(profileB, QStringLiteral("2"))));
        const qint64 sameTime = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("3"))));
        const qint64 unsynced = syncWait(_local->saveDraft(std::nullopt, draftValues(profileA, QStringLiteral("4"))));
        // Without a uid this draft is known to this device only.
        syncWait(db().write([unsynced](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE drafts SET uid = '' WHERE id = ?"), unsynced);
        }));
        QList<qint64> ids;
        for (const auto &d : syncWait(_local->listAllDrafts()))
            ids << d.id;
        // Newest change first. The last three drafts share one time, five seconds after the first,
        // and the higher id wins the tie. The draft without uid is left out.
        QCOMPARE(ids, (QList<qint64>{sameTime, newer, older}));

        Collector<QList<DbDraft>> ofA(_local->watchDrafts(profileA));
        settle();
        // The per-profile stream does include the draft without uid: older, sameTime and unsynced
        // make 3.
        QCOMPARE(ofA.values.last().size(), 3);

        QStringList uids;
        for (const qint64 id : {older, sameTime}) {
            // Sets the two deletions one second apart so that their order is certain. The deletion
            // of newer below shares its time with the second, so only the first place is checked.
            _clock.advanceSeconds(1);
            uids << syncWait(_local->deleteDraft(id))->uid;
        }
        const QString uidB = syncWait(_local->deleteDraft(newer))->uid;
        const auto tombstones = syncWait(_local->listDraftTombstones());
        QCOMPARE(tombstones.size(), 3);
        QCOMPARE(tombstones.first().uid, uids.first()); // oldest deletion first
        // An empty list removes nothing.
        syncWait(_local->deleteTombstones(profileA, {}));
        QCOMPARE(syncWait(_local->listDraftTombstones()).size(), 3);
        // Profile B's uid is passed along with profile A's id. A tombstone has to match both, so
        // that one stays.
        syncWait(_local->deleteTombstones(profileA, uids + QStringList{uidB}));
        const auto left = syncWait(_local->listDraftTombstones());
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().uid, uidB);
        settle();
        // Only the draft without uid is left for profile A.
        QCOMPARE(ofA.values.last().size(), 1);
    }

    // ---- recipients ----

    void recordRecipientsTrimsAndCounts()
    {
        syncWait(_local->recordRecipients(profileA, {{QStringLiteral("a@x.y"), QStringLiteral("A")}}));
        // Counted on from 1: the entry with the leading space is trimmed and makes 2, the next
        // makes 3, and the blank one is skipped. Repeats within one call count separately.
        syncWait(_local->recordRecipients(
            profileA, {{QStringLiteral(" a@x.y"), QStringLiteral("A1")}, {QStringLiteral("a@x.y"), QStringLiteral("A2")},
                       {QStringLiteral("   "), QStringLiteral("blank")}, {QStringLiteral("A@x.y"), QString()}}));
        syncWait(_local->recordRecipients(profileB, {{QStringLiteral("a@x.y"), QString()}}));
        // An empty query matches all recipients of the profile.
        const auto rows = syncWait(_local->suggestRecipients(profileA, QString()));
        QCOMPARE(rows.size(), 2); // addresses are compared as stored: "A@x.y" is its own row
        QCOMPARE(rows.first().address, QStringLiteral("a@x.y"));
        QCOMPARE(rows.first().useCount, qint64(3));
        // The latest name given for an address replaces the earlier "A" and "A1".
        QCOMPARE(rows.first().name, QStringLiteral("A2"));
        QCOMPARE(countRows(QStringLiteral("recipients_history"), profileB), 1);
    }

    void suggestRecipientsMatchesNamesAndLimits()
    {
        QList<Recipient> many;
        // Ten matching names, more than the list returns, so that the limit shows.
        for (int i = 0; i < 10; ++i)
            many << Recipient{QStringLiteral("user%1@x.y").arg(i), QStringLiteral("Li %1").arg(i)};
        syncWait(_local->recordRecipients(profileA, many));
        syncWait(_local->recordRecipients(profileA, {{QStringLiteral("zhang@x.y"), QStringLiteral("Zhang")}}));
        // Recorded a second time to raise its use count to 2 while the others stay at 1.
        syncWait(_local->recordRecipients(profileA, {{QStringLiteral("user7@x.y"), QStringLiteral("Li 7")}}));
        const auto rows = syncWait(_local->suggestRecipients(profileA, QStringLiteral("li")));
        // The query "li" finds "Li" regardless of case and the result stops at 8 of the 10
        // matches.
        QCOMPARE(rows.size(), 8);
        QCOMPARE(rows.first().address, QStringLiteral("user7@x.y")); // most used first
        for (const auto &row : rows)
            QVERIFY(row.name.startsWith(QStringLiteral("Li ")));
        QVERIFY(syncWait(_local->suggestRecipients(profileB, QStringLiteral("li"))).isEmpty());
    }

    void suggestRecipientsTakesWildcardsLiterally_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // As an SQL wildcard the percent sign would match all five addresses, and the underscore
        // in the next row any address with at least one character.
        QTest::newRow("percent") << "%" << QStringList{QStringLiteral("100%@x.y")};
        QTest::newRow("underscore") << "_" << QStringList{QStringLiteral("a_b@x.y")};
        QTest::newRow("backslash") << "\\" << QStringList{QStringLiteral("back\\slash@x.y")};
        // A backslash followed by a percent sign. No address has the two side by side; if the
        // backslash were read as an escape, the query would find "100%@x.y".
        QTest::newRow("escaped-looking") << "\\%" << QStringList{};
        QTest::newRow("quote") << "'" << QStringList{QStringLiteral("o'neil@x.y")};
    }

    void suggestRecipientsTakesWildcardsLiterally()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // No names are given, so the matches can come from the addresses alone.
        syncWait(_local->recordRecipients(
            profileA, {{QStringLiteral("100%@x.y"), QString()}, {QStringLiteral("a_b@x.y"), QString()},
                       {QStringLiteral("plain@x.y"), QString()}, {QStringLiteral("back\\slash@x.y"), QString()},
                       {QStringLiteral("o'neil@x.y"), QString()}}));
        QStringList found;
        for (const auto &row : syncWait(_local->suggestRecipients(profileA, query)))
            found << row.address;
        QCOMPARE(found, expected);
    }

    void pruneRecipientsKeepsTheMostRecent200()
    {
        QList<Recipient> batch;
        for (int i = 0; i < 200; ++i)
            batch << Recipient{QStringLiteral("r%1@x.y").arg(i), QString()};
        // One second older than the 200 that follow, so of 201 rows exactly this one falls out.
        syncWait(_local->recordRecipients(profileA, {{QStringLiteral("oldest@x.y"), QString()}}));
        _clock.advanceSeconds(1);
        syncWait(_local->recordRecipients(profileA, batch));
        // The same address under profile B shows that pruning A leaves B's history alone.
        syncWait(_local->recordRecipients(profileB, {{QStringLiteral("oldest@x.y"), QString()}}));
        syncWait(_local->pruneRecipients(profileA));
        QCOMPARE(countRows(QStringLiteral("recipients_history"), profileA), 200);
        QVERIFY(syncWait(_local->suggestRecipients(profileA, QStringLiteral("oldest"))).isEmpty());
        QCOMPARE(countRows(QStringLiteral("recipients_history"), profileB), 1);
        // At exactly 200 there is nothing to remove, so pruning again changes nothing.
        syncWait(_local->pruneRecipients(profileA));
        QCOMPARE(countRows(QStringLiteral("recipients_history"), profileA), 200);
    }

    // ---- profiles ----

    void profilesAreOrderedAndUpdatedByField()
    {
        // Inserted in a different order than the expected one. "first" leads by its sort value 0
        // despite the latest creation time; the other two share sort 1, and creation time 50 comes
        // before 100.
        syncWait(_profiles->upsertProfile(makeProfile(profileB, QStringLiteral("https://b.x/api"), QStringLiteral("b@x.y"), 1, 100)));
        syncWait(_profiles->upsertProfile(makeProfile(profileA, QStringLiteral("https://a.x/api"), QStringLiteral("a@x.y"), 1, 50)));
        syncWait(_profiles->upsertProfile(makeProfile(QStringLiteral("first"), QStringLiteral("https://c.x/api"), QString(), 0, 900)));
        QStringList ids;
        for (const auto &p : syncWait(_profiles->allProfiles()))
            ids << p.id;
        QCOMPARE(ids, (QStringList{QStringLiteral("first"), profileA, profileB}));

        syncWait(_profiles->updateProfileFields(profileA, {.lastSyncAt = utcSeconds(1234)}));
        const auto before = syncWait(_profiles->findProfile(profileA));
        syncWait(_profiles->updateProfileFields(profileA, {.name = QStringLiteral("renamed")}));
        auto after = syncWait(_profiles->findProfile(profileA));
        QCOMPARE(after->name, QStringLiteral("renamed"));
        // Sets the one changed field back, so the whole-row comparison proves that the update left
        // the rest alone, the sync time included.
        after->name = before->name;
        QCOMPARE(*after, *before);
        QCOMPARE(before->lastSyncAt, std::optional<QDateTime>(utcSeconds(1234)));

        // An upsert without a sync time keeps the stored one.
        syncWait(_profiles->upsertProfile(makeProfile(profileA, QStringLiteral("https://a.x/api"), QStringLiteral("new@x.y"), 1, 50)));
        after = syncWait(_profiles->findProfile(profileA));
        QCOMPARE(after->email, QStringLiteral("new@x.y"));
        QCOMPARE(after->lastSyncAt, std::optional<QDateTime>(utcSeconds(1234)));
        QCOMPARE(syncWait(_profiles->findProfile(QStringLiteral("nobody"))), std::nullopt);
    }

    void mailboxesAreReplacedAndTrimmed()
    {
        MailboxAccount one;
        one.accountId = 1;
        one.email = QStringLiteral("one@x.y");
        one.userId = 7;
        one.sort = 1;
        one.createTime = QStringLiteral("2024-01-01 00:00:00");
        MailboxAccount two;
        two.accountId = 2;
        two.email = QStringLiteral("two@x.y");
        two.sort = 5;
        syncWait(_profiles->upsertMailboxes(profileA, {one, two}));
        syncWait(_profiles->upsertMailboxes(profileB, {one}));
        // Only mailbox one is passed again, and mailbox two must still be there afterwards:
        // upserting does not remove what is not mentioned.
        one.name = QStringLiteral("renamed");
        syncWait(_profiles->upsertMailboxes(profileA, {one}));
        auto list = syncWait(_profiles->mailboxesOf(profileA));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].accountId, qint64(2)); // sort descending
        QCOMPARE(list[1].name, QStringLiteral("renamed"));
        // The mailbox went in with user id 7 and a creation time but comes back with the defaults.
        // These two fields are not kept, so code that needs them cannot take them from here.
        QCOMPARE(list[1].userId, qint64(0));
        QCOMPARE(list[1].createTime, std::nullopt);

        syncWait(_profiles->removeMailboxesNotIn(profileA, {2}));
        QCOMPARE(syncWait(_profiles->mailboxesOf(profileA)).size(), 1);
        // An empty list of ids to keep removes all mailboxes of the profile, so it may be passed
        // only when the account really has none, not when loading the list failed.
        syncWait(_profiles->removeMailboxesNotIn(profileA, {}));
        QVERIFY(syncWait(_profiles->mailboxesOf(profileA)).isEmpty());
        QCOMPARE(syncWait(_profiles->mailboxesOf(profileB)).size(), 1);
    }

    void capabilitiesRoundTrip()
    {
        QCOMPARE(syncWait(_profiles->loadCapabilities(profileA)), std::nullopt);
        InstanceCapabilities caps;
        caps.hasSend = ProbeState::available;
        caps.serverTitle = QStringLiteral("Site");
        caps.probedAt = utcSeconds(1'700'000'000);
        syncWait(_profiles->saveCapabilities(profileA, caps));
        QCOMPARE(syncWait(_profiles->loadCapabilities(profileA)), std::optional<InstanceCapabilities>(caps));
        syncWait(db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE capabilities SET payload = 'not json' WHERE profile_id = ?"), profileA);
        }));
        // A payload that cannot be read gives default capabilities, not an error. An empty result
        // stays reserved for a profile with nothing stored, as checked at the start.
        QCOMPARE(syncWait(_profiles->loadCapabilities(profileA)), std::optional<InstanceCapabilities>(InstanceCapabilities{}));

        syncWait(_profiles->saveCapabilities(ProfileDao::probeProfileId, caps));
        // Without an argument this removes the entry stored under the probe id; profile A's entry
        // stays.
        syncWait(_profiles->deleteCapabilities());
        QCOMPARE(syncWait(_profiles->loadCapabilities(ProfileDao::probeProfileId)), std::nullopt);
        QVERIFY(syncWait(_profiles->loadCapabilities(profileA)));
    }

    void wipesRemoveAProfilesDataAndPublishReset_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("clearProfileData") << true;
        QTest::newRow("deleteProfileCascade") << false;
    }

    void wipesRemoveAProfilesDataAndPublishReset()
    {
        QFETCH(bool, signOut);
        // Drafts are not in this list because the two wipes treat them differently; they are
        // checked separately below.
        const QStringList wiped{QStringLiteral("mails"),          QStringLiteral("attachments"),
                                QStringLiteral("mailboxes"),      QStringLiteral("sync_states"),
                                QStringLiteral("outbox_entries"), QStringLiteral("recipients_history"),
                                QStringLiteral("draft_tombstones"), QStringLiteral("reminders"),
                                QStringLiteral("capabilities")};
        // Both profiles get exactly one row in each listed table, so after the wipe 0 for A and 1
        // for B are clear answers.
        for (const QString &profileId : {profileA, profileB}) {
            syncWait(_profiles->upsertProfile(makeProfile(profileId, QStringLiteral("https://a.x/api"), QStringLiteral("a@x.y"))));
            exec(QStringLiteral("INSERT INTO mails (profile_id, email_id) VALUES (?, 1)"), profileId);
            exec(QStringLiteral("INSERT INTO attachments (profile_id, att_id, email_id) VALUES (?, 1, 1)"), profileId);
            exec(QStringLiteral("INSERT INTO sync_states (profile_id, scope) VALUES (?, 'inbox')"), profileId);
            MailboxAccount mailbox;
            mailbox.accountId = 1;
            syncWait(_profiles->upsertMailboxes(profileId, {mailbox}));
            entry(LocalDao::statusPending, 0, std::nullopt, profileId);
            syncWait(_local->recordRecipients(profileId, {{QStringLiteral("r@x.y"), QString()}}));
            // Creating and deleting a draft leaves its tombstone; the next line adds a draft that
            // stays.
            syncWait(_local->deleteDraft(syncWait(_local->createComposeDraft(profileId))));
            syncWait(_local->createComposeDraft(profileId));
            syncWait(_reminders->insert(profileId, 1, QString(), QString(), _clock.nowUtc(), _clock.nowUtc()));
            syncWait(_profiles->saveCapabilities(profileId, {}));
        }
        // Checked before the wipe as well, since a count of 0 afterwards proves nothing for a
        // table that was never filled.
        for (const QString &table : wiped)
            QVERIFY2(countRows(table, profileA) == 1, qPrintable(table));

        QList<MailStoreEvent> events;
        // The subscription has to stay in scope for the whole wipe, and the list it writes to is
        // declared before it so that it outlives it.
        Subscription sub = mailStoreChanges().listen([&](const MailStoreEvent &e) { events << e; });
        if (signOut)
            syncWait(_profiles->clearProfileData(profileA));
        else
            syncWait(_profiles->deleteProfileCascade(profileA));
        drainEvents();
        // Exactly one event for the whole wipe, not one per table, and it names the wiped profile
        // only.
        QVERIFY(events == (QList<MailStoreEvent>{MailStoreReset{profileA}}));

        for (const QString &table : wiped) {
            QVERIFY2(countRows(table, profileA) == 0, qPrintable(table));
            QVERIFY2(countRows(table, profileB) == 1, qPrintable(table));
        }
        const auto profile = syncWait(_profiles->findProfile(profileA));
        // Signing out keeps the profile row and its drafts: the user id goes from 42 to 0 and a
        // new login is asked for, while the address stays. The full delete below removes both.
        if (signOut) {
            QVERIFY(profile);
            QCOMPARE(profile->userId, qint64(0));
            QVERIFY(profile->needsLogin);
            QCOMPARE(profile->email, QStringLiteral("a@x.y"));
            QCOMPARE(countRows(QStringLiteral("drafts"), profileA), 1);
        } else {
            QCOMPARE(profile, std::nullopt);
            QCOMPARE(countRows(QStringLiteral("drafts"), profileA), 0);
        }
        QCOMPARE(countRows(QStringLiteral("drafts"), profileB), 1);
        QVERIFY(syncWait(_profiles->findProfile(profileB)));
    }

    void aFailedWipeChangesNothingAndPublishesNothing()
    {
        syncWait(_profiles->upsertProfile(makeProfile(profileA, QStringLiteral("https://a.x/api"), QStringLiteral("a@x.y"))));
        entry(LocalDao::statusPending, 0);
        // A trigger makes the last step of the wipe fail.
        syncWait(db().write([](SqliteConnection &c) {
            // RAISE(ABORT) makes SQLite refuse the delete with an error, at a point where the
            // outbox entry has already been removed within the same transaction.
            c.exec(QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON profiles BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }));
        QList<MailStoreEvent> events;
        Subscription sub = mailStoreChanges().listen([&](const MailStoreEvent &e) { events << e; });
        QVERIFY_THROWS_EXCEPTION(SqliteError, syncWait(_profiles->deleteProfileCascade(profileA)));
        drainEvents();
        // The reset must not be announced before the commit, or listeners would drop data that is
        // still in the database.
        QVERIFY(events.isEmpty());
        // The entry is back because the failed transaction was rolled back as a whole.
        QCOMPARE(countRows(QStringLiteral("outbox_entries"), profileA), 1);
    }

    // ---- reminders ----

    void remindersFireOnce()
    {
        const QDateTime at = utcSeconds(1'700'000'100);
        const qint64 first = syncWait(_reminders->insert(profileA, 7, QStringLiteral("s"), QStringLiteral("who"), at, at));
        // Due one second after the first, so a query at the time of the first finds one reminder
        // and not two.
        const qint64 second = syncWait(_reminders->insert(profileA, 7, QString(), QString(), at.addSecs(1), at));
        // A reminder is due at exactly its time, not just after it.
        auto due = syncWait(_reminders->due(at));
        QCOMPARE(due.size(), 1);
        QCOMPARE(due.first().id, first);
        QCOMPARE(syncWait(_reminders->markFired(first, at)), 1);
        // A fired reminder is not marked again: the result is 0 and the first firing time stays,
        // as checked below. A caller can use the result 1 to learn that it is the one to show the
        // reminder.
        QCOMPARE(syncWait(_reminders->markFired(first, at.addSecs(60))), 0);
        QCOMPARE(syncWait(_reminders->markFired(999, at)), 0);
        due = syncWait(_reminders->due(at.addSecs(3600)));
        QCOMPARE(due.size(), 1);
        QCOMPARE(due.first().id, second);
        const auto all = syncWait(_reminders->forMail(profileA, 7));
        // The list for a mail also contains reminders that have fired, unlike due().
        QCOMPARE(all.size(), 2);
        for (const auto &r : all)
            if (r.id == first)
                QCOMPARE(r.firedAt, std::optional<QDateTime>(at));
        QVERIFY(syncWait(_reminders->forMail(profileB, 7)).isEmpty());
    }

    // ---- core draft store ----

    void draftProfileKeyIsStable()
    {
        // sha256("https://mail.example.com\nme@example.com")
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash("https://mail.example.com\nme@example.com", QCryptographicHash::Sha256).toHex());
        // The host is put in lower case, and the address is trimmed and put in lower case, before
        // hashing. Two devices with different spellings thus reach the same key.
        QCOMPARE(draftProfileKey(QStringLiteral("https://Mail.Example.com"), QStringLiteral("  Me@Example.com ")), expected);
        // The surrounding spaces, the trailing slash and the "/api" part are removed, so a stored
        // API address gives the same key as the bare host.
        Profile p = makeProfile(profileA, QStringLiteral(" https://mail.example.com/api/ "), QStringLiteral("me@example.com"));
        QCOMPARE(draftProfileKeyOf(p), expected);
        QCOMPARE(expected.size(), 64);
        // Six characters are short enough to be shown whole, without the ellipsis; the
        // 64-character key below is cut to its first eight plus the ellipsis.
        QCOMPARE(draftProfileKeyPrefix(QStringLiteral(" ABCDEF ")), QStringLiteral("abcdef"));
        QCOMPARE(draftProfileKeyPrefix(expected), expected.left(8) + QStringLiteral("…"));
    }

    void coreDraftStoreFindsDraftsByKey()
    {
        CoreDraftStore store(_db);
        // The store works through the database's own LocalDao, which is a different object from
        // _local and has to be told the folder as well.
        _db->localDao().setDraftAttachmentFolder(_attachments);
        const Profile a = makeProfile(profileA, QStringLiteral("https://mail.example.com/api"), QStringLiteral("a@x.y"));
        const Profile b = makeProfile(profileB, QStringLiteral("https://other.example.com/api"), QStringLiteral("b@x.y"));
        syncWait(_profiles->upsertProfile(a));
        syncWait(_profiles->upsertProfile(b));
        auto values = draftValues(profileA, QStringLiteral("s"));
        // Without an account address in the draft, the store fills in the address of its profile.
        values.accountEmail.clear();
        // One recipient with spaces around it and one empty: the first is expected trimmed, the
        // second dropped.
        values.recipientsJson = QStringLiteral("[\" r@x.y \", \"\"]");
        const qint64 id = syncWait(_local->saveDraft(std::nullopt, values));
        const QString uid = syncWait(_local->findDraft(id))->uid;
        const qint64 idOfB = syncWait(_local->saveDraft(std::nullopt, draftValues(profileB, QStringLiteral("b"))));
        const QString keyA = draftProfileKeyOf(a);

        // The key is accepted with spaces around it and in upper case, and gives the same draft as
        // the plain form.
        const auto found = syncWait(store.byUid(QStringLiteral("  ") + keyA.toUpper() + QStringLiteral(" "), uid));
        QVERIFY(found);
        QCOMPARE(found, syncWait(store.byUid(keyA, uid)));
        QCOMPARE(found->profileKey, keyA);
        QCOMPARE(found->accountEmail, QStringLiteral("a@x.y")); // the profile's address
        QCOMPARE(found->recipients, QStringList{QStringLiteral("r@x.y")});
        QCOMPARE(found->rev, qint64(1));
        // The uid exists, but under another profile, so the key does not find it.
        QCOMPARE(syncWait(store.byUid(draftProfileKeyOf(b), uid)), std::nullopt);
        QCOMPARE(syncWait(store.byUid(keyA, QString())), std::nullopt);

        QCOMPARE(syncWait(store.byLocalId(profileA, id)), found);
        // A local id alone is not enough: this one is valid but belongs to profile B.
        QCOMPARE(syncWait(store.byLocalId(profileA, idOfB)), std::nullopt);
        QCOMPARE(syncWait(store.byLocalId(profileA, 0)), std::nullopt);
        QCOMPARE(syncWait(store.profileIdFor(keyA.toUpper())), std::optional<QString>(profileA));
        QCOMPARE(syncWait(store.profileIdFor(QStringLiteral("  "))), std::nullopt);

        // Damaged recipients read as none; drafts of unknown profiles are left out.
        syncWait(db().write([id](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE drafts SET recipients_json = 'a@x.y' WHERE id = ?"), id);
        }));
        syncWait(_local->saveDraft(std::nullopt, draftValues(QStringLiteral("gone"), QStringLiteral("x"))));
        const auto all = syncWait(store.listAll());
        // Three drafts are stored, but the one whose profile does not exist has no key to be
        // listed under, which leaves two.
        QCOMPARE(all.size(), 2);
        for (const auto &s : all)
            QVERIFY(s.profileId != QStringLiteral("gone"));
        QVERIFY(syncWait(store.byLocalId(profileA, id))->recipients.isEmpty());

        const auto refs = syncWait(store.profiles());
        QCOMPARE(refs.size(), 2);
        QCOMPARE(refs.first().hostRoot, QStringLiteral("https://mail.example.com"));
        QCOMPARE(refs.first().profileKey, keyA);
    }

    void coreDraftStoreAppliesRemoteSnapshots()
    {
        CoreDraftStore store(_db);
        _db->localDao().setDraftAttachmentFolder(_attachments);
        const Profile a = makeProfile(profileA, QStringLiteral("https://mail.example.com/api"), QStringLiteral("a@x.y"), 0, 10);
        const Profile twin = makeProfile(QStringLiteral("twin"), QStringLiteral("https://MAIL.example.com/api"),
                                         QStringLiteral("A@x.y"), 0, 20);
        const Profile b = makeProfile(profileB, QStringLiteral("https://other.example.com/api"), QStringLiteral("b@x.y"), 0, 30);
        // The twin is inserted first, so that picking profile A below cannot be an accident of
        // insertion order.
        for (const auto &p : {twin, a, b})
            syncWait(_profiles->upsertProfile(p));
        const QString key = draftProfileKeyOf(a);
        // The twin differs only in upper and lower case, so both profiles share one key. A lookup
        // by key then needs the fixed order, here createdAt 10 before 20.
        QCOMPARE(draftProfileKeyOf(twin), key);
        QCOMPARE(syncWait(store.profileIdFor(key)), std::optional<QString>(profileA)); // first by sort, createdAt

        Collector<QList<DraftSnapshot>> watched(store.watchAll());
        const QString inside = attachmentFile(QStringLiteral("aa"));
        // The empty profile id makes the store find the profile by the key, which is given in
        // upper case to show that case does not matter there.
        DraftSnapshot snapshot{.profileId = QString(),
                               .accountEmail = QStringLiteral("a@x.y"),
                               .profileKey = key.toUpper(),
                               .uid = QStringLiteral("uid-1"),
                               .rev = 4,
                               .subject = QStringLiteral("remote"),
                               .recipients = {QStringLiteral("x@y.z")},
                               .content = QStringLiteral("{}"),
                               .attachmentPaths = {inside, QStringLiteral("/etc/passwd")},
                               .updatedAt = utcSeconds(1'700'000'500)};
        syncWait(store.applyRemote(snapshot));
        auto stored = syncWait(store.byUid(key, QStringLiteral("uid-1")));
        QVERIFY(stored);
        QCOMPARE(stored->profileId, profileA);
        // The path outside the attachment folder is dropped on this way in too.
        QCOMPARE(stored->attachmentPaths, QStringList{inside});
        QCOMPARE(stored->recipients, QStringList{QStringLiteral("x@y.z")});
        QCOMPARE(stored->rev, qint64(4));
        settle();
        QVERIFY(!watched.values.isEmpty());
        QCOMPARE(watched.values.last().size(), 1);
        QCOMPARE(watched.values.last().first().uid, QStringLiteral("uid-1"));

        // A named profile with another key is skipped even though another profile has the key.
        DebugLogCapture log;
        DraftSnapshot mismatched = snapshot;
        // Names a profile whose key differs from the snapshot's. The store must not fall back to
        // the key then, or the draft would land in a profile the snapshot did not name.
        mismatched.profileId = profileB;
        mismatched.uid = QStringLiteral("uid-2");
        syncWait(store.applyRemote(mismatched));
        QVERIFY(syncWait(_local->draftsByUid(QStringLiteral("uid-2"))).isEmpty());
        QVERIFY(log.contains(QStringLiteral("DraftStore.applyRemote: profileId=profile-b 的 profileKey 与快照不一致（uid=uid-2），跳过")));
        QVERIFY(log.contains(QStringLiteral("DraftStore.applyRemote: 解析不出 profile，已跳过 (profileId=profile-b, key=") +
                             key.left(8) + QStringLiteral("…, uid=uid-2)")));

        // A deletion removes draft, page and tombstone, writing none.
        const qint64 localId = syncWait(_local->draftsByUid(QStringLiteral("uid-1"))).first().id;
        // Opens a page so that the deletion below meets a draft that is being edited.
        syncWait(_local->markComposeOpen(localId));
        DraftSnapshot deletion = snapshot;
        deletion.deleted = true;
        // The matching case: profile A is named and has this key, so the snapshot is applied.
        deletion.profileId = profileA;
        syncWait(store.applyRemote(deletion));
        QVERIFY(syncWait(_local->draftsByUid(QStringLiteral("uid-1"))).isEmpty());
        QVERIFY(syncWait(store.listTombstones()).isEmpty());
        settle();
        QVERIFY(watched.values.last().isEmpty());
    }

    void coreDraftStoreTombstones()
    {
        CoreDraftStore store(_db);
        const Profile a = makeProfile(profileA, QStringLiteral("https://mail.example.com/api"), QStringLiteral("a@x.y"), 0, 10);
        // Written without "/api" but with the same key as the first profile, so one key stands for
        // two profile ids.
        const Profile twin = makeProfile(QStringLiteral("twin"), QStringLiteral("https://mail.example.com"),
                                         QStringLiteral("a@x.y"), 0, 20);
        syncWait(_profiles->upsertProfile(a));
        syncWait(_profiles->upsertProfile(twin));
        QVERIFY(syncWait(store.listTombstones()).isEmpty());
        for (const QString &profileId : {profileA, QStringLiteral("twin"), QStringLiteral("gone")})
            syncWait(_local->deleteDraft(syncWait(_local->saveDraft(std::nullopt, draftValues(profileId, QStringLiteral("s"))))));
        const auto tombstones = syncWait(store.listTombstones());
        // Three drafts were deleted, but the profile "gone" does not exist and so has no key; its
        // tombstone is left out.
        QCOMPARE(tombstones.size(), 2);
        QVERIFY(tombstones.first().deleted);
        // The draft was saved once at rev 1, and its deletion is rev 2.
        QCOMPARE(tombstones.first().rev, qint64(2));
        QCOMPARE(tombstones.first().accountEmail, QStringLiteral("a@x.y"));
        QStringList uids;
        for (const auto &t : tombstones)
            uids << t.uid;
        // One call with the shared key clears the tombstones of both profiles, so a single pass is
        // enough even when two local profiles are the same account.
        syncWait(store.clearTombstones(draftProfileKeyOf(a).toUpper(), uids));
        QVERIFY(syncWait(store.listTombstones()).isEmpty());
        QCOMPARE(syncWait(_local->listDraftTombstones()).size(), 1); // the unknown profile's stays
    }
};

// The test class is declared in this .cpp file, so its generated meta-object code has to be
// included here, after the class, for the slots to be found and run.
LETTRA_TEST_GUILESS_MAIN(tst_dao, TestDao)
#include "tst_dao.moc"
