/*
 * Stores and reads what belongs to a profile: its own row, its mailbox accounts and its
 * capabilities. Single statements go through `_db.read` or `_db.write`, grouped changes through
 * `_db.transaction`, and live queries through `_db.watch`, which is given the name of the table
 * its query reads. A one-shot read and its watching twin share one query function, so both give
 * the same rows in the same order. The lambdas capture their arguments by value, so they do not
 * depend on the method's parameters staying alive. Both wipes run through one coroutine that
 * commits first and announces the reset afterwards.
 */
#include "core/db/daos/profile_dao.h"

#include "core/db/app_database.h"
#include "core/db/daos/dao_rows.h"
#include "core/db/mail_store_events.h"
#include "core/db/mappers.h"
#include "core/db/mapping/table_writer.h"

#include "platform/sqlite/database.h"

#include <QStringList>

namespace {

// The tables holding rows of a profile, in the order a wipe empties them.
const QStringList &profileTables()
{
    // `profiles` is left out because wipeAndPublish deletes or updates that row itself. Each table
    // named here must have a `profile_id` column, and a table missing from the list keeps its rows
    // through a wipe.
    static const QStringList tables{
        QStringLiteral("mails"),          QStringLiteral("attachments"),        QStringLiteral("mailboxes"),
        QStringLiteral("sync_states"),    QStringLiteral("outbox_entries"),     QStringLiteral("recipients_history"),
        QStringLiteral("drafts"),         QStringLiteral("draft_tombstones"),   QStringLiteral("reminders"),
        QStringLiteral("capabilities"),
    };
    return tables;
}

// Issues one DELETE per table and opens no transaction of its own, so it has to run inside the
// caller's: otherwise an error halfway would leave some tables emptied and others not.
void wipeProfileRows(SqliteConnection &c, const QString &profileId, bool keepDrafts)
{
    for (const QString &table : profileTables()) {
        // Only `drafts` is spared; `draft_tombstones` is emptied in both kinds of wipe.
        if (keepDrafts && table == QLatin1String("drafts"))
            continue;
        // The table name comes from the fixed list above; the id is bound.
        c.execute(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE profile_id = ?"), profileId);
    }
}

// The id is taken by value because the coroutine still needs it after its suspension, when a
// caller's string could be gone. `db` is a reference and must outlive the task.
QCoro::Task<void> wipeAndPublish(Database &db, QString profileId, bool keepProfile)
{
    // Named: GCC 12 destroys a temporary in a co_await expression twice (here the captured id).
    auto wiping = db.transaction([profileId, keepProfile](SqliteConnection &c) {
        // keepProfile doubles as keepDrafts: drafts stay only when the profile they belong to
        // stays.
        wipeProfileRows(c, profileId, keepProfile);
        if (keepProfile) {
            // Only the two columns set here are written, so name, address and the rest of the
            // profile survive the sign-out.
            ProfilesCompanion signedOut;
            signedOut.userId = qint64(0);
            signedOut.needsLogin = true;
            table_writer::update(c, signedOut, QStringLiteral("id = ?"), {SqlValue(profileId)});
        } else {
            c.execute(QStringLiteral("DELETE FROM profiles WHERE id = ?"), profileId);
        }
    });
    // An error in the transaction is rethrown here and leaves the coroutine, which is why a failed
    // wipe publishes nothing.
    co_await wiping;
    // Only after the commit, so listeners that read on the event see the wiped state.
    publishMailStoreReset(profileId);
}

QList<MailboxAccount> queryMailboxes(SqliteConnection &c, const QString &profileId)
{
    QList<MailboxAccount> result;
    // The account id breaks ties, which keeps the order stable: accounts 3, 8 and 1 with sort 5, 9
    // and 5 come out as 8, 1, 3.
    for (const DbMailbox &row : dao_rows::all<DbMailbox>(
             c, QStringLiteral("SELECT * FROM mailboxes WHERE profile_id = ? ORDER BY sort DESC, account_id ASC"),
             profileId))
        result << mailboxFromDb(row);
    return result;
}

std::optional<InstanceCapabilities> queryCapabilities(SqliteConnection &c, const QString &profileId)
{
    const auto row =
        dao_rows::first<DbCapability>(c, QStringLiteral("SELECT * FROM capabilities WHERE profile_id = ?"), profileId);
    // No row stays distinct from a row with a damaged payload: the first gives nullopt, the second
    // an unprobed value from capabilitiesFromDb.
    if (!row)
        return std::nullopt;
    return capabilitiesFromDb(*row);
}

} // namespace

// The reverse of mailboxToDb, except that the row's profile id and syncedAt have no place in the
// result and are dropped.
MailboxAccount mailboxFromDb(const DbMailbox &row)
{
    MailboxAccount account;
    account.accountId = row.accountId;
    account.email = row.email;
    account.name = row.name;
    account.status = int(row.status);
    account.allReceive = int(row.allReceive);
    account.sort = int(row.sort);
    account.latestEmailTime = row.latestEmailTime;
    return account;
}

ProfileDao::ProfileDao(AppDatabase &database) : _db(database.database()) {}

// Works on a connection handed in, so it sees the state of whatever read or transaction the caller
// is running.
QList<Profile> ProfileDao::queryAllProfiles(SqliteConnection &connection)
{
    QList<Profile> result;
    for (const DbProfile &row :
         dao_rows::all<DbProfile>(connection, QStringLiteral("SELECT * FROM profiles ORDER BY sort ASC, created_at ASC")))
        result << profileFromDb(row);
    return result;
}

QCoro::Task<QList<Profile>> ProfileDao::allProfiles()
{
    return _db.read([](SqliteConnection &c) { return queryAllProfiles(c); });
}

Stream<QList<Profile>> ProfileDao::watchProfiles()
{
    return _db.watch(QStringList{QStringLiteral("profiles")}, [](SqliteConnection &c) { return queryAllProfiles(c); });
}

QCoro::Task<std::optional<Profile>> ProfileDao::findProfile(QString profileId)
{
    return _db.read([profileId](SqliteConnection &c) -> std::optional<Profile> {
        const auto row = dao_rows::first<DbProfile>(c, QStringLiteral("SELECT * FROM profiles WHERE id = ?"), profileId);
        if (!row)
            return std::nullopt;
        return profileFromDb(*row);
    });
}

QCoro::Task<void> ProfileDao::upsertProfile(Profile profile)
{
    const DbProfile row = profileToDb(profile);
    return _db.write([row](SqliteConnection &c) { table_writer::upsert(c, row); });
}

QCoro::Task<void> ProfileDao::updateProfileFields(QString profileId, ProfileFieldChanges changes)
{
    // Starts with no column set; each present change adds one to the UPDATE.
    ProfilesCompanion row;
    if (changes.colorIndex)
        row.colorIndex = qint64(*changes.colorIndex);
    if (changes.email)
        row.email = *changes.email;
    // A missing time means "leave the column alone", so it cannot be used to clear a stored time.
    // The same holds for lastSyncAt.
    if (changes.lastActiveAt)
        row.lastActiveAt = std::optional<QDateTime>(*changes.lastActiveAt);
    if (changes.lastSyncAt)
        row.lastSyncAt = std::optional<QDateTime>(*changes.lastSyncAt);
    if (changes.name)
        row.name = *changes.name;
    if (changes.needsLogin)
        row.needsLogin = *changes.needsLogin;
    if (changes.ossBase)
        row.ossBase = *changes.ossBase;
    if (changes.serverTitle)
        row.serverTitle = *changes.serverTitle;
    if (changes.sort)
        row.sort = qint64(*changes.sort);
    if (changes.userId)
        row.userId = *changes.userId;
    if (changes.userName)
        row.userName = *changes.userName;
    return _db.write([profileId, row](SqliteConnection &c) {
        table_writer::update(c, row, QStringLiteral("id = ?"), {SqlValue(profileId)});
    });
}

QCoro::Task<void> ProfileDao::deleteProfileCascade(QString profileId)
{
    return wipeAndPublish(_db, std::move(profileId), false);
}

QCoro::Task<void> ProfileDao::clearProfileData(QString profileId)
{
    return wipeAndPublish(_db, std::move(profileId), true);
}

QCoro::Task<QList<MailboxAccount>> ProfileDao::mailboxesOf(QString profileId)
{
    return _db.read([profileId](SqliteConnection &c) { return queryMailboxes(c, profileId); });
}

Stream<QList<MailboxAccount>> ProfileDao::watchMailboxes(QString profileId)
{
    return _db.watch(QStringList{QStringLiteral("mailboxes")},
                     [profileId](SqliteConnection &c) { return queryMailboxes(c, profileId); });
}

QCoro::Task<void> ProfileDao::upsertMailboxes(QString profileId, QList<MailboxAccount> mailboxes)
{
    // One transaction for the list, so an error at any mailbox undoes those before it. Stored
    // mailboxes absent from the list stay; removeMailboxesNotIn is what deletes them.
    return _db.transaction([profileId, mailboxes](SqliteConnection &c) {
        for (const MailboxAccount &mailbox : mailboxes)
            table_writer::upsert(c, mailboxToDb(profileId, mailbox));
    });
}

QCoro::Task<void> ProfileDao::removeMailboxesNotIn(QString profileId, QSet<qint64> accountIds)
{
    QList<qint64> ids(accountIds.begin(), accountIds.end());
    if (ids.isEmpty())
        ids << -1; // account ids are positive: this deletes every mailbox of the profile
    return _db.write([profileId, ids](SqliteConnection &c) {
        Statement statement = c.prepare(QStringLiteral("DELETE FROM mailboxes WHERE profile_id = ? AND account_id NOT IN (") +
                                        dao_rows::placeholders(int(ids.size())) + QLatin1Char(')'));
        // SQLite numbers parameters from 1. The profile id takes 1 and the account ids follow, so
        // three ids fill 2 to 4; the number of placeholders must match `ids`, including the -1
        // added for an empty set.
        int index = 1;
        statement.bind(index++, profileId);
        for (const qint64 id : ids)
            statement.bind(index++, id);
        statement.execute();
    });
}

QCoro::Task<void> ProfileDao::saveCapabilities(QString profileId, InstanceCapabilities capabilities)
{
    const DbCapability row = capabilitiesToDb(profileId, capabilities);
    return _db.write([row](SqliteConnection &c) { table_writer::upsert(c, row); });
}

QCoro::Task<std::optional<InstanceCapabilities>> ProfileDao::loadCapabilities(QString profileId)
{
    return _db.read([profileId](SqliteConnection &c) { return queryCapabilities(c, profileId); });
}

Stream<std::optional<InstanceCapabilities>> ProfileDao::watchCapabilities(QString profileId)
{
    return _db.watch(QStringList{QStringLiteral("capabilities")},
                     [profileId](SqliteConnection &c) { return queryCapabilities(c, profileId); });
}

QCoro::Task<void> ProfileDao::deleteCapabilities()
{
    return _db.write([](SqliteConnection &c) {
        // Touches only the row kept under the probe id; capabilities of real profiles stay.
        c.execute(QStringLiteral("DELETE FROM capabilities WHERE profile_id = ?"), probeProfileId);
    });
}
