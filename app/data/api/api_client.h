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
    // An HTTP status of 400 or more whose body is not an envelope fails with ServerException
    // naming the status, instead of reaching the caller as data.
    bool errorStatusFails = false;
};

// The profile's API client: one call is one request, its result is the envelope's data (or
// the whole body when it is not an envelope: a decoded JSON value, or a text). Transport
// failures leave as AppException kinds (see mapTolvoException); other errors pass through.
class ApiClient {
public:
    explicit ApiClient(std::shared_ptr<Tolvo> tolvo);
    virtual ~ApiClient();

    QCoro::Task<QJsonValue> request(QString path, ApiRequestArgs args = {});

    const std::shared_ptr<Tolvo> &tolvo() const { return _tolvo; }

    // The query as it is sent: entries with null or empty-text values dropped, order kept;
    // nullopt when nothing remains or nothing was given.
    static std::optional<QList<QPair<QString, QString>>> cleanQuery(const std::optional<QList<QPair<QString, QJsonValue>>> &query);

private:
    std::shared_ptr<Tolvo> _tolvo;
};
