#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// The crash log: every error that no code handled is appended as one entry to "crash.log" in
// the application support folder. Installed first thing at start-up, before the folder is
// known; entries recorded until the file is attached wait in memory (the last 50).
//
// The file holds whole entries only: an append is one unbuffered write of the complete entry,
// and starting the file afresh (when an entry would take it past 65,536 bytes) goes through a
// temporary file that replaces the old one, so a crash mid-write never leaves a torn file.
// Nothing here ever throws into its caller. Entries hold error texts only, never secrets.
class CrashLog {
public:
    static constexpr qint64 maxFileSize = 65536;
    static constexpr int maxPending = 50;
    static constexpr int maxStackLines = 20;
    static constexpr int summaryLimit = 400;

    // Installs the handlers for Qt's fatal and critical messages and for uncaught exceptions
    // (std::terminate); later calls do nothing.
    static void install();
    // Finds "crash.log" in `folder` (the application support folder when empty), creates the
    // folder when missing and writes the pending entries. Failures leave the log queueing.
    static void attachStorage(const QString &folder = QString());
    // Formats and stores one entry. `where` names the place; empty writes no " @ " part.
    static void record(const QString &tag, const QString &error, const std::optional<QString> &stackTrace = std::nullopt,
                       const QString &where = QString());
    // Records an error that reached the top of an asynchronous task (tag "uncaught"); suits
    // startDetached's error handler.
    static void recordUncaught(std::exception_ptr error);

    // The entry text for an error recorded now (without the trailing line break).
    static QString formatEntry(const QString &tag, const QString &error, const std::optional<QString> &stackTrace,
                               const QString &where);
    // The one-line summary the failed-view card shows: first line, trimmed, at most 400
    // characters then "…".
    static QString cardSummary(const QString &details);
    // The card's fixed heading.
    static QString cardHeading();

    static bool isInstalled();
    static std::optional<QString> filePath();
    static QStringList pendingEntries();
    static qint64 runningSize();
    // Back to the state before install, for tests (the handlers stay in place).
    static void resetForTesting();
};
