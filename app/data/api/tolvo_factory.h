#pragma once

#include "data/api/api_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AuthEvents;
class Clock;
class Tolvo;

// Builds a profile's two HTTP clients.
class TolvoFactory {
public:
    using LanguageReader = std::function<QString()>;
    using TokenReader = std::function<std::optional<QString>()>;

    // The API client: JSON to the profile's API base address; time-outs 15 s to connect,
    // 35 s to receive, 600 s to send; every status accepted; no redirects followed (the
    // sign-in token never reaches another host); steps: language, sign-in token, envelope.
    // An envelope code 401 is announced on `events` (which must outlive the client).
    // `clock` runs the time-outs (the system clock when null).
    static std::shared_ptr<Tolvo> build(AuthEvents &events, const QString &profileId, LanguageReader languageReader,
                                         TokenReader tokenReader, const QString &baseAddress, Clock *clock = nullptr);
    // The download client: absolute addresses, body as a byte stream, 15 s to connect,
    // 1800 s to receive, at most 5 redirects, never from https to http, never an
    // "Authorization" header.
    // `trustedCertificates` (PEM) widen what counts as trusted, e.g. a private CA.
    static std::shared_ptr<Tolvo> buildDownloadTolvo(Clock *clock = nullptr, QList<QByteArray> trustedCertificates = {});

    static constexpr int connectTimeoutMs = 15000;
    static constexpr int receiveTimeoutMs = 35000;
    static constexpr int sendTimeoutMs = 600000;
    static constexpr int downloadReceiveTimeoutMs = 1800000;
    static constexpr int maxDownloadRedirects = 5;
    // The longest answer of the API client (a page of 50 mails with their bodies fits well).
    static constexpr qint64 maxApiAnswerBytes = ApiClient::anyAnswerBytes;
};
