#pragma once

#include "core/db/daos/mail_dao.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"

#include <QString>

// The texts of the sync page that other screens share.
namespace SyncTexts {
// The message after "Sync everything now".
QString batchSummary(const SyncBatchResult &result, bool zh);
// A profile that cannot sync now.
QString cannotSync(bool zh);
// The stage label of a mail on the sync page.
QString stageLabel(SyncStage stage, bool zh);
// The subtitle of a mail row: stage, attachment progress when it has files, the sender.
QString rowSubtitle(const SyncItem &item, bool zh);
// An engine's last error as the user reads it (the engine keeps its own texts in Chinese).
QString lastErrorText(const QString &error, bool zh);
// The status line of an instance card (first match: signed out, syncing, stopped, waiting).
QString statusLabel(const SyncOverview &overview, const QDateTime &now, bool zh);
} // namespace SyncTexts

// A pending item with its attachment statistics: the stage follows the files on disk.
SyncItem withAttachmentStats(SyncItem item, const std::optional<AttachmentStats> &stats);
