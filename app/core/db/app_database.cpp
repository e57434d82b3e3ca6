#include "core/db/app_database.h"

#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/db/daos/reminder_dao.h"
#include "core/db/tables/attachments_table.h"
#include "core/db/tables/capabilities_table.h"
#include "core/db/tables/compose_pages_table.h"
#include "core/db/tables/draft_tombstones_table.h"
#include "core/db/tables/drafts_table.h"
#include "core/db/tables/mailboxes_table.h"
#include "core/db/tables/mails_table.h"
#include "core/db/tables/outbox_entries_table.h"
#include "core/db/tables/profiles_table.h"
#include "core/db/tables/recipients_history_table.h"
#include "core/db/tables/reminders_table.h"
#include "core/db/tables/sync_states_table.h"

#include "platform/sqlite/sqlite_connection.h"

#include <QDir>
#include <QStandardPaths>
#include <QUuid>

namespace {

const QString draftsUidUnique =
    QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS drafts_uid_unique ON drafts (uid) WHERE uid != ''");

// The first screen reads along these: a mailbox's newest mail (of one profile, or of every
// profile) in list order; one account of a profile reads its profile's list, keeping the
// account's rows. The start-up refresh of the search index reads the mail cached since a time.
const QStringList firstScreenIndexes{
    QStringLiteral("CREATE INDEX IF NOT EXISTS idx_mails_list ON mails (profile_id, type, is_del, create_time DESC, email_id DESC)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS idx_mails_all_list ON mails (type, is_del, create_time DESC, email_id DESC)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS idx_mails_cached_at ON mails (cached_at)"),
};
// Left behind by these: the list indexes serve every query ordered by time, and the counts
// table every unread count. Each index costs every write of a mail.
const QStringList supersededIndexes{
    QStringLiteral("DROP INDEX IF EXISTS idx_mails_time"),
    QStringLiteral("DROP INDEX IF EXISTS idx_mails_unread"),
};

// The number of mails per (profile, account, type, deleted, unread), kept by triggers with
// every write to mails, so the counts the window shows (unread badges, received mail per
// profile) are read from a few rows instead of counting a whole mailbox after every write.
const QStringList mailCountStatements{
    QStringLiteral("CREATE TABLE IF NOT EXISTS mail_counts (profile_id TEXT NOT NULL, account_id INTEGER NOT NULL, "
                   "type INTEGER NOT NULL, is_del INTEGER NOT NULL, unread INTEGER NOT NULL, n INTEGER NOT NULL, "
                   "PRIMARY KEY (profile_id, account_id, type, is_del, unread)) WITHOUT ROWID"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS mail_counts_insert AFTER INSERT ON mails BEGIN "
                   "INSERT INTO mail_counts VALUES (new.profile_id, new.account_id, new.type, new.is_del, new.unread, 1) "
                   "ON CONFLICT DO UPDATE SET n = n + 1; END"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS mail_counts_delete AFTER DELETE ON mails BEGIN "
                   "UPDATE mail_counts SET n = n - 1 WHERE profile_id = old.profile_id AND account_id = old.account_id "
                   "AND type = old.type AND is_del = old.is_del AND unread = old.unread; END"),
    QStringLiteral("CREATE TRIGGER IF NOT EXISTS mail_counts_update AFTER UPDATE OF profile_id, account_id, type, is_del, unread "
                   "ON mails WHEN old.profile_id IS NOT new.profile_id OR old.account_id IS NOT new.account_id "
                   "OR old.type IS NOT new.type OR old.is_del IS NOT new.is_del OR old.unread IS NOT new.unread BEGIN "
                   "UPDATE mail_counts SET n = n - 1 WHERE profile_id = old.profile_id AND account_id = old.account_id "
                   "AND type = old.type AND is_del = old.is_del AND unread = old.unread; "
                   "INSERT INTO mail_counts VALUES (new.profile_id, new.account_id, new.type, new.is_del, new.unread, 1) "
                   "ON CONFLICT DO UPDATE SET n = n + 1; END"),
};

void addColumnIfMissing(SqliteConnection &c, const QSet<QString> &existing, const TableDescription &table,
                        const QString &column)
{
    if (!existing.contains(column))
        c.exec(table.addColumnStatement(column));
}

DatabaseOptions optionsFor(const QString &path)
{
    DatabaseOptions options;
    options.path = path;
    options.schemaVersion = AppDatabase::schemaVersion;
    options.onCreate = &AppDatabase::onCreate;
    options.onUpgrade = &AppDatabase::onUpgrade;
    options.beforeOpen = &AppDatabase::beforeOpen;
    return options;
}

} // namespace

AppDatabase::AppDatabase() : AppDatabase(defaultPath()) {}

AppDatabase::AppDatabase(const QString &path)
    : profiles(ProfilesTable::description()), capabilities(CapabilitiesTable::description()),
      mailboxes(MailboxesTable::description()), mails(MailsTable::description()),
      attachments(AttachmentsTable::description()), syncStates(SyncStatesTable::description()),
      outboxEntries(OutboxEntriesTable::description()), recipientsHistory(RecipientsHistoryTable::description()),
      drafts(DraftsTable::description()), draftTombstones(DraftTombstonesTable::description()),
      composePages(ComposePagesTable::description()), reminders(RemindersTable::description()),
      _database(std::make_unique<Database>(optionsFor(path)))
{
}

AppDatabase::~AppDatabase() = default;

QString AppDatabase::defaultPath()
{
    // Without a documents folder the path stays empty and the first operation fails.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QString::fromLatin1(fileName));
}

const QString &AppDatabase::path() const { return _database->path(); }

MailDao &AppDatabase::mailDao()
{
    if (!_mailDao)
        _mailDao = std::make_unique<MailDao>(*this);
    return *_mailDao;
}

LocalDao &AppDatabase::localDao()
{
    if (!_localDao)
        _localDao = std::make_unique<LocalDao>(*this);
    return *_localDao;
}

ProfileDao &AppDatabase::profileDao()
{
    if (!_profileDao)
        _profileDao = std::make_unique<ProfileDao>(*this);
    return *_profileDao;
}

ReminderDao &AppDatabase::reminderDao()
{
    if (!_reminderDao)
        _reminderDao = std::make_unique<ReminderDao>(*this);
    return *_reminderDao;
}

const std::vector<const TableDescription *> &AppDatabase::entities()
{
    static const std::vector<const TableDescription *> tables{
        &ProfilesTable::description(),      &CapabilitiesTable::description(),
        &MailboxesTable::description(),     &MailsTable::description(),
        &AttachmentsTable::description(),   &SyncStatesTable::description(),
        &OutboxEntriesTable::description(), &RecipientsHistoryTable::description(),
        &DraftsTable::description(),        &DraftTombstonesTable::description(),
        &ComposePagesTable::description(),  &RemindersTable::description(),
    };
    return tables;
}

const QStringList &AppDatabase::indexStatements()
{
    static const QStringList statements{
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_mails_profile_account ON mails (profile_id, account_id, email_id DESC)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_mails_type ON mails (profile_id, type, email_id DESC)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_attachments_email ON attachments (profile_id, email_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_attachments_local ON attachments (local_path)"),
        draftsUidUnique,
    };
    static const QStringList all = statements + firstScreenIndexes;
    return all;
}

void AppDatabase::onCreate(SqliteConnection &c)
{
    for (const auto *table : entities())
        c.exec(table->createStatement());
    for (const auto &statement : indexStatements())
        c.exec(statement);
    for (const auto &statement : mailCountStatements)
        c.exec(statement);
}

void AppDatabase::onUpgrade(SqliteConnection &c, int from, int)
{
    // Every rung checks before it changes, so running one twice does no harm.
    if (from < 2) {
        const auto &outbox = OutboxEntriesTable::description();
        addColumnIfMissing(c, c.columnsOf(outbox.name()), outbox, QStringLiteral("scheduled_at"));
        const auto &states = SyncStatesTable::description();
        const QSet<QString> columns = c.columnsOf(states.name());
        addColumnIfMissing(c, columns, states, QStringLiteral("remote_total"));
        addColumnIfMissing(c, columns, states, QStringLiteral("backfill_done"));
    }
    if (from < 3)
        c.exec(RemindersTable::description().createStatement());
    if (from < 4) {
        const auto &states = SyncStatesTable::description();
        addColumnIfMissing(c, c.columnsOf(states.name()), states, QStringLiteral("remote_total_at"));
    }
    if (from < 5)
        c.exec(ComposePagesTable::description().createStatement());
    if (from < 6) {
        const auto &drafts = DraftsTable::description();
        const QSet<QString> columns = c.columnsOf(drafts.name());
        addColumnIfMissing(c, columns, drafts, QStringLiteral("uid"));
        addColumnIfMissing(c, columns, drafts, QStringLiteral("rev"));
        if (!c.hasTable(QStringLiteral("draft_tombstones")))
            c.exec(DraftTombstonesTable::description().createStatement());
        std::vector<qint64> ids;
        {
            Statement select = c.prepare(QStringLiteral("SELECT id FROM drafts WHERE uid = ?"));
            select.bind(1, QString());
            while (select.step())
                ids.push_back(select.column<qint64>(0));
        }
        for (const qint64 id : ids) {
            // QUuid draws version 4 identifiers from the system's cryptographic source.
            const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            c.execute(QStringLiteral("UPDATE drafts SET uid = ?, rev = 1 WHERE id = ?"), uid, id);
        }
        c.exec(draftsUidUnique);
    }
    if (from < 7) {
        // New indexes in place of two old ones, and the counts of the mails already stored;
        // every row stays as it is.
        for (const QString &statement : supersededIndexes + firstScreenIndexes)
            c.exec(statement);
        if (!c.hasTable(QStringLiteral("mail_counts"))) {
            for (const QString &statement : mailCountStatements)
                c.exec(statement);
            c.exec(QStringLiteral("INSERT INTO mail_counts SELECT profile_id, account_id, type, is_del, unread, COUNT(*) "
                                  "FROM mails GROUP BY profile_id, account_id, type, is_del, unread"));
        }
    }
    if (from < 8) {
        const auto &outbox = OutboxEntriesTable::description();
        addColumnIfMissing(c, c.columnsOf(outbox.name()), outbox, QStringLiteral("draft_id"));
        // The previous release kept the draft of a mail it left in the outbox without noting
        // which: tied now, the draft goes when the mail is delivered, and a page opened from it
        // sends that entry rather than a second copy.
        LocalDao::tieKeptDrafts(c);
    }
}

void AppDatabase::beforeOpen(SqliteConnection &c)
{
    c.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // A row replaced by INSERT OR REPLACE leaves the mail counts through their delete trigger.
    c.exec(QStringLiteral("PRAGMA recursive_triggers = ON"));
}
