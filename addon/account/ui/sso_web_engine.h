#pragma once

// The seam between the add-on and the embedded browser engine. The engine lives in a plug-in
// of its own (lettra_sso_web_engine) that the add-on loads only when a sign-in page shows the
// provider's page, so the client never maps the engine otherwise. Both sides include this
// header; nothing else is shared.

#include <QString>
#include <QUrl>
#include <QtPlugin>

class QWidget;

namespace tavrin {

// What the engine's view reports while it shows the provider's pages. Called on the UI thread.
class SsoWebEngineEvents {
public:
    virtual ~SsoWebEngineEvents() = default;
    // A navigation of any kind (typed, link, form, script, server redirect, external scheme) is
    // about to happen: whether it may go ahead.
    virtual bool navigationRequested(const QUrl &url, bool mainFrame) = 0;
    // The main frame started or stopped loading `url`, or its address changed without a load
    // (history update).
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

struct SsoWebEngineOptions {
    // The first page.
    QUrl address;
    // The folder of the view's profile (cookies, cache, local storage).
    QString storagePath;
};

// The plug-in's root object implements this.
class SsoWebEngine {
public:
    virtual ~SsoWebEngine() = default;
    // A view loading `options.address`, reporting to `events` until the view is destroyed
    // (`events` outlives it). Null, with `failure` set, when the engine cannot make one.
    virtual QWidget *createView(const SsoWebEngineOptions &options, SsoWebEngineEvents *events, QWidget *parent,
                                QString *failure) = 0;
};

} // namespace tavrin

#define TavrinSsoWebEngine_iid "com.ardelon.tavrinmailpro.SsoWebEngine/1"
Q_DECLARE_INTERFACE(tavrin::SsoWebEngine, TavrinSsoWebEngine_iid)
