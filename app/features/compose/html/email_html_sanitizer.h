#pragma once

#include <QString>

// Reduces any HTML (a received mail, clipboard content, a table carried in a draft) to the safe
// subset the editor imports and sends. It works from allow-lists: active, form, frame and
// embedded content goes with everything inside it; any other element the editor does not know
// gives way to its content; a kept element keeps only the attributes listed for it (never an
// event handler, class or id), addresses only of allowed schemes (refused ones become "#"),
// and only a few style properties with values of a known shape. The answer is always a body
// fragment (a frameset document gives nothing). Its layout is bounded as the reading view
// bounds it: a table inside more than MailLayoutBounds::kMaxLayoutTableDepth tables becomes
// plain blocks, colspan and rowspan are clamped as HTML reads them. Deeper nesting than HtmlDepthGuard allows
// becomes escaped plain text, and so does HTML whose parse would build more than an ordinary
// source of its length (interactiveParseBudget: it runs on the UI thread for a paste). Never fails.
class EmailHtmlSanitizer {
public:
    static QString toSafeSubset(const QString &html);

    enum class UrlContext { Link, Image };
    // Whether an address may stay in that context (relative and fragment addresses may).
    static bool isAllowedUrl(const QString &value, UrlContext context);
    // Trimmed, with white space and control characters removed.
    static QString cleanUrlForStorage(const QString &value);
    // A style attribute reduced to the properties allowed on `tagName`, or empty.
    static QString filterStyle(const QString &style, const QString &tagName);
};
