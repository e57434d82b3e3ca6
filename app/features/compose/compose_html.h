#pragma once

#include <QString>

struct MailRow;

// The initial body of a reply and of a forward: the answered mail's body (its HTML sanitised
// for display, else its plain text in a preformatted block) quoted below an empty first line
// and a divider, imported into an editor document whose quoted lines carry "mail-quote".
namespace ComposeHtml {
// The quoted mail's body as HTML: "{{domain}}" replaced by the storage base and sanitised, or
// the trimmed plain text escaped in a "pre"; empty when the mail has neither.
QString originalBody(const MailRow &mail, const QString &storageBase);
// Stored body text: empty line, divider, "<time> <name> &lt;address&gt; <wrote>" and the
// quoted body.
QString replyQuote(const MailRow &mail, const QString &storageBase, const QString &wroteText);
// Stored body text: empty line, divider and the forwarded body.
QString forwardBody(const MailRow &mail, const QString &storageBase);
} // namespace ComposeHtml
