#pragma once

#include "ai/tavrin_signing.h"
#include "roam/roam_item.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class SqliteConnection;

namespace tavrin {

// One readable row of the cached items.
struct RoamItemRow {
    QString itemId;
    RoamItem payload;
};

// The version this device and the service last agreed on for one item id.
struct RoamBaseRow {
    qint64 rev = 0;
    QString blob; // the sealed blob exactly as the service holds it
};

// The local SQLite cache of settings roaming for one account: the last known version of every
// item, the agreed (base) versions, the uploads the service has not accepted yet, and named
// values ("epoch", "last_sync_at"). Each account has its own file,
// "tavrin_roam/<directoryKey>/index.sqlite" in the application's data folder. One connection,
// used synchronously on the UI thread; each statement commits by itself; SQL errors pass to the
// caller.
//
// Secret items never reach the file as plain text: their envelope is sealed under the account's
// data key with the item id as context (the sealed-item form at revision 0, which the service
// never uses). Set the data key with `setDataKeys` before reading or writing secret rows; a
// previous key, kept while a rotation migrates the cache, still opens rows written under it. A
// secret row found as plain JSON is read and is sealed when next written.
class RoamStore {
public:
    static inline const QString kEpoch = QStringLiteral("epoch");
    static inline const QString kLastSyncAt = QStringLiteral("last_sync_at");

    // `dataRoot` is the folder that holds "tavrin_roam" (the application's data folder when
    // empty).
    explicit RoamStore(QString accountId, QString dataRoot = {}, RandomSource random = secureRandomBytes);
    ~RoamStore();
    RoamStore(const RoamStore &) = delete;
    RoamStore &operator=(const RoamStore &) = delete;

    // The account id itself when it is "acct_" and 24 lower-case hex digits, else the first 32
    // hex digits of the SHA-256 of its UTF-8 bytes.
    static QString directoryKey(const QString &accountId);
    QString path() const;

    // Creates the folders and the file, sets WAL and the busy timeout and creates the tables.
    // Completes at once when open; a failure leaves the store closed, and a later call retries.
    QCoro::Task<void> open();
    QCoro::Task<void> close();
    bool isOpen() const { return bool(_db); }

    // Secret payloads are written under `current` and read under `current`, then `previous`.
    void setDataKeys(QByteArray current, QByteArray previous = {});

    // Every readable row by key; unreadable rows are left out and counted.
    QList<RoamItemRow> allItems();
    // The row of `key`, or none when there is none or it cannot be read (not counted).
    std::optional<RoamItemRow> itemByKey(const QString &key);
    // Replaces any row of the same key under another id.
    void upsertItem(const QString &itemId, const RoamItem &item);
    void deleteItem(const QString &itemId);

    std::optional<RoamBaseRow> base(const QString &itemId);
    std::map<QString, RoamBaseRow> allBase();
    void putBase(const QString &itemId, qint64 rev, const QString &blob);
    void deleteBase(const QString &itemId);

    void markPending(const QString &itemId, qint64 baseRev);
    void clearPending(const QString &itemId);
    int pendingCount();

    std::optional<QString> meta(const QString &name);
    // The value as a decimal integer; 0 when absent or not an integer.
    qint64 metaInt(const QString &name);
    void setMeta(const QString &name, const QString &value);

    // Empties the four tables; the file stays.
    void clearAll();

    // Unreadable rows found by the last `allItems`.
    int unreadableRows() const { return _unreadable; }

private:
    SqliteConnection &db();
    std::optional<RoamItem> readPayload(const QString &itemId, const QString &payload) const;

    QString _accountId;
    QString _dataRoot;
    RandomSource _random;
    QByteArray _dataKey;
    QByteArray _previousDataKey;
    std::unique_ptr<SqliteConnection> _db;
    int _unreadable = 0;
};

} // namespace tavrin
