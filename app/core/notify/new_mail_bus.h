#pragma once

#include "core/model/mail_row.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// The new mails of one sync pass of one profile. The first pass of a run (what arrived while
// the client was closed) is marked, and is carried also without rows.
struct NewMailEvent {
    QString profileId;
    QList<MailRow> rows;
    bool firstPass = false;

    // "NewMailEvent(profile, 3 封)".
    QString toString() const;
};

// The in-process stream on which each sync pass announces the mail newer than what it had
// seen. Broadcast: listeners that subscribe later do not receive earlier events.
class NewMailBus {
public:
    NewMailBus();
    ~NewMailBus();
    NewMailBus(const NewMailBus &) = delete;
    NewMailBus &operator=(const NewMailBus &) = delete;

    // Publishes one event; nothing happens for empty rows (unless it is a first pass) or once
    // the bus is disposed. (Named publish because `emit` is a Qt keyword macro.)
    void publish(const QString &profileId, const QList<MailRow> &rows, bool firstPass = false);
    Stream<NewMailEvent> stream() const;
    // Closes the stream; later publish calls do nothing.
    QCoro::Task<void> dispose();
    bool isClosed() const;

private:
    StreamController<NewMailEvent> _controller;
};
