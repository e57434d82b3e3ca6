#pragma once

#include <QByteArray>
#include <QString>

// A throw-away TLS identity for test peers: a P-256 key and a self-signed X.509 certificate
// for 127.0.0.1 (common name and IP subject alternative name), valid from an hour ago for a
// day, written as PEM files into `directory`. Throws std::runtime_error on failure.
struct SelfSignedCertificate {
    QString certificatePath;
    QString keyPath;
    QByteArray certificatePem;

    static SelfSignedCertificate create(const QString &directory, const QString &commonName = QStringLiteral("127.0.0.1"));
};
