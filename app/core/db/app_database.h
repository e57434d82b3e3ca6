#pragma once

#include "core/db/mapping/table_description.h"

#include "platform/sqlite/database.h"

#include <QString>
#include <QStringList>

#include <memory>

class LocalDao;
class MailDao;
class ProfileDao;
class ReminderDao;
class SqliteConnection;

// The single local store of the mail client: the SQLite file "orvale.sqlite" in the user's
// documents folder with twelve tables, schema version 7. The connection is prepared at
// construction and the file opened by the first operation (see Database); an opening failure
// is kept and every later operation fails with it, so a retry creates a new AppDatabase.
class AppDatabase {
public:
    static constexpr int schemaVersion = 8;
    static constexpr const char *fileName = "orvale.sqlite";

    // The file in the documents folder.
    AppDatabase();
    // Another file (tests, tools).
    explicit AppDatabase(const QString &path);
    ~AppDatabase();
    AppDatabase(const AppDatabase &) = delete;
    AppDatabase &operator=(const AppDatabase &) = delete;

    static QString defaultPath();
    const QString &path() const;

    // The connection's operations: read, write, transaction, watch.
    Database &database() { return *_database; }

    // The data-access objects, created on first use.
    MailDao &mailDao();
    LocalDao &localDao();
    ProfileDao &profileDao();
    ReminderDao &reminderDao();

    // The schema strategy.
    static void onCreate(SqliteConnection &connection);
    static void onUpgrade(SqliteConnection &connection, int from, int to);
    static void beforeOpen(SqliteConnection &connection);
    // The tables in creation order and the index statements in creation order.
    static const std::vector<const TableDescription *> &entities();
    static const QStringList &indexStatements();

    // The table descriptions.
    const TableDescription &profiles;
    const TableDescription &capabilities;
    const TableDescription &mailboxes;
    const TableDescription &mails;
    const TableDescription &attachments;
    const TableDescription &syncStates;
    const TableDescription &outboxEntries;
    const TableDescription &recipientsHistory;
    const TableDescription &drafts;
    const TableDescription &draftTombstones;
    const TableDescription &composePages;
    const TableDescription &reminders;

private:
    std::unique_ptr<Database> _database;
    std::unique_ptr<MailDao> _mailDao;
    std::unique_ptr<LocalDao> _localDao;
    std::unique_ptr<ProfileDao> _profileDao;
    std::unique_ptr<ReminderDao> _reminderDao;
};
