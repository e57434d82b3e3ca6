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

// What a reader sees of HTML: the markup whose content is never shown as text (<style>,
// <script>, <head>, <title>, <template>, comments) removed with its content; an element left
// open runs to the end. The rest of the markup is kept for the caller to strip.
QString withoutHiddenHtml(const QString &html);

// A text made from HTML by a tool that kept a style block's content starts with CSS rules
// ("p{margin:0} .x{color:red} Hello"): those leading rules (with @charset and @import lines)
// are dropped; any other text is returned as it is.
QString withoutLeadingCss(const QString &text);
