#pragma once

#include "core/model/mail_row.h"

#include <QList>
#include <QString>

// What the mail detail screen shows, worked out from the stored row: the actions of its bar
// and menu, the recipient lines of the header and the delivery notices. The screen draws it.

enum class MailDetailAction { Syncing, Reply, ReplyAll, Forward, Suggest, Star, Menu };
enum class MailDetailMenuEntry { ReplyAll, Forward, Suggest, Divider, ToggleRead, Delete };

struct MailDetailActions {
    QList<MailDetailAction> bar;
    QList<MailDetailMenuEntry> menu;
};

struct MailDetailActionInputs {
    bool sent = false;           // the user's own mail (type 1)
    bool collapsed = false;      // a page in a window narrower than 600
    bool syncing = false;
    bool suggestVisible = false; // AI suggestions offered for this mail
    bool starAbsent = false;     // the instance is known to have no stars
};

MailDetailActions mailDetailActions(const MailDetailActionInputs &inputs);

// The "to" recipients: the recipient list, else the single "to" address with its name.
QList<Recipient> mailToRecipients(const MailRow &row);
bool mailHasRecipients(const MailRow &row);
// "name <address>", or the address alone; one bounded line (TextBounds::boundLine).
QString recipientDisplay(const Recipient &recipient);
// The collapsed details line: "To  a@x, b@y", or "Show details" when there is no "to" address;
// one bounded line.
QString collapsedRecipientLine(const MailRow &row, bool chinese);

// A delivery notice under the header.
struct MailNotice {
    enum class Kind { Bounce, Delayed, Spam };
    Kind kind;
    QString text;
};
QList<MailNotice> mailNotices(const MailRow &row);

// The subject as one bounded line; "(无主题)" for an empty subject.
QString mailSubjectOrPlaceholder(const MailRow &row);

// The body the view gets: the HTML when it is not blank, else the text of a mail without one
// (shown as plainTextBodyHtml shows it).
struct MailBodySource {
    QString content;
    bool plainText = false;
};
MailBodySource mailBodySource(const MailRow &row);
