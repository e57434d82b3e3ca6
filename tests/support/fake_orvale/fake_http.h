#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// One HTTP exchange as the fake mail server sees it, independent of the socket layer that
// carries it, so the server's behaviour can be driven and checked as plain function calls.
struct FakeHttpRequest {
    QByteArray method;
    QString path;                           // decoded path without the query
    QList<QPair<QString, QString>> query;   // decoded, in wire order
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in wire order
    QByteArray body;

    // The first value of a header (name compared case-insensitively), or an empty text.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The first value of a query key, or an empty text.
    QString queryValue(const QString &key) const;
    bool hasQuery(const QString &key) const;
    QStringList queryKeys() const;
};

// What the server answers. `transport` lets a fault replace the answer: a stall never
// answers (until released), a close drops the connection after the status line.
struct FakeHttpResponse {
    enum class Transport { Normal, Stall, Close, Vanish };

    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    Transport transport = Transport::Normal;
    int delayMs = 0;
};
Q_DECLARE_METATYPE(FakeHttpResponse)
