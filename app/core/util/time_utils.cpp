/*
 * Reads and writes the client's times, with UTC as the form kept between reading and display. Both
 * parseServerTime overloads end in parseIso8601, after the text has been given a "Z" when it names
 * no zone; parseIso8601 on its own reads such a text as local time, so the entry point chosen
 * decides the meaning. The format functions turn the time into local time at the last moment, and
 * fromNow hands over to formatListTime outside its range. The overloads without a clock use
 * Clock::system().
 */
#include "core/util/time_utils.h"

#include "core/util/json_utils.h"
#include "platform/async/clock.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace TimeUtils {

namespace {

// Expects ASCII digits only and does no check of its own; the single caller passes exactly three
// digits from the pattern, so the value stays within 0 to 999.
int digitsValue(QStringView text)
{
    int v = 0;
    for (QChar c : text)
        v = v * 10 + (c.unicode() - '0');
    return v;
}

} // namespace

std::optional<QDateTime> parseIso8601(const QString &input)
{
    // Date, optional time with optional fraction, optional zone ("Z", "+08:00", "+0800", "+08").
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
        "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
        "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
    const QString text = input.trimmed();
    // Refused before the pattern runs, because the pattern itself sets no limit on the number of
    // fraction digits.
    if (text.size() > 64)
        return std::nullopt;
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int year = m.captured(1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks digit counts only; a day such as February 30 is refused here.
    if (!date.isValid())
        return std::nullopt;
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (m.hasCaptured(4)) {
        hour = m.captured(4).toInt();
        if (m.hasCaptured(5))
            minute = m.captured(5).toInt();
        if (m.hasCaptured(6))
            second = m.captured(6).toInt();
        // Padding comes before the cut, so ".5" becomes "500" and gives 500 ms, while ".123456"
        // becomes "123"; further digits are dropped, not rounded.
        if (m.hasCaptured(7)) {
            // Milliseconds from the first three fraction digits.
            const QString fraction = (m.captured(7) + QStringLiteral("00")).left(3);
            ms = digitsValue(fraction);
        }
    }
    const QTime time(hour, minute, second, ms);
    // Hour 24 and second 60 match the pattern but are no valid QTime, so such texts give null.
    if (!time.isValid())
        return std::nullopt;
    // Group 8 is the whole zone part, "Z" included. Without it the fields are local time, and a
    // date alone means local midnight.
    if (!m.hasCaptured(8))
        return QDateTime(date, time, Qt::LocalTime).toUTC();
    QDateTime utc(date, time, Qt::UTC);
    // Group 9 is the sign, present only for a numeric offset; with "Z" the fields are UTC already.
    if (m.hasCaptured(9)) {
        const int zoneHours = m.captured(10).toInt();
        const int zoneMinutes = m.hasCaptured(11) ? m.captured(11).toInt() : 0;
        if (zoneHours > 23 || zoneMinutes > 59)
            return std::nullopt;
        const qint64 offset = (zoneHours * 60 + zoneMinutes) * 60;
        // The offset is how far the zone is ahead of UTC, so a plus is subtracted: 09:30+08:00
        // gives 28800 seconds and becomes 01:30 UTC.
        utc = utc.addSecs(m.captured(9) == QLatin1String("-") ? offset : -offset);
    }
    return utc;
}

QString toIso8601(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseServerTime(const QString &input)
{
    QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression zoneAtEnd(QStringLiteral("[+-]\\d{2}:?\\d{2}$"));
    // Six characters hold the longest offset form, "+08:00"; the pattern is tied to the end only,
    // so the shorter "+0800" is found in them too.
    const QString tail = text.right(6);
    if (text.endsWith(QLatin1Char('Z')) || zoneAtEnd.match(tail).hasMatch())
        return parseIso8601(text);
    if (!text.contains(QLatin1Char('T'))) {
        const auto blank = text.indexOf(QLatin1Char(' '));
        if (blank >= 0)
            text[blank] = QLatin1Char('T');
    }
    // The "Z" keeps parseIso8601 from taking the text as local time: "2024-10-01 09:30:00" goes in
    // as "2024-10-01T09:30:00Z".
    return parseIso8601(text + QLatin1Char('Z'));
}

std::optional<QDateTime> parseServerTime(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return parseServerTime(JsonUtils::textOf(value));
}

QString formatDetailTime(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return QString();
    return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString formatListTime(const std::optional<QDateTime> &time, const Clock &clock)
{
    if (!time || !time->isValid())
        return QString();
    const QDateTime local = time->toLocalTime();
    // Both years are taken in local time. At UTC+8 a mail of 2024-12-31 20:00 UTC belongs to 2025,
    // and comparing UTC years would choose the wrong form around New Year.
    if (local.date().year() == clock.nowUtc().toLocalTime().date().year())
        return local.toString(QStringLiteral("MM-dd HH:mm"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString formatListTime(const std::optional<QDateTime> &time)
{
    return formatListTime(time, Clock::system());
}

QString fromNow(const std::optional<QDateTime> &time, const Clock &clock)
{
    if (!time || !time->isValid())
        return QString();
    const qint64 diffMs = clock.nowMs() - time->toMSecsSinceEpoch();
    constexpr qint64 minuteMs = 60 * 1000;
    constexpr qint64 hourMs = 60 * minuteMs;
    constexpr qint64 dayMs = 24 * hourMs;
    // A time ahead of the clock gives a negative difference and is shown as a date. Past this
    // check the difference is below 7 days, so the last branch yields 1 to 6.
    if (diffMs < 0 || diffMs >= 7 * dayMs)
        return formatListTime(time, clock);
    if (diffMs < minuteMs)
        return QStringLiteral("刚刚");
    // The division drops the remainder: 119 seconds count as 1 minute. The branches must stay in
    // rising order, since each relies on the ones before it for its lower limit.
    if (diffMs < hourMs)
        return QString::number(diffMs / minuteMs) + QStringLiteral(" 分钟前");
    if (diffMs < dayMs)
        return QString::number(diffMs / hourMs) + QStringLiteral(" 小时前");
    return QString::number(diffMs / dayMs) + QStringLiteral(" 天前");
}

QString fromNow(const std::optional<QDateTime> &time)
{
    return fromNow(time, Clock::system());
}

} // namespace TimeUtils
