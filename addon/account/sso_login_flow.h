#pragma once

#include "account/account_store.h"
#include "account/device_identity_store.h"
#include "account/sso_api.h"
#include "account/sso_client.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavrin {

struct SsoAuthorizeRequest {
    QUrl url;
    SsoLoginMode mode = SsoLoginMode::signIn;
    QString toString() const
    {
        return QStringLiteral("SsoAuthorizeRequest(mode: %1, url: %2)").arg(ssoLoginModeWire(mode), url.toString());
    }
};

class SsoLoginException : public std::runtime_error {
public:
    explicit SsoLoginException(QString code) : std::runtime_error(("SsoLoginException(" + code + ")").toStdString()), _code(std::move(code)) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

// One sign-in from the authorisation request to a stored session, with at most one attempt
// pending (in memory only). A failure after the tokens arrived ends that provider session and
// saves nothing.
class SsoLoginFlow {
public:
    struct Options {
        SsoClient client;
        std::shared_ptr<SsoApi> api;
        AccountStore *accounts = nullptr;
        DeviceIdentityStore identities{};
        RandomSource random = secureRandomBytes;
        // The after-sign-in steps (managed push, push sync, draft sync), started without waiting.
        std::function<void()> afterSignIn;
    };

    // The process-wide flow, made on first use from the options given to `configure`.
    static SsoLoginFlow &instance();
    static void configure(Options options);

    explicit SsoLoginFlow(Options options);

    SsoAuthorizeRequest begin(SsoLoginMode mode);
    void cancel() { _pending.reset(); }
    bool hasPending() const { return _pending.has_value(); }
    // The device registration's result; throws SsoLoginException.
    QCoro::Task<SsoLoginResult> complete(QUrl redirect);

private:
    struct Shared;
    std::shared_ptr<Shared> _shared;
    std::optional<SsoPkce> _pending;
};

// The location of a sign-in redirect handed to the running application: the sign-in page with
// the redirect's query (as it arrived) while an attempt is pending, the expired page when none
// is, none for links that are not sign-in redirects.
std::optional<QString> ssoRouteForUri(const QUrl &uri, const SsoLoginFlow &flow = SsoLoginFlow::instance());

} // namespace tavrin
