// The mail data-access object: the merge rule, events after commits, mailbox purge and
// reassignment, live queries and sync state records.
#include "core/db/app_database.h"
#include "core/db/core_mail_store.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/mail_store_events.h"
#include "core/db/mappers.h"

#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_error.h"
#include "support/lettra_test_main.h"

#include <sqlite3.h>

#include <QTemporaryDir>
#include <QtTest>

// Lets a QVariant hold the filter list, which QTest::addColumn and QFETCH need for the "boxes"
// column of the index test.
Q_DECLARE_METATYPE(QList<MailboxFilter>)

namespace {

// Does nothing on purpose: settle() passes it to read() only to wait until a database read has
// run.
void noop(SqliteConnection &) {}

// Records what a stream delivers, in order, so a test can check the latest value, the number of
// deliveries and the end. Both callbacks capture this, so a Collector must stay where it was built
// and not be copied or moved while it listens.
template<typename T>
struct Collector {
    QList<T> values;
    // Counts the calls of the end callback, so a stream that finishes can be told from one that
    // stays live.
    int done = 0;
    Subscription sub;
    explicit Collector(const Stream<T> &stream)
    {
        sub = stream.listen([this](const T &v) { values << v; }, [this] { ++done; });
    }
};

// Builds a minimal mail whose time grows by one second with each id: mail 2 is at 1'700'000'002,
// one second after mail 1. Newest first is therefore also highest id first, and the list checks
// below rely on that. The fields left alone make an unassigned, live, received mail. Its unread
// value of 0 means unread, while 1 means read.
MailRow mail(qint64 id, const QString &profile = "p")
{
    MailRow row;
    row.profileId = profile;
    row.emailId = id;
    row.subject = QStringLiteral("subject %1").arg(id);
    row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + id, Qt::UTC);
    return row;
}

QDateTime at(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC); }

// Turns events into text. Expected events go through the same conversion, so both sides of a
// comparison have one form and a mismatch prints readably.
QStringList texts(const QList<MailStoreEvent> &events)
{
    QStringList list;
    for (const auto &event : events)
        list << toString(event);
    return list;
}

// Keeps the order of the rows, so comparing the ids checks the sorting as well as the content.
QList<qint64> idsOf(const QList<MailRow> &rows)
{
    QList<qint64> ids;
    for (const auto &row : rows)
        ids << row.emailId;
    return ids;
}

} // namespace

// Each test works on a new database file. Tests write through the DAO and check either its own
// reads and streams or the tables themselves through onDb, which shows what was really stored.
class TestMailDao : public QObject {
    Q_OBJECT

private:
    // Outlives the single tests. Every run of init takes its own numbered folder below it, the
    // first being 1/orvale.sqlite.
    QTemporaryDir _dir;
    // Raised on every init, which Qt Test also calls for each data row, so two rows of one
    // data-driven test do not share a database.
    int _seq = 0;
    // Counts in milliseconds and moves only when a test advances it, so stored times can be
    // compared exactly. Its start equals at(1'700'000'000).
    FakeClock _clock{1'700'000'000'000};
    std::unique_ptr<AppDatabase> _db;
    // The DAO is built on *_db, so it is declared after it and destroyed before it. init and
    // cleanup keep the same order by hand.
    std::unique_ptr<MailDao> _dao;

    MailDao &dao() { return *_dao; }
    // Waits for a database read and then delivers the queued events, so watch results have reached
    // their collectors. Call it after a write and before looking at values.last(), or the check
    // may see the state from before the write.
    void settle()
    {
        syncWait(_db->database().read(noop));
        drainEvents();
    }
    // Runs fn on the write connection, blocks until it is done and hands back its result. Plain
    // SELECTs go this way too. SQL run here bypasses the DAO, so none of the DAO's merge rules
    // apply to it.
    template<typename F>
    auto onDb(F fn)
    {
        return syncWait(_db->database().write(std::move(fn)));
    }
    // Reads one mail straight from the table, without the DAO's queries. A missing row throws, so
    // a test stops there instead of comparing default values.
    DbMail stored(qint64 id, const QString &profile = "p")
    {
        return onDb([id, profile](SqliteConnection &c) {
            auto s = c.prepare("SELECT * FROM mails WHERE profile_id = ? AND email_id = ?");
            s.bindAll(profile, id);
            if (!s.step())
                throw std::runtime_error("no such mail");
            return DbMail::fromRow(s);
        });
    }

private slots:
    void init()
    {
        // The old DAO must go before the assignment below replaces the database it was built on.
        // After a normal cleanup this has nothing left to do.
        _dao.reset();
        _db = std::make_unique<AppDatabase>(_dir.filePath(QStringLiteral("%1/orvale.sqlite").arg(++_seq)));
        _dao = std::make_unique<MailDao>(*_db, _clock);
        drainEvents(); // events of an earlier test
    }

    void cleanup()
    {
        _dao.reset();
        _db.reset();
    }

    // Checks the merge rule field by field: a full mail is stored first, then a poorer list row
    // for the same id arrives. What the list row states wins, and what it leaves open keeps the
    // stored value.
    void mergeKeepsWhatAListRowDoesNotKnow()
    {
        MailRow full = mail(1);
        full.content = "<p>body</p>";
        full.text = "body";
        full.isStar = 1;
        // starKnown tells whether isStar is a statement or just a default. Without it a stored
        // star survives a merge.
        full.starKnown = true;
        full.accountId = 7;
        full.mailboxEmail = "box@x";
        syncWait(dao().upsertFull(full));
        // Marks the mail read, which stores unread as 1. The list row below says 0 again, as a
        // page fetched before the mark would.
        syncWait(dao().markRead({MailRef{"p", 1}}, true));

        // Carries no body, no mailbox address and account 0, so each of these must leave the
        // stored value alone. Only the subject is news.
        MailRow page = mail(1);
        page.subject = "renamed";
        page.unread = 0;
        page.isStar = 0;
        page.starKnown = false;
        syncWait(dao().upsertPage({page}, at(1'700'000'100)));
        DbMail row = stored(1);
        QCOMPARE(row.content, std::optional<QString>("<p>body</p>"));
        QCOMPARE(row.bodyText, std::optional<QString>("body"));
        // The test never set this flag on the row. It holds after upsertFull, and the later list
        // row, which has no body, does not take it back.
        QVERIFY(row.hasFullBody);
        QCOMPARE(row.subject, QString("renamed"));
        QCOMPARE(row.isStar, 1);      // the page did not know the star
        QVERIFY(row.starKnown);
        QCOMPARE(row.unread, 1);      // read stays read
        QCOMPARE(row.accountId, 7);   // account 0 keeps the stored account
        QCOMPARE(row.mailboxEmail, QString("box@x"));
        // The cache time is the time passed to upsertPage, and it moves on even when the stored
        // body and star are kept.
        QCOMPARE(row.cachedAt, std::optional<QDateTime>(at(1'700'000'100)));

        // A row that states the star clears it.
        page.starKnown = true;
        // The row still says isStar 0. Only starKnown differs from the first merge, and that alone
        // turns the same 0 into a removal of the star.
        syncWait(dao().upsertPage({page}, at(1'700'000'200)));
        QCOMPARE(stored(1).isStar, 0);
        // A full body replaces the stored one.
        MailRow again = mail(1);
        again.content = "<p>new</p>";
        syncWait(dao().upsertFull(again));
        QCOMPARE(stored(1).content, std::optional<QString>("<p>new</p>"));
    }

    void upsertPagePublishesOnceAfterCommit()
    {
        // Subscribed before the writes, so it would also catch an event published too early or
        // twice.
        Collector<MailStoreEvent> events(mailStoreChanges());
        syncWait(dao().upsertPage({mail(3), mail(1), mail(2)}, at(10)));
        // An empty page is accepted and publishes no event, which is why the count below stays at
        // 1.
        syncWait(dao().upsertPage({}, at(10)));
        drainEvents();
        QCOMPARE(events.values.size(), 1);
        // The event lists the ids in the order they were passed, 3, 1, 2, and not sorted.
        QCOMPARE(texts(events.values), texts({MailUpserted{"p", {3, 1, 2}}}));

        // A batch that fails halfway stores nothing and publishes nothing.
        onDb([](SqliteConnection &c) {
            // Makes SQLite refuse mail 13 only. Mail 12 comes before it in the batch and is
            // inserted first, so the failure falls in the middle of the transaction.
            c.exec("CREATE TRIGGER refuse BEFORE INSERT ON mails WHEN NEW.email_id = 13 BEGIN SELECT RAISE(ABORT, 'refused'); END");
        });
        QVERIFY_THROWS_EXCEPTION(SqliteError, syncWait(dao().upsertPage({mail(12), mail(13)}, at(10))));
        drainEvents();
        QCOMPARE(events.values.size(), 1);
        // Still the three mails of the first page: mail 12 was rolled back together with the
        // refused mail 13.
        QCOMPARE(onDb([](SqliteConnection &c) { return c.scalar<qint64>("SELECT count(*) FROM mails"); }), 3);

        // A full mail always publishes, even when nothing changed.
        syncWait(dao().upsertFull(mail(1)));
        syncWait(dao().upsertFull(mail(1)));
        drainEvents();
        // One event from the first page and one from each of the two identical full mails. The
        // refused batch and the empty page add none.
        QCOMPARE(events.values.size(), 3);
        QCOMPARE(texts(events.values).last(), texts({MailUpserted{"p", {1}}}).last());
    }

    void attachmentsKeepTheirDownloadedFile()
    {
        MailAttachment attachment;
        attachment.attId = 5;
        attachment.filename = "a.pdf";
        syncWait(dao().upsertAttachments("p", 1, {attachment}));
        // Addresses the attachment by profile and attachment id alone, without the mail id.
        syncWait(dao().markAttachmentDownloaded("p", 5, "/cache/a.pdf"));
        attachment.filename = "b.pdf";
        attachment.emailId = 2; // another mail, same attachment id: the same row
        // The mail id in the attachment goes before the argument 1, so the row is found under mail
        // 2 afterwards. An attachment that leaves its mail id unset takes the argument, as in
        // workListsAndCounters.
        syncWait(dao().upsertAttachments("p", 1, {attachment}));
        const auto rows = syncWait(dao().attachmentsOf("p", 2));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].filename, QString("b.pdf"));
        // The new metadata replaces the file name but does not clear the local path or the
        // download time, which a listing cannot know.
        QCOMPARE(rows[0].localPath, std::optional<QString>("/cache/a.pdf"));
        QCOMPARE(rows[0].downloadedAt, std::optional<QDateTime>(_clock.nowUtc()));
        QCOMPARE(rows[0].profileId, QString("p"));
        // Takes attachment ids, not mail ids. Once its path is forgotten, the attachment no longer
        // counts as downloaded.
        syncWait(dao().forgetLocalPaths("p", {5}));
        QCOMPARE(syncWait(dao().downloadedAttachments()).size(), 0);
    }

    void deleteRefsPublishesPerProfile()
    {
        syncWait(dao().upsertPage({mail(1, "b"), mail(2, "b")}, at(1)));
        syncWait(dao().upsertPage({mail(1, "a")}, at(1)));
        // Created after the two setup pages, so the upsert events do not reach it and only
        // deletions are compared.
        Collector<MailStoreEvent> events(mailStoreChanges());
        // The refs of "b" are split around the one of "a". They still give one event per profile:
        // "b" comes first because it appears first, with its ids in the order given, 2 then 1.
        syncWait(dao().deleteRefs({{"b", 2}, {"a", 1}, {"b", 1}}));
        syncWait(dao().deleteRefs({}));
        drainEvents();
        QCOMPARE(texts(events.values), texts({MailDeleted{"b", {2, 1}}, MailDeleted{"a", {1}}}));
        QCOMPARE(onDb([](SqliteConnection &c) { return c.scalar<qint64>("SELECT count(*) FROM mails"); }), 0);
    }

    // A purge takes the mails assigned to the account, the unassigned mails whose address belongs
    // to it, its sync scopes and its mailbox row. The rows below try each edge of that rule.
    void purgeMailboxRemovesItsMailScopesAndRow()
    {
        onDb([](SqliteConnection &c) {
            c.exec("INSERT INTO mailboxes (profile_id, account_id, email) VALUES ('p', 1, 'A@x.com'), ('p', 2, 'b@x.com')");
            // Account 1 owns the two scopes starting with "mailbox:1:". The scope of account 10
            // shares the text "mailbox:1" and must survive, so the match has to include the colon
            // after the number.
            for (const char *scope : {"mailbox:1:type:0", "mailbox:1:type:1", "mailbox:10:type:0", "all:type:0"})
                c.execute("INSERT INTO sync_states (profile_id, scope) VALUES ('p', ?)", scope);
        });
        QList<MailRow> rows;
        // Puts the address where the type needs it: a sent mail (type 1) belongs to a mailbox by
        // its sender, a received one by its recipient.
        auto add = [&](qint64 id, qint64 account, int type, const QString &address) {
            MailRow row = mail(id);
            row.accountId = account;
            row.type = type;
            (type == 1 ? row.sendEmail : row.toEmail) = address;
            rows << row;
        };
        // Mail 1 goes by its account. Mails 2, 3 and 5 have account 0 and go by address, ignoring
        // case, a "+news" tag and outer spaces. Mail 4 has another address. Mail 6 has the right
        // address but is assigned to account 2, and the assignment counts for more. Mail 7 stays
        // because "%" is an ordinary character here and not a wildcard.
        add(1, 1, 0, "a@x.com");
        add(2, 0, 0, "a@x.com");
        add(3, 0, 0, "a+news@x.com");
        add(4, 0, 0, "b@x.com");
        add(5, 0, 1, " A@X.com ");
        add(6, 2, 0, "a@x.com");
        add(7, 0, 0, "a%@x.com");
        syncWait(dao().upsertPage(rows, at(1)));
        Collector<MailStoreEvent> events(mailStoreChanges());
        const QList<qint64> removed = syncWait(dao().purgeMailbox("p", 1));
        QCOMPARE(removed, (QList<qint64>{1, 2, 3, 5}));
        drainEvents();
        // The removal is published as one event with the same ids that the call returned.
        QCOMPARE(texts(events.values), texts({MailDeleted{"p", {1, 2, 3, 5}}}));
        // The lambda returns nothing because a failing QCOMPARE leaves it with a plain return.
        onDb([](SqliteConnection &c) {
            QStringList left;
            auto s = c.prepare("SELECT email_id FROM mails ORDER BY email_id");
            while (s.step())
                left << s.column<QString>(0);
            QCOMPARE(left, (QStringList{"4", "6", "7"}));
            QCOMPARE(c.scalar<QString>("SELECT group_concat(scope) FROM (SELECT scope FROM sync_states ORDER BY scope)"),
                     std::optional<QString>("all:type:0,mailbox:10:type:0"));
            // Only the row of account 2 is left.
            QCOMPARE(c.scalar<qint64>("SELECT count(*) FROM mailboxes"), 1);
        });
    }

    void reassignTouchesOnlyUnassignedLiveMail()
    {
        MailRow deleted = mail(1);
        deleted.toEmail = "a@x.com";
        // A deleted mail keeps account 0 even though its address matches.
        deleted.isDel = 1;
        MailRow assigned = mail(2);
        assigned.toEmail = "a@x.com";
        // A mail that already has an account is not moved, whatever its address says.
        assigned.accountId = 9;
        MailRow open = mail(3);
        open.toEmail = "A+tag@x.com";
        MailRow sent = mail(4);
        sent.type = 1;
        sent.sendEmail = "a@x.com";
        syncWait(dao().upsertPage({deleted, assigned, open, sent}, at(1)));
        // Two addresses lead to the same account 3. The result counts changed mails: mail 3, whose
        // address matches without its tag and case, and mail 4, a sent mail matched by its sender.
        QCOMPARE(syncWait(dao().reassignAccountIds("p", {{"a@x.com", 3}, {"alias@x.com", 3}})), 2);
        QCOMPARE(stored(1).accountId, 0);
        QCOMPARE(stored(2).accountId, 9);
        QCOMPARE(stored(3).accountId, 3);
        QCOMPARE(stored(3).mailboxEmail, QString("a@x.com"));
        QCOMPARE(stored(4).accountId, 3);
        QCOMPARE(syncWait(dao().reassignAccountIds("p", {})), 0);
    }

    void watchMailboxSetFollowsReadMarks()
    {
        MailRow a = mail(1);
        MailRow b = mail(2);
        MailRow sent = mail(3);
        sent.type = 1;
        syncWait(dao().upsertPage({a, b, sent}, at(1)));
        // The arguments are the mailboxes, the type, whether only unread mail is wanted and the
        // row limit. An empty mailbox list means every mailbox of every profile, and account 0
        // within a filter means every account of that profile.
        Collector<QList<MailRow>> all(dao().watchMailboxSet({}, 0, false, 50));
        Collector<QList<MailRow>> unread(dao().watchMailboxSet({{"p", 0}}, 0, true, 50));
        // The extra ref names a mail to keep in the list although it no longer passes the unread
        // filter, so an open mail does not vanish when it is marked read.
        Collector<QList<MailRow>> kept(dao().watchMailboxSet({{"p", 0}}, 0, true, 50, MailRef{"p", 1}));
        Collector<QList<MailRow>> unreadSent(dao().watchMailboxSet({}, 1, true, 50));
        settle();
        QCOMPARE(idsOf(all.values.last()), (QList<qint64>{2, 1}));
        QCOMPARE(idsOf(unread.values.last()), (QList<qint64>{2, 1}));
        // Sent mail does not count as unread: mail 3 has the stored value 0 and still does not
        // appear.
        QVERIFY(unreadSent.values.last().isEmpty());

        syncWait(dao().markRead({MailRef{"p", 1}}, true));
        settle();
        // The first result and one more after the read mark. A single write must not cause several
        // deliveries.
        QCOMPARE(all.values.size(), 2);
        QCOMPARE(idsOf(unread.values.last()), QList<qint64>{2});
        QCOMPARE(idsOf(kept.values.last()), (QList<qint64>{2, 1}));
        // The count has no mail to keep, so it gives 1 where the list with the kept mail holds 2.
        QCOMPARE(syncWait(dao().countMailboxSet({{"p", 0}}, 0, true)), 1);
    }

    void mailboxReadsAndStarredList()
    {
        QList<MailRow> rows;
        for (qint64 id = 1; id <= 60; ++id) {
            MailRow row = mail(id);
            // Odd ids go to account 1 and even ids to account 2, 30 mails each. Mail 61 below has
            // no account.
            row.accountId = id % 2 ? 1 : 2;
            rows << row;
        }
        MailRow starred = mail(61);
        starred.isStar = 1;
        starred.starKnown = true;
        MailRow otherProfile = mail(62, "q");
        otherProfile.isStar = 1;
        otherProfile.starKnown = true;
        rows << starred;
        syncWait(dao().upsertPage(rows, at(1)));
        syncWait(dao().upsertPage({otherProfile}, at(1)));
        // The 50 newest of the type across every mailbox of the profile, whatever account is given.
        const auto page = syncWait(dao().pageOfMailbox("p", 1, 0));
        QCOMPARE(page.size(), 50);
        QCOMPARE(page.first().emailId, 61);
        // Mails 61 down to 12 make exactly 50, with both accounts mixed.
        QCOMPARE(page.last().emailId, 12);
        // Unlike the page above, this count and the oldest id below do respect the account: 30
        // even ids, the smallest being 2.
        QCOMPARE(syncWait(dao().countMailbox("p", 2, false, 0)), 30);
        QCOMPARE(syncWait(dao().oldestEmailIdOf("p", 2, false)), 2);

        Collector<std::optional<MailRow>> single(dao().watch("p", 99));
        Collector<QList<MailRow>> stars(dao().watchStarred(10, {"p"}));
        settle();
        // Watching a mail that is not stored delivers one empty value at once, so a listener
        // learns that it is missing instead of waiting.
        QCOMPARE(single.values, QList<std::optional<MailRow>>{std::nullopt});
        QCOMPARE(idsOf(stars.values.last()), QList<qint64>{61});
        // An empty profile list counts all profiles, so the star in "q" is included here, while
        // the watch limited to "p" does not show it.
        QCOMPARE(syncWait(dao().countStarred({})), 2);
        syncWait(dao().upsertFull(mail(99)));
        // Adds stars to the named mails and leaves others alone: mail 61 keeps its star and
        // follows the newer mail 99.
        syncWait(dao().setStarByEmailIds("p", {99}));
        settle();
        QVERIFY(single.values.last());
        QCOMPARE(idsOf(stars.values.last()), (QList<qint64>{99, 61}));
        syncWait(dao().markStar(MailRef{"p", 61}, false));
        settle();
        QCOMPARE(idsOf(stars.values.last()), QList<qint64>{99});
    }

    void workListsAndCounters()
    {
        MailRow withBody = mail(1);
        // Set by hand because the mail comes in through upsertPage. It keeps mail 1 out of the
        // list of missing bodies.
        withBody.hasFullBody = true;
        withBody.content = "x";
        MailRow noBody = mail(2);
        MailRow sent = mail(3);
        sent.type = 1;
        syncWait(dao().upsertPage({withBody, noBody, sent}, at(1)));
        MailAttachment attachment;
        attachment.attId = 9;
        syncWait(dao().upsertAttachments("p", 1, {attachment}));
        Collector<QList<MailRow>> missingBody(dao().watchMissingBody("p"));
        Collector<QList<MailRow>> missingFiles(dao().watchMissingAttachments("p"));
        Collector<QHash<QString, int>> unread(dao().watchUnreadByProfile());
        Collector<QHash<qint64, AttachmentStats>> stats(dao().watchAttachmentStats("p", {1, 2}));
        // With no ids there is nothing to watch: the stream delivers one empty map and ends, as
        // the three checks on "none" show.
        Collector<QHash<qint64, AttachmentStats>> none(dao().watchAttachmentStats("p", {}));
        settle();
        // Mail 3 has no body either, but sent mail is not in this work list.
        QCOMPARE(idsOf(missingBody.values.last()), QList<qint64>{2});
        QCOMPARE(idsOf(missingFiles.values.last()), QList<qint64>{1});
        QCOMPARE(unread.values.last().value("p"), 2);
        // The first number is the attachments still to download, the second all attachments of the
        // mail. The download below turns {1, 1} into {0, 1}.
        QCOMPARE(stats.values.last().value(1), (AttachmentStats{1, 1}));
        // A mail without attachments has no entry at all, so a reader must treat a missing key as
        // zero.
        QVERIFY(!stats.values.last().contains(2));
        QCOMPARE(none.values.size(), 1);
        QVERIFY(none.values[0].isEmpty());
        QCOMPARE(none.done, 1);
        // Joins both work lists: mail 2 lacks its body, mail 1 lacks a file.
        QCOMPARE(syncWait(dao().pendingSyncRefs("p")), (QList<MailRef>{{"p", 2}, {"p", 1}}));
        syncWait(dao().markAttachmentDownloaded("p", 9, "/f"));
        settle();
        QVERIFY(missingFiles.values.last().isEmpty());
        QCOMPARE(stats.values.last().value(1), (AttachmentStats{0, 1}));
        // Mail 3 is newer but sent, so the newest received mail is 2.
        QCOMPARE(syncWait(dao().newestEmailIdOf("p", 0, 0)), 2);
        // Nothing stored gives 0 and not an error.
        QCOMPARE(syncWait(dao().oldestEmailIdOf("q", 0, true)), 0);
    }

    void syncStateRecords()
    {
        // The first failure creates the record, and the call returns the new number of failures in
        // a row.
        QCOMPARE(syncWait(dao().recordFailure("offline", "p", "all:type:0")), 1);
        auto state = syncWait(dao().syncState("p", "all:type:0"));
        QVERIFY(state);
        QCOMPARE(state->failCount, 1);
        QCOMPARE(state->lastError, std::optional<QString>("offline"));
        QCOMPARE(state->cursorEmailId, 0);
        QVERIFY(!state->backfillDone);
        QCOMPARE(syncWait(dao().recordFailure("again", "p", "all:type:0")), 2);

        // A success: it moves the cursor and ends the row of failures. The next failure is there
        // to show that a second success clears the error again.
        syncWait(dao().advanceCursor(50, "p", "all:type:0"));
        _clock.advance(5000);
        syncWait(dao().recordFailure("x", "p", "all:type:0"));
        // A lower id does not pull the cursor back from 50. The call still counts as a successful
        // sync, so the error is cleared and the sync time becomes the advanced clock, five seconds
        // after the start.
        syncWait(dao().advanceCursor(10, "p", "all:type:0"));
        state = syncWait(dao().syncState("p", "all:type:0"));
        QCOMPARE(state->cursorEmailId, 50);
        QCOMPARE(state->lastSyncAt, std::optional<QDateTime>(at(1'700'000'005)));
        QCOMPARE(state->failCount, 0);
        QVERIFY(!state->lastError);

        syncWait(dao().recordMailboxTotal(at(99), "p", "all:type:0", 120));
        syncWait(dao().markBackfillDone("p", "all:type:0"));
        // Sets the cursor back to 0, which advanceCursor does not do. The finished backfill, the
        // remote total and the last sync time stay as they were.
        syncWait(dao().invalidateCursor("p", "all:type:0"));
        state = syncWait(dao().syncState("p", "all:type:0"));
        QCOMPARE(state->cursorEmailId, 0);
        QVERIFY(state->backfillDone);
        QCOMPARE(state->remoteTotal, 120);
        QCOMPARE(state->remoteTotalAt, std::optional<QDateTime>(at(99)));
        QCOMPARE(state->lastSyncAt, std::optional<QDateTime>(at(1'700'000'005)));

        SyncStateChanges changes;
        changes.lastError = "kept?";
        // When a change both sets an error and asks to clear it, clearing wins.
        changes.clearError = true;
        syncWait(dao().saveSyncState("p", "all:type:0", changes));
        QVERIFY(!syncWait(dao().syncState("p", "all:type:0"))->lastError);

        // Storing a total for an unknown scope creates its record, with the cursor at 0.
        syncWait(dao().recordMailboxTotal(at(7), "p", "mailbox:1:type:0", 3));
        state = syncWait(dao().syncState("p", "mailbox:1:type:0"));
        QCOMPARE(state->remoteTotal, 3);
        QCOMPARE(state->cursorEmailId, 0);
    }

    void coreMailStorePagesAndChanges()
    {
        MailRow body = mail(5, "b");
        body.content = "<p>x</p>";
        body.text = "x";
        body.hasFullBody = true;
        syncWait(dao().upsertPage({mail(2, "a"), mail(9, "a")}, at(100)));
        syncWait(dao().upsertPage({body, mail(1, "b")}, at(200)));
        syncWait(dao().upsertPage({mail(3, "c")}, at(300)));
        CoreMailStore store(*_db);
        auto keys = [](const QList<LocalMail> &mails) {
            QStringList list;
            for (const auto &m : mails)
                list << QStringLiteral("%1/%2").arg(m.profileId).arg(m.emailId);
            return list;
        };
        // Without a cursor profile the reading starts at the very beginning, and the id 1000 has
        // no effect.
        QCOMPARE(keys(syncWait(store.pageAfter(1000, std::nullopt, 2))), (QStringList{"a/2", "a/9"}));
        // Continues behind mail 1 of "b" in order of profile and then id: b/5, then on into "c".
        QCOMPARE(keys(syncWait(store.pageAfter(1, QString("b"), 10))), (QStringList{"b/5", "c/3"}));
        const auto plain = syncWait(store.pageAfter(0, std::nullopt, 10, MailPageOptions{QString("b"), false}));
        QCOMPARE(keys(plain), (QStringList{"b/1", "b/5"}));
        // Turning bodies off leaves out the content and text, but the mail still reports that its
        // full body is stored.
        QVERIFY(!plain[1].content && !plain[1].text && plain[1].full);
        // Strictly later, compared in whole seconds.
        QCOMPARE(keys(syncWait(store.updatedSince(at(200).addMSecs(500)))), QStringList{"c/3"});
        QCOMPARE(keys(syncWait(store.updatedSince(at(199)))), (QStringList{"b/5", "b/1", "c/3"}));
        // Mail 3 exists, but in profile "c", so it is not reported for "a".
        QCOMPARE(syncWait(store.existingEmailIds("a", {2, 3, 9})), (QSet<qint64>{2, 9}));
        QCOMPARE(syncWait(store.existingEmailIds("a", {})), QSet<qint64>());

        Collector<MailStoreEvent> events(store.changes());
        // Publishing a deletion of no mails produces no event, so only the reset arrives.
        publishMailsDeleted("a", {});
        publishMailStoreReset("a");
        drainEvents();
        QCOMPARE(texts(events.values), texts({MailStoreReset{"a"}}));
    }

    // The cache's keyset reads cost their own rows wherever they start: a page deep in a large
    // cache takes as many SQLite steps as one near its start, along the primary key, with no
    // full scan and no sort; the profile list and the per-profile count read a few rows however
    // many mails there are. Each row: the profile filter and whether the cursor is given.
    void keysetReadsCostTheirSizeNotTheirPlace_data()
    {
        // Column names must match the variable names used with QFETCH.
        QTest::addColumn<bool>("filtered");
        QTest::addColumn<bool>("cursor");
        QTest::newRow("every profile, after a cursor") << false << true;
        QTest::newRow("one profile, after a cursor in it") << true << true;
    }
    void keysetReadsCostTheirSizeNotTheirPlace()
    {
        QFETCH(bool, filtered);
        QFETCH(bool, cursor);
        // Profile "a" with a few mails, "p" with many, "z" with a few: the deep page lies far
        // into "p".
        constexpr qint64 many = 60'000;
        onDb([](SqliteConnection &c) {
            // One transaction around the 60,100 inserts. Otherwise SQLite would commit each row on
            // its own, which is far slower.
            c.exec("BEGIN");
            Statement insert = c.prepare("INSERT INTO mails (profile_id, email_id) VALUES (?, ?)");
            auto add = [&](const QString &profile, qint64 id) {
                // SQLite refuses to bind values to a statement that has been stepped and not
                // reset, so this comes first on every use.
                insert.reset();
                insert.bindAll(profile, id);
                insert.execute();
            };
            for (qint64 id = 1; id <= 50; ++id) {
                add("a", id);
                add("z", id);
            }
            for (qint64 id = 1; id <= many; ++id)
                add("p", id);
            c.exec("COMMIT");
        });
        // What one query returned and what it cost. The step counters do not depend on how fast
        // the machine is, so they can be compared where a time could not.
        struct Cost {
            QStringList keys;
            int steps = 0;
            int fullScan = 0;
            int sorts = 0;
            QStringList plan;
        };
        // Runs a query to its end, then takes its counters and its plan. Parameters count from 1
        // in SQLite, for the query and its EXPLAIN alike.
        auto run = [&](const QString &sql, const std::vector<SqlValue> &values) {
            return onDb([sql, values](SqliteConnection &c) {
                Cost cost;
                Statement select = c.prepare(sql);
                int index = 1;
                for (const auto &value : values)
                    select.bind(index++, value);
                // Rows with several columns become "profile/id" from the first two, and
                // single-column rows keep their value, so the same helper serves the pages, the
                // profile list and the count.
                while (select.step())
                    cost.keys << (sqlite3_column_count(select.raw()) > 1
                                      ? select.column<QString>(0) + QLatin1Char('/') + select.column<QString>(1)
                                      : select.column<QString>(0));
                // Read only after the last row, since the counters grow with each step. The final
                // 0 reads a counter without resetting it.
                cost.steps = sqlite3_stmt_status(select.raw(), SQLITE_STMTSTATUS_VM_STEP, 0);
                cost.fullScan = sqlite3_stmt_status(select.raw(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
                cost.sorts = sqlite3_stmt_status(select.raw(), SQLITE_STMTSTATUS_SORT, 0);
                Statement explain = c.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
                index = 1;
                for (const auto &value : values)
                    explain.bind(index++, value);
                // The fourth column of EXPLAIN QUERY PLAN holds the readable description of each
                // plan step.
                while (explain.step())
                    cost.plan << explain.column<QString>(3);
                return cost;
            });
        };
        const std::optional<QString> only = filtered ? std::optional<QString>("p") : std::nullopt;
        // Reads 500 mails after the given id of "p", with or without the filter on that profile.
        auto page = [&](qint64 after) {
            const auto query = coreMailStoreSql::pageAfter(after, cursor ? std::optional<QString>("p") : std::nullopt,
                                                           500, only);
            return run(query->sql, query->values);
        };
        const Cost early = page(500);
        const Cost deep = page(many - 1'000);
        QStringList earlyKeys;
        QStringList deepKeys;
        for (qint64 id = 501; id <= 1'000; ++id)
            earlyKeys << QStringLiteral("p/%1").arg(id);
        // The deep page starts after id 59,000, so it holds 59,001 to 59,500, just as the early
        // one holds 501 to 1,000.
        for (qint64 id = many - 999; id <= many - 500; ++id)
            deepKeys << QStringLiteral("p/%1").arg(id);
        QCOMPARE(early.keys, earlyKeys);
        QCOMPARE(deep.keys, deepKeys);
        const QString plan = deep.plan.join(QStringLiteral(" | "));
        // SQLite gives this name to the index it creates by itself for the table's key. "TEMP
        // B-TREE" in a plan would mean that rows are collected and sorted first.
        QVERIFY2(plan.contains(QStringLiteral("USING INDEX sqlite_autoindex_mails_1")), qPrintable(plan));
        QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan));
        QCOMPARE(deep.fullScan, 0);
        QCOMPARE(deep.sorts, 0);
        // The same work for the same page size, give or take the seek.
        QVERIFY2(deep.steps <= early.steps + early.steps / 10, qPrintable(QStringLiteral("early %1 steps, deep %2").arg(early.steps).arg(deep.steps)));

        // Across the end of a profile, the cursor's order: the rest of "p", then "z".
        if (!filtered) {
            // The cursor stands at 59,998 with a limit of 4: two mails are left in "p" and the
            // page is filled with the first two of "z".
            const auto across = coreMailStoreSql::pageAfter(many - 2, QString("p"), 4, std::nullopt);
            QCOMPARE(run(across->sql, across->values).keys, (QStringList{QString("p/%1").arg(many - 1), QString("p/%1").arg(many), "z/1", "z/2"}));
        }

        // The profile list and one profile's count.
        const Cost profiles = run(coreMailStoreSql::profileIds(), {});
        QCOMPARE(profiles.keys, (QStringList{"a", "p", "z"}));
        // Touching each of the 60,100 mails would take at least one step per mail, so fewer than
        // 500 steps means that the query jumps from profile to profile.
        QVERIFY2(profiles.steps < 500 && profiles.fullScan == 0, qPrintable(QString::number(profiles.steps)));
        const Cost count = run(coreMailStoreSql::mailCount(), {SqlValue(QString("p"))});
        QCOMPARE(count.keys, QStringList{QString::number(many)});
        // Walking 60,000 matching mails could not stay below 500 steps either.
        QVERIFY2(count.steps < 500, qPrintable(QString::number(count.steps)));
    }

    // A page of one profile keeps the cursor's order: none when the profile sorts before the
    // cursor's, all of it when after.
    void pageOfOneProfileAfterAnotherProfilesCursor()
    {
        syncWait(dao().upsertPage({mail(2, "a"), mail(9, "a")}, at(100)));
        syncWait(dao().upsertPage({mail(5, "b"), mail(1, "b")}, at(200)));
        CoreMailStore store(*_db);
        auto ids = [](const QList<LocalMail> &mails) {
            QList<qint64> list;
            for (const auto &m : mails)
                list << m.emailId;
            return list;
        };
        // The id of the cursor counts only within its own profile. Here both are "a", so mail 2 is
        // passed and mail 9 remains.
        QCOMPARE(ids(syncWait(store.pageAfter(3, QString("a"), 10, MailPageOptions{QString("a"), false}))), QList<qint64>{9});
        // "b" lies wholly behind the cursor, so its mail 1 is included although 1 is less than 3.
        QCOMPARE(ids(syncWait(store.pageAfter(3, QString("a"), 10, MailPageOptions{QString("b"), false}))), (QList<qint64>{1, 5}));
        QCOMPARE(ids(syncWait(store.pageAfter(0, QString("b"), 10, MailPageOptions{QString("a"), false}))), QList<qint64>{});
        QCOMPARE(syncWait(store.profileIds()), (QStringList{"a", "b"}));
        QCOMPARE(syncWait(store.mailCount("b")), std::optional<qint64>(2));
        // A profile without mails counts 0 and does not give an empty optional.
        QCOMPARE(syncWait(store.mailCount("c")), std::optional<qint64>(0));
    }

    // The first screen's statements read along indexes: no scan of the mails table and no
    // sort, for one mailbox, one account, a combined set, the unread filter and the counts;
    // and the page holds exactly the rows the filter names, newest first.
    void firstScreenReadsAlongIndexes_data()
    {
        QTest::addColumn<QList<MailboxFilter>>("boxes");
        QTest::addColumn<bool>("unreadOnly");
        QTest::addColumn<bool>("keep");
        QTest::newRow("every profile") << QList<MailboxFilter>{} << false << false;
        QTest::newRow("one profile") << QList<MailboxFilter>{{"p", 0}} << false << false;
        QTest::newRow("one account") << QList<MailboxFilter>{{"p", 1}} << false << false;
        // Account 1 of "p" lies inside the filter for all of "p", and "q" is named twice. A mail
        // that fits several filters must still appear once.
        QTest::newRow("combined, overlapping") << QList<MailboxFilter>{{"p", 1}, {"q", 0}, {"p", 0}, {"q", 0}} << false << false;
        QTest::newRow("unread only") << QList<MailboxFilter>{{"p", 0}, {"q", 2}} << true << false;
        QTest::newRow("unread only, keeping the open mail") << QList<MailboxFilter>{{"p", 0}} << true << true;
    }
    void firstScreenReadsAlongIndexes()
    {
        QFETCH(QList<MailboxFilter>, boxes);
        QFETCH(bool, unreadOnly);
        QFETCH(bool, keep);
        QList<MailRow> rows;
        // The different cycles mix the properties, so each filter meets mails that fail just one
        // condition.
        for (int i = 1; i <= 120; ++i) {
            MailRow row = mail(i, i % 3 ? "p" : "q");
            // Profile "p" uses accounts 1 and 2, profile "q" accounts 2 and 3. Account 2 exists in
            // both, so a filter that forgot the profile would bring wrong rows.
            row.accountId = 1 + i % 2 + (i % 3 ? 0 : 1);
            row.type = i % 7 == 0 ? 1 : 0;
            row.unread = i % 4 == 0 ? 0 : 1;
            row.isDel = i % 11 == 0 ? 1 : 0;
            // Times out of id order, with ties broken by the id.
            row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + (i * 37) % 50, Qt::UTC);
            rows << row;
        }
        for (const QString profile : {"p", "q"}) {
            QList<MailRow> page;
            for (const MailRow &row : rows)
                if (row.profileId == profile)
                    page << row;
            syncWait(dao().upsertPage(page, at(1'700'000'100)));
        }
        const MailRef kept{"p", 2}; // read, so only the keeping arm lists it
        const std::optional<MailRef> keepRef = keep ? std::optional(kept) : std::nullopt;
        const int limit = 30;

        // What the filter names, newest first.
        QList<qint64> expected;
        QList<MailRow> wanted;
        // Works out the expected page in plain C++ from the input rows, independently of the SQL
        // under test.
        for (const MailRow &row : rows) {
            if (row.isDel != 0 || row.type != 0)
                continue;
            bool inSet = boxes.isEmpty();
            // Passing one filter is enough, and a mail is added once however many filters it
            // passes.
            for (const MailboxFilter &box : boxes)
                inSet = inSet || (box.profileId == row.profileId && (box.accountId == 0 || box.accountId == row.accountId));
            const bool kept = keepRef && row.profileId == keepRef->profileId && row.emailId == keepRef->emailId;
            // The kept mail escapes only the unread condition. It must still lie in the chosen
            // mailboxes and be a live received mail.
            if (inSet && (!unreadOnly || row.unread == 0 || kept))
                wanted << row;
        }
        // Newest first, the higher id first among equal times. Ids are unique across both profiles
        // here, so the order is fully fixed and can be compared row by row.
        std::sort(wanted.begin(), wanted.end(), [](const MailRow &a, const MailRow &b) {
            return a.createTime != b.createTime ? *a.createTime > *b.createTime : a.emailId > b.emailId;
        });
        QList<QString> wantedKeys;
        for (const MailRow &row : wanted.mid(0, limit))
            wantedKeys << row.profileId + QString::number(row.emailId);

        const MailQuerySql page = firstScreenSql::mailboxSetPage(boxes, 0, unreadOnly, limit, keepRef);
        const auto [keys, plan] = onDb([&](SqliteConnection &c) {
            QList<QString> found;
            Statement select = c.prepare(page.sql);
            int index = 1;
            for (const auto &value : page.values)
                select.bind(index++, value);
            while (select.step())
                found << select.column<QString>(QStringLiteral("profile_id")) + QString::number(select.column<qint64>(QStringLiteral("email_id")));
            QStringList steps;
            // Collects the plans of the page and of the three count queries into one list, so the
            // checks below cover all of them.
            for (const QString &sql : {QStringLiteral("EXPLAIN QUERY PLAN ") + page.sql,
                                       QStringLiteral("EXPLAIN QUERY PLAN ") + firstScreenSql::unreadByProfile(),
                                       QStringLiteral("EXPLAIN QUERY PLAN ") + firstScreenSql::unreadByMailbox(),
                                       QStringLiteral("EXPLAIN QUERY PLAN ") + firstScreenSql::receivedByProfile()}) {
                Statement explain = c.prepare(sql);
                // Only the page query has parameters to bind.
                if (sql.contains(page.sql)) {
                    int i = 1;
                    for (const auto &value : page.values)
                        explain.bind(i++, value);
                }
                while (explain.step())
                    steps << explain.column<QString>(3);
            }
            return std::make_pair(found, steps);
        });
        QCOMPARE(keys, wantedKeys);
        const QString joined = plan.join(QStringLiteral(" | "));
        QVERIFY2(!joined.contains(QStringLiteral("TEMP B-TREE")), qPrintable(joined));
        // A scan of the mails ("SCAN m", "SCAN mails", with or without an index) reads them all;
        // the counts table holds a few rows per mailbox and may be scanned.
        static const QRegularExpression scansMails(QStringLiteral("^SCAN (m|mails)( |$)"));
        // The pattern needs a space or the end of the text after "m" or "mails", so a step such as
        // "SCAN mail_counts" passes.
        for (const QString &step : plan)
            QVERIFY2(!scansMails.match(step).hasMatch(), qPrintable(joined));
        // One scan for each of the three count queries, which shows that they read the small
        // counts table and not the mails.
        QVERIFY2(joined.count(QStringLiteral("SCAN mail_counts")) == 3, qPrintable(joined));
    }

    // The counts the window shows follow every kind of write to the mails (new, changed,
    // read, moved to another mailbox, deleted, purged, replaced), always equal to a count of
    // the mails themselves, and the three watches deliver them.
    void countsFollowEveryWrite()
    {
        Collector<QHash<QString, int>> received(dao().watchReceiveCountByProfile());
        Collector<QHash<QString, int>> unread(dao().watchUnreadByProfile());
        Collector<QHash<QString, QHash<qint64, int>>> byMailbox(dao().watchUnreadByMailbox());
        // Compares the counts table and the latest watch results with a fresh count of the mails.
        // It settles first, so the watches have caught up with the write just made. The step name
        // shows which write broke the match.
        auto check = [&](const char *step) {
            settle();
            // Both sides are read within one call, so no other write can come between them.
            const auto truth = onDb([](SqliteConnection &c) {
                QStringList lines;
                auto s = c.prepare("SELECT profile_id, account_id, type, is_del, unread, COUNT(*) FROM mails "
                                   "GROUP BY 1, 2, 3, 4, 5 ORDER BY 1, 2, 3, 4, 5");
                while (s.step())
                    lines << QStringLiteral("%1/%2/%3/%4/%5:%6").arg(s.column<QString>(0)).arg(s.column<qint64>(1))
                                 .arg(s.column<qint64>(2)).arg(s.column<qint64>(3)).arg(s.column<qint64>(4)).arg(s.column<qint64>(5));
                QStringList kept;
                // Leaves out groups whose count fell to 0, because GROUP BY over the mails has no
                // line for an empty group.
                auto k = c.prepare("SELECT profile_id, account_id, type, is_del, unread, n FROM mail_counts WHERE n > 0 "
                                   "ORDER BY 1, 2, 3, 4, 5");
                while (k.step())
                    kept << QStringLiteral("%1/%2/%3/%4/%5:%6").arg(k.column<QString>(0)).arg(k.column<qint64>(1))
                                .arg(k.column<qint64>(2)).arg(k.column<qint64>(3)).arg(k.column<qint64>(4)).arg(k.column<qint64>(5));
                QHash<QString, int> receivedTruth;
                QHash<QString, int> unreadTruth;
                // A comparison yields 1 or 0 in SQLite, so the sum counts the unread mails. Only
                // live received mail is counted.
                auto r = c.prepare("SELECT profile_id, COUNT(*), SUM(unread = 0) FROM mails WHERE type = 0 AND is_del = 0 "
                                   "GROUP BY profile_id");
                while (r.step()) {
                    receivedTruth.insert(r.column<QString>(0), int(r.column<qint64>(1)));
                    // A profile without unread mail gets no entry, which is how the watch delivers
                    // it too.
                    if (r.column<qint64>(2) > 0)
                        unreadTruth.insert(r.column<QString>(0), int(r.column<qint64>(2)));
                }
                return std::make_tuple(lines, kept, receivedTruth, unreadTruth);
            });
            QVERIFY2(std::get<1>(truth) == std::get<0>(truth), step);
            QVERIFY2(!received.values.isEmpty() && received.values.last() == std::get<2>(truth), step);
            QVERIFY2(!unread.values.isEmpty() && unread.values.last() == std::get<3>(truth), step);
            int perMailbox = 0;
            for (const auto &accounts : byMailbox.values.last())
                for (const int n : accounts)
                    perMailbox += n;
            int total = 0;
            for (const int n : std::get<3>(truth))
                total += n;
            // The counts per mailbox must add up to the same unread total as the counts per
            // profile.
            QVERIFY2(perMailbox == total, step);
        };
        // Each watch must deliver an empty map for an empty database instead of staying silent.
        check("empty");
        QList<MailRow> page;
        for (int i = 1; i <= 12; ++i) {
            MailRow row = mail(i, i % 3 ? "p" : "q");
            row.accountId = 1 + i % 2;
            row.type = i % 5 == 0 ? 1 : 0;
            // Even ids start unread, odd ids read.
            row.unread = i % 2;
            page << row;
        }
        syncWait(dao().upsertPage(page.mid(0, 8), at(1)));
        syncWait(dao().upsertPage(page.mid(8), at(1)));
        check("new mail");
        // These four mails exist already, so storing them again must update rows without counting
        // them twice.
        syncWait(dao().upsertPage(page.mid(0, 4), at(2)));
        check("the same page again");
        syncWait(dao().markRead({{"p", 2}, {"p", 4}}, true));
        syncWait(dao().markRead({{"p", 1}}, false));
        check("read and unread");
        // Mail 7, so far in account 2. The move has to lower the count of the old mailbox as well
        // as raise the new one.
        MailRow changed = page.at(6);
        changed.accountId = 9;
        changed.unread = 0;
        syncWait(dao().upsertFull(changed));
        check("moved to another mailbox");
        syncWait(dao().deleteRefs({{"p", 1}, {"q", 3}}));
        check("deleted");
        // After the deletion and the move above, account 2 of "p" still holds mails 5 and 11.
        syncWait(dao().purgeMailbox("p", 2));
        check("purged");
        // These writes bypass the DAO, so the counts have to follow changes in the table itself.
        // REPLACE removes the old row of mail 6 before inserting the new one, and SQLite fires
        // delete triggers for that only when recursive triggers are switched on. The old row must
        // leave its count all the same.
        onDb([](SqliteConnection &c) {
            c.exec("INSERT OR REPLACE INTO mails (profile_id, email_id, account_id, unread) VALUES ('q', 6, 4, 0)");
            c.exec("UPDATE mails SET is_del = 1 WHERE profile_id = 'q' AND email_id = 9");
        });
        check("replaced and flagged");
    }

    void mappersEncodeListColumns()
    {
        MailRow row = mail(1);
        // A mail without recipients is stored as an empty text, whereas an empty list of
        // attachment paths below becomes "[]".
        QCOMPARE(mailToDb(row, at(1)).recipientJson, QString());
        row.recipient = {Recipient{"a@x", "A"}};
        QCOMPARE(mailToDb(row, at(1)).recipientJson, QString("[{\"address\":\"a@x\",\"name\":\"A\"}]"));
        const MailRow back = mailFromDb(mailToDb(row, at(1)));
        QCOMPARE(back.recipient, row.recipient);
        QCOMPARE(back.userId, 0);
        QCOMPARE(back.attachmentCount, 0);
        QCOMPARE(encodeAttachmentPaths({}), QString("[]"));
        QCOMPARE(decodeAttachmentPaths(""), QStringList());
        QCOMPARE(decodeAttachmentPaths("[]"), QStringList());
        // Valid JSON that is not an array, broken JSON and empty text all decode to an empty list,
        // so a damaged column does not stop a mail from loading.
        QCOMPARE(decodeAttachmentPaths("{\"a\":1}"), QStringList());
        QCOMPARE(decodeAttachmentPaths("[broken"), QStringList());
        QCOMPARE(decodeAttachmentPaths(encodeAttachmentPaths({"/a b", "/c"})), (QStringList{"/a b", "/c"}));
        DbCapability capability;
        capability.profileId = "p";
        capability.payload = "[1]";
        // The payload is valid JSON but an array, so it is treated as if the instance had not been
        // probed yet.
        QCOMPARE(capabilitiesFromDb(capability), InstanceCapabilities::unprobed());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the .moc file made from it has to be included
// here, after the class definition, for the program to link.
LETTRA_TEST_GUILESS_MAIN(tst_mail_dao, TestMailDao)
#include "tst_mail_dao.moc"
