/*
 * Declares the star requests as coroutines over one API client that the object co-owns. `list`
 * parses its answer into a page, while `add` and `cancel` hand back the answer's JSON for the
 * caller to interpret.
 */
#pragma once

#include "platform/async/cancel_token.h"
#include "data/models/mail_page.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>

#include <memory>
#include <optional>

class ApiClient;

// Stars.
class StarApi {
public:
    explicit StarApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

    // GET "/star/list" with "size", ["emailId" when above 0], "full" 0.
    QCoro::Task<MailPage> list(QString profileId, int pageSize, std::optional<qint64> beforeEmailId = std::nullopt,
                               CancelToken cancelToken = CancelToken::none());
    // POST "/star/add" {"emailId"}.
    QCoro::Task<QJsonValue> add(qint64 emailId);
    // DELETE "/star/cancel?emailId=".
    QCoro::Task<QJsonValue> cancel(qint64 emailId);

private:
    std::shared_ptr<ApiClient> _client;
};
