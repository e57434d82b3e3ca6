/*
 * Reads the gateway's usage answer and counts this device's own managed runs per local month.
 * Parsing is strict about the frame (version, totals, times) and lenient about single items: a
 * broken frame gives no result, an incomplete item is left out. The counters live in the
 * preferences with a copy in memory, and each new run is added to what read() returns for the
 * current month.
 */
#include "ai_usage.h"

#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tavrin {

namespace {

// The span a date can hold: 100,000,000 days either side of the epoch.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000;
// Up to this a stamp counts as seconds, above as milliseconds.
constexpr qint64 kSecondsUpTo = 100'000'000'000;

// Thrown by readTime() and caught in parseUsageInfo(), where one impossible stamp discards the
// whole answer. A time that is merely unreadable gives none instead and does no such harm.
struct OutOfRange {};

// Drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. Infinity and NaN give none.
std::optional<qint64> truncated(double value)
{
    // Beyond ±2^63 no integer holds it (and the cast would be undefined).
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return std::nullopt;
    return qint64(std::trunc(value));
}

// A time of the usage answer; throws OutOfRange for a stamp no date can hold.
std::optional<QDateTime> readTime(const QJsonValue &value)
{
    std::optional<qint64> stamp;
    if (value.isDouble()) {
        stamp = truncated(value.toDouble());
        if (!stamp)
            throw OutOfRange();
    } else if (value.isString()) {
        // Text made only of digits is taken as a stamp, like a JSON number; other text is tried as
        // an ISO date, first with milliseconds, then without.
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint64 parsed = text.toLongLong(&ok);
        if (ok) {
            stamp = parsed;
        } else {
            QDateTime parsedTime = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (!parsedTime.isValid())
                parsedTime = QDateTime::fromString(text, Qt::ISODate);
            return parsedTime.isValid() ? std::optional<QDateTime>(parsedTime.toLocalTime()) : std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // For example 1,700,000,000 is within the limit and becomes 1,700,000,000,000 ms, while
    // 1,700,000,000,000 is above it and stays as it is. Only values up to the limit are
    // multiplied, so the product cannot overflow.
    const bool seconds = *stamp <= kSecondsUpTo && *stamp >= -kSecondsUpTo;
    const qint64 ms = seconds ? *stamp * 1000 : *stamp;
    if (ms > kMaxEpochMs || ms < -kMaxEpochMs)
        throw OutOfRange();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

} // namespace

std::optional<qint64> readInteger(const QJsonValue &value)
{
    if (value.isDouble())
        return truncated(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        // Text must be a whole decimal number: "12" gives 12, but "12.5" gives none, although the
        // JSON number 12.5 gives 12.
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<UsageInfo> parseUsageInfo(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // An absent or unreadable version also differs from 1 and is refused here.
    if (readInteger(root.value(QStringLiteral("v"))) != 1)
        return std::nullopt;
    const QJsonValue usage = root.value(QStringLiteral("usage"));
    if (!usage.isObject())
        return std::nullopt;
    const QJsonValue totals = usage.toObject().value(QStringLiteral("totals"));
    const QJsonValue items = usage.toObject().value(QStringLiteral("items"));
    if (!totals.isObject() || !items.isArray())
        return std::nullopt;
    const QJsonObject t = totals.toObject();
    const auto granted = readInteger(t.value(QStringLiteral("granted")));
    const auto used = readInteger(t.value(QStringLiteral("used")));
    const auto voids = readInteger(t.value(QStringLiteral("voids")));
    const auto entries = readInteger(t.value(QStringLiteral("entries")));
    // Tests whether the numbers are present, not their size: a total of 0 is valid.
    if (!granted || !used || !voids || !entries)
        return std::nullopt;

    UsageInfo info;
    info.totals = UsageTotals{*granted, *used, *voids};
    try {
        const QJsonValue period = usage.toObject().value(QStringLiteral("period"));
        if (period.isObject()) {
            // The results are dropped on purpose of the check alone: a period stamp outside the
            // date range throws and so rejects the answer.
            readTime(period.toObject().value(QStringLiteral("start")));
            readTime(period.toObject().value(QStringLiteral("end")));
        }
        for (const QJsonValue &item : items.toArray()) {
            if (!item.isObject())
                continue;
            const QJsonObject o = item.toObject();
            UsageEntry entry;
            entry.kind = o.value(QStringLiteral("kind")).toString();
            entry.status = o.value(QStringLiteral("status")).toString();
            const auto credits = readInteger(o.value(QStringLiteral("credits")));
            // toString() gives an empty text for a value that is not a string, so a wrong type is
            // skipped like a missing one. The time is read only after this test, so a bad stamp in
            // a skipped item does not reject the answer.
            if (entry.kind.isEmpty() || entry.status.isEmpty() || !credits)
                continue;
            entry.credits = *credits;
            // An entry without a readable time is kept, with its time left empty.
            entry.time = readTime(o.value(QStringLiteral("ts")));
            entry.task = o.value(QStringLiteral("task")).toString();
            info.entries.append(entry);
        }
    } catch (const OutOfRange &) {
        return std::nullopt;
    }
    return info;
}

AiUsageCounters::AiUsageCounters(std::shared_ptr<PreferenceBackend> preferences, const Clock &clock)
    : _preferences(std::move(preferences)), _clock(clock)
{
}

QString AiUsageCounters::monthOf(const QDateTime &local)
{
    // Zero-padded, so March of year 2031 gives "2031-03"; read() compares this text for equality,
    // so its form must stay the same as the stored one.
    const QDate date = local.date();
    return QStringLiteral("%1-%2").arg(date.year(), 4, 10, QLatin1Char('0')).arg(date.month(), 2, 10, QLatin1Char('0'));
}

UsageCounters AiUsageCounters::read() const
{
    // The month turns at local midnight, not at midnight UTC.
    const QString month = monthOf(_clock.nowUtc().toLocalTime());
    UsageCounters counters{month, 0, 0};
    // Memory is only the starting value, for when the preferences are absent, fail or hold another
    // month; stored counts of this month replace it.
    if (_memory && _memory->month == month)
        counters = *_memory;
    try {
        if (_preferences && _preferences->getString(kMonthKey) == month) {
            counters.requests = _preferences->getInt(kRequestsKey).value_or(0);
            counters.credits = _preferences->getInt(kCreditsKey).value_or(0);
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("本机 AI 用量读取失败：") + QString::fromUtf8(error.what()));
    }
    return counters;
}

void AiUsageCounters::noteRun(std::optional<qint64> charged, std::optional<qint64> inputTokens,
                              std::optional<qint64> outputTokens)
{
    qint64 credits = 0;
    if (charged) {
        credits = *charged;
    } else if (inputTokens || outputTokens) {
        const qint64 sum = inputTokens.value_or(0) + outputTokens.value_or(0);
        // Rounds up: 250 tokens give 349 / 100 = 3, 100 give 199 / 100 = 1 and 101 give 200 / 100
        // = 2. A sum of 0 still costs 1.
        credits = sum > 0 ? (sum + 99) / 100 : 1;
    }
    // Going through read() makes the first run of a new month start from zero.
    UsageCounters counters = read();
    counters.requests += 1;
    counters.credits += credits;
    // Must come before the writes, so that a write that throws leaves the run counted in memory.
    _memory = counters;
    try {
        if (!_preferences)
            throw std::runtime_error("no preference store");
        _preferences->setString(kMonthKey, counters.month);
        _preferences->setInt(kRequestsKey, counters.requests);
        _preferences->setInt(kCreditsKey, counters.credits);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("本机 AI 用量写入失败：") + QString::fromUtf8(error.what()));
    }
}

} // namespace tavrin
