#pragma once

#include "core/push/relay_client.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// The seven steps of the push relay page, in order.
enum class PushPage { status, threeValues, enable, registration, instance, check, limits };
inline constexpr int kPushPageCount = 7;

// What the progress header judges each step by.
struct PushFacts {
    bool supported = false;          // the platform offers system push
    QString relayUrl;                // trimmed input
    QString slotId;                  // trimmed input
    bool codePresent = false;        // the pairing-code input is not blank
    bool deviceIdMatchesSlot = false;
    bool enabled = false;
    int registeredCount = 0;         // mailboxes the relay holds for this device
    bool webhookWitnessValid = false;
    std::optional<QString> lastRelayEvent;

    bool hasThreeValues() const { return supported && !relayUrl.isEmpty() && !slotId.isEmpty() && codePresent; }
};

// Whether `page` reads as done: true, false, or none (both none and false read as not done).
// The check step without a verdict for the current inputs counts as done by a valid chain
// witness.
std::optional<bool> pageDone(PushPage page, const PushFacts &facts, std::optional<bool> chainVerdict,
                             bool chainWitnessValid = false);

// The relay page's pure rules: the inputs' fingerprint, the step witnesses remembered in the
// secure store, the webhook address, the chain check's verdict and the https rule.
namespace PushRelay {
// "relay|slot|code" of the trimmed inputs; the relay address is kept as typed otherwise.
QString inputsFingerprint(const QString &relay, const QString &slot, const QString &code);

// {"fp":…,"at":…,"event":…}: `at` in local time, ISO-8601 without zone, with milliseconds.
QString witnessValue(const QString &fingerprint, const QDateTime &at, const QString &evidence = {});
// Every member as text (null as ""); empty for an empty, non-JSON or non-object witness.
QHash<QString, QString> witnessFields(const QString &witness);
// Made for exactly these inputs.
bool witnessValid(const QString &witness, const QString &fingerprint);
QString witnessStamp(const QString &witness);
QString witnessEvidence(const QString &witness);

// The address the mail server's webhook must call: relay (trailing "/" dropped) + "/" + slot
// + "/webhook", the relay as is when it already ends so; with relay or slot empty the last
// verification's address, else "".
QString webhookUrlPreview(const QString &relayInput, const QString &slotInput,
                          const std::optional<RelayVerifyResult> &lastVerification);

// The pairing-code verdict: codeOk, or secretOk when the relay gives no codeOk.
std::optional<bool> pairingVerdict(const RelayVerifyResult &verification);
// The pairing code is not refused (codeOk true, or no codeOk and secretOk not false), the
// address is not refused and the relay's push service is configured.
bool chainPasses(const RelayVerifyResult &verification, const RelayHealth &health);

// Whether a relay address may carry a credential: never over plain http for slot creation
// (the administrator password), and for the pairing code only to this machine.
bool refusesPlainHttp(const QString &relayAddress, bool provisioning);
} // namespace PushRelay

// A relay time ("2026-01-01T08:00:00Z") in local time as year-MM-dd HH:mm (the year unpadded);
// the text unchanged when it does not parse.
QString formatRelayTime(const QString &text);
