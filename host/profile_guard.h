#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Keeps a second process off the profile one process works on: its database, preferences and
// the add-on's stores. The single-instance guard lives in the user's runtime folder, which
// differs between sessions (another login, "su", a remote shell); the profile does not, so
// the profile has its own guard: an advisory lock on a file in each of its folders (the
// application support folder and the database's folder). The system drops the lock when the
// process ends in any way, so a crash leaves nothing that blocks the next start.
//
// The holder writes its single-instance name into the lock files, so that a later start from
// another session can hand over to it.
class ProfileGuard {
public:
    // In the application support folder, and beside "orvale.sqlite".
    static constexpr char appDataLockName[] = "profile.lock";
    static constexpr char databaseLockName[] = "orvale.sqlite.lock";

    // The lock files for the given folders (empty folders are skipped, a folder named twice
    // counts once).
    static QStringList lockPathsFor(const QString &appDataFolder, const QString &databaseFolder);
    // The lock files of this process's profile (the application's names must be set).
    static QStringList defaultLockPaths();

    ProfileGuard(QStringList lockPaths, QString instanceName);
    ~ProfileGuard();
    ProfileGuard(const ProfileGuard &) = delete;
    ProfileGuard &operator=(const ProfileGuard &) = delete;

    // Takes every lock; true when this process now holds the profile. A lock file that cannot
    // be made (a folder that cannot be written) never stops the program: it counts as taken.
    // When another process holds one, nothing stays taken and the answer is false.
    bool acquire();
    void release();
    bool isHeld() const { return !_handles.empty(); }

    // After a refused acquire(): the single-instance name the holder wrote (may be empty when
    // it wrote none yet, or is of an older version).
    const QString &holderInstanceName() const { return _holderInstanceName; }
    // After a refused acquire(): the lock file found taken.
    const QString &heldPath() const { return _heldPath; }

private:
    QStringList _paths;
    QString _instanceName;
    QString _holderInstanceName;
    QString _heldPath;
    std::vector<qintptr> _handles;
};
