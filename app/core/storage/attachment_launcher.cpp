/*
 * Turns a path from a mail into a desktop action: open, show in the file manager, copy elsewhere
 * or share. The actions turn away empty paths and those with control characters first, then work
 * through the shell, picker or panel the launcher holds. Before a file is opened, its extension,
 * declared type, name and content are held against two fixed lists, and one match is enough to
 * demand the user's consent. Saving runs through copyTarget, which settles the name and proves
 * that it stays in the chosen folder before anything is copied.
 */
#include "core/storage/attachment_launcher.h"

#include "core/storage/attachment_cache.h"
#include "core/storage/desktop_shell.h"
#include "core/storage/file_system_error.h"
#include "core/util/outside_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSet>
#include <QUrl>

namespace {

// Extensions whose default program runs them (Windows, freedesktop and Java launchers).
const QSet<QString> &riskyExtensions()
{
    // Built once, on the first call. Entries are lower case and without the dot, the form in which
    // effectiveExtension gives its result; an entry in another form would never match.
    static const QSet<QString> extensions{
        QStringLiteral("exe"),  QStringLiteral("msi"),      QStringLiteral("msp"),     QStringLiteral("bat"),
        QStringLiteral("cmd"),  QStringLiteral("com"),      QStringLiteral("scr"),     QStringLiteral("pif"),
        QStringLiteral("cpl"),  QStringLiteral("msc"),      QStringLiteral("ps1"),     QStringLiteral("psm1"),
        QStringLiteral("vbs"),  QStringLiteral("vbe"),      QStringLiteral("vb"),      QStringLiteral("js"),
        QStringLiteral("jse"),  QStringLiteral("wsf"),      QStringLiteral("wsh"),     QStringLiteral("ws"),
        QStringLiteral("hta"),  QStringLiteral("lnk"),      QStringLiteral("url"),     QStringLiteral("scf"),
        QStringLiteral("reg"),  QStringLiteral("inf"),      QStringLiteral("jar"),     QStringLiteral("sh"),
        QStringLiteral("bash"), QStringLiteral("zsh"),      QStringLiteral("csh"),     QStringLiteral("ksh"),
        QStringLiteral("command"), QStringLiteral("desktop"), QStringLiteral("appimage"), QStringLiteral("run"),
        QStringLiteral("py"),   QStringLiteral("pyw"),      QStringLiteral("pl"),      QStringLiteral("application"),
        QStringLiteral("gadget"), QStringLiteral("appref-ms"), QStringLiteral("settingcontent-ms"),
    };
    return extensions;
}

// Types whose default handler runs them; a type that inherits one of them counts too.
const QStringList &riskyMimeTypes()
{
    // Entries must be lower case: isRiskyTypeName lowers the declared type before it looks here.
    static const QStringList types{
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdos-program"),
        QStringLiteral("application/vnd.microsoft.portable-executable"),
        QStringLiteral("application/x-msi"),
        QStringLiteral("application/x-ms-shortcut"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-sh"),
        QStringLiteral("text/x-sh"),
        QStringLiteral("text/x-shellscript"),
        QStringLiteral("application/x-csh"),
        QStringLiteral("application/x-bat"),
        QStringLiteral("application/javascript"),
        QStringLiteral("text/javascript"),
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/java-archive"),
        QStringLiteral("application/x-appimage"),
        QStringLiteral("application/x-iso9660-appimage"),
        QStringLiteral("application/hta"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("application/x-perl"),
    };
    return types;
}

bool isRiskyType(const QMimeType &type)
{
    // mimeTypeForName gives an invalid type for a name the database does not know.
    if (!type.isValid())
        return false;
    for (const QString &risky : riskyMimeTypes()) {
        // inherits() is also true for the type itself and for its aliases, so one call covers
        // equality and descent.
        if (type.inherits(risky))
            return true;
    }
    return false;
}

bool isRiskyTypeName(const QString &declared)
{
    // Drops the parameters and the case: "Text/X-Sh; charset=utf-8" becomes "text/x-sh".
    QString name = declared.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (name.isEmpty())
        return false;
    // The plain list comes first so that a listed name counts even where the system's MIME
    // database does not know it.
    if (riskyMimeTypes().contains(name))
        return true;
    return isRiskyType(QMimeDatabase().mimeTypeForName(name));
}

// The extension the desktop sees: trailing blanks and dots are ignored by Windows.
QString effectiveExtension(const QString &path)
{
    QString name = QFileInfo(path).fileName();
    // "setup.exe. " loses the blank, then the dot, and gives "exe"; without this step the text
    // after the last dot would be a blank and match nothing.
    while (!name.isEmpty() && (name.back().isSpace() || name.back() == QLatin1Char('.')))
        name.chop(1);
    // Only the last dot counts: "photo.jpg.exe" gives "exe", ".profile" gives "profile", and a
    // name without a dot gives an empty text.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1).toLower() : QString();
}

} // namespace

// Shell and panel are never null after this, so the methods use them unchecked; the picker may
// stay null and saveAs tests for it.
AttachmentLauncher::AttachmentLauncher(std::shared_ptr<DesktopShell> shell, std::shared_ptr<FolderPicker> picker,
                                       std::shared_ptr<SharePanel> sharePanel)
    : _shell(shell ? std::move(shell) : std::make_shared<SystemDesktopShell>()),
      _picker(std::move(picker)),
      _sharePanel(sharePanel ? std::move(sharePanel) : std::make_shared<NoSharePanel>())
{
}

bool AttachmentLauncher::needsConfirmation(const QString &outsidePath, const std::optional<QString> &outsideType)
{
    // Strips control characters so that one placed inside an extension cannot hide it from the
    // lookup.
    const QString path = OutsideName::withoutControls(outsidePath);
    if (riskyExtensions().contains(effectiveExtension(path)))
        return true;
    // A declared type can only add suspicion: a harmless one does not cancel a risky extension,
    // and the checks below still run.
    if (outsideType && isRiskyTypeName(OutsideName::withoutControls(*outsideType)))
        return true;
    const QMimeDatabase db;
    if (isRiskyType(db.mimeTypeForFile(path, QMimeDatabase::MatchDefault)))
        return true;
    // Only a path as given can be a file on disk: removing characters could name another one.
    if (path != outsidePath)
        return false;
    const QFileInfo info(path);
    // MatchContent ignores the name, so a program renamed to "photo.jpg" is still recognised by
    // its bytes. Folders and missing files have no content to look at and are left out.
    if (info.isFile() && isRiskyType(db.mimeTypeForFile(info, QMimeDatabase::MatchContent)))
        return true;
    return false;
}

QCoro::Task<bool> AttachmentLauncher::open(QString path, OpenOptions options)
{
    if (path.isEmpty() || OutsideName::hasControls(path))
        co_return false;
    // A refusal gives the same false as a failed start, so a caller that wants to ask the user has
    // to call needsConfirmation itself. With `confirmed` the check is skipped altogether.
    if (!options.confirmed && needsConfirmation(path, options.mimeType))
        co_return false;
    auto shell = _shell;
    co_return shell->openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<bool> AttachmentLauncher::revealInFileManager(QString path)
{
    if (path.isEmpty() || OutsideName::hasControls(path))
        co_return false;
    // The coroutine holds its own reference to the shell, and nothing after the wait below touches
    // a member, so the launcher may be gone by the time the file manager answers.
    auto shell = _shell;
#ifdef Q_OS_WIN
    QString native = path;
    // Explorer expects native separators: "C:/mail/a.pdf" is passed as "/select,C:\mail\a.pdf", in
    // a single argument.
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    co_return shell->startProgram(QStringLiteral("explorer.exe"), {QStringLiteral("/select,") + native});
#else
    auto showing = shell->showItemInFileManager(path);
    if (co_await showing)
        co_return true;
    // Without a file manager on the bus the user still gets the folder, only without the file
    // selected.
    co_return shell->openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
#endif
}

QString AttachmentLauncher::copyTarget(const QString &folder, const QString &fileName)
{
    const QString name = AttachmentCache::sanitize(fileName);
    const QString target = AttachmentCache::uniqueTarget(folder, name);
    const QFileInfo targetInfo(target);
    const QString expectedFolder = QDir::cleanPath(QDir(folder).absolutePath());
    // Compares cleaned absolute paths, so ".." is resolved in the text before the check: for the
    // folder "/tmp/out", a target "/tmp/out/../a.pdf" has the parent "/tmp" and throws. The second
    // comparison rebuilds the path from folder and file name, and must arrive at the same target.
    if (QDir::cleanPath(targetInfo.absolutePath()) != expectedFolder || targetInfo.fileName().isEmpty()
        || QDir::cleanPath(targetInfo.absoluteFilePath()) != QDir::cleanPath(expectedFolder + QLatin1Char('/') + targetInfo.fileName()))
        throw FileSystemError(QStringLiteral("the file name leaves the chosen folder: ") + fileName);
    return target;
}

QCoro::Task<std::optional<QString>> AttachmentLauncher::saveAs(QString dialogTitle, QString sourcePath, QString fileName)
{
    // Checked before the dialog, so the user is not asked for a folder when there is nothing to
    // copy.
    if (sourcePath.isEmpty() || OutsideName::hasControls(sourcePath) || !QFileInfo(sourcePath).isFile())
        co_return std::nullopt;
    auto picker = _picker;
    if (!picker)
        co_return std::nullopt;
    // The dialog may stay open for long; the local `picker` keeps it alive, and from here on only
    // locals and the static copyTarget are used.
    auto picking = picker->pickFolder(dialogTitle);
    const std::optional<QString> folder = co_await picking;
    if (!folder || folder->isEmpty())
        co_return std::nullopt;
    const QString target = copyTarget(*folder, fileName);
    // QFile::copy never overwrites. If the target exists by now, or uniqueTarget handed out its
    // last, taken name, the copy fails and this throws.
    if (!QFile::copy(sourcePath, target))
        throw FileSystemError(QStringLiteral("cannot copy the file to ") + target);
    co_return target;
}

QCoro::Task<bool> AttachmentLauncher::share(QRect origin, QStringList paths, QString subject)
{
    QStringList files;
    for (const QString &path : paths) {
        // One bad path does not stop the rest: it is left out and the others are still shared.
        if (!path.isEmpty() && !OutsideName::hasControls(path))
            files.append(path);
    }
    if (files.isEmpty())
        co_return false;
    auto panel = _sharePanel;
    auto sharing = panel->share(origin, files, subject);
    co_return co_await sharing;
}
