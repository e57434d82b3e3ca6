#pragma once

#include "features/attachment/codecs/eml_message.h"

#include <QByteArrayView>

#include <optional>

// Parses the bytes of a saved mail file (an Internet message with MIME parts). Tolerant and
// total: it never throws; null only for empty input, input without a header block, or
// headers that name none of the message headers (From, To, Cc, Bcc, Sender, Reply-To,
// Subject, Date, Message-ID, MIME-Version, Content-Type).
//
// Bodies: a later non-empty text part of a type already found is appended to that body (plain
// text after a blank line), except that another version within the same multipart/alternative
// replaces it. Inline parts are listed as attachments unless the HTML shows them ("cid:").
//
// The input is a stranger's file: all parts are found in one pass over the bytes, without
// recursion; multiparts nested deeper than EmlParserLimits::maxMultipartDepth become one
// opaque attachment, bodies are views into the input, and header values are bounded.
std::optional<EmlMessage> parseEml(QByteArrayView bytes);

struct EmlParserLimits {
    static constexpr int maxMultipartDepth = 100;
    // Characters kept of one header value (continuations included); the rest is ignored.
    static constexpr qsizetype maxHeaderValue = 64 * 1024;
    // Values kept per header name, and distinct header names kept per header block.
    static constexpr int maxValuesPerName = 64;
    static constexpr int maxHeaderNames = 256;
};
