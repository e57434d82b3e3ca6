#pragma once

#include "core/util/enum_text.h"
#include "data/models/user_info.h"

#include <QString>

#include <array>
#include <optional>

// What a session probe found out about a profile's sign-in.
enum class SessionProbe {
    valid,   // the server accepted the session
    expired, // no token, or the server answered with a sign-in expiry
    unknown, // no runtime, throttled, or any other failure
};

template<>
struct EnumNames<SessionProbe> {
    static constexpr const char *type = "SessionProbe";
    static constexpr std::array<const char *, 3> names{"valid", "expired", "unknown"};
};

// The verdict on a session token found for a profile that is stored as needing sign-in.
enum class RestoredSession { adopted, mismatch, expired, unknown, none };

template<>
struct EnumNames<RestoredSession> {
    static constexpr const char *type = "RestoredSession";
    static constexpr std::array<const char *, 5> names{"adopted", "mismatch", "expired", "unknown", "none"};
};

// The answer of RuntimeRegistry::adoptRestoredSession.
struct RestoredAdoption {
    RestoredSession status = RestoredSession::none;
    std::optional<UserInfo> user;  // only with `adopted`
    std::optional<QString> actual; // only with `mismatch`: the address the session belongs to

    static RestoredAdoption adopted(UserInfo user) { return {RestoredSession::adopted, std::move(user), std::nullopt}; }
    static RestoredAdoption mismatch(QString actual) { return {RestoredSession::mismatch, std::nullopt, std::move(actual)}; }
    static RestoredAdoption expired() { return {RestoredSession::expired, std::nullopt, std::nullopt}; }
    static RestoredAdoption unknown() { return {RestoredSession::unknown, std::nullopt, std::nullopt}; }
    static RestoredAdoption none() { return {RestoredSession::none, std::nullopt, std::nullopt}; }

    // "RestoredAdoption(RestoredSession.mismatch, actual=b@x.test)"; "null" without an address.
    QString toString() const;

    bool operator==(const RestoredAdoption &) const = default;
};
