#pragma once

#include "providers/sync_controller.h"

#include <QString>

// The texts of the sync page that other screens share.
namespace SyncTexts {
// The message after "Sync everything now".
QString batchSummary(const SyncBatchResult &result, bool zh);
// A profile that cannot sync now.
QString cannotSync(bool zh);
// The stage label of a mail on the sync page.
QString stageLabel(SyncStage stage, bool zh);
} // namespace SyncTexts
