#pragma once

#include <QString>
#include <QStringList>

// Where draft sync keeps the attachments it downloads from other devices: the folder
// "attachments" inside "tavrin_draft_sync" of the application support folder. Drafts that
// arrive from other devices may only name files in there.
QString draftSyncAttachmentFolder();

// True when `path` names something strictly inside `folder` once symbolic links, "." and ".."
// are resolved (a file that does not exist yet counts by its resolved parent folder). A
// relative path, a directory, a dangling link and any path when `folder` is missing are
// outside.
bool isPathInsideFolder(const QString &path, const QString &folder);
