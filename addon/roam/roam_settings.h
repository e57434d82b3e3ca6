#pragma once

#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class PreferenceBackend;

namespace tavrin {

// The preferences of settings roaming: the switch, the account it belongs to, the mark that a
// pull is owed (a "config_changed" push arrived while no engine ran) and the groups that do not
// roam. Every setter changes the value in memory first and then writes it; a failed write is
// logged and the value stays in force for the rest of the run.
class RoamSettings {
public:
    static inline const QString kEnabledKey = QStringLiteral("tavrin_mail_pro.roam.enabled");
    static inline const QString kAccountKey = QStringLiteral("tavrin_mail_pro.roam.account");
    static inline const QString kPendingPullKey = QStringLiteral("tavrin_mail_pro.roam.pending_pull");
    // Only read: nothing in the application writes it.
    static inline const QString kDisabledGroupsKey = QStringLiteral("tavrin_mail_pro.roam.disabled_groups");

    explicit RoamSettings(std::shared_ptr<PreferenceBackend> preferences);

    // Reads all four values (defaults for absent or unreadable ones).
    void load();

    bool enabled() const { return _enabled; }
    std::optional<QString> account() const { return _account; }
    bool pendingPull() const { return _pendingPull; }

    void setEnabled(bool enabled);
    // Trimmed; an empty text stores none and removes the key.
    void setAccount(const std::optional<QString> &account);
    void markPendingPull();
    void clearPendingPull();
    // True when the mark was set in memory or stored; clears both.
    bool consumePendingPull();
    bool groupEnabled(const QString &group) const { return !_disabledGroups.contains(group); }

private:
    template<typename Write>
    void write(Write write);

    std::shared_ptr<PreferenceBackend> _preferences;
    bool _enabled = false;
    std::optional<QString> _account;
    bool _pendingPull = false;
    QSet<QString> _disabledGroups;
};

} // namespace tavrin
