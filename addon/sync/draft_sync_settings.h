#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class PreferenceBackend;

namespace tavrin {

// Draft sync's preference flags: whether it is switched on, whether a pull is owed (a
// "draft_changed" notice came while nothing ran), and the account whose drafts the local index
// describes. The memory copies carry the running program; the preferences carry them across
// runs, and a failed preference write never switches anything off.
class DraftSyncSettings {
public:
    static inline const QString kEnabledKey = QStringLiteral("tavrin_mail_pro.draft_sync.enabled");
    static inline const QString kPendingPullKey = QStringLiteral("tavrin_mail_pro.draft_sync.pending_pull");
    static inline const QString kAccountKey = QStringLiteral("tavrin_mail_pro.draft_sync.account");

    static void setBackend(std::shared_ptr<PreferenceBackend> backend);

    static bool enabled();
    static bool pendingPull();

    // Reads the switch (absent or unreadable: off) and the recorded account.
    static QCoro::Task<void> load();
    static QCoro::Task<void> setEnabled(bool value);
    static QCoro::Task<void> markPendingPull();
    static QCoro::Task<void> clearPendingPull();
    // Whether a pull was owed; clears the flag.
    static QCoro::Task<bool> consumePendingPull();

    // The account the index was filled for (none before the first start with an account).
    static std::optional<QString> account();
    static void setAccount(const QString &accountId);
};

} // namespace tavrin
