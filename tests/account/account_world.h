/*
 * Sets up the surroundings of an account test: fake peers and in-memory stores, with factories
 * that build the account classes over them. What the factories make shares one clock, and stores
 * share the same secrets and preferences unless a test passes its own secure store. Signing in
 * runs from the authorisation address through the provider's redirect and the code exchange to a
 * saved session. The products hold plain pointers into the world, so it must outlive them.
 */
#pragma once

#include "account/account_store.h"
#include "account/io_sso_http_client.h"
#include "account/sso_api.h"
#include "account/sso_client.h"
#include "account/sso_login_flow.h"

#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/http/tolvo.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/fake_sso_provider.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

// The keyring as it is on a desktop: every call answers on a later turn of the event loop.
class SlowSecureStore final : public SecureStore {
public:
    explicit SlowSecureStore(std::shared_ptr<MemorySecureStore> inner) : _inner(std::move(inner)) {}
    // Key is taken by value, so it lives in the coroutine's frame and is still valid after the
    // wait.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        auto waiting = later();
        co_await std::move(waiting);
        auto reading = _inner->read(key);
        co_return co_await std::move(reading);
    }
    // The inner store keeps its old value until the wait is over. Calls are not queued, each waits
    // on its own timer, so a caller that needs an order must await one before starting the next.
    QCoro::Task<void> write(QString key, QString value) override
    {
        auto waiting = later();
        co_await std::move(waiting);
        auto writing = _inner->write(key, value);
        co_await std::move(writing);
    }
    QCoro::Task<void> remove(QString key) override
    {
        auto waiting = later();
        co_await std::move(waiting);
        auto removing = _inner->remove(key);
        co_await std::move(removing);
    }

private:
    // Needs a running event loop. The timer is started before the co_await because QCoro treats an
    // inactive timer as already finished and would not suspend.
    static QCoro::Task<void> later()
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(1);
        co_await timer;
    }
    std::shared_ptr<MemorySecureStore> _inner;
};

// The account's peers and stores for one test: the fake provider (plain http), the add-on's
// fake service with the account endpoints (https, its certificate trusted), a fake clock, an
// in-memory secure store and preferences, and the client, store, API and flow over them.
struct AccountWorld {
    // Declared before the service, and so destroyed after it: the service's token check points at
    // this provider.
    FakeSsoProvider provider;
    FakeAddonService service;
    FakeClock clock;
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::shared_ptr<MemoryPreferenceBackend> prefs = std::make_shared<MemoryPreferenceBackend>();

    AccountWorld()
    {
        FakeSsoProvider *p = &provider;
        // The service asks the provider about each token it checks, so both fakes agree on which
        // are valid. The captured address ties the world to its place: a moved or copied one would
        // still ask the old provider.
        service.serveSso([p](const QString &token) { return p->isValidAccessToken(token); });
    }

    tavrin::SsoConfig config() const
    {
        tavrin::SsoConfig config;
        config.issuer = provider.issuer();
        return config;
    }
    tavrin::SsoClient newClient()
    {
        return tavrin::SsoClient(config(), std::make_shared<tavrin::IoSsoHttpClient>(&clock), &clock);
    }
    // Without an argument the store sits on the shared secrets, so a second store made here finds
    // the same backends as the first, as after a restart. Passing a SlowSecureStore around secrets
    // delays the answers while a test can still look into the same data directly.
    std::unique_ptr<tavrin::AccountStore> newStore(std::shared_ptr<SecureStore> store = {})
    {
        tavrin::AccountStore::Options options;
        options.secrets = tavrin::PlatformSecretStore(store ? store : secrets);
        options.preferences = prefs;
        options.clock = &clock;
        options.client = newClient();
        return std::make_unique<tavrin::AccountStore>(std::move(options));
    }
    std::shared_ptr<tavrin::SsoApi> newApi(std::function<tavrin::DeviceFacts()> facts = {})
    {
        tavrin::SsoApi::Options options;
        options.baseAddress = service.baseUrl();
        // The fake service brings its own certificate, which the https connection would otherwise
        // reject.
        options.trustedCertificates = {service.certificatePem()};
        options.clock = &clock;
        // Fixed, so that results do not depend on the language of the machine running the tests.
        options.locale = [] { return QLocale(QLocale::English); };
        options.facts = facts ? facts : [] { return tavrin::DeviceFacts{QStringLiteral("office-pc"), QStringLiteral("6.1.0")}; };
        return std::make_shared<tavrin::SsoApi>(std::move(options));
    }
    // What the browser does with the authorisation address: the provider's redirect target.
    static QUrl followAtProvider(const QUrl &authorize)
    {
        TolvoOptions options;
        options.responseType = TolvoResponseType::Text;
        Tolvo tolvo(options);
        TolvoRequest request;
        // Fully encoded, so that an address nested in the query, such as the redirect target,
        // keeps its escapes and stays one value.
        request.path = authorize.toString(QUrl::FullyEncoded);
        const TolvoResponse response = syncWait(tolvo.send(std::move(request)));
        // Relies on the redirect response itself being handed back and not followed, since the
        // target is read from its Location header.
        return QUrl(response.headers.value(QStringLiteral("Location")), QUrl::StrictMode);
    }

    // Signs in through the provider (code exchange) and saves the session, as the flow does.
    void signIn(tavrin::AccountStore &store, const tavrin::AccountProfile &profile = {QStringLiteral("acct-1"),
                                                                                      QStringLiteral("mei@example.com"),
                                                                                      QStringLiteral("Mei"), true})
    {
        // The same pair must serve both steps: the authorisation address carries the challenge and
        // the exchange proves it with the verifier.
        const tavrin::SsoPkce pkce = tavrin::SsoPkce::generate(tavrin::secureRandomBytes);
        const QUrl back = followAtProvider(buildAuthorizeUrl(config(), tavrin::SsoLoginMode::signIn, pkce));
        // The redirect must carry a code, as the optional is dereferenced directly; a test of a
        // refused sign-in cannot go through this helper.
        const tavrin::SsoTokens tokens = syncWait(newClient().exchangeCode(*tavrin::parseSsoRedirect(back).code, pkce.verifier));
        syncWait(store.saveSession(profile, tokens));
    }

    // The flow gets the store as a plain pointer, so the caller keeps it alive. A separate
    // identity store lets a test delay the device identity alone while the session's secrets
    // answer as usual.
    tavrin::SsoLoginFlow::Options flowOptions(tavrin::AccountStore *store, std::shared_ptr<SecureStore> identityStore = {})
    {
        tavrin::SsoLoginFlow::Options options{newClient(), newApi()};
        options.accounts = store;
        options.identities = tavrin::DeviceIdentityStore(tavrin::PlatformSecretStore(identityStore ? identityStore : secrets));
        return options;
    }
};
