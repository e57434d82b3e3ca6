#pragma once

#include "core/model/mail_row.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One page of a mail list.
struct MailPage {
    QList<MailRow> list;                // server order
    std::optional<qint64> total;
    std::optional<qint64> latestEmailId;
    bool hasMore = false;

    // A bare list, or an object with "list", "total" and "latestEmail"; anything else is an
    // empty page. Never throws.
    static MailPage fromJson(const QJsonValue &response, const QString &mailboxEmail, int pageSize,
                             const QString &profileId);

    bool operator==(const MailPage &) const = default;
};
