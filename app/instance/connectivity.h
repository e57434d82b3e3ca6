#pragma once

#include "platform/async/stream.h"

#include <QList>
#include <QObject>

#include <memory>

// One kind of network connection the device reports; `none` means offline.
enum class ConnectivityResult { none, wifi, ethernet, mobile, other };

// The device's network connections: the current results and a stream of every new result
// list. An empty list means the state is unknown and counts as online.
class Connectivity {
public:
    virtual ~Connectivity();
    virtual QList<ConnectivityResult> current() const = 0;
    virtual Stream<QList<ConnectivityResult>> changes() const = 0;

    // True when the list is empty or holds any result other than `none`.
    static bool isOnline(const QList<ConnectivityResult> &results);
};

// Connectivity from QNetworkInformation. Without a backend the results stay empty (online).
class SystemConnectivity final : public QObject, public Connectivity {
    Q_OBJECT
public:
    explicit SystemConnectivity(QObject *parent = nullptr);
    ~SystemConnectivity() override;

    QList<ConnectivityResult> current() const override;
    Stream<QList<ConnectivityResult>> changes() const override { return _changes.stream(); }

private:
    StreamController<QList<ConnectivityResult>> _changes;
};

// Connectivity set by hand (tests, platforms without a connectivity service).
class ManualConnectivity final : public Connectivity {
public:
    explicit ManualConnectivity(QList<ConnectivityResult> results = {}) : _results(std::move(results)) {}
    ~ManualConnectivity() override;

    QList<ConnectivityResult> current() const override { return _results; }
    Stream<QList<ConnectivityResult>> changes() const override { return _changes.stream(); }
    void set(QList<ConnectivityResult> results);

private:
    QList<ConnectivityResult> _results;
    StreamController<QList<ConnectivityResult>> _changes;
};
