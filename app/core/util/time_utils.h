#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

class Clock;

// Server times are read as UTC; they turn into local time only for display.
namespace TimeUtils {

// A server time: texts with "Z" or a zone offset ("+08:00", "+0800") are converted to UTC,
// texts without a zone ("2024-10-01 09:30:00") are taken as UTC. null for null, blank or
// unreadable values.
std::optional<QDateTime> parseServerTime(const QJsonValue &value);
std::optional<QDateTime> parseServerTime(const QString &text);

// ISO-8601 date-time ("2024-10-01T09:30:00.000Z", "2024-10-01 09:30+0800", ...), converted to
// UTC; a time without a zone is local time. null when the text is not one.
std::optional<QDateTime> parseIso8601(const QString &text);
// ISO-8601 text of a time in UTC with milliseconds ("2024-10-01T09:30:00.000Z").
QString toIso8601(const QDateTime &time);

// "2024-10-01 09:30" in local time; empty for null.
QString formatDetailTime(const std::optional<QDateTime> &time);
// As formatDetailTime, without the year and its "-" when the local year is the current one.
QString formatListTime(const std::optional<QDateTime> &time, const Clock &clock);
QString formatListTime(const std::optional<QDateTime> &time);
// "刚刚", "N 分钟前", "N 小时前", "N 天前"; the list form for future times and for 7 days or more.
QString fromNow(const std::optional<QDateTime> &time, const Clock &clock);
QString fromNow(const std::optional<QDateTime> &time);

} // namespace TimeUtils
