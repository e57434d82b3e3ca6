#pragma once

#include <QCoro/QCoroTask>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DesktopShell;
class FolderPicker;
class SharePanel;

// The named arguments of AttachmentLauncher::open.
struct OpenOptions {
    // The attachment's declared type; it joins the file's own type in the safety check.
    std::optional<QString> mimeType;
    // The user agreed to run a program or script type; without it such files are not opened.
    bool confirmed = false;
};

// Hands a local file to the operating system: open it with its default program, show it in
// the file manager, save a copy elsewhere, or share it. A path holding a control character
// (see OutsideName) names no file of ours and is refused: open and reveal give false, saveAs
// nullopt, share leaves it out.
class AttachmentLauncher {
public:
    // Null arguments give the system shell, no folder picker (saveAs then gives nullopt) and
    // no share sheet.
    explicit AttachmentLauncher(std::shared_ptr<DesktopShell> shell = {}, std::shared_ptr<FolderPicker> picker = {},
                                std::shared_ptr<SharePanel> sharePanel = {});

    // False for an empty path. A program or script (by name or by type) is opened only with
    // `confirmed`; otherwise false and nothing starts. Else whether the system opened it.
    QCoro::Task<bool> open(QString path, OpenOptions options = {});
    // False for an empty path. Shows the file in the file manager: "explorer.exe /select,..."
    // on Windows; elsewhere the freedesktop file manager, else the file's folder is opened.
    QCoro::Task<bool> revealInFileManager(QString path);
    // Copies the file into a folder the user picks, under the sanitised name made unique
    // there; the new path, or nullopt when there is no source file or the user cancelled.
    // Throws FileSystemError when the copy fails.
    QCoro::Task<std::optional<QString>> saveAs(QString dialogTitle, QString sourcePath, QString fileName);
    // Shares the non-empty paths; false when there are none or sharing is unavailable.
    QCoro::Task<bool> share(QRect origin, QStringList paths, QString subject);

    // Whether the file is a program or script that the system might run when opened: by its
    // name's extension, by the type its name and content give, or by the declared type.
    // Control characters in the path or the type are ignored for the check.
    static bool needsConfirmation(const QString &path, const std::optional<QString> &mimeType = std::nullopt);
    // The target of a copy of `fileName` into `folder`: sanitised, unique there, and checked to
    // lie directly inside it (throws FileSystemError otherwise).
    static QString copyTarget(const QString &folder, const QString &fileName);

private:
    std::shared_ptr<DesktopShell> _shell;
    std::shared_ptr<FolderPicker> _picker;
    std::shared_ptr<SharePanel> _sharePanel;
};
