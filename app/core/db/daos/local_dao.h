#pragma once

#include "core/db/tables/outbox_entries_table.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class AppDatabase;

// The data-access object of the outbox (and, as it grows, of drafts, compose pages and the
// recipient history). Every operation is one job on the database's worker.
//
// Outbox statuses: "pending" (waiting; due once scheduledAt is empty or reached), "sending"
// (handed to the server right now), "failed" (only the user retries or discards it) and
// "unknown" (the server may or may not have taken it; never picked automatically).
class LocalDao {
public:
    static const QString statusPending;  // "pending"
    static const QString statusSending;  // "sending"
    static const QString statusFailed;   // "failed"
    static const QString statusUnknown;  // "unknown"
    // The note on entries that were being sent when the application ended.
    static const QString interruptedSendNote; // "发送过程中 App 退出，是否已送达未知"

    // `clock` gives "now" for the rows written and for what is due.
    explicit LocalDao(AppDatabase &db, Clock &clock = Clock::system());

    // Inserts an entry: status (default "pending"), attempt count, schedule in UTC or none,
    // created now. The new id.
    QCoro::Task<qint64> enqueue(QString profileId, QString payloadJson, qint64 attempts,
                                std::optional<QDateTime> scheduledAt = std::nullopt, QString status = statusPending);
    // Sets lastError of that entry only; the number of rows changed.
    QCoro::Task<int> recordLastError(qint64 id, std::optional<QString> error);
    // The oldest (by id) "pending" entry of the profile whose schedule is empty or not later
    // than now.
    QCoro::Task<std::optional<DbOutboxEntry>> nextPending(QString profileId);
    QCoro::Task<int> markSending(qint64 id);
    // A sent mail leaves no row.
    QCoro::Task<int> markSent(qint64 id);
    // One more failed attempt: "failed" when permanent, else "pending" (due again at once
    // unless scheduled); lastError and lastAttemptAt set. Nothing happens for an unknown id.
    QCoro::Task<void> markFailed(qint64 id, QString error, bool permanent = false);
    // At start: every entry left in "sending" becomes "failed" with interruptedSendNote. A
    // send that was cut off may have reached the server, so it is never sent again on its
    // own. The number of entries changed.
    QCoro::Task<int> resetStuckSending();
    // "pending" with lastError cleared; attempts and schedule stay.
    QCoro::Task<int> requeue(qint64 id);
    QCoro::Task<int> clearScheduledAt(qint64 id);
    QCoro::Task<std::optional<DbOutboxEntry>> findById(qint64 id);
    QCoro::Task<int> deleteOutboxEntry(qint64 id);
    // All entries: those not "failed" first, then by id.
    Stream<QList<DbOutboxEntry>> watchOutbox();
    // The number of entries, whatever their status or profile.
    QCoro::Task<qint64> attentionCount();

private:
    AppDatabase &_db;
    Clock &_clock;
};
