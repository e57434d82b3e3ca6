#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// What the cache holds on disk.
struct CacheUsage {
    qint64 bytes = 0;
    qint64 files = 0;

    bool operator==(const CacheUsage &) const = default;
};

// The folder of downloaded attachments: "attachments" in the application support folder (the
// temporary folder when that cannot be obtained), one folder per profile and per mail inside
// it, and safe, unique names for the files.
//
// Everything runs on the calling thread; the asynchronous forms exist so that callers do not
// depend on that.
class AttachmentCache {
public:
    // `baseFolder` stands in for the application support folder (tests, tools); empty means
    // the system's.
    explicit AttachmentCache(QString baseFolder = {});

    // The root folder, created with missing parents on first use and remembered for the run.
    // Throws FileSystemError when it cannot be created.
    QCoro::Task<QString> root();
    // The mail's folder, created with missing parents.
    QCoro::Task<QString> directoryFor(QString profileId, qint64 mailId);
    // A free path for the file in the mail's folder: the sanitised name, then "name (2).ext"
    // up to "(999)", which is handed out even when it exists.
    QCoro::Task<QString> targetFor(qint64 mailId, QString fileName, QString profileId);
    // False for an empty path or one holding a control character.
    QCoro::Task<bool> exists(QString path);
    // Deletes the file when the path is non-empty and it exists; file system errors are ignored.
    // A path holding a control character is left alone (it names no file of ours).
    QCoro::Task<void> deleteFile(std::optional<QString> path);
    // Deletes the mail's folder with everything in it; errors are ignored.
    QCoro::Task<void> deleteMail(QString profileId, qint64 mailId);
    // Deletes the profile's folder with everything in it; errors are ignored.
    QCoro::Task<void> clearProfile(QString profileId);
    // Bytes and number of files under the root; a walk error ends the walk with what was counted.
    QCoro::Task<CacheUsage> usage();
    // Deletes every folder directly under the root; files lying in the root stay. The first
    // error ends the pass silently.
    QCoro::Task<void> clearAll();

    // The synchronous forms of the above, for code that already runs off the event loop.
    QString rootNow();
    QString directoryForNow(const QString &profileId, qint64 mailId);
    QString targetForNow(qint64 mailId, const QString &fileName, const QString &profileId);

    // A safe file name from one a mail or a server gave: only its last path segment, no
    // control or reserved characters, no leading or trailing blanks and dots, no device name,
    // at most 180 bytes of UTF-8; "attachment" when nothing is left.
    static QString sanitize(const QString &name);
    // Cuts a name to 180 bytes of UTF-8, keeping an extension of up to 12 characters.
    static QString truncateName(const QString &name);
    // The profile's folder name: characters outside A-Z a-z 0-9 . _ - become "_"; empty gives
    // "default".
    static QString profileSegment(const QString &profileId);
    // The first free path for `name` in `folder` (the name as given, then " (2)" ...).
    // Throws FileSystemError when existence cannot be checked.
    static QString uniqueTarget(const QString &folder, const QString &name);

    static constexpr int maxNameBytes = 180;

private:
    QString _baseFolder;
    std::optional<QString> _root;
};
