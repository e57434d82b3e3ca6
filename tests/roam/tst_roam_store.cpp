// The roaming cache of one account: where its file lives, its rows, unreadable rows, and
// secrets that never reach the file as plain text.
#include "roam/roam_crypto.h"
#include "roam/roam_store.h"

#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "support/lettra_test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavrin;

namespace {

// "acct_" and 24 lower-case hex digits, 29 characters in all: the form that directoryKey() uses
// unchanged as a folder name.
const QString kStoreAccount = QStringLiteral("acct_0123456789abcdef01234567");

// The secret flag also picks the group and the data field: a secret becomes {"value": ...} in
// "secrets", a plain item {"text": ...} in "compose".
RoamItem storeItem(const QString &key, qint64 at, bool secret = false, const QString &value = QStringLiteral("v"))
{
    RoamItem value_;
    value_.key = key;
    value_.group = secret ? QStringLiteral("secrets") : QStringLiteral("compose");
    value_.secret = secret;
    value_.updatedAt = at;
    value_.deviceId = QStringLiteral("dev-a");
    value_.data = OrderedJson::object({{secret ? QStringLiteral("value") : QStringLiteral("text"), value}});
    return value_;
}

// A 32-byte key that repeats one byte, so different small seeds give different keys and the same
// seed gives the same key again.
QByteArray dek(int seed)
{
    return QByteArray(32, char(seed));
}

} // namespace

// Each test that opens a store gives it a temporary folder of its own. Where a row is needed that
// the store would not write itself, or a column must be seen as it is on disk, a second
// SqliteConnection opens the same file and goes round the store.
class TstRoamStore : public QObject {
    Q_OBJECT

private slots:
    void directoryKeys_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("folder");
        QTest::newRow("own id") << kStoreAccount << kStoreAccount;
        // Works out the expected folder apart from the store: the first 32 hex digits of the
        // SHA-256 of the UTF-8 text.
        const auto hashOf = [](const QString &text) {
            return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
        };
        const QString upper = QStringLiteral("acct_0123456789ABCDEF01234567");
        QTest::newRow("upper-case hex is hashed") << upper << hashOf(upper);
        const QString short_ = QStringLiteral("acct_0123");
        QTest::newRow("short id is hashed") << short_ << hashOf(short_);
        // Hashing leaves only hex digits, so the dots and slashes of an account text cannot steer
        // the path out of the roaming folder.
        const QString traversal = QStringLiteral("../../etc");
        QTest::newRow("path text is hashed") << traversal << hashOf(traversal);
    }
    void directoryKeys()
    {
        QFETCH(QString, account);
        QFETCH(QString, folder);
        QCOMPARE(RoamStore::directoryKey(account), folder);
        // An id used as it stands has 29 characters and a hash has 32, so the two kinds of folder
        // name cannot collide.
        QCOMPARE(RoamStore::directoryKey(account).size(), account == kStoreAccount ? 29 : 32);
        QVERIFY(RoamStore(account, QStringLiteral("/data")).path().endsWith(QStringLiteral("/tavrin_roam/") + folder + QStringLiteral("/index.sqlite")));
    }

    void closedStoreRefuses()
    {
        QTemporaryDir dir;
        RoamStore store(kStoreAccount, dir.path());
        // Written as try and catch because the message is compared too; QFAIL covers the case
        // where the call returns instead of throwing.
        try {
            store.allItems();
            QFAIL("a closed store answered");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("RoamStore 还没 open()"));
        }
        syncWait(store.open());
        syncWait(store.open()); // already open: nothing happens
        QVERIFY(QFile::exists(store.path()));
        syncWait(store.close());
        // Closing brings back the refusal of a store that was never opened, and the same object
        // can then be opened again.
        QVERIFY_THROWS_EXCEPTION(StateError, store.pendingCount());
        syncWait(store.open());
        QCOMPARE(store.pendingCount(), 0);
    }

    void failedOpenCanBeRetried()
    {
        QTemporaryDir dir;
        // A file where the folder must go.
        QFile blocker(dir.filePath(QStringLiteral("tavrin_roam")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RoamStore store(kStoreAccount, dir.path());
        // A regular file holds the name that the folder needs, so open() must fail. It must also
        // leave the store closed, so that the same object succeeds once the file is gone.
        QVERIFY_THROWS_EXCEPTION(std::exception, syncWait(store.open()));
        QVERIFY(!store.isOpen());
        QVERIFY(QFile::remove(blocker.fileName()));
        syncWait(store.open());
        QVERIFY(store.isOpen());
    }

    void rowsAndMeta()
    {
        QTemporaryDir dir;
        RoamStore store(kStoreAccount, dir.path());
        syncWait(store.open());
        store.upsertItem(QStringLiteral("id-old"), storeItem(QStringLiteral("app.ai"), 1));
        store.upsertItem(QStringLiteral("id-z"), storeItem(QStringLiteral("app.compose"), 2));
        // The same key under a new id replaces the row.
        store.upsertItem(QStringLiteral("id-new"), storeItem(QStringLiteral("app.ai"), 3));
        // The row written last comes first, so the result is not in order of writing; order by key
        // or by item id would both fit these rows.
        const auto rows = store.allItems();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).itemId, QStringLiteral("id-new"));
        QCOMPARE(rows.at(0).payload.updatedAt, 3);
        QCOMPARE(rows.at(1).payload.key, QStringLiteral("app.compose"));
        QCOMPARE(store.itemByKey(QStringLiteral("app.ai"))->itemId, QStringLiteral("id-new"));
        QVERIFY(!store.itemByKey(QStringLiteral("app.reading")));

        store.putBase(QStringLiteral("id-new"), 4, QStringLiteral("v1.blob"));
        // A second base for the same id overwrites the first: revision 4 gives way to 5, along
        // with its blob.
        store.putBase(QStringLiteral("id-new"), 5, QStringLiteral("v1.blob2"));
        QCOMPARE(store.base(QStringLiteral("id-new"))->rev, 5);
        QCOMPARE(store.allBase().at(QStringLiteral("id-new")).blob, QStringLiteral("v1.blob2"));
        store.markPending(QStringLiteral("id-new"), 5);
        store.markPending(QStringLiteral("id-z"), 0);
        // Marking an id that is already pending updates its mark, so three calls leave two pending
        // rows.
        store.markPending(QStringLiteral("id-z"), 2);
        QCOMPARE(store.pendingCount(), 2);
        store.clearPending(QStringLiteral("id-z"));
        QCOMPARE(store.pendingCount(), 1);

        QCOMPARE(store.metaInt(RoamStore::kEpoch), 0);
        // Text that is not a number reads as 0, the same answer as for a key that was never set.
        store.setMeta(RoamStore::kEpoch, QStringLiteral("abc"));
        QCOMPARE(store.metaInt(RoamStore::kEpoch), 0);
        store.setMeta(RoamStore::kEpoch, QStringLiteral("7"));
        QCOMPARE(store.metaInt(RoamStore::kEpoch), 7);

        store.deleteItem(QStringLiteral("id-z"));
        // Bases and items are removed separately: the item "id-new" is still there after its base
        // is gone.
        store.deleteBase(QStringLiteral("id-new"));
        QCOMPARE(store.allItems().size(), 1);
        QVERIFY(store.allBase().empty());

        // Clearing empties the items, the pending marks and the meta values but keeps the database
        // file, and the store stays open for the queries that follow.
        store.clearAll();
        QVERIFY(store.allItems().isEmpty());
        QCOMPARE(store.pendingCount(), 0);
        QVERIFY(!store.meta(RoamStore::kEpoch));
        QVERIFY(QFile::exists(store.path()));
    }

    void unreadableRowsAreCounted()
    {
        QTemporaryDir dir;
        RoamStore store(kStoreAccount, dir.path());
        syncWait(store.open());
        store.upsertItem(QStringLiteral("id-a"), storeItem(QStringLiteral("a"), 1));
        {
            SqliteConnection raw(store.path());
            // Three kinds of damage are planted: text that is not JSON, an envelope whose data is
            // an array where an object is expected, and a blob as item id with an empty object as
            // payload.
            raw.execute(QStringLiteral("INSERT INTO items (item_id, key, payload, updated_at, device_id) VALUES (?, ?, ?, 1, 'd')"),
                        QStringLiteral("id-b"), QStringLiteral("b"), QStringLiteral("{not json"));
            raw.execute(QStringLiteral("INSERT INTO items (item_id, key, payload, updated_at, device_id) VALUES (?, ?, ?, 1, 'd')"),
                        QStringLiteral("id-c"), QStringLiteral("c"), QStringLiteral("{\"v\":1,\"key\":\"c\",\"data\":[],\"updatedAt\":1,\"deviceId\":\"d\"}"));
            raw.execute(QStringLiteral("INSERT INTO items (item_id, key, payload, updated_at, device_id) VALUES (?, ?, ?, 1, 'd')"),
                        QByteArray("\x01\x02"), QStringLiteral("d"), QStringLiteral("{}"));
        }
        // Bad rows are skipped and counted instead of failing the whole read: four rows in the
        // table give one item and a count of 3.
        QCOMPARE(store.allItems().size(), 1);
        QCOMPARE(store.unreadableRows(), 3);
        QVERIFY(!store.itemByKey(QStringLiteral("b")));
        QCOMPARE(store.allItems().size(), 1);
        QCOMPARE(store.unreadableRows(), 3); // recounted from 0
    }

    void secretsAreSealedAtRest()
    {
        QTemporaryDir dir;
        const QString secretValue = QStringLiteral("tok-SECRET-4242");
        {
            RoamStore store(kStoreAccount, dir.path());
            syncWait(store.open());
            // With no data key set, a secret is refused with StateError; it is not written in
            // plain form as a fallback.
            QVERIFY_THROWS_EXCEPTION(StateError, store.upsertItem(QStringLiteral("id-s"), storeItem(QStringLiteral("secret.ai_key"), 1, true, secretValue)));
            store.setDataKeys(dek(1));
            store.upsertItem(QStringLiteral("id-s"), storeItem(QStringLiteral("secret.ai_key"), 1, true, secretValue));
            store.upsertItem(QStringLiteral("id-p"), storeItem(QStringLiteral("app.compose"), 1));
            QCOMPARE(store.itemByKey(QStringLiteral("secret.ai_key"))->payload.data.toJson(),
                     QByteArray("{\"value\":\"tok-SECRET-4242\"}"));
            // Closing first means the files are read as the store leaves them on disk, and the
            // store opened below starts without any key.
            syncWait(store.close());
        }
        // Nothing of the secret in the file, its WAL or its journal.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile file(RoamStore(kStoreAccount, dir.path()).path() + suffix);
            // SQLite normally removes the -wal and -shm files when the last connection closes, so
            // one that cannot be opened is passed over.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            QVERIFY2(!bytes.contains(secretValue.toUtf8()), qPrintable(suffix));
        }
        RoamStore store(kStoreAccount, dir.path());
        syncWait(store.open());
        // Without the key, or under another key, the row is unreadable.
        QCOMPARE(store.allItems().size(), 1);
        // The plain "app.compose" row needs no key and is the one item returned; the sealed row is
        // the one counted.
        QCOMPARE(store.unreadableRows(), 1);
        store.setDataKeys(dek(2));
        QVERIFY(!store.itemByKey(QStringLiteral("secret.ai_key")));
        // The previous key still opens it while a rotation migrates the cache.
        store.setDataKeys(dek(2), dek(1));
        const auto row = store.itemByKey(QStringLiteral("secret.ai_key"));
        QVERIFY(row && row->payload.secret);
        // The row was opened with the previous key, dek(1), but writing it back seals it under the
        // current one, dek(2). It also replaces "id-s", since the key is the same.
        store.upsertItem(QStringLiteral("id-s2"), row->payload);
        // Dropping the previous key shows that the migration is complete: both rows now read with
        // dek(2) alone.
        store.setDataKeys(dek(2));
        QCOMPARE(store.allItems().size(), 2);
        QCOMPARE(store.unreadableRows(), 0);
        // A sealed row moved to another id does not open there.
        {
            SqliteConnection raw(store.path());
            // Only the id changes and the payload stays byte for byte the same, so the failure to
            // open shows that the seal is tied to the item id.
            raw.execute(QStringLiteral("UPDATE items SET item_id = 'id-moved' WHERE item_id = 'id-s2'"));
        }
        QCOMPARE(store.allItems().size(), 1);
        QCOMPARE(store.unreadableRows(), 1);
    }

    void plainSecretRowIsReadThenSealed()
    {
        QTemporaryDir dir;
        RoamStore store(kStoreAccount, dir.path());
        syncWait(store.open());
        const RoamItem secret = storeItem(QStringLiteral("secret.ai_key"), 4, true, QStringLiteral("plain-old"));
        {
            SqliteConnection raw(store.path());
            // envelopeText() gives the secret's envelope unsealed, which upsertItem() would not
            // store, so the row has to be planted with SQL.
            raw.execute(QStringLiteral("INSERT INTO items (item_id, key, payload, updated_at, device_id) VALUES ('id-s', 'secret.ai_key', ?, 4, 'd')"),
                        QString::fromUtf8(secret.envelopeText()));
        }
        store.setDataKeys(dek(3));
        const auto row = store.itemByKey(QStringLiteral("secret.ai_key"));
        QVERIFY(row);
        // Writing the row back under its own id is what replaces the plain payload with a sealed
        // one.
        store.upsertItem(row->itemId, row->payload);
        SqliteConnection raw(store.path());
        // The column is read directly because itemByKey() returns the opened value and would look
        // the same for a plain and a sealed row.
        const QString payload = raw.scalar<QString>(QStringLiteral("SELECT payload FROM items WHERE item_id = 'id-s'")).value_or(QString());
        QVERIFY(payload.startsWith(QStringLiteral("v1.")));
        QVERIFY(!payload.contains(QStringLiteral("plain-old")));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_store, TstRoamStore)
#include "tst_roam_store.moc"
