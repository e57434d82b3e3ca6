// Draft sync's index: opening (shared, superseded by close), the old attachment table's upgrade,
// the row operations and their edge cases, and the reset for another account.
#include "sync/draft_sync_store.h"

#include "platform/async/completer.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "support/lettra_test_main.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrin;

namespace {

// `path` is copied, but `asked` points into the caller and must outlive the store. The captures
// live in the returned callable and not in the coroutine's frame, so the store has to keep the
// callable until its task has ended.
DraftSyncStore::FolderSource folderAt(const QString &path, int *asked = nullptr)
{
    return [path, asked]() -> QCoro::Task<QString> {
        if (asked)
            ++*asked;
        co_return path;
    };
}

} // namespace

class TstDraftSyncStore : public QObject {
    Q_OBJECT

private:
    // One folder serves all tests of the class, so they stay independent only because init()
    // empties it.
    QTemporaryDir _dir;

    QString folder() const { return _dir.filePath(QStringLiteral("support/tavrin_draft_sync")); }

private slots:
    // QtTest runs this before each test. The directory itself goes too, so open() has to create
    // the whole path down to folder().
    void init() { QDir(_dir.path()).removeRecursively(); }

    void openCallsShareOneOpen()
    {
        int asked = 0;
        // Holds the open at the moment it asks for its folder, which lets the test act while it is
        // under way.
        Completer<QString> support;
        DraftSyncStore store([support, &asked]() -> QCoro::Task<QString> {
            ++asked;
            auto waiting = support.future();
            QString path = co_await std::move(waiting);
            co_return path;
        });
        QVERIFY(!store.isOpen());
        // QCoro tasks start when called, so both opens are already running, and waiting on the
        // folder, before it is supplied below.
        auto first = store.open();
        auto second = store.open();
        QVERIFY(!store.isOpen());
        support.complete(folder());
        syncWait(std::move(first));
        syncWait(std::move(second));
        QVERIFY(store.isOpen());
        // The second call joined the first instead of asking for the folder again; the open
        // further down finds the store open and does not ask either.
        QCOMPARE(asked, 1);
        syncWait(store.open());
        QCOMPARE(asked, 1);
        QVERIFY(QFileInfo::exists(QDir(folder()).filePath(QStringLiteral("index.sqlite"))));
        // WAL mode is stored in the database file, so a second connection can see what the store
        // set.
        SqliteConnection check(QDir(folder()).filePath(QStringLiteral("index.sqlite")));
        QCOMPARE(check.journalMode(), QStringLiteral("wal"));
        syncWait(store.close());
        QVERIFY(!store.isOpen());
    }

    void closeDuringOpenWins()
    {
        Completer<QString> support;
        DraftSyncStore store([support]() -> QCoro::Task<QString> {
            auto waiting = support.future();
            QString path = co_await std::move(waiting);
            co_return path;
        });
        // The order is the point: the open is waiting for its folder, close() comes in, and only
        // then does the folder arrive. The open must notice that it was overtaken and not leave a
        // connection behind a finished close.
        auto opening = store.open();
        auto closing = store.close();
        support.complete(folder());
        syncWait(std::move(closing));
        // Caught by hand because the message is checked too: it names the step at which close()
        // overtook the open.
        try {
            syncWait(std::move(opening));
            QFAIL("the open went through");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("open() 在「取应用支持目录」时被 close() 抢先，已放弃这次打开"));
        }
        QVERIFY(!store.isOpen());
        // A later open starts afresh.
        syncWait(store.open());
        // The completer has its value already, so this open gets the folder without waiting.
        QVERIFY(store.isOpen());
    }

    // Row operations are plain calls and not tasks, so a closed store throws on the spot. One read
    // and one write stand for both kinds.
    void rowOperationsNeedAnOpenStore()
    {
        DraftSyncStore store(folderAt(folder()));
        try {
            store.dirtyEntries();
            QFAIL("read while closed");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("DraftSyncStore 还没 open()"));
        }
        QVERIFY_THROWS_EXCEPTION(StateError, store.saveCursor("p", 1, "u"));
    }

    void oldAttachmentTableGainsNameOnce()
    {
        QVERIFY(QDir().mkpath(folder()));
        {
            // The inner block closes this connection before the store opens the same file. The
            // table is written in its old form, without the name column.
            SqliteConnection old(QDir(folder()).filePath(QStringLiteral("index.sqlite")));
            old.exec(QStringLiteral("CREATE TABLE att_map (sha256 TEXT PRIMARY KEY, local_path TEXT NOT NULL, "
                                    "size INTEGER NOT NULL, mime TEXT NOT NULL DEFAULT '', uploaded INTEGER NOT NULL DEFAULT 0)"));
            old.execute(QStringLiteral("INSERT INTO att_map (sha256, local_path, size, mime, uploaded) VALUES (?, ?, ?, ?, ?)"),
                        QStringLiteral("aa"), QStringLiteral("/f"), 3, QStringLiteral("text/plain"), 1);
        }
        // The first round adds the column and the second opens the upgraded file. SQLite refuses
        // to add a column that exists, so an upgrade that did not look first would fail here.
        for (int round = 0; round < 2; ++round) {
            DraftSyncStore store(folderAt(folder()));
            syncWait(store.open());
            // The old row survives: its name reads as empty and the stored 1 as true.
            QCOMPARE(store.attachment("aa"), (std::optional<DraftAttachmentRecord>({"text/plain", "", "/f", "", 3, true})));
            syncWait(store.close());
        }
        SqliteConnection check(QDir(folder()).filePath(QStringLiteral("index.sqlite")));
        QVERIFY(check.columnsOf(QStringLiteral("att_map")).contains(QStringLiteral("name")));
        // The old file held only att_map, so opening also creates the tables that are missing.
        QVERIFY(check.hasTable(QStringLiteral("sync_gap")));
    }

    void entriesAndCursors()
    {
        DraftSyncStore store(folderAt(folder()));
        syncWait(store.open());
        QCOMPARE(store.entry("p", "u"), std::nullopt);
        // A profile without a saved cursor reads as the start, 0 and an empty uid, rather than as
        // an error.
        QCOMPARE(store.loadCursor("p"), (DraftSyncStore::Cursor{0, ""}));

        // Deleting a draft with no row creates one with service revision 0, marked dirty and
        // deleted, so the deletion is still pending.
        store.markDeleted("p", "gone", 4);
        QCOMPARE(store.entry("p", "gone"), (std::optional<DraftSyncEntry>({"p", "gone", 0, 4, true, true})));
        store.upsertEntry({"p", "u", 3, 7, false, false});
        // Over an existing row the service revision 3 stays, as the base for the push, while the
        // local revision goes from 7 to 8 and both flags are set.
        store.markDeleted("p", "u", 8);
        QCOMPARE(store.entry("p", "u"), (std::optional<DraftSyncEntry>({"p", "u", 3, 8, true, true})));
        store.upsertEntry({"b", "z", 1, 1, true, false});
        store.upsertEntry({"a", "clean", 1, 1, false, false});
        // Sorted by profile and then uid, not by insertion: "b" was added after "p" but comes
        // first. The clean row of "a" is left out.
        QCOMPARE(store.dirtyEntries(), (QList<DraftSyncEntry>{{"b", "z", 1, 1, true, false},
                                                              {"p", "gone", 0, 4, true, true},
                                                              {"p", "u", 3, 8, true, true}}));
        // The answer tells whether a row was there, so a repeated delete is harmless and returns
        // false.
        QVERIFY(store.deleteEntry("p", "gone"));
        QVERIFY(!store.deleteEntry("p", "gone"));

        store.saveCursor("p", 5, "u");
        // One cursor per profile: saving again replaces the pair as a whole.
        store.saveCursor("p", 6, "v");
        QCOMPARE(store.loadCursor("p"), (DraftSyncStore::Cursor{6, "v"}));
    }

    void anEditSavedDuringItsPushStaysDirty()
    {
        DraftSyncStore store(folderAt(folder()));
        syncWait(store.open());
        // Pushed at local revision 5; accepted as service revision 2.
        store.upsertEntry({"p", "u", 1, 5, true, false});
        // The last argument is the local revision that was pushed. It equals the row's 5, so the
        // row becomes clean.
        QVERIFY(store.markClean("p", "u", 2, 5));
        QCOMPARE(store.entry("p", "u"), (std::optional<DraftSyncEntry>({"p", "u", 2, 5, false, false})));
        // Pushed at 5, but the user saved revision 6 while the push was on the wire.
        store.upsertEntry({"p", "u", 2, 6, true, false});
        QVERIFY(!store.markClean("p", "u", 3, 5));
        // The service revision still moves from 2 to 3, or the next push would go out on a stale
        // base and conflict; only the dirty flag stays because 6 is not 5.
        QCOMPARE(store.entry("p", "u"), (std::optional<DraftSyncEntry>({"p", "u", 3, 6, true, false})));
        QVERIFY(!store.markClean("p", "absent", 1, 1));
    }

    void attachmentMap()
    {
        DraftSyncStore store(folderAt(folder()));
        syncWait(store.open());
        store.recordAttachment("k1", "/own/a.pdf", 10, "application/pdf", false, "a.pdf");
        // The path lookup answers uploaded content only, so the row for k1 does not count.
        QCOMPARE(store.attachmentForLocalPath("/own/a.pdf"), std::nullopt);
        store.recordAttachment("k2", "/own/a.pdf", 11, "application/pdf", true, "a.pdf");
        store.recordAttachment("k3", "/own/a.pdf", 12, "", true, "");
        // Two uploaded rows now share this path because the file's content changed; k3, the one
        // recorded last, is answered.
        QCOMPARE(store.attachmentForLocalPath("/own/a.pdf"),
                 (std::optional<DraftAttachmentRecord>({"", "", "/own/a.pdf", "k3", 12, true})));
        // Recording a known key replaces the whole row, so even the uploaded flag can go back to
        // false.
        store.recordAttachment("k2", "/cache/k2", 13, "text/plain", false, "b.txt");
        QCOMPARE(store.attachment("k2"), (std::optional<DraftAttachmentRecord>({"text/plain", "b.txt", "/cache/k2", "", 13, false})));
        QVERIFY(store.forgetAttachment("k2"));
        QVERIFY(!store.forgetAttachment("k2"));
        QCOMPARE(store.attachment("k2"), std::nullopt);
    }

    void gaps()
    {
        DraftSyncStore store(folderAt(folder()));
        syncWait(store.open());
        store.recordGap("p", "u", "bb", "b.txt", "text/plain", 5, 2);
        store.recordGap("p", "u", "aa", "", "", 1, 2);
        store.recordGap("a", "v", "cc", "c", "m", 3, 1);
        // A gap is identified by profile, uid and attachment key, so this overwrites the first
        // "bb" row instead of adding a third for the draft.
        store.recordGap("p", "u", "bb", "b2.txt", "text/x", 6, 3);
        QCOMPARE(store.gapsFor("p", "u"), (QList<DraftSyncGap>{{"p", "u", "aa", "", "", 1, 2}, {"p", "u", "bb", "b2.txt", "text/x", 6, 3}}));
        // Ordered by profile too: "a" comes first although it was recorded after two gaps of "p".
        QCOMPARE(store.allGaps().first(), (DraftSyncGap{"a", "v", "cc", "c", "m", 3, 1}));
        store.clearGapItem("p", "u", "aa");
        QCOMPARE(store.gapsFor("p", "u").size(), 1);
        // Clears the gaps of this one draft; that of "a" is still counted below.
        store.clearGap("p", "u");
        QVERIFY(store.gapsFor("p", "u").isEmpty());
        QCOMPARE(store.allGaps().size(), 1);
        // The text shows only the first eight characters of the key.
        QCOMPARE((DraftSyncGap{"p", "u", "0123456789", "n", "", 4, 2}).toString(),
                 QStringLiteral("DraftSyncGap(p/u, 01234567…, name: n, size: 4, serverRev: 2)"));
    }

    // Service revisions and cursors mean nothing to another account, so every draft has to be
    // offered to it as new while the local content stays.
    void resetForAnotherAccountForgetsWhatBelongsToTheOldOne()
    {
        DraftSyncStore store(folderAt(folder()));
        syncWait(store.open());
        store.upsertEntry({"p", "clean", 4, 9, false, false});
        store.markDeleted("p", "gone", 3);
        store.saveCursor("p", 10, "clean");
        store.recordGap("p", "clean", "aa", "a", "", 1, 4);
        store.recordAttachment("bb", "/f", 2, "", true, "f");
        store.resetForAnotherAccount();
        // The clean draft turns dirty and its service revision drops from 4 to 0, but the local
        // revision 9 stays. The deleted one keeps its deletion mark.
        QCOMPARE(store.dirtyEntries(), (QList<DraftSyncEntry>{{"p", "clean", 0, 9, true, false}, {"p", "gone", 0, 3, true, true}}));
        QCOMPARE(store.loadCursor("p"), (DraftSyncStore::Cursor{0, ""}));
        QVERIFY(store.allGaps().isEmpty());
        // The row stays because the local file is still valid; only the claim that the service
        // holds it is dropped, so the path lookup below finds nothing.
        QCOMPARE(store.attachment("bb")->uploaded, false);
        QCOMPARE(store.attachmentForLocalPath("/f"), std::nullopt);
    }
};

// QtTest calls the private slots through the meta-object code included below.
LETTRA_TEST_GUILESS_MAIN(tst_draft_sync_store, TstDraftSyncStore)
#include "tst_draft_sync_store.moc"
