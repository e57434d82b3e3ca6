#pragma once

#include <QCoro/QCoroTask>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

class QUrl;

// What the attachment launcher asks of the desktop. The system implementation talks to the
// real desktop; tests replace it with a recorder so that nothing is ever opened.
class DesktopShell {
public:
    virtual ~DesktopShell();
    // Opens a file or folder address with the system's default program; whether the system
    // reports it opened.
    virtual bool openUrl(const QUrl &url) = 0;
    // Starts a program with an argument list (never through a shell); whether it started.
    virtual bool startProgram(const QString &program, const QStringList &arguments) = 0;
    // Asks the file manager to show the file selected in its folder (on freedesktop desktops
    // the org.freedesktop.FileManager1 interface); whether the file manager accepted.
    virtual QCoro::Task<bool> showItemInFileManager(QString path) = 0;
};

// The real desktop: QDesktopServices, QProcess and the session bus.
class SystemDesktopShell : public DesktopShell {
public:
    bool openUrl(const QUrl &url) override;
    bool startProgram(const QString &program, const QStringList &arguments) override;
    QCoro::Task<bool> showItemInFileManager(QString path) override;
};

// The system folder picker; the widget implementation lives with the screens.
class FolderPicker {
public:
    virtual ~FolderPicker();
    // The chosen folder, or nullopt (or an empty text) when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title) = 0;
};

// The system share sheet.
class SharePanel {
public:
    virtual ~SharePanel();
    // Shares the files; false only when the system reports sharing as unavailable.
    virtual QCoro::Task<bool> share(QRect origin, QStringList paths, QString subject) = 0;
};

// Desktops without a share sheet (Windows and Linux desktops as Qt sees them).
class NoSharePanel : public SharePanel {
public:
    QCoro::Task<bool> share(QRect origin, QStringList paths, QString subject) override;
};
