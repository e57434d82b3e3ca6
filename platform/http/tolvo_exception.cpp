/*
 * Builds the exception that carries a failed request to its caller. The kind and message are fixed
 * at construction; the setters then attach the context and return the object, so they can be
 * chained before the throw.
 */
#include "platform/http/tolvo_exception.h"

QString tolvoExceptionKindName(TolvoExceptionKind kind)
{
    switch (kind) {
    case TolvoExceptionKind::ConnectionTimeout:
        return QStringLiteral("connection timeout");
    case TolvoExceptionKind::SendTimeout:
        return QStringLiteral("send timeout");
    case TolvoExceptionKind::ReceiveTimeout:
        return QStringLiteral("receive timeout");
    case TolvoExceptionKind::BadCertificate:
        return QStringLiteral("bad certificate");
    case TolvoExceptionKind::BadResponse:
        return QStringLiteral("bad response");
    case TolvoExceptionKind::Cancelled:
        return QStringLiteral("cancelled");
    case TolvoExceptionKind::ConnectionError:
        return QStringLiteral("connection error");
    case TolvoExceptionKind::Other:
        // Shares the fallback after the switch, which also gives a value outside the enumeration a
        // name.
        break;
    }
    return QStringLiteral("other");
}

// what() returns UTF-8 text such as "[send timeout] message". The two-argument arg() replaces both
// places in one pass, so a "%1" inside the message stays as it is.
TolvoException::TolvoException(TolvoExceptionKind kind, const QString &message)
    : std::runtime_error(QStringLiteral("[%1] %2").arg(tolvoExceptionKindName(kind), message).toStdString())
    , _kind(kind)
    , _message(message)
{
}

TolvoException &TolvoException::setRequest(TolvoRequest request)
{
    _request = std::move(request);
    return *this;
}

// Attaching a response also makes requestSent() true, because an answer shows that the request
// arrived.
TolvoException &TolvoException::setResponse(TolvoResponse response)
{
    _response = std::move(response);
    return *this;
}

TolvoException &TolvoException::setCause(std::exception_ptr cause)
{
    _cause = std::move(cause);
    return *this;
}

TolvoException &TolvoException::setRequestSent(bool sent)
{
    _requestSent = sent;
    return *this;
}

TolvoException &TolvoException::setBodyCut(bool cut)
{
    _bodyCut = cut;
    return *this;
}

QString TolvoException::toString() const
{
    return QStringLiteral("TolvoException [%1]: %2").arg(tolvoExceptionKindName(_kind), _message);
}
