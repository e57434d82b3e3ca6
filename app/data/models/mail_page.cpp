/*
 * Turns a mail list answer of either accepted shape into a page of rows. Entries that are not
 * objects are skipped, and absent fields keep their defaults.
 */
#include "data/models/mail_page.h"

#include "core/util/json_utils.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QList<MailRow> rowsOf(const QJsonArray &array, const QString &mailboxEmail, const QString &profileId)
{
    QList<MailRow> rows;
    rows.reserve(array.size());
    for (const auto &entry : array)
        if (entry.isObject())
            rows.append(MailRow::fromJson(entry, mailboxEmail, profileId));
    return rows;
}

} // namespace

MailPage MailPage::fromJson(const QJsonValue &response, const QString &mailboxEmail, int pageSize,
                            const QString &profileId)
{
    MailPage page;
    // A bare list carries no totals, and `hasMore` stays false however many rows it holds.
    if (response.isArray()) {
        page.list = rowsOf(response.toArray(), mailboxEmail, profileId);
        return page;
    }
    if (!response.isObject())
        return page;
    const QJsonObject object = response.toObject();
    const QJsonValue list = object.value(QStringLiteral("list"));
    if (list.isArray())
        page.list = rowsOf(list.toArray(), mailboxEmail, profileId);
    page.total = JsonUtils::toIntTruncOrNull(object.value(QStringLiteral("total")));
    const QJsonValue latest = object.value(QStringLiteral("latestEmail"));
    if (latest.isObject())
        page.latestEmailId = JsonUtils::toIntTruncOrNull(latest.toObject().value(QStringLiteral("emailId")));
    // A page size of 0 or less would report "more" forever; no such page ever has more.
    page.hasMore = pageSize > 0 && page.list.size() >= pageSize;
    // With a page size of 50, 50 kept rows set `hasMore` and 49 leave it false; skipped entries do
    // not count. A full last page therefore reports more, and the next one comes back empty.
    return page;
}
