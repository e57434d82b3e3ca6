#pragma once

#include <QString>
#include <QStringList>

// The address text rules of compose and the plain-text form of outgoing HTML.

// Splits typed text at commas, semicolons, the full-width comma "，", the ideographic comma
// "、" and white space; pieces are trimmed, empty ones dropped. The full-width semicolon "；"
// does not split.
QStringList splitAddresses(const QString &text);
// Whether the character is one of the separators splitAddresses splits at.
bool isAddressSeparator(QChar c);
// An "@" that is neither first nor last, and after the first "@" no space and at least one ".".
// The text is tested as it is (callers trim).
bool looksLikeEmail(const QString &text);
// The stored form of a draft's recipients: empty for no addresses, else a JSON array of texts.
QString encodeRecipientAddresses(const QStringList &addresses);
// Empty for empty text, text that is not JSON and JSON that is not an array; elements are
// taken as text (non-strings in their JSON form), trimmed, empty ones dropped.
QStringList decodeRecipientAddresses(const QString &text);

namespace PlainText {
// Plain text of outgoing HTML: "br" and the ends of block elements become line breaks, tags go,
// six entities are decoded ("&amp;" last, so an escaped entity name stays literal), runs of
// three or more line breaks become two, and the ends are trimmed.
QString fromHtml(const QString &html);
} // namespace PlainText
