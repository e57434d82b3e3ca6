/*
 * Guides the user through setting up push notifications in numbered steps, from an overall status
 * to a check of the whole chain. The operations are coroutines started through run(); they call
 * the push service, store the outcome in members and call changed(), which queues one refresh().
 * refresh() derives what is done from those members and rebuilds the step contents, so handlers do
 * not edit the view directly. Results of the checks are remembered as witnesses tied to a
 * fingerprint of the three relay values, so editing a value invalidates them. A Running object
 * marks an operation as busy for its whole duration.
 */
#include "features/settings/ui/push/push_section.h"

#include "core/error/app_exception.h"
#include "core/notify/notification_service.h"
#include "core/push/push_service.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "core/ui/page_column.h"
#include "extension/push.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/switch.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_page.h"
#include "features/settings/ui/push/push_views.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Serves as the placeholder of the relay field and as the example in its supporting text. It is
// displayed only and is not used as a default value.
const QString kExampleRelay = QStringLiteral("https://push.example.com");

QLabel *wrapped(const QString &text, TextStyle style, ColorRole color = ColorRole::onSurface)
{
    auto *label = plainLabel(text, nullptr, 1.4);
    label->setWordWrap(true);
    applyTextStyle(label, style);
    KitTheme::bindColor(label, color);
    return label;
}

QLabel *small(const QString &text)
{
    return wrapped(text, TextStyle::bodySmall, ColorRole::onSurfaceVariant);
}

QWidget *titleBlock(const QString &title, const QString &lead)
{
    auto *block = new QWidget();
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(6);
    auto *heading = plainLabel(title, block);
    heading->setWordWrap(true);
    applyTextStyle(heading, TextStyle::titleLarge, QFont::DemiBold);
    column->addWidget(heading);
    auto *text = wrapped(lead, TextStyle::bodyMedium, ColorRole::onSurfaceVariant);
    column->addWidget(text);
    return block;
}

// A button that shows a small spinner and another label while its action runs.
QWidget *busyButton(ButtonVariant variant, const QString &objectName, const QString &label, const QString &icon,
                    bool running, const QString &runningLabel, bool enabled, std::function<void()> onPress)
{
    auto *holder = new QWidget();
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    // While the action runs the icon is left out, because the spinner placed in front of the
    // button takes over its role.
    auto *button = makeButton(variant, running ? runningLabel : label, running ? QString() : icon, holder);
    button->setObjectName(objectName);
    button->setEnabled(enabled);
    // The holder is the connection's context, so the callback lives no longer than this copy of
    // the button. The blocks are rebuilt on refresh, and each rebuild makes a new holder with a
    // new connection.
    QObject::connect(button, &QPushButton::clicked, holder, [onPress = std::move(onPress)] { onPress(); });
    if (running) {
        auto *spinner = new CircularProgress(16, 2, holder);
        row->addWidget(spinner);
    }
    row->addWidget(button);
    row->addStretch(1);
    return holder;
}

// The children may be created without a parent: adding them to the layout gives them the holder as
// their parent. Callers rely on this when they reach the holder's layout afterwards to change an
// alignment or the margins.
QWidget *stack(const QList<QWidget *> &children, int spacing = 4)
{
    auto *holder = new QWidget();
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget *child : children)
        column->addWidget(child);
    return holder;
}

QWidget *mailboxRow(const QString &address)
{
    auto *row = new QWidget();
    row->setObjectName(QStringLiteral("push-mailbox-") + address);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(8, 2, 8, 2);
    line->setSpacing(10);
    line->addWidget(new IconView(QStringLiteral("mail_outline"), 18, ColorRole::onSurfaceVariant, row));
    auto *label = plainLabel(address, row);
    applyTextStyle(label, TextStyle::bodyMedium);
    line->addWidget(label, 1);
    return row;
}

// A text field with a leading icon, its label above and its supporting text below.
QWidget *field(QLineEdit *edit, const QString &label, const QString &supporting, QWidget *trailing = nullptr)
{
    auto *holder = new QWidget();
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(4);
    auto *title = plainLabel(label, holder);
    applyTextStyle(title, TextStyle::labelMedium);
    KitTheme::bindColor(title, ColorRole::onSurfaceVariant);
    column->addWidget(title);
    auto *line = new QHBoxLayout();
    // The stretch lets the input take the width that a trailing widget leaves over. Adding the
    // line to the column also moves the input under the holder, which ends its time without a
    // parent.
    line->addWidget(edit, 1);
    if (trailing)
        line->addWidget(trailing);
    column->addLayout(line);
    column->addWidget(small(supporting));
    return holder;
}

// Common end for failures of detached operations. What an operation does not catch itself arrives
// here and is written to the log without a message on the page.
void pushLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("推送设置页操作失败：") + describeError(failure));
}
} // namespace

// Shows a spinner and creates the inputs, but none of the pages. The frame needs the stored
// values, so it is built by the first refresh() after load() has set _loaded.
PushSection::PushSection(PushSectionDeps deps, std::function<void()> onClose, bool zh, QWidget *parent)
    : QWidget(parent), _deps(std::move(deps)), _onClose(std::move(onClose)), _zh(zh)
{
    setObjectName(QStringLiteral("pushSection"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _spinner = new QWidget(this);
    auto *centre = new QVBoxLayout(_spinner);
    centre->addStretch(1);
    centre->addWidget(new CircularProgress(28, 3, _spinner), 0, Qt::AlignHCenter);
    centre->addStretch(1);
    outer->addWidget(_spinner);

    // The inputs are created without a parent because their page does not exist yet, while load()
    // already needs them to hold the stored values. buildValuesPage() gives them a parent later.
    _relayInput = iconTextField(nullptr, QStringLiteral("push-relay-input"), QStringLiteral("cloud"), 40);
    _relayInput->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    _relayInput->setPlaceholderText(kExampleRelay);
    _slotInput = iconTextField(nullptr, QStringLiteral("push-slot-input"), QStringLiteral("tag"), 40);
    _slotInput->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    _codeInput = iconTextField(nullptr, QStringLiteral("push-code-input"), QStringLiteral("key"), 40);
    _passwordInput = iconTextField(nullptr, QStringLiteral("push-admin-password"), QStringLiteral("password"), 40);
    // The password is left out on purpose of this loop's effect: the fingerprint and the step
    // states depend on the other three values, so typing it needs no refresh.
    for (QLineEdit *input : {_relayInput, _slotInput, _codeInput})
        connect(input, &QLineEdit::textChanged, this, [this] { changed(); });

    // Started last, since the coroutine runs at once up to its first wait and uses the inputs
    // created above.
    run(load());
}

// Runs before the base class deletes the children, so the four pointers are still valid here. If
// the frame was built, the inputs have a parent that deletes them, and deleting them here as well
// would free them twice.
PushSection::~PushSection()
{
    // The inputs that were never placed in a page belong to nobody else.
    for (QLineEdit *input : {_relayInput, _slotInput, _codeInput, _passwordInput})
        if (!input->parent())
            delete input;
}

// Takes both texts at the call and picks one by the language given at construction. The literals
// are read as UTF-8, which the Chinese ones need.
QString PushSection::t(const char *en, const char *zh) const
{
    return QString::fromUtf8(_zh ? zh : en);
}

// Marks the section busy for the lifetime of this object. The optional flag names the one button
// that should show its spinner; operations without a spinner of their own pass none. Starting also
// drops a message that has not been shown yet, so an old result does not appear during the new
// operation.
PushSection::Running::Running(PushSection *section, bool PushSection::*flag) : _section(section), _flag(flag)
{
    section->_busy = true;
    if (_flag)
        section->*_flag = true;
    section->_pendingMessage.reset();
    section->changed();
}

// Runs on each way out of a coroutine, whether by return, early exit or exception, so the controls
// do not stay disabled. The section may have been destroyed during a wait; then _section is null
// and nothing is touched. Two of these must not overlap, because the inner one would clear _busy
// while the outer operation still runs.
PushSection::Running::~Running()
{
    if (!_section)
        return;
    _section->_busy = false;
    if (_flag)
        _section.data()->*_flag = false;
    _section->changed();
}

// Starts an operation without waiting for it. The task lives on by itself, which is why the
// operations check a guarded pointer after their waits.
void PushSection::run(QCoro::Task<void> &&task)
{
    startDetached(std::move(task), pushLogFailure);
}

// ---- derived state ------------------------------------------------------------------------------

QString PushSection::fingerprint() const
{
    // Computed from the text now in the fields, saved or not. Editing one of them changes the
    // result at once, and typing the old value back restores it.
    return PushRelay::inputsFingerprint(_relayInput->text(), _slotInput->text(), _codeInput->text());
}

// Joins the current fingerprint with the local time and optional evidence. The clock can be
// supplied through the dependencies, which gives a fixed time where one is needed; the system
// clock is the fallback.
QString PushSection::witnessValue(const QString &evidence) const
{
    const Clock &clock = _deps.clock ? *_deps.clock : Clock::system();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMs()).toLocalTime();
    return PushRelay::witnessValue(fingerprint(), now, evidence);
}

bool PushSection::witnessValid(const QString &witness) const
{
    return PushRelay::witnessValid(witness, fingerprint());
}

// Takes the event time out of the remembered chain check, as long as that check still matches the
// fields. A check can pass without any event, and its witness then carries empty evidence; this is
// reported as no event.
std::optional<QString> PushSection::rememberedEvent() const
{
    if (!witnessValid(_chainWitness))
        return std::nullopt;
    const QString event = PushRelay::witnessEvidence(_chainWitness);
    return event.isEmpty() ? std::nullopt : std::optional<QString>(event);
}

// Follows the fields as they are being edited, together with the last verification if there is
// one. chainCheck() calls it after save(), which has cleared the verification, so the address then
// comes from the fields alone.
QString PushSection::webhookAddress() const
{
    return PushRelay::webhookUrlPreview(_relayInput->text(), _slotInput->text(), _verification);
}

// Gathers the inputs for pageDone() in one place, so the dots in the header are judged from a
// single snapshot. The relay values are trimmed here, so a field holding only spaces counts as
// empty.
PushFacts PushSection::facts() const
{
    PushFacts facts;
    facts.supported = _deps.push->supported();
    facts.relayUrl = _relayInput->text().trimmed();
    facts.slotId = _slotInput->text().trimmed();
    facts.codePresent = !_codeInput->text().trimmed().isEmpty();
    facts.deviceIdMatchesSlot = PushService::deviceIdMatchesInstance(_deviceId, facts.slotId);
    facts.enabled = _enabled;
    facts.registeredCount = int(_mailboxes.size());
    facts.webhookWitnessValid = witnessValid(_webhookWitness);
    // An event from a verification in this session takes precedence; otherwise the one stored with
    // the chain witness is used, which survives a restart.
    if (_verification && _verification->lastEventAt)
        facts.lastRelayEvent = _verification->lastEventAt;
    else
        facts.lastRelayEvent = rememberedEvent();
    return facts;
}

// Three answers are possible: none when nothing was verified or the values have changed since,
// otherwise true or false. The health result is stored with the address it came from, so a good
// answer from one relay is not combined with a verification made through another.
std::optional<bool> PushSection::chainVerified() const
{
    if (!_verification || _verificationFp != fingerprint())
        return std::nullopt;
    return _health && PushRelay::chainPasses(*_verification, *_health) && _healthRelay == _relayInput->text().trimmed();
}

// Zero has a sentence of its own, because "0 mailboxes" would not tell the user that nothing is
// registered yet. A count of 3 gives "Refreshed: the relay has 3 mailbox(es)".
QString PushSection::refreshedText(int count) const
{
    if (count == 0)
        return t("Refreshed: the relay has no mailboxes registered yet", "已刷新：中转端还没有登记任何邮箱");
    return _zh ? QStringLiteral("已刷新：中转端记着 %1 个邮箱").arg(count)
               : QStringLiteral("Refreshed: the relay has %1 mailbox(es)").arg(count);
}

// ---- operations ---------------------------------------------------------------------------------

QCoro::Task<void> PushSection::load()
{
    // Fills the section from storage and then brings it up to date in a fixed order: device id,
    // witnesses, remote mailboxes, automatic registration. It runs once from the constructor and
    // again from recheck(). Each wait may outlast the page, so self is checked before the next
    // member is used.
    QPointer<PushSection> self(this);
    auto push = _deps.push;
    auto tokens = _deps.tokens;
    const QString slot = push->instanceId();
    QString code;
    // Without a configuration there is no slot to look a code up for, so the code field is left
    // empty.
    if (push->isConfigured()) {
        auto reading = tokens->readPushToken(slot);
        code = (co_await reading).value_or(QString());
    }
    if (!self)
        co_return;
    _relayInput->setText(push->relayUrl());
    _slotInput->setText(slot);
    _codeInput->setText(code);
    // This build carries no relay defaults (PushDefaults are empty): nothing to prefill.
    _loaded = true;
    _enabled = _deps.prefs->pushEnabled();
    // The saved code is remembered apart from the field, so instanceBlocks() can tell a stored
    // code from one that is still being typed.
    _savedCode = code.trimmed();
    _admin = _deps.prefs->pushIsAdmin();
    // The pages appear from here on, with the values read locally. The relay has not been asked
    // yet, so a slow or unreachable one does not hold up the first view.
    changed();
    auto syncing = syncDeviceId();
    co_await syncing;
    if (!self)
        co_return;
    auto witnessing = loadWitnesses();
    co_await witnessing;
    if (!self)
        co_return;
    // Must come before maybeAutoRegister(), which decides by whether this list is empty. It is
    // silent because the user has not asked for it.
    auto listing = refreshRemote(true);
    co_await listing;
    if (!self)
        co_return;
    auto registering = maybeAutoRegister();
    co_await registering;
}

// Asks the service for the device id, creating the state that facts() compares with the slot.
// load() needs it for the first view and save() calls it again, since the slot may have changed
// there.
QCoro::Task<void> PushSection::syncDeviceId()
{
    QPointer<PushSection> self(this);
    auto push = _deps.push;
    auto ensuring = push->ensureDeviceId();
    const QString id = co_await ensuring;
    if (!self)
        co_return;
    _deviceId = id;
    changed();
}

// Reads the two remembered steps for the slot in the field. Both go into locals first and are
// assigned together after the last wait. Without a slot both become empty, which removes witnesses
// belonging to a slot used before.
QCoro::Task<void> PushSection::loadWitnesses()
{
    QPointer<PushSection> self(this);
    const QString slot = _slotInput->text().trimmed();
    QString chain;
    QString webhook;
    if (!slot.isEmpty()) {
        auto tokens = _deps.tokens;
        auto readingChain = tokens->readPushStepWitness(slot, QStringLiteral("chain"));
        chain = (co_await readingChain).value_or(QString());
        auto readingWebhook = tokens->readPushStepWitness(slot, QStringLiteral("webhook"));
        webhook = (co_await readingWebhook).value_or(QString());
    }
    if (!self)
        co_return;
    _chainWitness = chain;
    _webhookWitness = webhook;
    changed();
}

// Replaces the list of registered mailboxes with the relay's answer. A silent call shows neither
// success nor failure and leaves the list as it was when the request fails; the other kind is for
// the refresh button and reports both.
QCoro::Task<void> PushSection::refreshRemote(bool silent)
{
    QPointer<PushSection> self(this);
    // Created only for a call made by the user. Silent calls come from operations that may already
    // hold a Running of their own, and a second one would end their busy state too early.
    std::optional<Running> running;
    if (!silent)
        running.emplace(this, &PushSection::_refreshing);
    auto push = _deps.push;
    try {
        auto listing = push->remoteMailboxes();
        const QStringList list = co_await listing;
        if (!self)
            co_return;
        _mailboxes = list;
        changed();
        if (!silent)
            setMessage(refreshedText(int(list.size())), false);
    } catch (const AppException &e) {
        // self is tested because the exception may arrive after the page was closed.
        if (!silent && self)
            self->setMessage(e.message(), true);
    }
}

// Registers the device once when push is set up and switched on but the relay knows no mailbox for
// it. This saves the user from pressing the button after a first configuration.
QCoro::Task<void> PushSection::maybeAutoRegister()
{
    QPointer<PushSection> self(this);
    auto push = _deps.push;
    // The conditions that need no waiting come first, so an unconfigured or switched-off setup
    // does not read the stored code.
    if (_autoRegisterAttempted || !push->isConfigured() || !_deps.prefs->pushEnabled())
        co_return;
    auto tokens = _deps.tokens;
    auto reading = tokens->readPushToken(push->instanceId());
    const std::optional<QString> code = co_await reading;
    // The attempt flag is tested again after the wait, because a second load() may have got here
    // in the meantime. A filled mailbox list means the device is registered already.
    if (!self || !code || code->isEmpty() || !_mailboxes.isEmpty() || _autoRegisterAttempted)
        co_return;
    // Set before the request starts, so neither a failure nor a parallel load() leads to a second
    // automatic attempt from this section. The user can still register by hand.
    _autoRegisterAttempted = true;
    auto reporting = report(push->syncAll(QStringLiteral("首次配置自动登记")));
    co_await reporting;
}

// Stores the three fields and resets what depended on the old ones. It returns false when the
// address is refused, with the message already set, or when the page is gone; callers stop without
// a message of their own. It creates no Running, because the operations that call it hold one.
QCoro::Task<bool> PushSection::save()
{
    QPointer<PushSection> self(this);
    // The pairing code goes out with every relay request: never over plain http to another
    // machine. Said here, before anything is stored, so the user reads why.
    if (PushRelay::refusesPlainHttp(_relayInput->text(), false)) {
        setMessage(t("The relay address must start with https://", "中转地址必须以 https:// 开头"), true);
        co_return false;
    }
    auto push = _deps.push;
    const QString relay = _relayInput->text();
    const QString slot = _slotInput->text();
    const QString code = _codeInput->text();
    // The texts were copied into locals, so the call does not depend on the fields while it waits.
    // The device id is synchronised after this, once the service knows the new slot.
    auto configuring = push->configure(slot, code, relay);
    co_await configuring;
    if (!self)
        co_return false;
    auto syncing = syncDeviceId();
    co_await syncing;
    if (!self)
        co_return false;
    _savedCode = _codeInput->text().trimmed();
    // A secret belongs to the slot it was created with. Saving again with the same slot keeps it
    // on display; saving with a different one clears it, so it is not shown or copied together
    // with the address of another slot.
    if (!_secret.isEmpty() && _secretSlot != _slotInput->text().trimmed()) {
        _secret.clear();
        _secretSlot.clear();
    }
    // An answer obtained before saving is not carried over. If the values are in fact unchanged,
    // the stored chain witness still matches and the check page shows the remembered pass instead.
    _verification.reset();
    _verificationFp.clear();
    changed();
    co_return true;
}

QCoro::Task<void> PushSection::saveValues()
{
    QPointer<PushSection> self(this);
    const Running running(this);
    auto saving = save();
    const bool saved = co_await saving;
    // Reports success only; when save() refuses the address it has set its own message, which must
    // not be replaced.
    if (self && saved)
        self->setMessage(t("Saved", "已保存"), false);
}

// Turning on saves the fields, stores the preference and then registers. Turning off needs no
// valid fields, so it skips the save and goes from the preference straight to unsubscribing.
QCoro::Task<void> PushSection::toggle(bool on)
{
    QPointer<PushSection> self(this);
    const Running running(this);
    auto push = _deps.push;
    auto prefs = _deps.prefs;
    if (on) {
        auto saving = save();
        // When saving is refused _enabled stays false, and the refresh at the end of the operation
        // draws the switch from it. The switch the user just moved thus returns to off.
        if (!co_await saving || !self)
            co_return;
        auto storing = prefs->setPushEnabled(true);
        co_await storing;
        if (!self)
            co_return;
        // Set only after the preference is stored, so the page does not show a state that a
        // restart would undo.
        _enabled = true;
        changed();
        auto reporting = report(push->syncAll(QStringLiteral("开启")));
        co_await reporting;
    } else {
        auto storing = prefs->setPushEnabled(false);
        co_await storing;
        if (!self)
            co_return;
        // The switch counts as off before the relay is asked. A result that is not ok is reported,
        // but the preference stays off.
        _enabled = false;
        changed();
        auto reporting = report(push->unsubscribe());
        co_await reporting;
    }
}

// Saves first, so the device is registered with the values now in the fields and not with older
// stored ones.
QCoro::Task<void> PushSection::registerDevice()
{
    QPointer<PushSection> self(this);
    const Running running(this, &PushSection::_registering);
    auto push = _deps.push;
    auto notifications = _deps.notifications;
    auto saving = save();
    if (!co_await saving || !self)
        co_return;
    // Asked before registering, so the system prompt appears while the user is looking at this
    // step. The answer is not evaluated: registration goes ahead even when permission is refused.
    // The notification service is optional and may be null.
    if (notifications) {
        auto asking = notifications->ensurePermission();
        co_await asking;
        if (!self)
            co_return;
    }
    auto reporting = report(push->syncAll(QStringLiteral("手动")));
    co_await reporting;
}

QCoro::Task<void> PushSection::unregisterDevice()
{
    QPointer<PushSection> self(this);
    const Running running(this, &PushSection::_unsubscribing);
    auto push = _deps.push;
    // Unsubscribing also applies to the values in the fields, so they are stored first; a refused
    // address ends the operation with the message from save().
    auto saving = save();
    if (!co_await saving || !self)
        co_return;
    auto reporting = report(push->unsubscribe());
    co_await reporting;
}

// Repeats the whole of load(), so the fields are filled from storage again. The summary is set at
// the end and replaces a message that the automatic registration may have left.
QCoro::Task<void> PushSection::recheck()
{
    QPointer<PushSection> self(this);
    const Running running(this, &PushSection::_refreshing);
    try {
        auto loading = load();
        co_await loading;
        if (!self)
            co_return;
        setMessage(refreshedText(int(_mailboxes.size())), false);
    } catch (const AppException &e) {
        if (self)
            self->setMessage(e.message(), true);
    }
}

// Checks in two stages: whether the relay answers and how it is set up, then whether the address
// is accepted for this slot. Both answers are needed for a pass. The health result is stored and
// shown as soon as it arrives, before the second request starts.
QCoro::Task<void> PushSection::chainCheck()
{
    QPointer<PushSection> self(this);
    const Running running(this, &PushSection::_checking);
    auto push = _deps.push;
    try {
        auto saving = save();
        if (!co_await saving || !self)
            co_return;
        // Taken before the requests, so the verdict is tied to the values it was asked for and not
        // to whatever the fields hold when the answer comes.
        const QString fp = fingerprint();
        const QString relay = _relayInput->text().trimmed();
        if (relay.isEmpty()) {
            setMessage(t("Enter the server address", "请填写服务器地址"), true);
            co_return;
        }
        auto checking = push->checkRelay(relay);
        const RelayHealth health = co_await checking;
        if (!self)
            co_return;
        // save() has cleared the verification, so if the second request fails this health result
        // stands alone and chainVerified() gives no verdict.
        _health = health;
        _healthRelay = relay;
        changed();
        auto verifying = push->verifyWebhook(webhookAddress());
        const RelayVerifyResult verification = co_await verifying;
        if (!self)
            co_return;
        _verification = verification;
        _verificationFp = fp;
        const bool passes = PushRelay::chainPasses(verification, health);
        // A pass records the relay's last event as evidence, or empty evidence if there was none.
        // A failed check clears the witness, so an earlier pass is not remembered in spite of a
        // newer failure.
        _chainWitness = passes ? witnessValue(verification.lastEventAt.value_or(QString())) : QString();
        changed();
        auto storing = saveWitness(QStringLiteral("chain"), _chainWitness);
        co_await storing;
    } catch (const AppException &e) {
        if (self)
            self->setMessage(e.message(), true);
    }
}

// Creates a slot with the admin password and fills the returned values into the fields. The
// password and address are checked before Running is created, so a refusal just sets a message and
// does not switch the page to busy.
QCoro::Task<void> PushSection::provision()
{
    QPointer<PushSection> self(this);
    const QString password = _passwordInput->text().trimmed();
    if (password.isEmpty()) {
        setMessage(t("Enter the admin password first", "请先填管理员口令"), true);
        co_return;
    }
    // The administrator password never travels over plain http, not even to this machine.
    if (PushRelay::refusesPlainHttp(_relayInput->text(), true)) {
        setMessage(t("The relay address must start with https://", "中转地址必须以 https:// 开头"), true);
        co_return;
    }
    const Running running(this);
    auto push = _deps.push;
    try {
        // No client means that no usable address was entered. The client is a local of the
        // coroutine, so it stays alive until the request has finished.
        const std::unique_ptr<RelayClient> relay = push->clientFor(_relayInput->text());
        if (!relay) {
            setMessage(t("Enter the server address", "请填写服务器地址"), true);
            co_return;
        }
        auto creating = relay->createInstance(password, _deps.appName);
        const RelayInstance instance = co_await creating;
        if (!self)
            co_return;
        // The fields must hold the new values before save() runs, because it reads them from
        // there.
        _slotInput->setText(instance.instanceId);
        _codeInput->setText(instance.deviceCode);
        auto saving = save();
        co_await saving;
        if (!self)
            co_return;
        _savedCode = instance.deviceCode;
        // Set after save(), which has by then cleared a secret of an earlier slot. The slot id is
        // kept with it so that a later save() can tell whether the secret still applies.
        _secret = instance.webhookSecret;
        _secretSlot = instance.instanceId;
        _verification.reset();
        _verificationFp.clear();
        changed();
        // A slot without a pairing code cannot register a device, so this case is reported as an
        // error although the slot itself was created.
        if (!instance.deviceCode.isEmpty())
            setMessage(t("Provisioned — slot id and device pairing code filled in; the push secret is shown once below",
                         "已开通，实例位与设备配对码已填好；推送密钥在下方显示这一次"),
                       false);
        else
            setMessage(t("The slot was created, but the relay did not return a device pairing code (it may be an older "
                         "version) — upgrade the relay first, or enter the device pairing code manually",
                         "实例位开好了，但中转端没有回设备配对码（它可能还是旧版本）—— 请先把推送中转升级到新版本，或手动填写设备配对码"),
                       true);
    } catch (const AppException &e) {
        if (self)
            self->setMessage(e.message(), true);
    }
}

// Shared ending for registering and unsubscribing: waits for the result, shows its message and
// reads the mailbox list again, since either action changes it. The list is read silently so the
// result's message is not replaced by a count. The task is taken by value, so the coroutine owns
// it while waiting.
QCoro::Task<void> PushSection::report(QCoro::Task<PushSyncResult> running)
{
    QPointer<PushSection> self(this);
    const PushSyncResult result = co_await running;
    if (!self)
        co_return;
    setMessage(result.message, !result.ok);
    auto listing = refreshRemote(true);
    co_await listing;
}

// The parameters are taken by value because the coroutine can outlive the caller's strings.
// Without a slot there is nothing to file the witness under, and it stays in memory only.
QCoro::Task<void> PushSection::saveWitness(QString step, QString witness)
{
    const QString slot = _slotInput->text().trimmed();
    if (slot.isEmpty())
        co_return;
    auto tokens = _deps.tokens;
    auto writing = tokens->writePushStepWitness(slot, step, witness);
    co_await writing;
}

// The member changes before the preference is written, so the page reacts to the click at once
// instead of after the write.
void PushSection::setAdminAnswer(bool admin)
{
    _admin = admin;
    changed();
    run(_deps.prefs->setPushIsAdmin(admin));
}

// Ticking the box creates a witness for the present values; clearing it stores an empty one. Since
// the witness carries the fingerprint, the tick disappears by itself when the address, slot or
// code is edited.
void PushSection::setWebhookConfirmed(bool confirmed)
{
    _webhookWitness = confirmed ? witnessValue() : QString();
    changed();
    run(saveWitness(QStringLiteral("webhook"), _webhookWitness));
}

void PushSection::copy(const QString &text)
{
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    setMessage(t("Copied", "已复制"), false);
}

// Composes the text for whoever runs the instance. With a secret at hand it goes into the text
// together with the address; otherwise the text says that it must be obtained elsewhere. Either
// way the result ends up on the clipboard through copy().
void PushSection::copyRelayMessage()
{
    const QString address = webhookAddress();
    QString text;
    if (!_secret.isEmpty())
        text = _zh ? QStringLiteral("麻烦在 orvale 实例后台的「Webhook 推送」里填上地址 ") + address + QStringLiteral("、密钥 ") + _secret +
                         QStringLiteral("，并把那一栏的开关打开。这样新邮件才能推到我的手机上。")
                   : QStringLiteral("Please open \"Webhook push\" in the orvale instance admin, fill in the URL ") + address +
                         QStringLiteral(" and the secret ") + _secret +
                         QStringLiteral(", and turn that switch on. New mail can only reach my phone after that.");
    else
        text = _zh ? QStringLiteral("麻烦在 orvale 实例后台的「Webhook 推送」里填上地址 ") + address +
                         QStringLiteral("，并把那一栏的开关打开。推送密钥要单独向中转位的创建者要（App 里不显示），填好之后新邮件才能推到我的手机上。")
                   : QStringLiteral("Please open \"Webhook push\" in the orvale instance admin, fill in the address ") + address +
                         QStringLiteral(", and turn that switch on. The push secret has to be obtained separately from whoever "
                                        "created the relay slot (the app does not show it). New mail can only reach my phone "
                                        "after that.");
    copy(text);
}

// Stores the message and leaves showing it to the next refresh(). If two are set before that, just
// the later one appears. The sequence number makes the same text count as new, so pressing "Copy"
// twice gives two notices.
void PushSection::setMessage(const QString &text, bool error)
{
    _pendingMessage = text;
    _pendingError = error;
    ++_messageSeq;
    changed();
}

// Shows a pending message once. The text stays stored after it was shown, so the two sequence
// numbers decide: equal means this refresh has nothing new to say. Errors stay for 6 seconds,
// other messages for 3.
void PushSection::drainMessage()
{
    if (!_pendingMessage || _messageSeq == _shownSeq)
        return;
    _shownSeq = _messageSeq;
    if (MessageArea *area = MessageArea::of(this)) {
        MessageBarRequest request;
        request.text = *_pendingMessage;
        request.error = _pendingError;
        request.durationMs = _pendingError ? 6000 : 3000;
        area->show(request);
    }
}

// ---- navigation ---------------------------------------------------------------------------------

void PushSection::goTo(int step)
{
    // Steps outside the range are ignored, so the buttons can pass _step - 1 or _step + 1 without
    // checking for the ends.
    if (step < 0 || step >= kPushPageCount || step == _step)
        return;
    _step = step;
    changed();
}

bool PushSection::event(QEvent *event)
{
    // Leaving by the back keys works from the first step; on any other step they go one back.
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && _step > 0) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool back = key->key() == Qt::Key_Back || (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) ||
                          (key->key() == Qt::Key_Left && key->modifiers() == Qt::AltModifier);
        if (back) {
            // Accepting the override keeps the key from triggering a shortcut elsewhere, such as
            // one that closes the page, and lets it arrive as a normal key press. The step changes
            // on that press only; reacting to both events would go back two steps for one key.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                goTo(_step - 1);
            return true;
        }
    }
    return QWidget::event(event);
}

// ---- view ---------------------------------------------------------------------------------------

void PushSection::changed()
{
    // Many changes in one go lead to a single refresh: filling three fields calls this three times
    // but queues it once. The section is the context of the queued call, so Qt drops it if the
    // section is destroyed first.
    if (_refreshPosted)
        return;
    _refreshPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // flush() may have refreshed already, in which case the flag is clear and the queued
            // call has nothing left to do.
            if (_refreshPosted)
                refresh();
        },
        Qt::QueuedConnection);
}

// Applies a queued change immediately, for callers that need the view to be current before they go
// on. Without a queued change it does nothing.
void PushSection::flush()
{
    if (_refreshPosted)
        refresh();
}

// Builds the parts that outlive a refresh: the header with its dots, one empty page per step and
// the bar with the buttons. It runs once, from the first refresh() after loading. The index ties
// the three lists together: dot i, column i and block list i belong to page i.
void PushSection::buildFrame()
{
    _framed = true;
    _spinner->hide();
    auto *outer = static_cast<QVBoxLayout *>(layout());

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 12, 24, 10);
    headerColumn->setSpacing(8);
    _progressLabel = plainLabel(QString(), header);
    _progressLabel->setObjectName(QStringLiteral("push-progress"));
    applyTextStyle(_progressLabel, TextStyle::labelLarge);
    KitTheme::bindColor(_progressLabel, ColorRole::onSurfaceVariant);
    headerColumn->addWidget(_progressLabel);
    auto *dots = new QHBoxLayout();
    dots->setSpacing(4);
    for (int i = 0; i < kPushPageCount; ++i) {
        auto *dot = new PushDot(i, header);
        connect(dot, &QAbstractButton::clicked, this, [this, i] { goTo(i); });
        _dots.append(dot);
        dots->addWidget(dot);
    }
    dots->addStretch(1);
    headerColumn->addLayout(dots);
    outer->addWidget(header);
    outer->addWidget(new Divider(0, ColorRole::outlineVariant, 0.6, this));

    _pages = new QStackedWidget(this);
    for (int i = 0; i < kPushPageCount; ++i) {
        auto *content = new QWidget();
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(20, 8, 20, 8);
        column->setSpacing(10);
        auto *page = new SettingsPage({content}, QMargins(0, 8, 0, 24), 760);
        page->setObjectName(QStringLiteral("push-page-%1").arg(i));
        _pageColumns.append(column);
        _pageBlocks.append(QList<QWidget *>());
        _pages->addWidget(page);
    }
    outer->addWidget(_pages, 1);

    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 12);
    _back = makeButton(ButtonVariant::text, t("Back", "上一步"), QStringLiteral("chevron_left"), bar);
    _back->setObjectName(QStringLiteral("push-back"));
    connect(_back, &QPushButton::clicked, this, [this] { goTo(_step - 1); });
    row->addWidget(_back);
    row->addStretch(1);
    _next = makeButton(ButtonVariant::filled, t("Next", "下一步"), QStringLiteral("chevron_right"), bar);
    _next->setObjectName(QStringLiteral("push-next"));
    // Reversing the direction puts the arrow behind the text, on the side it points to.
    _next->setLayoutDirection(Qt::RightToLeft);
    connect(_next, &QPushButton::clicked, this, [this] { goTo(_step + 1); });
    row->addWidget(_next);
    _done = makeButton(ButtonVariant::filled, t("Done", "完成"), QStringLiteral("check"), bar);
    _done->setObjectName(QStringLiteral("push-done"));
    connect(_done, &QPushButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
    });
    row->addWidget(_done);
    outer->addWidget(bar);

    // These two pages are filled once and then kept. Rebuilding the page with the inputs would
    // disturb the field being typed in, and the closing notes do not depend on any state.
    placeBlocks(1, {buildValuesPage()});
    placeBlocks(6, notesBlocks());
}

// Exchanges the contents of one page. Blocks that also appear in the new list are taken out of the
// layout but not deleted, then added again in the new order. The others are deleted, so a block
// that a member points to must be part of each new list for its page.
void PushSection::placeBlocks(int page, const QList<QWidget *> &blocks)
{
    QLayout *column = _pageColumns[page];
    for (QWidget *old : std::as_const(_pageBlocks[page])) {
        column->removeWidget(old);
        if (!blocks.contains(old)) {
            // Out of the tree at once, so a look-up by name never finds the old copy.
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
    }
    _pageBlocks[page] = blocks;
    for (QWidget *block : blocks) {
        column->addWidget(block);
        block->show();
    }
}

void PushSection::refresh()
{
    // Cleared first, so a change made while the page is being rebuilt can queue another refresh
    // instead of being lost.
    _refreshPosted = false;
    // Changes can be reported before loading is complete, for instance when load() fills the
    // fields. They are dropped here, and load() calls changed() again after setting _loaded.
    if (!_loaded)
        return;
    if (!_framed)
        buildFrame();
    drainMessage();
    // Taken once per refresh, so all dots are judged by the same facts and the same verdict.
    const PushFacts now = facts();
    const std::optional<bool> verdict = chainVerified();
    _progressLabel->setText(_zh ? QStringLiteral("第 %1 步 / 共 %2 步").arg(_step + 1).arg(kPushPageCount)
                                : QStringLiteral("Step %1 of %2").arg(_step + 1).arg(kPushPageCount));
    // The loop index is converted to a PushPage, so the enum's order must match the order of the
    // pages. A dot counts as done only for a definite true; false and undecided look the same.
    for (int i = 0; i < kPushPageCount; ++i)
        _dots[i]->setState(i == _step, pageDone(PushPage(i), now, verdict, witnessValid(_chainWitness)) == std::optional<bool>(true));
    _back->setEnabled(_step > 0);
    _next->setVisible(_step < kPushPageCount - 1);
    _done->setVisible(_step == kPushPageCount - 1);
    // The remaining pages are rebuilt in full, including those not on display, so switching steps
    // shows current contents. The values page just has its controls enabled or disabled.
    placeBlocks(0, statusBlocks());
    refreshValuesPage();
    placeBlocks(2, enableBlocks());
    placeBlocks(3, enrollBlocks());
    placeBlocks(4, instanceBlocks());
    placeBlocks(5, checkBlocks());
    _pages->setCurrentIndex(_step);
}

// ---- step 1: status -----------------------------------------------------------------------------

QList<QWidget *> PushSection::statusBlocks()
{
    // Sums up platform, relay values and registration separately, because each can fail by itself.
    // The rows for the last two lead to the step where they are dealt with. The widgets have no
    // parent yet; placeBlocks() gives them one.
    auto push = _deps.push;
    const bool supported = push->supported();
    const bool configured = push->isConfigured();
    QList<QWidget *> blocks{titleBlock(
        t("Is push working right now?", "推送现在通不通？"),
        t("Three things are independent: this platform, the three relay values, and whether this device is registered. If "
          "any one of them is missing, nothing reaches you while the app is closed.",
          "三件事互相独立：这个平台支不支持、三条值填没填全、这台设备在中转端登记上没有。缺任何一件，App 不在时都不会有提醒。"))};

    QString platformText;
    // Platform support is tested before the build's push configuration: where the platform has no
    // system notifications, a missing configuration would be the wrong thing to point to.
    if (!supported)
        platformText = t("System notifications are not available on this platform (only Linux / Windows — those rely on "
                         "the app fetching mail while it runs).",
                         "这个平台用不了系统推送（只有 Linux / Windows 是这样，那两端的后台提醒靠 App 在运行时收信）。");
    else if (push->hasPushConfig())
        platformText = t("Looks good", "没问题");
    else
        platformText = t("This installer has no push configuration, so system notifications cannot work — please use an "
                         "official build.",
                         "这份安装包没有带推送配置，系统通知用不了，请换正式安装包。");
    auto *platform = new PushRow(supported ? QStringLiteral("smartphone") : QStringLiteral("phonelink_off"),
                                 supported ? ColorRole::primary : ColorRole::error,
                                 t("This platform supports system notifications", "这个平台支持系统推送"), platformText,
                                 supported && push->hasPushConfig() ? QStringLiteral("check") : QString());
    platform->setObjectName(QStringLiteral("push-status-platform"));
    blocks << platform;

    // Names the fields that are empty, so the row says what is left to do instead of just that
    // something is.
    QStringList missing;
    if (_relayInput->text().trimmed().isEmpty())
        missing << t("Relay URL", "中转地址");
    if (_slotInput->text().trimmed().isEmpty())
        missing << t("Instance slot id", "实例位 id");
    if (_codeInput->text().trimmed().isEmpty())
        missing << t("Device pairing code", "设备配对码");
    auto *values = new PushRow(configured ? QStringLiteral("cloud_done") : QStringLiteral("cloud_off"),
                               configured ? ColorRole::primary : ColorRole::outline,
                               t("The three relay values are filled in", "中转的三条值填全了"),
                               configured ? t("Looks good", "没问题") : missing.join(QStringLiteral(" · ")),
                               QStringLiteral("chevron_right"), [this] { goTo(1); });
    values->setObjectName(QStringLiteral("push-status-values"));
    blocks << values;

    const QString registered = _mailboxes.isEmpty()
                                   ? t("This device isn't registered for any mailbox yet", "这台设备在中转端还没有登记任何邮箱")
                                   : (_zh ? QStringLiteral("已登记 %1 个").arg(_mailboxes.size())
                                          : QStringLiteral("Registered: %1").arg(_mailboxes.size()));
    auto *mailboxes = new PushRow(_mailboxes.isEmpty() ? QStringLiteral("notifications_off") : QStringLiteral("notifications_active"),
                                  _mailboxes.isEmpty() ? ColorRole::outline : ColorRole::primary,
                                  t("Mailboxes on the relay", "中转端记着的邮箱"), registered, QStringLiteral("chevron_right"),
                                  [this] { goTo(3); });
    mailboxes->setObjectName(QStringLiteral("push-status-mailboxes"));
    blocks << mailboxes;

    if (!_enabled) {
        blocks << new PushNotice(QStringLiteral("pause_circle"),
                                 t("The master switch is off — none of the steps below will happen.",
                                   "总开关是关着的 —— 下面这些都不会发生。"),
                                 PushTone::warn);
        auto *turnOn = makeButton(ButtonVariant::tonal, t("Turn the switch on", "去把开关打开"));
        turnOn->setObjectName(QStringLiteral("push-turn-on"));
        // Leads to the page with the switch and changes nothing itself, so turning push on goes
        // through toggle() with its save and registration.
        connect(turnOn, &QPushButton::clicked, this, [this] { goTo(2); });
        blocks << stack({turnOn});
        // stack() has made its holder the button's parent, so this reaches the holder's layout.
        // Without the alignment the button would stretch over the full width.
        turnOn->parentWidget()->layout()->setAlignment(turnOn, Qt::AlignLeft);
    }
    if (!_mailboxes.isEmpty()) {
        QList<QWidget *> rows{new Divider()};
        for (const QString &address : std::as_const(_mailboxes))
            rows << mailboxRow(address);
        blocks << stack(rows, 0);
    }
    blocks << new Divider();
    blocks << small(t("When the app is backgrounded or frozen by the system, a relay delivers new-mail alerts. You can skip "
                      "this — you just won't be alerted in the background.",
                      "App 退到后台或被系统冻结时，靠推送中转把新邮件提醒送到手机。不配也能用 —— 只是后台不再提醒。"));

    // Built once and returned on each refresh, so the expandable part keeps the state the user
    // left it in. Since placeBlocks() deletes blocks missing from the new list, _advanced has to
    // be added below in all cases.
    if (!_advanced) {
        _deviceRow = new PushCopyRow(t("Device id", "设备号"),
                                     t("Relay settings aren't filled in — mail arrives only while the app is running.",
                                       "还没有填中转配置，当前只能靠 App 在运行时收信。"),
                                     t("Copy", "复制"), [this](const QString &text) { copy(text); }, false);
        _deviceRow->setObjectName(QStringLiteral("push-device-id"));
        auto *body = stack({small(t("Generated automatically on this device and tied to the slot id — you never need to edit "
                                    "it. Handy for support: it's what the relay knows this device as.",
                                    "本机自动生成、并且带实例位前缀，不需要你改。排查时有用：中转端就是靠它认这台设备的。")),
                            _deviceRow});
        body->layout()->setContentsMargins(40, 0, 8, 8);
        _advanced = new PushExpandable(t("Advanced", "高级"), QStringLiteral("tune"), body);
        _advanced->setObjectName(QStringLiteral("push-advanced"));
    }
    // The id arrives after the first view and can change on saving, so the kept row is updated
    // here.
    _deviceRow->setValue(_deviceId);
    blocks << _advanced;
    // The spinner depends on _refreshing while the enabled state depends on _busy: during another
    // operation the button is disabled but shows no spinner.
    blocks << busyButton(ButtonVariant::outlined, QStringLiteral("push-recheck"), t("Re-check status", "重新检查状态"),
                         QStringLiteral("refresh"), _refreshing, t("Checking…", "自检中…"), !_busy, [this] { run(recheck()); });
    return blocks;
}

// ---- step 2: the three values -------------------------------------------------------------------

QWidget *PushSection::buildValuesPage()
{
    // Creates the page that holds the inputs. The two buttons are members because
    // refreshValuesPage() has to reach them later; the rest of the page is left as it is.
    _saveButton = makeButton(ButtonVariant::filled, t("Save these three values", "保存这三条值"), QStringLiteral("save"));
    _saveButton->setObjectName(QStringLiteral("push-save"));
    connect(_saveButton, &QPushButton::clicked, this, [this] { run(saveValues()); });
    // The password is masked, while the pairing code further down is not. The input hints ask the
    // keyboard not to suggest or remember what is typed.
    _passwordInput->setEchoMode(QLineEdit::Password);
    _passwordInput->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    _passwordInput->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    _provisionButton = makeButton(ButtonVariant::tonal, t("One-tap setup (deployer)", "一键开通（部署者）"),
                                  QStringLiteral("auto_awesome"));
    _provisionButton->setObjectName(QStringLiteral("push-provision"));
    connect(_provisionButton, &QPushButton::clicked, this, [this] { run(provision()); });

    auto *saveRow = stack({_saveButton});
    saveRow->layout()->setAlignment(_saveButton, Qt::AlignLeft);
    // Creating a slot is tucked into an expandable part of the page, since it concerns just those
    // who run the relay and have its password; others enter values they were given.
    auto *provisionRow = stack({_provisionButton});
    provisionRow->layout()->setAlignment(_provisionButton, Qt::AlignLeft);
    auto *provisionBody = stack({small(t("Creates a relay slot for this device using the deployer's admin password. It is "
                                         "used for this request only — never saved, never written to a log.",
                                         "用部署者的管理员口令为本机开一个中转实例位。口令只用于这一次请求，不保存，也不写日志。")),
                                 field(_passwordInput, t("Admin password", "管理员口令"),
                                       t("Shown only on this screen; cleared when you leave", "只在当前页面可见，离开即清空")),
                                 provisionRow});
    provisionBody->layout()->setContentsMargins(40, 0, 8, 8);
    auto *provisioning = new PushExpandable(t("I run the relay — create a new slot", "中转是我部署的 —— 现开一个实例位"),
                                            QStringLiteral("auto_awesome"), provisionBody);
    provisioning->setObjectName(QStringLiteral("push-provision-entry"));

    return stack({titleBlock(t("Enter the three values", "把三条值填进来"),
                             t("All three come from the relay: the address is the relay's domain, the slot id is the slot it "
                               "created for you, and the device pairing code is shown once, at creation.",
                               "三条都从中转端来：地址是那个推送中转的域名，实例位是它给你开的位置，设备配对码只在开位那一刻显示一次。")),
                  field(_relayInput, t("Relay URL", "中转地址"),
                        (_zh ? QStringLiteral("你部署的推送中转，形如 ") : QStringLiteral("The relay you deployed, e.g. ")) + kExampleRelay),
                  field(_slotInput, t("Instance slot id", "实例位 id"),
                        t("The id your deployment's /admin/instances created", "部署者在中转端 /admin/instances 开的那个 id")),
                  // Shown in clear: it only registers this device at the relay.
                  field(_codeInput, t("Device pairing code", "设备配对码"),
                        t("Shown once when the slot was created; it's safe to share — it only registers this device. "
                          "Ask the slot admin to rotate if lost",
                          "开实例位时显示一次；它可以公开，只用来登记这台设备。丢了让中转位管理员轮换")),
                  saveRow,
                  small(t("The device pairing code is shown once, when a slot is created; nobody can read it back. If you "
                          "lose it, have the slot admin rotate a new one.",
                          "设备配对码只在开实例位时显示一次，之后没人能读回来。丢了让中转位的管理员轮换一份新的。")),
                  provisioning},
                 10);
}

void PushSection::refreshValuesPage()
{
    // Locking during an operation keeps the values from changing between saving them and using
    // them. On a platform without push the fields stay locked throughout.
    const bool locked = !_deps.push->supported() || _busy;
    for (QLineEdit *input : {_relayInput, _slotInput, _codeInput, _passwordInput})
        input->setEnabled(!locked);
    _saveButton->setEnabled(!locked);
    _provisionButton->setEnabled(!locked);
}

// ---- step 3: the switch -------------------------------------------------------------------------

QList<QWidget *> PushSection::enableBlocks()
{
    const bool supported = _deps.push->supported();
    // Made anew from _enabled on each refresh, so the switch shows the stored state and not merely
    // its last position. A toggle that was refused therefore corrects itself.
    auto *row = new SwitchRow(t("Enable system notifications", "开启系统推送"), QStringLiteral("notifications_active"),
                              t("Affects background alerts only — foreground sync and in-app banners are unaffected.",
                                "只影响后台提醒。前台收信、应用内提醒都不受影响。"),
                              _enabled, [this](bool on) { run(toggle(on)); });
    row->toggle()->setObjectName(QStringLiteral("push-switch"));
    row->setEnabled(!_busy && supported);
    auto *card = makeCard(nullptr, QStringLiteral("pushSwitchCard"));
    card->layout()->setContentsMargins(4, 4, 4, 4);
    card->layout()->addWidget(row);
    QList<QWidget *> blocks{
        titleBlock(t("Turn on system notifications", "打开「系统推送」"),
                   t("This switch only governs alerts while the app isn't in the foreground — foreground sync and in-app "
                     "banners are unaffected.",
                     "这个开关只管 App 不在前台时要不要提醒；前台收信、应用内提醒都不受影响。")),
        card,
        small(t("Turning the switch off also unsubscribes, so the relay stops pushing to this device.",
                "关掉开关会顺手退订，中转不再往这台设备推。"))};
    if (!supported)
        blocks << new PushNotice(QStringLiteral("phonelink_off"),
                                 t("System notifications are not available on this platform (only Linux / Windows — those "
                                   "rely on the app fetching mail while it runs).",
                                   "这个平台用不了系统推送（只有 Linux / Windows 是这样，那两端的后台提醒靠 App 在运行时收信）。"),
                                 PushTone::warn);
    return blocks;
}

// ---- step 4: registration -----------------------------------------------------------------------

QList<QWidget *> PushSection::enrollBlocks()
{
    // Registering needs both stored values and the switch, while refreshing and unsubscribing need
    // the values only. Someone who has turned push off can thus still remove old registrations.
    const bool configured = _deps.push->isConfigured();
    const bool ready = configured && _enabled;
    QList<QWidget *> blocks{titleBlock(
        t("Register this device", "登记这台设备"),
        t("Binds each mailbox to this device. It also runs automatically on launch, so this step is mainly here to confirm "
          "it worked.",
          "把每个邮箱绑到这台设备上。启动时也会自动登记一次，所以这一步主要是用来确认「真的登记上了」。"))};
    blocks << busyButton(ButtonVariant::filled, QStringLiteral("push-register"), t("Register this device", "登记这台设备"),
                         QStringLiteral("sync"), _registering, t("Registering…", "登记中…"), ready && !_busy,
                         [this] { run(registerDevice()); });
    // Shown whenever the button is disabled for a lasting reason. An operation in progress also
    // disables it, but the hint would be wrong then and is left out.
    if (!ready)
        blocks << small(t("Fill in the three values on step 2 and turn the switch on in step 3 first.",
                          "先去第 ② 页把三条值填上，再去第 ③ 页打开开关。"));
    blocks << small(t("The first time you register, the system asks for notification permission — that prompt is this step.",
                      "第一次点登记时，系统会问一次通知权限 —— 就是这一步。"));

    const QString registered = _mailboxes.isEmpty()
                                   ? t("This device isn't registered for any mailbox yet", "这台设备在中转端还没有登记任何邮箱")
                                   : (_zh ? QStringLiteral("已登记 %1 个").arg(_mailboxes.size())
                                          : QStringLiteral("Registered: %1").arg(_mailboxes.size()));
    auto *listRow = new QWidget();
    auto *line = new QHBoxLayout(listRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new PushRow(QStringLiteral("devices"), ColorRole::onSurfaceVariant, t("Mailboxes on the relay", "中转端记着的邮箱"),
                                registered),
                    1);
    // _refreshing is set by the refresh button and by the re-check on the first page, so the
    // spinner appears here for both.
    if (_refreshing) {
        auto *spinner = new CircularProgress(18, 2, listRow);
        spinner->setToolTip(t("Refreshing…", "刷新中…"));
        line->addWidget(spinner);
    } else {
        auto *refreshButton = new IconButton(QStringLiteral("refresh"), t("Refresh", "刷新"), ColorRole::onSurfaceVariant, 22, listRow);
        refreshButton->setObjectName(QStringLiteral("push-refresh"));
        refreshButton->setEnabled(!_busy && configured);
        connect(refreshButton, &IconButton::clicked, this, [this] { run(refreshRemote(false)); });
        line->addWidget(refreshButton);
    }
    blocks << listRow;
    for (const QString &address : std::as_const(_mailboxes))
        blocks << mailboxRow(address);
    blocks << new Divider();
    blocks << busyButton(ButtonVariant::text, QStringLiteral("push-unsubscribe"), t("Unsubscribe", "退订"),
                         QStringLiteral("notifications_off"), _unsubscribing, t("Unsubscribing…", "退订中…"),
                         !_busy && configured, [this] { run(unregisterDevice()); });
    blocks << small(t("Unsubscribe removes every registration for this device on the relay — no more pushes after that.",
                      "退订会把本机在中转端的注册全删掉，之后不再收到推送。"));
    return blocks;
}

// ---- step 5: the mail server's webhook ----------------------------------------------------------

QList<QWidget *> PushSection::instanceBlocks()
{
    // The steps on this page happen in the instance's admin, which the app cannot observe. What
    // counts as done is therefore the user's own tick or an event the relay has reported.
    const QString address = webhookAddress();
    const bool codeSaved = !_savedCode.isEmpty();
    const bool confirmed = witnessValid(_webhookWitness);
    QString relayEvent;
    if (_verification && _verification->lastEventAt)
        relayEvent = *_verification->lastEventAt;
    else
        relayEvent = rememberedEvent().value_or(QString());

    QList<QWidget *> blocks{titleBlock(t("Turn on Webhook push in your instance's admin", "去实例后台打开 Webhook 推送"),
                                       t("This is the one step that must be done on another site, and the one people most "
                                         "often forget.",
                                         "这是唯一必须在另一个网站上做的一步，也是最常被漏掉的一步。"))};
    auto *question = wrapped(t("Do you run this orvale instance?", "这个 orvale 实例是你在管吗？"), TextStyle::titleSmall);
    auto *chips = new QWidget();
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    // Adds one of the two answers. The outer lambda captures by reference and is used only within
    // this method; the click handler outlives it and so captures the answer by value.
    const auto chip = [&](bool answer, const QString &label, const QString &key) {
        // _admin has three states. Before the user has answered it is empty and equals neither
        // true nor false, so neither button is marked.
        const bool selected = _admin == std::optional<bool>(answer);
        auto *button = makeButton(selected ? ButtonVariant::tonal : ButtonVariant::outlined, label,
                                  selected ? QStringLiteral("check") : QString(), chips);
        button->setObjectName(key);
        button->setCheckable(true);
        button->setChecked(selected);
        connect(button, &QPushButton::clicked, this, [this, answer] { setAdminAnswer(answer); });
        chipRow->addWidget(button);
    };
    chip(true, t("Yes — I'll fill it in", "是，我去后台填"), QStringLiteral("push-admin-yes"));
    chip(false, t("No — send it to the admin", "不是，发给管理员"), QStringLiteral("push-admin-no"));
    chipRow->addStretch(1);
    blocks << stack({question, chips}, 8);
    // Offered only after a clear no. While the question is unanswered the page keeps to the
    // general instructions.
    if (_admin == std::optional<bool>(false)) {
        auto *request = makeButton(ButtonVariant::tonal, t("Copy a message to send", "复制要转达的话"), QStringLiteral("forward_to_inbox"));
        request->setObjectName(QStringLiteral("push-copy-request"));
        // Without an address the text would have a gap where it matters most, so copying waits
        // until the address can be formed.
        request->setEnabled(!address.isEmpty());
        connect(request, &QPushButton::clicked, this, [this] { copyRelayMessage(); });
        auto *holder = stack({small(t("Copy the message below and send it to whoever runs your instance.",
                                      "把下面这段话复制下来，发给管这个实例的人。")),
                              request});
        holder->layout()->setAlignment(request, Qt::AlignLeft);
        blocks << holder;
    }
    blocks << small(t("Paste the push address below into the \"Webhook push\" settings of your orvale instance, then turn that "
                      "switch on; see the note below about the secret field. This step can only be done by you — the relay "
                      "does not know how the instance signs users in and cannot do it for you.",
                      "把下面的推送地址填进你那个 orvale 实例后台的「Webhook 推送」里，再把开关打开；密钥那一栏见下方说明。这一步只能你自己做：推送中转不认识实例的登录方式，替不了。"));
    // As with the advanced part of the first page, these rows are made once and must be returned
    // on each refresh, because placeBlocks() deletes what is not in its new list. Just their
    // values change.
    if (!_webhookRow) {
        _webhookRow = new PushCopyRow(t("Push address", "推送地址"),
                                      t("Relay settings aren't filled in — mail arrives only while the app is running.",
                                        "还没有填中转配置，当前只能靠 App 在运行时收信。"),
                                      t("Copy", "复制"), [this](const QString &text) { copy(text); }, false);
        _webhookRow->setObjectName(QStringLiteral("push-webhook-address"));
        _secretRow = new PushCopyRow(t("Push secret", "推送密钥"),
                                     t("The push secret is held by whoever created the relay slot — the app neither stores nor "
                                       "shows it.",
                                       "推送密钥由中转位的创建者保管 —— App 里不存、也不显示它。"),
                                     t("Copy", "复制"), [this](const QString &text) { copy(text); }, true);
        _secretRow->setObjectName(QStringLiteral("push-secret"));
    }
    _webhookRow->setValue(address);
    // Filled only after a slot was created in this session. At other times it is empty, because
    // the secret is not read from storage.
    _secretRow->setValue(_secret);
    blocks << _webhookRow << _secretRow;
    if (!_secret.isEmpty())
        blocks << new PushNotice(QStringLiteral("timer"),
                                 t("The push secret is shown only this once: copy it now and paste it into the instance admin; "
                                   "it is gone as soon as you leave this page.",
                                   "推送密钥只显示这一次：现在复制走填进实例后台，离开这一页就再也看不到了。"),
                                 PushTone::warn);
    if (!codeSaved)
        blocks << new PushNotice(QStringLiteral("key_off"),
                                 t("Fill in the device pairing code and slot id above first, so the self-check knows what to ask "
                                   "about.",
                                   "先在上面把设备配对码和实例位填好，自检才知道要问哪一条。"),
                                 PushTone::info);
    blocks << new Divider();
    auto *box = new QCheckBox(t("I've filled in the URL in the instance admin (and the secret, if I have it), and turned "
                                "Webhook push on",
                                "我已经在实例后台填好地址（和密钥，如果你拿到了），并把 Webhook 推送开关打开了"));
    box->setObjectName(QStringLiteral("push-webhook-confirm"));
    box->setChecked(confirmed);
    // Confirming makes sense only for stored values, so the box stays disabled until a pairing
    // code has been saved.
    box->setEnabled(codeSaved);
    // clicked is emitted for the user's action and not by setChecked(), so drawing the box from
    // the witness does not write the witness again.
    connect(box, &QCheckBox::clicked, this, [this](bool checked) { setWebhookConfirmed(checked); });
    blocks << box;
    // The user's confirmation comes first, then an event seen by the relay, which proves that the
    // step works even without a tick. Only when both are missing does the page ask for the tick.
    if (confirmed)
        blocks << new PushNotice(QStringLiteral("check"),
                                 t("Confirmed. Change the URL or the slot id above and this step needs confirming again.",
                                   "已确认过。上面的地址或实例位改过之后，这一步要重新确认一次。"),
                                 PushTone::ok);
    else if (!relayEvent.isEmpty())
        blocks << new PushNotice(QStringLiteral("verified"),
                                 _zh ? QStringLiteral("中转端已经真的收到过推送（") + formatRelayTime(relayEvent) +
                                           QStringLiteral("）—— 这一步通了，不需要再确认。")
                                     : QStringLiteral("The relay has already received a push (") + formatRelayTime(relayEvent) +
                                           QStringLiteral(") — this step works, no confirmation needed."),
                                 PushTone::ok);
    else
        blocks << new PushNotice(QStringLiteral("help_outline"),
                                 t("That part happens on another site, so the app can't see it — you have to tick the box "
                                   "yourself, otherwise this step keeps reading as not done.",
                                   "你在另一个网站上做的事，App 看不到，所以这一步得你自己点一下那个勾；不点的话它会一直显示成「没做」。"),
                                 PushTone::info);
    blocks << new PushNotice(QStringLiteral("info"),
                             t("Note: first check that the switch in the instance admin is on — it is the first suspect when "
                               "nothing arrives.",
                               "提醒：先确认实例后台那个开关是开着的 —— 收不到推送时第一嫌疑永远是它。"),
                             PushTone::info);
    return blocks;
}

// ---- step 6: chain check ------------------------------------------------------------------------

QList<QWidget *> PushSection::checkBlocks()
{
    // Decided by the stored configuration and not by the fields, so typing three values is not
    // enough to enable the check; they have to be saved first.
    const bool configured = _deps.push->isConfigured();
    QList<QWidget *> blocks{titleBlock(
        t("Check the whole chain", "检查这条链路"),
        t("One pass answers four things: can the relay be reached, is its push service configured, is this device pairing "
          "code right, and is the address saved in your instance correct.",
          "一次问清四件事：推送中转连不连得上、它有没有配好推送服务、这个设备配对码对不对、实例后台里那个地址填对没有。"))};
    blocks << busyButton(ButtonVariant::filled, QStringLiteral("push-chain-check"), t("Check this chain", "检查这条链路"),
                         QStringLiteral("checklist"), _checking, t("Checking…", "自检中…"), !_busy && configured,
                         [this] { run(chainCheck()); });
    if (!configured)
        blocks << small(t("Fill in the device pairing code and slot id above first, so the self-check knows what to ask about.",
                          "先在上面把设备配对码和实例位填好，自检才知道要问哪一条。"));
    // The cases run from the strongest to the weakest. A result for exactly these values is shown
    // in full. Next comes a remembered pass, for example after a restart or after saving unchanged
    // values. A result for other values leads to a request to check again, and with none of these
    // the page says that nothing was checked yet. Restoring an edited value brings back the first
    // case, as long as nothing was saved in between.
    if (_verification && _verificationFp == fingerprint()) {
        blocks << pushSelfCheckResult(*_verification, _zh, _health);
    } else if (witnessValid(_chainWitness)) {
        // The time comes from the witness itself, so it names the moment of the check that passed
        // and not the moment it was loaded.
        const QString time = formatRelayTime(PushRelay::witnessStamp(_chainWitness));
        blocks << new PushNotice(QStringLiteral("check_circle"),
                                 _zh ? QStringLiteral("上次检查是通过的（") + time + QStringLiteral("），上面的值也没改过 —— 不用重新检查也会记着。")
                                     : QStringLiteral("The last check passed (") + time +
                                           QStringLiteral(") and nothing above has changed — it stays remembered."),
                                 PushTone::ok);
    } else if (_verification) {
        blocks << new PushNotice(QStringLiteral("history"),
                                 t("You changed the values above — run the check again for a fresh result.",
                                   "上面的值改过了 —— 再检查一次才会得到新的结论。"),
                                 PushTone::info);
    } else {
        blocks << new PushNotice(QStringLiteral("help_outline"),
                                 t("Not checked yet. Tap the button above once; the result is remembered.",
                                   "还没检查过。点上面那个按钮问一次，结论会一直记着。"),
                                 PushTone::info);
    }
    return blocks;
}

// ---- step 7: limits -----------------------------------------------------------------------------

QList<QWidget *> PushSection::notesBlocks()
{
    // Two small helpers keep headings and list items uniform. They capture nothing, and the whole
    // list depends on the language only, which is why placing it once in buildFrame() is enough.
    const auto heading = [](const QString &text) { return wrapped(text, TextStyle::titleSmall); };
    const auto item = [](const QString &text) { return wrapped(QStringLiteral("· ") + text, TextStyle::bodyMedium); };
    return {titleBlock(t("A few things worth knowing first", "先说清楚的几件事"),
                       t("System notifications are deliberately narrow: they cover external mail only, and everything else "
                         "still arrives while the app is running.",
                         "系统推送刻意做得很窄：只覆盖外部来信，其余的照旧靠 App 在运行时收信。")),
            heading(t("Limits (worth knowing up front)", "限制（先说清楚，免得白等）")),
            item(t("External mail only: mail sent inside the instance, and mail from other clients, never triggers a push — you "
                   "only see those while the app is open.",
                   "只覆盖外部来信：站内互发、以及别的客户端发出的信不触发推送，那些只有 App 开着时收信才看得到。")),
            item(t("If the instance is set to rule-based receiving, it never sends push notifications.",
                   "实例若把收信规则设成「按规则收信」，实例就不会发推送通知。")),
            item(t("The push carries only the sender, subject and code; the app fetches the body from the instance itself.",
                   "推送里只有发件人、主题与验证码，正文仍由 App 自己从实例取。")),
            item(t("The relay can see the metadata of every instance's mail — if you self-host it, that's you.",
                   "中转端能看到所有实例的来信元数据 —— 自建的话就是你自己。")),
            new Divider(),
            heading(t("How to turn it off", "怎么关掉")),
            wrapped(t("Go back to step 3 and turn the switch off; the app unsubscribes for you.",
                      "回到第 ③ 页把开关关掉即可，App 会顺手退订。"),
                    TextStyle::bodyMedium),
            heading(t("If you switch to another slot", "换一个实例位会怎样")),
            wrapped(t("The app unsubscribes from the old slot automatically — there is nothing to clean up by hand.",
                      "App 会自动把旧实例位上的注册退掉，不用你手动清理。"),
                    TextStyle::bodyMedium),
            new Divider(),
            small(t("Full commands and troubleshooting are in docs/push-setup.md in the repository.",
                    "完整命令与故障排查见仓库里的 docs/push-setup.md。"))};
}
