// The attachment cache folder and its file names, local file questions, the launcher (open,
// reveal, save a copy, share) and the window channel.
#include "core/storage/attachment_cache.h"
#include "core/storage/attachment_launcher.h"
#include "core/storage/desktop_shell.h"
#include "core/storage/file_system_error.h"
#include "core/storage/local_file.h"
#include "core/util/outside_name.h"
#include "core/window/window_channel.h"
#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "data/repositories/mail_dao_attachment_records.h"
#include "platform/async/clock.h"
#include "core/error/app_exception.h"
#include "data/api/oss_api.h"
#include "data/api/tolvo_factory.h"
#include "data/repositories/attachment_records.h"
#include "data/repositories/attachment_repository.h"
#include "platform/async/task.h"
#include "support/lettra_test_main.h"
#include "support/metatypes.h"
#include "support/test_peer.h"
#include "platform/async/wait.h"
#include "platform/channel/method_channel.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

// Missing parent folders are created and old content is replaced, so a test can rewrite a cached
// file to change its size. By default a failed QVERIFY or QCOMPARE here returns only from this
// helper; the calling test is marked as failed but runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// An unreadable file and an empty one both give an empty array. The callers compare with non-empty
// content, so a match also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Every file below `folder`, relative to it, sorted.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    // Hidden files are listed too, so a leftover with a dot-first name would show up. Folders are
    // not listed, so an empty folder stays invisible to this check.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, and the tests compare with fixed lists.
    files.sort();
    return files;
}

// Records what the launcher asks of the desktop; opens nothing.
class RecordingShell : public DesktopShell {
public:
    QList<QUrl> opened;
    QList<QPair<QString, QStringList>> started;
    QStringList shown;
    // The answer of openUrl. A test sets it to false to play a system that refuses; the URL is
    // recorded either way.
    bool openResult = true;
    // Set to false, this plays a desktop without a file manager service, which sends the launcher
    // to its fallback of opening the folder.
    bool fileManagerAnswers = true;

    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return openResult;
    }
    bool startProgram(const QString &program, const QStringList &arguments) override
    {
        started << qMakePair(program, arguments);
        return true;
    }
    // The path is taken by value because a coroutine keeps its own copy of such a parameter; a
    // reference could dangle once the caller's string is gone.
    QCoro::Task<bool> showItemInFileManager(QString path) override
    {
        shown << path;
        co_return fileManagerAnswers;
    }
};

// Plays the user's folder choice. No value stands for a cancelled dialog, and the recorded titles
// tell a test whether the user was asked at all.
class ScriptedPicker : public FolderPicker {
public:
    std::optional<QString> answer;
    QStringList titles;

    QCoro::Task<std::optional<QString>> pickFolder(QString title) override
    {
        titles << title;
        std::optional<QString> result = answer;
        co_return result;
    }
};

// Keeps the path lists exactly as they arrive, so a test sees what the launcher filtered out
// before the panel was asked.
class RecordingSharePanel : public SharePanel {
public:
    QList<QStringList> shared;
    QCoro::Task<bool> share(QRect, QStringList paths, QString) override
    {
        shared << paths;
        co_return true;
    }
};

// The database's attachment records, in memory; notes whether the files still existed when
// their records were forgotten.
class MemoryRecords : public AttachmentRecords {
public:
    QList<MailAttachment> rows;
    QStringList log;

    // A row is found by profile and attachment id together, since the same id may occur in two
    // profiles. The log line is written even when no row matches.
    QCoro::Task<void> markAttachmentDownloaded(QString profileId, qint64 attId, QString localPath) override
    {
        log << QString("downloaded %1/%2").arg(profileId).arg(attId);
        for (auto &row : rows) {
            if (row.profileId == profileId && row.attId == attId) {
                row.localPath = localPath;
                row.downloadedAt = QDateTime::currentDateTimeUtc();
            }
        }
        co_return;
    }
    QCoro::Task<void> clearAttachmentLocal(QString profileId, qint64 attId) override
    {
        log << QString("cleared %1/%2").arg(profileId).arg(attId);
        for (auto &row : rows) {
            if (row.profileId == profileId && row.attId == attId) {
                row.localPath.reset();
                row.downloadedAt.reset();
            }
        }
        co_return;
    }
    // Whether the file exists is noted before the path is reset, because afterwards the row no
    // longer knows where to look. With row 2 of profile "p" still on disk the log reads "forgot p
    // [2+file]"; with the file already gone it would read "forgot p [2]".
    QCoro::Task<void> forgetLocalPaths(QString profileId, QList<qint64> attIds) override
    {
        QStringList ids;
        for (auto &row : rows) {
            if (row.profileId == profileId && attIds.contains(row.attId)) {
                ids << QString::number(row.attId) + (row.localPath && QFileInfo::exists(*row.localPath) ? "+file" : "");
                row.localPath.reset();
                row.downloadedAt.reset();
            }
        }
        log << QString("forgot %1 [%2]").arg(profileId, ids.join(','));
        co_return;
    }
    // No profile id means the rows of every profile. Rows without a local path count as not
    // downloaded and are left out.
    QCoro::Task<QList<MailAttachment>> downloadedAttachments(std::optional<QString> profileId) override
    {
        QList<MailAttachment> out;
        for (const auto &row : rows) {
            if (row.localPath && (!profileId || row.profileId == *profileId))
                out << row;
        }
        co_return out;
    }

    // An unknown row and a known row without a file give the same empty answer, so a test that
    // expects no path can't tell the two apart.
    std::optional<QString> pathOf(const QString &profileId, qint64 attId) const
    {
        for (const auto &row : rows) {
            if (row.profileId == profileId && row.attId == attId)
                return row.localPath;
        }
        return std::nullopt;
    }
};

// The attachment repository over a cache in a temporary folder, object storage played by a
// test peer, and profile "p" with a live runtime.
class Downloads {
public:
    // Declared first and so destroyed last: the folder is removed only after the repository, the
    // cache and the peer are gone.
    QTemporaryDir base;
    TestPeer peer;
    std::shared_ptr<MemoryRecords> records = std::make_shared<MemoryRecords>();
    std::shared_ptr<AttachmentCache> cache;
    // The three values known, hasRuntime and disposed are read by the lambdas at each call, not
    // copied when the fixture is built. A test may therefore change them at any time before it
    // asks for a download.
    QSet<QString> known{"p"};
    bool hasRuntime = true;
    bool disposed = false;
    std::shared_ptr<ProfileApis> apis = std::make_shared<ProfileApis>();
    // Declared last, so it is destroyed before the members its lambdas read. Some tests replace it
    // with a repository that has other links but the same records and cache.
    std::unique_ptr<AttachmentRepository> repo;

    // Wires a real repository and a real cache to played surroundings. The lambdas hold a pointer
    // to this object, so a Downloads must stay where it was built.
    Downloads()
    {
        cache = std::make_shared<AttachmentCache>(base.path());
        apis->profileId = "p";
        apis->ossApi = std::make_shared<OssApi>(TolvoFactory::buildDownloadTolvo());
        apis->isDisposed = [this] { return disposed; };
        AttachmentRepository::Links links;
        links.profileExists = [this](QString id) -> QCoro::Task<bool> { co_return known.contains(id); };
        // Only "p" gets a runtime. Another profile gets none even when profileExists accepts it,
        // so a test with a second profile has to bring its own links.
        links.runtimes = [this](const QString &id) { return hasRuntime && id == "p" ? apis : nullptr; };
        links.ossBase = [this](QString) { return peer.url("/oss/"); };
        repo = std::make_unique<AttachmentRepository>(records, cache, links);
    }

    // The row is stored as a copy. A later download updates the stored row but not the returned
    // value, so a test that wants the repository to see an earlier file must set localPath on its
    // own copy.
    MailAttachment attachment(qint64 attId, const QString &key, const QString &name, qint64 size)
    {
        MailAttachment a;
        a.attId = attId;
        a.profileId = "p";
        // Fixed, because mailFolder() looks in the folder of this same mail.
        a.emailId = 42;
        a.key = key;
        a.filename = name;
        a.size = size;
        records->rows << a;
        return a;
    }

    // Asking for the folder also creates it, so the listing below works on an existing folder even
    // when a download failed before writing anything.
    QString mailFolder() { return syncWait(cache->directoryFor("p", 42)); }
    // Every entry of the mail's folder, hidden ones included.
    QStringList mailFolderEntries()
    {
        return QDir(mailFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

// Meant to be started detached, where nobody receives an exception. The outcome goes out through
// the pointers instead, so what they point to must live until done is true. Since done is set
// after both outcomes, done with an empty failure means success.
QCoro::Task<void> downloadInto(AttachmentRepository *repo, MailAttachment attachment, std::exception_ptr *failure, bool *done,
                               qint64 *received)
{
    try {
        // Only the latest byte count is kept, which is enough to see how far the body had come
        // when the download ended.
        auto downloading = repo->ensureLocal(attachment, std::nullopt, [received](qint64 bytes, qint64) { *received = bytes; });
        co_await downloading;
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name without that ending then runs once per row. The class has no
// fields, so tests share no state through it, and those that write files do so in their own
// temporary folder.
class TestAttachments : public QObject {
    Q_OBJECT

private slots:
    // --- file names -------------------------------------------------------------------
    void sanitize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("parent steps, slashes") << "../../etc/passwd" << "passwd";
        QTest::newRow("parent steps, backslashes") << "..\\..\\evil.bat" << "evil.bat";
        QTest::newRow("mixed separators") << "C:\\Users\\x/Desktop\\report.pdf" << "report.pdf";
        // Decoding has to come before the split at separators. "..%2F..%2Fevil.bat" becomes
        // "../../evil.bat" and then "evil.bat"; split first, the name would hold no separator yet
        // and the parent steps would appear only after the check.
        QTest::newRow("encoded separators decode first") << "..%2F..%2Fevil.bat" << "evil.bat";
        QTest::newRow("encoded blank decoded") << "a%20b.pdf" << "a b.pdf";
        QTest::newRow("encoded UTF-8 decoded") << "%E6%8A%A5%E5%91%8A.pdf" << QString::fromUtf8("报告.pdf");
        // "%2." is not a percent sign with two hex digits, so the name is left as it came.
        QTest::newRow("broken escape kept") << "a%2.pdf" << "a%2.pdf";
        QTest::newRow("escape at end kept") << "100%" << "100%";
        // The byte FF never occurs in UTF-8. Decoding it would lose the original name, so the
        // escape stays in place.
        QTest::newRow("escape of invalid UTF-8 kept") << "a%FF.pdf" << "a%FF.pdf";
        // A real blank shows that the name was not percent-encoded, so its "%20" is taken
        // literally.
        QTest::newRow("name with blank never decoded") << "a b%20c.pdf" << "a b%20c.pdf";
        // Control characters vanish without a substitute, unlike the reserved characters in the
        // next row, which each become an underscore.
        QTest::newRow("control characters removed") << QString("a\tb\x01\x7f.pdf") << "ab.pdf";
        QTest::newRow("reserved characters replaced") << "a<b>c:d\"e|f?g*h.txt" << "a_b_c_d_e_f_g_h.txt";
        QTest::newRow("leading and trailing dots and blanks") << " .. name.txt . " << "name.txt";
        QTest::newRow("blanks and dots only") << " . .. . " << "attachment";
        QTest::newRow("empty") << "" << "attachment";
        // The last part after the slash is empty, so the fallback name is used and not "folder".
        QTest::newRow("only a folder") << "folder/" << "attachment";
        // Windows reserves device names such as CON even when an extension follows. The leading
        // underscore makes an ordinary file name of it.
        QTest::newRow("device name with extension") << "con.txt" << "_con.txt";
        QTest::newRow("device name any case") << "Aux.Log" << "_Aux.Log";
        QTest::newRow("device name without extension") << "LPT1" << "_LPT1";
        QTest::newRow("numbered device") << "com9.bin" << "_com9.bin";
        // The whole stem must match a device name; a stem that merely begins with one is left
        // alone.
        QTest::newRow("longer stem is no device") << "console.txt" << "console.txt";
        QTest::newRow("COM0 is no device") << "COM0" << "COM0";
        // The leading dot is stripped first, which leaves "con", and only then is the device name
        // noticed. Checked the other way round, the result would be a bare "con".
        QTest::newRow("dot-first name keeps whole stem") << ".con" << "_con";
    }

    void sanitize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentCache::sanitize(input), expected);
    }

    void sanitizeCutsLongNames()
    {
        // 300 characters of three UTF-8 bytes each with ".pdf": 58 characters fit in 176 bytes.
        const QString chinese = QString(300, QChar(0x4E2D));
        const QString cut = AttachmentCache::sanitize(chinese + ".pdf");
        QCOMPARE(cut, QString(58, QChar(0x4E2D)) + ".pdf");
        // 58 characters take 174 bytes, and the extension's 4 make 178. A 59th character would
        // bring the stem to 177 bytes, one more than the 176 left beside ".pdf" under the limit of
        // 180.
        QCOMPARE(cut.toUtf8().size(), 178);

        // A tail of 20 characters after the last dot is no extension: it goes with its dot.
        const QString longStem = QString(200, QLatin1Char('a'));
        const QString tail = QString(20, QLatin1Char('b'));
        // The input has 221 bytes. If the long tail counted as an extension it would be kept at
        // the stem's expense; here the cut simply falls after 180 bytes, inside the run of "a".
        QCOMPARE(AttachmentCache::sanitize(longStem + "." + tail), QString(180, QLatin1Char('a')));

        // A name of exactly 180 bytes is kept.
        const QString exact = QString(176, QLatin1Char('x')) + ".pdf";
        // 176 and 4 bytes make 180, so the limit itself is still allowed.
        QCOMPARE(AttachmentCache::sanitize(exact), exact);

        // Characters outside the basic plane are kept whole (4 bytes each).
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        const QString cutEmoji = AttachmentCache::sanitize(emoji.repeated(60) + ".txt");
        // 176 bytes hold 44 characters of 4 bytes. Each one is a surrogate pair in a QString, so a
        // cut counted in QChar units could leave half a character at the end.
        QCOMPARE(cutEmoji, emoji.repeated(44) + ".txt");
    }

    void profileSegment_data()
    {
        QTest::addColumn<QString>("profileId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "p-1_a.b" << "p-1_a.b";
        // A separator inside the id would open a second folder level; as an underscore the profile
        // stays one folder below the root.
        QTest::newRow("slash") << "x/y" << "x_y";
        // Three characters are replaced one by one, the two Chinese ones and the "@", which gives
        // three underscores.
        QTest::newRow("non-ASCII") << QString::fromUtf8("张三@mail") << "___mail";
        // An empty segment would put the profile's mail folders straight into the cache root.
        QTest::newRow("empty") << "" << "default";
        // Dots are allowed inside an id, as the first row shows, but this one would climb out of
        // the cache root, so both dots are replaced.
        QTest::newRow("parent folder") << ".." << "__";
    }

    void profileSegment()
    {
        QFETCH(QString, profileId);
        QFETCH(QString, expected);
        QCOMPARE(AttachmentCache::profileSegment(profileId), expected);
    }

    // --- the cache folder ---------------------------------------------------------------
    void layoutAndUniqueNames()
    {
        QTemporaryDir base;
        AttachmentCache cache(base.path());
        const QString root = syncWait(cache.root());
        QCOMPARE(root, QDir(base.path()).filePath("attachments"));
        // Asking for the root creates it, so callers need not make the folder themselves.
        QVERIFY(QFileInfo(root).isDir());

        const QString folder = syncWait(cache.directoryFor("x/y", 42));
        // The layout is root, profile segment, mail id. The id "x/y" appears as "x_y", here and in
        // every later question about the same profile.
        QCOMPARE(folder, QDir(root).filePath("x_y/42"));
        QVERIFY(QFileInfo(folder).isDir());

        QCOMPARE(syncWait(cache.targetFor(42, "a.pdf", "x/y")), QDir(folder).filePath("a.pdf"));
        writeFile(QDir(folder).filePath("a.pdf"), "1");
        writeFile(QDir(folder).filePath("a (2).pdf"), "2");
        // "a.pdf" and "a (2).pdf" are taken, so the first free number is 3. Counting starts at 2
        // because the plain name is the first copy.
        QCOMPARE(syncWait(cache.targetFor(42, "a.pdf", "x/y")), QDir(folder).filePath("a (3).pdf"));

        // The name is sanitised before it is placed.
        QCOMPARE(syncWait(cache.targetFor(42, "..\\..\\evil.bat", "x/y")), QDir(folder).filePath("evil.bat"));
        // A name without extension counts on its end.
        writeFile(QDir(folder).filePath("README"), "r");
        QCOMPARE(syncWait(cache.targetFor(42, "README", "x/y")), QDir(folder).filePath("README (2)"));
    }

    void targetForGivesUpAfter999()
    {
        QTemporaryDir base;
        AttachmentCache cache(base.path());
        const QString folder = syncWait(cache.directoryFor("p", 1));
        writeFile(QDir(folder).filePath("f.txt"), "x");
        for (int i = 2; i <= 999; ++i)
            writeFile(QDir(folder).filePath(QString("f (%1).txt").arg(i)), "x");
        // The plain name and the numbers 2 to 999 are all taken, 999 files in total. The search
        // ends there and returns the last name it tried, so the result is a path that already
        // exists.
        QCOMPARE(syncWait(cache.targetFor(1, "f.txt", "p")), QDir(folder).filePath("f (999).txt"));
    }

    void deleteAndClear()
    {
        QTemporaryDir base;
        AttachmentCache cache(base.path());
        const QString root = syncWait(cache.root());
        const QString a1 = syncWait(cache.directoryFor("A", 1));
        const QString a2 = syncWait(cache.directoryFor("A", 2));
        const QString b1 = syncWait(cache.directoryFor("B", 1));
        writeFile(QDir(a1).filePath("one.txt"), "12345");
        writeFile(QDir(a2).filePath("two.txt"), "12");
        writeFile(QDir(b1).filePath("three.txt"), "1");
        writeFile(QDir(root).filePath("loose.txt"), "123");

        // 5 + 2 + 1 + 3 bytes in 4 files: the loose file directly in the root counts as well.
        QCOMPARE(syncWait(cache.usage()), (CacheUsage{11, 4}));

        QVERIFY(syncWait(cache.exists(QDir(a1).filePath("one.txt"))));
        // An empty path is answered with false and is no error.
        QVERIFY(!syncWait(cache.exists(QString())));
        syncWait(cache.deleteFile(QDir(a1).filePath("one.txt")));
        QVERIFY(!QFileInfo::exists(QDir(a1).filePath("one.txt")));
        // No path and a path without a file are both accepted quietly; an exception from either
        // call would fail the test.
        syncWait(cache.deleteFile(std::nullopt));
        syncWait(cache.deleteFile(QDir(a1).filePath("missing.txt")));

        syncWait(cache.deleteMail("A", 2));
        QVERIFY(!QFileInfo::exists(a2));
        QVERIFY(QFileInfo::exists(b1));

        syncWait(cache.clearProfile("B"));
        QVERIFY(!QFileInfo::exists(QDir(root).filePath("B")));
        syncWait(cache.clearProfile("never-there"));

        // Clearing profile "B" removed this folder, so writing the file makes it again. That gives
        // clearAll a second profile to remove besides "A".
        writeFile(QDir(b1).filePath("again.txt"), "1");
        syncWait(cache.clearAll());
        // clearAll removes the folders below the root with all they hold, but leaves files that
        // lie directly in the root.
        QCOMPARE(filesUnder(root), QStringList{"loose.txt"});
        // filesUnder lists files only, so an empty folder left behind would pass the check above
        // and is looked for separately.
        QCOMPARE(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(syncWait(cache.usage()), (CacheUsage{3, 1}));
    }

    void usageOfEmptyCache()
    {
        QTemporaryDir base;
        AttachmentCache cache(base.path());
        // Nobody has asked for the root or any folder yet; the count is zero and no exception
        // comes out.
        QCOMPARE(syncWait(cache.usage()), (CacheUsage{0, 0}));
    }

    void rootThatCannotBeCreated()
    {
        QTemporaryDir base;
        // A regular file stands where the base folder should be. No folder can be made below it,
        // whatever rights the test runs with, so the failure is dependable.
        const QString blocker = QDir(base.path()).filePath("file");
        writeFile(blocker, "not a folder");
        AttachmentCache cache(blocker);
        // Only the call that must hand back a usable folder throws. The count and the clean-up
        // calls below have nothing to work on and return normally.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, syncWait(cache.root()));
        // The quiet operations stay quiet.
        QCOMPARE(syncWait(cache.usage()), (CacheUsage{0, 0}));
        syncWait(cache.clearAll());
        syncWait(cache.clearProfile("p"));
        syncWait(cache.deleteMail("p", 1));
    }

    // --- local files ----------------------------------------------------------------------
    void localFileReadBytes_data()
    {
        // A missing limit reads to the end, and a missing max accepts any size. A missing expected
        // value means that the file was refused, which differs from an empty array, meaning that
        // nothing was asked for.
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<std::optional<qint64>>("max");
        QTest::addColumn<std::optional<QByteArray>>("expected");
        QTest::newRow("whole") << std::optional<qint64>() << std::optional<qint64>() << std::optional<QByteArray>("0123456789");
        QTest::newRow("limited") << std::optional<qint64>(4) << std::optional<qint64>() << std::optional<QByteArray>("0123");
        QTest::newRow("limit above size") << std::optional<qint64>(99) << std::optional<qint64>() << std::optional<QByteArray>("0123456789");
        QTest::newRow("zero limit") << std::optional<qint64>(0) << std::optional<qint64>() << std::optional<QByteArray>(QByteArray());
        // A negative limit counts as zero and gives an empty array, not a refusal.
        QTest::newRow("negative limit") << std::optional<qint64>(-3) << std::optional<qint64>() << std::optional<QByteArray>(QByteArray());
        // The file has 10 bytes and 9 are allowed. It is refused as a whole and not cut to 9
        // bytes.
        QTest::newRow("larger than max") << std::optional<qint64>() << std::optional<qint64>(9) << std::optional<QByteArray>();
        // The maximum is held against the size of the file, not the number of bytes read, and an
        // equal size passes. The 10-byte file is accepted and its first 2 bytes come back.
        QTest::newRow("exactly max") << std::optional<qint64>(2) << std::optional<qint64>(10) << std::optional<QByteArray>("01");
    }

    void localFileReadBytes()
    {
        QFETCH(std::optional<qint64>, limit);
        QFETCH(std::optional<qint64>, max);
        QFETCH(std::optional<QByteArray>, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("f.bin");
        writeFile(path, "0123456789");
        QCOMPARE(LocalFile::readBytes(path, limit, max), expected);
    }

    void localFileNeverThrows()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("missing");
        QVERIFY(!LocalFile::exists(missing));
        // A missing file has length 0, just like an empty one, so only exists() tells them apart.
        QCOMPARE(LocalFile::length(missing), 0);
        QCOMPARE(LocalFile::readBytes(missing), std::optional<QByteArray>());
        // A folder exists but can't be read as a file, so it gets the same answers as a missing
        // path, a length of 0 included.
        QCOMPARE(LocalFile::readBytes(dir.path()), std::optional<QByteArray>());
        QCOMPARE(LocalFile::length(dir.path()), 0);
        writeFile(dir.filePath("f"), "abc");
        QVERIFY(LocalFile::exists(dir.filePath("f")));
        QCOMPARE(LocalFile::length(dir.filePath("f")), 3);
    }

    // --- launcher -------------------------------------------------------------------------
    void needsConfirmation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<bool>("expected");
        const QByteArray pdf("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
        // The literal is split after the hex escape because "E" is a hex digit too and would be
        // read as part of it. The 7 leading bytes and 57 zeros make 64 bytes, enough for the type
        // to be recognised from the content.
        const QByteArray elf = QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(57, '\0');
        QTest::newRow("pdf") << "invoice.pdf" << pdf << "" << false;
        QTest::newRow("text") << "notes.txt" << QByteArray("hello") << "text/plain" << false;
        // The last extension decides. Genuine PDF content behind it does not lower the verdict.
        QTest::newRow("double extension exe") << "invoice.pdf.exe" << pdf << "" << true;
        QTest::newRow("upper-case extension") << "SETUP.EXE" << QByteArray("MZ") << "" << true;
        // Windows ignores trailing dots and blanks in a file name, so this would run as "run.exe".
        // They must be dropped before the extension is read.
        QTest::newRow("trailing dot and blank") << "run.exe. " << QByteArray("x") << "" << true;
        QTest::newRow("script") << "install.sh" << QByteArray("echo") << "" << true;
        QTest::newRow("windows script") << "a.vbs" << QByteArray("x") << "" << true;
        QTest::newRow("desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\nExec=x\n") << "" << true;
        QTest::newRow("shortcut") << "doc.lnk" << QByteArray("L") << "" << true;
        QTest::newRow("AppImage") << "tool.AppImage" << QByteArray("x") << "" << true;
        QTest::newRow("java archive") << "lib.jar" << QByteArray("PK") << "" << true;
        // The declared type is enough by itself, although the name looks like a picture.
        QTest::newRow("declared program type") << "photo.jpg" << QByteArray("x") << "application/x-msdownload" << true;
        // What follows the semicolon is a parameter and must not keep the type from being
        // recognised.
        QTest::newRow("declared script with parameters") << "readme.txt" << QByteArray("x") << "application/x-sh; charset=utf-8" << true;
        QTest::newRow("program by content, no extension") << "report" << elf << "" << true;
        // With no extension to go by, the "#!" line gives the script away. The content is only
        // written to a temporary file; the recording shell starts nothing.
        QTest::newRow("shell script by content") << "update" << QByteArray("#!/bin/sh\nrm -rf ~\n") << "" << true;
    }

    void needsConfirmation()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, declared);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        writeFile(path, content);
        // An empty table cell stands for a mail that declared no type, which is not the same as
        // declaring an empty one.
        const std::optional<QString> mime = declared.isEmpty() ? std::nullopt : std::optional<QString>(declared);
        QCOMPARE(AttachmentLauncher::needsConfirmation(path, mime), expected);

        auto shell = std::make_shared<RecordingShell>();
        AttachmentLauncher launcher(shell);
        // The second option says whether the user has confirmed. Without it a risky file is
        // refused with false before the shell is asked, and a harmless one goes straight through.
        QCOMPARE(syncWait(launcher.open(path, {mime, false})), !expected);
        QCOMPARE(shell->opened.size(), expected ? 0 : 1);
        // With the user's confirmation everything opens.
        QVERIFY(syncWait(launcher.open(path, {mime, true})));
        QCOMPARE(shell->opened.last(), QUrl::fromLocalFile(path));
        // Opening always goes by URL; no program is started directly, not even for an executable.
        QVERIFY(shell->started.isEmpty());
    }

    // Names and paths from outside may hold NUL and other control characters: a kind or the
    // fallback, never a crash, and nothing handed to the system.
    void outsideNamesWithControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("risky");
        // The explicit length keeps the NULs. Without it the text would end at the first one and
        // the name would be empty.
        QTest::newRow("NULs before .doc") << QString::fromUtf8("\0\0\0\0.doc", 8) << false;
        QTest::newRow("NULs before .exe") << QString::fromUtf8("\0\0\0\0.exe", 8) << true;
        // Taken without its control characters the extension reads "exe", so the NUL must not hide
        // the risk.
        QTest::newRow("NUL inside the extension") << QString::fromUtf8("a.e\0xe", 7) << true;
        QTest::newRow("other control characters") << QString::fromUtf8("\x01\x1b[31m\x7f.pdf") << false;
        QTest::newRow("only NULs") << QString(8, QChar(0)) << false;
        // Longer than the names common file systems accept, but free of control characters, so it
        // counts as a plain name here.
        QTest::newRow("4,000 characters") << QString(4000, QLatin1Char('a')) + ".pdf" << false;
        QTest::newRow("only dots") << "...." << false;
    }
    void outsideNamesWithControls()
    {
        QFETCH(QString, name);
        QFETCH(bool, risky);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // The declared type carries two NULs as well and must not change the verdict, which
        // depends on the name alone in these rows.
        QCOMPARE(AttachmentLauncher::needsConfirmation(path, QString::fromUtf8("application/\0\0", 14)), risky);

        auto shell = std::make_shared<RecordingShell>();
        auto picker = std::make_shared<ScriptedPicker>();
        AttachmentLauncher launcher(shell, picker);
        const bool plain = !OutsideName::hasControls(name);
        // Only a plain path reaches the system (and no file is there).
        QCOMPARE(syncWait(launcher.open(path, {std::nullopt, true})), plain);
        QCOMPARE(syncWait(launcher.revealInFileManager(path)), plain);
        QCOMPARE(shell->opened.isEmpty() && shell->shown.isEmpty(), !plain);
        // No file exists at this path, so there is nothing to copy and no result for any row.
        QVERIFY(!syncWait(launcher.saveAs("Save as", path, name)));

        AttachmentCache cache(dir.path());
        // The profile id holds a NUL too. Both the name and the id must be cleaned, and the result
        // must still lie below the cache's base folder.
        const QString target = cache.targetForNow(1, name, QStringLiteral("p\0q"));
        QVERIFY(!OutsideName::hasControls(target));
        QVERIFY(QFileInfo(target).absolutePath().startsWith(dir.path()));
        QVERIFY(!syncWait(cache.exists(path)));
        syncWait(cache.deleteFile(path));
        QVERIFY(!LocalFile::exists(path));
        QCOMPARE(LocalFile::length(path), qint64(0));
        QVERIFY(!LocalFile::readBytes(path));
    }

    void controlCharactersNeverNameAnotherFile()
    {
        // Removing the NUL from "a\0.txt" would name "a.txt", which exists: it must be left alone.
        QTemporaryDir dir;
        const QString real = dir.filePath("a.txt");
        writeFile(real, "keep");
        // Six bytes: "a", the NUL and ".txt". The length is given because the text would otherwise
        // end after the "a".
        const QString withNul = dir.filePath(QString::fromUtf8("a\0.txt", 6));
        AttachmentCache cache(dir.path());
        QVERIFY(!syncWait(cache.exists(withNul)));
        syncWait(cache.deleteFile(withNul));
        QVERIFY(QFile::exists(real));
        QVERIFY(!LocalFile::exists(withNul));
        auto shell = std::make_shared<RecordingShell>();
        AttachmentLauncher launcher(shell);
        // A ".txt" file that is already confirmed would open, so the false answer is due to the
        // NUL in the path.
        QVERIFY(!syncWait(launcher.open(withNul, {std::nullopt, true})));
        QVERIFY(!syncWait(launcher.share({}, {withNul}, "s")));
        QVERIFY(shell->opened.isEmpty());
    }

    void openReportsTheSystemAnswer()
    {
        auto shell = std::make_shared<RecordingShell>();
        AttachmentLauncher launcher(shell);
        // An empty path is turned down before the shell hears of it, as the empty record below
        // shows.
        QVERIFY(!syncWait(launcher.open(QString())));
        QVERIFY(shell->opened.isEmpty());
        shell->openResult = false;
        // The launcher does not check whether the file exists. It asks the system and passes its
        // answer on, so the request is recorded although the result is false.
        QVERIFY(!syncWait(launcher.open("/tmp/nowhere/a.pdf")));
        QCOMPARE(shell->opened.size(), 1);
    }

    void reveal()
    {
        auto shell = std::make_shared<RecordingShell>();
        AttachmentLauncher launcher(shell);
        QVERIFY(!syncWait(launcher.revealInFileManager(QString())));
        QVERIFY(shell->shown.isEmpty() && shell->opened.isEmpty() && shell->started.isEmpty());

        // The path need not exist, because the shell only records it. The blank in the name checks
        // that it is neither escaped nor split.
        const QString path = "/home/u/attachments/p/1/a b.pdf";
#ifdef Q_OS_WIN
        QVERIFY(syncWait(launcher.revealInFileManager(path)));
        QCOMPARE(shell->started.size(), 1);
        QCOMPARE(shell->started[0].first, QString("explorer.exe"));
        // Explorer gets the switch and the path as one argument, and the path must use
        // backslashes.
        QCOMPARE(shell->started[0].second, QStringList{"/select,\\home\\u\\attachments\\p\\1\\a b.pdf"});
#else
        QVERIFY(syncWait(launcher.revealInFileManager(path)));
        QCOMPARE(shell->shown, QStringList{path});
        QVERIFY(shell->opened.isEmpty());

        // Without a file manager service the folder is opened instead.
        shell->fileManagerAnswers = false;
        QVERIFY(syncWait(launcher.revealInFileManager(path)));
        // The fallback can't select the file, so it opens the folder that holds it. The file
        // manager is still asked first.
        QCOMPARE(shell->opened, QList<QUrl>{QUrl::fromLocalFile("/home/u/attachments/p/1")});
        QVERIFY(shell->started.isEmpty());
#endif
    }

    void saveAsStaysInTheChosenFolder()
    {
        QTemporaryDir work;
        const QString source = QDir(work.path()).filePath("cache/evil.bin");
        writeFile(source, "payload");
        // The folder lies deep enough that two parent steps from it end in "a", still below the
        // work folder. A copy that escaped would therefore show up in the listing of the whole
        // tree.
        const QString chosen = QDir(work.path()).filePath("a/b/chosen");
        QDir().mkpath(chosen);

        auto picker = std::make_shared<ScriptedPicker>();
        picker->answer = chosen;
        AttachmentLauncher launcher(std::make_shared<RecordingShell>(), picker);

        const auto saved = syncWait(launcher.saveAs("另存为", source, "..\\..\\evil.bat"));
        QCOMPARE(saved, std::optional<QString>(QDir(chosen).filePath("evil.bat")));
        QCOMPARE(picker->titles, QStringList{"另存为"});
        // The copy has the source's content, and the listing below shows that the source itself
        // stays in place.
        QCOMPARE(readFile(*saved), QByteArray("payload"));
        // Nothing was written anywhere else.
        QCOMPARE(filesUnder(work.path()), (QStringList{"a/b/chosen/evil.bat", "cache/evil.bin"}));

        // A second copy gets a free name; a name with separators is reduced to its last part.
        QCOMPARE(syncWait(launcher.saveAs("Save as", source, "../../evil.bat")),
                 std::optional<QString>(QDir(chosen).filePath("evil (2).bat")));
        // Nothing is left of ".." after cleaning, so the copy gets the fallback name and does not
        // land in the parent folder.
        QCOMPARE(syncWait(launcher.saveAs("Save as", source, "..")),
                 std::optional<QString>(QDir(chosen).filePath("attachment")));
        QCOMPARE(filesUnder(work.path()),
                 (QStringList{"a/b/chosen/attachment", "a/b/chosen/evil (2).bat", "a/b/chosen/evil.bat", "cache/evil.bin"}));
    }

    void saveAsWithoutSourceOrChoice()
    {
        QTemporaryDir work;
        auto picker = std::make_shared<ScriptedPicker>();
        picker->answer = work.path();
        AttachmentLauncher launcher(std::make_shared<RecordingShell>(), picker);

        QCOMPARE(syncWait(launcher.saveAs("t", QString(), "a.txt")), std::optional<QString>());
        QCOMPARE(syncWait(launcher.saveAs("t", work.filePath("missing.txt"), "a.txt")), std::optional<QString>());
        // The source is checked before the dialog opens, so the user is not asked for a folder
        // when there is nothing to save.
        QVERIFY(picker->titles.isEmpty());

        const QString source = work.filePath("src.txt");
        writeFile(source, "x");
        picker->answer = std::nullopt;
        QCOMPARE(syncWait(launcher.saveAs("t", source, "a.txt")), std::optional<QString>());
        // An empty path counts as no choice, the same as a cancelled dialog.
        picker->answer = QString();
        QCOMPARE(syncWait(launcher.saveAs("t", source, "a.txt")), std::optional<QString>());

        // A chosen folder that is gone: the failure reaches the caller.
        picker->answer = work.filePath("gone");
        // A cancelled dialog gives an empty result and a failed copy throws, so the caller can
        // tell them apart. The listing below shows that the chosen folder is not created again.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, syncWait(launcher.saveAs("t", source, "a.txt")));
        QCOMPARE(filesUnder(work.path()), QStringList{"src.txt"});

        // Without a picker there is nothing to choose.
        AttachmentLauncher bare(std::make_shared<RecordingShell>());
        QCOMPARE(syncWait(bare.saveAs("t", source, "a.txt")), std::optional<QString>());
    }

    void share()
    {
        AttachmentLauncher noPanel(std::make_shared<RecordingShell>());
        // Without a panel the answer is false and not an error, even for a usable path.
        QVERIFY(!syncWait(noPanel.share(QRect(1, 2, 3, 4), {"/tmp/a.pdf"}, "s")));

        auto panel = std::make_shared<RecordingSharePanel>();
        AttachmentLauncher launcher(std::make_shared<RecordingShell>(), nullptr, panel);
        // Empty paths are dropped first. When none remain, the panel is not opened at all.
        QVERIFY(!syncWait(launcher.share(QRect(), {"", ""}, "s")));
        QVERIFY(panel->shared.isEmpty());
        QVERIFY(syncWait(launcher.share(QRect(), {"", "/tmp/a.pdf", "/tmp/missing.pdf"}, "s")));
        // Only the empty entry was dropped. A path whose file doesn't exist is passed on, since
        // the launcher does not look at the disk here.
        QCOMPARE(panel->shared, (QList<QStringList>{{"/tmp/a.pdf", "/tmp/missing.pdf"}}));
    }

    // --- window channel -------------------------------------------------------------------
    void windowChannelCalls()
    {
        BinaryMessenger messenger;
        // Plays the native side of the window. Both ends must use the same messenger and the same
        // channel name, or the calls would find no handler.
        MethodChannel host(WindowChannel::channelName(), &messenger);
        QCOMPARE(WindowChannel::channelName(), QString("com.ardelon.tavrinmailpro/window"));
        QList<MethodCall> calls;
        host.setMethodCallHandler([&](const MethodCall &call) {
            calls << call;
            return MethodResult::success();
        });
        WindowChannel window(&messenger);
        syncWait(window.show(), 5000);
        syncWait(window.hide(), 5000);
        syncWait(window.setTitle(QString::fromUtf8("Tavrin Mail v1.2.3+4")), 5000);
        // Checked before the entries are read, since reading past the end of the list would abort
        // the whole test program.
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].method, QString("showMainWindow"));
        QVERIFY(calls[0].arguments.isNull());
        QCOMPARE(calls[1].method, QString("hideMainWindow"));
        QVERIFY(calls[1].arguments.isNull());
        // The title travels in a map under the key "title", while the two calls before it carry no
        // arguments.
        QCOMPARE(calls[2].method, QString("setWindowTitle"));
        QCOMPARE(calls[2].argumentMap(), (QVariantMap{{"title", QString("Tavrin Mail v1.2.3+4")}}));
    }

    void windowChannelSwallowsFailures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("no handler") << "none";
        QTest::newRow("error reply") << "error";
        QTest::newRow("not implemented") << "notImplemented";
        QTest::newRow("handler throws") << "throws";
        QTest::newRow("no messenger") << "noMessenger";
    }

    // Window calls are a convenience, so whatever the host side does must not reach the caller as
    // an exception. "none" and "noMessenger" need no branch below, because for them no handler is
    // set.
    void windowChannelSwallowsFailures()
    {
        QFETCH(QString, host);
        BinaryMessenger messenger;
        MethodChannel channel(WindowChannel::channelName(), &messenger);
        if (host == "error")
            channel.setMethodCallHandler([](const MethodCall &) { return MethodResult::error("E", "boom"); });
        else if (host == "notImplemented")
            channel.setMethodCallHandler([](const MethodCall &) { return MethodResult::notImplemented(); });
        else if (host == "throws")
            channel.setMethodCallHandler([](const MethodCall &) -> MethodResult { throw std::runtime_error("x"); });
        WindowChannel window(host == "noMessenger" ? nullptr : &messenger);
        // syncWait would pass an exception on to the test; catching it here turns it into a plain
        // failure message.
        try {
            syncWait(window.show(), 5000);
            syncWait(window.hide(), 5000);
            syncWait(window.setTitle("t"), 5000);
        } catch (...) {
            QFAIL("a window channel call failed");
        }
    }

    // --- downloads ------------------------------------------------------------------------
    void downloadAndReuse()
    {
        Downloads d;
        d.peer.route("GET", "/oss/k/report.pdf", PeerReply::text("%PDF-12345", 200, "application/pdf"));
        // The name carries a parent step, so this also shows that downloads go through the same
        // cleaning as other cache names. The size of 10 is the length of the answer's body and
        // decides below whether the file may be reused.
        MailAttachment a = d.attachment(7, "k/report.pdf", "..\\report.pdf", 10);
        QList<QPair<qint64, qint64>> progress;
        const QString path = syncWait(d.repo->ensureLocal(a, std::nullopt, [&](qint64 done, qint64 total) {
            progress << qMakePair(done, total);
        }));
        QCOMPARE(path, QDir(d.mailFolder()).filePath("report.pdf"));
        QCOMPARE(readFile(path), QByteArray("%PDF-12345"));
        QCOMPARE(d.records->pathOf("p", 7), std::optional<QString>(path));
        // The listing includes hidden files, so it also proves that no temporary file was left
        // beside the finished one.
        QCOMPARE(d.mailFolderEntries(), QStringList{"report.pdf"});
        QCOMPARE(d.peer.requestCount(), 1);
        QCOMPARE(d.peer.lastRequest().path, QString("/oss/k/report.pdf"));
        QVERIFY(!d.peer.lastRequest().hasHeader("Authorization"));
        QVERIFY(!progress.isEmpty());
        // The last report covers the whole body of 10 bytes. The total is not checked.
        QCOMPARE(progress.last().first, 10);

        // A file of exactly the recorded size is handed out again without a request.
        a.localPath = path;
        QCOMPARE(syncWait(d.repo->ensureLocal(a)), path);
        QCOMPARE(d.peer.requestCount(), 1);

        // One byte more: deleted, record cleared, downloaded again.
        writeFile(path, "%PDF-123456");
        d.records->log.clear();
        // The old file has 11 bytes and 10 are recorded. The path stays the same because the old
        // file is deleted before a free name is sought; otherwise the new one would be "report
        // (2).pdf".
        QCOMPARE(syncWait(d.repo->ensureLocal(a)), path);
        QCOMPARE(readFile(path), QByteArray("%PDF-12345"));
        QCOMPARE(d.peer.requestCount(), 2);
        // The record is cleared before the new download is noted, so it does not point at the
        // deleted file if that download fails.
        QCOMPARE(d.records->log, (QStringList{"cleared p/7", "downloaded p/7"}));

        // A recorded file that is gone is replaced by a new download.
        QFile::remove(path);
        QCOMPARE(syncWait(d.repo->ensureLocal(a)), path);
        QCOMPARE(d.peer.requestCount(), 3);
    }

    void unsizedCachedFileIsKept()
    {
        Downloads d;
        // A recorded size of 0 means that the size is not known, so there is nothing to compare
        // and any existing file is accepted. The peer has no route for the key, and the request
        // count of 0 shows that it wasn't asked.
        MailAttachment a = d.attachment(8, "k/x", "x.bin", 0);
        const QString path = QDir(d.mailFolder()).filePath("x.bin");
        writeFile(path, "whatever");
        a.localPath = path;
        QCOMPARE(syncWait(d.repo->ensureLocal(a)), path);
        QCOMPARE(d.peer.requestCount(), 0);
    }

    void secondDownloadGetsAFreeName()
    {
        Downloads d;
        d.peer.route("GET", "/oss/k/a", PeerReply::text("A", 200, "application/octet-stream"));
        d.peer.route("GET", "/oss/k/b", PeerReply::text("B", 200, "application/octet-stream"));
        const QString first = syncWait(d.repo->ensureLocal(d.attachment(1, "k/a", "same.txt", 1)));
        const QString second = syncWait(d.repo->ensureLocal(d.attachment(2, "k/b", "same.txt", 1)));
        QCOMPARE(QFileInfo(first).fileName(), QString("same.txt"));
        // Both attachments belong to the same mail and share one folder. The second must not
        // overwrite the first, so it gets the next free number.
        QCOMPARE(QFileInfo(second).fileName(), QString("same (2).txt"));
        QCOMPARE(readFile(first), QByteArray("A"));
        QCOMPARE(readFile(second), QByteArray("B"));
    }

    void failedDownloadsLeaveNoFile_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("empty body") << "empty" << "AttachmentNotAvailableException" << QString::fromUtf8("下载内容为空");
        QTest::newRow("error page") << "html" << "AttachmentNotAvailableException" << QString();
        QTest::newRow("missing object") << "404" << "AttachmentNotAvailableException" << QString();
        // No answer arrived at all, which is reported as a network failure; the rows above had an
        // answer that held no usable file.
        QTest::newRow("refused connection") << "closedPort" << "NetworkException" << QString();
    }

    void failedDownloadsLeaveNoFile()
    {
        QFETCH(QString, answer);
        QFETCH(QString, kind);
        QFETCH(QString, detail);
        Downloads d;
        if (answer == "empty")
            d.peer.route("GET", "/oss/k/f", PeerReply::text("", 200, "application/octet-stream"));
        if (answer == "html")
            d.peer.route("GET", "/oss/k/f", PeerReply::text("<html>Bad gateway</html>", 502, "text/html"));
        if (answer == "404")
            d.peer.route("GET", "/oss/k/f", PeerReply::text("<Error/>", 404, "application/xml"));
        // The repository is rebuilt with a base address on a port where nobody listens. Records
        // and cache stay the same, so the checks at the end apply to this row too.
        if (answer == "closedPort") {
            const QString dead = QString("http://127.0.0.1:%1/oss/").arg(closedLocalPort());
            AttachmentRepository::Links links;
            links.profileExists = [](QString) -> QCoro::Task<bool> { co_return true; };
            links.runtimes = [&d](const QString &) { return d.apis; };
            links.ossBase = [dead](QString) { return dead; };
            d.repo = std::make_unique<AttachmentRepository>(d.records, d.cache, links);
        }
        const MailAttachment a = d.attachment(3, "k/f", "f.bin", 4);
        try {
            syncWait(d.repo->ensureLocal(a));
            QFAIL("the download succeeded");
        } catch (const AppException &e) {
            QCOMPARE(e.typeName(), kind);
            // The text is compared only where the table gives one; for the other rows the type
            // alone counts.
            if (!detail.isEmpty())
                QCOMPARE(e.detail(), std::optional<QString>(detail));
        }
        QCOMPARE(d.mailFolderEntries(), QStringList());
        QCOMPARE(d.records->pathOf("p", 3), std::optional<QString>());
        // A failed download must not be noted as done, or the next request would look for a file
        // that isn't there.
        QVERIFY(!d.records->log.contains("downloaded p/3"));
    }

    void droppedConnectionLeavesNoPartialFile()
    {
        Downloads d;
        // The peer sends 70,000 bytes, announces 1,048,576 and then holds the line. The client has
        // to wait for the rest, so the connection can be dropped at a known point.
        PeerReply reply = PeerReply::stalledBody(200, "application/octet-stream", QByteArray(70000, 'x'));
        reply.announcedLength = 1 << 20;
        d.peer.route("GET", "/oss/k/big", reply);
        const MailAttachment a = d.attachment(4, "k/big", "big.bin", 1 << 20);
        std::exception_ptr failure;
        bool done = false;
        qint64 received = 0;
        // Started detached because the test has to act while the download is still running. The
        // locals handed over by pointer stay valid, as the test waits for done before it ends.
        startDetached(downloadInto(d.repo.get(), a, &failure, &done, &received));
        // The answer starts, then the connection drops in the middle of the body.
        QVERIFY(d.peer.waitForRequests(1));
        QVERIFY(!done);
        d.peer.release();
        QTRY_VERIFY(done);
        // Proves that the failure struck in the middle of the body, when there was data to clean
        // up, and not before the transfer began.
        QCOMPARE(received, 70000); // part of the body had arrived
        QVERIFY(failure);
        // The stored exception is thrown again to sort it by type. Any other exception fails the
        // test with its own text.
        try {
            std::rethrow_exception(failure);
        } catch (const NetworkException &e) {
            QCOMPARE(e.message(), QString::fromUtf8("网络不可用"));
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(d.mailFolderEntries(), QStringList());
        QCOMPARE(d.records->pathOf("p", 4), std::optional<QString>());
    }

    void downloadNeedsAnInstance_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no owner") << "noOwner" << QString::fromUtf8("缺少 profileId");
        QTest::newRow("unknown profile") << "unknown" << QString::fromUtf8("实例不存在");
        QTest::newRow("no runtime") << "noRuntime" << QString::fromUtf8("实例未就绪");
        // A runtime that exists but is disposed is treated like a missing one, with the same
        // message.
        QTest::newRow("disposed runtime") << "disposed" << QString::fromUtf8("实例未就绪");
        QTest::newRow("no key") << "noKey" << QString::fromUtf8("附件没有 key");
    }

    void downloadNeedsAnInstance()
    {
        QFETCH(QString, setup);
        QFETCH(QString, detail);
        Downloads d;
        MailAttachment a = d.attachment(5, setup == "noKey" ? "" : "k/f", "f.bin", 1);
        if (setup == "noOwner")
            a.profileId.clear();
        if (setup == "unknown")
            d.known.clear();
        if (setup == "noRuntime")
            d.hasRuntime = false;
        if (setup == "disposed")
            d.disposed = true;
        try {
            syncWait(d.repo->ensureLocal(a));
            QFAIL("the download went ahead");
        } catch (const AttachmentNotAvailableException &e) {
            QCOMPARE(e.message(), QString::fromUtf8("附件不可用"));
            QCOMPARE(e.detail(), std::optional<QString>(detail));
        }
        // Each of these conditions is checked before anything is sent, so the peer sees no
        // request.
        QCOMPARE(d.peer.requestCount(), 0);
        // The owner can come from the caller.
        if (setup == "noOwner") {
            d.peer.route("GET", "/oss/k/f", PeerReply::text("1", 200, "application/octet-stream"));
            // The second argument stands in for the empty profile id, and the same attachment then
            // downloads normally.
            QCOMPARE(QFileInfo(syncWait(d.repo->ensureLocal(a, QString("p")))).fileName(), QString("f.bin"));
        }
    }

    void removeAndClear()
    {
        Downloads d;
        // Every path is answered with 4 bytes, the size recorded for all three attachments, so the
        // files match their records.
        d.peer.setFallback([](const PeerRequest &) { return PeerReply::text("data", 200, "application/octet-stream"); });
        MailAttachment a = d.attachment(1, "k/1", "one.txt", 4);
        MailAttachment b = d.attachment(2, "k/2", "two.txt", 4);
        MailAttachment c = d.attachment(3, "k/3", "three.txt", 4);
        c.profileId = "q";
        // The helper stores its rows for "p". The stored copy, which is the last row added, has to
        // move to "q" as well, or the download would find no record to update.
        d.records->rows.last().profileId = "q";
        d.known.insert("q");
        a.localPath = syncWait(d.repo->ensureLocal(a));
        b.localPath = syncWait(d.repo->ensureLocal(b));
        d.hasRuntime = true;
        // The fixture gives a runtime to "p" only; these links give one to any profile, so that
        // "q" can download too.
        AttachmentRepository::Links links;
        links.profileExists = [](QString) -> QCoro::Task<bool> { co_return true; };
        links.runtimes = [&d](const QString &) { return d.apis; };
        links.ossBase = [&d](QString) { return d.peer.url("/oss/"); };
        d.repo = std::make_unique<AttachmentRepository>(d.records, d.cache, links);
        c.localPath = syncWait(d.repo->ensureLocal(c));
        QCOMPARE(syncWait(d.repo->downloaded()).size(), 3);
        // Three files of 4 bytes each.
        QCOMPARE(syncWait(d.repo->usage()), (CacheUsage{12, 3}));

        // An attachment read from the server (no profile) is not touched.
        MailAttachment fromServer = a;
        fromServer.profileId.clear();
        // The copy still carries the path of a real file. Without a profile it can't be matched to
        // a record, so the file must survive.
        syncWait(d.repo->removeLocal(fromServer));
        QVERIFY(QFileInfo::exists(*a.localPath));

        syncWait(d.repo->removeLocal(a));
        QVERIFY(!QFileInfo::exists(*a.localPath));
        QCOMPARE(d.records->pathOf("p", 1), std::optional<QString>());

        // Records are forgotten before the files go.
        d.records->log.clear();
        syncWait(d.repo->clearAll());
        // The "+file" marks show that both files still existed when their records were forgotten.
        // A stop halfway thus leaves files without a record, not records that point at missing
        // files. Attachment 1 is absent because it was removed before.
        QCOMPARE(d.records->log, (QStringList{"forgot p [2+file]", "forgot q [3+file]"}));
        QCOMPARE(syncWait(d.repo->downloaded()), QList<MailAttachment>());
        QCOMPARE(syncWait(d.repo->usage()), (CacheUsage{0, 0}));

        // One profile only.
        b.localPath = syncWait(d.repo->ensureLocal(b));
        c.localPath = syncWait(d.repo->ensureLocal(c));
        d.records->log.clear();
        syncWait(d.repo->clearProfile("q"));
        QCOMPARE(d.records->log, QStringList{"forgot q [3+file]"});
        // Clearing "q" removes its own file only, although both profiles have a mail with the same
        // id.
        QVERIFY(!QFileInfo::exists(*c.localPath));
        QVERIFY(QFileInfo::exists(*b.localPath));

        syncWait(d.repo->purgeMail("p", 42));
        QVERIFY(!QFileInfo::exists(*b.localPath));
    }

    // --- records in the database ------------------------------------------------------------
    void recordsInTheMailDatabase()
    {
        QTemporaryDir dir;
        FakeClock clock;
        AppDatabase db(dir.filePath("orvale.sqlite"));
        MailDao dao(db, clock);
        MailDaoAttachmentRecords records(dao);
        QList<MailAttachment> attachments;
        for (qint64 id : {1, 2, 3}) {
            MailAttachment a;
            a.attId = id;
            a.emailId = 42;
            a.key = QString("k/%1").arg(id);
            a.filename = QString("f%1.txt").arg(id);
            a.size = 4;
            attachments << a;
        }
        // The attachments are built without a profile id; the owner comes from the first argument.
        syncWait(dao.upsertAttachments("p", 42, attachments));
        // The same attachment id is stored for a second profile, so each later call must pick its
        // row by profile and id together.
        syncWait(dao.upsertAttachments("q", 42, {attachments[0]}));

        syncWait(records.markAttachmentDownloaded("p", 1, "/c/p/42/f1.txt"));
        // Gives the two downloads different times. The list comes newest first, so attachment 2
        // stands before attachment 1 below.
        clock.advanceSeconds(10);
        syncWait(records.markAttachmentDownloaded("p", 2, "/c/p/42/f2.txt"));
        syncWait(records.markAttachmentDownloaded("q", 1, "/c/q/42/f1.txt"));

        auto paths = [](const QList<MailAttachment> &rows) {
            QStringList out;
            for (const auto &row : rows)
                out << row.profileId + ":" + row.localPath.value_or("-");
            return out;
        };
        QCOMPARE(paths(syncWait(records.downloadedAttachments("p"))), (QStringList{"p:/c/p/42/f2.txt", "p:/c/p/42/f1.txt"}));
        QCOMPARE(syncWait(records.downloadedAttachments(std::nullopt)).size(), 3);
        const auto first = syncWait(records.downloadedAttachments("q"));
        QCOMPARE(first.size(), 1);
        // The time comes from the injected clock, which has not moved since the file was noted,
        // and is kept in whole seconds in UTC.
        QCOMPARE(first[0].downloadedAt, std::optional<QDateTime>(QDateTime::fromSecsSinceEpoch(clock.nowMs() / 1000, Qt::UTC)));

        syncWait(records.clearAttachmentLocal("p", 1));
        QCOMPARE(paths(syncWait(records.downloadedAttachments("p"))), QStringList{"p:/c/p/42/f2.txt"});
        // Attachment 3 was never downloaded; naming it here does no harm. The row of "q" survives,
        // as the last check shows.
        syncWait(records.forgetLocalPaths("p", {2, 3}));
        QCOMPARE(syncWait(records.downloadedAttachments("p")), QList<MailAttachment>());
        QCOMPARE(paths(syncWait(records.downloadedAttachments(std::nullopt))), QStringList{"q:/c/q/42/f1.txt"});
    }
};

// The test class is declared in this source file, so the generated moc code has to be included
// after it; without that the class's meta-object would be missing at link time.
LETTRA_TEST_GUILESS_MAIN(tst_attachments, TestAttachments)
#include "tst_attachments.moc"
