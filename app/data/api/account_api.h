#pragma once

#include "core/model/mailbox_account.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>

#include <memory>
#include <optional>

class ApiClient;

// The signed-in user's mailboxes.
class AccountApi {
public:
    explicit AccountApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

    // GET "/account/list" with "size", then "lastSort" and "accountId" when given. An HTTP
    // status of 400 or more without an envelope fails with ServerException.
    QCoro::Task<QList<MailboxAccount>> list(int pageSize, std::optional<int> lastSort = std::nullopt,
                                            std::optional<qint64> lastAccountId = std::nullopt);
    // POST "/account/add" {"email"}; the new mailbox, or nullopt when the data is not a map.
    QCoro::Task<std::optional<MailboxAccount>> add(QString address);
    // DELETE "/account/delete?accountId=".
    QCoro::Task<QJsonValue> remove(qint64 accountId);
    // PUT "/account/setAsTop" {"accountId"}.
    QCoro::Task<QJsonValue> setAsTop(qint64 accountId);
    // PUT "/account/setName" {"accountId", "name"}.
    QCoro::Task<QJsonValue> setName(qint64 accountId, QString name);

private:
    std::shared_ptr<ApiClient> _client;
};
