#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Text decoding of bytes in a named charset, with the legacy charsets of mail (GBK, GB18030,
// Big5, Shift_JIS, EUC-KR, ISO-8859-x, Windows-125x, UTF-16/32, ...) through iconv.
namespace Charset {

// The bytes decoded strictly in the charset; null when the charset is unknown (or not a
// plausible charset name) or the bytes are not valid in it.
std::optional<QString> decodeStrict(QByteArrayView bytes, QStringView charset);
// Strict UTF-8; null on any malformed sequence.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);
// Strict UTF-8, else GBK, else UTF-8 with malformed sequences replaced by U+FFFD.
QString decodeSniffed(QByteArrayView bytes);
// decodeStrict with the charset when it is not blank, else (or when that fails) decodeSniffed.
QString decode(QByteArrayView bytes, QStringView charset);

} // namespace Charset
