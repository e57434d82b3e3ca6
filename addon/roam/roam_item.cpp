/*
 * Converts roamed settings items to and from versioned JSON envelopes, and merges three item maps
 * into sets of keys for the caller to act on. Parsing insists on the fields that the merge depends
 * on and tolerates gaps in the rest, while unknown members travel through extras and are written
 * back. The merge does no I/O and takes the current time as a parameter. It judges versions by
 * stamp alone, so two items with the same time and device id count as equal whatever their data.
 */
#include "roam/roam_item.h"

#include "platform/json/ordered_json_reader.h"

#include <QStringList>

namespace tavrin {
namespace {

// Has to name every member toEnvelope writes itself: a name left out here would be parsed into
// extras as well as into its own field.
const QStringList &knownKeys()
{
    static const QStringList keys = {QStringLiteral("v"),    QStringLiteral("key"),       QStringLiteral("group"),
                                     QStringLiteral("secret"), QStringLiteral("data"),    QStringLiteral("updatedAt"),
                                     QStringLiteral("deviceId"), QStringLiteral("deleted")};
    return keys;
}

// The returned pointer points into `object` and is valid no longer than it; with repeated names
// the first one wins.
const OrderedJson *member(const OrderedJson::Object &object, const QString &name)
{
    for (const auto &[key, value] : object)
        if (key == name)
            return &value;
    return nullptr;
}

// Folds absent, non-text and empty into one empty result, so the caller needs a single isEmpty
// test.
QString nonEmptyText(const OrderedJson *value)
{
    if (!value || !value->asString())
        return {};
    return *value->asString();
}

bool isTrue(const OrderedJson *value)
{
    return value && value->asBool() == std::optional<bool>(true);
}

// The winner of a local and a remote version: the later time, then the greater device id,
// then the remote one.
const RoamItem *winnerOf(const RoamItem *local, const RoamItem *remote)
{
    if (!local)
        return remote;
    if (!remote)
        return local;
    if (local->updatedAt != remote->updatedAt)
        return local->updatedAt > remote->updatedAt ? local : remote;
    // The comparison is strict so that a full tie goes to the remote version, which keeps the
    // merge from uploading what the service already has.
    return local->deviceId > remote->deviceId ? local : remote;
}

// Hands out a pointer to the map's own item, not a copy; mergeRoam later tells who won by
// comparing these pointers.
template<typename Map>
const RoamItem *find(const Map &map, const QString &key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

std::optional<RoamItem> RoamItem::fromEnvelope(const QByteArray &text)
{
    OrderedJson root;
    try {
        root = readOrderedJson(QString::fromUtf8(text).toUtf8());
    } catch (const JsonParseError &) {
        return std::nullopt;
    }
    const auto *object = root.asObject();
    if (!object)
        return std::nullopt;
    const OrderedJson *version = member(*object, QStringLiteral("v"));
    const OrderedJson *updatedAt = member(*object, QStringLiteral("updatedAt"));
    const OrderedJson *data = member(*object, QStringLiteral("data"));
    RoamItem item;
    item.key = nonEmptyText(member(*object, QStringLiteral("key")));
    item.deviceId = nonEmptyText(member(*object, QStringLiteral("deviceId")));
    // Passing this test is what permits the unchecked dereferences of updatedAt and data below.
    if (!version || version->asInteger() != std::optional<qint64>(1) || item.key.isEmpty() || item.deviceId.isEmpty()
        || !updatedAt || !updatedAt->asExactInteger() || !data || !data->isObject())
        return std::nullopt;
    item.updatedAt = *updatedAt->asExactInteger();
    // A missing or non-text group is tolerated and leaves the group empty.
    if (const OrderedJson *group = member(*object, QStringLiteral("group")); group && group->asString())
        item.group = *group->asString();
    item.secret = isTrue(member(*object, QStringLiteral("secret")));
    item.deleted = isTrue(member(*object, QStringLiteral("deleted")));
    item.data = *data;
    for (const auto &[key, value] : *object)
        if (!knownKeys().contains(key))
            item.extras.insert(key, value);
    return item;
}

OrderedJson RoamItem::toEnvelope() const
{
    OrderedJson envelope = OrderedJson::object();
    if (const auto *members = extras.asObject())
        for (const auto &[key, value] : *members)
            envelope.insert(key, value);
    envelope.insert(QStringLiteral("v"), 1);
    envelope.insert(QStringLiteral("key"), key);
    envelope.insert(QStringLiteral("group"), group);
    // Written only when true, because fromEnvelope reads an absent mark as false; "deleted" below
    // works the same way.
    if (secret)
        envelope.insert(QStringLiteral("secret"), true);
    // A tombstone sheds its data, so a removed credential does not travel on; other non-object
    // data becomes {} because fromEnvelope would reject the envelope otherwise.
    envelope.insert(QStringLiteral("data"), deleted || !data.isObject() ? OrderedJson::object() : data);
    envelope.insert(QStringLiteral("updatedAt"), updatedAt);
    envelope.insert(QStringLiteral("deviceId"), deviceId);
    if (deleted)
        envelope.insert(QStringLiteral("deleted"), true);
    return envelope;
}

QByteArray RoamItem::envelopeText() const
{
    return toEnvelope().toJson();
}

QString RoamItem::toString() const
{
    QString text = QStringLiteral("RoamItem(") + key + QStringLiteral(", ") + QString::number(updatedAt)
                   + QStringLiteral(", ") + deviceId;
    if (deleted)
        text += QStringLiteral(", 墓碑");
    if (secret)
        text += QStringLiteral(", secret");
    return text + QLatin1Char(')');
}

QString RoamMergeResult::toString() const
{
    return QStringLiteral("RoamMergeResult(items: %1, apply: %2, upload: %3, delete: %4, skipped: %5, dropped: %6)")
        .arg(items.size())
        .arg(apply.size())
        .arg(upload.size())
        .arg(remove.size())
        .arg(skipped.size())
        .arg(dropped.size());
}

RoamMergeResult mergeRoam(const RoamItemMap &base, const RoamItemMap &local, const RoamItemMap &remote,
                          const RoamKeySet &skippedKeys, qint64 nowMs, qint64 tombstoneLifetimeMs)
{
    RoamKeySet keys;
    for (const auto *map : {&base, &local, &remote})
        for (const auto &entry : *map)
            keys.insert(entry.first);

    RoamMergeResult result;
    result.skipped = skippedKeys;
    for (const QString &key : keys) {
        const RoamItem *l = find(local, key);
        const RoamItem *r = find(remote, key);
        const RoamItem *b = find(base, key);
        // Without this early exit, a remote version that cannot be opened would look like a
        // missing one, and the key could be dropped or uploaded over it.
        if (skippedKeys.count(key)) {
            if (l)
                result.items.emplace(key, *l);
            continue;
        }
        // Example: base and local both stamped 1000 by "a" with no remote item means the service
        // let it go, so it is dropped; a local edit at 2000 fails this test and is uploaded
        // instead.
        if (!r && b && l && l->sameVersion(*b)) {
            result.dropped.insert(key);
            continue;
        }
        const RoamItem *w = winnerOf(l, r);
        // A key found only in base has no version left on either side and leaves no trace in the
        // result.
        if (!w)
            continue;
        result.items.emplace(key, *w);
        if (!l || !w->sameVersion(*l))
            result.apply.insert(key);
        if (w == l) {
            // With base and remote at 1000 and local at 2000, changedHere causes the upload. With
            // base and local at 2000 and remote at 1500, serviceDiffers does, bringing a lagging
            // service back up.
            const bool changedHere = !b || !l->sameVersion(*b);
            const bool serviceDiffers = !r || !b || !r->sameVersion(*b);
            if (changedHere || serviceDiffers)
                result.upload.insert(key);
        }
        // Strictly greater: with the default lifetime, a tombstone stamped 1000 is kept at
        // 2592001000 and purged one millisecond later. The key stays in items and can be in upload
        // as well.
        if (w->deleted && nowMs - w->updatedAt > tombstoneLifetimeMs)
            result.remove.insert(key);
    }
    return result;
}

} // namespace tavrin
