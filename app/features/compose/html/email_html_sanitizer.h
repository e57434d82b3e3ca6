#pragma once

#include <QString>

// Reduces any HTML (a received mail, clipboard content) to the safe subset the editor imports:
// no active or form content, no event handler, addresses only of allowed schemes (refused ones
// become "#"), no class or id, and only a few style properties with values of a known shape.
// Deeper nesting than HtmlDepthGuard allows becomes escaped plain text. Never fails.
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
