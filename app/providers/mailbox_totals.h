#pragma once

#include "core/model/mailbox_filter.h"
#include "core/model/profile.h"
#include "platform/state/provider.h"
#include "platform/state/ref.h"
#include "platform/state/stream_provider.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// A server total of one sync scope and when it was measured.
struct ScopeTotal {
    QDateTime at;
    qint64 total = 0;
    bool operator==(const ScopeTotal &) const = default;
};
using ScopeTotals = QHash<QString, ScopeTotal>; // by scope key

// One mailbox of one profile, the argument of the per-mailbox families.
struct MailboxKey {
    qint64 accountId = 0;
    QString profileId;
    bool operator==(const MailboxKey &) const = default;
};
size_t qHash(const MailboxKey &key, size_t seed = 0) noexcept;

// The profile's stored server totals (scopes without a measured total are left out).
extern const StreamProviderFamily<ScopeTotals, QString> profileMailboxTotalsProvider;
// Every signed-in profile's totals (empty while loading).
extern const Provider<QHash<QString, ScopeTotals>> mailboxTotalsMapProvider;
// Received mail of one mailbox on the server; none for account id 0 or while not measured.
extern const ProviderFamily<std::optional<qint64>, MailboxKey> mailboxTotalProvider;
// Received mail of a profile over all its mailboxes; none while not measured.
extern const ProviderFamily<std::optional<qint64>, QString> instanceTotalProvider;
// Cached unread received mail: profile id → account id → count.
extern const StreamProvider<QHash<QString, QHash<qint64, int>>> mailboxUnreadMapProvider;
extern const ProviderFamily<int, MailboxKey> mailboxUnreadProvider;

// Asks the server for the totals of the mailboxes the sidebar is about to show when the stored
// ones are missing or at least ten minutes old: three at a time, never one mailbox twice at
// once, nothing while the device is known to be offline.
class MailboxTotalsProbe : public std::enable_shared_from_this<MailboxTotalsProbe> {
public:
    static constexpr qint64 maxAgeSecs = 600;
    static constexpr int groupSize = 3;

    explicit MailboxTotalsProbe(Ref ref) : _ref(std::move(ref)) {}

    // `boxes` are mailboxes of `profile`.
    QCoro::Task<void> ensure(QList<MailboxFilter> boxes, Profile profile);

private:
    QCoro::Task<void> probe(Profile profile, qint64 accountId);

    Ref _ref;
    QSet<QString> _running; // "profile/account"
};
extern const Provider<std::shared_ptr<MailboxTotalsProbe>> mailboxTotalsProbeProvider;
