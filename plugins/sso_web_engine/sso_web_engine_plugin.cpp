// The embedded browser of the sign-in page: Qt WebEngine behind the add-on's SsoWebEngine
// interface. Built as a plug-in of its own, loaded by the add-on on demand; the client itself
// never links the engine.

#include "account/ui/sso_web_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QObject>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

// Linked into a program, Qt WebEngine makes the OpenGL context it shares with its pages when the
// application object is made. Loaded later, as here, that step is ours to call before the first
// profile (QtWebEngineCore exports it; its public headers do not declare it).
namespace QtWebEngineCore {
Q_DECL_IMPORT void initialize();
}

namespace tavrin {
namespace {

// Asks the add-on about every navigation, redirects and external schemes included.
class SsoWebEnginePage final : public QWebEnginePage {
public:
    SsoWebEnginePage(QWebEngineProfile *profile, SsoWebEngineEvents *events, QObject *parent)
        : QWebEnginePage(profile, parent), _events(events)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        return _events->navigationRequested(url, isMainFrame);
    }

private:
    SsoWebEngineEvents *_events;
};

QString terminationText(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const char *how = "ended abnormally";
    if (status == QWebEnginePage::CrashedTerminationStatus)
        how = "crashed";
    else if (status == QWebEnginePage::KilledTerminationStatus)
        how = "was killed";
    return QStringLiteral("the page process %1 (exit code %2)").arg(QLatin1String(how)).arg(exitCode);
}

// The engine's page process, where Qt WebEngine looks for it. Without it the engine would end
// the client when it starts, so its absence is a failure to report instead.
QString pageProcessPath()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("QtWebEngineProcess.exe");
#else
    const QString name = QStringLiteral("QtWebEngineProcess");
#endif
    const QString configured = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? configured : QString();
    for (const QString &folder : {QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath), QCoreApplication::applicationDirPath()}) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

} // namespace

class SsoWebEnginePlugin final : public QObject, public SsoWebEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TavrinSsoWebEngine_iid)
    Q_INTERFACES(tavrin::SsoWebEngine)

public:
    QWidget *createView(const SsoWebEngineOptions &options, SsoWebEngineEvents *events, QWidget *parent, QString *failure) override
    {
        if (!profile(options.storagePath, failure))
            return nullptr;
        auto *view = new QWebEngineView(parent);
        auto *page = new SsoWebEnginePage(_profile, events, view);
        view->setPage(page);
        QObject::connect(page, &QWebEnginePage::loadingChanged, view, [events](const QWebEngineLoadingInfo &info) {
            switch (info.status()) {
            case QWebEngineLoadingInfo::LoadStartedStatus:
                events->loadStarted(info.url());
                break;
            case QWebEngineLoadingInfo::LoadFailedStatus:
                events->loadStopped(info.url());
                if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                    // The engine hands over no reason phrase (its error text is an error page's template).
                    events->httpFailed(info.errorCode(), QString());
                else
                    events->loadFailed(info.errorString());
                break;
            case QWebEngineLoadingInfo::LoadSucceededStatus:
            case QWebEngineLoadingInfo::LoadStoppedStatus:
                events->loadStopped(info.url());
                break;
            }
        });
        QObject::connect(page, &QWebEnginePage::urlChanged, view, [events](const QUrl &url) { events->historyUpdated(url); });
        QObject::connect(page, &QWebEnginePage::loadProgress, view, [events](int percent) { events->progressed(percent); });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                         [events](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                             if (status != QWebEnginePage::NormalTerminationStatus)
                                 events->engineFailed(terminationText(status, exitCode));
                         });
        view->load(options.address);
        return view;
    }

private:
    QWebEngineProfile *profile(const QString &storagePath, QString *failure)
    {
        if (_profile)
            return _profile;
        if (storagePath.isEmpty() || !QDir().mkpath(storagePath)) {
            if (failure)
                *failure = QStringLiteral("the profile folder cannot be made: ") + storagePath;
            return nullptr;
        }
        if (pageProcessPath().isEmpty()) {
            if (failure)
                *failure = QStringLiteral("the engine's page process (QtWebEngineProcess) is not installed");
            return nullptr;
        }
        QtWebEngineCore::initialize();
        // Owned by the application: released with it, before the engine shuts down.
        _profile = new QWebEngineProfile(QStringLiteral("sso"), QCoreApplication::instance());
        _profile->setPersistentStoragePath(storagePath);
        _profile->setCachePath(QDir(storagePath).filePath(QStringLiteral("cache")));
        _profile->setSpellCheckEnabled(false);
        QWebEngineSettings *settings = _profile->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        return _profile;
    }

    QPointer<QWebEngineProfile> _profile;
};

} // namespace tavrin

#include "sso_web_engine_plugin.moc"
