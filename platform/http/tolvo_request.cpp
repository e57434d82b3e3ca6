/*
 * Turns a request description into what is sent: the factories pack a body in one of its kinds,
 * and resolvedUrl() joins base address, path and query into one address. The query is encoded
 * after the joined address has parsed, then added to whatever query the path already carries. An
 * address that cannot be built comes back as an invalid QUrl, not as an exception.
 */
#include "platform/http/tolvo_request.h"

#include "platform/json/json.h"

#include <QIODevice>
#include <QJsonValue>
#include <QLocale>

QByteArray encodeTolvoQuery(const TolvoQuery &query)
{
    QByteArray out;
    for (const auto &item : query) {
        if (!item.value.isValid())
            continue;
        QString text;
        switch (item.value.typeId()) {
        case QMetaType::Bool:
            text = item.value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            break;
        // The shortest text that reads back as the same double: 0.5 gives "0.5", and 1e21 gives
        // "1e+21", whose plus sign is then encoded as %2B.
        case QMetaType::Double:
        case QMetaType::Float:
            text = QString::number(item.value.toDouble(), 'g', QLocale::FloatingPointShortest);
            break;
        default:
            text = item.value.toString();
        }
        // Tested on the output, not on the list position, so a skipped first item leaves no stray
        // separator: an invalid a followed by b=true gives "b=true".
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(item.key);
        out += '=';
        out += QUrl::toPercentEncoding(text);
    }
    return out;
}

TolvoBody TolvoBody::json(const OrderedJson &value)
{
    TolvoBody body;
    body._kind = Kind::Bytes;
    body._json = true;
    body._data = value.toJson();
    return body;
}

TolvoBody TolvoBody::json(const QJsonValue &value)
{
    TolvoBody body;
    body._kind = Kind::Bytes;
    body._json = true;
    body._data = toJsonText(value);
    return body;
}

TolvoBody TolvoBody::bytes(QByteArray data, QString contentType)
{
    TolvoBody body;
    body._kind = Kind::Bytes;
    body._data = std::move(data);
    body._contentType = std::move(contentType);
    return body;
}

TolvoBody TolvoBody::stream(qint64 length, TolvoChunkProducer producer, QString contentType)
{
    TolvoBody body;
    body._kind = Kind::Stream;
    body._length = length;
    body._producer = std::move(producer);
    body._contentType = std::move(contentType);
    return body;
}

TolvoBody TolvoBody::device(qint64 length, std::shared_ptr<QIODevice> device, QString contentType)
{
    TolvoBody body;
    body._kind = Kind::Device;
    body._length = length;
    body._device = std::move(device);
    body._contentType = std::move(contentType);
    return body;
}

QUrl TolvoRequest::resolvedUrl() const
{
    QString address;
    const bool absolute = path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                          || path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (absolute) {
        address = path;
    } else {
        if (baseAddress.isEmpty())
            return {};
        QString base = baseAddress;
        // Slashes are trimmed on both sides, so "base//" and "/users" give "base/users"; an empty
        // path gives the base without a closing slash.
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        QString tail = path;
        while (tail.startsWith(QLatin1Char('/')))
            tail.remove(0, 1);
        address = tail.isEmpty() ? base : base + QLatin1Char('/') + tail;
    }
    QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid())
        return {};
    const QByteArray encoded = encodeTolvoQuery(query);
    if (!encoded.isEmpty()) {
        // With "items?a=1" as the path and b=2 in the list, the query becomes "a=1&b=2". Both
        // halves are already encoded, so strict parsing can take them as they stand.
        const QString existing = url.query(QUrl::FullyEncoded);
        const QString joined = existing.isEmpty() ? QString::fromLatin1(encoded)
                                                  : existing + QLatin1Char('&') + QString::fromLatin1(encoded);
        url.setQuery(joined, QUrl::StrictMode);
    }
    return url;
}
