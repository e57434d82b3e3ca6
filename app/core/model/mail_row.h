#pragma once

#include "core/model/mail_attachment.h"
#include "core/model/recipient.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One mail as the server sends it and as the database returns it. Immutable by convention:
// change a copy (copyWith).
struct MailRow {
    qint64 emailId = 0;
    QString profileId;
    QString sendEmail;
    QString name;
    QString subject;
    QString code;                       // verification code the server extracted; empty when none
    QString toEmail;
    QString toName;
    int type = 0;                       // 0 received, 1 sent
    int status = 0;                     // server delivery status (sent: 3 bounced ... 8 failed)
    std::optional<QString> message;     // delivery or bounce detail
    int unread = 0;                     // the server's value: 0 unread, anything else read
    int isDel = 0;
    int isStar = 0;
    qint64 accountId = 0;
    qint64 userId = 0;
    std::optional<QString> content;     // HTML body
    std::optional<QString> text;        // plain-text body
    QList<Recipient> recipient;
    QList<Recipient> cc;
    QList<Recipient> bcc;
    std::optional<QString> inReplyTo;
    std::optional<QString> relation;
    std::optional<QString> messageId;
    std::optional<QString> resendEmailId;
    std::optional<QDateTime> createTime; // UTC
    QList<MailAttachment> attList;
    int attachmentCount = 0;
    bool hasFullBody = false;
    std::optional<QString> mailboxEmail;
    bool starKnown = false;

    // Never throws; a value that is not an object reads like an empty object.
    static MailRow fromJson(const QJsonValue &json, const std::optional<QString> &mailboxEmail,
                            const QString &profileId);

    // The fields copyWith may change; unset members keep the current value. To clear
    // mailboxEmail pass `.mailboxEmail = std::optional<QString>()`.
    struct Changes {
        std::optional<qint64> accountId{};
        std::optional<int> attachmentCount{};
        std::optional<bool> hasFullBody{};
        std::optional<std::optional<QString>> mailboxEmail{};
    };
    MailRow copyWith(const Changes &changes) const;

    // One line of body text for the list: the plain text, else the HTML without tags.
    QString preview() const;
    // `name`, else `sendEmail`.
    QString displaySender() const;
    std::optional<QString> bounceMessage() const;
    // MailRow(profile#42, "subject").
    QString toString() const;

    bool operator==(const MailRow &) const = default;
};
