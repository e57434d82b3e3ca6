#pragma once

#include "account/sso_config.h"
#include "account/sso_login_flow.h"
#include "account/ui/sso_web_view.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class IconView;
class QLabel;
class QVBoxLayout;

namespace tavrin {

// The screen of "/account/login": starts an attempt, shows the provider's page in the embedded
// web view (or hands it to the system browser when asked, or when the engine cannot be loaded or
// does not start), catches the redirect, completes the attempt and shows the outcome.
class SsoLoginPage : public QWidget {
    Q_OBJECT
public:
    enum class Phase { starting, web, browser, exchanging, success, error };

    struct Args {
        SsoLoginMode mode = SsoLoginMode::signIn;
        std::optional<QUrl> redirect;
        bool preferBrowser = false;
        bool expired = false;
        // From the route's query ("mode", "browser", "expired"; "code", "state" or "error"
        // make the whole query the redirect's).
        static Args fromRoute(const QUrlQuery &query);
        static Args fromParams(const QVariantMap &params);
    };

    // What the page does when it leaves; the router's navigation unless given.
    struct Exit {
        std::function<bool()> canPop;
        std::function<void(bool result)> pop;
        std::function<void(const QString &location)> go;
    };

    SsoLoginPage(Args args, SsoLoginFlow *flow = nullptr, Exit exit = {}, QWidget *parent = nullptr);

    Phase phase() const { return _phase; }
    // The embedded page's load progress, 0.0 to 1.0.
    double progress() const { return _progress; }
    std::optional<QString> errorCode() const { return _errorCode; }
    // Why the browser did not open for the current attempt (shown with its address), if it did not.
    std::optional<QString> browserFailure() const { return _browserFailure; }
    // The address of the provider's page the web view shows (while the page shows it).
    std::optional<QUrl> shownAddress() const { return _phase == Phase::web ? _address : std::nullopt; }

    // How pages build their embedded web view (the engine plug-in's unless replaced; null: that again).
    static void setWebViewBuilder(SsoWebViewBuilder builder);

signals:
    void phaseChanged(SsoLoginPage::Phase phase);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void open();
    void start();
    void openInBrowser();
    bool startWebView();
    void onWebRedirect(const QUrl &redirect);
    void onWebProgress(double progress);
    void onWebUnavailable(const QString &reason);
    void onWebAddress(const QUrl &address);
    void showAddress();
    QWidget *webPhaseView();
    QCoro::Task<void> openingInBrowser(QUrl url);
    QWidget *linkRow(QWidget *parent);
    void retry();
    void retryThenBrowser();
    void leave();
    void done();
    QCoro::Task<void> complete(QUrl redirect);
    void setPhase(Phase phase);
    void rebuild();
    QString errorMessage() const;
    QString title() const;
    bool canPop() const;

    Args _args;
    SsoLoginFlow *_flow;
    Exit _exit;
    Phase _phase = Phase::starting;
    std::optional<SsoAuthorizeRequest> _request;
    std::optional<QString> _errorCode;
    std::optional<QString> _errorMessage;
    std::optional<QString> _browserFailure;
    bool _redirectHandled = false;
    double _progress = 0;
    // The web view of the current attempt and the reports it may still send (an older view's are dropped).
    QPointer<QWidget> _webView;
    QPointer<QWidget> _progressLine;
    quint64 _webAttempt = 0;
    bool _opened = false;
    // The browser was asked and has not answered yet.
    bool _opening = false;
    quint64 _openingAttempt = 0;
    // The address the web view shows, said in the bar under the title.
    std::optional<QUrl> _address;
    QWidget *_addressRow = nullptr;
    IconView *_addressIcon = nullptr;
    QLabel *_addressHost = nullptr;
    QLabel *_addressForeign = nullptr;
    QLabel *_addressInsecure = nullptr;
    QLabel *_title = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyLayout = nullptr;
};

} // namespace tavrin
