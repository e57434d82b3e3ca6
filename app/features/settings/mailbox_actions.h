#pragma once

#include "core/model/instance_capabilities.h"
#include "core/model/mailbox_account.h"
#include "core/model/profile.h"
#include "data/models/website_config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AccountRepository;
class CapabilityRepository;
class ConfigRepository;
class ProviderScope;

// What the mailbox rules of the settings decide; the section only draws them.
namespace MailboxRules {
// Why an instance may not add a mailbox (first that applies), or none.
std::optional<QString> blockingReason(const Profile &profile, const InstanceCapabilities &capabilities, bool zh);

// The choices of the add dialog, from the cached site configuration (none when nothing is
// cached) and the stored capabilities.
struct AddChoices {
    QStringList domains;   // the site's list when it has one, else the probed one
    int minPrefix = 1;
    bool humanCheck = false;
};
AddChoices addChoices(const std::optional<WebsiteConfig> &config, const InstanceCapabilities &capabilities);

// The address a submit sends: the trimmed input with the chosen domain entry (the first
// while none is chosen) appended as the site lists it; or the error that stops it.
struct NewAddress {
    QString address;
    QString error; // empty when the address may be sent
};
NewAddress newAddress(const QString &input, const QStringList &domains, int chosen, int minPrefix, bool zh);

// A new mailbox name: the trimmed text, or why nothing is sent (`unchanged` sends nothing
// and says nothing).
struct NewName {
    QString name;
    QString error;
    bool unchanged = false;
};
NewName newName(const QString &text, const QString &current, bool zh);

// "Could not reach this instance — sign in again and retry".
QString noRuntimeMessage(bool zh);
} // namespace MailboxRules

// The services the mailbox actions use, taken from the scope once per action.
struct MailboxActionServices {
    std::shared_ptr<AccountRepository> accounts;
    std::shared_ptr<CapabilityRepository> capabilities;
    std::shared_ptr<ConfigRepository> config;
    // Makes the profile's runtime ready; whether a live one exists afterwards.
    std::function<QCoro::Task<bool>(Profile)> ensureRuntime;

    static MailboxActionServices of(ProviderScope &scope);
};

// Each action first makes the instance's runtime ready and fails with an AppException of
// noRuntimeMessage when there is none, so nothing reports a success that did not happen.
namespace MailboxActions {
QCoro::Task<std::optional<MailboxAccount>> add(MailboxActionServices services, Profile profile, QString address, bool zh);
// setName, then the refresh that stores it.
QCoro::Task<void> rename(MailboxActionServices services, Profile profile, qint64 accountId, QString name, bool zh);
QCoro::Task<void> pin(MailboxActionServices services, Profile profile, qint64 accountId, bool zh);
// remove, then the refresh.
QCoro::Task<void> remove(MailboxActionServices services, Profile profile, qint64 accountId, bool zh);
} // namespace MailboxActions
