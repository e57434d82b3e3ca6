/*
 * Caches roaming items, agreed versions, pending uploads and named values in one SQLite file per
 * account. A caller opens the store, sets the data keys if secret rows are involved, and then uses
 * the row methods, which reach the connection through db(). Writing an item turns it into envelope
 * text and seals that text when the item is secret; reading reverses this through readPayload,
 * which tells the two forms apart by their first character. Items, base and pending rows share
 * item ids, but no foreign key ties them, so each table is updated by its own calls.
 */
#include "roam/roam_store.h"

#include "roam/roam_crypto.h"

#include "platform/async/errors.h"
#include "platform/sqlite/sqlite_connection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <stdexcept>

namespace tavrin {
namespace {

// Secret payloads at rest are sealed as items at this revision: the service's revisions start
// at 1, so a cached secret can never pass for a blob of the service.
constexpr qint64 kAtRestRevision = 0;

// Run on every open, hence IF NOT EXISTS. Items carry two unique columns, item_id and key, and
// upsertItem has to satisfy both.
const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS items ("
    "item_id TEXT PRIMARY KEY, key TEXT NOT NULL UNIQUE, grp TEXT NOT NULL DEFAULT '', payload TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL, device_id TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS base (item_id TEXT PRIMARY KEY, rev INTEGER NOT NULL, blob TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pending (item_id TEXT PRIMARY KEY, base_rev INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);";

// Null for a value of another type, such as an integer or NULL. The pointer refers into `value`,
// which must outlive it.
const QString *textOf(const SqlValue &value)
{
    return std::get_if<QString>(&value);
}

} // namespace

RoamStore::RoamStore(QString accountId, QString dataRoot, RandomSource random)
    : _accountId(std::move(accountId)), _dataRoot(std::move(dataRoot)), _random(std::move(random))
{
}

RoamStore::~RoamStore() = default;

QString RoamStore::directoryKey(const QString &accountId)
{
    static const QRegularExpression own(QStringLiteral("^acct_[0-9a-f]{24}$"));
    if (own.match(accountId).hasMatch())
        return accountId;
    // Any other id is hashed because it becomes a folder name: the result is 32 hex digits,
    // whatever slashes or other characters the id holds. Changing this rule would make existing
    // caches unreachable under their old folders.
    return QString::fromLatin1(QCryptographicHash::hash(accountId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

QString RoamStore::path() const
{
    QString root = _dataRoot;
    if (root.isEmpty())
        root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (root.isEmpty())
        root = QDir::tempPath();
    return QDir(root).filePath(QStringLiteral("tavrin_roam/") + directoryKey(_accountId) + QStringLiteral("/index.sqlite"));
}

QCoro::Task<void> RoamStore::open()
{
    if (_db)
        co_return;
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw std::runtime_error("cannot create the roaming cache folder");
    // The connection stays local until the schema is in place. If a statement throws, it is
    // destroyed and _db remains null, so isOpen() stays false and the next call starts afresh.
    auto connection = std::make_unique<SqliteConnection>(file);
    // Set first so that the journal switch and the table creation already wait up to 5 seconds for
    // a lock held by another connection.
    connection->exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    connection->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection->exec(QString::fromLatin1(kSchema));
    _db = std::move(connection);
}

QCoro::Task<void> RoamStore::close()
{
    // Later row calls throw StateError until open() runs again; the data keys stay in memory and
    // need not be set anew.
    _db.reset();
    co_return;
}

void RoamStore::setDataKeys(QByteArray current, QByteArray previous)
{
    _dataKey = std::move(current);
    _previousDataKey = std::move(previous);
}

SqliteConnection &RoamStore::db()
{
    if (!_db)
        throw StateError(QStringLiteral("RoamStore 还没 open()"));
    return *_db;
}

std::optional<RoamItem> RoamStore::readPayload(const QString &itemId, const QString &payload) const
{
    // An envelope is a JSON object, so a leading brace marks plain text; anything else is treated
    // as sealed.
    if (payload.trimmed().startsWith(QLatin1Char('{')))
        return RoamItem::fromEnvelope(payload.toUtf8());
    for (const QByteArray *key : {&_dataKey, &_previousDataKey}) {
        // An unset key is empty and is skipped here, so without a previous key just the current
        // one is tried.
        if (key->size() != RoamCrypto::kKeySize)
            continue;
        // The item id must be the one used for sealing, so a sealed payload cannot be moved to a
        // row with another id. Once a key opens the text, the other key is not tried.
        if (const auto plain = RoamCrypto::openItem(payload, *key, itemId, kAtRestRevision))
            return RoamItem::fromEnvelope(*plain);
    }
    return std::nullopt;
}

QList<RoamItemRow> RoamStore::allItems()
{
    Statement statement = db().prepare(QStringLiteral("SELECT item_id, payload FROM items ORDER BY key"));
    // Counted afresh on each call: with five rows of which two cannot be opened, three are
    // returned and the count is 2. Rows flagged as deleted are returned as well, since the query
    // does not filter them.
    _unreadable = 0;
    QList<RoamItemRow> rows;
    while (statement.step()) {
        const SqlValue id = statement.column<SqlValue>(0);
        const SqlValue payload = statement.column<SqlValue>(1);
        std::optional<RoamItem> item;
        if (textOf(id) && textOf(payload))
            item = readPayload(*textOf(id), *textOf(payload));
        if (!item) {
            ++_unreadable;
            continue;
        }
        rows.append(RoamItemRow{*textOf(id), std::move(*item)});
    }
    return rows;
}

std::optional<RoamItemRow> RoamStore::itemByKey(const QString &key)
{
    Statement statement = db().prepare(QStringLiteral("SELECT item_id, payload FROM items WHERE key = ?"));
    statement.bindAll(key);
    if (!statement.step())
        return std::nullopt;
    const SqlValue id = statement.column<SqlValue>(0);
    const SqlValue payload = statement.column<SqlValue>(1);
    if (!textOf(id) || !textOf(payload))
        return std::nullopt;
    auto item = readPayload(*textOf(id), *textOf(payload));
    if (!item)
        return std::nullopt;
    return RoamItemRow{*textOf(id), std::move(*item)};
}

void RoamStore::upsertItem(const QString &itemId, const RoamItem &item)
{
    SqliteConnection &connection = db();
    QString payload = QString::fromUtf8(item.envelopeText());
    if (item.secret) {
        // Sealing comes before the first SQL statement, so a missing data key throws with the
        // table unchanged. Only the payload is sealed; the key column stays plain because
        // itemByKey searches by it.
        if (_dataKey.size() != RoamCrypto::kKeySize)
            throw StateError(QStringLiteral("RoamStore 没有数据密钥，不能缓存机密条目"));
        payload = RoamCrypto::sealItem(_dataKey, itemId, item.envelopeText(), _random, kAtRestRevision);
    }
    // The upsert below resolves a conflict on item_id alone, so a row holding the same key under
    // another id would break the UNIQUE rule. With (a, "theme") stored, writing (b, "theme") first
    // removes a and then inserts b. Base and pending rows of a are left as they are.
    connection.execute(QStringLiteral("DELETE FROM items WHERE key = ? AND item_id <> ?"), item.key, itemId);
    connection.execute(QStringLiteral("INSERT INTO items (item_id, key, grp, payload, updated_at, device_id, deleted) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(item_id) DO UPDATE SET key = excluded.key, "
                                      "grp = excluded.grp, payload = excluded.payload, updated_at = excluded.updated_at, "
                                      "device_id = excluded.device_id, deleted = excluded.deleted"),
                       itemId, item.key, item.group, payload, item.updatedAt, item.deviceId, item.deleted ? 1 : 0);
}

void RoamStore::deleteItem(const QString &itemId)
{
    db().execute(QStringLiteral("DELETE FROM items WHERE item_id = ?"), itemId);
}

std::optional<RoamBaseRow> RoamStore::base(const QString &itemId)
{
    Statement statement = db().prepare(QStringLiteral("SELECT rev, blob FROM base WHERE item_id = ?"));
    statement.bindAll(itemId);
    if (!statement.step())
        return std::nullopt;
    return RoamBaseRow{statement.column<qint64>(0), statement.column<QString>(1)};
}

std::map<QString, RoamBaseRow> RoamStore::allBase()
{
    Statement statement = db().prepare(QStringLiteral("SELECT item_id, rev, blob FROM base"));
    std::map<QString, RoamBaseRow> rows;
    while (statement.step())
        rows[statement.column<QString>(0)] = RoamBaseRow{statement.column<qint64>(1), statement.column<QString>(2)};
    return rows;
}

void RoamStore::putBase(const QString &itemId, qint64 rev, const QString &blob)
{
    // Replaces the stored version without comparing revisions, so a lower rev overwrites a higher
    // one; the caller decides which is right.
    db().execute(QStringLiteral("INSERT INTO base (item_id, rev, blob) VALUES (?, ?, ?) ON CONFLICT(item_id) DO UPDATE "
                                "SET rev = excluded.rev, blob = excluded.blob"),
                 itemId, rev, blob);
}

void RoamStore::deleteBase(const QString &itemId)
{
    db().execute(QStringLiteral("DELETE FROM base WHERE item_id = ?"), itemId);
}

void RoamStore::markPending(const QString &itemId, qint64 baseRev)
{
    // One row per item: marking the same id at revision 3 and then 5 leaves a single row with 5,
    // so pendingCount counts items, not edits.
    db().execute(QStringLiteral("INSERT INTO pending (item_id, base_rev) VALUES (?, ?) ON CONFLICT(item_id) DO UPDATE "
                                "SET base_rev = excluded.base_rev"),
                 itemId, baseRev);
}

void RoamStore::clearPending(const QString &itemId)
{
    db().execute(QStringLiteral("DELETE FROM pending WHERE item_id = ?"), itemId);
}

int RoamStore::pendingCount()
{
    return int(db().scalar<qint64>(QStringLiteral("SELECT COUNT(*) AS n FROM pending")).value_or(0));
}

std::optional<QString> RoamStore::meta(const QString &name)
{
    return db().scalar<QString>(QStringLiteral("SELECT value FROM meta WHERE name = ?"), name);
}

qint64 RoamStore::metaInt(const QString &name)
{
    const auto text = meta(name);
    if (!text)
        return 0;
    // "12" gives 12 and "12a" gives 0. A caller that must tell a stored 0 from an absent value has
    // to use meta().
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? value : 0;
}

void RoamStore::setMeta(const QString &name, const QString &value)
{
    db().execute(QStringLiteral("INSERT INTO meta (name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET value = excluded.value"),
                 name, value);
}

void RoamStore::clearAll()
{
    SqliteConnection &connection = db();
    // Table names cannot be bound as parameters, so they come from this fixed list. Emptying meta
    // also makes metaInt(kEpoch) return 0 again.
    for (const char *table : {"items", "base", "pending", "meta"})
        connection.exec(QStringLiteral("DELETE FROM ") + QLatin1String(table));
}

} // namespace tavrin
