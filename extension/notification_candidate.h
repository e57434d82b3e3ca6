#pragma once

#include <QString>

// A new mail offered to the extensions' notification policy.
struct NotificationCandidate {
    QString profileId;
    qint64 emailId = 0;
    bool hasCode = false; // the mail carries a verification code
    QString sender;
    QString subject;

    bool operator==(const NotificationCandidate &) const = default;
    QString toString() const;
};
