#pragma once

#include "account/sso_web_reports.h"
#include "account/sso_web_wire.h"
#include "platform/async/subscription.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class QProcess;

namespace tavrin {

// The embedded view of the provider's page: the web program (lettra-sso-web), a process of its
// own, shows the page and runs the view's decisions; this widget starts it, takes its window in
// (X11) or says that the page is open in the program's own window (elsewhere), passes its
// reports to the config's callbacks and ends it when it goes. Whatever keeps the program from
// showing the page (it does not start, shows no window or reports nothing within
// `kStartTimeoutMs`, ends, crashes, or says something unreadable) ends it and reaches
// `onUnavailable` once, with the reason.
class SsoInAppWebView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStartTimeoutMs = 20000;

    struct Options {
        // The program to start.
        QString program;
        // The folder of the view's profile (cookies, cache, local storage); the client's unless set.
        QString profileFolder;
        // The source of the start watch's time; the system's unless set.
        Clock *clock = nullptr;
        // Whether the program's window is taken into this widget; by the platform unless set
        // (X11 only: elsewhere the program shows a window of its own).
        std::optional<bool> embed;
    };

    // Null with `failure` set when the program is missing.
    static SsoInAppWebView *create(SsoWebViewConfig config, Options options, QWidget *parent, QString *failure);
    ~SsoInAppWebView() override;

    // The program's window inside this widget (null until then, and when it has a window of its own).
    QWindow *programWindow() const { return _programWindow; }
    // The program's window was reported.
    bool windowShown() const { return _windowId != 0; }
    // The program's window as it reported it (0 until then).
    quint64 windowId() const { return _windowId; }
    bool embedded() const { return _embedded; }
    // The provider's page's own title, as the program last reported it.
    QString pageTitle() const { return _pageTitle; }
    // The address of the page the program shows, as it last reported it.
    QUrl address() const { return _address; }
    // The program's process id, 0 when none runs.
    qint64 processId() const;

    // Test programs only: typing into the provider's page (the program honours these only when
    // started for tests).
    void typeText(const QString &text);
    void pressKey(const QString &name);

signals:
    void reported(const tavrin::SsoWebReport &report);

protected:
    void showEvent(QShowEvent *event) override;

private:
    SsoInAppWebView(SsoWebViewConfig config, Options options, QWidget *parent);
    void takeIn();
    void start();
    void readReports();
    void take(const SsoWebReport &report);
    void showWindow(quint64 id);
    void showOwnWindowNotice();
    void fail(const QString &reason);
    void send(const SsoWebCommand &command);
    void release();

    SsoWebViewConfig _config;
    Options _options;
    QProcess *_process = nullptr;
    qint64 _processGroup = 0;
    Subscription _startWatch;
    QPointer<QWindow> _programWindow;
    QPointer<QWidget> _container;
    quint64 _windowId = 0;
    bool _embedded = false;
    bool _showSent = false;
    bool _started = false;
    bool _failed = false;
    bool _closed = false;
    QString _pageTitle;
    QUrl _address;
};

// The web program: the file named by TAVRIN_PRO_WEB_ENGINE when set, else lettra-sso-web beside
// the client (or in its ../lib/tavrin-mail). Empty with `failure` set when there is none.
QString ssoWebProgramPath(QString *failure);
// The folder of the view's profile, inside the client's data folder.
QString ssoWebProfileFolder();

// The page's web view builder: the view, or null with `failure` set (the program missing).
using SsoWebViewBuilder = std::function<QWidget *(SsoWebViewConfig config, QWidget *parent, QString *failure)>;
// With the web program.
QWidget *buildSsoInAppWebView(SsoWebViewConfig config, QWidget *parent, QString *failure);

} // namespace tavrin
