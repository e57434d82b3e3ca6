/*
 * Signs one profile in and out and applies the outcome to local storage. login and loginAndApply
 * share loginOn, which makes the server calls in order and stores the token; loginAndApply then
 * wipes a different user's data, marks the profile, seeds mailbox and configuration, and activates
 * the profile. Each coroutine holds the shared Deps, so services and endpoints stay alive even if
 * the repository is destroyed meanwhile. An exception from one step skips the rest, apart from the
 * two places that catch AppException.
 */
#include "data/repositories/auth_repository.h"

#include "core/error/app_exception.h"
#include "core/storage/token_store.h"
#include "core/util/url_utils.h"
#include "data/api/auth_api.h"
#include "data/api/my_api.h"
#include "data/api/profile_apis.h"
#include "data/api/setting_api.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/config_repository.h"
#include "data/repositories/profile_repository.h"
#include "instance/runtime_lookup.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/post.h"

namespace {

void requireRuntime(const std::shared_ptr<ProfileApis> &runtime, const QString &profileId)
{
    // The constructor accepts a null runtime; it is reported here, once a sign-in or sign-out is
    // attempted.
    if (!runtime)
        throw StateError(QStringLiteral("实例未就绪：") + profileId);
}

} // namespace

struct AuthRepository::Deps {
    Profile profile;
    std::shared_ptr<ProfileApis> runtime;
    Services services;
    LoggedIn onLoggedIn;
};

AuthRepository::AuthRepository(Profile profile, std::shared_ptr<ProfileApis> runtime, Services services, LoggedIn onLoggedIn)
    : _profile(profile)
    , _deps(std::make_shared<Deps>())
{
    // _profile already has its own copy, so the parameter can be moved from here.
    _deps->profile = std::move(profile);
    _deps->runtime = std::move(runtime);
    _deps->services = std::move(services);
    if (!_deps->services.clock)
        _deps->services.clock = &Clock::system();
    _deps->onLoggedIn = std::move(onLoggedIn);
}

AuthRepository::~AuthRepository() = default;

QCoro::Task<AuthRepository::LoginResult> AuthRepository::login(QString address, QString password)
{
    return loginOn(_deps, std::move(address), std::move(password));
}

QCoro::Task<AuthRepository::LoginResult> AuthRepository::loginOn(std::shared_ptr<Deps> d, QString address, QString password)
{
    // A reference into Deps, valid across the suspensions because the coroutine frame holds d.
    const Profile &p = d->profile;
    requireRuntime(d->runtime, p.id);
    auto setting = d->runtime->settingApi;
    auto auth = d->runtime->authApi;
    auto my = d->runtime->myApi;

    auto readingPublic = setting->websiteConfig(false);
    const WebsiteConfig first = co_await readingPublic;

    auto signingIn = auth->login(address, password);
    const QString token = co_await signingIn;
    // From here on the token is stored, also when a later call of this sign-in fails.
    auto storing = d->services.tokens->write(p.id, token);
    co_await storing;
    if (d->services.registry)
        d->services.registry->clearNeedsLogin(p.id);

    auto readingUser = my->loginUserInfo();
    const UserInfo user = co_await readingUser;

    WebsiteConfig config = first;
    // AppException alone falls back to the first configuration; another kind of exception ends the
    // sign-in.
    try {
        auto readingSigned = setting->websiteConfig(true);
        config = co_await readingSigned;
    } catch (const AppException &) {
        config = first;
    }

    Profile::Changes changes;
    // The typed address stands in when the server reports no email.
    changes.email = user.email.isEmpty() ? address : user.email;
    changes.serverTitle = config.title;
    changes.userName = user.primaryAccountName();
    changes.userId = user.userId;
    changes.ossBase = std::optional<QString>(UrlUtils::ossBase(p.baseUrl, config.r2Domain));
    changes.lastActiveAt = std::optional<QDateTime>(d->services.clock->nowUtc());
    changes.needsLogin = false;
    // copyWith yields a new profile for the result; the one in Deps keeps the values it was
    // created with.
    LoginResult result{config, p.copyWith(changes), user};
    co_return result;
}

QCoro::Task<void> AuthRepository::loginAndApply(QString address, QString password)
{
    auto d = _deps;
    auto signingIn = loginOn(d, address, password);
    const LoginResult result = co_await signingIn;
    const QString id = d->profile.id;

    // Another user on this profile: nothing of the previous user's may stay under the new
    // session (their mail, mailboxes, cursors, outbox); the drafts stay, as at a sign-out.
    auto reading = d->services.profiles->find(id);
    const std::optional<Profile> stored = co_await reading;
    // An id of 0 on either side prevents the wipe: stored 7 and signed in 9 wipes, stored 0 and
    // signed in 9 does not. The wipe has to precede markLoggedIn, which is given the new id; if
    // the wipe throws, that call is not reached and the next sign-in can make the same comparison
    // again.
    if (stored && stored->userId != 0 && result.user.userId != 0 && stored->userId != result.user.userId) {
        auto wiping = d->services.profiles->clearData(id);
        co_await wiping;
    }

    auto marking = d->services.profiles->markLoggedIn(id, result.profile.email, result.user.userId,
                                                      result.user.primaryAccountName(), result.profile.ossBase,
                                                      std::optional<QString>(result.config.title));
    co_await marking;
    auto seeding = d->services.accounts->seedPrimary(result.user, result.profile);
    co_await seeding;
    d->services.config->seed(id, result.config);
    auto activating = d->services.profiles->setActive(id);
    co_await activating;

    if (d->onLoggedIn) {
        // After this call has returned, so the probe overlaps what the caller does next.
        LoggedIn callback = d->onLoggedIn;
        // Copied for the lambda, because result is gone once this coroutine has ended.
        const UserInfo user = result.user;
        const WebsiteConfig config = result.config;
        postToMain([callback, user, config] { callback(user, config); });
    }
}

QCoro::Task<void> AuthRepository::logout()
{
    auto d = _deps;
    // Without a runtime this throws before the token is touched.
    requireRuntime(d->runtime, d->profile.id);
    auto auth = d->runtime->authApi;
    // Exceptions other than AppException pass through and leave the token and the runtime in
    // place.
    try {
        auto signingOut = auth->logout();
        co_await signingOut;
    } catch (const AppException &) {
        // The server's refusal does not keep the token.
    }
    auto forgetting = d->services.tokens->remove(d->profile.id);
    co_await forgetting;
    // Done last; d still holds the endpoints until this coroutine ends.
    if (d->services.registry)
        d->services.registry->discard(d->profile.id);
}
