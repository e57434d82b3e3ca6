// The attachment cache against the fake service: uploads only what the service does not hold,
// downloads only content whose size and digest match into the attachment folder, and every
// failure with its kind and whether retrying helps.
#include "draft_world.h"

#include "support/lettra_test_main.h"
#include "sync/draft_attachment_cache.h"
#include "sync/draft_sync_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;

namespace {

// Missing parent folders are made first, so a test can name a path under a folder nobody has
// created yet, such as own/. Existing content is truncated. The helper returns void because
// QVERIFY leaves the function with a plain return when it fails.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // No flush is needed: QFile closes when the helper returns, and the bytes are on disk before
    // the caller goes on.
    file.write(bytes);
}

// A missing file and an empty one both read as empty bytes, so compare the result with content
// that is not empty, as the tests below do.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A device: the world's service, an index and a cache over its own folders.
struct CacheWorld {
    // Declared first and so destroyed last: the folder is removed only after the cache, the store
    // with its open database and the fake service are gone.
    QTemporaryDir dir;
    DraftWorld world;
    // The cache gets this same store, so a test can read the rows the cache wrote, or plant rows
    // for it to find.
    std::shared_ptr<DraftSyncStore> store;
    std::shared_ptr<DraftAttachmentCache> cache;

    CacheWorld()
    {
        // Captured by value below, because the store keeps the folder callback after this
        // constructor's locals have ended.
        const QString index = dir.filePath(QStringLiteral("sync"));
        store = std::make_shared<DraftSyncStore>([index]() -> QCoro::Task<QString> { co_return index; });
        // Row operations throw while the store is closed, so the open has to finish before the
        // cache is used.
        syncWait(store->open());
        cache = std::make_shared<DraftAttachmentCache>(world.transport(), store, folder());
    }

    QString folder() const { return dir.filePath(QStringLiteral("sync/attachments")); }
    // Stands for the user's files. It lies outside folder(), so a test can tell from a path
    // whether the cache answered its own copy or the original.
    QString own(const QString &name) const { return dir.filePath(QStringLiteral("own/") + name); }
    // A folder that was never created lists as empty too, so an empty list means "no file left" in
    // both cases.
    QStringList folderEntries() const { return QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
};

} // namespace

// The tests that talk to the service each build a CacheWorld of their own, so request counts start
// at zero and no index row or file carries over from another test.
class TstDraftAttachmentCache : public QObject {
    Q_OBJECT

private slots:
    void uploadsOnlyWhatTheServiceLacks()
    {
        CacheWorld w;
        const QByteArray bytes(3000, 'a');
        writeFile(w.own("a.pdf"), bytes);
        const QString key = FakeDraftRoutes::keyOf(bytes);
        // The first argument is the size cap and 0 means no cap, so 3000 bytes pass. A type made
        // of blanks counts as none and becomes application/octet-stream, both in the answer and in
        // the index.
        const DraftAttachmentMeta meta = syncWait(w.cache->ensureUploaded(0, "  ", "a.pdf", w.own("a.pdf")));
        QCOMPARE(meta, (DraftAttachmentMeta{key, "a.pdf", "application/octet-stream", 3000}));
        QVERIFY(w.world.drafts.hasAttachment(key));
        // Looked up by path, the record carries the content key; looked up by key, as in the
        // download tests, that field stays empty.
        QCOMPARE(w.store->attachmentForLocalPath(w.own("a.pdf")),
                 (std::optional<DraftAttachmentRecord>({"application/octet-stream", "a.pdf", w.own("a.pdf"), key, 3000, true})));

        // Known uploaded content, even under another name and path: nothing is sent.
        writeFile(w.own("copy.pdf"), bytes);
        // The count runs on over the life of the world, so later checks are made relative to this
        // value.
        const int before = w.world.requestsTo();
        const DraftAttachmentMeta again = syncWait(w.cache->ensureUploaded(0, "application/pdf", "copy.pdf", w.own("copy.pdf")));
        // The key comes from the bytes alone, while name and type are those of this call and not
        // those recorded for a.pdf.
        QCOMPARE(again, (DraftAttachmentMeta{key, "copy.pdf", "application/pdf", 3000}));
        QCOMPARE(w.world.requestsTo(), before);

        // The recorded file gone: the content is offered again (the service answers dedup).
        QVERIFY(QFile::remove(w.own("a.pdf")));
        // That this sends a request shows that the row still pointed at a.pdf: the call for
        // copy.pdf above did not move it.
        syncWait(w.cache->ensureUploaded(0, "application/pdf", "copy.pdf", w.own("copy.pdf")));
        QCOMPARE(w.world.requestsTo(), before + 1);
    }

    void uploadFailures()
    {
        CacheWorld w;
        auto error = failureOf<DraftAttachmentException>(w.cache->ensureUploaded(0, "", "gone.txt", w.own("gone.txt")));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::notFound);
        // Messages show the file's name and not its full path.
        QCOMPARE(error->message(), QStringLiteral("附件文件不存在或读不到：gone.txt"));
        QVERIFY(!error->retryable());

        // One byte over the cap of 100 used below, the smallest size that must be refused.
        writeFile(w.own("big.bin"), QByteArray(101, 'b'));
        error = failureOf<DraftAttachmentException>(w.cache->ensureUploaded(100, "", "big.bin", w.own("big.bin")));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::tooLarge);
        QCOMPARE(error->message(), QStringLiteral("附件超过单文件上限（101 > 100 字节）：big.bin"));
        // Covers both cases above: a missing file and one over the cap are found locally, before
        // anything is sent.
        QCOMPARE(w.world.requestsTo(), 0);

        w.world.drafts.setQuota(50, 0);
        // The cap is 0 here, so the same 101 bytes pass the local check and it is the service,
        // with a quota of 50, that refuses them.
        error = failureOf<DraftAttachmentException>(w.cache->ensureUploaded(0, "", "big.bin", w.own("big.bin")));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::tooLarge);
        // The kind equals that of the local cap; only the transport's failure kept beside it tells
        // a full quota from an oversized file.
        QCOMPARE(error->syncFailure(), std::optional<DraftSyncFailure>(DraftSyncFailure::quotaExceeded));
        QCOMPARE(error->message(), QStringLiteral("上传附件失败：big.bin：云草稿附件配额已满"));
        QVERIFY(!error->retryable());

        w.world.drafts.setQuota(0, 0);
        const QString key = FakeDraftRoutes::keyOf(QByteArray(101, 'b'));
        // The upload path ends in the content key, so the key is computed first to queue the 503
        // for exactly this upload.
        w.world.drafts.failNext(QStringLiteral("/v1/drafts/attachments/") + key, PeerReply::json("{}", 503));
        error = failureOf<DraftAttachmentException>(w.cache->ensureUploaded(0, "", "big.bin", w.own("big.bin")));
        QVERIFY(error);
        // The transport reports a 503 as a network failure and the cache turns it into io, which
        // may be retried, unlike the quota refusal above.
        QCOMPARE(error->failure(), DraftAttachmentFailure::io);
        QVERIFY(error->retryable());
        QCOMPARE(error->toString(), QStringLiteral("DraftAttachmentException(io: 上传附件失败：big.bin：云草稿服务暂时不可用（HTTP 503）, 可重试, sync: network)"));
        // A failed upload must leave no row, or a later call could take the content as already
        // held by the service.
        QCOMPARE(w.store->attachment(key), std::nullopt);
    }

    void downloadsLandInTheFolderOnce()
    {
        CacheWorld w;
        const QByteArray bytes(2048, 'd');
        const QString key = w.world.drafts.putAttachment(bytes, "image/png");
        // No type is given, so the recorded one is the image/png the service answers.
        const QString path = syncWait(w.cache->ensureDownloaded(0, "", "d.png", key, 2048));
        // On disk the file is named by its key; the display name lives in the index only, so two
        // attachments called d.png cannot collide.
        QCOMPARE(path, QDir(w.folder()).filePath(key));
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(w.store->attachment(key), (std::optional<DraftAttachmentRecord>({"image/png", "d.png", path, "", 2048, true})));
        // The exact list also proves that no partial or temporary file stays beside the finished
        // one.
        QCOMPARE(w.folderEntries(), QStringList{key});

        // Already here: no request, and a missing name is filled in.
        w.store->recordAttachment(key, path, 2048, "image/png", true, "");
        const int before = w.world.requestsTo();
        // An expected size of 0 means unknown and does not clash with the 2048 bytes on record.
        QCOMPARE(syncWait(w.cache->ensureDownloaded(0, "", "named.png", key, 0)), path);
        QCOMPARE(w.world.requestsTo(), before);
        QCOMPARE(w.store->attachment(key)->name, QStringLiteral("named.png"));

        // The file deleted behind the index's back: downloaded afresh.
        QVERIFY(QFile::remove(path));
        QCOMPARE(syncWait(w.cache->ensureDownloaded(0, "", "named.png", key, 2048)), path);
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(w.world.requestsTo(), before + 1);
    }

    // The upload leaves a row whose path is the user's own file. A download of that key must still
    // end in a file of the cache's folder and move the row there, since the user may change or
    // delete the original at any time.
    void theUsersOwnFileIsNeverHandedOut()
    {
        CacheWorld w;
        const QByteArray bytes("own content");
        writeFile(w.own("mine.txt"), bytes);
        const DraftAttachmentMeta meta = syncWait(w.cache->ensureUploaded(0, "text/plain", "mine.txt", w.own("mine.txt")));
        const QString path = syncWait(w.cache->ensureDownloaded(0, "text/plain", "mine.txt", meta.key, meta.size));
        QCOMPARE(path, QDir(w.folder()).filePath(meta.key));
        QCOMPARE(w.store->attachment(meta.key)->path, path);
    }

    // A valid key is 64 lower-case hex digits, and each row breaks that. "AB" plus 62 zeros and
    // "../" plus 61 zeros both have the right length, so only a check of the characters catches
    // them. It matters because the key becomes a file name inside the folder.
    void refusedKeysSendNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("upper case") << QStringLiteral("AB") + QString(62, QLatin1Char('0'));
        QTest::newRow("short") << QString(63, QLatin1Char('0'));
        QTest::newRow("path") << QStringLiteral("../") + QString(61, QLatin1Char('0'));
        QTest::newRow("empty") << QString();
    }

    void refusedKeysSendNothing()
    {
        QFETCH(QString, key);
        CacheWorld w;
        const auto error = failureOf<DraftAttachmentException>(w.cache->ensureDownloaded(0, "", "x.bin", key, 0));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::notFound);
        QCOMPARE(error->message(), QStringLiteral("附件 key 不合法：x.bin"));
        QVERIFY(!error->retryable());
        QCOMPARE(w.world.requestsTo(), 0);
    }

    // "digest" serves ten wrong bytes, so the size fits and only the hash fails. With an expected
    // size of 0 the size check is skipped and the hash still decides. "size" serves nine bytes for
    // ten: the hash would differ too, so its message shows that the size is compared first.
    void wrongContentLeavesNothingBehind_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("message");
        QTest::newRow("digest") << QByteArray(10, 'y') << qint64(10) << QStringLiteral("附件内容校验失败（sha256 不符）：w.bin");
        QTest::newRow("digest, size unknown") << QByteArray(7, 'y') << qint64(0) << QStringLiteral("附件内容校验失败（sha256 不符）：w.bin");
        QTest::newRow("size") << QByteArray(9, 'x') << qint64(10) << QStringLiteral("附件大小不符（期望 10，实际 9 字节）：w.bin");
    }

    void wrongContentLeavesNothingBehind()
    {
        QFETCH(QByteArray, served);
        QFETCH(qint64, expected);
        QFETCH(QString, message);
        CacheWorld w;
        // The key is that of ten 'x'; the reply queued next takes the place of the stored content
        // with status 200, so nothing but the content check can reject it.
        const QString key = w.world.drafts.putAttachment(QByteArray(10, 'x'));
        w.world.drafts.failNext(QStringLiteral("/v1/drafts/attachments/%1/get").arg(key),
                                PeerReply::text(served, 200, "application/octet-stream"));
        const auto error = failureOf<DraftAttachmentException>(w.cache->ensureDownloaded(0, "", "w.bin", key, expected));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::hashMismatch);
        QCOMPARE(error->message(), message);
        // Worth a retry, because the key is valid and another fetch may bring the right bytes.
        QVERIFY(error->retryable());
        QVERIFY(w.folderEntries().isEmpty());
        QCOMPARE(w.store->attachment(key), std::nullopt);
    }

    void downloadFailures()
    {
        CacheWorld w;
        const QString key = w.world.drafts.putAttachment(QByteArray(100, 'z'));
        // The announced 100 bytes exceed the cap of 50, so the refusal needs no request.
        auto error = failureOf<DraftAttachmentException>(w.cache->ensureDownloaded(50, "", "z.bin", key, 100));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::tooLarge);
        QCOMPARE(error->message(), QStringLiteral("附件超过单文件上限（100 > 50 字节）：z.bin"));
        QCOMPARE(w.world.requestsTo(), 0);
        // Size not announced: the transport stops reading past the cap.
        error = failureOf<DraftAttachmentException>(w.cache->ensureDownloaded(50, "", "z.bin", key, 0));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::tooLarge);
        QVERIFY(!error->retryable());

        // Well formed but unknown to the service, so unlike the malformed keys this one is really
        // asked for.
        const QString unknown = FakeDraftRoutes::keyOf("never stored");
        error = failureOf<DraftAttachmentException>(w.cache->ensureDownloaded(0, "", "n.bin", unknown, 0));
        QVERIFY(error);
        QCOMPARE(error->failure(), DraftAttachmentFailure::notFound);
        QCOMPARE(error->syncFailure(), std::optional<DraftSyncFailure>(DraftSyncFailure::badRequest));
        // Holds for all three failures above, including the download that was cut off at the cap.
        QVERIFY(w.folderEntries().isEmpty());
    }

    void aStaleTargetIsReplaced()
    {
        CacheWorld w;
        const QByteArray bytes("fresh");
        const QString key = w.world.drafts.putAttachment(bytes);
        // A file without an index row. Its 16 bytes outlast the 5 of "fresh", so writing over it
        // without truncating would leave a tail and fail the comparison.
        writeFile(QDir(w.folder()).filePath(key), "stale and longer");
        const QString path = syncWait(w.cache->ensureDownloaded(0, "", "f.txt", key, bytes.size()));
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(w.folderEntries(), QStringList{key});
    }

    void hashingGivesTheContentKey()
    {
        // One MiB. The cache's digest has to equal the key the fake service computes, or uploads
        // and lookups would name different content.
        const QByteArray bytes(1 << 20, 'h');
        QCOMPARE(syncWait(DraftAttachmentCache::sha256Hex(bytes)), FakeDraftRoutes::keyOf(bytes));
    }
};

// The moc include after this line supplies the meta-object code for a Q_OBJECT class defined in a
// .cpp file, through which QtTest finds the slots.
LETTRA_TEST_GUILESS_MAIN(tst_draft_attachment_cache, TstDraftAttachmentCache)
#include "tst_draft_attachment_cache.moc"
