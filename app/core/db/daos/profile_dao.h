#pragma once

#include "core/db/tables/capabilities_table.h"
#include "core/db/tables/mailboxes_table.h"
#include "core/db/tables/profiles_table.h"
#include "core/model/instance_capabilities.h"
#include "core/model/mailbox_account.h"
#include "core/model/profile.h"

#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class AppDatabase;
class Database;
class SqliteConnection;

// The columns updateProfileFields writes; a missing value leaves its column as it is.
struct ProfileFieldChanges {
    std::optional<int> colorIndex{};
    std::optional<QString> email{};
    std::optional<QDateTime> lastActiveAt{};
    std::optional<QDateTime> lastSyncAt{};
    std::optional<QString> name{};
    std::optional<bool> needsLogin{};
    std::optional<QString> ossBase{};
    std::optional<QString> serverTitle{};
    std::optional<int> sort{};
    std::optional<qint64> userId{};
    std::optional<QString> userName{};
};

// The instances the user added (profiles), their stored mailbox accounts and their probed
// capabilities, and the two operations that wipe what is stored for one profile. Errors are
// not caught; a failed wipe leaves every table as it was and publishes nothing.
class ProfileDao {
public:
    // The profile id under which the add-instance test probes an address.
    static inline const QString probeProfileId = QStringLiteral("__probe__");

    explicit ProfileDao(AppDatabase &database);

    // ---- profiles ----

    // Ordered by sort, then createdAt.
    QCoro::Task<QList<Profile>> allProfiles();
    Stream<QList<Profile>> watchProfiles();
    QCoro::Task<std::optional<Profile>> findProfile(QString profileId);
    // Inserts the profile, or overwrites every column of the stored row (a missing time keeps
    // the stored one).
    QCoro::Task<void> upsertProfile(Profile profile);
    // Writes exactly the given columns; an unknown id changes nothing.
    QCoro::Task<void> updateProfileFields(QString profileId, ProfileFieldChanges changes);
    // Removes the profile and every row of it, drafts included; then publishes MailStoreReset.
    QCoro::Task<void> deleteProfileCascade(QString profileId);
    // Sign-out: removes every row of the profile but its drafts, keeps the profile with user id
    // 0 and needing sign-in; then publishes MailStoreReset.
    QCoro::Task<void> clearProfileData(QString profileId);

    // ---- mailbox accounts ----

    // Ordered by sort descending, then account id. Read back with user id 0 and no creation
    // time (neither is stored).
    QCoro::Task<QList<MailboxAccount>> mailboxesOf(QString profileId);
    Stream<QList<MailboxAccount>> watchMailboxes(QString profileId);
    // Inserts or overwrites each mailbox (stamped with the time of writing), in one transaction.
    QCoro::Task<void> upsertMailboxes(QString profileId, QList<MailboxAccount> mailboxes);
    // Deletes the profile's mailboxes whose account id is not in the set (all for an empty set).
    QCoro::Task<void> removeMailboxesNotIn(QString profileId, QSet<qint64> accountIds);

    // ---- capabilities ----

    QCoro::Task<void> saveCapabilities(QString profileId, InstanceCapabilities capabilities);
    // None when no row exists; a damaged payload reads as nothing probed.
    QCoro::Task<std::optional<InstanceCapabilities>> loadCapabilities(QString profileId);
    Stream<std::optional<InstanceCapabilities>> watchCapabilities(QString profileId);
    // Removes the capabilities stored for the add-instance probe.
    QCoro::Task<void> deleteCapabilities();

    // ---- readers on a connection (for other objects' queries) ----

    static QList<Profile> queryAllProfiles(SqliteConnection &connection);

private:
    Database &_db;
};

// A stored mailbox as the shared type (user id 0, no creation time).
MailboxAccount mailboxFromDb(const DbMailbox &row);
