/*
 * Manages the user's instances across three stores: profile rows through the DAO, login tokens,
 * and the active profile id in the preferences. Each coroutine copies the shared Deps pointer into
 * a local before it first suspends, which keeps the stores alive until it ends. Updates fill a
 * ProfileFieldChanges with just the fields to write. Steps that touch several stores run one after
 * another with no common transaction, so an exception leaves the earlier steps done and skips the
 * later ones, including the notification.
 */
#include "data/repositories/profile_repository.h"

#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/settings_change_signal.h"
#include "core/storage/token_store.h"
#include "core/theme/instance_colors.h"
#include "core/util/url_utils.h"
#include "platform/async/clock.h"

#include <QUuid>

#include <algorithm>

// Everything a running operation needs; operations hold it, so the repository itself may go
// away while one of them waits.
struct ProfileRepository::Deps {
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<PrefsStore> prefs;
    std::shared_ptr<SettingsChangeSignal> signal;
    // Declared after the database it is built on, so it is destroyed before it.
    std::unique_ptr<ProfileDao> dao;
    // Not owned: it must outlive every operation that still has a time to stamp. The constructor
    // replaces null with the system clock.
    Clock *clock = nullptr;

    QDateTime now() const { return clock->nowUtc(); }
    void notify() const
    {
        // Null when neither the constructor argument nor the preference store supplies a signal;
        // changes then go unannounced.
        if (signal)
            signal->notify();
    }
};

ProfileRepository::ProfileRepository(std::shared_ptr<AppDatabase> database, std::shared_ptr<TokenStore> tokens,
                                     std::shared_ptr<PrefsStore> prefs, std::shared_ptr<SettingsChangeSignal> signal,
                                     Clock *clock)
    : _deps(std::make_shared<Deps>())
{
    _deps->database = std::move(database);
    _deps->tokens = std::move(tokens);
    _deps->prefs = std::move(prefs);
    // The store is asked through _deps because the prefs parameter has already been moved from and
    // is null here.
    _deps->signal = signal ? std::move(signal) : (_deps->prefs ? _deps->prefs->signal() : nullptr);
    // Dereferences the database, so the member must be set before this line and must not be null.
    _deps->dao = std::make_unique<ProfileDao>(*_deps->database);
    _deps->clock = clock ? clock : &Clock::system();
}

ProfileRepository::~ProfileRepository() = default;

QCoro::Task<QList<Profile>> ProfileRepository::all()
{
    auto d = _deps;
    auto reading = d->dao->allProfiles();
    auto profiles = co_await reading;
    co_return profiles;
}

Stream<QList<Profile>> ProfileRepository::watchAll()
{
    return _deps->dao->watchProfiles();
}

QCoro::Task<std::optional<Profile>> ProfileRepository::find(QString profileId)
{
    auto d = _deps;
    auto reading = d->dao->findProfile(profileId);
    auto profile = co_await reading;
    co_return profile;
}

QCoro::Task<Profile> ProfileRepository::create(QString address, QString name, QString serverTitle)
{
    auto d = _deps;
    const QString base = UrlUtils::normalizeApiBase(address);
    auto reading = d->dao->allProfiles();
    const QList<Profile> existing = co_await reading;
    const QDateTime now = d->now();

    int sort = 0;
    QList<int> colours;
    if (!existing.isEmpty()) {
        // Starting from the first profile's value rather than 0 keeps negative sorts right: -3 and
        // -5 give -2, while 0, 1 and 4 give 5.
        int greatest = existing.first().sort;
        for (const auto &p : existing)
            greatest = std::max(greatest, p.sort);
        sort = greatest + 1;
    }
    // Repeated colours stay in the list, since the choice depends on how often each one is used.
    for (const auto &p : existing)
        colours << p.colorIndex;

    Profile profile;
    profile.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    profile.baseUrl = base;
    profile.name = name;
    profile.serverTitle = serverTitle;
    profile.ossBase = UrlUtils::ossBase(base);
    profile.sort = sort;
    profile.colorIndex = InstanceColors::nextIndex(colours);
    profile.needsLogin = false;
    profile.createdAt = now;
    profile.lastActiveAt = now;

    auto writing = d->dao->upsertProfile(profile);
    co_await writing;
    // Announced only once the row is written, so a listener that reloads the profiles finds it.
    d->notify();
    co_return profile;
}

QCoro::Task<void> ProfileRepository::rename(QString profileId, QString name)
{
    auto d = _deps;
    ProfileFieldChanges changes;
    changes.name = name;
    auto writing = d->dao->updateProfileFields(profileId, changes);
    co_await writing;
    d->notify();
}

QCoro::Task<void> ProfileRepository::setActive(QString profileId)
{
    auto d = _deps;
    const std::optional<QString> id = profileId;
    // The preference is written first; if that throws, the activity time stays untouched. Nothing
    // here checks that the id belongs to an existing profile.
    auto choosing = d->prefs->setActiveProfileId(id);
    co_await choosing;
    ProfileFieldChanges changes;
    changes.lastActiveAt = d->now();
    auto writing = d->dao->updateProfileFields(profileId, changes);
    co_await writing;
}

QCoro::Task<void> ProfileRepository::touch(QString profileId)
{
    auto d = _deps;
    ProfileFieldChanges changes;
    changes.lastActiveAt = d->now();
    auto writing = d->dao->updateProfileFields(profileId, changes);
    co_await writing;
}

QCoro::Task<void> ProfileRepository::markLoggedIn(QString profileId, QString address, qint64 userId, QString userName,
                                                  std::optional<QString> ossBase, std::optional<QString> serverTitle)
{
    auto d = _deps;
    ProfileFieldChanges changes;
    changes.userId = userId;
    // Here the address is the user's mail address; in create() the same parameter name means the
    // server address.
    changes.email = address;
    changes.userName = userName;
    changes.serverTitle = serverTitle;
    changes.ossBase = ossBase;
    changes.needsLogin = false;
    changes.lastActiveAt = d->now();
    auto writing = d->dao->updateProfileFields(profileId, changes);
    co_await writing;
    d->notify();
}

// Sends no notification, unlike signOut(), which sets the same flag.
QCoro::Task<void> ProfileRepository::markNeedsLogin(QString profileId, bool needsLogin)
{
    auto d = _deps;
    ProfileFieldChanges changes;
    changes.needsLogin = needsLogin;
    auto writing = d->dao->updateProfileFields(profileId, changes);
    co_await writing;
}

QCoro::Task<void> ProfileRepository::setLastSyncAt(QString profileId, QDateTime time)
{
    auto d = _deps;
    ProfileFieldChanges changes;
    // Converted so that it is stored in UTC like the times taken from the clock.
    changes.lastSyncAt = time.toUTC();
    auto writing = d->dao->updateProfileFields(profileId, changes);
    co_await writing;
}

QCoro::Task<void> ProfileRepository::clearData(QString profileId)
{
    auto d = _deps;
    auto wiping = d->dao->clearProfileData(profileId);
    co_await wiping;
}

QCoro::Task<void> ProfileRepository::signOut(QString profileId)
{
    auto d = _deps;
    // The token goes first, so a failure in the wipe below still leaves the profile without its
    // credentials.
    auto forgetting = d->tokens->remove(profileId);
    co_await forgetting;
    auto wiping = d->dao->clearProfileData(profileId);
    co_await wiping;
    ProfileFieldChanges changes;
    changes.needsLogin = true;
    auto marking = d->dao->updateProfileFields(profileId, changes);
    co_await marking;
    d->notify();
}

QCoro::Task<void> ProfileRepository::remove(QString profileId)
{
    auto d = _deps;
    // Read before the first suspension, so the decision rests on what was active when the removal
    // began.
    const bool wasActive = d->prefs->activeProfileId() == profileId;
    // Here the rows go before the token, the reverse of signOut(): if the delete throws, the token
    // has not been touched.
    auto deleting = d->dao->deleteProfileCascade(profileId);
    co_await deleting;
    auto forgetting = d->tokens->remove(profileId);
    co_await forgetting;
    if (wasActive) {
        // Read after the delete, so the removed profile cannot be picked again. If the DAO returns
        // B and C, B becomes active; if it returns nothing, the empty optional is stored as no
        // active profile.
        auto reading = d->dao->allProfiles();
        const QList<Profile> left = co_await reading;
        std::optional<QString> next;
        if (!left.isEmpty())
            next = left.first().id;
        auto choosing = d->prefs->setActiveProfileId(next);
        co_await choosing;
    }
    d->notify();
}
