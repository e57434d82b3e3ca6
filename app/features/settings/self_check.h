#pragma once

#include "core/model/profile.h"
#include "platform/json/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class Clock;

// The outcome of one self-check request.
struct ProbeResult {
    QString label;
    std::optional<int> status;   // none when no response arrived
    qint64 elapsedMs = 0;
    std::optional<OrderedJson> body; // the trimmed body; none without a response or body
    std::optional<QString> error;    // none when a response arrived

    // The body's "code" member (an integer, or a text holding one), or none.
    std::optional<qint64> envelopeCode() const;
    // No error, HTTP 200 and no code other than 200.
    bool succeeded() const;
    // "HTTP 200 · code=401 · 12ms · error".
    QString subtitle() const;
    // The body pretty-printed, else the error, else "（无响应体）".
    QString detailText() const;
};

namespace SelfCheck {
inline constexpr int connectTimeoutMs = 10000;
inline constexpr int receiveTimeoutMs = 20000;
// Response bodies are read up to this many bytes; a longer one is cut and shown as text.
inline constexpr qint64 maxBodyBytes = 1024 * 1024;

// Shortens a body for display: a list to its first element and a count, an object of more
// than 24 members to its first 24 and a count.
OrderedJson trimmed(const OrderedJson &body);
// Indented JSON-like text; texts over 400 characters are cut.
QString prettyJson(const OrderedJson &value, int depth = 0);
} // namespace SelfCheck

// Sends the six probes to the profile's server one after the other over a client of its own
// (no redirects followed, every status an answer, "User-Agent: orvale-client", the raw token as
// "Authorization" when there is one). Never throws: a failure is kept in its probe's result.
QCoro::Task<QList<ProbeResult>> runSelfCheck(Profile profile, std::optional<QString> token, Clock *clock = nullptr);
