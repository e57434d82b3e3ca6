#pragma once

#include "support/test_peer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class FakeAddonService;

// The roaming endpoints ("/v1/roam/…") of the add-on's fake service, every one signed: sealed
// items with revisions (a stale base revision is a conflict), a keyring with a key epoch (a
// stale "expectedEpoch" gets 409 "roam_epoch_conflict"; only a replacing put starts a new
// epoch), the pairing relay between a new and an old device, and reset. One account: every
// device the service accepts belongs to it. Handlers run on the peer's threads; the state is
// guarded.
class FakeRoamRoutes {
public:
    // A pairing as the relay keeps it; `state` is "pending", "accepted", "done" or "cancelled".
    struct Pairing {
        QString id;
        QString state;
        QString newPub;
        QString newStaticPub;
        QString deviceName;
        QString newDeviceId;
        QString oldPub;
        QString wrapped;
        qint64 expiresAtMs = 0;
    };
    struct Item {
        qint64 rev = 0;
        QString blob;
    };

    // Adds the routes to `service`.
    explicit FakeRoamRoutes(FakeAddonService &service);
    ~FakeRoamRoutes();

    qint64 epoch() const;
    void setEpoch(qint64 epoch);
    QHash<QString, Item> items() const;
    void setItem(const QString &id, qint64 rev, const QString &blob);
    // The keyring's device entries: device id → its public key.
    QHash<QString, QString> keyringDevices() const;
    bool hasRecovery() const;
    QList<Pairing> pairings() const;
    // The pairing's fields as the test wants them (an all-zero key, a missing wrap, …).
    void editPairing(const QString &id, const std::function<void(Pairing &)> &edit);
    // The next request to `path` gets `reply` instead (one per call, in order), after its
    // signature was checked.
    void failNext(const QString &path, PeerReply reply);
    // The relay's "now" in milliseconds (the system time until set).
    void setNowMs(qint64 ms);
    // The service refuses a push that would hold more than this many items.
    void setMaxItems(int max);

private:
    struct State;
    std::shared_ptr<State> _state;
};
