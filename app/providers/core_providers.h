#pragma once

#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <memory>

class AccountRepository;
class AppDatabase;
class AppLocalizations;
class AttachmentCache;
class AttachmentRepository;
class AuthEvents;
class Clock;
class CapabilityRepository;
class ConfigRepository;
class EmailRepository;
class NewMailBus;
class PrefsStore;
class ProfileRepository;
class RuntimeRegistry;
class SendRepository;
class TokenStore;

// The application's long-lived objects, built on first use in the application scope and kept
// for its life. The stores come from the start-up data (bootstrapProvider); the scope never
// creates them and never closes them.

extern const Provider<std::shared_ptr<AppDatabase>> databaseProvider;
// The clock the sync machinery runs on: the registry's probe throttle and its clients'
// time-outs, the outbox's due times (the system clock; tests override it).
extern const Provider<Clock *> syncClockProvider;
extern const Provider<std::shared_ptr<TokenStore>> tokenStoreProvider;
extern const Provider<std::shared_ptr<PrefsStore>> prefsStoreProvider;

// Counts the settings change signals of this scope: 0 when built, +1 on each preference or
// token write. Controllers that reload from the stores watch it.
class PrefsRevisionController : public Notifier<qint64> {
public:
    qint64 build(Ref &ref) override;
};
extern const NotifierProvider<PrefsRevisionController> prefsRevisionProvider;

extern const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider;
extern const Provider<std::shared_ptr<CapabilityRepository>> capabilityRepositoryProvider;
// A new AuthEvents per scope; closed when the scope ends.
extern const Provider<std::shared_ptr<AuthEvents>> authEventsProvider;
// The runtime registry of the scope; disposed (every runtime closed) when the scope ends.
// A profile it finds needing a new sign-in is marked so in the profile table, and unmarked
// when its session turns out valid.
extern const Provider<std::shared_ptr<RuntimeRegistry>> runtimeRegistryProvider;
extern const Provider<std::shared_ptr<AttachmentCache>> attachmentCacheProvider;
extern const Provider<std::shared_ptr<AttachmentRepository>> attachmentRepositoryProvider;
// Deleting mails or removing a mailbox deletes each affected mail's attachment folder.
extern const Provider<std::shared_ptr<EmailRepository>> emailRepositoryProvider;
extern const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider;
extern const Provider<std::shared_ptr<ConfigRepository>> configRepositoryProvider;
extern const Provider<std::shared_ptr<SendRepository>> sendRepositoryProvider;
// A new bus per scope; closed when the scope ends.
extern const Provider<std::shared_ptr<NewMailBus>> newMailBusProvider;
// Texts for code without a view: English when "tm_locale" is "en" when first built, else
// Chinese. It does not follow later changes of the setting within the scope.
extern const Provider<const AppLocalizations *> l10nProvider;
