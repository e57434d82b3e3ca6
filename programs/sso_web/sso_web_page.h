#pragma once

#include "account/sso_web_reports.h"

#include <QSet>
#include <QWebEnginePage>

namespace tavrin {

// The provider's page: every navigation goes through the view's decisions; the page may raise
// no dialog, gets every permission refused at once and saves nothing.
class SsoWebPage final : public QWebEnginePage {
public:
    SsoWebPage(QWebEngineProfile *profile, SsoWebEngineEvents *events, QObject *parent);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl &origin, const QString &message) override;
    bool javaScriptConfirm(const QUrl &origin, const QString &message) override;
    bool javaScriptPrompt(const QUrl &origin, const QString &message, const QString &defaultValue, QString *result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles, const QStringList &acceptedMimeTypes) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    void dialogSuppressed();
    void refuse(const QString &what);

    SsoWebEngineEvents *_events;
    bool _dialogLogged = false;
    QSet<QString> _refusalsLogged;
};

// The engine's words for a page process that ended.
QString pageProcessEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

} // namespace tavrin
