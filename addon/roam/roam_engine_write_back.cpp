// The write-back steps of a pass: cache the merged items, write the winners into the
// application, upload the local winners, record the agreed versions, purge old tombstones.

#include "roam/roam_engine.h"

#include "roam/roam_crypto.h"
#include "roam/roam_store.h"

#include "extension/roam_config.h"
#include "platform/diag/debug_log.h"

#include <QJsonObject>
#include <QPointer>

namespace tavrin {

namespace {

bool isSecretKey(const QString &key)
{
    // The prefix alone decides here, while an item also carries its own secret flag. persistItems
    // and persistBase compare the two and keep no cached row or base for an item flagged secret
    // whose key lacks the prefix.
    return key.startsWith(QLatin1String("secret."));
}

// Whether the service's item beats ours by the merge rule (equal stamps go to the service).
bool serviceWins(const RoamItem &service, const RoamItem &ours)
{
    if (service.updatedAt != ours.updatedAt)
        return service.updatedAt > ours.updatedAt;
    // Equal stamps are settled by device id: the service wins with the greater or the same id, and
    // ours wins only with a strictly greater one.
    return service.deviceId >= ours.deviceId;
}

// Cuts the list, in order, into slices of at most size elements: 5 items with size 2 give 2, 2 and
// 1. An empty list gives no slices, so the callers' loops send nothing. The size must be positive,
// or the loop would not advance.
template<typename T>
QList<QList<T>> batches(const QList<T> &items, int size)
{
    QList<QList<T>> out;
    for (int i = 0; i < items.size(); i += size)
        out.append(items.mid(i, size));
    return out;
}

} // namespace

// Clears records under two ids, the one stored in the cached row and the one the caller derived
// from the data key, so nothing stays behind if they differ. Without a cached row only the base
// and pending records of the given id are removed.
void RoamEngine::forgetLocal(const QString &key, const QString &itemId)
{
    if (const std::optional<RoamItemRow> row = store().itemByKey(key)) {
        store().deleteItem(row->itemId);
        store().deleteBase(row->itemId);
        store().clearPending(row->itemId);
    }
    store().deleteBase(itemId);
    store().clearPending(itemId);
}

void RoamEngine::forgetUnappliedItem(const QString &key, const QByteArray &dek)
{
    // A failed cache delete is logged and swallowed, so that apply can go on with the remaining
    // items. The base and the pending mark are not touched here.
    try {
        const std::optional<RoamItemRow> row = store().itemByKey(key);
        store().deleteItem(row ? row->itemId : RoamCrypto::itemId(dek, key));
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游：未生效条目的缓存删除失败（%1）").arg(QString::fromLatin1(typeid(error).name())));
    }
}

void RoamEngine::writeSyncMeta()
{
    store().setMeta(RoamStore::kEpoch, QString::number(_epoch));
    store().setMeta(RoamStore::kLastSyncAt, QString::number(nowMs()));
}

void RoamEngine::persistItems(const RoamMergeResult &merge, const QByteArray &dek)
{
    for (const auto &[key, item] : merge.items) {
        const QString id = RoamCrypto::itemId(dek, key);
        if (!item.secret || isSecretKey(key))
            store().upsertItem(id, item);
        else
            forgetLocal(key, id);
    }
}

// Hands the merge winners to the application and returns those that took effect. persistBase
// relies on that result: a pulled revision becomes the agreed base only if its key is in the
// returned map.
QCoro::Task<RoamItemMap> RoamEngine::apply(const RoamMergeResult &merge, const RoamItemMap &local, const QByteArray &dek)
{
    RoamItemMap applied;
    if (merge.apply.empty())
        co_return applied;
    // The engine can be destroyed while this coroutine is suspended, so self is checked after
    // resuming and before any member is used again.
    QPointer<RoamEngine> self(this);
    std::shared_ptr<RoamConfigHost> host = _options.host ? _options.host() : nullptr;
    if (!host)
        throw std::runtime_error("roaming host missing");
    _applying = true;
    // Resets the flag on every way out, including exceptions and early returns. It goes through
    // the QPointer because the engine may be gone by then.
    struct Clear {
        QPointer<RoamEngine> engine;
        ~Clear()
        {
            if (engine)
                engine->_applying = false;
        }
    } clear{self};

    QList<RoamConfigItem> toApply;
    QStringList toDelete;
    QList<std::pair<QString, QString>> secrets;
    for (const QString &key : merge.apply) {
        const auto found = merge.items.find(key);
        if (found == merge.items.end())
            continue;
        const RoamItem &item = found->second;
        if (item.deleted) {
            toDelete.append(key);
            // A deletion counts as applied before deleteItems runs; an exception from that call
            // leaves apply altogether, so the map is then not returned.
            applied[key] = item;
        } else if (item.secret) {
            // A secret travels as an object with a "value" string. An empty or non-string value,
            // or a key without the secret prefix, is skipped and stays out of the applied map.
            const QJsonValue value = item.data.toQJson().toObject().value(QStringLiteral("value"));
            if (isSecretKey(key) && value.isString() && !value.toString().isEmpty())
                secrets.append({key, value.toString()});
        } else {
            toApply.append(RoamConfigItem{key, item.group, false, item.data.toQJson()});
            // Entered in advance; keys the host refuses are erased again below.
            applied[key] = item;
        }
    }
    if (!toApply.isEmpty()) {
        auto applying = host->applyItems(toApply);
        const QStringList refused = co_await std::move(applying);
        if (!self)
            co_return applied;
        // What the application could not take keeps the local version this pass merged (its
        // old stamp, the base unchanged), so the next pass applies the service's version again
        // instead of uploading the old value over it.
        for (const QString &key : refused) {
            if (!applied.erase(key))
                continue;
            DebugLog::write(QStringLiteral("配置漫游：应用没有接受条目 %1，下次同步再试").arg(key));
            const QString id = RoamCrypto::itemId(dek, key);
            if (const auto mine = local.find(key); mine != local.end())
                store().upsertItem(id, mine->second);
            else
                forgetUnappliedItem(key, dek);
        }
    }
    if (!toDelete.isEmpty()) {
        auto deleting = host->deleteItems(toDelete);
        co_await std::move(deleting);
        if (!self)
            co_return applied;
    }
    if (!secrets.isEmpty()) {
        // The instance list is read after applyItems has finished, so instances that arrived in
        // this same pass already count as present for their secrets.
        QSet<QString> instanceKeys;
        try {
            auto exporting = host->exportItems(false);
            const QList<RoamConfigItem> items = co_await std::move(exporting);
            for (const RoamConfigItem &item : items)
                if (item.key.startsWith(QLatin1String("instance:")))
                    instanceKeys.insert(item.key.mid(9));
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("配置漫游：导出实例列表失败（%1）").arg(QString::fromLatin1(typeid(error).name())));
        }
        if (!self)
            co_return applied;
        for (const auto &[key, value] : secrets) {
            const QString prefix = QStringLiteral("secret.instance:");
            // A secret for an instance unknown on this device is put off and its cached item
            // dropped. If the export failed, the set is empty and all such secrets wait, while
            // secrets with other keys are still written.
            if (key.startsWith(prefix) && key.size() > prefix.size() && !instanceKeys.contains(key.mid(prefix.size()))) {
                DebugLog::write(QStringLiteral("配置漫游：实例在本机还不存在，凭据稍后再写：") + key);
                forgetUnappliedItem(key, dek);
                continue;
            }
            auto writing = host->writeSecret(key, value);
            co_await std::move(writing);
            // The value is read back because only an exact match counts as applied; a missing
            // value compares unequal too.
            auto reading = host->readSecret(key);
            const std::optional<QString> back = co_await std::move(reading);
            if (!self)
                co_return applied;
            if (back != value) {
                DebugLog::write(QStringLiteral("配置漫游：凭据写入没有生效：") + key);
                forgetUnappliedItem(key, dek);
                continue;
            }
            applied[key] = merge.items.at(key);
        }
    }
    co_return applied;
}

// Uploads in two rounds and returns, by key, the blob and revision the service accepted. The first
// round sends everything against the known base, and the second resends only the conflicts that
// ours wins.
QCoro::Task<std::map<QString, RoamEngine::Accepted>> RoamEngine::push(const RoamMergeResult &merge, const QByteArray &dek)
{
    std::map<QString, Accepted> accepted;
    if (merge.upload.empty())
        co_return accepted;
    QPointer<RoamEngine> self(this);
    QHash<QString, QString> keyById;
    QHash<QString, QString> blobById;
    QList<RoamPushItem> queue;
    for (const QString &key : merge.upload) {
        const auto found = merge.items.find(key);
        if (found == merge.items.end())
            continue;
        const QString id = RoamCrypto::itemId(dek, key);
        const std::optional<RoamBaseRow> base = store().base(id);
        const qint64 baseRev = base ? base->rev : 0;
        // The blob is sealed for the revision after the base: base 7 gives 8, and an item without
        // a base is sealed for 1.
        const QString blob = RoamCrypto::sealItem(dek, id, found->second.envelopeText(), _options.random, baseRev + 1);
        queue.append(RoamPushItem{id, baseRev, blob});
        keyById.insert(id, key);
        blobById.insert(id, blob);
    }
    // Responses speak in item ids, so they are mapped back to keys and unknown ids are ignored.
    // The blob is looked up at call time, which yields the resealed one after the second round.
    const auto absorb = [&](const RoamPushResponse &response) {
        for (auto it = response.accepted.begin(); it != response.accepted.end(); ++it)
            if (keyById.contains(it.key()))
                accepted[keyById.value(it.key())] = Accepted{blobById.value(it.key()), it.value()};
    };
    QMap<QString, RoamRemoteItem> conflicts;
    for (const QList<RoamPushItem> &batch : batches(queue, kBatchSize)) {
        auto pushing = transport().push(batch);
        const RoamPushResponse response = co_await std::move(pushing);
        if (!self)
            co_return accepted;
        absorb(response);
        conflicts.insert(response.conflicts);
    }

    QList<RoamPushItem> resend;
    for (auto it = conflicts.begin(); it != conflicts.end(); ++it) {
        const QString id = it.key();
        const RoamRemoteItem &service = it.value();
        if (!keyById.contains(id) || !merge.items.count(keyById.value(id)))
            continue;
        const RoamItem &ours = merge.items.at(keyById.value(id));
        qint64 baseRev = 0;
        if (service.rev != 0) {
            const std::optional<RoamItem> theirs = readBlob(service.blob, dek, id, service.rev);
            // An unreadable service version cannot be compared with ours, so it is marked pending
            // and not overwritten.
            if (!theirs) {
                store().markPending(id, service.rev);
                continue;
            }
            if (serviceWins(*theirs, ours))
                continue; // the next pull brings it
            // Ours won, so it goes out on top of the revision the service reported: a conflict at
            // 9 is resent with base 9 and sealed for 10.
            baseRev = service.rev;
        } else {
            // Revision 0 is handled as the service holding no version, so the old base is dropped
            // and the item is sent as new, with base 0.
            store().deleteBase(id);
            store().clearPending(id);
        }
        const QString blob = RoamCrypto::sealItem(dek, id, ours.envelopeText(), _options.random, baseRev + 1);
        resend.append(RoamPushItem{id, baseRev, blob});
        blobById.insert(id, blob);
    }
    for (const QList<RoamPushItem> &batch : batches(resend, kBatchSize)) {
        auto pushing = transport().push(batch);
        const RoamPushResponse response = co_await std::move(pushing);
        if (!self)
            co_return accepted;
        absorb(response);
        // There is no third round; what conflicts again is only marked pending.
        for (auto it = response.conflicts.begin(); it != response.conflicts.end(); ++it) {
            if (it.value().rev != 0) {
                store().markPending(it.key(), it.value().rev);
            } else {
                store().deleteBase(it.key());
                store().clearPending(it.key());
                store().markPending(it.key(), 0);
            }
        }
    }
    co_return accepted;
}

// Records per item what both sides now agree on. An accepted upload comes before a pulled version,
// and a pulled version counts only if it was applied, so a refused item keeps its old base.
void RoamEngine::persistBase(const RoamMergeResult &merge, const std::map<QString, Accepted> &accepted, const Pulled &pulled,
                             const RoamItemMap &applied, const QByteArray &dek)
{
    for (const auto &[key, item] : merge.items) {
        const QString id = RoamCrypto::itemId(dek, key);
        if (item.secret && !isSecretKey(key)) {
            store().deleteBase(id);
            store().clearPending(id);
            continue;
        }
        if (const auto taken = accepted.find(key); taken != accepted.end()) {
            store().putBase(id, taken->second.rev, taken->second.blob);
            store().clearPending(id);
        } else if (const auto entry = pulled.entries.find(key); entry != pulled.entries.end() && applied.count(key)) {
            store().putBase(id, entry->second.rev, entry->second.blob);
            store().clearPending(id);
        } else if (merge.upload.count(key)) {
            const std::optional<RoamBaseRow> base = store().base(id);
            // An upload that was not accepted stays pending at its base revision, or at 0 without
            // one.
            store().markPending(id, base ? base->rev : 0);
        }
    }
    for (const QString &key : merge.dropped)
        forgetLocal(key, RoamCrypto::itemId(dek, key));
    // Written last, so an exception above leaves the stored epoch and sync time as they were.
    writeSyncMeta();
}

QCoro::Task<void> RoamEngine::purgeTombstones(const RoamMergeResult &merge, const QByteArray &dek)
{
    if (merge.remove.empty())
        co_return;
    QPointer<RoamEngine> self(this);
    QList<RoamDeleteItem> queue;
    for (const QString &key : merge.remove) {
        const QString id = RoamCrypto::itemId(dek, key);
        // The delete request names the base revision, so a tombstone without a base is not sent.
        if (const std::optional<RoamBaseRow> base = store().base(id))
            queue.append(RoamDeleteItem{id, base->rev});
    }
    QSet<QString> gone;
    for (const QList<RoamDeleteItem> &batch : batches(queue, kBatchSize)) {
        auto removing = transport().remove(batch);
        const RoamDeleteResponse response = co_await std::move(removing);
        if (!self)
            co_return;
        gone.unite(response.deleted);
        // A conflict at revision 0 counts as already gone; other conflicts keep their local
        // records.
        for (auto it = response.conflicts.begin(); it != response.conflicts.end(); ++it)
            if (it.value().rev == 0)
                gone.insert(it.key());
    }
    for (const QString &id : gone) {
        store().deleteItem(id);
        store().deleteBase(id);
        store().clearPending(id);
    }
}

} // namespace tavrin
