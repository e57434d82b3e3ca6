#pragma once

#include "core/util/enum_text.h"
#include "platform/json/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The state of one probed feature of an instance.
enum class ProbeState {
    unknown,   // not probed yet
    available,
    absent,    // the instance does not offer it
    denied,    // offered, but the signed-in user lacks the right
};

template<>
struct EnumNames<ProbeState> {
    static constexpr const char *type = "ProbeState";
    static constexpr std::array<const char *, 4> names{"unknown", "available", "absent", "denied"};
};

// The probe-state fields that a failed call can mark as denied.
enum class CapabilityFlag { star, accountQuery, send, latest, accountAdd, accountDelete, accountRename };

template<>
struct EnumNames<CapabilityFlag> {
    static constexpr const char *type = "CapabilityFlag";
    static constexpr std::array<const char *, 7> names{"star", "accountQuery", "send", "latest",
                                                       "accountAdd", "accountDelete", "accountRename"};
};

// The value's text form compared with the state names; no match (or a non-text) gives unknown.
ProbeState parseProbeState(const QJsonValue &value);

// What the client found out about one instance.
struct InstanceCapabilities {
    ProbeState hasStar = ProbeState::unknown;
    ProbeState hasAccountQuery = ProbeState::unknown;
    ProbeState hasSend = ProbeState::unknown;
    ProbeState hasLatest = ProbeState::unknown;
    ProbeState hasFullFlag = ProbeState::unknown;
    ProbeState hasAttListEndpoint = ProbeState::unknown;
    ProbeState hasAutoRefresh = ProbeState::unknown;
    ProbeState hasR2Domain = ProbeState::unknown;
    ProbeState hasAccountAdd = ProbeState::unknown;
    ProbeState hasAccountDelete = ProbeState::unknown;
    ProbeState hasAccountRename = ProbeState::unknown;
    bool sendDisabledByConfig = false;
    bool registerDisabledByConfig = false;
    bool addMailboxDisabledByConfig = false;
    QString serverTitle;
    std::optional<QString> r2Domain;
    QStringList domainList;
    std::optional<QDateTime> probedAt;  // UTC

    // The unprobed value is the default-constructed one.
    static InstanceCapabilities unprobed() { return {}; }
    // Tolerant reader; never throws. A non-object reads as the unprobed value.
    static InstanceCapabilities fromJson(const QJsonValue &json);
    // The eighteen keys in field order.
    OrderedJson toJson() const;

    // Fields copyWith may replace (all but hasAttListEndpoint, which is always carried over).
    struct Changes {
        std::optional<ProbeState> hasStar{};
        std::optional<ProbeState> hasAccountQuery{};
        std::optional<ProbeState> hasSend{};
        std::optional<ProbeState> hasLatest{};
        std::optional<ProbeState> hasFullFlag{};
        std::optional<ProbeState> hasAutoRefresh{};
        std::optional<ProbeState> hasR2Domain{};
        std::optional<ProbeState> hasAccountAdd{};
        std::optional<ProbeState> hasAccountDelete{};
        std::optional<ProbeState> hasAccountRename{};
        std::optional<bool> sendDisabledByConfig{};
        std::optional<bool> registerDisabledByConfig{};
        std::optional<bool> addMailboxDisabledByConfig{};
        std::optional<QString> serverTitle{};
        std::optional<std::optional<QString>> r2Domain{};
        std::optional<QStringList> domainList{};
        std::optional<std::optional<QDateTime>> probedAt{};
    };
    InstanceCapabilities copyWith(const Changes &changes) const;

    // The state of one flag's field, and a copy with that field set.
    ProbeState stateOf(CapabilityFlag flag) const;
    InstanceCapabilities withFlag(CapabilityFlag flag, ProbeState state) const;

    // Sending is usable unless closed by the site configuration or absent/denied.
    bool canSend() const;
    // "InstanceCapabilities(star=ProbeState.available, send=true, latest=..., r2=...)".
    QString toString() const;
    // Label → text rows for the diagnostics page, in display order.
    QList<QPair<QString, QString>> toDiagnosticRows() const;

    bool operator==(const InstanceCapabilities &) const = default;
};
