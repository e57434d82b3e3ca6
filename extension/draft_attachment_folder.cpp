/*
 * Builds the draft sync paths and decides whether a path lies inside a folder. Both sides of that
 * test are resolved to link-free absolute form before their text is compared, so the folder must
 * exist on disk. The two folder functions only compose paths and create nothing.
 */
#include "extension/draft_attachment_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity pathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity pathCase = Qt::CaseSensitive;
#endif

// The path with every link resolved, or the empty text when it cannot be resolved.
QString resolvedPath(const QFileInfo &info)
{
    if (info.exists()) // follows links; a dangling link does not exist
        return info.isDir() ? QString() : info.canonicalFilePath();
    // Not existing yet being a link means the target is missing, so where a write would land
    // cannot be confirmed.
    if (info.isSymLink())
        return {};
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    // Only the last component may be missing. For /a/new/x.txt without /a/new, the canonical
    // parent is empty and the path is refused.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return {};
    return QDir(parent).filePath(name);
}

} // namespace

QString draftSyncFolder()
{
    QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        support = QDir::homePath() + QStringLiteral("/.tavrin-mail");
    return QDir(support).filePath(QStringLiteral("tavrin_draft_sync"));
}

QString draftSyncAttachmentFolder()
{
    return QDir(draftSyncFolder()).filePath(QStringLiteral("attachments"));
}

bool isPathInsideFolder(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isRelative())
        return false;
    QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // The closing slash stops a sibling from matching by prefix: /d/attachments would otherwise
    // accept /d/attachments-old/x.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString resolved = resolvedPath(info);
    return !resolved.isEmpty() && resolved.size() > root.size() && resolved.startsWith(root, pathCase);
}
