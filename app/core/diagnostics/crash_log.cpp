/*
 * Records errors as text entries, first in memory and then in a size-limited file. The Qt message
 * handler and the terminate handler both feed record, which formats the entry and passes it to
 * storeEntry; that queues it while no path is set and otherwise appends it. attachStorage sets the
 * path, reads the file's present size and then drains the queue in order. All of this shares one
 * state object behind one recursive mutex, and exceptions are swallowed along the way because the
 * callers may already be failing.
 */
#include "core/diagnostics/crash_log.h"

#include "platform/diag/debug_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

#include <exception>

namespace {

// size is tracked in memory, so the limit check needs no file lookup for each entry.
struct CrashLogState {
    bool installed = false;
    bool recording = false; // guards against recursion from our own failures
    QtMessageHandler previousHandler = nullptr;
    std::terminate_handler previousTerminate = nullptr;
    std::optional<QString> path;
    qint64 size = 0;
    bool needsLineBreak = false; // the attached file ends inside a line (an earlier torn write)
    QStringList pending;
};

QRecursiveMutex &mutex()
{
    // Recursive because record holds the lock while storeEntry takes it again, and because logging
    // inside a write can re-enter record on the same thread.
    static QRecursiveMutex m;
    return m;
}

CrashLogState &state()
{
    static CrashLogState s;
    return s;
}

// Replaces the file with `bytes` through a temporary file.
bool replaceFile(const QString &path, const QByteArray &bytes)
{
    // Until commit succeeds the old file stays untouched; an early return discards the temporary
    // one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// Appends `bytes` with a single unbuffered write.
bool appendFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Unbuffered, so the bytes go to the system at once and do not wait in a QFile buffer that an
    // abort would lose.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    return file.write(bytes) == bytes.size();
}

void appendEntry(CrashLogState &s, const QString &entry)
{
    if (!s.path)
        return;
    const QByteArray bytes = (entry + QLatin1Char('\n')).toUtf8();
    const qint64 length = bytes.size();
    // The limit counts UTF-8 bytes including the line break: at size 65,500 a 36-byte entry still
    // fits, but a 37-byte one replaces the whole file and becomes its only entry.
    if (s.size + length > CrashLog::maxFileSize) {
        if (replaceFile(*s.path, bytes)) {
            s.size = length;
            s.needsLineBreak = false;
        }
        return;
    }
    // After a torn write the next entry still starts on a line of its own.
    const QByteArray text = s.needsLineBreak ? QByteArray("\n") + bytes : bytes;
    if (appendFile(*s.path, text)) {
        s.size += text.size();
        s.needsLineBreak = false;
    }
}

void storeEntry(const QString &entry)
{
    QMutexLocker lock(&mutex());
    auto &s = state();
    if (!s.path) {
        // Before a file is attached the queue keeps the newest entries: the 51st pushes out the
        // first.
        s.pending.append(entry);
        while (s.pending.size() > CrashLog::maxPending)
            s.pending.removeFirst();
        return;
    }
    appendEntry(s, entry);
}

// Records critical and fatal messages, then passes every message on to the handler that was there
// before. Recording comes first because Qt ends the program after a fatal message.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        try {
            QString where;
            // Prefers "file:line" as the place and falls back to the logging category, unless that
            // is just "default".
            if (context.file && *context.file)
                where = QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line);
            else if (context.category && *context.category && qstrcmp(context.category, "default") != 0)
                where = QString::fromUtf8(context.category);
            CrashLog::record(QStringLiteral("PlumeError"), message, std::nullopt, where);
        } catch (...) {
        }
    }
    QtMessageHandler previous = state().previousHandler;
    try {
        if (previous)
            previous(type, context, message);
    } catch (...) {
    }
}

// Records the active exception, if there is one, before handing over to the previous terminate
// handler, which normally does not return.
[[noreturn]] void terminateHandler()
{
    try {
        if (auto error = std::current_exception())
            CrashLog::recordUncaught(error);
        else
            CrashLog::record(QStringLiteral("uncaught"), QStringLiteral("terminate called without an active exception"));
    } catch (...) {
    }
    if (auto previous = state().previousTerminate)
        previous();
    // A terminate handler must not return, so this covers a missing previous handler or one that
    // comes back.
    std::abort();
}

QString isoLocalNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

} // namespace

void CrashLog::install()
{
    QMutexLocker lock(&mutex());
    auto &s = state();
    // A second install would save our own handlers as the previous ones, and they would then call
    // themselves endlessly.
    if (s.installed)
        return;
    s.installed = true;
    s.previousHandler = qInstallMessageHandler(messageHandler);
    s.previousTerminate = std::set_terminate(terminateHandler);
}

void CrashLog::attachStorage(const QString &folder)
{
    try {
        QString dir = folder;
        if (dir.isEmpty())
            dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (dir.isEmpty())
            return;
        if (!QDir().mkpath(dir))
            return;
        const QString path = QDir(dir).filePath(QStringLiteral("crash.log"));
        QMutexLocker lock(&mutex());
        auto &s = state();
        s.path = path;
        const QFileInfo info(path);
        s.size = info.exists() ? info.size() : 0;
        s.needsLineBreak = false;
        // Reads just the last byte: anything but a line break means the next entry must begin with
        // one.
        if (s.size > 0) {
            QFile existing(path);
            if (existing.open(QIODevice::ReadOnly) && existing.seek(s.size - 1))
                s.needsLineBreak = existing.read(1) != "\n";
        }
        // The queue is copied and emptied after size and needsLineBreak are set, since appendEntry
        // relies on both.
        const QStringList pending = s.pending;
        s.pending.clear();
        for (const auto &entry : pending)
            appendEntry(s, entry);
    } catch (...) {
    }
}

// Builds "[time] tag @ where: error", followed by the indented stack lines. Trailing white space
// is cut first so blank lines at the end do not use up the 20-line allowance.
QString CrashLog::formatEntry(const QString &tag, const QString &error, const std::optional<QString> &stackTrace,
                              const QString &where)
{
    QString entry = QLatin1Char('[') + isoLocalNow() + QStringLiteral("] ") + tag;
    if (!where.isEmpty())
        entry += QStringLiteral(" @ ") + where;
    entry += QStringLiteral(": ") + error;
    if (stackTrace) {
        QString trace = *stackTrace;
        while (!trace.isEmpty() && trace.back().isSpace())
            trace.chop(1);
        const QStringList lines = trace.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size() && i < maxStackLines; ++i)
            entry += QStringLiteral("\n    ") + lines.at(i);
    }
    return entry;
}

void CrashLog::record(const QString &tag, const QString &error, const std::optional<QString> &stackTrace, const QString &where)
{
    QMutexLocker lock(&mutex());
    auto &s = state();
    // Other threads wait at the mutex, so the flag is seen as true just by the thread already
    // recording: an error message raised during the write is dropped here instead of recursing.
    if (s.recording)
        return;
    s.recording = true;
    try {
        storeEntry(formatEntry(tag, error, stackTrace, where));
    } catch (...) {
    }
    // Reached after a caught exception too; otherwise one failure would silence all later entries.
    s.recording = false;
}

void CrashLog::recordUncaught(std::exception_ptr error)
{
    record(QStringLiteral("uncaught"), describeError(error));
}

QString CrashLog::cardSummary(const QString &details)
{
    const QString firstLine = details.section(QLatin1Char('\n'), 0, 0).trimmed();
    // A first line of 401 characters becomes 400 plus the ellipsis.
    if (firstLine.size() > summaryLimit)
        return firstLine.left(summaryLimit) + QStringLiteral("…");
    return firstLine;
}

QString CrashLog::cardHeading()
{
    return QStringLiteral("⚠ 这一块界面没加载出来 / This section failed to render\n");
}

bool CrashLog::isInstalled()
{
    QMutexLocker lock(&mutex());
    return state().installed;
}

std::optional<QString> CrashLog::filePath()
{
    QMutexLocker lock(&mutex());
    return state().path;
}

QStringList CrashLog::pendingEntries()
{
    QMutexLocker lock(&mutex());
    return state().pending;
}

qint64 CrashLog::runningSize()
{
    QMutexLocker lock(&mutex());
    return state().size;
}

// Leaves installed and the saved handlers alone, so a later install still does nothing and the
// handler chain stays intact.
void CrashLog::resetForTesting()
{
    QMutexLocker lock(&mutex());
    auto &s = state();
    s.path.reset();
    s.size = 0;
    s.needsLineBreak = false;
    s.pending.clear();
}
