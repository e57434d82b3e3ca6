#pragma once

#include "platform/async/cancel_token.h"
#include "platform/http/tolvo_headers.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class OrderedJson;
class QIODevice;
class QJsonValue;

// How a response body reaches the caller.
enum class TolvoResponseType {
    Json,   // decoded JSON when the response declares a JSON content type, else text
    Text,   // text (UTF-8 unless the content type names another charset)
    Bytes,  // the raw bytes
    Stream, // chunks read incrementally through TolvoResponse::stream()
};

// One query parameter. Values are texts, numbers or booleans; an invalid QVariant leaves the
// key out. Parameters are sent in the order of the list.
struct TolvoQueryItem {
    QString key;
    QVariant value;
};
using TolvoQuery = QList<TolvoQueryItem>;

// Percent-encodes `query` as "k=v&k2=v2" in order (RFC 3986: everything but unreserved
// characters is encoded, a space as %20). Booleans are "true"/"false".
QByteArray encodeTolvoQuery(const TolvoQuery &query);

// Pulls the next chunk of a streamed body: a chunk, or nullopt at the end. Throwing fails the
// request (the exception travels as the failure's cause). Keep the producer's state in shared
// captures: it is called again after earlier calls completed, never twice at once.
using TolvoChunkProducer = std::function<QCoro::Task<std::optional<QByteArray>>()>;

// A request body: none, bytes (JSON included) or a stream of known length.
class TolvoBody {
public:
    enum class Kind { None, Bytes, Stream, Device };

    TolvoBody() = default;

    // Compact JSON text; sent with the client's JSON content type unless a header says otherwise.
    static TolvoBody json(const OrderedJson &value);
    static TolvoBody json(const QJsonValue &value);
    static TolvoBody bytes(QByteArray data, QString contentType = {});
    // A streamed body of exactly `length` bytes, pulled chunk by chunk while the socket takes
    // them, so memory stays bounded. The request fails when the chunks add up to a different
    // length. A streamed body cannot be sent twice (it is not resent on a redirect).
    static TolvoBody stream(qint64 length, TolvoChunkProducer producer, QString contentType = {});
    // A body read from `device` (open for reading), `length` bytes, read as the socket takes them.
    static TolvoBody device(qint64 length, std::shared_ptr<QIODevice> device, QString contentType = {});

    Kind kind() const { return _kind; }
    bool isNone() const { return _kind == Kind::None; }
    bool isJson() const { return _json; }
    const QByteArray &data() const { return _data; }
    const QString &contentType() const { return _contentType; }
    // The number of bytes the body holds or declares.
    qint64 length() const { return _kind == Kind::Bytes ? _data.size() : _length; }
    const TolvoChunkProducer &producer() const { return _producer; }
    const std::shared_ptr<QIODevice> &sourceDevice() const { return _device; }
    // Whether the body can be sent again (on a redirect that keeps the method).
    bool isRepeatable() const { return _kind == Kind::None || _kind == Kind::Bytes; }

private:
    Kind _kind = Kind::None;
    bool _json = false;
    QByteArray _data;
    QString _contentType;
    qint64 _length = 0;
    TolvoChunkProducer _producer;
    std::shared_ptr<QIODevice> _device;
};

// One request as the interceptors see it. The client fills `baseAddress` and the default
// headers in before the request steps run; the address is resolved after them.
struct TolvoRequest {
    QString method = QStringLiteral("GET");
    // Relative to `baseAddress` (joined with exactly one "/"), or an absolute http(s) address.
    QString path;
    QString baseAddress;
    TolvoQuery query;
    TolvoHeaders headers;
    TolvoBody body;
    // Private options for the interceptors; never sent.
    QVariantMap extra;
    CancelToken cancelToken = CancelToken::none();
    // Bytes sent so far and the body's length.
    std::function<void(qint64 sent, qint64 total)> onSendProgress;
    // Bytes received so far and the expected total (-1 when unknown).
    std::function<void(qint64 received, qint64 total)> onReceiveProgress;
    // Overrides of the client's settings for this request.
    std::optional<TolvoResponseType> responseType;
    std::optional<int> connectTimeoutMs;
    std::optional<int> sendTimeoutMs;
    std::optional<int> receiveTimeoutMs;
    std::optional<qint64> maxResponseBytes;

    // The address the request goes to: path joined to the base address, then the query.
    // Invalid when the path is not absolute and there is no base address.
    QUrl resolvedUrl() const;
};
