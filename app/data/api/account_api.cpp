/*
 * Wraps the account endpoints as coroutines over the shared ApiClient. Each method fills an
 * ApiRequestArgs, with a limit on the answer's size, and awaits one request. list and add turn the
 * answer into MailboxAccount values, while the others return the JSON as it came. Nothing is
 * caught here, so an exception from a request reaches the caller.
 */
#include "data/api/account_api.h"

#include "data/api/api_client.h"

#include <QJsonObject>

QCoro::Task<QList<MailboxAccount>> AccountApi::list(int pageSize, std::optional<int> lastSort, std::optional<qint64> lastAccountId)
{
    QList<QPair<QString, QJsonValue>> query{{QStringLiteral("size"), pageSize}};
    // Each of the two position values is sent only when given, independently of the other.
    if (lastSort)
        query.append({QStringLiteral("lastSort"), *lastSort});
    // The id goes into the query as a double, which holds whole numbers exactly up to 2^53.
    if (lastAccountId)
        query.append({QStringLiteral("accountId"), double(*lastAccountId)});
    ApiRequestArgs args;
    args.query = query;
    // The limit depends on the page size, so a larger page is allowed a larger answer; the other
    // methods use a fixed one.
    args.maxResponseBytes = ApiClient::pageAnswerBytes(pageSize, ApiClient::summaryRowBytes);
    // The member is read before the suspension, and nothing after the co_await touches this
    // object. The other methods keep the same order.
    auto client = _client;
    const QString path = QStringLiteral("/account/list");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    co_return MailboxAccount::listFromJson(data);
}

QCoro::Task<std::optional<MailboxAccount>> AccountApi::add(QString address)
{
    ApiRequestArgs args;
    args.method = "POST";
    args.data = OrderedJson::object({{QStringLiteral("email"), address}});
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/account/add");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    // An answer that is not a JSON object gives null instead of an account with made-up fields.
    if (!data.isObject())
        co_return std::nullopt;
    co_return MailboxAccount::fromJson(data.toObject());
}

QCoro::Task<QJsonValue> AccountApi::remove(qint64 accountId)
{
    ApiRequestArgs args;
    args.method = "DELETE";
    args.query = QList<QPair<QString, QJsonValue>>{{QStringLiteral("accountId"), double(accountId)}};
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/account/delete");
    auto pending = client->request(path, std::move(args));
    co_return co_await pending;
}

QCoro::Task<QJsonValue> AccountApi::setAsTop(qint64 accountId)
{
    ApiRequestArgs args;
    args.method = "PUT";
    args.data = OrderedJson::object({{QStringLiteral("accountId"), accountId}});
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/account/setAsTop");
    auto pending = client->request(path, std::move(args));
    co_return co_await pending;
}

QCoro::Task<QJsonValue> AccountApi::setName(qint64 accountId, QString name)
{
    ApiRequestArgs args;
    args.method = "PUT";
    args.data = OrderedJson::object({{QStringLiteral("accountId"), accountId}, {QStringLiteral("name"), name}});
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/account/setName");
    auto pending = client->request(path, std::move(args));
    co_return co_await pending;
}
