#pragma once

#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QString>

// One ended sign-in: the server answered a request of the profile with envelope code 401.
struct AuthExpiredEvent {
    QString profileId;
    QString message; // the server's envelope message, as it came
};

// Carries ended sign-ins to whoever manages the profiles' sessions. Listeners receive events
// after the emitting call has returned; repeats must be tolerated (one event per 401 answer).
class AuthEvents {
public:
    AuthEvents() = default;
    AuthEvents(const AuthEvents &) = delete;
    AuthEvents &operator=(const AuthEvents &) = delete;

    // Adds one event; nothing happens once disposed.
    void emitAuthExpired(const QString &profileId, const QString &message);
    Stream<AuthExpiredEvent> stream() const { return _controller.stream(); }
    // Closes the stream.
    QCoro::Task<void> dispose();

private:
    StreamController<AuthExpiredEvent> _controller;
};
