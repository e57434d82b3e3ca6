#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace tavrin {

// What became of a request to open an address in the browser.
struct BrowserOpenResult {
    bool opened = false;
    // What the platform said when it did not open the address (may be empty).
    QString failure;
};

// Opens an address in the system's default browser. Tests install a recording fake.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // Whether the platform opened it, and its words when it did not; may throw on a platform
    // failure.
    virtual QCoro::Task<BrowserOpenResult> open(QUrl url) = 0;

    // The process-wide opener (the system's unless replaced).
    static BrowserOpener &current();
    // Replaces it (null: the system's again).
    static void setCurrent(std::shared_ptr<BrowserOpener> opener);
};

// Linux: runs the desktop's opener ("xdg-open", else "gio open") and waits up to 5 seconds for
// its answer, so that a desktop without a browser is reported instead of passing silently (the
// opener's last error line becomes the failure); an opener still running then is taken as
// opened (a browser started in its foreground). Elsewhere QDesktopServices::openUrl.
class SystemBrowserOpener final : public BrowserOpener {
public:
    QCoro::Task<BrowserOpenResult> open(QUrl url) override;

    // The command that opens `url` on this desktop ({program, arguments...}), empty when none
    // is installed.
    static QStringList launcherFor(const QUrl &url);
    // How long the opener's answer is awaited.
    static constexpr int kAnswerWaitMs = 5000;
};

// Makes links of the "tavrinmailpro" scheme start this program, for the current user, unless
// they already do. Linux: a desktop entry "tavrinmailpro-handler.desktop" in the user's
// applications folder with `MimeType=x-scheme-handler/tavrinmailpro;` and `Exec=<program> %u`,
// made the default handler in the user's mimeapps.list. The program path is written bare
// whenever it needs no quoting, since xdg-open's generic fallback takes the Exec line's first
// word literally (quotes included); a path with reserved characters is quoted as desktop
// entries prescribe (which gio and the desktops' own openers read). Windows: the key
// HKCU\Software\Classes\tavrinmailpro ("URL Protocol", command `"<program>" "%1"`).
class SchemeRegistration {
public:
    static inline const QString kScheme = QStringLiteral("tavrinmailpro");
    static inline const QString kDesktopFile = QStringLiteral("tavrinmailpro-handler.desktop");

    // `applicationsDir` and `configDir` default to the user's XDG folders.
    explicit SchemeRegistration(QString program, QString applicationsDir = {}, QString configDir = {});

    // Registers when needed; true when the scheme points at the program afterwards. Never throws.
    bool ensure() const;
    bool pointsAtProgram() const;
    // The entry's Exec value for a program (escaped for the key file).
    static QString execLine(const QString &program);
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
