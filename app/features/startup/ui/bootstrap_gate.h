#pragma once

#include "platform/state/provider_base.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

struct BootstrapData;
class EngineView;
class ProviderScope;
class QStackedLayout;

// The root view. It runs the start-up and shows the splash while it runs, the start-up error
// screen when the run fails, and otherwise the application: it attaches the core's services
// for the extensions and opens the application scope for the result, with bootstrapProvider
// set to it and bootstrapRetryProvider to the retry, and builds MailApp inside. A result with
// a database failure is built like any other (the router leads it to its failure screen).
//
// A retry starts a new run; until it ends the gate keeps showing what it showed. A new result
// discards the previous application scope with all its provider states; the same result
// object again changes nothing. When the database of the shown result reports that its file is
// damaged, the database is closed and the application is rebuilt with that failure, so every
// location leads to the start-up failure screen.
class BootstrapGate : public QWidget {
    Q_OBJECT
public:
    using Bootstrap = std::function<QCoro::Task<std::shared_ptr<const BootstrapData>>()>;
    using AttachServices = std::function<void(const BootstrapData &)>;
    using AppBuilder = std::function<QWidget *(EngineView *engine, QWidget *parent)>;

    struct Options {
        Bootstrap bootstrap;            // one start-up run
        AttachServices attachServices;  // the core's stores and the roaming host for the extensions
        AppBuilder buildApp;            // MailApp when empty
        EngineView *engine = nullptr;   // for the hosts that talk to the host executable
        // Further values of every application scope (tests: a fake clock, a desktop client).
        std::vector<Override> scopeOverrides;
    };

    enum class State { waiting, application, failed };

    explicit BootstrapGate(Options options, QWidget *parent = nullptr);
    ~BootstrapGate() override;

    State state() const { return _state; }
    QWidget *currentView() const;
    // The scope of the application now shown; null while there is none.
    ProviderScope *scope() const;
    std::shared_ptr<const BootstrapData> data() const { return _data; }
    bool isRunning() const { return _running; }

    // Starts a new run (the current view stays until it ends).
    void retry();

signals:
    void stateChanged(BootstrapGate::State state);

private:
    class AppScopeHost;
    static QCoro::Task<void> runBootstrap(QPointer<BootstrapGate> gate, quint64 run, Bootstrap bootstrap);
    void startRun();
    void finishRun(quint64 run, std::shared_ptr<const BootstrapData> data, std::exception_ptr error);
    void showApplication(std::shared_ptr<const BootstrapData> data);
    void databaseBroke(std::shared_ptr<const BootstrapData> data, std::exception_ptr error);
    void showView(QWidget *view, State state);

    Options _options;
    QStackedLayout *_layout;
    QPointer<QWidget> _view;
    QPointer<AppScopeHost> _appHost;
    std::shared_ptr<const BootstrapData> _data;
    State _state = State::waiting;
    quint64 _run = 0;
    bool _running = false;
};
