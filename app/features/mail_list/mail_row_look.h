#pragma once

#include "core/model/mail_row.h"

#include <QString>

#include <optional>

// What one mail row shows, decided from the row alone (the list rows, the selection preview
// and the row menu agree through these). The texts a mail brings are bounded here, where the
// row's lines are made (TextBounds::boundLine).
namespace MailRowLook {
// "未知" / "Unknown".
QString unknown(bool zh);
// "(无主题)" in both languages.
QString noSubject();
// Sent mail: its recipients' display texts joined with "、", else its toEmail; other mail:
// the name, else the sender address. Empty: "未知" / "Unknown". One bounded line.
QString senderText(const MailRow &row, bool zh);
// Sent mail: its own sender address, else toEmail; other mail: the sender address.
QString avatarAddress(const MailRow &row);
// The subject as one bounded line, or "(无主题)" when it is empty.
QString subjectText(const MailRow &row);
// The delivery warning chip of a sent mail (statuses 3 to 8); none for other mail.
std::optional<QString> statusWarning(const MailRow &row, bool zh);
// A received mail whose full body is not cached yet.
bool bodyMissing(const MailRow &row);
// The attachment count shown as a badge: only once the full body is cached.
int attachmentBadge(const MailRow &row);
} // namespace MailRowLook
