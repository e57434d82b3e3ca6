/*
 * Gives fixed answers to what a web page asks of the program around it, so no request waits for a
 * person. Requests that arrive as signals are answered in handlers connected by the constructor,
 * the others by virtual overrides; navigation alone is decided elsewhere, by the events object
 * passed in. Two helpers log refusals and suppressed dialogs and remember what they logged, so a
 * script that repeats a request does not fill the log.
 */
#include "sso_web_page.h"

#include "platform/diag/debug_log.h"

#include <QWebEngineCertificateError>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>

namespace tavrin {
namespace {

// The text is also the key under which refuse() remembers a logged refusal, so each feature needs
// its own. A value outside the list keeps its number, for example "feature 42", and is still
// logged separately.
QString featureName(QWebEnginePage::Feature feature)
{
    switch (feature) {
    case QWebEnginePage::Notifications: return QStringLiteral("notifications");
    case QWebEnginePage::Geolocation: return QStringLiteral("geolocation");
    case QWebEnginePage::MediaAudioCapture: return QStringLiteral("microphone");
    case QWebEnginePage::MediaVideoCapture: return QStringLiteral("camera");
    case QWebEnginePage::MediaAudioVideoCapture: return QStringLiteral("camera and microphone");
    case QWebEnginePage::MouseLock: return QStringLiteral("mouse lock");
    case QWebEnginePage::DesktopVideoCapture: return QStringLiteral("screen capture");
    case QWebEnginePage::DesktopAudioVideoCapture: return QStringLiteral("screen and sound capture");
    }
    return QStringLiteral("feature %1").arg(int(feature));
}

} // namespace

// The events object is not owned and is used without a null check, so it must outlive the page;
// main() deletes the page while its reports object still exists.
SsoWebPage::SsoWebPage(QWebEngineProfile *profile, SsoWebEngineEvents *events, QObject *parent)
    : QWebEnginePage(profile, parent), _events(events)
{
    // Answered at once: a request left open would keep the provider's script waiting.
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
        refuse(featureName(feature));
    });
    connect(this, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        request.reject();
        refuse(QStringLiteral("full screen"));
    });
    connect(this, &QWebEnginePage::quotaRequested, this, [this](QWebEngineQuotaRequest request) {
        request.reject();
        refuse(QStringLiteral("storage quota"));
    });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this, [this](QWebEngineRegisterProtocolHandlerRequest request) {
        request.reject();
        refuse(QStringLiteral("link handler"));
    });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this, [this](QWebEngineFileSystemAccessRequest request) {
        request.reject();
        refuse(QStringLiteral("file system"));
    });
    // Certificate errors are never overridden: the load fails and is reported.
    connect(this, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) { error.rejectCertificate(); });
}

// False makes the engine drop the navigation. Frames inside the page are asked about too, told
// apart by isMainFrame.
bool SsoWebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    return _events->navigationRequested(url, isMainFrame);
}

void SsoWebPage::javaScriptAlert(const QUrl &, const QString &)
{
    dialogSuppressed();
}

bool SsoWebPage::javaScriptConfirm(const QUrl &, const QString &)
{
    dialogSuppressed();
    return false;
}

// The script sees false as a cancelled prompt, so the result string is left untouched.
bool SsoWebPage::javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *)
{
    dialogSuppressed();
    return false;
}

QStringList SsoWebPage::chooseFiles(FileSelectionMode, const QStringList &, const QStringList &)
{
    refuse(QStringLiteral("file chooser"));
    return {};
}

// With no page returned, the link or script that asked for a window gets none, and its address is
// not loaded in this page instead.
QWebEnginePage *SsoWebPage::createWindow(WebWindowType)
{
    refuse(QStringLiteral("new window"));
    return nullptr;
}

void SsoWebPage::dialogSuppressed()
{
    if (_dialogLogged)
        return;
    _dialogLogged = true;
    DebugLog::write(QStringLiteral("登录页屏蔽了网页弹出的对话框（alert、confirm、prompt 一律不显示）"));
}

// Only logs; the caller gives the refusal itself. Geolocation asked for three times and then the
// camera once makes two lines.
void SsoWebPage::refuse(const QString &what)
{
    if (_refusalsLogged.contains(what))
        return;
    _refusalsLogged.insert(what);
    DebugLog::write(QStringLiteral("登录页拒绝了网页的请求：") + what);
}

// Meant for abnormal ends: a normal status would also read "ended abnormally", so the caller
// filters it out first.
QString pageProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const char *how = "ended abnormally";
    if (status == QWebEnginePage::CrashedTerminationStatus)
        how = "crashed";
    else if (status == QWebEnginePage::KilledTerminationStatus)
        how = "was killed";
    return QStringLiteral("the page process %1 (exit code %2)").arg(QLatin1String(how)).arg(exitCode);
}

} // namespace tavrin
