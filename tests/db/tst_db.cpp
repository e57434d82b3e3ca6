// The local mail database: schema, creation, the upgrade ladder, the mapping rule of the row
// records and partial rows.
#include "db_fixtures.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/mapping/invalid_data_error.h"
#include "core/db/mapping/like_pattern.h"
#include "core/db/mapping/table_writer.h"
#include "core/db/tables/attachments_table.h"
#include "core/db/tables/compose_pages_table.h"
#include "core/db/tables/drafts_table.h"
#include "core/db/tables/mailboxes_table.h"
#include "core/db/tables/mails_table.h"
#include "core/db/tables/outbox_entries_table.h"
#include "core/db/tables/profiles_table.h"
#include "core/db/tables/recipients_history_table.h"
#include "core/db/tables/reminders_table.h"
#include "core/db/tables/sync_states_table.h"

#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_error.h"
#include "support/lettra_test_main.h"

#include <sqlite3.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Listed in creation order, because the schema test compares the whole list with what namesOf
// returns. A new table has to be entered at the place where creation makes it.
const QStringList kTables{"profiles",           "capabilities", "mailboxes",        "mails",
                          "attachments",        "sync_states",  "outbox_entries",   "recipients_history",
                          "drafts",             "draft_tombstones", "compose_pages", "reminders"};
// Indexes made by the creation step and by no upgrade rung. The upgrade test relies on that: it
// expects them after opening a version 0 file and expects none of them after opening versions 1 to
// 6.
const QStringList kMailIndexes{"idx_mails_profile_account", "idx_mails_type", "idx_attachments_email",
                               "idx_attachments_local"};

// Unlike the mail indexes above, these are expected after creation and after each upgrade that the
// ladder test runs.
const QStringList kFirstScreenIndexes{"idx_mails_list", "idx_mails_all_list", "idx_mails_cached_at"};

// Lists the tables, indexes or triggers of a database by the rowid of sqlite_master, which follows
// creation order in a newly made file. The name filter drops SQLite's own objects, such as
// sqlite_sequence, which comes with AUTOINCREMENT, and the automatic indexes behind primary keys.
QStringList namesOf(SqliteConnection &c, const QString &type)
{
    QStringList names;
    auto s = c.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite%' ORDER BY rowid");
    s.bind(1, type);
    while (s.step())
        names << s.column<QString>(0);
    return names;
}

// Counts the statements SQLite runs on a connection while alive.
struct StatementCounter {
    // Held by reference and used again in the destructor, so the connection must outlive the
    // counter.
    SqliteConnection &c;
    int count = 0;
    explicit StatementCounter(SqliteConnection &connection) : c(connection)
    {
        // SQLite keeps one trace callback per connection, so a second counter on the same
        // connection would replace this one. It also keeps the raw `this` pointer, which means the
        // counter must stay where it was constructed and not be copied or moved.
        sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, &StatementCounter::onTrace, this);
    }
    // An empty mask with a null callback ends the tracing; otherwise SQLite would go on calling
    // into a destroyed counter.
    ~StatementCounter() { sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr); }
    // Static because SQLite takes a plain function pointer; the counter comes back through the
    // context argument. SQLITE_TRACE_STMT reports a statement when it starts to run, so one that
    // is merely prepared does not count.
    static int onTrace(unsigned, void *self, void *, void *)
    {
        ++static_cast<StatementCounter *>(self)->count;
        return 0;
    }
};

// Builds a UTC time from seconds since the epoch, plus milliseconds where a test needs a fraction:
// at(1000, 999) is 1000999 ms.
QDateTime at(qint64 secs, int ms = 0) { return QDateTime::fromMSecsSinceEpoch(secs * 1000 + ms, Qt::UTC); }

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot with a `_data` partner
// once per row. Tests that need a file take a new path from newPath, so none of them depends on
// what another has stored.
class TestDb : public QObject {
    Q_OBJECT

private:
    // Deletes the folder and the files in it when the test object is destroyed.
    QTemporaryDir _dir;
    int _seq = 0;
    // Gives each call its own folder, f1, f2 and so on, which also keeps SQLite's side files
    // apart. The folder is not created here, so a test that writes the file itself has to make it
    // first.
    QString newPath() { return _dir.filePath(QStringLiteral("f%1/orvale.sqlite").arg(++_seq)); }

    // Opens `db` (running its creation or upgrade), then hands a connection of this thread on
    // the same file to `fn`, so that checks run on the test thread.
    template<typename F>
    auto onDb(AppDatabase &db, F fn)
    {
        // A failed creation or upgrade throws out of this wait, so `fn` never sees a half-opened
        // database.
        syncWait(db.database().open());
        SqliteConnection c(db.path());
        // The connection closes when this function returns, so `fn` may hand back plain values but
        // no statement or reference that belongs to it.
        return fn(c);
    }

private slots:
    // Checks creation from nothing: the names and order of the schema objects, the version, the
    // journal mode, and each stored column against its description. The settings that belong to a
    // single connection are read separately at the end.
    void aMissingFileOpensAtVersion8()
    {
        const QString path = newPath();
        AppDatabase db(path);
        QCOMPARE(db.path(), path);
        onDb(db, [&](SqliteConnection &c) {
            QCOMPARE(namesOf(c, "table"), kTables + QStringList{"mail_counts"});
            QStringList indexes = kMailIndexes;
            // The order matters here as well: the unique draft index is made after the mail
            // indexes and before those of the first screen.
            indexes << "drafts_uid_unique" << kFirstScreenIndexes;
            QCOMPARE(namesOf(c, "index"), indexes);
            QCOMPARE(namesOf(c, "trigger"), (QStringList{"mail_counts_insert", "mail_counts_delete", "mail_counts_update"}));
            QCOMPARE(c.userVersion(), 8);
            QCOMPARE(c.journalMode(), QString("wal"));
            // The stored columns are the declared ones, with their types, nullability and defaults.
            for (const TableDescription *table : AppDatabase::entities()) {
                auto info = c.prepare("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?) ORDER BY cid");
                info.bind(1, table->name());
                for (const ColumnDef &column : table->columns()) {
                    QVERIFY(info.step());
                    QCOMPARE(info.column<QString>(0), QString(column.name));
                    // Text is the one kind stored as TEXT. Booleans and times are among the kinds
                    // that end up as INTEGER, so a new kind with another storage type would need
                    // its own case here.
                    QCOMPARE(info.column<QString>(1), QString(column.kind == ColumnKind::Text ? "TEXT" : "INTEGER"));
                    QCOMPARE(info.column<bool>(2), !column.nullable);
                    // SQLite reports a default as the SQL text it was declared with, quotes
                    // included, so the expected value goes through sqlLiteral: the text default []
                    // is reported as '[]'. A column without a default reports NULL, which matches
                    // nullopt.
                    QCOMPARE(info.column<std::optional<QString>>(3),
                             column.defaultValue ? std::optional(sqlLiteral(*column.defaultValue)) : std::nullopt);
                }
                // The table must not hold a column beyond the declared ones; the loop alone would
                // not notice it.
                QVERIFY(!info.step());
            }
        });
        QVERIFY(QFile::exists(path));
        // The busy timeout and foreign key enforcement belong to a connection, not to the file.
        // They are therefore read through the database's own connection, as the one onDb opens
        // would say nothing about them.
        const auto [timeout, foreignKeys] = syncWait(db.database().read([](SqliteConnection &c) {
            return std::pair(c.busyTimeout(), c.scalar<int>("PRAGMA foreign_keys").value_or(0));
        }));
        QCOMPARE(timeout, 5000);
        QCOMPARE(foreignKeys, 1);
    }

    // Pins the exact SQL text produced from the table descriptions. Existing files were created
    // with such text, so a changed expectation here means that new files will differ from old
    // ones.
    void statementForms_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        QTest::newRow("auto-increment table") << RemindersTable::description().createStatement()
                                              << "CREATE TABLE IF NOT EXISTS \"reminders\" (\"id\" INTEGER NOT NULL PRIMARY KEY "
                                                 "AUTOINCREMENT, \"profile_id\" TEXT NOT NULL, \"email_id\" INTEGER NOT NULL, "
                                                 "\"subject\" TEXT NOT NULL DEFAULT '', \"sender\" TEXT NOT NULL DEFAULT '', "
                                                 "\"remind_at\" INTEGER NOT NULL, \"created_at\" INTEGER NOT NULL, \"fired_at\" "
                                                 "INTEGER NULL);";
        QTest::newRow("keyed table with a boolean")
            << ProfilesTable::description().columnDefinition(*ProfilesTable::description().column("needs_login"))
            << "\"needs_login\" INTEGER NOT NULL DEFAULT 0 CHECK (\"needs_login\" IN (0, 1))";
        // section() cuts off everything up to and including the first ", PRIMARY", which leaves
        // the end of the statement. This row is about a key of two columns, which has to stand
        // after the columns as a clause of its own.
        QTest::newRow("trailing key") << MailboxesTable::description().createStatement().section(", PRIMARY", 1)
                                      << " KEY (\"profile_id\", \"account_id\"));";
        QTest::newRow("added column") << OutboxEntriesTable::description().addColumnStatement("scheduled_at")
                                      << "ALTER TABLE \"outbox_entries\" ADD COLUMN \"scheduled_at\" INTEGER NULL;";
        // SQLite refuses to add a NOT NULL column without a non-null default, as rows already
        // stored would have no value for it. The nullable column in the row before can do without
        // one.
        QTest::newRow("added column with default")
            << SyncStatesTable::description().addColumnStatement("remote_total")
            << "ALTER TABLE \"sync_states\" ADD COLUMN \"remote_total\" INTEGER NOT NULL DEFAULT 0;";
        QTest::newRow("text default") << DraftsTable::description().columnDefinition(*DraftsTable::description().column("attachment_paths_json"))
                                      << "\"attachment_paths_json\" TEXT NOT NULL DEFAULT '[]'";
        // A single quote inside a literal is written twice; otherwise it would end the literal
        // early.
        QTest::newRow("quote in a text literal") << sqlLiteral(QString("it's")) << "'it''s'";
    }

    void statementForms()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Each version enters the ladder at a different rung, so later rungs are exercised from
    // several starting points. Version 0 stands for a creation that was cut short and has to be
    // completed.
    void upgradesReachVersion8_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("1") << 1;
        QTest::newRow("3") << 3;
        QTest::newRow("5") << 5;
        QTest::newRow("6") << 6;
        QTest::newRow("0 with some tables") << 0;
    }

    // Fills a fixture with a few rows, opens it through AppDatabase and checks that the schema is
    // the declared one and the rows are still there. The expectations that depend on the starting
    // version are in the branches below.
    void upgradesReachVersion8()
    {
        QFETCH(int, version);
        const QString path = newPath();
        {
            db_fixtures::createVersionFile(path, version);
            SqliteConnection c(path);
            // These inserts name columns that all the tested versions have. In versions 0 and 6
            // the uid column is already there and takes its empty default, which is what the uid
            // check further down relies on.
            c.execute("INSERT INTO drafts (profile_id, updated_at) VALUES (?, ?)", "p", 1);
            c.execute("INSERT INTO drafts (profile_id, updated_at) VALUES (?, ?)", "p", 2);
            c.execute("INSERT INTO sync_states (profile_id, scope) VALUES (?, ?)", "p", "all:type:0");
        }
        // The mail rows and the checks on them share the condition version >= 1. The three mails
        // differ in profile, account, type or unread state, so each must land in a count row of
        // its own.
        if (version >= 1) {
            SqliteConnection c(path);
            c.execute("INSERT INTO mails (profile_id, email_id, subject) VALUES (?, ?, ?)", "p", 9, "kept");
            c.execute("INSERT INTO mails (profile_id, email_id, account_id, unread) VALUES (?, ?, ?, ?)", "p", 10, 2, 1);
            c.execute("INSERT INTO mails (profile_id, email_id, account_id, type) VALUES (?, ?, ?, ?)", "q", 11, 3, 1);
        }
        AppDatabase db(path);
        onDb(db, [&](SqliteConnection &c) {
            QCOMPARE(c.userVersion(), 8);
            for (const TableDescription *table : AppDatabase::entities()) {
                // Compared as a set, because ALTER TABLE appends a column at the end of the table,
                // so an upgraded file may hold the same columns in another order than a new one.
                QSet<QString> declared;
                for (const auto &column : table->columns())
                    declared.insert(column.name);
                QCOMPARE(c.columnsOf(table->name()), declared);
            }
            QStringList uids;
            auto drafts = c.prepare("SELECT uid, rev FROM drafts ORDER BY id");
            while (drafts.step()) {
                uids << drafts.column<QString>(0);
                // Drafts stored before the upgrade get revision 1 in each starting version,
                // whether the column is added by a rung or was already there.
                QCOMPARE(drafts.column<qint64>(1), 1);
            }
            QCOMPARE(uids.size(), 2);
            if (version == 0 || version == 6) {
                // The creation step gives no uids; only the uid rung does (a version 6 file
                // already passed it).
                QCOMPARE(uids, (QStringList{"", ""}));
            } else {
                // Two drafts with different uids show that the value is generated per row. A
                // single value written to the whole table would also break the unique index.
                QVERIFY(uids[0] != uids[1]);
                // The form of a random UUID in lower case without braces: the third group starts
                // with the version digit 4, the fourth with 8, 9, a or b.
                static const QRegularExpression uuid4(
                    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
                for (const auto &uid : uids)
                    QVERIFY2(uuid4.match(uid).hasMatch(), qPrintable(uid));
            }
            const QStringList indexes = namesOf(c, "index");
            QCOMPARE(indexes.contains("drafts_uid_unique"), version != 6); // a version 6 fixture has no indexes
            // The ladder makes no mail index; only the creation step does.
            for (const auto &index : kMailIndexes)
                QCOMPARE(indexes.contains(index), version == 0);
            // The first screen's indexes come with every rung, over the rows already stored, and
            // the mail counts start from the mails already stored.
            for (const auto &index : kFirstScreenIndexes)
                QVERIFY2(indexes.contains(index), qPrintable(index));
            // These two index names must be absent from an upgraded file, whatever version it
            // started from.
            QVERIFY(!indexes.contains("idx_mails_time") && !indexes.contains("idx_mails_unread"));
            if (version >= 1) {
                QCOMPARE(c.scalar<QString>("SELECT subject FROM mails WHERE email_id = 9"), std::optional<QString>("kept"));
                QStringList counts;
                // Sorting by profile and account gives the three rows a fixed order, so they can
                // be compared as a list.
                auto s = c.prepare("SELECT profile_id, account_id, type, is_del, unread, n FROM mail_counts ORDER BY 1, 2");
                while (s.step())
                    counts << QStringLiteral("%1/%2/%3/%4/%5:%6").arg(s.column<QString>(0)).arg(s.column<qint64>(1))
                                  .arg(s.column<qint64>(2)).arg(s.column<qint64>(3)).arg(s.column<qint64>(4)).arg(s.column<qint64>(5));
                // Each entry reads profile/account/type/is_del/unread:n. Mail 9 was stored without
                // an account, so it counts under account 0; mail 10 is the unread one of account
                // 2, and mail 11 the type 1 mail of profile q. Counting must therefore cover rows
                // stored before the mail_counts table existed.
                QCOMPARE(counts, (QStringList{"p/0/0/0/0:1", "p/2/0/0/1:1", "q/3/1/0/0:1"}));
            }
            // The one sync row was inserted without this column, so 0 comes from the column's
            // default.
            QCOMPARE(c.scalar<qint64>("SELECT remote_total FROM sync_states"), std::optional<qint64>(0));
        });
    }

    // Covers two rules of the upgrade: uids already present are not overwritten, and a failure in
    // any rung undoes the whole attempt, so that the next opening starts again from version 5.
    void version5RungKeepsExistingUidsAndFailureHalfwayIsRetried()
    {
        const QString path = newPath();
        {
            db_fixtures::createVersionFile(path, 5);
            SqliteConnection c(path);
            // A version 5 file whose drafts already carry uids, two of them the same: the
            // unique index of the last rung cannot be made.
            c.exec("ALTER TABLE drafts ADD COLUMN uid TEXT NOT NULL DEFAULT ''");
            // The drafts get ids 1, 2 and 3, by which the checks below refer to them. The third
            // has no uid, so a successful upgrade has to give it one.
            c.execute("INSERT INTO drafts (profile_id, updated_at, uid) VALUES (?, ?, ?)", "p", 1, "dup");
            c.execute("INSERT INTO drafts (profile_id, updated_at, uid) VALUES (?, ?, ?)", "p", 1, "dup");
            c.execute("INSERT INTO drafts (profile_id, updated_at, uid) VALUES (?, ?, ?)", "p", 1, "");
        }
        {
            // The scope closes the failed database before the file is inspected and changed
            // through another connection.
            AppDatabase db(path);
            QVERIFY_THROWS_EXCEPTION(SqliteConstraintError, syncWait(db.database().open()));
        }
        {
            SqliteConnection c(path);
            // The version, the columns, the tables and the empty uid are all as before the
            // attempt. Were the rungs committed one by one, the file would stop at a version
            // between 5 and 8.
            QCOMPARE(c.userVersion(), 5);
            QVERIFY(!c.columnsOf("drafts").contains("rev"));
            QVERIFY(!c.hasTable("draft_tombstones"));
            QCOMPARE(c.scalar<qint64>("SELECT count(*) FROM drafts WHERE uid = ''"), 1);
            // Renaming the second draft removes the duplicate, so the unique index can be made at
            // the next opening.
            c.execute("UPDATE drafts SET uid = ? WHERE id = ?", "kept", 2);
        }
        AppDatabase again(path);
        onDb(again, [](SqliteConnection &c) {
            QCOMPARE(c.userVersion(), 8);
            QCOMPARE(c.scalar<QString>("SELECT uid FROM drafts WHERE id = 1"), std::optional<QString>("dup"));
            QCOMPARE(c.scalar<QString>("SELECT uid FROM drafts WHERE id = 2"), std::optional<QString>("kept"));
            // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters.
            QCOMPARE(c.scalar<qint64>("SELECT length(uid) FROM drafts WHERE id = 3"), 36);
            QVERIFY(c.hasTable("draft_tombstones"));
            // Empty uids may repeat; a repeated non-empty uid is refused.
            c.execute("INSERT INTO drafts (profile_id, updated_at) VALUES (?, ?)", "p", 1);
            // The second draft without a uid is accepted, so the unique index leaves empty uids
            // out. The insert after it repeats the uid of draft 2 and must fail.
            c.execute("INSERT INTO drafts (profile_id, updated_at) VALUES (?, ?)", "p", 1);
            QVERIFY_THROWS_EXCEPTION(SqliteConstraintError,
                                     c.execute("INSERT INTO drafts (profile_id, updated_at, uid) VALUES (?, ?, ?)", "p", 1, "kept"));
        });
    }

    // SQLite fails on adding a column that already exists, so the rung has to look before it adds.
    // The value 42 shows that the column was left alone rather than dropped and made again.
    void version1WithRemoteTotalKeepsIt()
    {
        const QString path = newPath();
        {
            db_fixtures::createVersionFile(path, 1);
            SqliteConnection c(path);
            c.exec("ALTER TABLE sync_states ADD COLUMN remote_total INTEGER NOT NULL DEFAULT 0");
            c.execute("INSERT INTO sync_states (profile_id, scope, remote_total) VALUES (?, ?, ?)", "p", "s", 42);
        }
        AppDatabase db(path);
        onDb(db, [](SqliteConnection &c) {
            QCOMPARE(c.scalar<qint64>("SELECT remote_total FROM sync_states"), std::optional<qint64>(42));
            // The column that was already there must not make the ladder skip the other one from
            // the same version, nor the one from version 4.
            QCOMPARE(c.scalar<qint64>("SELECT backfill_done FROM sync_states"), std::optional<qint64>(0));
            QVERIFY(c.columnsOf("sync_states").contains("remote_total_at"));
        });
    }

    // The same rule for a whole table: a version 3 file that already has compose_pages opens
    // without an error, and its row stays.
    void version3WithComposePagesOpens()
    {
        const QString path = newPath();
        {
            db_fixtures::createVersionFile(path, 3);
            SqliteConnection c(path);
            c.exec(ComposePagesTable::description().createStatement());
            c.execute("INSERT INTO compose_pages (draft_id, opened_at) VALUES (?, ?)", 7, 100);
        }
        AppDatabase db(path);
        QCOMPARE(onDb(db, [](SqliteConnection &c) { return c.scalar<qint64>("SELECT draft_id FROM compose_pages"); }),
                 std::optional<qint64>(7));
    }

    // The outbox entries of a version 7 file stay, tied to no draft.
    void version7OutboxKeepsItsEntries()
    {
        const QString path = newPath();
        {
            db_fixtures::createVersionFile(path, 7);
            SqliteConnection c(path);
            c.execute("INSERT INTO outbox_entries (profile_id, payload_json, created_at) VALUES (?, ?, ?)", "p", "{}", 1);
        }
        AppDatabase db(path);
        onDb(db, [](SqliteConnection &c) {
            QCOMPARE(c.userVersion(), 8);
            QCOMPARE(c.scalar<QString>("SELECT payload_json FROM outbox_entries"), std::optional<QString>("{}"));
            // The added column holds NULL for the old entry, not 0, so the entry cannot be taken
            // for one that belongs to a draft.
            QCOMPARE(c.scalar<qint64>("SELECT count(*) FROM outbox_entries WHERE draft_id IS NULL"), std::optional<qint64>(1));
        });
    }

    // A version 7 file whose outbox holds mails of kept drafts: each entry is tied to the one
    // draft of its profile holding the same mail (lines and spaces laid out otherwise, letter
    // case of addresses, recipient order and the subject's outer blanks do not matter); an entry
    // two drafts could hold, a draft of another profile or with other words, and an unreadable
    // payload stay untied.
    void version7TiesKeptDraftsToTheirEntries()
    {
        const QString path = newPath();
        // Writes an outbox payload with the sender in mixed case and the recipients in the order
        // b, a. The drafts below have the sender in lower case and the recipients in the order A,
        // b, so each match depends on case and order being ignored.
        const auto payload = [](const QString &subject, const QString &text, const QJsonArray &attachments = {}) {
            QJsonObject object{{"accountId", 1},
                               {"sendEmail", "Me@Example.com"},
                               {"receiveEmail", QJsonArray{"b@example.net", "a@example.net"}},
                               {"subject", subject},
                               {"content", "<p>" + text + "</p>"},
                               {"text", text},
                               {"sendType", "normal"},
                               {"emailId", 0}};
            if (!attachments.isEmpty())
                object.insert("attachments", attachments);
            return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        };
        // Drafts keep their content as a JSON list of insert operations, whereas the payload
        // carries HTML and plain text. The two can therefore not be compared as stored strings.
        const auto document = [](const QString &text) {
            return QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{{"insert", text}}}).toJson(QJsonDocument::Compact));
        };
        const QString recipients = QStringLiteral("[\"A@example.net\",\"b@example.net\"]");
        {
            db_fixtures::createVersionFile(path, 7);
            SqliteConnection c(path);
            // Returns the new row id, and the QCOMPAREs below pin it, because the ties are checked
            // by number at the end. A row inserted in between shifts the ids after it.
            const auto entry = [&](const QString &profile, const QString &json) {
                c.execute("INSERT INTO outbox_entries (profile_id, payload_json, status, created_at) VALUES (?, ?, 'pending', 1)",
                          profile, json);
                return c.lastInsertRowId();
            };
            const auto draft = [&](const QString &profile, const QString &subject, const QString &content,
                                   const QString &paths = QStringLiteral("[]")) {
                c.execute("INSERT INTO drafts (profile_id, account_email, recipients_json, subject, content,"
                          " attachment_paths_json, updated_at, uid) VALUES (?, 'me@example.com', ?, ?, ?, ?, 1, ?)",
                          profile, recipients, subject, content, paths, QUuid::createUuid().toString(QUuid::WithoutBraces));
                return c.lastInsertRowId();
            };
            QCOMPARE(entry("p", payload("Plan", "First line\n\nSecond  line")), 1);
            // Matches entry 1 although the subject has outer blanks and the text has single
            // instead of double line breaks and spaces, plus a final line break.
            QCOMPARE(draft("p", " Plan ", document("First line\nSecond line\n")), 1);
            QCOMPARE(entry("p", payload("Twice", "same words")), 2);
            QCOMPARE(draft("p", "Twice", document("same words\n")), 2);
            // Identical to draft 2, so entry 2 has two candidates and must be tied to neither.
            QCOMPARE(draft("p", "Twice", document("same words\n")), 3);
            QCOMPARE(entry("p", payload("Other words", "sent words")), 3);
            QCOMPARE(draft("p", "Other words", document("newer words\n")), 4);
            // Has the same words as entry 1 but belongs to profile q. If profiles were ignored,
            // entry 1 would have two candidates and lose its tie to draft 1.
            QCOMPARE(draft("q", "Plan", document("First line\nSecond line\n")), 5);
            // A payload that is not JSON has to be passed over; an error here would stop the whole
            // upgrade.
            QCOMPARE(entry("p", "not json"), 4);
            // One attachment gives its file under path, the other under localPath, and their order
            // is the reverse of the draft's list. Both keys have to be read and the order ignored
            // for entry 5 to find draft 6.
            QCOMPARE(entry("p", payload("Files", "see files", QJsonArray{QJsonObject{{"path", "/tmp/b.pdf"}},
                                                                           QJsonObject{{"localPath", "/tmp/a.pdf"}}})),
                     5);
            QCOMPARE(draft("p", "Files", document("see files\n"), "[\"/tmp/a.pdf\",\"/tmp/b.pdf\"]"), 6);
        }
        AppDatabase db(path);
        onDb(db, [](SqliteConnection &c) {
            QCOMPARE(c.userVersion(), 8);
            // The IS NOT NULL condition makes an untied entry yield no row at all, so it reads as
            // an empty optional.
            const auto tie = [&c](qint64 entry) {
                return c.scalar<qint64>("SELECT draft_id FROM outbox_entries WHERE id = ? AND draft_id IS NOT NULL", entry);
            };
            QCOMPARE(tie(1), std::optional<qint64>(1));
            QCOMPARE(tie(2), std::optional<qint64>());
            QCOMPARE(tie(3), std::optional<qint64>());
            QCOMPARE(tie(4), std::optional<qint64>());
            QCOMPARE(tie(5), std::optional<qint64>(6));
            // Running it again changes nothing.
            QCOMPARE(LocalDao::tieKeptDrafts(c), 0);
        });
    }

    // A file from a newer schema is accepted as it is: no rung and no creation step runs, and just
    // the version number goes back to 8.
    void version9OpensUnchangedAndIsMarked8()
    {
        const QString path = newPath();
        {
            db_fixtures::createVersionFile(path, 8);
            SqliteConnection c(path);
            c.exec("CREATE TABLE future (x INTEGER)");
            c.setUserVersion(9);
        }
        AppDatabase db(path);
        onDb(db, [](SqliteConnection &c) {
            QCOMPARE(c.userVersion(), 8);
            QVERIFY(c.hasTable("future"));
            // The fixture makes no indexes, so the absence of this one shows that the opening did
            // not add it.
            QVERIFY(!namesOf(c, "index").contains("drafts_uid_unique"));
        });
    }

    void randomBytesFailOpeningAndStayUntouched()
    {
        const QString path = newPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QByteArray bytes(4096, '\0');
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator generator(7);
        for (auto &b : bytes)
            b = char(generator.bounded(256));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        {
            AppDatabase db(path);
            try {
                syncWait(db.database().open());
                QFAIL("opening should fail");
            } catch (const SqliteError &e) {
                // This is SQLite's own text for a file without a valid database header, so the
                // check shows that its reason reaches the caller.
                QVERIFY2(e.message().contains("file is not a database"), qPrintable(e.message()));
            }
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file must be byte for byte the same, which rules out that a failed opening recreates
        // or repairs it.
        QCOMPARE(f.readAll(), bytes);
    }

    // The number picks the case in the switch of the test, and the names are those of the record
    // fields, not of the columns. Two rows expect two fields at once, so the check has to collect
    // what is lacking instead of stopping at the first.
    void insertsLackingRequiredFieldsFailBeforeAnySql_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("mail without email_id") << 0 << QStringList{"emailId"};
        QTest::newRow("attachment without att_id") << 1 << QStringList{"attId"};
        QTest::newRow("empty profile") << 2 << QStringList{"id", "baseUrl"};
        QTest::newRow("outbox entry with null payload") << 3 << QStringList{"createdAt", "payloadJson"};
    }

    void insertsLackingRequiredFieldsFailBeforeAnySql()
    {
        QFETCH(int, table);
        QFETCH(QStringList, fields);
        AppDatabase db(newPath());
        onDb(db, [&](SqliteConnection &c) {
            // Attached after the database has been opened, so the statements of the schema
            // creation are not counted.
            StatementCounter counter(c);
            try {
                switch (table) {
                case 0: {
                    MailsCompanion mail;
                    mail.profileId = QString("p");
                    table_writer::insert(c, mail);
                    break;
                }
                case 1: {
                    AttachmentsCompanion attachment;
                    attachment.profileId = QString("p");
                    table_writer::insert(c, attachment);
                    break;
                }
                case 2:
                    table_writer::insert(c, ProfilesCompanion());
                    break;
                case 3: {
                    DbOutboxEntry entry;
                    entry.profileId = "p";
                    // Passes the values by column name. payload_json is present but null and
                    // created_at is left out; both must be reported in the same way.
                    table_writer::insert(c, OutboxEntriesTable::description(),
                                         {{"profile_id", QString("p")}, {"payload_json", nullptr}});
                    break;
                }
                }
                QFAIL("the insert should be refused");
            } catch (const InvalidDataError &e) {
                QStringList actual = e.fields();
                // Both lists are sorted, as the order in which the fields are reported is not part
                // of the rule.
                actual.sort();
                QStringList expected = fields;
                expected.sort();
                QCOMPARE(actual, expected);
                for (const auto &field : fields)
                    QVERIFY2(e.message().contains(field), qPrintable(e.message()));
            }
            // Zero means that the refusal came before anything ran on the connection, even a
            // BEGIN.
            QCOMPARE(counter.count, 0);
        });
    }

    void booleanColumnsRefuseOtherValues_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("star_known") << "INSERT INTO mails (profile_id, email_id, star_known) VALUES ('p', 1, ?)";
        QTest::newRow("has_full_body") << "INSERT INTO mails (profile_id, email_id, has_full_body) VALUES ('p', 1, ?)";
        QTest::newRow("backfill_done") << "INSERT INTO sync_states (profile_id, scope, backfill_done) VALUES ('p', 's', ?)";
        QTest::newRow("needs_login") << "INSERT INTO profiles (id, base_url, needs_login) VALUES ('p', 'u', ?)";
    }

    // Each statement is tried with 2 and then with 1. The second try reuses the same key, which
    // works because the refused row was not stored.
    void booleanColumnsRefuseOtherValues()
    {
        QFETCH(QString, sql);
        AppDatabase db(newPath());
        onDb(db, [&](SqliteConnection &c) {
            try {
                c.execute(sql, 2);
                QFAIL("the CHECK should refuse 2");
            } catch (const SqliteConstraintError &e) {
                // Tells a failed CHECK from the other constraint errors, such as a duplicate key
                // or a NULL in a NOT NULL column.
                QVERIFY(e.isCheck());
            }
            c.execute(sql, 1);
        });
    }

    // The defaults exist twice, in the table description and in the record type. Inserting just
    // the key and comparing the whole row with a fresh DbMail catches a default changed in one
    // place but not in the other.
    void rowsReadBackWithTheirDefaults()
    {
        AppDatabase db(newPath());
        onDb(db, [](SqliteConnection &c) {
            table_writer::insert(c, MailsCompanion::insert("p", 5));
            auto s = c.prepare("SELECT * FROM mails");
            QVERIFY(s.step());
            DbMail expected;
            expected.profileId = "p";
            expected.emailId = 5;
            const DbMail mail = DbMail::fromRow(s);
            QVERIFY2(mail == expected, qPrintable(mail.toString()));
            QVERIFY(!mail.content && !mail.createTime && !mail.message && !mail.cachedAt);

            table_writer::insert(c, OutboxEntriesCompanion::insert("p", "{}", at(100)));
            table_writer::insert(c, RecipientsHistoryCompanion::insert("p", "a@x"));
            QCOMPARE(c.scalar<QString>("SELECT status FROM outbox_entries"), std::optional<QString>("pending"));
            QCOMPARE(c.scalar<qint64>("SELECT use_count FROM recipients_history"), std::optional<qint64>(1));
            // A NOT NULL column that comes back NULL is an error of the row mapping.
            auto broken = c.prepare("SELECT 'p' AS profile_id, NULL AS email_id");
            QVERIFY(broken.step());
            // The row itself is read without trouble; it is the conversion to a record that must
            // refuse the NULL instead of turning it into 0.
            QVERIFY_THROWS_EXCEPTION(SqliteError, DbMail::fromRow(broken));
        });
    }

    // Null has two meanings here. In a full record passed to upsert it leaves the stored value
    // alone, while in a partial row an explicitly set null clears the column.
    void nullsAndAbsentValuesLeaveStoredColumns()
    {
        AppDatabase db(newPath());
        onDb(db, [](SqliteConnection &c) {
            DbMail stored;
            stored.profileId = "p";
            stored.emailId = 1;
            stored.content = "<p>body</p>";
            stored.createTime = at(1000, 999);
            table_writer::upsert(c, stored);
            // A record whose nullable field is null keeps the stored value in an upsert.
            DbMail incoming = stored;
            // The upsert below must change the subject and keep the body, so a record that was
            // loaded without its body cannot erase the stored one.
            incoming.content.reset();
            incoming.subject = "new";
            table_writer::upsert(c, incoming);
            auto read = [&] {
                auto s = c.prepare("SELECT * FROM mails WHERE profile_id = ? AND email_id = ?");
                s.bindAll("p", 1);
                s.step();
                return DbMail::fromRow(s);
            };
            DbMail now = read();
            QCOMPARE(now.content, std::optional<QString>("<p>body</p>"));
            QCOMPARE(now.subject, QString("new"));
            // The fraction of a second is dropped.
            QCOMPARE(now.createTime, std::optional<QDateTime>(at(1000)));
            // A partial row's present null writes NULL; absent values stay untouched.
            MailsCompanion change;
            // Assigning nullopt makes the value present and null, which differs from a field that
            // was never assigned, such as the subject here.
            change.content = std::nullopt;
            change.unread = 1;
            table_writer::update(c, change, "profile_id = ? AND email_id = ?", {QString("p"), qint64(1)});
            now = read();
            QVERIFY(!now.content);
            QCOMPARE(now.unread, 1);
            QCOMPARE(now.subject, QString("new"));
        });
    }

    // Pins the text, JSON, equality, hash and column forms of the records, without using a
    // database.
    void recordForms()
    {
        DbSyncState state;
        state.profileId = "p1";
        state.scope = "all:type:0";
        state.lastSyncAt = at(3);
        QVERIFY(state.toString().startsWith("DbSyncState(profileId: p1, scope: all:type:0, cursorEmailId: 0"));
        const QByteArray json = state.toJson().toJson();
        QVERIFY2(json.startsWith("{\"profileId\":\"p1\",\"scope\":\"all:type:0\",\"cursorEmailId\":0,"), json.constData());
        // A time appears in JSON as milliseconds, so at(3) becomes 3000, and a null field is
        // written as null instead of being left out.
        QVERIFY2(json.contains("\"backfillDone\":false,\"lastSyncAt\":3000,\"failCount\":0,\"lastError\":null}"), json.constData());
        DbSyncState other = state;
        QVERIFY(other == state);
        // Equal records must have equal hashes, or lookups in QHash and QSet would miss them.
        QCOMPARE(qHash(other), qHash(state));
        other.failCount = 1;
        QVERIFY(!(other == state));
        // Column values leave out null fields.
        const ColumnValues values = state.columnValues();
        // The companion text below names ten columns besides rowid. Two of them are null in this
        // record, lastError among them, which leaves eight values.
        QCOMPARE(values.size(), size_t(8));
        const auto companion = SyncStatesCompanion::insert("p1", "s");
        QCOMPARE(companion.toString(),
                 QString("SyncStatesCompanion(profileId: Value(p1), scope: Value(s), cursorEmailId: Value.absent(), "
                         "oldestEmailId: Value.absent(), remoteTotal: Value.absent(), remoteTotalAt: Value.absent(), "
                         "backfillDone: Value.absent(), lastSyncAt: Value.absent(), failCount: Value.absent(), "
                         "lastError: Value.absent(), rowid: Value.absent())"));
        QVERIFY(DraftsCompanion::insert("p", at(1)).toString().endsWith("rev: Value.absent())"));
        // Sets the two values and keeps what the companion already held, as the profile check
        // shows.
        const auto withUid = DraftsCompanion::insert("p", at(1)).withUidAndRev("u", 3);
        QCOMPARE(withUid.uid.value(), QString("u"));
        QCOMPARE(withUid.rev.value(), 3);
        QCOMPARE(withUid.profileId.value(), QString("p"));
    }

    void outboxIdsAreNeverReused()
    {
        AppDatabase db(newPath());
        onDb(db, [](SqliteConnection &c) {
            QCOMPARE(table_writer::insert(c, OutboxEntriesCompanion::insert("p", "{}", at(1))), 1);
            c.execute("DELETE FROM outbox_entries");
            // The table is empty again, and without AUTOINCREMENT SQLite would hand out id 1 a
            // second time. A reused id could make a later entry look like the deleted one to code
            // that still remembers the old number.
            QCOMPARE(table_writer::insert(c, OutboxEntriesCompanion::insert("p", "{}", at(1))), 2);
        });
    }

    // In the first three rows the unescaped literal, used as a pattern, would match the other text
    // as well: 100% matches 1000, a_b matches axb, and the backslash in a\b would be read as the
    // escape sign, which matches ab.
    void likePatternsMatchLiterally_data()
    {
        QTest::addColumn<QString>("literal");
        QTest::addColumn<QString>("other");
        QTest::newRow("percent") << "100%" << "1000";
        QTest::newRow("underscore") << "a_b" << "axb";
        QTest::newRow("escape char") << "a\\b" << "ab";
        QTest::newRow("quote") << "o'neil" << "oneil";
    }

    void likePatternsMatchLiterally()
    {
        QFETCH(QString, literal);
        QFETCH(QString, other);
        SqliteConnection c(":memory:");
        // The C++ literal holds one backslash between the quotes, which must be the same escape
        // character that escapeLike puts in.
        const QString sql = "SELECT ? LIKE ? ESCAPE '\\'";
        QCOMPARE(c.scalar<bool>(sql, literal, escapeLike(literal)), std::optional<bool>(true));
        QCOMPARE(c.scalar<bool>(sql, other, escapeLike(literal)), std::optional<bool>(false));
        // Shows the form for a search inside a text: the outer percent signs are added after
        // escaping and so remain wildcards.
        QCOMPARE(c.scalar<bool>(sql, "x" + literal + "y", "%" + escapeLike(literal) + "%"), std::optional<bool>(true));
    }

};

// The moc include below is needed because the class with Q_OBJECT is defined in this source file
// and not in a header.
LETTRA_TEST_GUILESS_MAIN(tst_db, TestDb)
#include "tst_db.moc"
