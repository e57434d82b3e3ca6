/*
 * Builds the settings widgets that tell which AI channel is in use and let the user sign in,
 * switch or undo a switch. Two values decide most of what is shown: the stored own-key preference,
 * which a click changes at once, and its value at launch, which the running session keeps; where
 * they differ, a restart is pending. The builder functions decide from a context whether a view is
 * wanted and return closures that create it. The card and the panel redraw by replacing one body
 * widget, so nothing inside a body may be kept across a rebuild.
 */
#include "ai/ui/ai_channel_views.h"

#include "ai/ai_channel_settings.h"
#include "ai/first_managed_notice.h"
#include "ai/tavrin_ai_transport.h"
#include "account/account_store.h"
#include "error_type.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/channel_tone.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_tile.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "ui/follow_language.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin {

namespace {

QLabel *wrapped(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps characters such as "<" or "&" in a text from being read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void notify(QWidget *context, const QString &text)
{
    // Shown only where the screen has a place for it.
    if (MessageArea *area = MessageArea::of(context))
        area->show(MessageBarRequest{text});
}

// Replaces the body of a rebuilt view.
QWidget *replaceBody(QVBoxLayout *layout, QWidget *&body)
{
    if (body) {
        // Out of the tree at once; deleted once the event that rebuilt (a click in it) is done.
        body->hide();
        // Leaving the parent also takes the widget out of the layout, so the new body is not
        // stacked under the old one.
        body->setParent(nullptr);
        body->deleteLater();
    }
    // Created without a parent; `addWidget` gives it to the layout's widget, which then owns it.
    // `body` refers to the caller's member, so the next call finds this widget and replaces it.
    body = new QWidget;
    layout->addWidget(body);
    return body;
}

// Turns the older own-key preference off (or back to its value at start for an undo), then
// rebuilds the view and tells what changed; the running app keeps its channel until a restart.
void setPreferByok(const AiChannelViewsContext &context, bool undo, QWidget *view, const std::function<void()> &rebuild,
                   const QString &notice)
{
    // An undo writes the launch value instead of flipping the current one, so repeating it changes
    // nothing more. With a launch value of true, switching back stores false and a restart is
    // pending; the undo stores true and the two agree again.
    if (context.channel)
        context.channel->setPreferByok(undo ? context.channel->launchPreferByok() : false);
    // A view that passes no rebuild keeps the text it was built with. The redraw comes before the
    // message, so the message appears over a view that already matches the new preference.
    if (rebuild)
        rebuild();
    notify(view, notice);
}

// The texts are taken by value because the coroutine outlives the caller's temporaries while the
// page is open. A std::exception from the navigation ends here as a log line with its type, so
// whoever awaits this resumes normally and can still redraw.
QCoro::Task<void> openPage(QWidget *context, QString location, QString failureLog)
{
    // The screen under `context` can be destroyed while this waits, which clears the guard instead
    // of leaving a dangling pointer.
    QPointer<QWidget> guard(context);
    try {
        auto pushing = AppExtensionRegistry::instance().pushAndWait(guard, std::move(location));
        co_await std::move(pushing);
    } catch (const std::exception &error) {
        DebugLog::write(failureLog + typeOf(error));
    }
}

} // namespace

AiChannelChip::AiChannelChip(const QString &label, AiChannelTone tone, const QString &icon, QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(20);
    // An icon given by the caller wins over the tone's own; the tone still sets the color.
    const QString glyph = icon.isEmpty() ? channelToneIcon(tone) : icon;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 10, 2);
    row->setSpacing(4);
    auto *iconView = new IconView(glyph, 12, ColorRole::primary, this);
    row->addWidget(iconView);
    _label = new ElidedLabel(label, Qt::ElideRight, this);
    QFont font = _label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::Medium);
    _label->setFont(font);
    // A chip's label is a word or two: room for all of it, cut only when the row is short.
    _label->setMinimumWidth(std::min(QFontMetrics(font).horizontalAdvance(label) + 2, 200));
    row->addWidget(_label);
    // Without this attribute a plain QWidget subclass does not paint the background and border its
    // style sheet sets.
    setAttribute(Qt::WA_StyledBackground, true);
    KitTheme::watch(this, [this, iconView, tone](const ThemeData &theme) {
        const QColor color = channelToneColor(theme, tone);
        iconView->setColor(color);
        // Fill and border are the tone's color made translucent, so one color serves light and
        // dark themes. An alpha of 0.08 is about 20 of 255, written as 14 in hex at the front of
        // the color name.
        QColor fill = color;
        fill.setAlphaF(0.08);
        QColor border = color;
        border.setAlphaF(0.25);
        // A style sheet spells the "::" of a namespace as "--", so the selector must change along
        // with the namespace or class name. The translucent colors need the HexArgb form, since
        // the plain `name()` drops the alpha.
        setStyleSheet(QStringLiteral("tavrin--AiChannelChip { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                     " QLabel { color: %3; }")
                          .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb), color.name()));
    });
}

QString AiChannelChip::label() const
{
    return _label->fullText();
}

QCoro::Task<void> openProLoginPage(QWidget *context)
{
    auto opening = openPage(context, QStringLiteral("/account/login?mode=login"), QStringLiteral("打开登录页失败："));
    co_await std::move(opening);
}

QCoro::Task<void> openProAccountPage(QWidget *context)
{
    auto opening = openPage(context, QStringLiteral("/account"), QStringLiteral("打开账号页失败："));
    co_await std::move(opening);
}

// Chooses the card from the session's channel (`managed`), the sign-in and the two preferences;
// the order of the tests matters. Signed in and not managed: both preferences true gives ownAi,
// both false gives afterRestart, and a difference gives restartNeeded.
AiChannelCard::State AiChannelCard::stateFor(bool managed, bool signedIn, bool preferByok, bool launchPreferByok)
{
    if (managed && preferByok == launchPreferByok)
        return State::none;
    // Must come before the afterRestart test. Not managed, with a launch value of true and a
    // preference of false, satisfies both, and only restartNeeded offers the undo.
    if (signedIn && preferByok != launchPreferByok)
        return State::restartNeeded;
    if (signedIn && !managed && !preferByok)
        return State::afterRestart;
    if (signedIn && !managed)
        return State::ownAi;
    return State::noAi;
}

// The state a card would have, or nothing when no card is wanted. The early return covers the one
// case in which `stateFor` answers none, so a value returned from here is never State::none.
// Without a channel object both preferences read as false and count as equal.
std::optional<AiChannelCard::State> aiChannelCardState(const AiChannelViewsContext &context)
{
    const bool managed = context.managedEffective();
    const bool prefer = context.channel && context.channel->preferByok();
    const bool launch = context.channel && context.channel->launchPreferByok();
    if (managed && prefer == launch)
        return std::nullopt;
    return AiChannelCard::stateFor(managed, context.signedIn(), prefer, launch);
}

// `managed` is fixed for the life of the card, since it describes the running session; sign-in and
// preferences are read afresh by each `rebuild`. The layout has to exist before the first
// `rebuild`, which puts the body into it.
AiChannelCard::AiChannelCard(AiChannelViewsContext context, bool managed, QWidget *parent)
    : QWidget(parent), _context(std::move(context)), _managed(managed)
{
    setObjectName(QStringLiteral("ai-channel-card-holder"));
    // The box sits in the settings column like the notes around it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 0);
    auto *box = new QFrame(this);
    // The style sheet below selects the box by this name. QLabel derives from QFrame, so a rule
    // without the name would also draw the border around the labels inside.
    box->setObjectName(QStringLiteral("ai-channel-card"));
    outer->addWidget(box);
    _layout = new QVBoxLayout(box);
    _layout->setContentsMargins(14, 12, 14, 12);
    KitTheme::watch(box, [box](const ThemeData &theme) {
        QColor border = theme.color(ColorRole::outlineVariant);
        border.setAlphaF(0.6);
        box->setStyleSheet(QStringLiteral("QFrame#ai-channel-card { background: %1; border: 1px solid %2; border-radius: 12px; }")
                               .arg(theme.color(ColorRole::surfaceContainerLow).name(), border.name(QColor::HexArgb)));
    });
    rebuild();
    // Signing in or out changes the state, so the card redraws itself on the store's signal. The
    // card is the receiver, which ends the connection when it is destroyed.
    if (_context.account)
        connect(_context.account.data(), &AccountStore::changed, this, &AiChannelCard::rebuild);
}

void AiChannelCard::rebuild()
{
    const AiChannelCopy t = _context.texts();
    const bool prefer = _context.channel && _context.channel->preferByok();
    const bool launch = _context.channel && _context.channel->launchPreferByok();
    _state = stateFor(_managed, _context.signedIn(), prefer, launch);
    // The card can hide and come back without being created again, because the account signal
    // still reaches it while hidden.
    setVisible(_state != State::none);
    // The old body is replaced even for State::none, so a hidden card holds no button for a state
    // that has passed.
    QWidget *body = replaceBody(_layout, _body);
    if (_state == State::none)
        return;

    QString icon;
    AiChannelTone tone = AiChannelTone::neutral;
    QString title;
    QString text;
    QString chip;
    QString button;
    // Only the undo clears this. It picks the button's look and its object name, so the two stay
    // in step.
    bool primary = true;
    std::function<void()> action;
    switch (_state) {
    case State::restartNeeded:
        icon = QStringLiteral("restart_alt");
        tone = AiChannelTone::warning;
        // In this state the preference differs from the launch value, so `prefer` alone gives the
        // direction: true means the switch went to the user's own AI, false means it went back to
        // the subscription.
        title = prefer ? t.pick("Switched to your own AI — restart the app to apply it", "已切换为自己的 AI，重启 App 后生效")
                       : t.pick("Switched back to the subscription channel — restart the app to apply it", "已切回订阅通道，重启 App 后生效");
        text = prefer ? t.pick("This session is still using the subscription channel.", "本次运行仍在用订阅通道。")
                      : t.pick("This session is still using your own AI.", "本次运行仍在用你自己的 AI。");
        chip = t.pick("Restart needed", "待重启");
        button = t.pick("Undo switch", "撤销切换");
        primary = false;
        action = [this] { undoSwitch(); };
        break;
    case State::afterRestart:
        icon = QStringLiteral("restart_alt");
        tone = AiChannelTone::warning;
        title = t.pick("The subscription channel is ready — restart the app to use it", "订阅通道已开通，重启 App 后生效");
        text = t.pick("This session still uses your own AI — the subscription channel turns on after a restart.",
                      "本次运行仍在用你自己的 AI；重启后会自动切到订阅通道。");
        // No button and no action here: the preference already allows the subscription channel,
        // and only a restart is left to do.
        chip = t.pick("Restart needed", "待重启");
        break;
    case State::ownAi:
        icon = QStringLiteral("key");
        title = t.pick("Using your own AI", "正在使用自己的 AI");
        text = t.pick("The subscription channel is also available — \"Switch back\" takes effect after restarting the app. "
                      "Both setups are kept.",
                      "订阅通道也可用。点「切回订阅通道」会在重启 App 后生效；两套配置都会保留。");
        chip = t.pick("Your own AI", "自己的 AI");
        button = t.pick("Switch back to the subscription channel", "切回订阅通道");
        action = [this] { switchBack(); };
        break;
    case State::noAi:
        icon = QStringLiteral("info_outline");
        title = t.pick("No AI configured yet", "还没有可用的 AI");
        text = t.pick("No subscription channel is available — the Provider / API key / model fields below are your own AI "
                      "setup. Signing in enables the subscription channel.",
                      "没有可用的订阅通道：下面的「服务商 / API Key / 模型」就是你自己的 AI 设置，填好即可用。登录账号也可以使用订阅通道。");
        button = t.pick("Sign in", "登录账号");
        action = [this] { startDetached(login()); };
        break;
    // Returned above already; listed so that the switch covers each state.
    case State::none:
        break;
    }
    // Gives the card one spoken name made of title and text, so a screen reader can tell the state
    // without visiting the labels.
    setAccessibleName(title + QStringLiteral("，") + text);

    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *head = new QHBoxLayout;
    auto *iconView = new IconView(icon, 20, ColorRole::onSurfaceVariant, body);
    KitTheme::watch(iconView, [iconView, tone](const ThemeData &theme) { iconView->setColor(channelToneColor(theme, tone)); });
    head->addWidget(iconView);
    auto *titleLabel = wrapped(title, body);
    titleLabel->setObjectName(QStringLiteral("ai-channel-card-title"));
    QFont bold = titleLabel->font();
    bold.setWeight(QFont::DemiBold);
    titleLabel->setFont(bold);
    // The title takes the spare width and wraps; the chip stays at the end of the row.
    head->addWidget(titleLabel, 1);
    if (!chip.isEmpty()) {
        auto *chipView = new AiChannelChip(chip, tone, {}, body);
        chipView->setObjectName(QStringLiteral("ai-channel-card-chip"));
        head->addWidget(chipView);
    }
    column->addLayout(head);
    auto *bodyLabel = wrapped(text, body);
    bodyLabel->setObjectName(QStringLiteral("ai-channel-card-body"));
    KitTheme::bindColor(bodyLabel, ColorRole::onSurfaceVariant);
    column->addWidget(bodyLabel);
    // An empty action means the state has nothing to offer, and the button row is left out.
    if (action) {
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton *b = makeButton(primary ? ButtonVariant::tonal : ButtonVariant::text, button, {}, body);
        b->setObjectName(primary ? QStringLiteral("ai-channel-card-primary") : QStringLiteral("ai-channel-card-secondary"));
        if (primary)
            b->setMinimumHeight(32);
        // The lambda holds its own copy of the action, since the local one ends with this call.
        // The click may run `rebuild` and replace the very body this button sits in, which works
        // because `replaceBody` defers the deletion.
        connect(b, &QPushButton::clicked, this, [action] { action(); });
        row->addWidget(b);
        column->addLayout(row);
    }
}

// Offered in ownAi, where both preferences are true. Storing false makes them differ, so the
// redraw shows restartNeeded with its undo button.
void AiChannelCard::switchBack()
{
    setPreferByok(_context, false, this, [this] { rebuild(); },
                  _context.texts().pick("Switched back to the subscription channel — restart the app to apply it",
                                        "已切回订阅通道，重启 App 后生效"));
}

// The way back from `switchBack`: the launch value true is stored again, the two preferences
// agree, and the redraw returns the card to ownAi.
void AiChannelCard::undoSwitch()
{
    setPreferByok(_context, true, this, [this] { rebuild(); },
                  _context.texts().pick("Switch cancelled — restart the app to apply it", "已取消切换，重启 App 后生效"));
}

QCoro::Task<void> AiChannelCard::login()
{
    // The settings screen can be closed while the login page is open, so the card is used after
    // the wait only if it still exists. The redraw here also serves a context without an account
    // store, where no signal would bring it.
    QPointer<AiChannelCard> self(this);
    auto opening = openProLoginPage(this);
    co_await std::move(opening);
    if (self)
        self->rebuild();
}

// Chooses title, text and button once, when the widget is created; it has no `rebuild`, so a later
// change shows only in a newly built widget. `managed` and `verdict` are the values the builder
// found, while sign-in and preference are read here.
AiNoticeExtras::AiNoticeExtras(AiChannelViewsContext context, bool managed, std::optional<QString> verdict, QWidget *parent)
    : QWidget(parent), _context(std::move(context))
{
    setObjectName(QStringLiteral("ai-notice-extras"));
    const AiChannelCopy t = _context.texts();
    const bool prefer = _context.channel && _context.channel->preferByok();
    QString title;
    QString text;
    QString button;
    std::function<void()> action;
    const auto login = [this] { startDetached(this->login()); };
    if (managed) {
        // Comparing an empty verdict with a text is simply false, so no verdict gets the general
        // request to sign in again. Both cases lead to the same sign-in action.
        text = verdict == QStringLiteral("storage_unavailable")
                 ? t.pick("Cannot read device credentials (system keychain unavailable) — sign in again, or choose your own AI",
                          "读不到设备凭证（系统钥匙串不可用）：请重新登录账号，或改用自己的 AI")
                 : t.pick("Sign in again on this device to keep using the subscription channel.",
                          "这台设备需要重新登录账号后才能继续使用订阅通道。");
        button = t.pick("Sign in again", "重新登录账号");
        action = login;
    } else if (_context.signedIn() && !prefer) {
        // Text only: the preference is already off, so there is nothing to click before the
        // restart.
        text = t.pick("This session still uses your own AI — the subscription channel turns on after a restart.",
                      "本次运行仍在用你自己的 AI；重启后会自动切到订阅通道。");
    } else if (_context.signedIn()) {
        text = t.pick("The subscription channel is also available — \"Switch back\" takes effect after restarting the app. "
                      "Both setups are kept.",
                      "订阅通道也可用。点「切回订阅通道」会在重启 App 后生效；两套配置都会保留。");
        button = t.pick("Switch back to the subscription channel", "切回订阅通道");
        // Passes an empty rebuild, so only the preference and the message change and this text
        // stays as it is.
        action = [this] {
            setPreferByok(_context, false, this, {},
                          _context.texts().pick("Switched back to the subscription channel — restart the app to apply it",
                                                "已切回订阅通道，重启 App 后生效"));
        };
    } else {
        title = t.pick("The subscription channel comes with your account", "订阅通道随账号开通");
        text = t.pick("Signing in sets up this device automatically — or keep using your own AI under Settings → AI.",
                      "登录后本机自动开通；也可以在「设置 → AI」继续用你自己的 AI。");
        button = t.pick("Sign in", "登录账号");
        action = login;
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    // Just the signed-out case sets a title; the others start with the body text.
    if (!title.isEmpty()) {
        auto *titleLabel = wrapped(title, this);
        QFont bold = titleLabel->font();
        bold.setWeight(QFont::DemiBold);
        titleLabel->setFont(bold);
        column->addWidget(titleLabel);
    }
    auto *bodyLabel = wrapped(text, this);
    bodyLabel->setObjectName(QStringLiteral("ai-notice-body"));
    KitTheme::bindColor(bodyLabel, ColorRole::onSurfaceVariant);
    column->addWidget(bodyLabel);
    if (action) {
        QPushButton *b = makeButton(ButtonVariant::tonal, button, QStringLiteral("arrow_forward"), this);
        b->setObjectName(QStringLiteral("ai-notice-primary"));
        connect(b, &QPushButton::clicked, this, [action] { action(); });
        auto *row = new QHBoxLayout;
        row->addWidget(b);
        row->addStretch(1);
        column->addLayout(row);
    }
}

// Nothing touches the widget after the wait, so it needs no guard of the kind
// `AiChannelCard::login` uses.
QCoro::Task<void> AiNoticeExtras::login()
{
    auto opening = openProLoginPage(this);
    co_await std::move(opening);
}

ViewBuilder buildAiChannelCard(const AiChannelViewsContext &context)
{
    // An empty builder means no card. The check is made now, but the widget is created later,
    // possibly in another state; the card then works out its state afresh and hides itself if none
    // is left.
    if (!aiChannelCardState(context))
        return {};
    return [context](QWidget *parent) { return new AiChannelCard(context, context.managedEffective(), parent); };
}

QList<ViewBuilder> buildAiNoticeExtras(const AiChannelViewsContext &context)
{
    const bool managed = context.managedEffective();
    // The verdict counts only while the session runs on the managed channel. Managed without a
    // gateway or without a verdict adds nothing; a session that is not managed gets the extras,
    // with an empty verdict.
    const std::optional<QString> verdict = managed && context.gateway ? context.gateway->serverVerdict() : std::nullopt;
    if (managed && !verdict)
        return {};
    // The closure carries the values found now, so a verdict that changes later needs a new call
    // of this function.
    return {[context, managed, verdict](QWidget *parent) { return new AiNoticeExtras(context, managed, verdict, parent); }};
}

namespace {

// The one-time note: remembered as shown once on screen, gone for the run once it leaves.
class FirstManagedNoticeNote : public SettingsNote {
public:
    FirstManagedNoticeNote(std::shared_ptr<FirstManagedNotice> notice, const QString &text, QWidget *parent)
        : SettingsNote(text, QStringLiteral("hub"), ColorRole::onSurfaceVariant, QMargins(16, 0, 16, 16), parent),
          _notice(std::move(notice))
    {
        setObjectName(QStringLiteral("ai-first-managed-notice"));
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        SettingsNote::showEvent(event);
        // A widget gets a show event each time its page comes back, so the flag limits the marking
        // to the first one.
        if (!_marked) {
            _marked = true;
            _notice->markShown();
        }
    }
    // Also runs when a parent is hidden, which is how leaving the page reaches the note.
    void hideEvent(QHideEvent *event) override
    {
        SettingsNote::hideEvent(event);
        _notice->hideForRun();
    }

private:
    std::shared_ptr<FirstManagedNotice> _notice;
    bool _marked = false;
};

} // namespace

QList<ViewBuilder> buildAiUsageExtras(const AiChannelViewsContext &context)
{
    QList<ViewBuilder> extras{[context](QWidget *parent) -> QWidget * {
        const AiChannelCopy t = context.texts();
        auto *chevron = new IconView(QStringLiteral("chevron_right"), 20, ColorRole::onSurfaceVariant);
        // The click handler needs the tile, which does not exist until its constructor, given that
        // handler, has returned. The shared holder is filled right afterwards. It keeps a
        // QPointer, so it neither owns the tile nor dangles once the tile is gone.
        auto holder = std::make_shared<QPointer<QWidget>>();
        auto *row = new SettingsTile(t.pick("Subscription & usage", "订阅与用量"), QStringLiteral("workspace_premium"), {},
                                     chevron,
                                     [holder] {
                                         if (*holder)
                                             startDetached(openProAccountPage(*holder));
                                     },
                                     parent);
        *holder = row;
        row->setObjectName(QStringLiteral("ai-account-entry"));
        return row;
    }};
    // Asked when the list is built, not when the note is created; the closure's copy of the
    // context keeps the notice available until then.
    if (context.notice && context.notice->showThisRun())
        extras << [context](QWidget *parent) -> QWidget * {
            return new FirstManagedNoticeNote(
                context.notice,
                context.texts().pick("This device also has your own AI configured — AI now uses the subscription channel by "
                                     "default (you can switch back anytime under Settings → AI)",
                                     "这台设备已配好自己的 AI，AI 现在默认走订阅通道（可随时在「设置 → AI」改回）"),
                parent);
        };
    return extras;
}

QString usageEntryLabel(const AiChannelCopy &t, const UsageEntry &entry)
{
    // Tested before the task table, so a grant is labelled as one whatever its task field holds.
    if (entry.kind == QLatin1String("grant"))
        return t.pick("Grant", "发放");
    // Built on the first call and reused. The values point at string literals, which last as long
    // as the program.
    static const QHash<QString, std::pair<const char *, const char *>> tasks{
        {QStringLiteral("rewrite"), {"Rewrite", "改写"}},
        {QStringLiteral("draft"), {"Draft", "起草"}},
        {QStringLiteral("continuation"), {"Continue", "续写"}},
        {QStringLiteral("subject"), {"Subject line", "主题行"}},
        {QStringLiteral("review"), {"Pre-send check", "发送前检查"}},
        {QStringLiteral("reply_suggestions"), {"Reply openers", "回复开头"}},
        {QStringLiteral("suggest"), {"Suggestions", "邮件建议"}},
    };
    // A task name missing from the table shows as "Other", so an entry with a new task still gets
    // a row.
    const auto found = tasks.constFind(entry.task);
    return found == tasks.cend() ? t.pick("Other", "其它") : t.pick(found->first, found->second);
}

// Exact, case-sensitive matches; any other status reads "Unknown" instead of showing the raw word
// to the user.
QString usageStatusLabel(const AiChannelCopy &t, const QString &status)
{
    if (status == QLatin1String("settled"))
        return t.pick("Settled", "已结算");
    if (status == QLatin1String("void"))
        return t.pick("Not charged", "未计费");
    if (status == QLatin1String("partial"))
        return t.pick("Partly charged", "部分计费");
    return t.pick("Unknown", "未知");
}

// The first `rebuild` shows just a progress ring, because the counters are not read until the
// panel is first shown. The layout is set up before the language callback is registered, since
// that callback rebuilds too.
AiChannelPanel::AiChannelPanel(AiChannelViewsContext context, QWidget *parent)
    : QWidget(parent), _context(std::move(context))
{
    setObjectName(QStringLiteral("ai-channel-panel"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    followLanguage(this, [this] { rebuild(); });
    rebuild();
}

void AiChannelPanel::setReload(int reload)
{
    // Any different number asks for a reload; the same number again does nothing. Only this
    // device's counters are read anew, while the entries from the service stay as last fetched.
    if (reload == _reload)
        return;
    _reload = reload;
    readCounters();
    rebuild();
}

void AiChannelPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reading and fetching start with the first show only; later shows keep what is there, and the
    // refresh button brings newer data.
    if (_started)
        return;
    _started = true;
    // The local counters come first because they need no network: the second `rebuild` can already
    // show them while `loadUsage` waits for the service.
    readCounters();
    rebuild();
    startDetached(loadUsage());
}

void AiChannelPanel::readCounters()
{
    // Without a counter source the panel shows the default counts; leaving `_counters` empty would
    // keep the progress ring forever.
    if (!_context.usage) {
        _counters = UsageCounters{};
        return;
    }
    try {
        _counters = _context.usage->read();
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("本机 AI 用量读取失败：") + QString::fromUtf8(error.what()));
        // A failed read keeps the last good numbers. Only when there are none does it fall back to
        // the defaults, so the panel still gets past the ring.
        if (!_counters)
            _counters = UsageCounters{};
    }
}

// Fetches the account's entries and redraws twice: once to disable the refresh button and drop an
// old failure row, and once with the outcome. A missing gateway, an exception and an empty answer
// all end as `_failed`.
QCoro::Task<void> AiChannelPanel::loadUsage()
{
    QPointer<AiChannelPanel> self(this);
    // One fetch at a time, and none for a hidden panel. When called from `showEvent`, the widget
    // already counts as visible.
    if (!isVisible() || _loading)
        co_return;
    _loading = true;
    _failed = false;
    rebuild();
    std::optional<UsageInfo> info;
    if (auto gateway = _context.gateway) {
        try {
            auto fetching = gateway->fetchUsage(20);
            info = co_await std::move(fetching);
        } catch (const std::exception &) {
        }
    }
    // The panel may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self)
        co_return;
    _loading = false;
    // Earlier entries are replaced only by a successful answer, so after a failed refresh the old
    // rows stay, with the retry row below them.
    if (info)
        _info = std::move(info);
    // Moving out of an optional leaves it holding a (moved-from) value, so `!info` still tells
    // whether the fetch failed.
    _failed = !info;
    rebuild();
}

// Gives no rows until a fetch has succeeded, which differs from a fetched but empty list: that one
// gets a line saying so. The rows are created without a parent, so the caller must put them into a
// container.
QList<QWidget *> AiChannelPanel::usageRows(const AiChannelCopy &t) const
{
    QList<QWidget *> rows;
    if (!_info)
        return rows;
    if (_info->entries.isEmpty()) {
        auto *none = wrapped(t.pick("No entries in this billing period yet", "这个计费周期还没有记录"));
        none->setObjectName(QStringLiteral("ai-usage-empty"));
        none->setContentsMargins(16, 8, 16, 8);
        rows << none;
        return rows;
    }
    // Takes the first five in the order received. With 8 entries there are 5 rows and a line for
    // the 3 left over; with exactly 5 there is no extra line.
    const int shown = std::min<int>(5, int(_info->entries.size()));
    for (int i = 0; i < shown; ++i) {
        const UsageEntry &entry = _info->entries.at(i);
        const QString title = usageEntryLabel(t, entry) + QStringLiteral(" · ") + QString::number(entry.credits)
                            + t.pick(" credits", " 积分");
        // An entry can come without a time; it is still listed, with "unknown" in that place.
        const QString time = entry.time ? entry.time->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : t.pick("unknown", "未知");
        auto *row = new SettingsTile(title, entry.kind == QLatin1String("grant") ? QStringLiteral("add_circle_outline")
                                                                                 : QStringLiteral("remove_circle_outline"),
                                     usageStatusLabel(t, entry.status) + QStringLiteral(" · ") + time);
        row->setObjectName(QStringLiteral("ai-usage-entry"));
        rows << row;
    }
    if (_info->entries.size() > 5) {
        const QString more = QString::number(_info->entries.size() - 5);
        auto *line = wrapped(t.isChinese() ? QStringLiteral("还有 ") + more + QStringLiteral(" 条…") : more + QStringLiteral(" more…"));
        line->setObjectName(QStringLiteral("ai-usage-more"));
        line->setContentsMargins(16, 4, 16, 8);
        rows << line;
    }
    return rows;
}

// Redraws the whole panel from the stored counters, entries and flags plus the context as it is
// now. It fetches nothing itself, so it may be called after any change.
void AiChannelPanel::rebuild()
{
    QWidget *body = replaceBody(_layout, _body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The code below reads `_counters` directly, so the empty case has to leave here.
    if (!_counters) {
        column->addWidget(new CircularProgress(28, 3, body), 0, Qt::AlignHCenter);
        return;
    }
    const AiChannelCopy t = _context.texts();
    const bool prefer = _context.channel && _context.channel->preferByok();
    const bool launch = _context.channel && _context.channel->launchPreferByok();
    const bool managed = _context.managedEffective();

    auto *refresh = new IconButton(QStringLiteral("refresh"), t.pick("Refresh", "刷新"));
    refresh->setObjectName(QStringLiteral("ai-usage-refresh"));
    // Disabled during a fetch; the `rebuild` that ends `loadUsage` makes a new, enabled button.
    refresh->setEnabled(!_loading);
    connect(refresh, &IconButton::clicked, this, [this] { startDetached(loadUsage()); });
    const QString requests = QString::number(_counters->requests);
    const QString credits = QString::number(_counters->credits);
    auto *local = new SettingsTile(t.pick("This device", "本机用量"), QStringLiteral("insights"),
                                   t.isChinese() ? QStringLiteral("本机本月 %1 次 · 约 %2 积分 · 只算这台设备").arg(requests, credits)
                                                 : QStringLiteral("%1 calls this month on this device · about %2 credits").arg(requests, credits));
    local->setObjectName(QStringLiteral("ai-local-usage"));
    QList<QWidget *> usage{local};
    usage << usageRows(t);
    column->addWidget(new SettingsGroup(SettingsGroupHeader{t.pick("Usage & credits", "用量与积分"), QStringLiteral("insights"), {}, refresh},
                                        usage, body));
    // Shown in addition to the usage group, because the local counters and older entries remain
    // valid. Retrying clears `_failed` first, so the row is gone while the new fetch runs.
    if (_failed) {
        auto *retryRow = new QWidget(body);
        retryRow->setObjectName(QStringLiteral("ai-usage-failed"));
        auto *row = new QHBoxLayout(retryRow);
        row->setContentsMargins(16, 0, 16, 0);
        row->addWidget(wrapped(t.pick("Subscription usage could not be loaded", "订阅用量暂时读取失败")), 1);
        QPushButton *retry = makeButton(ButtonVariant::text, t.pick("Retry", "重试"), {}, retryRow);
        retry->setObjectName(QStringLiteral("ai-usage-retry"));
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(loadUsage()); });
        row->addWidget(retry);
        column->addWidget(retryRow);
    }

    // The chip and the "Current mode" line follow the running session, not the stored preference,
    // so a switch made a moment ago does not alter them by itself.
    auto *mode = managed ? new AiChannelChip(t.pick("Subscription channel", "订阅通道"), AiChannelTone::positive, QStringLiteral("hub"))
                         : new AiChannelChip(t.pick("Your own AI", "自己的 AI"), AiChannelTone::neutral, QStringLiteral("key"));
    mode->setObjectName(QStringLiteral("ai-channel-mode-chip"));
    QList<QWidget *> channelRows{new SettingsTile(
        t.pick("AI source", "AI 来源"), QStringLiteral("tune"),
        t.pick("Choose your AI source (subscription channel or your own AI) under Settings → AI — switching applies immediately.",
               "AI 来源（订阅通道 / 自己的 AI）在「设置 → AI」里选择，切换立即生效。"))};
    // Depends on the stored preference alone. After `switchBack` it is false and this row goes; an
    // undo that restores true brings it back.
    if (prefer) {
        QPushButton *back = makeButton(ButtonVariant::text, t.pick("Switch back to the subscription channel", "切回订阅通道"));
        back->setObjectName(QStringLiteral("ai-channel-switch-back"));
        connect(back, &QPushButton::clicked, this, [this] { switchBack(); });
        auto *legacy = new SettingsTile(
            t.pick("Still using your own AI", "当前仍在使用自己的 AI"), QStringLiteral("key"),
            t.pick("This preference was saved by an older version: this session keeps using your own AI; switch back to the "
                   "subscription channel and restart the app to apply it.",
                   "这是旧版本保存的偏好：本次运行仍走自己的 AI，点「切回订阅通道」后重启 App 生效。"),
            back);
        legacy->setObjectName(QStringLiteral("ai-channel-legacy-byok"));
        channelRows << legacy;
    }
    column->addWidget(new SettingsGroup(SettingsGroupHeader{t.pick("AI channel", "AI 通道"), QStringLiteral("hub"), {}, mode},
                                        channelRows, body));
    column->addWidget(new SettingsHint(t.pick("Current mode: ", "当前模式：")
                                           + (managed ? t.pick("subscription channel", "订阅通道") : t.pick("your own AI", "自己的 AI")),
                                       QStringLiteral("hub"), QMargins(20, 0, 20, 0), std::nullopt, body));
    // A pending restart is the difference between the two values: launch true and preference false
    // shows this row, and the undo makes them equal and removes it.
    if (prefer != launch) {
        auto *restart = new QWidget(body);
        restart->setObjectName(QStringLiteral("ai-channel-restart"));
        auto *row = new QHBoxLayout(restart);
        row->setContentsMargins(16, 0, 16, 0);
        auto *label = wrapped(t.pick("Switched back to the subscription channel — restart the app to apply it. This session "
                                     "still uses your own AI.",
                                     "已切回订阅通道，重启 App 后生效；本次运行仍在用你自己的 AI。"),
                              restart);
        KitTheme::watch(label, [label](const ThemeData &theme) {
            label->setStyleSheet(QStringLiteral("color: %1;").arg(channelToneColor(theme, AiChannelTone::warning).name()));
        });
        row->addWidget(label, 1);
        QPushButton *undo = makeButton(ButtonVariant::text, t.pick("Undo switch", "撤销切换"), {}, restart);
        undo->setObjectName(QStringLiteral("ai-channel-undo-switch"));
        connect(undo, &QPushButton::clicked, this, [this] { undoSwitch(); });
        row->addWidget(undo);
        column->addWidget(restart);
    }
    column->addWidget(new SettingsHint(t.pick("If you run out of credits or the channel is unavailable, choose your own AI "
                                              "under Settings → AI. Your own AI setup is always kept.",
                                              "积分用完或通道不可用时，可以在「设置 → AI」里改用自己的 AI；自己的 AI 配置一直保留。"),
                                       QStringLiteral("key"), QMargins(20, 0, 20, 0), std::nullopt, body));
}

// Leaves the running session alone: it stores false, then redraws, which swaps the
// older-preference row for the restart row when the launch value was true.
void AiChannelPanel::switchBack()
{
    setPreferByok(_context, false, this, [this] { rebuild(); },
                  _context.texts().pick("Switched back to the subscription channel — restart the app to apply it. This "
                                        "session still uses your own AI.",
                                        "已切回订阅通道，重启 App 后生效；本次运行仍在用你自己的 AI。"));
}

// Restores the launch value, so the redraw drops the restart row.
void AiChannelPanel::undoSwitch()
{
    setPreferByok(_context, true, this, [this] { rebuild(); },
                  _context.texts().pick("Switch cancelled — restart the app to apply it", "已取消切换，重启 App 后生效"));
}

} // namespace tavrin
