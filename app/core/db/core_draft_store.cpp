/*
 * Translates between the local draft tables, which know a profile by its local id, and snapshots,
 * which also carry a profile key that other devices can match. Reads fetch the draft or tombstone
 * rows first, then load the profiles into a ProfileIndex and join the two in memory; rows whose
 * profile is not found are left out. Writes go the other way, from key to local id, before the
 * LocalDao is called. Incoming keys are normalised before they are compared, because the index
 * matches them exactly.
 */
#include "core/db/core_draft_store.h"

#include "core/db/app_database.h"
#include "core/db/draft_profile_key.h"
#include "core/db/daos/local_dao.h"
#include "core/db/mappers.h"
#include "core/db/daos/profile_dao.h"
#include "core/util/url_utils.h"

#include "platform/diag/debug_log.h"
#include "platform/sqlite/database.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The profiles with their keys, looked up by id.
struct ProfileIndex {
    QList<Profile> profiles;
    QStringList keys; // parallel to profiles
    QHash<QString, int> byId;

    explicit ProfileIndex(QList<Profile> list) : profiles(std::move(list))
    {
        for (int i = 0; i < profiles.size(); ++i) {
            keys << draftProfileKeyOf(profiles[i]);
            byId.insert(profiles[i].id, i); // ids are unique (primary key)
        }
    }

    // Gives -1 for an unknown id, so callers must test the result before using it to index
    // profiles or keys.
    int indexOf(const QString &profileId) const { return byId.value(profileId, -1); }

    // Indexes of the profiles with the (normalised) key, in profile order; none for "".
    QList<int> withKey(const QString &normalizedKey) const
    {
        // Several profiles can share a key: with keys a, b, a the key "a" gives 0 and 2.
        QList<int> result;
        // Without this, an empty key would match a profile whose own key came out empty.
        if (normalizedKey.isEmpty())
            return result;
        for (int i = 0; i < keys.size(); ++i)
            if (keys[i] == normalizedKey)
                result << i;
        return result;
    }
};

// Keeps the order of the drafts and drops those without a uid, which have no name outside this
// device, and those whose profile is not in the index.
QList<DraftSnapshot> snapshotsOf(const QList<DbDraft> &drafts, const ProfileIndex &index)
{
    QList<DraftSnapshot> result;
    for (const DbDraft &draft : drafts) {
        if (draft.uid.isEmpty())
            continue;
        const int at = index.indexOf(draft.profileId);
        if (at >= 0)
            result << draftSnapshotOf(draft, index.profiles[at], index.keys[at]);
    }
    return result;
}

} // namespace

QStringList decodeDraftRecipients(const QString &recipientsJson)
{
    QStringList result;
    if (recipientsJson.isEmpty())
        return result;
    // Malformed JSON yields a null document, which is not an array, so it ends as an empty list
    // and not as an error.
    const QJsonDocument document = QJsonDocument::fromJson(recipientsJson.toUtf8());
    if (!document.isArray())
        return result;
    for (const QJsonValue &item : document.array()) {
        // Going through QVariant keeps numbers, which QJsonValue::toString() would turn into "".
        // For example [" ann ", 42, null] gives "ann" and "42"; the null becomes blank and is
        // dropped.
        const QString text = item.toVariant().toString().trimmed();
        if (!text.isEmpty())
            result << text;
    }
    return result;
}

QString encodeDraftRecipients(const QStringList &recipients)
{
    if (recipients.isEmpty())
        return {};
    // Entries are written as they are, without trimming; a blank one is stored but disappears on
    // decoding.
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(recipients)).toJson(QJsonDocument::Compact));
}

DraftSnapshot draftSnapshotOf(const DbDraft &draft, const Profile &profile, const QString &profileKey)
{
    // The draft's own account address wins; the profile's current one only fills in when the row
    // has none.
    return DraftSnapshot{
        .profileId = draft.profileId,
        .accountEmail = draft.accountEmail.isEmpty() ? profile.email : draft.accountEmail,
        .profileKey = profileKey,
        .uid = draft.uid,
        .rev = draft.rev,
        .deleted = false,
        .subject = draft.subject,
        .recipients = decodeDraftRecipients(draft.recipientsJson),
        .content = draft.content,
        .attachmentPaths = decodeAttachmentPaths(draft.attachmentPathsJson),
        .updatedAt = draft.updatedAt,
    };
}

DraftSnapshot tombstoneSnapshotOf(const DbDraftTombstone &tombstone, const Profile &profile, const QString &profileKey)
{
    // The deletion time travels as updatedAt, and the address is the profile's current one.
    // Subject, recipients, content and attachments stay empty.
    return DraftSnapshot{
        .profileId = tombstone.profileId,
        .accountEmail = profile.email,
        .profileKey = profileKey,
        .uid = tombstone.uid,
        .rev = tombstone.rev,
        .deleted = true,
        .subject = {},
        .recipients = {},
        .content = {},
        .attachmentPaths = {},
        .updatedAt = tombstone.deletedAt,
    };
}

CoreDraftStore::CoreDraftStore(std::shared_ptr<AppDatabase> database) : _database(std::move(database)) {}

CoreDraftStore::~CoreDraftStore() = default;

// Every coroutine below keeps its own reference to the database, so a call in flight survives
// the store being dropped.

QCoro::Task<QList<DraftSnapshot>> CoreDraftStore::listAll()
{
    const auto database = _database;
    const QList<DbDraft> drafts = co_await database->localDao().listAllDrafts();
    if (drafts.isEmpty())
        co_return QList<DraftSnapshot>{};
    // This is a second, separate read, so a draft whose profile was removed in between is simply
    // left out.
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    co_return snapshotsOf(drafts, index);
}

Stream<QList<DraftSnapshot>> CoreDraftStore::watchAll()
{
    // One live query over drafts and profiles keeps the lists in order and also follows
    // profile changes.
    return _database->database().watch(QStringList{QStringLiteral("drafts"), QStringLiteral("profiles")},
                                              [](SqliteConnection &c) {
                                                  // The index is rebuilt on each run of the query, so
                                                  // a changed profile shows up in the emitted
                                                  // snapshots with its new key and address.
                                                  const ProfileIndex index(ProfileDao::queryAllProfiles(c));
                                                  return snapshotsOf(LocalDao::queryDrafts(c, std::nullopt), index);
                                              });
}

QCoro::Task<std::optional<DraftSnapshot>> CoreDraftStore::byUid(QString profileKey, QString uid)
{
    const auto database = _database;
    const QString key = normalizeDraftProfileKey(profileKey);
    if (uid.isEmpty() || key.isEmpty())
        co_return std::nullopt;
    // The uid alone may find rows in several profiles; the loop below picks the first whose
    // profile has the wanted key.
    const QList<DbDraft> drafts = co_await database->localDao().draftsByUid(uid);
    if (drafts.isEmpty())
        co_return std::nullopt;
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    for (const DbDraft &draft : drafts) {
        const int at = index.indexOf(draft.profileId);
        if (at >= 0 && index.keys[at] == key)
            co_return draftSnapshotOf(draft, index.profiles[at], index.keys[at]);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<DraftSnapshot>> CoreDraftStore::byLocalId(QString profileId, qint64 localDraftId)
{
    const auto database = _database;
    if (profileId.isEmpty() || localDraftId <= 0)
        co_return std::nullopt;
    const std::optional<DbDraft> draft = co_await database->localDao().findDraft(localDraftId);
    // A draft of another profile or one without a uid is answered just like a missing one.
    if (!draft || draft->profileId != profileId || draft->uid.isEmpty())
        co_return std::nullopt;
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    const int at = index.indexOf(profileId);
    if (at < 0)
        co_return std::nullopt;
    co_return draftSnapshotOf(*draft, index.profiles[at], index.keys[at]);
}

QCoro::Task<void> CoreDraftStore::applyRemote(DraftSnapshot snapshot)
{
    const auto database = _database;
    if (snapshot.deleted) {
        co_await database->localDao().deleteRemoteDraft(snapshot.profileId, snapshot.uid);
        co_return;
    }
    if (snapshot.uid.isEmpty())
        co_return;

    const QString key = normalizeDraftProfileKey(snapshot.profileKey);
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    std::optional<QString> profileId;
    // A blank id counts as unknown and leaves the choice to the key.
    const int named = snapshot.profileId.isEmpty() ? -1 : index.indexOf(snapshot.profileId);
    // When the named profile exists here, its key must agree. A mismatch does not fall back to
    // searching by key: profileId stays unset and the snapshot is skipped below.
    if (named >= 0) {
        if (index.keys[named] == key)
            profileId = snapshot.profileId;
        else
            DebugLog::write(QStringLiteral("DraftStore.applyRemote: profileId=") + snapshot.profileId +
                            QStringLiteral(" 的 profileKey 与快照不一致（uid=") + snapshot.uid + QStringLiteral("），跳过"));
    } else {
        // The id is unknown on this device, so the key decides. If several profiles share it the
        // first in profile order is taken: with keys k1, k2, k2 the key k2 picks index 1.
        const QList<int> matches = index.withKey(key);
        if (!matches.isEmpty())
            profileId = index.profiles[matches.first()].id;
    }
    if (!profileId) {
        DebugLog::write(QStringLiteral("DraftStore.applyRemote: 解析不出 profile，已跳过 (profileId=") + snapshot.profileId +
                        QStringLiteral(", key=") + draftProfileKeyPrefix(key) + QStringLiteral(", uid=") + snapshot.uid +
                        QLatin1Char(')'));
        co_return;
    }

    // Named first: g++ 12 destroys a braced temporary inside a co_await expression twice.
    RemoteDraft remote{
        .profileId = *profileId,
        .uid = snapshot.uid,
        .rev = snapshot.rev,
        .accountEmail = snapshot.accountEmail,
        .recipientsJson = encodeDraftRecipients(snapshot.recipients),
        .subject = snapshot.subject,
        .content = snapshot.content,
        .attachmentPaths = snapshot.attachmentPaths,
        .updatedAt = snapshot.updatedAt,
    };
    // The row is written under the resolved local id, which differs from snapshot.profileId when
    // the key decided.
    co_await database->localDao().applyRemoteDraft(std::move(remote));
}

QCoro::Task<QList<DraftProfileRef>> CoreDraftStore::profiles()
{
    const auto database = _database;
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    QList<DraftProfileRef> result;
    for (int i = 0; i < index.profiles.size(); ++i)
        result << DraftProfileRef{
            .profileId = index.profiles[i].id,
            .profileKey = index.keys[i],
            .email = index.profiles[i].email,
            .hostRoot = UrlUtils::hostRoot(index.profiles[i].baseUrl),
        };
    co_return result;
}

QCoro::Task<std::optional<QString>> CoreDraftStore::profileIdFor(QString profileKey)
{
    const auto database = _database;
    const QString key = normalizeDraftProfileKey(profileKey);
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    const QList<int> matches = index.withKey(key);
    if (matches.isEmpty())
        co_return std::nullopt;
    // The first match is the same choice applyRemote makes for a snapshot with an unknown profile
    // id.
    QString id = index.profiles[matches.first()].id;
    co_return id;
}

QCoro::Task<QList<DraftSnapshot>> CoreDraftStore::listTombstones()
{
    const auto database = _database;
    const QList<DbDraftTombstone> tombstones = co_await database->localDao().listDraftTombstones();
    if (tombstones.isEmpty())
        co_return QList<DraftSnapshot>{};
    // Tombstones whose profile no longer exists are left out of the result but not removed from
    // the table.
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    QList<DraftSnapshot> result;
    for (const DbDraftTombstone &tombstone : tombstones) {
        const int at = index.indexOf(tombstone.profileId);
        if (at >= 0)
            result << tombstoneSnapshotOf(tombstone, index.profiles[at], index.keys[at]);
    }
    co_return result;
}

QCoro::Task<void> CoreDraftStore::clearTombstones(QString profileKey, QStringList uids)
{
    const auto database = _database;
    if (uids.isEmpty())
        co_return;
    const QString key = normalizeDraftProfileKey(profileKey);
    const ProfileIndex index(co_await database->profileDao().allProfiles());
    // Clears the uids in every profile with this key, not just the first. The profiles are handled
    // one after another, so an error leaves the later ones untouched.
    for (const int at : index.withKey(key))
        co_await database->localDao().deleteTombstones(index.profiles[at].id, uids);
}
