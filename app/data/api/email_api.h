#pragma once

#include "core/model/mail_row.h"
#include "data/api/api_client.h"
#include "data/models/mail_page.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The named arguments of EmailApi::list.
struct EmailListOptions {
    std::optional<qint64> beforeEmailId; // sent only when greater than 0
    CancelToken cancelToken = CancelToken::none();
    bool full = false;
    QString mailboxEmail;
};

// Mail lists, read marks, deletion and sending. The lists, the latest mail and the send read
// a 2xx answer of the wrong shape leniently (no rows); an HTTP status of 400 or more without
// an envelope fails with ServerException naming the status.
class EmailApi {
public:
    explicit EmailApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

    // GET "/email/list" with "accountId", "type", "size", ["emailId"], "timeSort" 0, "full",
    // "allReceive", in this order.
    QCoro::Task<MailPage> list(qint64 accountId, bool allReceive, QString profileId, int pageSize, int kind,
                               EmailListOptions options = {});
    // GET "/email/latest?emailId=&accountId=&allReceive=1": the received mails above the cursor.
    QCoro::Task<QList<MailRow>> latest(qint64 accountId, qint64 cursor, QString profileId,
                                       CancelToken cancelToken = CancelToken::none());
    // PUT "/email/read" {"emailIds": [...]}; nothing is sent for an empty list.
    QCoro::Task<void> markRead(QList<qint64> emailIds);
    // DELETE "/email/delete?emailIds=3,5,8"; nothing is sent for an empty list.
    QCoro::Task<void> remove(QList<qint64> emailIds);
    // POST "/email/send" with the streamed JSON body of exactly `contentLength` bytes; the
    // mails as the server stored them. The answer may be as long as the mail's texts allow
    // (`sentTextBytes`: the UTF-8 bytes of its subject, HTML and plain text; the whole body
    // when not given), see ApiClient::sendAnswerBytes.
    QCoro::Task<QList<MailRow>> sendStream(std::shared_ptr<ByteChunkSource> body, qint64 contentLength,
                                           QString senderAddress, TransferProgress onSendProgress, QString profileId,
                                           std::optional<qint64> sentTextBytes = std::nullopt);

    // The mail objects of a list-shaped answer as rows; any other data gives none.
    static QList<MailRow> rowsOf(const QJsonValue &data, const std::optional<QString> &mailboxEmail, const QString &profileId);

private:
    std::shared_ptr<ApiClient> _client;
};

// The page's newest mail id when present and above 0, else the greatest row id, 0 when empty.
qint64 latestCursorOf(const MailPage &page);
// The first row with that id, or nullopt.
std::optional<MailRow> pickById(const QList<MailRow> &rows, qint64 emailId);
