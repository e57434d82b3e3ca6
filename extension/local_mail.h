#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One cached mail as an extension sees it.
struct LocalMail {
    QString profileId;
    qint64 emailId = 0;
    int type = 0;   // the server's mail type: 0 received, 1 sent
    int unread = 0; // the server's value: 0 unread, 1 read
    QString sendEmail;
    QString name;
    QString subject;
    QString toEmail;
    QString toName;
    QString mailboxEmail;
    QString code; // a verification code the server found, may be empty
    std::optional<QString> text;    // plain body
    std::optional<QString> content; // HTML body
    bool full = false;
    std::optional<QDateTime> createTime;

    bool operator==(const LocalMail &) const = default;
    QString toString() const;
};
