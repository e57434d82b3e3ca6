#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class Clock;
class PreferenceBackend;

namespace tavrin {

// One line of the gateway's usage list: a grant ("grant") or a charge for a task.
struct UsageEntry {
    std::optional<QDateTime> time; // local time
    QString kind;
    QString task;
    qint64 credits = 0;
    QString status;
    bool operator==(const UsageEntry &) const = default;
};

struct UsageTotals {
    qint64 granted = 0;
    qint64 used = 0;
    qint64 voids = 0;
    bool operator==(const UsageTotals &) const = default;
};

struct UsageInfo {
    QList<UsageEntry> entries; // in the gateway's order
    UsageTotals totals;
};

// The gateway's usage answer ({"v":1,"usage":{"totals":{…},"items":[…]}}), or none when it is
// not one: not JSON, another version, totals missing or not integers, or a time no date can
// hold. Items that are not objects or lack kind, status or credits are skipped.
std::optional<UsageInfo> parseUsageInfo(const QString &text);

// Integer reading of a JSON value: an integer as is, another number truncated toward zero, a
// trimmed decimal text; none for anything else or a number no 64-bit integer holds.
std::optional<qint64> readInteger(const QJsonValue &value);

// This device's managed runs and credits of the current local month, kept in the preferences.
struct UsageCounters {
    QString month; // "YYYY-MM"
    qint64 requests = 0;
    qint64 credits = 0;
    bool operator==(const UsageCounters &) const = default;
};

class AiUsageCounters {
public:
    static inline const QString kMonthKey = QStringLiteral("tavrin_mail_pro.usage.month");
    static inline const QString kRequestsKey = QStringLiteral("tavrin_mail_pro.usage.requests");
    static inline const QString kCreditsKey = QStringLiteral("tavrin_mail_pro.usage.credits");

    AiUsageCounters(std::shared_ptr<PreferenceBackend> preferences, const Clock &clock);

    // The counts of the current month (zero when the stored ones belong to another month).
    UsageCounters read() const;
    // Counts one completed managed run: its charged credits when given (even 0), else one
    // credit per started 100 tokens (at least 1) when token counts are given, else 0. A failed
    // write is logged; the counts in memory stay updated.
    void noteRun(std::optional<qint64> charged, std::optional<qint64> inputTokens, std::optional<qint64> outputTokens);

    static QString monthOf(const QDateTime &local);

private:
    std::shared_ptr<PreferenceBackend> _preferences;
    const Clock &_clock;
    std::optional<UsageCounters> _memory;
};

} // namespace tavrin
