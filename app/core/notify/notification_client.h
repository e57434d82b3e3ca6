#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// What a desktop notification is for; platforms that group notifications use it to pick the
// channel, urgency and sound.
enum class NotificationKind {
    newMail,  // "new_mail": a batch of new mail
    reminder, // "mail_reminder": a mail the user asked to be reminded of
    silent,   // "new_mail_silent": only a count, no sound
};

// The identity under which the client's notifications appear.
struct NotificationIdentity {
    QString appName = QStringLiteral("Tavrin Mail");
    QString appUserModelId = QStringLiteral("Orvale.MailApp");
};

// The desktop's notification service as the client uses it. Every call may throw; the
// notification service catches and logs. Ids are non-negative 31-bit integers of ours.
class NotificationClient {
public:
    // Called with the payload of a clicked notification (empty when it had none).
    using TapCallback = std::function<void(const QString &payload)>;

    virtual ~NotificationClient() = default;

    virtual QCoro::Task<void> init(NotificationIdentity identity, TapCallback onTap) = 0;
    // The payload of the notification whose click launched the application, if any.
    virtual QCoro::Task<std::optional<QString>> launchPayload() = 0;
    // Whether notifications may be shown; `ask` lets the platform ask the user.
    virtual QCoro::Task<bool> permission(bool ask) = 0;
    // Shows (or replaces) notification `id`.
    virtual QCoro::Task<void> show(int id, NotificationKind kind, QString title, QString body, QString payload) = 0;
    virtual QCoro::Task<void> cancel(int id) = 0;
};
