#pragma once

#include "core/util/enum_text.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The reminder choices of the reminder sheet.
enum class RemindKind { today, tomorrow, nextMonday, custom };

template<>
struct EnumNames<RemindKind> {
    static constexpr const char *type = "RemindKind";
    static constexpr std::array<const char *, 4> names{"today", "tomorrow", "nextMonday", "custom"};
};

QString remindKindLabel(RemindKind kind, bool zh);

// One quick reminder: its kind and local time.
struct RemindOption {
    RemindKind kind = RemindKind::today;
    QDateTime at;
    bool operator==(const RemindOption &) const = default;
};

// The quick reminders from `now` (local): today 18:00 and tomorrow 9:00 while still ahead, and
// always the next Monday at 9:00 (a week later on a Monday).
QList<RemindOption> quickRemindOptions(const QDateTime &now);
