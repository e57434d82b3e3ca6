#pragma once

#include "platform/async/cancel_token.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class ByteChunkSource;
class Tolvo;

// Progress of an upload or download: bytes so far and the total (-1 or 0 when unknown).
using TransferProgress = std::function<void(qint64 done, qint64 total)>;

// A request body streamed from a chunk source whose exact length is declared up front.
struct StreamedBody {
    std::shared_ptr<ByteChunkSource> source;
    qint64 length = 0;
};

// The named arguments of one API request.
struct ApiRequestArgs {
    QByteArray method = "GET";
    // Entries whose value is null or an empty text are dropped; nullopt or an empty list sends
    // no query at all. Order is kept.
    std::optional<QList<QPair<QString, QJsonValue>>> query;
    // No body, a JSON body (key order kept) or a streamed body.
    std::variant<std::monostate, OrderedJson, StreamedBody> data;
    // Extra request headers (for example the declared type of a streamed body).
    QList<QPair<QByteArray, QByteArray>> headers;
    CancelToken cancelToken = CancelToken::none();
    TransferProgress onSendProgress;
    // No "Authorization" header for this request.
    bool skipAuth = false;
    // The most bytes the answer may have; the client's limit when not given.
    std::optional<qint64> maxResponseBytes;
};

// The profile's API client: one call is one request, its result is the envelope's data; an
// answer without the envelope fails (see EnvelopeInterceptor). Transport failures leave as
// AppException kinds (see mapTolvoException); other errors pass through.
class ApiClient {
public:
    explicit ApiClient(std::shared_ptr<Tolvo> tolvo);
    virtual ~ApiClient();

    QCoro::Task<QJsonValue> request(QString path, ApiRequestArgs args = {});

    // Every call bounds its answer by what that answer can hold; anything longer is refused
    // as it arrives, before it fills memory or keeps the window busy decoding it.
    // The answer of an action (a read mark, a star, a deletion, a mailbox change, a sign-out)
    // is a small envelope.
    static constexpr qint64 actionAnswerBytes = 1 << 20;
    // One record: the sign-in token, the signed-in user, the site settings.
    static constexpr qint64 recordAnswerBytes = 4 << 20;
    // A row of a list page: a mailbox, or a mail without its body; a mail with its body.
    static constexpr qint64 summaryRowBytes = 64 << 10;
    static constexpr qint64 fullMailRowBytes = 4 << 20;
    // The most any answer may have (the client's own limit).
    static constexpr qint64 anyAnswerBytes = qint64(64) << 20;
    // A list page of `rows` rows of at most `perRow` bytes each, with its envelope.
    static qint64 pageAnswerBytes(qint64 rows, qint64 perRow);
    // The answer to a send holds the mail as the server stored it: its texts, written as JSON
    // (at most 6 bytes a character), and a record's worth of the rest.
    static qint64 sendAnswerBytes(qint64 textBytes);

    const std::shared_ptr<Tolvo> &tolvo() const { return _tolvo; }

    // The query as it is sent: entries with null or empty-text values dropped, order kept;
    // nullopt when nothing remains or nothing was given.
    static std::optional<QList<QPair<QString, QString>>> cleanQuery(const std::optional<QList<QPair<QString, QJsonValue>>> &query);

private:
    std::shared_ptr<Tolvo> _tolvo;
};
