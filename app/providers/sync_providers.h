#pragma once

#include "core/db/daos/mail_dao.h"
#include "core/db/tables/drafts_table.h"
#include "core/db/tables/outbox_entries_table.h"
#include "core/model/mail_list_query.h"
#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/stream_provider.h"
#include "providers/sync_controller.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The sync status of one instance, as the sync page, the toolbar button and the instance
// tiles show it.
struct SyncOverview {
    QString profileId;
    QString displayName;
    bool syncing = false;     // its engine runs a pass now
    bool stopped = true;      // its engine is stopped, or there is none
    bool needsSignIn = false; // the registry holds a needs-sign-in message
    std::optional<QDateTime> lastSuccessAt;
    std::optional<QDateTime> nextRunAt;
    int failures = 0;
    std::optional<QString> lastError;
    int cachedCount = 0;               // cached received mails, not deleted
    std::optional<int> missingCount;   // server total minus cachedCount; none while no total

    // Whole seconds from `now` to the next run (0 when due); none without a next run.
    std::optional<qint64> secondsToNextRun(const QDateTime &now) const;

    bool operator==(const SyncOverview &) const = default;
};

// The server total minus the cached count, clamped to 0..total; none while the total is 0.
std::optional<int> missingCountOf(qint64 remoteTotal, int cachedCount);

// One mail of the sync page's lists.
struct SyncItem {
    MailRow row;
    SyncStage stage = SyncStage::synced;
    int attachmentTotal = 0;
    int attachmentMissing = 0;

    MailRef ref() const { return MailRef{row.profileId, row.emailId}; }
    bool operator==(const SyncItem &) const = default;
};

// The outbox entries waiting in "pending" and the earliest scheduled time among them.
struct PendingSend {
    int count = 0;
    std::optional<QDateTime> nextAt;
    bool operator==(const PendingSend &) const = default;
};

// The summary of an outbox list: "failed" and "unknown" entries are not waiting to be sent.
PendingSend pendingSendOf(const QList<DbOutboxEntry> &entries);

// The argument of syncAttachmentStatsProvider, compared by value (ids in order).
struct AttachmentStatsQuery {
    QString profileId;
    QList<qint64> emailIds;
    bool operator==(const AttachmentStatsQuery &) const = default;
};
size_t qHash(const AttachmentStatsQuery &query, size_t seed = 0) noexcept;

// One row per sync candidate, following engine pulses and the receive counts.
extern const StreamProvider<QList<SyncOverview>> syncOverviewProvider;
// The mails whose bodies the profile's engine fetches now.
extern const StreamProviderFamily<QSet<MailRef>, QString> inFlightByProfileProvider;
// Mails of a single-mailbox list on the server but not cached; none for other lists or while
// no server total is known.
extern const StreamProviderFamily<std::optional<int>, MailListQuery> unsyncedPlaceholderProvider;
// How many mails of a single-mailbox list the cache holds, of how many the server reported; none
// for other lists or while no server total is known.
struct MailboxCacheCount {
    int cached = 0;
    qint64 server = 0;
    bool operator==(const MailboxCacheCount &) const = default;
};
extern const StreamProviderFamily<std::optional<MailboxCacheCount>, MailListQuery> mailboxCacheCountProvider;
// Cached unread received mails per profile (profiles without any are absent).
extern const StreamProvider<QHash<QString, int>> unreadByProfileProvider;
extern const Provider<int> totalUnreadProvider;
extern const ProviderFamily<int, QString> profileUnreadProvider;
// Every outbox entry, failed ones last, then by id.
extern const StreamProvider<QList<DbOutboxEntry>> outboxProvider;
// Reasons of waiting entries that could not be written (a full disk), by entry id
// (SendRepository::unrecordedReasons).
extern const Provider<QHash<qint64, QString>> outboxUnrecordedProvider;
extern const Provider<PendingSend> sendQueueProvider;
// Entries of every status.
extern const Provider<int> outboxCountProvider;
extern const Provider<int> outboxPendingCountProvider;
extern const Provider<int> draftCountProvider;
// Attachment statistics of the listed mails that have attachments. Members are released when
// nothing watches them any more: the sync page asks with a new list on every rebuild.
extern const StreamProviderFamily<QHash<qint64, AttachmentStats>, AttachmentStatsQuery> syncAttachmentStatsProvider;
// The profile's mails that lack a body or an attachment file, with their stage.
extern const StreamProviderFamily<QList<SyncItem>, QString> syncPendingProvider;
// The profile's newest 100 cached received mails, newest first.
extern const StreamProviderFamily<QList<MailRow>, QString> syncedMailsProvider;

// The profile's row of the overview; none while loading or without a row.
std::optional<SyncOverview> pickSyncOverview(const AsyncValue<QList<SyncOverview>> &overview, const QString &profileId);
// The row carries the unread mark: unread (0) and received.
bool showsUnreadBadge(const MailRow &row);

// The pending list from the two watch results and the in-flight set: each mail once, at the
// position of its first appearance, with the row of its last.
QList<SyncItem> pendingItemsOf(const QList<MailRow> &missingBody, const QList<MailRow> &missingAttachments,
                               const QSet<MailRef> &inFlight);

// ---- drafts (the compose subsystem's streams) ----

// The local drafts of one profile, or of every profile for none.
extern const StreamProviderFamily<QList<DbDraft>, std::optional<QString>> draftsProvider;
// The drafts that have an open compose page.
extern const StreamProvider<QList<DbDraft>> openDraftsProvider;
// The ids of the drafts that have an open compose page; empty while the stream has no value.
extern const Provider<QSet<qint64>> openDraftIdsProvider;
// The draft id of the compose page in front; 0 for none.
class ActiveComposeDraft : public Notifier<qint64> {
public:
    qint64 build(Ref &ref) override;
    // Sets the value to an id above 0 that differs from it.
    void publish(qint64 draftId);
    // Back to 0, only when `draftId` is the current value.
    void clear(qint64 draftId);
};
extern const NotifierProvider<ActiveComposeDraft> activeComposeDraftIdProvider;
