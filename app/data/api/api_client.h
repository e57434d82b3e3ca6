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

    // The answer of an action (a read mark, a star, a deletion, a mailbox change, a sign-out)
    // is a small envelope; anything longer is refused before it fills memory.
    static constexpr qint64 actionAnswerBytes = 1 << 20;

    const std::shared_ptr<Tolvo> &tolvo() const { return _tolvo; }

    // The query as it is sent: entries with null or empty-text values dropped, order kept;
    // nullopt when nothing remains or nothing was given.
    static std::optional<QList<QPair<QString, QString>>> cleanQuery(const std::optional<QList<QPair<QString, QJsonValue>>> &query);

private:
    std::shared_ptr<Tolvo> _tolvo;
};
