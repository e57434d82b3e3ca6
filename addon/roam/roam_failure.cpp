/*
 * Turns failure kinds into fixed names and builds the exception that carries them. The constructor
 * composes the full text once through toString, which in turn uses roamFailureName, and keeps it
 * as a std::string beside the separate fields.
 */
#include "roam/roam_failure.h"

namespace tavrin {

QString roamFailureName(RoamFailure failure)
{
    switch (failure) {
    case RoamFailure::network:
        return QStringLiteral("network");
    case RoamFailure::auth:
        return QStringLiteral("auth");
    case RoamFailure::quotaExceeded:
        return QStringLiteral("quotaExceeded");
    case RoamFailure::itemTooLarge:
        return QStringLiteral("itemTooLarge");
    case RoamFailure::tooManyItems:
        return QStringLiteral("tooManyItems");
    case RoamFailure::epochConflict:
        return QStringLiteral("epochConflict");
    case RoamFailure::recoveryExists:
        return QStringLiteral("recoveryExists");
    case RoamFailure::keyEpochChanged:
        return QStringLiteral("keyEpochChanged");
    case RoamFailure::pairingNotFound:
        return QStringLiteral("pairingNotFound");
    case RoamFailure::pairingExpired:
        return QStringLiteral("pairingExpired");
    case RoamFailure::pairingConflict:
        return QStringLiteral("pairingConflict");
    case RoamFailure::unsupportedVersion:
        return QStringLiteral("unsupportedVersion");
    case RoamFailure::rateLimited:
        return QStringLiteral("rateLimited");
    case RoamFailure::badRequest:
        return QStringLiteral("badRequest");
    case RoamFailure::server:
        return QStringLiteral("server");
    case RoamFailure::unavailable:
        return QStringLiteral("unavailable");
    }
    // Reached only by a value outside the listed enumerators, which is then reported as a server
    // failure.
    return QStringLiteral("server");
}

// _what is built by calling toString during initialisation, so the class must declare _failure and
// _message before it; members initialise in declaration order.
RoamException::RoamException(RoamFailure failure, QString message, std::optional<int> retryAfter, std::optional<qint64> epoch)
    : _failure(failure), _message(std::move(message)), _retryAfter(retryAfter), _epoch(epoch),
      _what(toString().toStdString())
{
}

// Makes an auth failure that also carries the refused-by-service mark, which tells it apart from
// one built through the constructor alone.
RoamException RoamException::serviceRefusal(QString message)
{
    RoamException refusal(RoamFailure::auth, std::move(message));
    refusal._refusedByService = true;
    return refusal;
}

QString RoamException::toString() const
{
    // A network failure with the message "timed out" reads "RoamException(network: timed out)".
    // Both texts go into one arg call, so a "%1" inside the message is left as it is.
    return QStringLiteral("RoamException(%1: %2)").arg(roamFailureName(_failure), _message);
}

} // namespace tavrin
