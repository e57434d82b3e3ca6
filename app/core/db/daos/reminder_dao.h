#pragma once

#include "core/db/tables/reminders_table.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

class AppDatabase;
class Database;

// The reminders set on mails. A reminder is created unfired and marked fired at most once.
// Errors are not caught.
class ReminderDao {
public:
    explicit ReminderDao(AppDatabase &database);

    // Inserts an unfired reminder; returns its id.
    QCoro::Task<qint64> insert(QString profileId, qint64 emailId, QString subject, QString sender, QDateTime remindAt,
                               QDateTime createdAt);
    // Every reminder of the mail, fired or not.
    QCoro::Task<QList<DbReminder>> forMail(QString profileId, qint64 emailId);
    // Unfired reminders with remindAt not later than `time`, earliest first.
    QCoro::Task<QList<DbReminder>> due(QDateTime time);
    // Sets firedAt only on an existing reminder that has not fired; returns the rows changed.
    QCoro::Task<int> markFired(qint64 reminderId, QDateTime time);

private:
    Database &_db;
};
