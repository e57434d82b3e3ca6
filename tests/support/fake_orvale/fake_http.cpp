/*
 * Looks up header and query values in a parsed request by walking its lists from the front, so the
 * first of several equal keys wins and a missing one gives an empty value.
 */
#include "support/fake_orvale/fake_http.h"

#include <QStringList>

QByteArray FakeHttpRequest::header(const QByteArray &name) const
{
    // The stored names are already lower-case, so lowering the argument is enough for a
    // case-insensitive match.
    const QByteArray lower = name.toLower();
    for (const auto &h : headers)
        if (h.first == lower)
            return h.second;
    return {};
}

bool FakeHttpRequest::hasHeader(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &h : headers)
        if (h.first == lower)
            return true;
    return false;
}

QString FakeHttpRequest::queryValue(const QString &key) const
{
    for (const auto &q : query)
        if (q.first == key)
            return q.second;
    return {};
}

bool FakeHttpRequest::hasQuery(const QString &key) const
{
    for (const auto &q : query)
        if (q.first == key)
            return true;
    return false;
}

QStringList FakeHttpRequest::queryKeys() const
{
    // Repeated keys stay repeated, in wire order.
    QStringList keys;
    for (const auto &q : query)
        keys << q.first;
    return keys;
}
