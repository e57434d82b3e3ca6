/*
 * Lists, adds and removes stars, each as one request on the shared API client with a cap on the
 * answer's size. Every method copies the client pointer before it suspends, so nothing after the
 * co_await reads the StarApi object.
 */
#include "data/api/star_api.h"

#include "data/api/api_client.h"

QCoro::Task<MailPage> StarApi::list(QString profileId, int pageSize, std::optional<qint64> beforeEmailId, CancelToken cancelToken)
{
    QList<QPair<QString, QJsonValue>> query{{QStringLiteral("size"), pageSize}};
    // An absent, zero or negative id leaves the key out, and the request then carries no position
    // to continue from.
    if (beforeEmailId && *beforeEmailId > 0)
        query.append({QStringLiteral("emailId"), double(*beforeEmailId)});
    query.append({QStringLiteral("full"), 0});
    ApiRequestArgs args;
    args.query = query;
    args.cancelToken = cancelToken;
    args.maxResponseBytes = ApiClient::pageAnswerBytes(pageSize, ApiClient::summaryRowBytes);
    auto client = _client;
    const QString path = QStringLiteral("/star/list");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    // The requested page size goes along because the page infers `hasMore` from it.
    co_return MailPage::fromJson(data, QString(), pageSize, profileId);
}

QCoro::Task<QJsonValue> StarApi::add(qint64 emailId)
{
    ApiRequestArgs args;
    args.method = "POST";
    args.data = OrderedJson::object({{QStringLiteral("emailId"), emailId}});
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/star/add");
    auto pending = client->request(path, std::move(args));
    co_return co_await pending;
}

QCoro::Task<QJsonValue> StarApi::cancel(qint64 emailId)
{
    ApiRequestArgs args;
    args.method = "DELETE";
    // The id travels in the query, not in a body; as a double it stays exact up to 2^53.
    args.query = QList<QPair<QString, QJsonValue>>{{QStringLiteral("emailId"), double(emailId)}};
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/star/cancel");
    auto pending = client->request(path, std::move(args));
    co_return co_await pending;
}
