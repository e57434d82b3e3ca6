/*
 * Answers the signed roaming requests of the fake add-on service from memory. The constructor
 * registers one handler per name in kPaths, and each handler passes its request to State::answer,
 * which looks for a scripted failure, checks the body's version and then picks a branch by name.
 * The accessors used by tests work on that same State under its mutex, so they can run while the
 * peer's threads serve requests. Pairings go through their states in a fixed order, and items and
 * keyring writes are guarded by revision and epoch.
 */
#include "support/fake_roam_routes.h"

#include "support/fake_addon_service.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QUuid>

struct FakeRoamRoutes::State {
    mutable QMutex mutex;
    // Zero until the first keyring/put, which makes it 1 even when it does not replace anything.
    qint64 epoch = 0;
    QHash<QString, Item> items;
    QList<QString> order; // item ids in the order first stored
    QString recoveryWrapped;
    QList<std::pair<QString, QJsonObject>> devices; // device id → {"deviceId", "pubkey", "wrapped", "epoch"}
    QList<Pairing> pairings;
    // Scripted replies by full path. A used-up list stays in the hash, so answer() also has to
    // check for an empty one.
    QHash<QString, QList<PeerReply>> failures;
    // Zero stands for the system clock, so a test cannot set the time to 0 itself.
    qint64 nowMs = 0;
    int maxItems = 1000;

    // Takes no lock: answer() calls it with the mutex held, and a QMutex locked twice by one
    // thread deadlocks.
    qint64 now() const { return nowMs ? nowMs : QDateTime::currentMSecsSinceEpoch(); }
    PeerReply answer(const QString &path, const PeerRequest &request);
};

namespace {

PeerReply ok(const QJsonObject &object)
{
    return PeerReply::json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The code goes in last, so it wins over a "code" in `extra`. A stale epoch, for instance, gives
// {"code":"roam_epoch_conflict","epoch":3} with status 409.
PeerReply error(const char *code, int status, const QJsonObject &extra = {})
{
    QJsonObject body = extra;
    body.insert(QStringLiteral("code"), QString::fromLatin1(code));
    return PeerReply::json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

// For an id that is not stored, callers pass a default Item, so the conflict shows revision 0 and
// an empty blob.
QJsonObject remote(const QString &id, const FakeRoamRoutes::Item &item)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("rev"), item.rev}, {QStringLiteral("blob"), item.blob}};
}

// A name added here also needs a branch in answer(); without one it ends up in the pairing lookup
// near the end.
const QStringList kPaths = {QStringLiteral("state"),        QStringLiteral("pull"),         QStringLiteral("push"),
                            QStringLiteral("delete"),       QStringLiteral("reset"),        QStringLiteral("keyring"),
                            QStringLiteral("keyring/put"),  QStringLiteral("pair/start"),   QStringLiteral("pair/pending"),
                            QStringLiteral("pair/accept"),  QStringLiteral("pair/finish"),  QStringLiteral("pair/result"),
                            QStringLiteral("pair/cancel")};

} // namespace

// Holds the mutex for the whole request, so a batch is never mixed with another request or with a
// test's change.
PeerReply FakeRoamRoutes::State::answer(const QString &path, const PeerRequest &request)
{
    QMutexLocker lock(&mutex);
    // Comes before the body is looked at, so even a malformed request uses up one reply. With two
    // replies queued, the third request is handled normally.
    if (auto failing = failures.find(path); failing != failures.end() && !failing->isEmpty())
        return failing->takeFirst();
    const QJsonObject body = request.json().toObject();
    // A missing "v" or the text "1" is refused too, since the value has to be the number 1.
    if (body.value(QStringLiteral("v")) != QJsonValue(1))
        return error("roam_unsupported_version", 400);
    const QString caller = request.header(QStringLiteral("x-tavrin-device"));
    // "/v1/roam/pair/start" becomes "pair/start"; the prefix has to be the one the constructor
    // puts in front.
    const QString name = path.mid(QStringLiteral("/v1/roam/").size());

    if (name == QLatin1String("state"))
        return ok({{QStringLiteral("items"), items.size()}, {QStringLiteral("epoch"), epoch}, {QStringLiteral("bytes"), 0}});
    if (name == QLatin1String("pull")) {
        QJsonArray list;
        // Walks `order` because a QHash has no stable order, and tests would otherwise see the
        // items shuffled.
        for (const QString &id : order)
            if (items.contains(id))
                list.append(remote(id, items.value(id)));
        return ok({{QStringLiteral("items"), list}, {QStringLiteral("epoch"), epoch}});
    }
    if (name == QLatin1String("push")) {
        const QJsonArray sent = body.value(QStringLiteral("items")).toArray();
        if (sent.size() > 64)
            return error("roam_too_many_items", 400);
        QJsonArray accepted;
        QJsonArray conflicts;
        // Each item is judged alone: a conflict does not stop the ones after it. With revision 3
        // stored, a baseRev of 3 stores revision 4, while 2 returns revision 3 and its blob as a
        // conflict.
        for (const QJsonValue &value : sent) {
            const QJsonObject item = value.toObject();
            const QString id = item.value(QStringLiteral("id")).toString();
            const qint64 baseRev = item.value(QStringLiteral("baseRev")).toInteger();
            // An unknown id yields revision 0, so a new item must come with baseRev 0 (or none,
            // which reads as 0) and starts at revision 1.
            const Item current = items.value(id);
            if (baseRev != current.rev) {
                conflicts.append(remote(id, current));
                continue;
            }
            // Only new ids count against the limit; a full store still takes new revisions of what
            // it holds.
            if (!items.contains(id) && items.size() >= maxItems)
                return error("roam_too_many_items", 400);
            items.insert(id, Item{current.rev + 1, item.value(QStringLiteral("blob")).toString()});
            if (!order.contains(id))
                order.append(id);
            accepted.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("rev"), current.rev + 1}});
        }
        return ok({{QStringLiteral("accepted"), accepted}, {QStringLiteral("conflicts"), conflicts}});
    }
    if (name == QLatin1String("delete")) {
        QJsonArray deleted;
        QJsonArray conflicts;
        for (const QJsonValue &value : body.value(QStringLiteral("items")).toArray()) {
            const QJsonObject item = value.toObject();
            const QString id = item.value(QStringLiteral("id")).toString();
            const Item current = items.value(id);
            // The contains() test matters for baseRev 0, which would match the default revision of
            // an unknown id and report it as deleted.
            if (!items.contains(id) || item.value(QStringLiteral("baseRev")).toInteger() != current.rev) {
                conflicts.append(remote(id, current));
                continue;
            }
            items.remove(id);
            // An id pushed again later starts over at revision 1 and at the end of the list.
            order.removeAll(id);
            deleted.append(id);
        }
        return ok({{QStringLiteral("deleted"), deleted}, {QStringLiteral("conflicts"), conflicts}});
    }
    if (name == QLatin1String("reset")) {
        if (body.value(QStringLiteral("confirm")).toString() != QLatin1String("RESET"))
            return error("bad_input", 400);
        items.clear();
        order.clear();
        recoveryWrapped.clear();
        devices.clear();
        // Counts on instead of going back to 0, so a keyring/put that still expects the epoch
        // before the reset gets a conflict. Pairings, scripted failures and the clock are left as
        // they are.
        ++epoch;
        return ok({{QStringLiteral("epoch"), epoch}});
    }
    if (name == QLatin1String("keyring")) {
        QJsonArray list;
        for (const auto &[id, device] : devices)
            list.append(device);
        QJsonObject ring{{QStringLiteral("epoch"), epoch},
                         {QStringLiteral("recovery"), !recoveryWrapped.isEmpty()},
                         {QStringLiteral("devices"), list}};
        if (!recoveryWrapped.isEmpty())
            ring.insert(QStringLiteral("recoveryWrapped"), recoveryWrapped);
        return ok(ring);
    }
    if (name == QLatin1String("keyring/put")) {
        const QJsonValue expected = body.value(QStringLiteral("expectedEpoch"));
        // Without isDouble() a missing "expectedEpoch" would read as 0 and pass on a fresh
        // keyring. The reply carries the current epoch so that the caller can catch up.
        if (!expected.isDouble() || expected.toInteger() != epoch)
            return error("roam_epoch_conflict", 409, {{QStringLiteral("epoch"), epoch}});
        const bool replace = body.value(QStringLiteral("replace")) == QJsonValue(true);
        // Runs before the entries are read, because each device entry is stamped with the
        // resulting epoch. From epoch 3, a replacing put gives 4 and an empty ring to fill; any
        // other put stays at 3 and adds to the ring.
        if (replace) {
            devices.clear();
            recoveryWrapped.clear();
            ++epoch;
        } else if (epoch == 0) {
            epoch = 1;
        }
        for (const QJsonValue &value : body.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString kind = entry.value(QStringLiteral("kind")).toString();
            const QString wrapped = entry.value(QStringLiteral("wrapped")).toString();
            if (wrapped.isEmpty() || wrapped.size() > 512)
                return error("bad_input", 400);
            // Every other kind is taken as a device entry.
            if (kind == QLatin1String("recovery")) {
                recoveryWrapped = wrapped;
                continue;
            }
            const QString ref = entry.value(QStringLiteral("ref")).toString();
            const QJsonObject device{{QStringLiteral("deviceId"), ref},
                                     {QStringLiteral("pubkey"), entry.value(QStringLiteral("pubkey")).toString()},
                                     {QStringLiteral("wrapped"), wrapped},
                                     {QStringLiteral("epoch"), epoch}};
            // A device already in the ring is overwritten in place, so there is one entry per id.
            auto found = std::find_if(devices.begin(), devices.end(), [&](const auto &pair) { return pair.first == ref; });
            if (found != devices.end())
                found->second = device;
            else
                devices.append({ref, device});
        }
        return ok({{QStringLiteral("epoch"), epoch}});
    }

    // The pairing relay.
    if (name == QLatin1String("pair/start")) {
        Pairing pairing;
        pairing.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        pairing.state = QStringLiteral("pending");
        pairing.newPub = body.value(QStringLiteral("newPub")).toString();
        pairing.newStaticPub = body.value(QStringLiteral("newStaticPub")).toString();
        pairing.deviceName = body.value(QStringLiteral("deviceName")).toString();
        pairing.newDeviceId = caller;
        // Five minutes: with the clock set to 1000, the pairing expires at 301000.
        pairing.expiresAtMs = now() + 300'000;
        pairings.append(pairing);
        return ok({{QStringLiteral("pairingId"), pairing.id}, {QStringLiteral("expiresAt"), pairing.expiresAtMs}});
    }
    if (name == QLatin1String("pair/pending")) {
        QJsonArray list;
        for (const Pairing &pairing : pairings) {
            // A device is not shown its own request. The expiry moment itself counts as expired: a
            // pairing ending at 301000 is listed at 300999 but not at 301000.
            if (pairing.state != QLatin1String("pending") || pairing.expiresAtMs <= now() || pairing.newDeviceId == caller)
                continue;
            // The expiry goes out as UTC text here, while pair/start sends it as a number of
            // milliseconds.
            list.append(QJsonObject{{QStringLiteral("pairingId"), pairing.id},
                                    {QStringLiteral("newPub"), pairing.newPub},
                                    {QStringLiteral("newStaticPub"), pairing.newStaticPub},
                                    {QStringLiteral("newDeviceId"), pairing.newDeviceId},
                                    {QStringLiteral("deviceName"), pairing.deviceName},
                                    {QStringLiteral("expiresAt"), QDateTime::fromMSecsSinceEpoch(pairing.expiresAtMs, Qt::UTC)
                                                                      .toString(Qt::ISODateWithMs)}});
        }
        return ok({{QStringLiteral("pairings"), list}});
    }
    // The remaining names work on an existing pairing, so they share the lookup and the expiry
    // check.
    const QString pairingId = body.value(QStringLiteral("pairingId")).toString();
    auto found = std::find_if(pairings.begin(), pairings.end(), [&](const Pairing &p) { return p.id == pairingId; });
    if (found == pairings.end())
        return error("roam_pairing_not_found", 404);
    Pairing &pairing = *found;
    // A finished or cancelled pairing no longer expires, so pair/result can still be read after
    // the deadline.
    const bool sealed = pairing.state == QLatin1String("done") || pairing.state == QLatin1String("cancelled");
    if (!sealed && pairing.expiresAtMs <= now())
        return error("roam_pairing_expired", 410);
    if (name == QLatin1String("pair/accept")) {
        // A second accept gets 409, so the first "oldPub" stands.
        if (pairing.state != QLatin1String("pending"))
            return error("roam_pairing_conflict", 409);
        pairing.oldPub = body.value(QStringLiteral("oldPub")).toString();
        pairing.state = QStringLiteral("accepted");
        return ok({{QStringLiteral("ok"), true}});
    }
    if (name == QLatin1String("pair/finish")) {
        if (pairing.state != QLatin1String("accepted"))
            return error("roam_pairing_conflict", 409);
        pairing.wrapped = body.value(QStringLiteral("wrapped")).toString();
        pairing.state = QStringLiteral("done");
        return ok({{QStringLiteral("ok"), true}});
    }
    if (name == QLatin1String("pair/result")) {
        // The reply grows with the pairing: the state alone at first, then "oldPub" after accept
        // and "wrapped" after finish.
        QJsonObject result{{QStringLiteral("state"), pairing.state}};
        if (!pairing.oldPub.isEmpty())
            result.insert(QStringLiteral("oldPub"), pairing.oldPub);
        if (!pairing.wrapped.isEmpty())
            result.insert(QStringLiteral("wrapped"), pairing.wrapped);
        return ok(result);
    }
    if (name == QLatin1String("pair/cancel")) {
        // A finished pairing stays "done", yet the caller still gets "ok"; cancelling twice does
        // no harm.
        if (pairing.state != QLatin1String("done"))
            pairing.state = QStringLiteral("cancelled");
        return ok({{QStringLiteral("ok"), true}});
    }
    return error("bad_input", 400);
}

FakeRoamRoutes::FakeRoamRoutes(FakeAddonService &service) : _state(std::make_shared<State>())
{
    for (const QString &name : kPaths) {
        const QString path = QStringLiteral("/v1/roam/") + name;
        // The handler holds its own reference to the state and not `this`, so it stays valid after
        // this object is gone.
        std::shared_ptr<State> state = _state;
        service.signedRoute(path, [state, path](const PeerRequest &request) { return state->answer(path, request); });
    }
}

FakeRoamRoutes::~FakeRoamRoutes() = default;

qint64 FakeRoamRoutes::epoch() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->epoch;
}

void FakeRoamRoutes::setEpoch(qint64 epoch)
{
    QMutexLocker lock(&_state->mutex);
    _state->epoch = epoch;
}

QHash<QString, FakeRoamRoutes::Item> FakeRoamRoutes::items() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->items;
}

// Skips the revision check and the item limit. After setItem(id, 7, …) a push needs baseRev 7 and
// stores revision 8.
void FakeRoamRoutes::setItem(const QString &id, qint64 rev, const QString &blob)
{
    QMutexLocker lock(&_state->mutex);
    _state->items.insert(id, Item{rev, blob});
    if (!_state->order.contains(id))
        _state->order.append(id);
}

QHash<QString, QString> FakeRoamRoutes::keyringDevices() const
{
    QMutexLocker lock(&_state->mutex);
    QHash<QString, QString> devices;
    for (const auto &[id, device] : _state->devices)
        devices.insert(id, device.value(QStringLiteral("pubkey")).toString());
    return devices;
}

bool FakeRoamRoutes::hasRecovery() const
{
    QMutexLocker lock(&_state->mutex);
    return !_state->recoveryWrapped.isEmpty();
}

QList<FakeRoamRoutes::Pairing> FakeRoamRoutes::pairings() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->pairings;
}

// `edit` runs with the mutex held, so it must not call back into this object. An unknown id
// changes nothing.
void FakeRoamRoutes::editPairing(const QString &id, const std::function<void(Pairing &)> &edit)
{
    QMutexLocker lock(&_state->mutex);
    for (Pairing &pairing : _state->pairings)
        if (pairing.id == id)
            edit(pairing);
}

// `path` is the full one, such as "/v1/roam/push"; a bare "push" would match no request.
void FakeRoamRoutes::failNext(const QString &path, PeerReply reply)
{
    QMutexLocker lock(&_state->mutex);
    _state->failures[path].append(std::move(reply));
}

// Stored expiry times do not move, so setting the clock ahead makes open pairings expire. Zero
// returns to the system time.
void FakeRoamRoutes::setNowMs(qint64 ms)
{
    QMutexLocker lock(&_state->mutex);
    _state->nowMs = ms;
}

void FakeRoamRoutes::setMaxItems(int max)
{
    QMutexLocker lock(&_state->mutex);
    _state->maxItems = max;
}
