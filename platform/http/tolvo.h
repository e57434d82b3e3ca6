#pragma once

#include "platform/http/tolvo_byte_stream.h"
#include "platform/http/tolvo_exception.h"
#include "platform/http/tolvo_headers.h"
#include "platform/http/tolvo_interceptor.h"
#include "platform/http/tolvo_options.h"
#include "platform/http/tolvo_request.h"
#include "platform/http/tolvo_response.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <memory>

class QNetworkAccessManager;

// Our HTTP client over QNetworkAccessManager. One client per remote service, configured once
// (TolvoOptions) and extended with interceptors; it lives on the UI thread.
//
// send() runs: the request steps in order; the exchange on the wire with its time-outs and
// the redirect policy; the body's decoding by response type (a JSON content type with a body
// that is not JSON fails as a bad response); the status check; the response steps in order.
// Any failure passes the error steps and is thrown as TolvoException. TLS errors are never
// ignored. Nothing about headers or bodies is logged.
class Tolvo : public QObject {
    Q_OBJECT
public:
    explicit Tolvo(TolvoOptions options, QObject *parent = nullptr);
    ~Tolvo() override;

    const TolvoOptions &options() const;
    void addInterceptor(std::shared_ptr<TolvoInterceptor> interceptor);

    QCoro::Task<TolvoResponse> send(TolvoRequest request);
    // Shorthand for a GET of `path` with `query`.
    QCoro::Task<TolvoResponse> get(QString path, TolvoQuery query = {}, CancelToken cancelToken = CancelToken::none());

    // Aborts every request in flight (they fail as cancelled); later requests fail the same way.
    void close();
    bool isClosed() const;
    // Exchanges currently on the wire (streamed bodies being read included).
    int activeExchanges() const;

private:
    struct Shared;
    static QCoro::Task<TolvoResponse> runSend(std::shared_ptr<Shared> shared, TolvoRequest request);
    static QCoro::Task<TolvoResponse> exchangeWithRedirects(std::shared_ptr<Shared> shared, TolvoRequest request,
                                                            TolvoResponseType responseType);

    std::shared_ptr<Shared> _shared;
};
