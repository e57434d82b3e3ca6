#pragma once

#include "core/model/profile.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AppDatabase;
class Clock;
class PrefsStore;
class ProfileDao;
class SettingsChangeSignal;
class TokenStore;

// The instances the user added: create, rename, activate, mark signed in or out, delete.
// Profiles live in the database; the active one is the preference "tm_active_profile".
// create, rename, markLoggedIn, signOut and remove end with a settings change notification;
// setActive notifies only through its preference write.
class ProfileRepository {
public:
    // `signal` is the one the preference store also uses (the store's own when null).
    ProfileRepository(std::shared_ptr<AppDatabase> database, std::shared_ptr<TokenStore> tokens,
                      std::shared_ptr<PrefsStore> prefs, std::shared_ptr<SettingsChangeSignal> signal = nullptr,
                      Clock *clock = nullptr);
    ~ProfileRepository();

    QCoro::Task<QList<Profile>> all();
    Stream<QList<Profile>> watchAll();
    QCoro::Task<std::optional<Profile>> find(QString profileId);
    // A new signed-out profile for the typed server address (normalised), sorted after the
    // others with the least used colour. It is not made active.
    QCoro::Task<Profile> create(QString address, QString name, QString serverTitle);
    QCoro::Task<void> rename(QString profileId, QString name);
    QCoro::Task<void> setActive(QString profileId);
    // Stamps the last activity (no notification).
    QCoro::Task<void> touch(QString profileId);
    // Stores the signed-in user; `ossBase` and `serverTitle` are written only when given.
    QCoro::Task<void> markLoggedIn(QString profileId, QString address, qint64 userId, QString userName,
                                   std::optional<QString> ossBase = std::nullopt,
                                   std::optional<QString> serverTitle = std::nullopt);
    QCoro::Task<void> markNeedsLogin(QString profileId, bool needsLogin = true);
    QCoro::Task<void> setLastSyncAt(QString profileId, QDateTime time);
    // After the runtime was signed out: the token goes, and everything stored for the profile
    // but its drafts; the profile stays, needing a sign-in.
    QCoro::Task<void> signOut(QString profileId);
    // Wipes everything stored for the profile but its drafts (mails, mailboxes, sync states,
    // outbox, ...; the user id becomes 0), announcing the reset; the token stays.
    QCoro::Task<void> clearData(QString profileId);
    // Removes the profile with everything stored for it and its token; when it was active, the
    // first remaining profile becomes active (none when none is left).
    QCoro::Task<void> remove(QString profileId);

private:
    struct Deps;
    std::shared_ptr<Deps> _deps;
};
