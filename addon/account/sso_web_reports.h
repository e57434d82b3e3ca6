#pragma once

// The decisions of the sign-in page's web view, kept apart from the browser engine: the program
// that shows the provider's page (lettra-sso-web) runs them on the engine's reports with the
// redirect rule it was given, and tells the add-on what came of them (sso_web_wire.h).

#include "account/sso_config.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace tavrin {

// What the engine's view reports while it shows the provider's pages. Called on the UI thread.
class SsoWebEngineEvents {
public:
    virtual ~SsoWebEngineEvents() = default;
    // A navigation of any kind (typed, link, form, script, server redirect, external scheme) is
    // about to happen: whether it may go ahead.
    virtual bool navigationRequested(const QUrl &url, bool mainFrame) = 0;
    // The main frame started or stopped loading `url`, or its address changed (a page of another
    // address came, or the page changed its address without a load: history update).
    virtual void loadStarted(const QUrl &url) = 0;
    virtual void loadStopped(const QUrl &url) = 0;
    virtual void historyUpdated(const QUrl &url) = 0;
    // 0 to 100.
    virtual void progressed(int percent) = 0;
    // The main frame's load failed (network, certificate, …), in the engine's words.
    virtual void loadFailed(const QString &description) = 0;
    // The main frame's page came with an HTTP error status (400 and above).
    virtual void httpFailed(int status, const QString &reason) = 0;
    // The engine cannot go on showing pages (its page process ended or never started).
    virtual void engineFailed(const QString &reason) = 0;
};

// What the sign-in page's web view needs: the first page, the redirect address and the page's
// callbacks.
struct SsoWebViewConfig {
    QUrl initialUrl;
    QString redirectUrl = SsoConfig{}.redirect;
    // The title of a window of its own, where the page cannot be shown inside the client's.
    QString windowTitle;
    // A navigation or report reached the redirect address (may come more than once).
    std::function<void(const QUrl &redirect)> onRedirect;
    // Load progress, 0.0 to 1.0.
    std::function<void(double progress)> onProgress;
    // A load error of the provider's page, in words for the log.
    std::function<void(const QString &text)> onError;
    // The engine cannot show pages (it stopped, or never started): why.
    std::function<void(const QString &reason)> onUnavailable;
    // The person closed the window the provider's page was shown in (or pressed Esc in it).
    std::function<void()> onClosed;
    // The main frame shows a page of another address (never the redirect's).
    std::function<void(const QUrl &address)> onAddress;

    bool matchesRedirect(const QUrl &uri) const;
};

// Where the page shown in the sign-in page's web view is, as its bar says it: the host (with its
// port where it is not the scheme's own), whether it is the provider's (the host and port of the
// address the attempt began at) and whether its connection is private (https, or a page of this
// computer: 127.0.0.1 and the other loopback addresses, "localhost"). A page of another host can
// look exactly like the provider's sign-in page; these marks tell them apart.
struct SsoPageAddress {
    QString host;
    bool provider = false;
    bool secure = false;

    static SsoPageAddress of(const QUrl &shown, const QUrl &provider);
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
    // The main frame's address as last reported.
    QUrl _address;
    bool _started = false;
};

} // namespace tavrin
