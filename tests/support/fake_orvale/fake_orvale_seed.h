#pragma once

#include <QString>

class FakeOrvale;

// The demo account that the standalone fake server is seeded with.
struct FakeDemoAccount {
    QString email;
    QString password;
    qint64 userId = 0;
};

// Fills `orvale` with a demo user, three mailboxes and `mailCount` realistic mails in Chinese
// and English (received and sent, some read, starred or with attachments). Deterministic:
// the same count gives the same mails.
FakeDemoAccount seedDemoInstance(FakeOrvale &orvale, int mailCount = 300);
