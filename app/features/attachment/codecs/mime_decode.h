#pragma once

#include "features/attachment/codecs/eml_message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The decoders of Internet message parts and header fields that the mail-file parser uses.
// All of them are total: malformed input gives an empty or partial result, never an error.
namespace Mime {

// Keeps only Base64 alphabet characters and "=", pads to a multiple of 4 and decodes; a
// malformed result (such as "=" in the middle) gives no bytes.
QByteArray decodeBase64(QByteArrayView data);
QByteArray decodeQuotedPrintable(QByteArrayView data);
// By the content-transfer-encoding ("base64", "quoted-printable"; anything else unchanged).
QByteArray decodeTransfer(QByteArrayView body, const QString &encoding);
// The decoded size of a body: estimated from the Base64 characters, else the byte count.
qint64 decodedSize(QByteArrayView body, const QString &encoding);

// RFC 2047 encoded words of a header value decoded; white space between two encoded words
// dropped; NUL characters removed. Header bytes outside encoded words arrive as Latin-1
// characters; when they form valid UTF-8 they are read as UTF-8, else when they form valid
// GB18030 as GB18030, else they stay Latin-1.
QString decodeHeader(const QString &value);

// A structured header value: "text/plain; charset=\"gbk\"" → main value "text/plain" and
// the parameters (names lower-cased). Parameters in RFC 2231 form (name*=charset'lang'%XX,
// continuations name*0, name*1*, ...) are joined and decoded; such a value wins over a plain
// one of the same name.
struct HeaderParams {
    QString value;
    QHash<QString, QString> params;
    // Names whose value was decoded from its charset here (RFC 2231): already text, not to be
    // read again as raw header bytes.
    QSet<QString> decoded;
};
HeaderParams parseHeaderParams(const QString &value);

// The addresses of an address-list header value.
QList<EmlAddress> parseAddresses(const QString &value);
// An RFC 5322 date ("Tue, 1 Oct 24 09:30 +0800") in UTC; null when it is not one. The named
// zones of RFC 5322 (UT, GMT, Z, EST, EDT, CST, CDT, MST, MDT, PST, PDT) get their offsets.
std::optional<QDateTime> parseDate(const QString &value);

} // namespace Mime
