#pragma once

#include "platform/http/tolvo_headers.h"
#include "platform/http/tolvo_request.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class Clock;

// How a client treats 3xx answers that carry a Location. Redirects are followed by the client
// itself, so these rules hold for every hop: a redirect from https to http always fails, and
// headers named in `dropHeadersOnHostChange` are removed when a hop leaves the scheme, host
// and port of the one before.
struct TolvoRedirectPolicy {
    bool follow = false;
    int maxRedirects = 5;
    QStringList dropHeadersOnHostChange{QStringLiteral("Authorization")};
    // Called for every hop before it is sent; may change the next request (headers, extra).
    std::function<void(TolvoRequest &next, const QUrl &from)> onRedirect;
};

// Settings of one client. A time-out of 0 means no limit.
struct TolvoOptions {
    QString baseAddress;
    TolvoHeaders headers;
    // Content type of JSON bodies unless the request sets one.
    QString jsonContentType = QStringLiteral("application/json");
    // Until the request starts being sent (connecting, TLS handshake, waiting for a connection).
    int connectTimeoutMs = 0;
    // From the first byte sent to the last byte of the body.
    int sendTimeoutMs = 0;
    // The longest silence while waiting for response bytes (head or body).
    int receiveTimeoutMs = 0;
    TolvoResponseType responseType = TolvoResponseType::Json;
    TolvoRedirectPolicy redirects;
    // Statuses that count as an answer; the rest fail as a bad response. Empty: every status.
    std::function<bool(int status)> acceptStatus;
    // Certificates (PEM) trusted in addition to the system's, e.g. a private CA. Certificate
    // errors are never ignored; this only widens what counts as trusted.
    QList<QByteArray> trustedCertificates;
    // The most bytes a collected (not streamed) response body may have; a longer answer fails
    // as a bad response as soon as it is known to be longer (its declared length, or the
    // bytes arrived), without holding more of it. 0: no limit.
    qint64 maxResponseBytes = 0;
    // A collected JSON body at least this long is decoded on a worker thread, not on the
    // caller's (UI) thread.
    qint64 backgroundJsonBytes = 256 * 1024;
    // Bytes a streamed response may hold unread before reading from the network pauses.
    qint64 streamBufferBytes = 512 * 1024;
    // The clock that runs the time-outs; the system clock when null.
    Clock *clock = nullptr;
};
