#pragma once

#include "platform/async/clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// Fixed defaults that several screens share.
namespace AppDefaults {
// The mail polling interval choices, in order.
QList<std::chrono::seconds> pollChoices();
inline constexpr std::chrono::seconds pollMin{60};
inline constexpr std::chrono::seconds pollMax{3600};
// The choice nearest to `duration`; on a tie the shorter one.
std::chrono::seconds nearestPollChoice(std::chrono::milliseconds duration);
} // namespace AppDefaults

// A promotion card's configuration, fixed at build time (all empty in this build).
struct PromoConfig {
    QString url;
    QString titleZh, bodyZh, actionZh;
    QString titleEn, bodyEn, actionEn;

    static PromoConfig current();
    // True only for an http(s) address with a host and non-blank texts for the language.
    bool visibleFor(const QString &localeName) const;
};

// The estimated end of an instance's sign-in.
struct SessionExpiry {
    std::optional<QDateTime> expiresAt; // UTC
    bool expiringSoon = false;

    bool operator==(const SessionExpiry &) const = default;

    // The later of the two times plus 30 days; expiring soon within the last 7 of them.
    static SessionExpiry estimate(bool signedIn, const std::optional<QDateTime> &lastActive,
                                  const std::optional<QDateTime> &lastSync, const Clock &clock = Clock::system());
};
