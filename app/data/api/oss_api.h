#pragma once

#include "data/api/api_client.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TolvoByteStream;
class TolvoException;

// Attachment files from object storage, over the download client.
class OssApi {
public:
    // Consumes the body's chunks; `expectedTotal` is the response's length, 0 when unknown.
    using Sink = std::function<QCoro::Task<void>(std::shared_ptr<TolvoByteStream> chunks, qint64 expectedTotal)>;

    explicit OssApi(std::shared_ptr<Tolvo> downloadClient) : _client(std::move(downloadClient)) {}

    // GETs the absolute `fileAddress` and hands the body to `sink`; the number of bytes it
    // consumed. Refuses (AttachmentNotAvailableException "附件不可用") an empty address, a
    // missing body, a status outside 200-299 and a JSON, HTML or XML answer, without touching
    // the sink.
    QCoro::Task<qint64> downloadTo(TransferProgress onReceiveProgress, QString fileAddress, Sink sink,
                                   CancelToken cancelToken = CancelToken::none());

    // Whether a content type is an error page or an API answer rather than a file.
    static bool looksLikeJson(const QString &contentType);
    static std::exception_ptr mapDownloadError(const TolvoException &failure);

private:
    std::shared_ptr<Tolvo> _client;
};
