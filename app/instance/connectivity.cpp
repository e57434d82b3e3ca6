/*
 * Maps Qt's network information to a list of connection kinds and publishes a new list when
 * reachability or the transport medium changes. Both current() and the change signals go through
 * resultsOf(), so they follow the same mapping. Its lists hold at most one entry, and an empty one
 * stands for an unknown state.
 */
#include "instance/connectivity.h"

#include <QNetworkInformation>

Connectivity::~Connectivity() = default;

bool Connectivity::isOnline(const QList<ConnectivityResult> &results)
{
    if (results.isEmpty())
        return true;
    for (ConnectivityResult result : results) {
        if (result != ConnectivityResult::none)
            return true;
    }
    return false;
}

namespace {

QList<ConnectivityResult> resultsOf(const QNetworkInformation *info)
{
    if (!info)
        return {};
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        return {};
    case QNetworkInformation::Reachability::Disconnected:
        return {ConnectivityResult::none};
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        // Local and Site reachability count as connected too: Site over WiFi gives {wifi}, which
        // isOnline() accepts.
        break;
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        return {ConnectivityResult::wifi};
    case QNetworkInformation::TransportMedium::Ethernet:
        return {ConnectivityResult::ethernet};
    case QNetworkInformation::TransportMedium::Cellular:
        return {ConnectivityResult::mobile};
    default:
        return {ConnectivityResult::other};
    }
}

} // namespace

SystemConnectivity::SystemConnectivity(QObject *parent) : QObject(parent)
{
    // The load may fail; the null check that follows covers that, and current() then returns an
    // empty list.
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    if (auto *info = QNetworkInformation::instance()) {
        // Reads both values again, since each signal carries only one of them.
        auto report = [this] { _changes.add(resultsOf(QNetworkInformation::instance())); };
        connect(info, &QNetworkInformation::reachabilityChanged, this, report);
        connect(info, &QNetworkInformation::transportMediumChanged, this, report);
    }
}

SystemConnectivity::~SystemConnectivity()
{
    _changes.close();
}

QList<ConnectivityResult> SystemConnectivity::current() const
{
    return resultsOf(QNetworkInformation::instance());
}

ManualConnectivity::~ManualConnectivity()
{
    _changes.close();
}

void ManualConnectivity::set(QList<ConnectivityResult> results)
{
    // Stored before publishing, so a listener that calls current() sees the new list.
    _results = results;
    _changes.add(std::move(results));
}
