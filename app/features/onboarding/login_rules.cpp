/*
 * Judges addresses and errors for the sign-in page without keeping state or touching the network.
 */
#include "features/onboarding/login_rules.h"

#include "core/error/app_exception.h"
#include "platform/diag/debug_log.h"

#include <QHostAddress>
#include <QUrl>

bool sendsPasswordInClear(const QString &baseUrl)
{
    const QUrl url(baseUrl.trimmed());
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return false;
    // Only a literal IP address parses; any other name gives a null address and counts as remote,
    // since nothing is looked up. So a host called "mail" returns true.
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

QString describeSignInError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        if (!e.detail() || e.detail()->isEmpty() || *e.detail() == e.message())
            return e.message();
        return e.message() + QStringLiteral("（") + *e.detail() + QStringLiteral("）");
    } catch (...) {
        return describeError(std::current_exception());
    }
}

bool mayBeReplacedSession(std::exception_ptr error)
{
    try {
        // The expired session is caught first, so it answers true whatever code it carries; other
        // application errors depend on 401.
        std::rethrow_exception(error);
    } catch (const AuthExpiredException &) {
        return true;
    } catch (const AppException &e) {
        return e.code() == 401;
    } catch (...) {
        return false;
    }
}
