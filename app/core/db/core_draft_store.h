#pragma once

#include "extension/draft_store.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class AppDatabase;
struct DbDraft;
struct DbDraftTombstone;
struct Profile;

// The core's draft store for extensions (the add-on's draft sync): synced drafts (non-empty
// uid) of existing profiles, named across devices by (profile key, uid), and the tombstones of
// deleted ones. Profiles are read afresh on every call. Revisions are never compared here: the
// caller decides whether a remote copy wins before applyRemote. Database errors reach the
// caller; a snapshot that fits no local profile is skipped with a debug line. It works through
// the database's LocalDao and ProfileDao.
class CoreDraftStore final : public DraftStore {
public:
    explicit CoreDraftStore(std::shared_ptr<AppDatabase> database);
    ~CoreDraftStore() override;

    QCoro::Task<QList<DraftSnapshot>> listAll() override;
    Stream<QList<DraftSnapshot>> watchAll() override;
    QCoro::Task<std::optional<DraftSnapshot>> byUid(QString profileKey, QString uid) override;
    QCoro::Task<std::optional<DraftSnapshot>> byLocalId(QString profileId, qint64 localDraftId) override;
    QCoro::Task<void> applyRemote(DraftSnapshot snapshot) override;
    QCoro::Task<QList<DraftProfileRef>> profiles() override;
    QCoro::Task<std::optional<QString>> profileIdFor(QString profileKey) override;
    QCoro::Task<QList<DraftSnapshot>> listTombstones() override;
    QCoro::Task<void> clearTombstones(QString profileKey, QStringList uids) override;

private:
    // Kept alive by every call in flight.
    std::shared_ptr<AppDatabase> _database;
};

// The recipients of a stored draft: "" gives none; a JSON array gives its items as text,
// trimmed, blank ones dropped; anything else gives none.
QStringList decodeDraftRecipients(const QString &recipientsJson);
// The stored form of a recipient list: "" for none, else the JSON array of the texts.
QString encodeDraftRecipients(const QStringList &recipients);

// The snapshot of a draft row of `profile`, whose key is `profileKey`.
DraftSnapshot draftSnapshotOf(const DbDraft &draft, const Profile &profile, const QString &profileKey);
// The deleted snapshot of a tombstone of `profile`.
DraftSnapshot tombstoneSnapshotOf(const DbDraftTombstone &tombstone, const Profile &profile, const QString &profileKey);
