#pragma once

#include "account/sso_config.h"
#include "account/ui/sso_web_engine.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tavrin {

// What the sign-in page's embedded web view needs: the first page, the redirect address and
// the page's callbacks.
struct SsoWebViewConfig {
    QUrl initialUrl;
    QString redirectUrl = SsoConfig{}.redirect;
    // A navigation or report reached the redirect address (may come more than once).
    std::function<void(const QUrl &redirect)> onRedirect;
    // Load progress, 0.0 to 1.0.
    std::function<void(double progress)> onProgress;
    // A load error of the provider's page, in words for the log.
    std::function<void(const QString &text)> onError;
    // The engine cannot show pages (it stopped, or never started): why.
    std::function<void(const QString &reason)> onUnavailable;

    bool matchesRedirect(const QUrl &uri) const;
};

// "Service Unavailable" for 503 and the other standard reason phrases of 5xx statuses; empty
// for a status without one.
QString standardReasonPhrase(int status);

// Applies the config to the engine's reports: the navigation decision (a redirect is reported
// and cancelled, pages other than http(s) are refused in the main frame, file: and qrc: in any
// frame), load and history reports, progress, load errors and HTTP answers of 500 and above.
class SsoWebViewReports final : public SsoWebEngineEvents {
public:
    explicit SsoWebViewReports(SsoWebViewConfig config) : _config(std::move(config)) {}

    bool navigationRequested(const QUrl &url, bool mainFrame) override;
    void loadStarted(const QUrl &url) override;
    void loadStopped(const QUrl &url) override;
    void historyUpdated(const QUrl &url) override;
    void progressed(int percent) override;
    void loadFailed(const QString &description) override;
    void httpFailed(int status, const QString &reason) override;
    void engineFailed(const QString &reason) override;

    // True once the engine reported anything of the first page (it started).
    bool started() const { return _started; }

private:
    void reportIfRedirect(const QUrl &url);
    SsoWebViewConfig _config;
    bool _started = false;
};

// The embedded view: the engine's widget over the page's config. When the engine reports
// nothing within `kStartTimeoutMs`, it counts as not started.
class SsoInAppWebView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStartTimeoutMs = 20000;

    // Null with `failure` set when the engine makes no view.
    static SsoInAppWebView *create(SsoWebEngine &engine, SsoWebViewConfig config, QWidget *parent, QString *failure);

    SsoWebViewReports &reports() { return *_reports; }
    QWidget *engineView() const { return _view; }

private:
    SsoInAppWebView(SsoWebViewConfig config, QWidget *parent);
    std::unique_ptr<SsoWebViewReports> _reports;
    QPointer<QWidget> _view;
    QTimer *_startWatch = nullptr;
};

// Loads the engine plug-in once per process: the file named by TAVRIN_PRO_WEB_ENGINE when set,
// else lettra_sso_web_engine beside the program (or in its ../lib/tavrin-mail). Before loading
// it prepares Chromium's flags: no background networking or component updates, and no sandbox
// when running as root (Chromium's sandbox refuses to start there; logged). Null with `failure`
// set when it cannot be loaded.
SsoWebEngine *loadSsoWebEngine(QString *failure);
// The folder of the view's profile, inside the client's data folder.
QString ssoWebProfileFolder();

// The page's web view builder: the view, or null with `failure` set (engine missing or not
// starting).
using SsoWebViewBuilder = std::function<QWidget *(SsoWebViewConfig config, QWidget *parent, QString *failure)>;
// With the loaded engine plug-in.
QWidget *buildSsoInAppWebView(SsoWebViewConfig config, QWidget *parent, QString *failure);

} // namespace tavrin
