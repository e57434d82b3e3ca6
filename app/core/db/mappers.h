#pragma once

#include "core/db/tables/attachments_table.h"
#include "core/db/tables/capabilities_table.h"
#include "core/db/tables/mailboxes_table.h"
#include "core/db/tables/mails_table.h"
#include "core/db/tables/profiles_table.h"
#include "core/model/instance_capabilities.h"
#include "core/model/mail_attachment.h"
#include "core/model/mail_row.h"
#include "core/model/mailbox_account.h"
#include "core/model/profile.h"
#include "core/model/recipient.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// Pure conversions between the shared model and the row records, and the text encodings of
// list-valued columns. None of them fails on ordinary input.

// Recipients: '' for none, else a JSON array of {"address", "name"} objects.
QString encodeRecipients(const QList<Recipient> &recipients);
// Draft attachment paths: "[]" for none, else a JSON array of path texts.
QString encodeAttachmentPaths(const QStringList &paths);
// '' , text that is not JSON and JSON that is not an array all read as no paths.
QStringList decodeAttachmentPaths(const QString &text);

// Takes the row's values: pass an rvalue where the row is not needed afterwards.
DbMail mailToDb(MailRow row, const QDateTime &cachedAt);
// userId 0, no attachments and attachmentCount 0; cached_at is not carried over.
MailRow mailFromDb(const DbMail &row);
MailAttachment attachmentFromDb(const DbAttachment &row);

DbProfile profileToDb(const Profile &profile);
Profile profileFromDb(const DbProfile &row);

// synced_at is `now` (the time of the mapping).
DbMailbox mailboxToDb(const QString &profileId, const MailboxAccount &account,
                      const QDateTime &now = QDateTime::currentDateTimeUtc());

DbCapability capabilitiesToDb(const QString &profileId, const InstanceCapabilities &capabilities);
// A payload that is not a JSON object gives the capabilities with nothing probed.
InstanceCapabilities capabilitiesFromDb(const DbCapability &row);
