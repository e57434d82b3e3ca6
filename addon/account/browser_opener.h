#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tavrin {

// Opens an address in the system's default browser. Tests install a recording fake.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // False when the platform could not open it; may throw on a platform failure.
    virtual bool open(const QUrl &url) = 0;

    // The process-wide opener (the system's unless replaced).
    static BrowserOpener &current();
    // Replaces it (null: the system's again).
    static void setCurrent(std::shared_ptr<BrowserOpener> opener);
};

// QDesktopServices::openUrl.
class SystemBrowserOpener final : public BrowserOpener {
public:
    bool open(const QUrl &url) override;
};

// Makes links of the "tavrinmailpro" scheme start this program, for the current user, unless
// they already do. Linux: a desktop entry "tavrinmailpro-handler.desktop" in the user's
// applications folder with `MimeType=x-scheme-handler/tavrinmailpro;` and `Exec=<program> %u`,
// made the default handler in the user's mimeapps.list. Windows: HKCU\Software\Classes\
// tavrinmailpro ("URL Protocol", command `"<program>" "%1"`).
class SchemeRegistration {
public:
    static inline const QString kScheme = QStringLiteral("tavrinmailpro");
    static inline const QString kDesktopFile = QStringLiteral("tavrinmailpro-handler.desktop");

    // `applicationsDir` and `configDir` default to the user's XDG folders.
    explicit SchemeRegistration(QString program, QString applicationsDir = {}, QString configDir = {});

    // Registers when needed; true when the scheme points at the program afterwards. Never throws.
    bool ensure() const;
    bool pointsAtProgram() const;
    QString desktopEntryPath() const;
    QString mimeAppsPath() const;

    // The program's registration, run once per process when an attempt starts (no-op in tests
    // unless replaced).
    static void ensureForThisProgram();
    static void setHook(std::function<void()> hook);

private:
    QString desktopEntry() const;
    QString _program;
    QString _applications;
    QString _config;
};

} // namespace tavrin
