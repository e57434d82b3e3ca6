/*
 * Wires the start-up result into the repositories and services that are read through providers.
 * The database, token store and preferences come from bootstrapProvider, so the scope must
 * override that one first; the repositories are then built on these and on one another, down to
 * sendRepositoryProvider, which uses the email repository. Where a repository needs a companion
 * object kept alive, both sit in a holder struct handed out as an aliasing shared pointer. The
 * registry lookups and the registry's callbacks to the profile repository hold weak pointers, and
 * the attachment repository is looked up only when a purge runs.
 */
#include "providers/core_providers.h"

#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/notify/new_mail_bus.h"
#include "core/storage/attachment_cache.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/api/auth_events.h"
#include "core/db/daos/mail_dao.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "data/repositories/db_capability_store.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/mail_dao_attachment_records.h"
#include "data/repositories/profile_repository.h"
#include "data/repositories/send_repository.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "l10n/app_localizations.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "providers/bootstrap_providers.h"

namespace {

// A capability repository together with the store it works on.
struct CapabilityHolder {
    explicit CapabilityHolder(std::shared_ptr<AppDatabase> database)
        : store(std::move(database)), repository(store)
    {
    }
    // Must stay declared before repository: members are constructed in declaration order and
    // destroyed in reverse, so the store exists before the repository receives it and outlasts it.
    DbCapabilityStore store;
    CapabilityRepository repository;
};

// A configuration repository with the capability repository it refers to kept alive.
struct ConfigHolder {
    // Parameter and member share a name. When repository is initialised, the parameter has been
    // moved from and is null, so this-> is needed to reach the member that now holds the pointer.
    ConfigHolder(std::shared_ptr<CapabilityRepository> capabilities, ProfileApisLookup lookup)
        : capabilities(std::move(capabilities)), repository(*this->capabilities, std::move(lookup))
    {
    }
    std::shared_ptr<CapabilityRepository> capabilities;
    ConfigRepository repository;
};

// Attachment records over the mail table, with the database they live in kept open.
struct AttachmentRecordsHolder {
    explicit AttachmentRecordsHolder(std::shared_ptr<AppDatabase> db) : database(std::move(db)), records(database->mailDao()) {}
    // Has to come before records, whose initialiser calls mailDao() on this member; it is also
    // released only after records is gone.
    std::shared_ptr<AppDatabase> database;
    MailDaoAttachmentRecords records;
};

// The send repository with the database whose outbox it works on kept open.
struct SendHolder {
    SendHolder(std::shared_ptr<AppDatabase> db, SendRepository::Links links, Clock &clock)
        : database(std::move(db)), repository(database->localDao(), std::move(links), clock)
    {
    }
    // Declared first because the constructor moves db into it and then reads localDao() through it
    // to build the repository.
    std::shared_ptr<AppDatabase> database;
    SendRepository repository;
};

// The live endpoints of a profile, for repositories that take a lookup function.
ProfileApisLookup lookupIn(const std::shared_ptr<RuntimeRegistry> &registry)
{
    // Weak, so a repository that keeps this lookup does not keep the registry alive.
    const std::weak_ptr<RuntimeRegistry> weak = registry;
    return [weak](const QString &profileId) -> std::shared_ptr<ProfileApis> {
        const auto live = weak.lock();
        // Null is also the answer once the registry is gone, so users of the lookup must be ready
        // for it.
        return live ? live->peek(profileId) : nullptr;
    };
}

// The pointer and the id are taken by value and live in the coroutine frame, so the repository
// survives the suspension even if the caller lets go of it meanwhile.
QCoro::Task<bool> profileExistsIn(std::shared_ptr<ProfileRepository> profiles, QString profileId)
{
    auto finding = profiles->find(profileId);
    const auto found = co_await finding;
    co_return found.has_value();
}

std::function<QCoro::Task<bool>(QString)> profileExists(const std::shared_ptr<ProfileRepository> &profiles)
{
    // This lambda is not a coroutine itself. It copies its capture into the frame of
    // profileExistsIn, so a running task does not depend on the function object still existing.
    return [profiles](QString profileId) { return profileExistsIn(profiles, std::move(profileId)); };
}

QCoro::Task<void> purgeWith(std::shared_ptr<AttachmentRepository> attachments, QString profileId, qint64 mailId)
{
    auto purging = attachments->purgeMail(std::move(profileId), mailId);
    co_await purging;
}

// Deletes one mail's attachment folder; the attachment repository is looked up when it runs.
EmailRepository::DiskPurge diskPurge(const Ref &ref)
{
    // Holding the Ref instead of the repository lets the email and account repositories be built
    // without building the attachment repository first.
    return [ref](QString profileId, qint64 mailId) {
        return purgeWith(ref.read(attachmentRepositoryProvider), std::move(profileId), mailId);
    };
}

QCoro::Task<void> persistWith(std::shared_ptr<EmailRepository> emails, QString profileId, QList<MailRow> rows)
{
    auto persisting = emails->persistSendResult(std::move(profileId), std::move(rows));
    co_await persisting;
}

// Serves both directions: the registry's callbacks pass true when a profile needs a login and
// false when its session is valid.
QCoro::Task<void> markNeedsLoginWith(std::shared_ptr<ProfileRepository> profiles, QString profileId, bool needsLogin)
{
    // The callbacks pass the result of locking a weak pointer. Null means the repository is gone,
    // and the mark is then dropped without an error.
    if (!profiles)
        co_return;
    auto marking = profiles->markNeedsLogin(std::move(profileId), needsLogin);
    co_await marking;
}

} // namespace

// This provider and the token and preference stores below take their value from the bootstrap
// result, so they cannot be read in a scope that leaves bootstrapProvider without an override.
const Provider<std::shared_ptr<AppDatabase>> databaseProvider{
    "databaseProvider", [](Ref &ref) { return ref.watch(bootstrapProvider)->database; }};

// A plain pointer that nobody here owns. An override must not be null, since
// sendRepositoryProvider dereferences it, and its clock must outlive the objects built with it.
const Provider<Clock *> syncClockProvider{"syncClockProvider", [](Ref &) { return &Clock::system(); }};

const Provider<std::shared_ptr<TokenStore>> tokenStoreProvider{
    "tokenStoreProvider", [](Ref &ref) { return ref.watch(bootstrapProvider)->tokenStore; }};

const Provider<std::shared_ptr<PrefsStore>> prefsStoreProvider{
    "prefsStoreProvider", [](Ref &ref) { return ref.watch(bootstrapProvider)->prefsStore; }};

// Turns settings changes into a counter that others can depend on: it starts at 0 and goes up by
// one for every change event, whatever the setting, so three events leave it at 3.
qint64 PrefsRevisionController::build(Ref &ref)
{
    const auto prefs = ref.watch(prefsStoreProvider);
    // The controller outlives every build of this provider; the subscription ends with the build.
    auto subscription = std::make_shared<Subscription>(prefs->changes().listen([this](const SettingsChanged &) {
        // The listener captures this, and setting the state makes sense only while the controller
        // is still in use.
        if (!isDisposed())
            setState(state() + 1);
    }));
    // The callback shares ownership of the subscription, which keeps it alive after build returns
    // until it is cancelled here. Without the cancel, a second build would leave two listeners,
    // and one change would count twice.
    ref.onDispose([subscription] { subscription->cancel(); });
    return 0;
}

const NotifierProvider<PrefsRevisionController> prefsRevisionProvider{"prefsRevisionProvider"};

const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider{
    "profileRepositoryProvider", [](Ref &ref) {
        const auto prefs = ref.watch(prefsStoreProvider);
        return std::make_shared<ProfileRepository>(ref.watch(databaseProvider), ref.watch(tokenStoreProvider), prefs,
                                                   prefs->signal());
    }};

const Provider<std::shared_ptr<CapabilityRepository>> capabilityRepositoryProvider{
    "capabilityRepositoryProvider", [](Ref &ref) {
        auto holder = std::make_shared<CapabilityHolder>(ref.watch(databaseProvider));
        // An aliasing pointer: it points at the repository but owns the whole holder, so the store
        // lives until the last user of the repository lets go.
        return std::shared_ptr<CapabilityRepository>(holder, &holder->repository);
    }};

const Provider<std::shared_ptr<AuthEvents>> authEventsProvider{"authEventsProvider", [](Ref &ref) {
                                                                   auto events = std::make_shared<AuthEvents>();
                                                                   // The callback holds the events object itself, and
                                                                   // the disposal it starts is a task that nobody here
                                                                   // waits for.
                                                                   ref.onDispose([events] {
                                                                       startDetached(events->dispose());
                                                                   });
                                                                   return events;
                                                               }};

const Provider<std::shared_ptr<RuntimeRegistry>> runtimeRegistryProvider{
    "runtimeRegistryProvider", [](Ref &ref) {
        const auto profiles = ref.read(profileRepositoryProvider);
        // The callbacks below keep only this weak pointer, so the registry does not extend the
        // life of the profile repository. They lock it when they run, not when they are built.
        const std::weak_ptr<ProfileRepository> weakProfiles = profiles;
        auto onNeedsLogin = [weakProfiles](const QString &profileId) {
            // Nobody awaits this write, so a failure would have no one to report to; the handler
            // puts it in the debug log with the profile id.
            startDetached(markNeedsLoginWith(weakProfiles.lock(), profileId, true), [profileId](std::exception_ptr error) {
                DebugLog::write(QStringLiteral("标记 needsLogin 失败（%1）：%2").arg(profileId, describeError(error)));
            });
        };
        // Unlike onNeedsLogin, this hands the task back, so the registry decides whether to wait
        // for it and receives any failure.
        auto onSessionValid = [weakProfiles](QString profileId) {
            return markNeedsLoginWith(weakProfiles.lock(), std::move(profileId), false);
        };
        auto registry = std::make_shared<RuntimeRegistry>(ref.watch(authEventsProvider), std::move(onNeedsLogin),
                                                          std::move(onSessionValid), ref.watch(prefsStoreProvider),
                                                          ref.watch(tokenStoreProvider), ref.watch(syncClockProvider));
        ref.onDispose([registry] { startDetached(registry->dispose()); });
        return registry;
    }};

const Provider<std::shared_ptr<AttachmentCache>> attachmentCacheProvider{
    "attachmentCacheProvider", [](Ref &) { return std::make_shared<AttachmentCache>(); }};

const Provider<std::shared_ptr<AttachmentRepository>> attachmentRepositoryProvider{
    "attachmentRepositoryProvider", [](Ref &ref) {
        auto holder = std::make_shared<AttachmentRecordsHolder>(ref.watch(databaseProvider));
        const auto registry = ref.watch(runtimeRegistryProvider);
        const std::weak_ptr<RuntimeRegistry> weakRegistry = registry;
        AttachmentRepository::Links links;
        links.profileExists = profileExists(ref.watch(profileRepositoryProvider));
        links.runtimes = lookupIn(registry);
        // Gives an empty string when the registry is gone, the profile has no runtime, or the
        // runtime is already disposed. The disposed check comes before ossBase(), so a closed
        // runtime is not asked.
        links.ossBase = [weakRegistry](QString profileId) {
            const auto live = weakRegistry.lock();
            const auto runtime = live ? live->peekRuntime(profileId) : nullptr;
            return runtime && !runtime->isDisposed() ? runtime->ossBase() : QString();
        };
        // The records pointer again owns its holder, which keeps the database open for as long as
        // the repository uses the records.
        return std::make_shared<AttachmentRepository>(
            std::shared_ptr<AttachmentRecords>(holder, &holder->records), ref.watch(attachmentCacheProvider),
            std::move(links));
    }};

const Provider<std::shared_ptr<EmailRepository>> emailRepositoryProvider{
    "emailRepositoryProvider", [](Ref &ref) {
        EmailRepository::Callbacks callbacks;
        // Set to a function that does nothing: repaired account ids need no reaction at this
        // level.
        callbacks.onAccountIdsRepaired = [](const QString &, int) {};
        callbacks.onDiskPurge = diskPurge(ref);
        return std::make_shared<EmailRepository>(ref.watch(capabilityRepositoryProvider), ref.watch(databaseProvider),
                                                 ref.watch(prefsStoreProvider), ref.watch(profileRepositoryProvider),
                                                 ref.watch(runtimeRegistryProvider), std::move(callbacks));
    }};

const Provider<std::shared_ptr<AccountRepository>> accountRepositoryProvider{
    "accountRepositoryProvider", [](Ref &ref) {
        return std::make_shared<AccountRepository>(ref.watch(databaseProvider), ref.watch(runtimeRegistryProvider),
                                                   ref.watch(capabilityRepositoryProvider), diskPurge(ref));
    }};

const Provider<std::shared_ptr<ConfigRepository>> configRepositoryProvider{
    "configRepositoryProvider", [](Ref &ref) {
        const auto capabilities = ref.watch(capabilityRepositoryProvider);
        // The holder keeps its own strong reference to the capability repository, because the
        // configuration repository is given only the dereferenced object.
        auto holder = std::make_shared<ConfigHolder>(capabilities, lookupIn(ref.watch(runtimeRegistryProvider)));
        return std::shared_ptr<ConfigRepository>(holder, &holder->repository);
    }};

const Provider<std::shared_ptr<SendRepository>> sendRepositoryProvider{
    "sendRepositoryProvider", [](Ref &ref) {
        const auto emails = ref.watch(emailRepositoryProvider);
        SendRepository::Links links;
        links.profileExists = profileExists(ref.watch(profileRepositoryProvider));
        links.runtimes = lookupIn(ref.watch(runtimeRegistryProvider));
        // Captures the email repository strongly, so the rows of a finished send can still be
        // stored as long as the send repository exists.
        links.persistSendResult = [emails](QString profileId, QList<MailRow> rows) {
            return persistWith(emails, std::move(profileId), std::move(rows));
        };
        auto holder = std::make_shared<SendHolder>(ref.watch(databaseProvider), std::move(links),
                                                   *ref.watch(syncClockProvider));
        return std::shared_ptr<SendRepository>(holder, &holder->repository);
    }};

const Provider<std::shared_ptr<NewMailBus>> newMailBusProvider{"newMailBusProvider", [](Ref &ref) {
                                                                   auto bus = std::make_shared<NewMailBus>();
                                                                   ref.onDispose([bus] { startDetached(bus->dispose()); });
                                                                   return bus;
                                                               }};

const Provider<const AppLocalizations *> l10nProvider{"l10nProvider", [](Ref &ref) {
                                                          const auto prefs = ref.watch(prefsStoreProvider);
                                                          // A stored choice: English only for "en". None: the
                                                          // language the window resolves from the system, so
                                                          // these texts never differ from the screens'.
                                                          const auto code = prefs->localeCode();
                                                          // With no stored choice, a system set only to German
                                                          // resolves to "en" and gives English; one that lists
                                                          // Chinese before English gives Chinese.
                                                          const bool english = code ? *code == QLatin1String("en")
                                                                                    : AppLanguage::resolveForSystem(std::nullopt)
                                                                                          == QLatin1String("en");
                                                          // Only "en" or "zh" is passed, so the lookup cannot
                                                          // throw here, and the address stays valid because
                                                          // the catalogues are static.
                                                          return &lookupAppLocalizations(
                                                              english ? QStringLiteral("en") : QStringLiteral("zh"));
                                                      }};
