#pragma once

#include <QString>
#include <QStringList>

// Draft sync's own folder: "tavrin_draft_sync" in the application support folder (its index
// file lives there).
QString draftSyncFolder();

// Where draft sync keeps the attachments it downloads from other devices: the folder
// "attachments" inside draftSyncFolder(). The core's draft store accepts paths of drafts that
// arrive from other devices only in there, and draft sync writes exactly there, so both sides
// take the folder from here (tests give each simulated device its own).
QString draftSyncAttachmentFolder();

// True when `path` names something strictly inside `folder` once symbolic links, "." and ".."
// are resolved (a file that does not exist yet counts by its resolved parent folder). A
// relative path, a directory, a dangling link and any path when `folder` is missing are
// outside.
bool isPathInsideFolder(const QString &path, const QString &folder);
