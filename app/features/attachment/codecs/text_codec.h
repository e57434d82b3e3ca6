#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The text of an attached text file: what a viewer shows, the label of the decoding used and
// whether anything was left out.
struct DecodedText {
    // U+0000 removed, at most kMaxTextUnits UTF-16 units; line endings as they were.
    QString text;
    // "utf-8", "utf-16le", "utf-16be", "gb18030" or "utf-8-lossy" (the only one viewers warn of).
    QString encoding;
    // The input was over kMaxTextBytes, or the text over kMaxTextUnits.
    bool truncated = false;
};

inline constexpr qsizetype kMaxTextBytes = 800000;
inline constexpr qsizetype kMaxTextUnits = 200000;

// A byte-order mark, else strict UTF-8, else strict GBK, else lenient UTF-8. Never fails.
DecodedText decodeText(const QByteArray &bytes);

// Internals, open for tests.
namespace TextCodec {
// Whether the bytes are well-formed UTF-8 as RFC 3629 defines it (no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no unfinished sequence).
bool isStrictUtf8(const char *data, qsizetype size);
// Strict GBK through iconv; nullopt on any invalid or unfinished code.
std::optional<QString> strictGbk(const char *data, qsizetype size);
} // namespace TextCodec
