/*
 * Plays the desktop side of notifications in tests. Shown and cancelled notifications are appended
 * to public lists that a test reads afterwards, while flags set beforehand make init or show
 * throw. The tap callback handed over at init is kept, so a test plays a click by calling it with
 * a payload.
 */
#pragma once

#include "core/notify/notification_client.h"

#include <QList>
#include <QString>

#include <stdexcept>

// Records what the notification service asks of the desktop; can fail on request.
class RecordingNotificationClient : public NotificationClient {
public:
    struct Shown {
        int id = 0;
        NotificationKind kind = NotificationKind::newMail;
        QString title;
        QString body;
        QString payload;
    };

    QCoro::Task<void> init(NotificationIdentity identity, TapCallback onTap) override
    {
        // Counted before the failure check, so a failed init still shows as an attempt.
        ++inits;
        this->identity = identity;
        tap = std::move(onTap);
        if (failInit)
            throw std::runtime_error("no notification server");
        co_return;
    }
    QCoro::Task<std::optional<QString>> launchPayload() override { co_return launch; }
    QCoro::Task<bool> permission(bool) override { co_return granted; }
    QCoro::Task<void> show(int id, NotificationKind kind, QString title, QString body, QString payload) override
    {
        // Throws before the append, so a refused notification leaves no entry.
        if (failShow)
            throw std::runtime_error("show refused");
        shown << Shown{id, kind, title, body, payload};
        co_return;
    }
    QCoro::Task<void> cancel(int id) override
    {
        cancelled << id;
        co_return;
    }

    int inits = 0;
    NotificationIdentity identity;
    TapCallback tap;
    std::optional<QString> launch;
    bool granted = true;
    bool failInit = false;
    bool failShow = false;
    QList<Shown> shown;
    QList<int> cancelled;
};
