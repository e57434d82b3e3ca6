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

#include <QTemporaryDir>
#include <QtTest>

namespace {

void noop(SqliteConnection &) {}

template<typename T>
struct Collector {
    QList<T> values;
    int done = 0;
    Subscription sub;
    explicit Collector(const Stream<T> &stream)
    {
        sub = stream.listen([this](const T &v) { values << v; }, [this] { ++done; });
    }
};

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

QStringList texts(const QList<MailStoreEvent> &events)
{
    QStringList list;
    for (const auto &event : events)
        list << toString(event);
    return list;
}

QList<qint64> idsOf(const QList<MailRow> &rows)
{
    QList<qint64> ids;
    for (const auto &row : rows)
        ids << row.emailId;
    return ids;
}

} // namespace

class TestMailDao : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    int _seq = 0;
    FakeClock _clock{1'700'000'000'000};
    std::unique_ptr<AppDatabase> _db;
    std::unique_ptr<MailDao> _dao;

    MailDao &dao() { return *_dao; }
    void settle()
    {
        syncWait(_db->database().read(noop));
        drainEvents();
    }
    template<typename F>
    auto onDb(F fn)
    {
        return syncWait(_db->database().write(std::move(fn)));
    }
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

    void mergeKeepsWhatAListRowDoesNotKnow()
    {
        MailRow full = mail(1);
        full.content = "<p>body</p>";
        full.text = "body";
        full.isStar = 1;
        full.starKnown = true;
        full.accountId = 7;
        full.mailboxEmail = "box@x";
        syncWait(dao().upsertFull(full));
        syncWait(dao().markRead({MailRef{"p", 1}}, true));

        MailRow page = mail(1);
        page.subject = "renamed";
        page.unread = 0;
        page.isStar = 0;
        page.starKnown = false;
        syncWait(dao().upsertPage({page}, at(1'700'000'100)));
        DbMail row = stored(1);
        QCOMPARE(row.content, std::optional<QString>("<p>body</p>"));
        QCOMPARE(row.bodyText, std::optional<QString>("body"));
        QVERIFY(row.hasFullBody);
        QCOMPARE(row.subject, QString("renamed"));
        QCOMPARE(row.isStar, 1);      // the page did not know the star
        QVERIFY(row.starKnown);
        QCOMPARE(row.unread, 1);      // read stays read
        QCOMPARE(row.accountId, 7);   // account 0 keeps the stored account
        QCOMPARE(row.mailboxEmail, QString("box@x"));
        QCOMPARE(row.cachedAt, std::optional<QDateTime>(at(1'700'000'100)));

        // A row that states the star clears it.
        page.starKnown = true;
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
        Collector<MailStoreEvent> events(mailStoreChanges());
        syncWait(dao().upsertPage({mail(3), mail(1), mail(2)}, at(10)));
        syncWait(dao().upsertPage({}, at(10)));
        drainEvents();
        QCOMPARE(events.values.size(), 1);
        QCOMPARE(texts(events.values), texts({MailUpserted{"p", {3, 1, 2}}}));

        // A batch that fails halfway stores nothing and publishes nothing.
        onDb([](SqliteConnection &c) {
            c.exec("CREATE TRIGGER refuse BEFORE INSERT ON mails WHEN NEW.email_id = 13 BEGIN SELECT RAISE(ABORT, 'refused'); END");
        });
        QVERIFY_THROWS_EXCEPTION(SqliteError, syncWait(dao().upsertPage({mail(12), mail(13)}, at(10))));
        drainEvents();
        QCOMPARE(events.values.size(), 1);
        QCOMPARE(onDb([](SqliteConnection &c) { return c.scalar<qint64>("SELECT count(*) FROM mails"); }), 3);

        // A full mail always publishes, even when nothing changed.
        syncWait(dao().upsertFull(mail(1)));
        syncWait(dao().upsertFull(mail(1)));
        drainEvents();
        QCOMPARE(events.values.size(), 3);
        QCOMPARE(texts(events.values).last(), texts({MailUpserted{"p", {1}}}).last());
    }

    void attachmentsKeepTheirDownloadedFile()
    {
        MailAttachment attachment;
        attachment.attId = 5;
        attachment.filename = "a.pdf";
        syncWait(dao().upsertAttachments("p", 1, {attachment}));
        syncWait(dao().markAttachmentDownloaded("p", 5, "/cache/a.pdf"));
        attachment.filename = "b.pdf";
        attachment.emailId = 2; // another mail, same attachment id: the same row
        syncWait(dao().upsertAttachments("p", 1, {attachment}));
        const auto rows = syncWait(dao().attachmentsOf("p", 2));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].filename, QString("b.pdf"));
        QCOMPARE(rows[0].localPath, std::optional<QString>("/cache/a.pdf"));
        QCOMPARE(rows[0].downloadedAt, std::optional<QDateTime>(_clock.nowUtc()));
        QCOMPARE(rows[0].profileId, QString("p"));
        syncWait(dao().forgetLocalPaths("p", {5}));
        QCOMPARE(syncWait(dao().downloadedAttachments()).size(), 0);
    }

    void deleteRefsPublishesPerProfile()
    {
        syncWait(dao().upsertPage({mail(1, "b"), mail(2, "b")}, at(1)));
        syncWait(dao().upsertPage({mail(1, "a")}, at(1)));
        Collector<MailStoreEvent> events(mailStoreChanges());
        syncWait(dao().deleteRefs({{"b", 2}, {"a", 1}, {"b", 1}}));
        syncWait(dao().deleteRefs({}));
        drainEvents();
        QCOMPARE(texts(events.values), texts({MailDeleted{"b", {2, 1}}, MailDeleted{"a", {1}}}));
        QCOMPARE(onDb([](SqliteConnection &c) { return c.scalar<qint64>("SELECT count(*) FROM mails"); }), 0);
    }

    void purgeMailboxRemovesItsMailScopesAndRow()
    {
        onDb([](SqliteConnection &c) {
            c.exec("INSERT INTO mailboxes (profile_id, account_id, email) VALUES ('p', 1, 'A@x.com'), ('p', 2, 'b@x.com')");
            for (const char *scope : {"mailbox:1:type:0", "mailbox:1:type:1", "mailbox:10:type:0", "all:type:0"})
                c.execute("INSERT INTO sync_states (profile_id, scope) VALUES ('p', ?)", scope);
        });
        QList<MailRow> rows;
        auto add = [&](qint64 id, qint64 account, int type, const QString &address) {
            MailRow row = mail(id);
            row.accountId = account;
            row.type = type;
            (type == 1 ? row.sendEmail : row.toEmail) = address;
            rows << row;
        };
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
        QCOMPARE(texts(events.values), texts({MailDeleted{"p", {1, 2, 3, 5}}}));
        onDb([](SqliteConnection &c) {
            QStringList left;
            auto s = c.prepare("SELECT email_id FROM mails ORDER BY email_id");
            while (s.step())
                left << s.column<QString>(0);
            QCOMPARE(left, (QStringList{"4", "6", "7"}));
            QCOMPARE(c.scalar<QString>("SELECT group_concat(scope) FROM (SELECT scope FROM sync_states ORDER BY scope)"),
                     std::optional<QString>("all:type:0,mailbox:10:type:0"));
            QCOMPARE(c.scalar<qint64>("SELECT count(*) FROM mailboxes"), 1);
        });
    }

    void reassignTouchesOnlyUnassignedLiveMail()
    {
        MailRow deleted = mail(1);
        deleted.toEmail = "a@x.com";
        deleted.isDel = 1;
        MailRow assigned = mail(2);
        assigned.toEmail = "a@x.com";
        assigned.accountId = 9;
        MailRow open = mail(3);
        open.toEmail = "A+tag@x.com";
        MailRow sent = mail(4);
        sent.type = 1;
        sent.sendEmail = "a@x.com";
        syncWait(dao().upsertPage({deleted, assigned, open, sent}, at(1)));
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
        Collector<QList<MailRow>> all(dao().watchMailboxSet({}, 0, false, 50));
        Collector<QList<MailRow>> unread(dao().watchMailboxSet({{"p", 0}}, 0, true, 50));
        Collector<QList<MailRow>> kept(dao().watchMailboxSet({{"p", 0}}, 0, true, 50, MailRef{"p", 1}));
        Collector<QList<MailRow>> unreadSent(dao().watchMailboxSet({}, 1, true, 50));
        settle();
        QCOMPARE(idsOf(all.values.last()), (QList<qint64>{2, 1}));
        QCOMPARE(idsOf(unread.values.last()), (QList<qint64>{2, 1}));
        QVERIFY(unreadSent.values.last().isEmpty());

        syncWait(dao().markRead({MailRef{"p", 1}}, true));
        settle();
        QCOMPARE(all.values.size(), 2);
        QCOMPARE(idsOf(unread.values.last()), QList<qint64>{2});
        QCOMPARE(idsOf(kept.values.last()), (QList<qint64>{2, 1}));
        QCOMPARE(syncWait(dao().countMailboxSet({{"p", 0}}, 0, true)), 1);
    }

    void mailboxReadsAndStarredList()
    {
        QList<MailRow> rows;
        for (qint64 id = 1; id <= 60; ++id) {
            MailRow row = mail(id);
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
        QCOMPARE(page.last().emailId, 12);
        QCOMPARE(syncWait(dao().countMailbox("p", 2, false, 0)), 30);
        QCOMPARE(syncWait(dao().oldestEmailIdOf("p", 2, false)), 2);

        Collector<std::optional<MailRow>> single(dao().watch("p", 99));
        Collector<QList<MailRow>> stars(dao().watchStarred(10, {"p"}));
        settle();
        QCOMPARE(single.values, QList<std::optional<MailRow>>{std::nullopt});
        QCOMPARE(idsOf(stars.values.last()), QList<qint64>{61});
        QCOMPARE(syncWait(dao().countStarred({})), 2);
        syncWait(dao().upsertFull(mail(99)));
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
        Collector<QHash<qint64, AttachmentStats>> none(dao().watchAttachmentStats("p", {}));
        settle();
        QCOMPARE(idsOf(missingBody.values.last()), QList<qint64>{2});
        QCOMPARE(idsOf(missingFiles.values.last()), QList<qint64>{1});
        QCOMPARE(unread.values.last().value("p"), 2);
        QCOMPARE(stats.values.last().value(1), (AttachmentStats{1, 1}));
        QVERIFY(!stats.values.last().contains(2));
        QCOMPARE(none.values.size(), 1);
        QVERIFY(none.values[0].isEmpty());
        QCOMPARE(none.done, 1);
        QCOMPARE(syncWait(dao().pendingSyncRefs("p")), (QList<MailRef>{{"p", 2}, {"p", 1}}));
        syncWait(dao().markAttachmentDownloaded("p", 9, "/f"));
        settle();
        QVERIFY(missingFiles.values.last().isEmpty());
        QCOMPARE(stats.values.last().value(1), (AttachmentStats{0, 1}));
        QCOMPARE(syncWait(dao().newestEmailIdOf("p", 0, 0)), 2);
        QCOMPARE(syncWait(dao().oldestEmailIdOf("q", 0, true)), 0);
    }

    void syncStateRecords()
    {
        QCOMPARE(syncWait(dao().recordFailure("offline", "p", "all:type:0")), 1);
        auto state = syncWait(dao().syncState("p", "all:type:0"));
        QVERIFY(state);
        QCOMPARE(state->failCount, 1);
        QCOMPARE(state->lastError, std::optional<QString>("offline"));
        QCOMPARE(state->cursorEmailId, 0);
        QVERIFY(!state->backfillDone);
        QCOMPARE(syncWait(dao().recordFailure("again", "p", "all:type:0")), 2);

        syncWait(dao().advanceCursor(50, "p", "all:type:0"));
        _clock.advance(5000);
        syncWait(dao().recordFailure("x", "p", "all:type:0"));
        syncWait(dao().advanceCursor(10, "p", "all:type:0"));
        state = syncWait(dao().syncState("p", "all:type:0"));
        QCOMPARE(state->cursorEmailId, 50);
        QCOMPARE(state->lastSyncAt, std::optional<QDateTime>(at(1'700'000'005)));
        QCOMPARE(state->failCount, 0);
        QVERIFY(!state->lastError);

        syncWait(dao().recordMailboxTotal(at(99), "p", "all:type:0", 120));
        syncWait(dao().markBackfillDone("p", "all:type:0"));
        syncWait(dao().invalidateCursor("p", "all:type:0"));
        state = syncWait(dao().syncState("p", "all:type:0"));
        QCOMPARE(state->cursorEmailId, 0);
        QVERIFY(state->backfillDone);
        QCOMPARE(state->remoteTotal, 120);
        QCOMPARE(state->remoteTotalAt, std::optional<QDateTime>(at(99)));
        QCOMPARE(state->lastSyncAt, std::optional<QDateTime>(at(1'700'000'005)));

        SyncStateChanges changes;
        changes.lastError = "kept?";
        changes.clearError = true;
        syncWait(dao().saveSyncState("p", "all:type:0", changes));
        QVERIFY(!syncWait(dao().syncState("p", "all:type:0"))->lastError);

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
        QCOMPARE(keys(syncWait(store.pageAfter(1000, std::nullopt, 2))), (QStringList{"a/2", "a/9"}));
        QCOMPARE(keys(syncWait(store.pageAfter(1, QString("b"), 10))), (QStringList{"b/5", "c/3"}));
        const auto plain = syncWait(store.pageAfter(0, std::nullopt, 10, MailPageOptions{QString("b"), false}));
        QCOMPARE(keys(plain), (QStringList{"b/1", "b/5"}));
        QVERIFY(!plain[1].content && !plain[1].text && plain[1].full);
        // Strictly later, compared in whole seconds.
        QCOMPARE(keys(syncWait(store.updatedSince(at(200).addMSecs(500)))), QStringList{"c/3"});
        QCOMPARE(keys(syncWait(store.updatedSince(at(199)))), (QStringList{"b/5", "b/1", "c/3"}));
        QCOMPARE(syncWait(store.existingEmailIds("a", {2, 3, 9})), (QSet<qint64>{2, 9}));
        QCOMPARE(syncWait(store.existingEmailIds("a", {})), QSet<qint64>());

        Collector<MailStoreEvent> events(store.changes());
        publishMailsDeleted("a", {});
        publishMailStoreReset("a");
        drainEvents();
        QCOMPARE(texts(events.values), texts({MailStoreReset{"a"}}));
    }

    void mappersEncodeListColumns()
    {
        MailRow row = mail(1);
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
        QCOMPARE(decodeAttachmentPaths("{\"a\":1}"), QStringList());
        QCOMPARE(decodeAttachmentPaths("[broken"), QStringList());
        QCOMPARE(decodeAttachmentPaths(encodeAttachmentPaths({"/a b", "/c"})), (QStringList{"/a b", "/c"}));
        DbCapability capability;
        capability.profileId = "p";
        capability.payload = "[1]";
        QCOMPARE(capabilitiesFromDb(capability), InstanceCapabilities::unprobed());
    }
};

QTEST_GUILESS_MAIN(TestMailDao)
#include "tst_mail_dao.moc"
