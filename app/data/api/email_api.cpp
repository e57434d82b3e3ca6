/*
 * Builds the mail requests and turns their answers into rows or a page. Each request method fills
 * an ApiRequestArgs with query or body and an answer limit suited to the call, then awaits
 * ApiClient::request, whose failures pass through unchanged. latest() and sendStream() convert
 * their data with rowsOf(), while list() leaves that to MailPage::fromJson. The free functions at
 * the end work on results already fetched and send nothing.
 */
#include "data/api/email_api.h"

#include <QJsonArray>
#include <QStringList>

// Entries that are not objects are skipped one by one, so an array of a mail object, 3 and null
// yields one row instead of failing as a whole.
QList<MailRow> EmailApi::rowsOf(const QJsonValue &data, const std::optional<QString> &mailboxEmail, const QString &profileId)
{
    QList<MailRow> rows;
    if (!data.isArray())
        return rows;
    for (const auto &entry : data.toArray())
        if (entry.isObject())
            rows.append(MailRow::fromJson(entry, mailboxEmail, profileId));
    return rows;
}

QCoro::Task<MailPage> EmailApi::list(qint64 accountId, bool allReceive, QString profileId, int pageSize, int kind,
                                     EmailListOptions options)
{
    // Ids are passed as doubles, which hold integers exactly up to 2^53 (9007199254740992).
    QList<QPair<QString, QJsonValue>> query{
        {QStringLiteral("accountId"), double(accountId)},
        {QStringLiteral("type"), kind},
        {QStringLiteral("size"), pageSize},
    };
    // Appended here, between size and timeSort, because the query order is kept up to the wire.
    // Without a positive id the parameter is left out altogether.
    if (options.beforeEmailId && *options.beforeEmailId > 0)
        query.append({QStringLiteral("emailId"), double(*options.beforeEmailId)});
    // ApiClient::cleanQuery drops null and empty text but not numbers, so the zeros here and below
    // are really sent.
    query.append({QStringLiteral("timeSort"), 0});
    query.append({QStringLiteral("full"), options.full ? 1 : 0});
    query.append({QStringLiteral("allReceive"), allReceive ? 1 : 0});
    ApiRequestArgs args;
    args.query = query;
    args.cancelToken = options.cancelToken;
    // The limit follows the row kind: 20 summary rows allow 1 MiB + 20 * 64 KiB = 2.25 MiB, while
    // 20 full rows would exceed 64 MiB and get that cap.
    args.maxResponseBytes =
        ApiClient::pageAnswerBytes(pageSize, options.full ? ApiClient::fullMailRowBytes : ApiClient::summaryRowBytes);
    // The coroutine holds its own reference to the client, so the request can finish even if this
    // EmailApi goes away while it is suspended.
    auto client = _client;
    const QString path = QStringLiteral("/email/list");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    co_return MailPage::fromJson(data, options.mailboxEmail, pageSize, profileId);
}

QCoro::Task<QList<MailRow>> EmailApi::latest(qint64 accountId, qint64 cursor, QString profileId, CancelToken cancelToken)
{
    ApiRequestArgs args;
    args.query = QList<QPair<QString, QJsonValue>>{
        {QStringLiteral("emailId"), double(cursor)},
        {QStringLiteral("accountId"), double(accountId)},
        {QStringLiteral("allReceive"), 1},
    };
    args.cancelToken = cancelToken;
    // Every mail above the cursor, however many: only the client's own limit applies.
    args.maxResponseBytes = ApiClient::anyAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/email/latest");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    co_return rowsOf(data, QString(), profileId);
}

QCoro::Task<void> EmailApi::markRead(QList<qint64> emailIds)
{
    // Returns before a request is built, so a caller may pass an empty selection and sees plain
    // success.
    if (emailIds.isEmpty())
        co_return;
    OrderedJson ids = OrderedJson::array();
    for (qint64 id : emailIds)
        ids.append(id);
    ApiRequestArgs args;
    args.method = "PUT";
    args.data = OrderedJson::object({{QStringLiteral("emailIds"), ids}});
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/email/read");
    auto pending = client->request(path, std::move(args));
    co_await pending;
}

QCoro::Task<void> EmailApi::remove(QList<qint64> emailIds)
{
    if (emailIds.isEmpty())
        co_return;
    QStringList parts;
    for (qint64 id : emailIds)
        parts << QString::number(id);
    ApiRequestArgs args;
    args.method = "DELETE";
    // The ids travel as one comma-joined query value, not as a repeated parameter or a body.
    args.query = QList<QPair<QString, QJsonValue>>{{QStringLiteral("emailIds"), parts.join(QLatin1Char(','))}};
    args.maxResponseBytes = ApiClient::actionAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/email/delete");
    auto pending = client->request(path, std::move(args));
    co_await pending;
}

QCoro::Task<QList<MailRow>> EmailApi::sendStream(std::shared_ptr<ByteChunkSource> body, qint64 contentLength,
                                                 QString senderAddress, TransferProgress onSendProgress, QString profileId,
                                                 std::optional<qint64> sentTextBytes)
{
    ApiRequestArgs args;
    args.method = "POST";
    args.data = StreamedBody{std::move(body), contentLength};
    // ApiClient::request hands the content type to the streamed body and skips the Content-Length
    // entry; the length that counts is the one in StreamedBody.
    args.headers = {{"Content-Type", "application/json; charset=utf-8"},
                    {"Content-Length", QByteArray::number(contentLength)}};
    args.onSendProgress = std::move(onSendProgress);
    // With 2000 bytes of text the limit is 4194304 + 6 * 2000 = 4206304 bytes, however large the
    // attachments are. Without that figure the whole body length stands in, which can only widen
    // the limit when the body contains those texts.
    args.maxResponseBytes = ApiClient::sendAnswerBytes(sentTextBytes.value_or(contentLength));
    auto client = _client;
    const QString path = QStringLiteral("/email/send");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    co_return rowsOf(data, senderAddress, profileId);
}

qint64 latestCursorOf(const MailPage &page)
{
    if (page.latestEmailId && *page.latestEmailId > 0)
        return *page.latestEmailId;
    // Takes the maximum, not the first row, so the result does not depend on row order: ids 5, 9,
    // 7 give 9.
    qint64 best = 0;
    for (const auto &row : page.list)
        best = std::max(best, row.emailId);
    return best;
}

std::optional<MailRow> pickById(const QList<MailRow> &rows, qint64 emailId)
{
    for (const auto &row : rows)
        if (row.emailId == emailId)
            return row;
    return std::nullopt;
}
