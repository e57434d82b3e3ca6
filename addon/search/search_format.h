#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavrin {

// The time of a search hit, in Chinese for every language: "刚刚", "n 分钟前", "n 小时前",
// "n 天前" within a week; else (and for a time in the future) "MM-DD", with "yyyy-" in front
// when the year is not the current one. "" without a time.
QString formatRelative(const std::optional<QDateTime> &time, const QDateTime &now);

// The entry of the profile colour list for a profile id (stable across runs).
int profileColorIndex(const QString &profileId, int colorCount);

} // namespace tavrin
