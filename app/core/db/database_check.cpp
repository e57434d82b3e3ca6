/*
 * Looks for damage in a SQLite database in two ways. Before opening, it tests the file size and
 * walks the write-ahead log frame by frame, recomputing the running checksum; after opening, it
 * lets SQLite examine the file with quick_check. Findings leave as a SqliteError with
 * SQLITE_CORRUPT, which the background variant catches on its thread and passes to the
 * application's thread.
 */
#include "core/db/database_check.h"

#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/database_guard.h"
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <atomic>

namespace {

// The lowest bit is masked off before the comparison, because it tells the byte order of the
// checksum words.
constexpr quint32 kWalMagic = 0x377f0682;
constexpr int kWalHeaderSize = 32;
constexpr int kFrameHeaderSize = 24;

[[noreturn]] void damaged(const QString &message)
{
    throw SqliteError(SQLITE_CORRUPT, message);
}

quint32 bigEndian32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The running checksum of the log: pairs of 32-bit words in the byte order the header names.
struct WalChecksum {
    // The sums run on from the header through the frames, so a frame can match only if everything
    // before it did.
    bool bigEndianWords = true;
    quint32 s0 = 0;
    quint32 s1 = 0;

    quint32 word(const uchar *p) const
    {
        return bigEndianWords ? bigEndian32(p)
                              : (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
    }
    void add(const uchar *data, qsizetype size)
    {
        // The order matters: s0 takes the old s1, then s1 takes the new s0. From 0 and 0, the
        // words 1 and 2 give s0 = 1 and s1 = 3; the same words again give 5 and 10. Overflow wraps
        // modulo 2^32, as the format expects.
        for (qsizetype i = 0; i + 8 <= size; i += 8) {
            s0 += word(data + i) + s1;
            s1 += word(data + i + 4) + s0;
        }
    }
};

void checkWal(const QString &walPath)
{
    QFile file(walPath);
    if (!file.exists() || file.size() < kWalHeaderSize)
        return; // no log, or a header that was never completed: nothing was committed to it
    if (!file.open(QIODevice::ReadOnly))
        return; // unreadable here: SQLite reports it when it opens the database
    const QByteArray bytes = file.readAll();
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const QString name = QFileInfo(walPath).fileName();

    // Header and frame fields are big-endian whatever order the checksum words use, hence
    // bigEndian32 and not word().
    const quint32 magic = bigEndian32(data);
    const quint32 pageSize = bigEndian32(data + 8);
    // The last test admits powers of two only: 4096 & 4095 is 0, while 4100 & 4099 is 4096.
    const bool validPageSize = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0;
    WalChecksum sum;
    sum.bigEndianWords = (magic & 1) != 0;
    sum.add(data, 24);
    const bool headerOk = (magic & ~1u) == kWalMagic && validPageSize && sum.s0 == bigEndian32(data + 24)
        && sum.s1 == bigEndian32(data + 28);
    if (!headerOk) {
        // A file of exactly 32 bytes holds no frame, so a bad header loses nothing.
        if (bytes.size() > kWalHeaderSize)
            damaged(QStringLiteral("%1 is damaged: its header is unreadable, so the changes it holds would be lost")
                        .arg(name));
        return;
    }
    const quint32 salt1 = bigEndian32(data + 16);
    const quint32 salt2 = bigEndian32(data + 20);
    const qsizetype frameSize = kFrameHeaderSize + qsizetype(pageSize);
    // The division drops an incomplete last frame: with pages of 4096 bytes a frame takes 4120, so
    // a log of 10000 bytes counts as 2 frames.
    const qsizetype frames = (bytes.size() - kWalHeaderSize) / frameSize;
    for (qsizetype i = 0; i < frames; ++i) {
        const uchar *frame = data + kWalHeaderSize + i * frameSize;
        if (bigEndian32(frame + 8) == salt1 && bigEndian32(frame + 12) == salt2) {
            // The checksum covers the first 8 bytes of the frame header and the page, not the
            // salts or the stored sums.
            sum.add(frame, 8);
            sum.add(frame + kFrameHeaderSize, qsizetype(pageSize));
            if (sum.s0 == bigEndian32(frame + 16) && sum.s1 == bigEndian32(frame + 20))
                continue;
        }
        // The valid log ends here: the normal end, frames of an earlier generation, or a write
        // cut short. A committed transaction of this generation further on would be thrown
        // away by recovery: then the log is damaged.
        for (qsizetype j = i + 1; j < frames; ++j) {
            const uchar *later = data + kWalHeaderSize + j * frameSize;
            // A non-zero word at offset 4 marks a commit frame. Only the salts can be compared
            // here, since the running checksum is useless once the chain has broken.
            if (bigEndian32(later + 8) == salt1 && bigEndian32(later + 12) == salt2 && bigEndian32(later + 4) != 0)
                damaged(QStringLiteral("%1 is damaged at frame %2: later committed changes would be lost")
                            .arg(name)
                            .arg(i + 1));
        }
        return;
    }
}

} // namespace

void checkDatabaseFiles(const QString &path)
{
    // These names are not plain file paths, so there is no file or log to inspect.
    if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:")))
        return;
    const QFileInfo info(path);
    if (info.exists() && info.isFile() && info.size() == 0)
        damaged(QStringLiteral("%1 is empty (0 bytes)").arg(info.fileName()));
    checkWal(path + QStringLiteral("-wal"));
}

void quickCheckDatabase(SqliteConnection &connection)
{
    Statement statement = connection.prepare(QStringLiteral("PRAGMA quick_check"));
    QStringList problems;
    // The message joins at most five problem lines, however many quick_check yields.
    while (statement.step() && problems.size() < 5) {
        const QString line = statement.column<QString>(0);
        if (line == QLatin1String("ok"))
            return;
        problems << line;
    }
    if (problems.isEmpty())
        return;
    damaged(QStringLiteral("quick_check: ") + problems.join(QStringLiteral("; ")));
}

void quickCheckInBackground(const QString &path, std::function<void(std::exception_ptr)> damaged)
{
    auto *app = QCoreApplication::instance();
    if (!app || !damaged)
        return;
    // Quitting stops the check at its next step: nothing waits for a read of the whole file.
    auto quitting = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [quitting] { *quitting = true; });
    QThread *thread = QThread::create([path, damaged = std::move(damaged), quitting, app = QPointer<QCoreApplication>(app)] {
        std::exception_ptr error;
        try {
            SqliteConnection connection(path, SqliteConnection::OpenMode::ReadOnly);
            // SQLite calls the handler about every 1000 virtual machine steps, and a non-zero
            // result interrupts the query. The raw flag pointer stays valid because the thread's
            // lambda shares ownership of it.
            sqlite3_progress_handler(
                connection.raw(), 1000, [](void *flag) { return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0; },
                quitting.get());
            quickCheckDatabase(connection);
        } catch (...) {
            error = std::current_exception();
        }
        // Failures to open and interrupted checks end here, since only corruption is reported.
        if (!error || *quitting || !isDatabaseCorruption(error) || !app)
            return;
        QMetaObject::invokeMethod(app, [damaged, error] { damaged(error); }, Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->setObjectName(QStringLiteral("database check"));
    thread->start(QThread::LowPriority);
}
