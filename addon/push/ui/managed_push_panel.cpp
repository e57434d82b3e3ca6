/*
 * Shows the push settings in one of three forms and runs the push actions. rebuild() alone picks
 * the form, from the service's config and state; it runs at construction, on the service's change
 * signal and around each action, so other methods alter fields and then call it. The first show
 * refreshes the service and, if a config is there, queries the status. Actions go through
 * runAction(), which lets one run at a time by means of _busy. The coroutines can outlive the
 * widget, so after a wait they test a QPointer before touching members.
 */
#include "push/ui/managed_push_panel.h"

#include "copy_for.h"
#include "push/managed_push_service.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_tile.h"
#include "platform/async/task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin {

namespace {

QString bilingual(const char *english, const char *chinese)
{
    return copyFor(QString::fromUtf8(english), QString::fromUtf8(chinese));
}

// An empty verdict gives a dash, so it cannot be mistaken for the cross of a false one.
QString mark(const std::optional<bool> &verdict)
{
    if (!verdict)
        return QStringLiteral("—");
    return *verdict ? QStringLiteral("✓") : QStringLiteral("✗");
}

} // namespace

// The service may be null; rebuild() then goes straight to the fallback section, which is built
// within this constructor. The facade is a plain pointer that is not deleted here, so it must
// outlive the panel and any action still running.
ManagedPushPanel::ManagedPushPanel(PushFacade *facade, ViewBuilder fallback, std::shared_ptr<ManagedPushService> service,
                                   QWidget *parent)
    : QWidget(parent), _facade(facade), _fallback(std::move(fallback)), _service(std::move(service))
{
    setObjectName(QStringLiteral("pro-push-panel"));
    // rebuild() inserts into _layout, so the layout has to exist before the first call below.
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    if (_service)
        connect(_service.get(), &ManagedPushService::changed, this, &ManagedPushPanel::rebuild);
    rebuild();
}

ManagedPushPanel::~ManagedPushPanel() = default;

// A page can get many show events; _started limits the fetch to the first. Later updates come from
// the service's signal and from actions.
void ManagedPushPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_started)
        return;
    _started = true;
    startDetached(start());
}

QCoro::Task<void> ManagedPushPanel::start()
{
    QPointer<ManagedPushPanel> self(this);
    // The local shared_ptr keeps the service alive during the wait, even if the panel and its own
    // reference are gone.
    if (auto service = _service) {
        try {
            auto refreshing = service->refresh(false);
            co_await std::move(refreshing);
        } catch (const std::exception &) {
        }
    }
    if (!self)
        co_return;
    // The status appears only in the managed view, so without a config the query would have no
    // rows to fill.
    if (_service && _service->currentConfig()) {
        auto reloading = reloadStatus();
        co_await std::move(reloading);
    }
}

// Swallows std::exception, so a status error after a successful action does not count as a failure
// of that action. Does nothing without a facade.
QCoro::Task<void> ManagedPushPanel::reloadStatus()
{
    QPointer<ManagedPushPanel> self(this);
    if (!_facade)
        co_return;
    try {
        auto asking = _facade->status();
        const PushStatus status = co_await std::move(asking);
        if (!self)
            co_return;
        _status = status;
        rebuild();
    } catch (const std::exception &) {
        // The rows keep what they showed.
    }
}

// A call made while another action runs, or without a facade, returns before the action is
// invoked. The parameters are taken by value because they must live in the coroutine frame after
// the click handler has returned.
QCoro::Task<void> ManagedPushPanel::runAction(QString label, std::function<QCoro::Task<PushActionResult>()> action,
                                              bool keepChain)
{
    if (_busy || !_facade)
        co_return;
    QPointer<ManagedPushPanel> self(this);
    _busy = label;
    rebuild();
    // Holds the exception until the busy mark is cleared; rethrown straight from the handler, it
    // would leave the controls disabled.
    std::exception_ptr failure;
    try {
        auto running = action();
        const PushActionResult result = co_await std::move(running);
        if (!self)
            co_return;
        _message = result.message;
        _lastSucceeded = result.success;
        // Only the chain check keeps its details; any other finished action removes the lines of
        // an earlier check.
        _chain = keepChain ? result.chain : std::nullopt;
        if (!result.message.trimmed().isEmpty())
            if (MessageArea *area = MessageArea::of(this))
                area->show(MessageBarRequest{result.message});
        // _busy is still set here, so a rebuild by reloadStatus() draws disabled controls; the
        // rebuild after the reset enables them.
        auto reloading = reloadStatus();
        co_await std::move(reloading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The panel may have gone during either wait; a stored failure is then dropped with it.
    if (!self)
        co_return;
    _busy.reset();
    rebuild();
    if (failure)
        std::rethrow_exception(failure);
}

// A config wins whatever the status says, so a refresh with a config present stays in the managed
// view. Without one, idle or refreshing shows the progress ring; any other status, or no state at
// all, shows the fallback.
void ManagedPushPanel::rebuild()
{
    // The old body may hold the button whose click led here, so it must not be deleted at once.
    // Detaching takes it out of the layout now, and deleteLater() frees it from the event loop.
    if (_body) {
        _body->hide();
        _body->setParent(nullptr);
        _body->deleteLater();
        _body = nullptr;
    }
    const bool managed = _service && _service->currentConfig();
    const auto state = _service ? _service->value() : nullptr;
    const bool pending = !managed && state
                      && (state->status == ManagedPushStatus::idle || state->status == ManagedPushStatus::refreshing);
    if (_fallbackSection)
        _fallbackSection->setVisible(!managed && !pending);
    if (managed) {
        _body = managedView();
    } else if (pending) {
        _body = new QWidget;
        auto *center = new QHBoxLayout(_body);
        center->addWidget(new CircularProgress(28, 3, _body), 0, Qt::AlignCenter);
    } else {
        // Built on first need. The QPointer turns null if the section is destroyed elsewhere, and
        // the next pass through here builds a new one.
        if (!_fallbackSection && _fallback) {
            _fallbackSection = _fallback(this);
            if (_fallbackSection)
                _layout->addWidget(_fallbackSection);
        }
        return;
    }
    // Position 0 keeps the body above the hidden fallback section. The layout also makes this
    // panel the parent of the body, which had none.
    _layout->insertWidget(0, _body);
}

QString ManagedPushPanel::chainDetails(const PushChainCheck &check)
{
    QStringList lines{bilingual("Relay reachable", "中转端可达") + QStringLiteral(" ✓"),
                      bilingual("Push service configured", "推送服务已配置") + QLatin1Char(' ') + mark(check.checked),
                      bilingual("Pairing code", "配对码") + QLatin1Char(' ') + mark(check.codeOk),
                      bilingual("Push address", "推送地址") + QLatin1Char(' ') + mark(check.urlOk)};
    if (check.lastEventAt)
        lines << bilingual("Last push received", "最近一次收到推送") + QLatin1Char(' ') + *check.lastEventAt;
    return lines.join(QLatin1Char('\n'));
}

// Builds the whole page from the current fields; a change shows only through a new rebuild(). The
// caller must have checked that _service is set, since it is used here without a test.
QWidget *ManagedPushPanel::managedView()
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    const auto state = _service->value();
    const QString fetched = state && state->fetchedAt
                              ? copyFor(QStringLiteral("Fetched at %1 (values hidden)"), QStringLiteral("已取回（%1，值不显示）"))
                                    .arg(state->fetchedAt->toLocalTime().toString(QStringLiteral("HH:mm")))
                              : tr("Fetched (values hidden)", "已取回（值不显示）");
    auto *configRow = new SettingsTile(tr("Managed config", "托管配置"), QStringLiteral("verified_user"), fetched);
    const bool idle = !_busy;
    // The switch takes its position from the facade at each rebuild, so when an action ends it
    // shows what the facade reports, not what was clicked.
    auto *toggle = new SwitchRow(tr("System notifications", "系统推送"), QStringLiteral("notifications_active"),
                                 tr("Get a notification when mail arrives while the app is not in the foreground. Turning "
                                    "it off only stops notifications; mail is still delivered.",
                                    "App 不在前台时，新邮件到达会推一条通知。关掉只停通知，收信不受影响。"),
                                 _facade && _facade->enabled(), [this](bool on) {
                                     PushFacade *facade = _facade;
                                     startDetached(runAction(on ? QStringLiteral("on") : QStringLiteral("off"),
                                                             [facade, on] { return facade->setEnabled(on); }, false));
                                 });
    toggle->setObjectName(QStringLiteral("pro-push-toggle"));
    toggle->setEnabled(idle);
    column->addWidget(new SettingsGroup(
        SettingsGroupHeader{tr("Managed push by Tavrin Mail Pro", "Tavrin Mail Pro 托管推送"), QStringLiteral("cloud_done"),
                            tr("The relay address and pairing code come from the Tavrin Mail Pro service automatically "
                               "and are not shown here.",
                               "中转地址和配对码由 Tavrin Mail Pro 服务自动下发，这里不显示。")},
        {configRow, toggle}, view));

    const QString loading = tr("Loading…", "读取中…");
    QString platform = loading;
    QString registration = loading;
    // Until a status query succeeds, both rows keep the loading text. The first test that fails
    // decides the wording: enabled true with hasConfigFile false names the missing configuration,
    // and configured true with deviceIdValid false gives the mismatch.
    if (_status) {
        platform = !_status->enabled ? tr("System notifications are not available on this platform; the app fetches mail "
                                          "while it runs",
                                          "这个平台用不了系统推送，靠 App 在运行时收信")
                 : _status->hasConfigFile ? tr("Available", "可用")
                                          : tr("This installer has no push configuration", "这份安装包没有带推送配置");
        registration = !_status->configured   ? tr("No usable push configuration right now", "现在没有可用的推送配置")
                     : _status->deviceIdValid ? tr("Registered", "已登记")
                                              : tr("Device id does not match the relay", "设备号与中转端不匹配");
    }
    auto *platformRow = new SettingsTile(tr("Platform push", "平台推送"), QStringLiteral("notifications"), platform);
    platformRow->setObjectName(QStringLiteral("pro-push-platform"));
    auto *inUse = new SettingsTile(tr("Managed config", "托管配置"), QStringLiteral("verified_user"),
                                   tr("Fetched and in use (values are hidden)", "已取回并在使用（值不显示）"));
    auto *registrationRow = new SettingsTile(tr("Device registration", "设备登记"), QStringLiteral("devices"), registration);
    registrationRow->setObjectName(QStringLiteral("pro-push-registration"));
    column->addWidget(new SettingsGroup(SettingsGroupHeader{tr("Status", "状态"), QStringLiteral("monitor_heart")},
                                        {platformRow, inUse, registrationRow}, view));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 0, 16, 0);
    // Capturing by reference works because addButton is used only within this call. The click
    // handler inside outlives it and so copies what it needs.
    const auto addButton = [&](const char *key, const QString &label, std::function<QCoro::Task<PushActionResult>(PushFacade *)> act,
                               bool keepChain) {
        QPushButton *b = makeButton(ButtonVariant::tonal, label, {}, view);
        b->setObjectName(QString::fromLatin1(key));
        b->setEnabled(idle);
        connect(b, &QPushButton::clicked, this, [this, label, act, keepChain] {
            PushFacade *facade = _facade;
            startDetached(runAction(label, [facade, act] { return act(facade); }, keepChain));
        });
        buttons->addWidget(b);
    };
    addButton("pro-push-register", tr("Register this device", "登记这台设备"),
              [](PushFacade *f) { return f->registerDevice(); }, false);
    addButton("pro-push-check", tr("Check chain", "检查链路"), [](PushFacade *f) { return f->checkChain(); }, true);
    addButton("pro-push-unregister", tr("Unsubscribe", "退订"), [](PushFacade *f) { return f->unregisterDevice(); }, false);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // With a chain present, success alone is not enough: checked and codeOk true but urlOk empty
    // still gives the error icon, because an empty optional does not equal true.
    if (_message && !_message->trimmed().isEmpty()) {
        // A failed action, or a chain with a fault, shows the error icon.
        const bool fine = _lastSucceeded && (!_chain || (_chain->checked && _chain->codeOk == true && _chain->urlOk == true));
        auto *note = new SettingsNote(*_message, fine ? QStringLiteral("info_outline") : QStringLiteral("error_outline"),
                                      std::nullopt, QMargins(16, 0, 16, 0), view);
        note->setObjectName(QStringLiteral("pro-push-message"));
        note->setProperty("error", !fine);
        column->addWidget(note);
    }
    if (_chain) {
        auto *details = new QLabel(chainDetails(*_chain), view);
        details->setObjectName(QStringLiteral("pro-push-chain"));
        // Plain text keeps the line breaks of chainDetails() and stops Qt from treating the
        // content as markup.
        details->setTextFormat(Qt::PlainText);
        details->setContentsMargins(20, 0, 20, 0);
        column->addWidget(details);
    }
    column->addWidget(new SettingsHint(tr("The relay address, instance id and pairing code are managed by the Tavrin Mail "
                                          "Pro service: they are not shown on this page and never stored in plain text.",
                                          "中转地址、实例号和配对码由 Tavrin Mail Pro 服务托管：这个页面不显示，也从不明文保存。"),
                                       QStringLiteral("lock"), QMargins(20, 0, 20, 12), std::nullopt, view));
    return view;
}

} // namespace tavrin
