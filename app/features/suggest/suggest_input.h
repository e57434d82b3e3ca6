#pragma once

#include "core/model/mail_row.h"

#include <QString>

// One received mail as the compact plain text the suggestion task reads: labelled header
// lines (Chinese, like the suggestion prompt), a separator line and the body as plain text
// without the quoted earlier mail, at most 8000 characters (its beginning and its end when
// longer). It also says what it left out, for the panel's "what the assistant read" note.
// The mail is outside input: the HTML goes through the depth guard before any parse, and
// every walk over it is iterative.
struct SuggestInput {
    static constexpr int bodyBudget = 8000;
    static constexpr int headChars = 6000;
    static constexpr int tailChars = 2000;

    QString text;            // the text handed to the suggestion task
    int includedChars = 0;   // body characters included (head plus tail when cut)
    int bodyChars = 0;       // body characters after removing the quote, before cutting
    int attachmentCount = 0; // attachments named in the header
    bool quoteStripped = false;
    bool truncated = false;

    // Never throws: an unreadable HTML body counts as no body.
    static SuggestInput build(const MailRow &row);

    bool operator==(const SuggestInput &) const = default;
};

namespace SuggestInputText {
// Whether a (trimmed) line introduces a quoted earlier mail: "-----原始邮件-----",
// "--- Original Message ---", "在 … 写道：", "On … wrote:".
bool isAttributionLine(const QString &line);
// The body without the quoted earlier mail, as plain text; `stripped` tells whether a quote
// was found. `html` wins when it is not blank.
QString stripQuote(const QString &html, const QString &text, bool *stripped);
} // namespace SuggestInputText
