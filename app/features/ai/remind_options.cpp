/*
 * Works out the quick reminder times from a given moment and names each kind for the screen. The
 * labels spell out 18:00 and 9:00 as fixed text, so they must change together with the hours used
 * in the calculation.
 */
#include "features/ai/remind_options.h"

#include <QTime>

QString remindKindLabel(RemindKind kind, bool zh)
{
    switch (kind) {
    case RemindKind::today: return zh ? QStringLiteral("今天 18:00") : QStringLiteral("Today 6:00 PM");
    case RemindKind::tomorrow: return zh ? QStringLiteral("明天 9:00") : QStringLiteral("Tomorrow 9:00 AM");
    case RemindKind::nextMonday: return zh ? QStringLiteral("下周一 9:00") : QStringLiteral("Next Monday 9:00 AM");
    case RemindKind::custom: return zh ? QStringLiteral("自定义…") : QStringLiteral("Custom…");
    }
    return {};
}

QList<RemindOption> quickRemindOptions(const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    const QDate today = local.date();
    const auto at = [](const QDate &day, int hour) { return QDateTime(day, QTime(hour, 0), Qt::LocalTime); };
    QList<RemindOption> options;
    const QDateTime evening = at(today, 18);
    // Strictly later: at exactly 18:00 the option for today is already gone.
    if (evening > local)
        options.append({RemindKind::today, evening});
    const QDateTime tomorrow = at(today.addDays(1), 9);
    if (tomorrow > local)
        options.append({RemindKind::tomorrow, tomorrow});
    // dayOfWeek() runs from 1 (Monday) to 7 (Sunday): Wednesday gives 5 days, Sunday 1, and Monday
    // 0, which becomes 7.
    int days = (8 - today.dayOfWeek()) % 7;
    if (days == 0)
        days = 7;
    options.append({RemindKind::nextMonday, at(today.addDays(days), 9)});
    return options;
}
