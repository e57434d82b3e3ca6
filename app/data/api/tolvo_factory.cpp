/*
 * Assembles two HTTP clients from a set of options plus steps that run on their traffic. The API
 * client speaks JSON and passes through language, token and envelope steps in that order; the
 * download client streams bodies and strips the sign-in header. Both accept every status, so
 * judging a status is left to the code that reads the answer.
 */
#include "data/api/tolvo_factory.h"

#include "data/api/auth_events.h"
#include "data/api/auth_interceptor.h"
#include "data/api/envelope_interceptor.h"
#include "platform/http/tolvo.h"

namespace {

const QString kUserAgent = QStringLiteral("orvale-client");

} // namespace

std::shared_ptr<Tolvo> TolvoFactory::build(AuthEvents &events, const QString &profileId, LanguageReader languageReader,
                                           TokenReader tokenReader, const QString &baseAddress, Clock *clock)
{
    TolvoOptions options;
    options.baseAddress = baseAddress;
    options.connectTimeoutMs = connectTimeoutMs;
    options.receiveTimeoutMs = receiveTimeoutMs;
    options.sendTimeoutMs = sendTimeoutMs;
    options.responseType = TolvoResponseType::Json;
    options.jsonContentType = QStringLiteral("application/json");
    options.headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    options.headers.set(QStringLiteral("User-Agent"), kUserAgent);
    options.redirects.follow = false;
    options.acceptStatus = nullptr; // every status is an answer
    options.maxResponseBytes = maxApiAnswerBytes;
    options.clock = clock;

    auto tolvo = std::make_shared<Tolvo>(options);
    tolvo->addInterceptor(makeTolvoRequestStep([languageReader = std::move(languageReader)](TolvoRequest &request) {
        // The reader is called for each request, so a language change takes effect without
        // rebuilding the client; without a reader the header says "zh".
        request.headers.set(QStringLiteral("accept-language"), languageReader ? languageReader() : QStringLiteral("zh"));
    }));
    tolvo->addInterceptor(std::make_shared<AuthInterceptor>(std::move(tokenReader)));
    // The interceptor lives on in the client after this call returns, so it holds a plain pointer
    // to `events` and its own copy of the profile id.
    AuthEvents *announce = &events;
    tolvo->addInterceptor(std::make_shared<EnvelopeInterceptor>([announce, profileId](const QString &message) {
        announce->emitAuthExpired(profileId, message);
    }));
    return tolvo;
}

std::shared_ptr<Tolvo> TolvoFactory::buildDownloadTolvo(Clock *clock, QList<QByteArray> trustedCertificates)
{
    TolvoOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.receiveTimeoutMs = downloadReceiveTimeoutMs;
    options.responseType = TolvoResponseType::Stream;
    options.headers.set(QStringLiteral("User-Agent"), kUserAgent);
    options.redirects.follow = true;
    options.redirects.maxRedirects = maxDownloadRedirects;
    // A redirect can lead to another host, so the header is also dropped from each follow-up
    // request, in addition to the step added below.
    options.redirects.onRedirect = [](TolvoRequest &next, const QUrl &) {
        next.headers.remove(QStringLiteral("Authorization"));
    };
    options.acceptStatus = nullptr;
    options.clock = clock;
    options.trustedCertificates = std::move(trustedCertificates);

    auto tolvo = std::make_shared<Tolvo>(options);
    // Object storage never needs the sign-in token; make sure it can never be sent there.
    tolvo->addInterceptor(makeTolvoRequestStep([](TolvoRequest &request) {
        request.headers.remove(QStringLiteral("Authorization"));
    }));
    return tolvo;
}
