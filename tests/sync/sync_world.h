#pragma once

#include "core/db/app_database.h"
#include "core/model/profile.h"
#include "core/notify/new_mail_bus.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/api/auth_events.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/db_capability_store.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "data/repositories/send_repository.h"
#include "instance/runtime_registry.h"
#include "instance/sync_scheduler.h"
#include "platform/async/clock.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QTemporaryDir>

#include <memory>

// The whole sync stack over a temporary database and the fake orvale server, on a fake clock.
class SyncWorld {
public:
    SyncWorld();
    ~SyncWorld();

    struct Member {
        Profile profile;
        qint64 userId = 0;
        qint64 accountId = 0;
        QString token;
    };

    // A server user with one mailbox holding `mails` received mails, and a signed-in profile
    // for it whose token is stored.
    Member addMember(const QString &email, int mails, bool storeToken = true);
    // Adds one received mail to the member's mailbox; its id.
    qint64 addMail(const Member &member, const QString &subject);

    SyncEngine::Deps deps() const;
    std::shared_ptr<SyncScheduler> makeScheduler();
    std::shared_ptr<SyncEngine> makeEngine(const Profile &profile, SyncEngine::OnFresh onFresh = {});

    // Lets the running pass and outbox flush finish (real network I/O), time standing still.
    bool settle();
    // Advances the fake clock second by second, settling after each tick.
    bool runSeconds(int seconds);

    // Received mails stored for the profile.
    int storedMails(const QString &profileId) const;
    std::optional<Profile> storedProfile(const QString &profileId) const;

    FakeClock clock;
    FakeOrvaleServer server;
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<PrefsStore> prefs;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<AuthEvents> authEvents;
    std::shared_ptr<ProfileRepository> profiles;
    std::unique_ptr<DbCapabilityStore> capabilityStore;
    std::shared_ptr<CapabilityRepository> capabilities;
    std::shared_ptr<RuntimeRegistry> registry;
    std::shared_ptr<AccountRepository> accounts;
    std::shared_ptr<EmailRepository> emails;
    std::shared_ptr<SendRepository> send;
    std::shared_ptr<NewMailBus> bus;
    std::shared_ptr<SyncScheduler> scheduler;
};
