/*
 * Sends HTTP requests as coroutines over one network manager. A request passes through runSend,
 * which fills in client defaults, runs the request steps, hands over to exchangeWithRedirects for
 * the wire work and decoding, then checks the status and runs the response steps. A failure inside
 * that sequence is turned into a TolvoException and passed through the error steps before it is
 * thrown. The running coroutines and the client share one Shared block, so a request can outlive
 * the client object. Closing marks that block and fails the tracked exchanges, which wakes the
 * coroutines waiting on them.
 */
#include "platform/http/tolvo.h"

#include "platform/async/errors.h"
#include "platform/http/tolvo_exchange.h"
#include "platform/json/json.h"
#include "platform/async/work_pool.h"

#include <QCoroFuture>
#include <QNetworkAccessManager>
#include <QtConcurrent/QtConcurrentRun>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>

#include <optional>
#include <vector>

// State held jointly by the client and by each runSend frame. It can outlive the client, so
// coroutine code must reach options, interceptors and the manager through it and not through the
// client object.
struct Tolvo::Shared {
    TolvoOptions options;
    std::vector<std::shared_ptr<TolvoInterceptor>> interceptors;
    // The client owns the manager as a child object; this pointer turns null when the client is
    // destroyed, and exchangeWithRedirects tests for that before each hop.
    QPointer<QNetworkAccessManager> manager;
    bool closed = false;
    // Weak on purpose: dropping the last strong handle is what aborts a transfer, so a strong
    // entry here would keep abandoned transfers running.
    std::vector<std::weak_ptr<TolvoExchange>> live;

    void track(const std::shared_ptr<TolvoExchange> &exchange)
    {
        // Expired entries are pruned on each addition, which keeps the list from growing with the
        // number of requests sent.
        std::erase_if(live, [](const std::weak_ptr<TolvoExchange> &weak) { return weak.expired(); });
        live.push_back(exchange);
    }
};

namespace {

constexpr auto closedMessage = "the client is closed";

TolvoException cancelledBecauseClosed(const TolvoRequest &request)
{
    TolvoException error(TolvoExceptionKind::Cancelled, QString::fromLatin1(closedMessage));
    error.setRequest(request);
    return error;
}

// Turns whatever a step or the exchange threw into the failure the caller sees.
TolvoException asTolvoException(std::exception_ptr thrown, const TolvoRequest &request)
{
    // Rethrowing is the way to get at the type inside an exception_ptr. The specific types come
    // before std::exception, because that clause would also take a TolvoException, which derives
    // from it.
    try {
        std::rethrow_exception(thrown);
    } catch (const TolvoException &error) {
        TolvoException copy = error;
        // A request already set is kept: after a redirect it describes the hop that failed, while
        // the one passed in is the request as it was before the redirects.
        if (!copy.request())
            copy.setRequest(request);
        return copy;
    } catch (const CancelledError &error) {
        TolvoException copy(TolvoExceptionKind::Cancelled, error.reason().isEmpty() ? QStringLiteral("cancelled") : error.reason());
        // The original exception travels as the cause, so a caller can rethrow it and catch its
        // real type.
        copy.setRequest(request).setCause(thrown);
        return copy;
    } catch (const std::exception &error) {
        TolvoException copy(TolvoExceptionKind::Other, QString::fromUtf8(error.what()));
        copy.setRequest(request).setCause(thrown);
        return copy;
    } catch (...) {
        TolvoException copy(TolvoExceptionKind::Other, QStringLiteral("unknown failure"));
        copy.setRequest(request).setCause(thrown);
        return copy;
    }
}

// Carries over the two flags that tell whether the server may have acted on the request; a caller
// deciding on a retry needs them.
TolvoException fromFailure(const TolvoFailure &failure, const TolvoRequest &request)
{
    TolvoException error(failure.kind, failure.message);
    error.setRequest(request).setCause(failure.cause).setRequestSent(failure.requestSent).setBodyCut(failure.bodyCut);
    return error;
}

// Decodes by the charset parameter and falls back to UTF-8 when it is missing, empty or unknown to
// Qt. For `text/html; charset="ISO-8859-1"` the second part yields the quoted name of 12
// characters, and mid(1, 10) strips the quotes. When the parameter is repeated, the last one wins.
QString decodeText(const QByteArray &bytes, const QString &contentType)
{
    QString charset;
    for (const QString &part : contentType.split(QLatin1Char(';'))) {
        const QString p = part.trimmed();
        if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            charset = p.mid(8).trimmed();
            // The length test keeps a lone quote character, which both starts and ends with a
            // quote, from being taken for a pair.
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// A header that would break the request's framing: a name that is not an HTTP token, or a
// value with a line break or NUL (e.g. a token from a server that tries to add fields).
std::optional<QString> badHeaderName(const TolvoHeaders &headers)
{
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={} \t");
    for (const auto &[name, value] : headers.entries()) {
        // An empty name is bad too and is returned as an empty string inside the optional, so the
        // caller must test the optional and not the text.
        bool bad = name.isEmpty();
        // Names must be printable ASCII without separators. Values are held to less: other
        // characters pass and are later sent as UTF-8.
        for (const QChar c : name)
            bad = bad || c.unicode() <= 32 || c.unicode() >= 127 || separators.contains(c);
        for (const QChar c : value)
            bad = bad || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0;
        if (bad)
            return name;
    }
    return std::nullopt;
}

// Other 3xx statuses, such as 300 and 304, are not followed and reach the caller as ordinary
// answers.
bool isRedirectStatus(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

QNetworkRequest buildNetworkRequest(const QUrl &url, const TolvoRequest &request, const TolvoOptions &options)
{
    QNetworkRequest out(url);
    // Qt must not follow redirects itself: exchangeWithRedirects has to see each 3xx answer to
    // apply the policy.
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    out.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // With cookies and credentials set to manual, Qt adds none of its own, and what goes out is
    // what the request's headers say.
    out.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    out.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // HTTP/1.1 only: it reports when a request starts going out (requestSent), which the
    // connect time-out ends on; HTTP/2 streams do not.
    out.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (!options.trustedCertificates.isEmpty() && url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The certificates are added to the default authorities and do not replace them, so
        // publicly signed servers are still accepted.
        for (const QByteArray &pem : options.trustedCertificates)
            tls.addCaCertificates(QSslCertificate::fromData(pem, QSsl::Pem));
        out.setSslConfiguration(tls);
    }
    // Repeated fields go out as one, their values joined by commas (the same meaning in HTTP).
    QStringList done;
    for (const auto &entry : request.headers.entries()) {
        // setRawHeader replaces an earlier value of the same name, so writing repeated entries one
        // by one would leave just the last. Names are compared without case, and the first
        // spelling is the one sent.
        if (done.contains(entry.first, Qt::CaseInsensitive))
            continue;
        done << entry.first;
        out.setRawHeader(entry.first.toUtf8(), request.headers.values(entry.first).join(QStringLiteral(", ")).toUtf8());
    }
    const TolvoBody &body = request.body;
    // A Content-Type header on the request wins, then the body's own type, then the client's JSON
    // type for JSON bodies, and finally the generic binary type.
    if (!body.isNone() && !request.headers.contains(QStringLiteral("Content-Type"))) {
        QString type = body.contentType();
        if (type.isEmpty())
            type = body.isJson() ? options.jsonContentType : QStringLiteral("application/octet-stream");
        out.setRawHeader("Content-Type", type.toUtf8());
    }
    return out;
}

} // namespace

Tolvo::Tolvo(TolvoOptions options, QObject *parent) : QObject(parent), _shared(std::make_shared<Shared>())
{
    _shared->options = std::move(options);
    auto *manager = new QNetworkAccessManager(this);
    // Each exchange deletes its own reply; automatic deletion by the manager would take it away
    // while the exchange may still read from it.
    manager->setAutoDeleteReplies(false);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setCookieJar(nullptr);
    _shared->manager = manager;
}

// Closing first fails the waiting requests while the manager, a child deleted later by the QObject
// base, still exists.
Tolvo::~Tolvo() { close(); }

const TolvoOptions &Tolvo::options() const { return _shared->options; }

// Null is dropped here because runSend calls the steps without checking. Requests already running
// work on their own copy of the list, so an addition applies to later sends.
void Tolvo::addInterceptor(std::shared_ptr<TolvoInterceptor> interceptor)
{
    if (interceptor)
        _shared->interceptors.push_back(std::move(interceptor));
}

void Tolvo::close()
{
    // Set before anything is failed: fail() resumes the waiting coroutine at once, and that code
    // must already find the client closed.
    _shared->closed = true;
    // The list is moved to a local because resumed code may call back into the client, or even
    // destroy it, while the loop runs. The locked pointer likewise keeps an exchange alive when
    // its waiter drops its own handle.
    auto live = std::move(_shared->live);
    _shared->live.clear();
    for (auto &weak : live)
        if (auto exchange = weak.lock())
            exchange->fail(TolvoExceptionKind::Cancelled, QString::fromLatin1(closedMessage));
}

bool Tolvo::isClosed() const { return _shared->closed; }

int Tolvo::activeExchanges() const
{
    int count = 0;
    // Entries whose exchange is gone but not yet pruned fail to lock and are not counted.
    for (const auto &weak : _shared->live)
        if (auto exchange = weak.lock(); exchange && !exchange->isOver())
            ++count;
    return count;
}

QCoro::Task<TolvoResponse> Tolvo::get(QString path, TolvoQuery query, CancelToken cancelToken)
{
    TolvoRequest request;
    request.path = std::move(path);
    request.query = std::move(query);
    request.cancelToken = std::move(cancelToken);
    return send(std::move(request));
}

// Sends one request through the redirect policy and decodes the body; for a streamed response
// the exchange stays open inside the response's byte stream.
QCoro::Task<TolvoResponse> Tolvo::exchangeWithRedirects(std::shared_ptr<Shared> shared, TolvoRequest request,
                                                        TolvoResponseType responseType)
{
    // These references stay valid across suspensions because the frame holds `shared` by value.
    const TolvoOptions &options = shared->options;
    const TolvoRedirectPolicy &policy = options.redirects;
    QList<QUrl> redirects;
    QUrl url = request.resolvedUrl();
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        TolvoException error(TolvoExceptionKind::Other, QStringLiteral("the request has no valid http(s) address"));
        error.setRequest(request);
        throw error;
    }
    // One pass is one exchange on the wire. A followed redirect goes round again; anything else
    // leaves by a return or a throw.
    for (;;) {
        // Tested on each pass, since the client may have been closed or destroyed while the
        // previous hop was awaited.
        if (shared->closed || !shared->manager)
            throw cancelledBecauseClosed(request);
        // Runs after the request steps, so headers added by interceptors are covered as well.
        if (const auto name = badHeaderName(request.headers)) {
            // The value is not named: it may be a secret.
            TolvoException error(TolvoExceptionKind::Other, QStringLiteral("the header \"%1\" is not valid").arg(*name));
            error.setRequest(request);
            throw error;
        }
        TolvoExchange::Setup setup;
        setup.manager = shared->manager;
        setup.request = buildNetworkRequest(url, request, options);
        setup.verb = request.method.toUpper().toLatin1();
        setup.body = request.body;
        setup.connectTimeoutMs = request.connectTimeoutMs.value_or(options.connectTimeoutMs);
        // A request's own 0 counts as set: over a client value of 30000 it gives 0, and the
        // exchange then arms no send timer.
        setup.sendTimeoutMs = request.sendTimeoutMs.value_or(options.sendTimeoutMs);
        setup.receiveTimeoutMs = request.receiveTimeoutMs.value_or(options.receiveTimeoutMs);
        setup.clock = options.clock;
        setup.cancelToken = request.cancelToken;
        setup.streamed = responseType == TolvoResponseType::Stream;
        setup.streamBufferBytes = options.streamBufferBytes;
        setup.maxResponseBytes = request.maxResponseBytes.value_or(options.maxResponseBytes);
        setup.onSendProgress = request.onSendProgress;
        setup.onReceiveProgress = request.onReceiveProgress;
        // This handle keeps the transfer going; leaving the frame by an exception drops it and
        // aborts the reply.
        auto exchange = TolvoExchange::start(std::move(setup));
        shared->track(exchange);

        // start() may return an exchange that has already failed, for example on a cancelled
        // token, so the state is tested before waiting. changed() also wakes for other events,
        // hence the loop.
        while (!exchange->hasHead() && !exchange->isOver())
            co_await exchange->changed();
        if (const auto &failure = exchange->failure()) {
            TolvoException error = fromFailure(*failure, request);
            if (exchange->hasHead()) {
                // Refused at its head (an answer declaring more than the limit): the failure
                // still carries the status and headers the server sent.
                TolvoResponse head;
                head.statusCode = exchange->statusCode();
                head.statusMessage = exchange->reasonPhrase();
                head.headers = exchange->headers();
                head.url = url;
                head.redirects = redirects;
                head.request = request;
                // With a response attached, requestSent() reports true whatever the flag says.
                error.setResponse(head);
            }
            throw error;
        }

        TolvoResponse response;
        response.statusCode = exchange->statusCode();
        response.statusMessage = exchange->reasonPhrase();
        response.headers = exchange->headers();
        response.url = url;
        response.redirects = redirects;

        const QString location = response.headers.value(QStringLiteral("Location"));
        if (policy.follow && isRedirectStatus(response.statusCode) && !location.isEmpty()) {
            const QUrl next = url.resolved(QUrl(location));
            exchange.reset(); // aborts the rest of the 3xx answer
            // Builds an error that carries the 3xx answer, so the caller can still see its status
            // and Location. The status and headers were copied into `response` before the exchange
            // was dropped.
            auto refuse = [&](const QString &message) {
                response.request = request;
                TolvoException error(TolvoExceptionKind::Other, message);
                error.setRequest(request).setResponse(response);
                return error;
            };
            // `redirects` holds the hops already followed. With a limit of 5, the sixth redirect
            // is refused; with 0, the first is.
            if (redirects.size() >= policy.maxRedirects)
                throw refuse(QStringLiteral("more than %1 redirects").arg(policy.maxRedirects));
            if (!next.isValid() || (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")))
                throw refuse(QStringLiteral("a redirect to an address that is not http(s)"));
            if (url.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
                throw refuse(QStringLiteral("a redirect from https to http was refused"));

            // Changes go to a copy, because the tests below and refuse() still need the request as
            // it was sent.
            TolvoRequest hop = request;
            // 303 drops the body for every method; 301 and 302 do so just for POST. So a POST
            // answered with 302 becomes a GET, a PUT answered with 302 stays a PUT, and 307 and
            // 308 keep method and body.
            const bool toGet = response.statusCode == 303
                               || ((response.statusCode == 301 || response.statusCode == 302)
                                   && request.method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0);
            if (toGet) {
                if (hop.method.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) != 0)
                    hop.method = QStringLiteral("GET");
                hop.body = TolvoBody();
                // These two described the body that was just removed.
                hop.headers.remove(QStringLiteral("Content-Type"));
                hop.headers.remove(QStringLiteral("Content-Length"));
            } else if (!request.body.isRepeatable()) {
                throw refuse(QStringLiteral("a streamed body cannot be sent again on a redirect"));
            }
            // Each hop is compared with the one before it and removals carry over: going from one
            // host to another and back does not restore a dropped header.
            if (!sameOrigin(url, next))
                for (const QString &name : policy.dropHeadersOnHostChange)
                    hop.headers.remove(name);
            // The hop goes to exactly the given address; its query is already in it.
            hop.path = next.toString(QUrl::FullyEncoded);
            hop.query.clear();
            // Called once method, body and headers are settled, while `url` is still the address
            // that redirected.
            if (policy.onRedirect)
                policy.onRedirect(hop, url);
            // The old address must be recorded before `url` is overwritten. After /a redirects to
            // /b, the final response has url /b and redirects [/a].
            redirects << url;
            request = std::move(hop);
            url = request.resolvedUrl();
            continue;
        }

        if (responseType != TolvoResponseType::Stream) {
            while (!exchange->isOver())
                co_await exchange->changed();
            response.request = request;
            if (const auto &failure = exchange->failure()) {
                // The head had come: the failure carries it (status and headers, no body).
                TolvoException error = fromFailure(*failure, request);
                error.setResponse(response);
                throw error;
            }
            const QByteArray bytes = exchange->takeBody();
            switch (responseType) {
            case TolvoResponseType::Bytes:
                response.body = bytes;
                break;
            case TolvoResponseType::Text:
                response.body = decodeText(bytes, response.contentType());
                break;
            case TolvoResponseType::Json:
                // An empty body, or one of another content type, is not parsed, so a caller that
                // asked for JSON can receive text here.
                if (!bytes.isEmpty() && isJsonContentType(response.contentType())) {
                    std::optional<QString> parseError;
                    // Zero or less keeps parsing on this thread. With a threshold of 65536, a body
                    // of 65535 bytes is parsed here and one of 65536 on a worker.
                    if (options.backgroundJsonBytes > 0 && bytes.size() >= options.backgroundJsonBytes) {
                        // A long body is decoded on a worker: the window stays responsive.
                        auto decoding = QtConcurrent::run(workPool(), [bytes]() -> std::pair<QJsonValue, std::optional<QString>> {
                            // The parse error comes back as a value, so both ways of parsing end
                            // in the same check below.
                            try {
                                return {parseJson(bytes), std::nullopt};
                            } catch (const JsonParseError &e) {
                                return {QJsonValue(), e.message()};
                            }
                        });
                        auto decoded = co_await decoding;
                        response.body = std::move(decoded.first);
                        parseError = std::move(decoded.second);
                    } else {
                        try {
                            response.body = parseJson(bytes);
                        } catch (const JsonParseError &e) {
                            parseError = e.message();
                        }
                    }
                    if (parseError) {
                        // The undecodable body is attached as text, which lets the caller see what
                        // the server really sent.
                        response.body = decodeText(bytes, response.contentType());
                        TolvoException error(TolvoExceptionKind::BadResponse,
                                             QStringLiteral("the response declares JSON but its body is not valid JSON (%1)")
                                                 .arg(*parseError));
                        error.setRequest(request).setResponse(response);
                        throw error;
                    }
                } else {
                    response.body = decodeText(bytes, response.contentType());
                }
                break;
            case TolvoResponseType::Stream:
                break;
            }
        } else {
            response.request = request;
            // The stream takes a share of the exchange; once this frame ends, that share is what
            // keeps the transfer open.
            response.stream = std::make_shared<TolvoByteStream>(exchange, request);
        }
        co_return response;
    }
}

QCoro::Task<TolvoResponse> Tolvo::runSend(std::shared_ptr<Shared> shared, TolvoRequest request)
{
    // Only `shared` and this frame's values are used across suspensions: the client object
    // may be gone by the time a reply arrives (closing it cancels everything first).
    const auto interceptors = shared->interceptors;
    const TolvoOptions &options = shared->options;
    if (request.baseAddress.isEmpty())
        request.baseAddress = options.baseAddress;
    // Merged before the first step runs, so interceptors see the client's headers together with
    // the request's own.
    TolvoHeaders headers = options.headers;
    headers.merge(request.headers);
    request.headers = headers;

    // C++ does not allow co_await inside a catch handler, so the exception is stored and the error
    // steps run after the block.
    std::exception_ptr thrown;
    try {
        if (shared->closed)
            throw cancelledBecauseClosed(request);
        for (const auto &interceptor : interceptors) {
            request.cancelToken.throwIfCancelled();
            // Each step's result replaces the request, so later steps, and the error if one fails,
            // work with the latest form.
            request = co_await interceptor->onRequest(request);
            if (shared->closed)
                throw cancelledBecauseClosed(request);
        }
        // The loop tests the token before a step; this covers a cancellation during the last step
        // and the case of no interceptors.
        request.cancelToken.throwIfCancelled();

        // Read after the request steps, so an interceptor can still choose the response type.
        const TolvoResponseType responseType = request.responseType.value_or(options.responseType);
        TolvoResponse response = co_await exchangeWithRedirects(shared, request, responseType);

        // Without acceptStatus any status passes. The body is already decoded here, so the error
        // carries it, but malformed JSON in a 500 answer is reported as invalid JSON before its
        // status is looked at.
        if (options.acceptStatus && !options.acceptStatus(response.statusCode)) {
            TolvoException error(TolvoExceptionKind::BadResponse,
                                 QStringLiteral("the server answered with status %1").arg(response.statusCode));
            error.setRequest(response.request).setResponse(response);
            throw error;
        }
        // Response steps run in the order of addition, the same as request steps and not reversed.
        for (const auto &interceptor : interceptors) {
            response = co_await interceptor->onResponse(response);
            if (shared->closed)
                throw cancelledBecauseClosed(request);
        }
        co_return response;
    } catch (...) {
        thrown = std::current_exception();
    }

    TolvoException error = asTolvoException(thrown, request);
    // Every interceptor is offered the error, including the one whose own step threw it. A step
    // can change the error but not turn it into a response.
    for (const auto &interceptor : interceptors) {
        // An error step may throw something else instead; that ends the chain.
        error = co_await interceptor->onError(error);
    }
    throw error;
}

// Not a coroutine: the task gets its own share of the state and never refers to `this`.
QCoro::Task<TolvoResponse> Tolvo::send(TolvoRequest request) { return runSend(_shared, std::move(request)); }
