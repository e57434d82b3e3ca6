#pragma once

#include "platform/async/stream.h"
#include "platform/json/json.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One roamed setting.
struct RoamConfigItem {
    QString key;
    QString group;
    bool secret = false; // the data holds a secret
    QJsonValue data;

    bool operator==(const RoamConfigItem &) const = default;
    // {"key", "group", "secret", "data"} in that order.
    OrderedJson toJson() const;
    QString toString() const;
};

// A local settings change; carries nothing.
struct RoamConfigChange {};

// The core's settings as the add-on's roaming exports and applies them.
class RoamConfigHost {
public:
    virtual ~RoamConfigHost() = default;

    virtual QCoro::Task<QList<RoamConfigItem>> exportItems(bool includeSecrets) = 0;
    // Writes the items one by one, in order. An item whose write fails is logged and skipped;
    // the answer lists the keys of those items, so that roaming does not record them as taken.
    virtual QCoro::Task<QStringList> applyItems(QList<RoamConfigItem> items) = 0;
    virtual QCoro::Task<void> deleteItems(QStringList keys) = 0;
    virtual QCoro::Task<std::optional<QString>> readSecret(QString key) = 0;
    virtual QCoro::Task<void> writeSecret(QString key, QString value) = 0;
    // One event for every local settings change.
    virtual Stream<RoamConfigChange> changes() const = 0;
};

// The roaming identity of an instance: scheme://host[:port]|address, or none when the base
// address or the e-mail address cannot make one.
std::optional<QString> roamInstanceKey(const QString &baseAddress, const QString &emailAddress);
