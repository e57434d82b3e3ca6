#pragma once

#include "window_placement.h"

#include <QString>

#include <memory>

// Where the main window's placement is remembered per user.
class WindowStateStore {
public:
    virtual ~WindowStateStore() = default;
    // The stored values; missing or unreadable ones are absent. Never throws.
    virtual StoredWindowState read() const = 0;
    // Writes X, Y, W, H and Max. False when the store could not be opened or created.
    virtual bool write(qint32 x, qint32 y, quint32 w, quint32 h, bool maximized) = 0;

    // The store for this platform: the registry key on Windows, a settings file in the
    // user's configuration folder elsewhere.
    static std::unique_ptr<WindowStateStore> createDefault();
};

// The five values in an INI settings file, group "WindowState".
class FileWindowStateStore final : public WindowStateStore {
public:
    explicit FileWindowStateStore(QString path);

    StoredWindowState read() const override;
    bool write(qint32 x, qint32 y, quint32 w, quint32 h, bool maximized) override;
    const QString &path() const { return _path; }

    // "window-state.ini" in the application's configuration folder.
    static QString defaultPath();

private:
    QString _path;
};

#ifdef Q_OS_WIN
// HKEY_CURRENT_USER "Software\Ardelon\TavrinMailPro\WindowState", REG_DWORD values.
class RegistryWindowStateStore final : public WindowStateStore {
public:
    StoredWindowState read() const override;
    bool write(qint32 x, qint32 y, quint32 w, quint32 h, bool maximized) override;
};
#endif
