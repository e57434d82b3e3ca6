#pragma once

// A small world for the repository tests: a temporary database, the fake orvale server on
// 127.0.0.1, in-memory preferences and secure store, the runtime registry and the four
// repositories wired as the application wires them.

#include "core/model/mail_row.h"
#include "core/model/profile.h"
#include "data/api/auth_events.h"
#include "instance/runtime_registry.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QHash>
#include <QJsonArray>
#include <QStringList>
#include <QTemporaryDir>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AccountRepository;
class Clock;
class AppDatabase;
class CapabilityRepository;
class DbCapabilityStore;
class EmailRepository;
class PrefsStore;
class ProfileRepository;
class SettingsChangeSignal;
class TokenStore;

struct ReposWorld {
    // `clock` runs the runtimes' time-outs (the system clock when null).
    explicit ReposWorld(Clock *clock = nullptr);
    ~ReposWorld();

    QTemporaryDir dir;
    FakeOrvaleServer server;
    std::shared_ptr<SettingsChangeSignal> signal;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<PrefsStore> prefs;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<AuthEvents> events;
    std::shared_ptr<RuntimeRegistry> registry;
    std::unique_ptr<DbCapabilityStore> capabilityStore;
    std::shared_ptr<CapabilityRepository> capabilities;
    std::shared_ptr<ProfileRepository> profiles;
    std::shared_ptr<AccountRepository> accounts;
    std::shared_ptr<EmailRepository> emails;
    QList<std::pair<QString, qint64>> purged; // onDiskPurge calls

    FakeOrvale &orvale() { return server.orvale(); }

    // A profile of this server, stored; signed in as `userId` (token in memory, runtime live)
    // when userId is above 0.
    Profile addProfile(qint64 userId = 0, const QString &email = {});
    // A fresh copy from the database.
    Profile reload(const QString &profileId);
    // Cached list rows (no body) of received mail in one call.
    void cacheRows(const QList<MailRow> &rows);
    std::optional<MailRow> cached(const QString &profileId, qint64 emailId);
    QList<qint64> cachedIds(const QString &profileId);
};

// A received list row without body.
MailRow listRow(const QString &profileId, qint64 emailId, qint64 accountId = 0, const QString &toEmail = {});
// A received mail of the fake server for `userId`, with a body.
qint64 addServerMail(FakeOrvale &orvale, qint64 userId, qint64 accountId, qint64 emailId, const QString &toEmail);
// A mail object as the server sends it, with body.
QJsonObject serverMailJson(qint64 emailId, qint64 accountId = 0, const QString &toEmail = QStringLiteral("me@orvale.test"));

// Runs a task to its end; the failure it ended with, or null.
std::exception_ptr failureOf(std::function<void()> run);
// The AppException kind name, message and detail of a failure ("" when it is none).
struct Caught {
    QString type;
    QString message;
    std::optional<QString> detail;
};
Caught caught(std::exception_ptr failure);
// Processes events until `done` holds (a generous safety limit fails the test instead of
// hanging).
bool waitUntil(const std::function<bool()> &done);
