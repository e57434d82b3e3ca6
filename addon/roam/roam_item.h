#pragma once

#include "platform/json/json.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <set>

namespace tavrin {

// One roamed settings item, and its JSON envelope: the plain text that roaming seals for the
// service and caches locally. (`updatedAt`, `deviceId`) is the item's version stamp.
struct RoamItem {
    QString key;
    QString group;
    bool secret = false;  // `data` holds a credential under "value"
    bool deleted = false; // a tombstone: the setting was removed on the device that wrote it
    OrderedJson data = OrderedJson::object();
    qint64 updatedAt = 0; // ms since the Unix epoch, by the writing device's clock
    QString deviceId;
    // Every top-level envelope member this version does not know, in its order, so that items
    // written by newer versions survive being read and written again.
    OrderedJson extras = OrderedJson::object();

    // Version 1 envelope text → item, or none: "v" must be 1, "key" and "deviceId" non-empty
    // texts, "updatedAt" a number written as an integer, "data" an object. Never throws;
    // malformed UTF-8 is replaced, so damaged bytes end as a parse failure.
    static std::optional<RoamItem> fromEnvelope(const QByteArray &text);
    // Extras first, then "v", "key", "group", "secret" (secret items only), "data" ({} for a
    // tombstone), "updatedAt", "deviceId", "deleted" (tombstones only).
    OrderedJson toEnvelope() const;
    // The envelope as compact JSON text (UTF-8).
    QByteArray envelopeText() const;

    bool sameVersion(const RoamItem &other) const { return updatedAt == other.updatedAt && deviceId == other.deviceId; }
    // Key, stamp and marks ("墓碑", "secret"); never the data.
    QString toString() const;
};

// Keys in ascending code-unit order.
using RoamItemMap = std::map<QString, RoamItem>;
using RoamKeySet = std::set<QString>;

// What the three-way merge decided; every collection iterates in ascending key order.
struct RoamMergeResult {
    RoamItemMap items;   // the winner of every key that still exists
    RoamKeySet apply;    // the winner differs from the local version: write it into the application
    RoamKeySet upload;   // the local version won: send it to the service
    RoamKeySet remove;   // the winner is a tombstone past its lifetime: purge it from the service
    RoamKeySet skipped;  // the service holds a version this device cannot open
    RoamKeySet dropped;  // gone from the service and unchanged here since the last agreement: forget it

    // The size of each collection under its name.
    QString toString() const;
};

inline constexpr qint64 kRoamTombstoneLifetimeMs = 2'592'000'000; // 30 days

// The pure three-way merge of `base` (the last version this device and the service agreed on),
// `local` (this device now) and `remote` (the service now). The later `updatedAt` wins; on equal
// times the greater device id; on equal stamps the service's version.
RoamMergeResult mergeRoam(const RoamItemMap &base, const RoamItemMap &local, const RoamItemMap &remote,
                          const RoamKeySet &skippedKeys, qint64 nowMs, qint64 tombstoneLifetimeMs = kRoamTombstoneLifetimeMs);

} // namespace tavrin
