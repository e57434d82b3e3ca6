#include "features/startup/ui/bootstrap_gate.h"

#include "app.h"
#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/db/database_check.h"
#include "platform/sqlite/database_guard.h"
#include "core/theme/ui/app_theme_controller.h"
#include "features/startup/ui/bootstrap_error_view.h"
#include "features/startup/ui/splash_view.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "providers/bootstrap_providers.h"

#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

// Holds one application scope and the application built in it; the application goes first
// when it is destroyed, so no view outlives the providers it reads.
class BootstrapGate::AppScopeHost : public QWidget {
public:
    AppScopeHost(std::unique_ptr<ProviderScope> scope, QWidget *parent) : QWidget(parent), _scope(std::move(scope))
    {
        _scope->attachTo(this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    ~AppScopeHost() override
    {
        delete _app;
        _scope.reset();
    }
    void setApp(QWidget *app)
    {
        _app = app;
        layout()->addWidget(app);
    }
    ProviderScope *scope() const { return _scope.get(); }

private:
    std::unique_ptr<ProviderScope> _scope;
    QPointer<QWidget> _app;
};

BootstrapGate::BootstrapGate(Options options, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _layout(new QStackedLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    // The splash and the error screen use the app theme, following the system.
    AppThemeController::instance();
    showView(new SplashView(), State::waiting);
    startRun();
}

BootstrapGate::~BootstrapGate()
{
    // The application goes before the rest of the gate.
    delete _view;
}

QWidget *BootstrapGate::currentView() const
{
    return _view;
}

ProviderScope *BootstrapGate::scope() const
{
    return _appHost ? _appHost->scope() : nullptr;
}

void BootstrapGate::retry()
{
    startRun();
}

void BootstrapGate::startRun()
{
    const quint64 run = ++_run;
    _running = true;
    startDetached(runBootstrap(QPointer<BootstrapGate>(this), run, _options.bootstrap));
}

QCoro::Task<void> BootstrapGate::runBootstrap(QPointer<BootstrapGate> gate, quint64 run, Bootstrap bootstrap)
{
    std::shared_ptr<const BootstrapData> data;
    std::exception_ptr error;
    try {
        if (!bootstrap)
            throw std::logic_error("no start-up routine");
        data = co_await bootstrap();
        if (!data)
            throw std::logic_error("the start-up gave no result");
    } catch (...) {
        error = std::current_exception();
    }
    if (gate)
        gate->finishRun(run, std::move(data), error);
}

void BootstrapGate::finishRun(quint64 run, std::shared_ptr<const BootstrapData> data, std::exception_ptr error)
{
    if (run != _run)
        return; // overtaken by a newer retry
    _running = false;
    if (error) {
        _data.reset();
        _appHost = nullptr;
        showView(new BootstrapErrorView(describeError(error), [gate = QPointer<BootstrapGate>(this)] {
                     if (gate)
                         gate->retry();
                 }),
                 State::failed);
        return;
    }
    if (_state == State::application && data == _data)
        return; // the same result: the scope and the application stay
    showApplication(std::move(data));
}

void BootstrapGate::showApplication(std::shared_ptr<const BootstrapData> data)
{
    if (_options.attachServices)
        _options.attachServices(*data);
    _data = data;
    if (!data->failure && data->database) {
        // A database found damaged while in use ("malformed") stops the application: it goes to
        // the start-up failure screen, which offers to move the files aside.
        DatabaseGuard::listenForCorruption(
            data->database->path(),
            [gate = QPointer<BootstrapGate>(this), weak = std::weak_ptr<const BootstrapData>(data)](std::exception_ptr error) {
                if (gate)
                    gate->databaseBroke(weak.lock(), error);
            });
    }

    auto retry = std::function<void()>([gate = QPointer<BootstrapGate>(this)] {
        if (gate)
            gate->retry();
    });
    std::vector<Override> overrides{
        bootstrapProvider.overrideWithValue(data),
        bootstrapRetryProvider.overrideWithValue(std::move(retry)),
    };
    overrides.insert(overrides.end(), _options.scopeOverrides.begin(), _options.scopeOverrides.end());
    auto scope = std::make_unique<ProviderScope>(std::move(overrides));
    auto *host = new AppScopeHost(std::move(scope), nullptr);
    host->setApp(_options.buildApp ? _options.buildApp(_options.engine, host) : new MailApp(_options.engine, host));
    _appHost = host;
    showView(host, State::application);
    if (data->quickCheckPending && !data->failure && data->database) {
        // A large file is checked once the window shows; damage found then leads to the same
        // failure screen as a "malformed" answer.
        QTimer::singleShot(0, this, [gate = QPointer<BootstrapGate>(this), weak = std::weak_ptr<const BootstrapData>(data)] {
            const auto current = weak.lock();
            if (!gate || !current)
                return;
            quickCheckInBackground(current->database->path(), [gate, weak](std::exception_ptr error) {
                if (gate)
                    gate->databaseBroke(weak.lock(), error);
            });
        });
    }
}

void BootstrapGate::databaseBroke(std::shared_ptr<const BootstrapData> data, std::exception_ptr error)
{
    if (!data || data != _data || _running)
        return;
    DebugLog::write(QStringLiteral("本地数据库损坏，停止使用：") + describeError(error));
    auto failed = std::make_shared<BootstrapData>(*data);
    failed->failure = BootstrapFailure{QStringLiteral("本地数据打不开"), error};
    // Nothing reads or writes the damaged file any more: its connection closes and every
    // operation is refused until a new start-up run.
    const QString path = data->database->path();
    DatabaseGuard::listenForCorruption(path, {});
    DatabaseGuard::refuse(path, error);
    showApplication(std::move(failed));
}

void BootstrapGate::showView(QWidget *view, State state)
{
    QWidget *old = _view;
    _view = view;
    _layout->addWidget(view);
    _layout->setCurrentWidget(view);
    if (old) {
        _layout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    const bool changed = state != _state;
    _state = state;
    if (changed)
        emit stateChanged(state);
}
