#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace tavrin {

// Every way a roaming step can fail, from the transport, the engine, the service and pairing.
enum class RoamFailure {
    network,
    auth,
    quotaExceeded,
    itemTooLarge,
    tooManyItems,
    epochConflict,
    recoveryExists,
    keyEpochChanged,
    pairingNotFound,
    pairingExpired,
    pairingConflict,
    unsupportedVersion,
    rateLimited,
    badRequest,
    server,
    unavailable,
};

// The value's name ("network", "quotaExceeded", …).
QString roamFailureName(RoamFailure failure);

// A roaming failure with the sentence the user sees.
class RoamException : public std::exception {
public:
    RoamException(RoamFailure failure, QString message, std::optional<int> retryAfter = std::nullopt,
                  std::optional<qint64> epoch = std::nullopt);
    // An `auth` failure the service itself gave: a 401 that held when the request was signed
    // afresh, a "device_revoked" verdict, or a device not bound to the account. Only this one
    // ends the account's session on this device; an `auth` failure found here (no account, a
    // device identity the secure store cannot give) keeps it.
    static RoamException serviceRefusal(QString message);

    RoamFailure failure() const { return _failure; }
    const QString &message() const { return _message; }
    // Seconds from a rate limit's "retry-after".
    std::optional<int> retryAfter() const { return _retryAfter; }
    // The service's key epoch, sent with an epoch conflict.
    std::optional<qint64> epoch() const { return _epoch; }
    // The service refused this device (see serviceRefusal).
    bool refusedByService() const { return _refusedByService; }
    // "RoamException(<failure>: <message>)".
    QString toString() const;
    const char *what() const noexcept override { return _what.c_str(); }

private:
    RoamFailure _failure;
    QString _message;
    std::optional<int> _retryAfter;
    std::optional<qint64> _epoch;
    bool _refusedByService = false;
    std::string _what;
};

} // namespace tavrin
