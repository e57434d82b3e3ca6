#pragma once

#include "platform/http/tolvo_request.h"
#include "platform/http/tolvo_response.h"

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

// The kinds of transport failure the layers above tell apart.
enum class TolvoExceptionKind {
    ConnectionTimeout, // no connection within the connect time-out (the request never started)
    SendTimeout,       // the body did not finish uploading within the send time-out
    ReceiveTimeout,    // no response bytes for the receive time-out
    BadCertificate,    // the server's TLS certificate was not accepted (never ignored)
    BadResponse,       // a response that cannot be read (malformed JSON, refused status)
    Cancelled,         // cancelled through the token, or the client was closed
    ConnectionError,   // refused, reset, unreachable, closed before a complete answer
    Other,             // anything else (a failing body stream, a refused redirect, ...)
};

// "connection timeout", "send timeout", ...
QString tolvoExceptionKindName(TolvoExceptionKind kind);

// A failed request. Carries the request, the response when there was one, and an optional
// cause: an interceptor may reject with an exception of its own, which travels here so a later
// mapping can find it (rethrow cause() and catch the type).
class TolvoException : public std::runtime_error {
public:
    TolvoException(TolvoExceptionKind kind, const QString &message);

    TolvoExceptionKind kind() const { return _kind; }
    const QString &message() const { return _message; }
    const std::optional<TolvoRequest> &request() const { return _request; }
    const std::optional<TolvoResponse> &response() const { return _response; }
    std::exception_ptr cause() const { return _cause; }
    // Whether the whole request (head and body) had gone out before the failure, so that the
    // server may have carried it out: a failure with a response, or one that cut the answer
    // or ran out of time while waiting for it.
    bool requestSent() const { return _requestSent || _response.has_value(); }
    // Whether the failure came before the network had read the whole body: the server cannot
    // have had the whole request, so it cannot have carried it out.
    bool bodyCut() const { return _bodyCut; }

    TolvoException &setRequest(TolvoRequest request);
    TolvoException &setResponse(TolvoResponse response);
    TolvoException &setCause(std::exception_ptr cause);
    TolvoException &setRequestSent(bool sent);
    TolvoException &setBodyCut(bool cut);

    // "TolvoException [receive timeout]: message"
    QString toString() const;

private:
    TolvoExceptionKind _kind;
    QString _message;
    std::optional<TolvoRequest> _request;
    std::optional<TolvoResponse> _response;
    std::exception_ptr _cause;
    bool _requestSent = false;
    bool _bodyCut = false;
};
