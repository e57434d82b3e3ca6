#pragma once

#include "core/db/mapping/row_macros.h"

// Table mails. One row per cached mail of a profile. unread holds the server's value (0 unread, 1 read), type is
// 0 for received and 1 for sent mail, account_id 0 means not yet assigned to a mailbox. The
// recipient columns hold a JSON array of {"address", "name"} objects, or '' for no recipients.
#define LETTRA_MAILS_COLUMNS(X) \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(emailId, email_id, Integer, false, NoDefault{}, "") \
    X(accountId, account_id, Integer, false, 0, "") \
    X(mailboxEmail, mailbox_email, Text, false, QStringLiteral(""), "") \
    X(type, type, Integer, false, 0, "") \
    X(status, status, Integer, false, 0, "") \
    X(sendEmail, send_email, Text, false, QStringLiteral(""), "") \
    X(name, name, Text, false, QStringLiteral(""), "") \
    X(subject, subject, Text, false, QStringLiteral(""), "") \
    X(code, code, Text, false, QStringLiteral(""), "") \
    X(toEmail, to_email, Text, false, QStringLiteral(""), "") \
    X(toName, to_name, Text, false, QStringLiteral(""), "") \
    X(recipientJson, recipient_json, Text, false, QStringLiteral(""), "") \
    X(ccJson, cc_json, Text, false, QStringLiteral(""), "") \
    X(bccJson, bcc_json, Text, false, QStringLiteral(""), "") \
    X(message, message, Text, true, NoDefault{}, "") \
    X(unread, unread, Integer, false, 0, "") \
    X(isStar, is_star, Integer, false, 0, "") \
    X(starKnown, star_known, Boolean, false, false, "") \
    X(isDel, is_del, Integer, false, 0, "") \
    X(content, content, Text, true, NoDefault{}, "") \
    X(bodyText, body_text, Text, true, NoDefault{}, "") \
    X(inReplyTo, in_reply_to, Text, true, NoDefault{}, "") \
    X(relation, relation, Text, true, NoDefault{}, "") \
    X(messageId, message_id, Text, true, NoDefault{}, "") \
    X(resendEmailId, resend_email_id, Text, true, NoDefault{}, "") \
    X(createTime, create_time, Date, true, NoDefault{}, "") \
    X(hasFullBody, has_full_body, Boolean, false, false, "") \
    X(cachedAt, cached_at, Date, true, NoDefault{}, "")

struct DbMail;
struct MailsCompanion;

// The table description: name, columns, primary key (profile_id, email_id).
struct MailsTable {
    static const TableDescription &description();
    using Row = DbMail;
    using Companion = MailsCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbMail {
    LETTRA_MAILS_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbMail)
};
size_t qHash(const DbMail &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct MailsCompanion {
    LETTRA_MAILS_COLUMNS(LETTRA_COMPANION_FIELD)
    Value<qint64> rowid;

    // The insert form: required columns given directly, the others left absent.
    static MailsCompanion insert(const QString &profileId, qint64 emailId);
    LETTRA_COMPANION_OPERATIONS(MailsCompanion)
};
