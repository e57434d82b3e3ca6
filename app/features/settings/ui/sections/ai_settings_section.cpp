/*
 * Edits the AI settings in place and runs two provider calls, listing models and testing the
 * connection. The first showEvent() inside a ProviderScope makes the watcher, runs build() once
 * and then refresh(), which copies the provider values into _shown and aligns the widgets with
 * them. Edits go back through save() or storeKey() to the aiSettingsProvider controller. Unsaved
 * text stays in _addressDraft and in the key and model fields, and is stored before a call that
 * needs it. Asynchronous steps are coroutines that hold a QPointer, since the section can be
 * destroyed while they wait.
 */
#include "features/settings/ui/sections/ai_settings_section.h"

#include "core/ui/list_page_helpers.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/channel_tone.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_section_header.h"
#include "extension/ui/settings_tile.h"
#include "features/ai/ai_providers.h"
#include "features/ai/ai_service.h"
#include "features/settings/ai_settings_rules.h"
#include "features/settings/ui/settings_text.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Last stop for exceptions from detached tasks: they are logged here. Code that must also reset
// state on failure, as runCall() does, wraps this handler.
void aiSettingsLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("AI 设置写入失败：") + describeError(failure));
}

// Takes plain UTF-8 char pointers, which lets the strings of the Feature table in build() go
// through it as well as literals written at the call.
QString tr2(bool zh, const char *en, const char *cn)
{
    return zh ? QString::fromUtf8(cn) : QString::fromUtf8(en);
}

// A fully rounded label in a tone: tone at 8 % behind, 25 % around, a 12 px icon and the text
// in the tone, at most 200 wide.
class ToneChip : public QFrame {
public:
    explicit ToneChip(QWidget *parent = nullptr) : QFrame(parent)
    {
        setMaximumWidth(200);
        setAttribute(Qt::WA_StyledBackground);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 2, 8, 2);
        row->setSpacing(4);
        _icon = new IconView(channelToneIcon(_tone), 12, ColorRole::onSurfaceVariant, this);
        row->addWidget(_icon);
        _label = plainLabel({}, this);
        _label->setObjectName(QStringLiteral("tone-chip-text"));
        applyTextStyle(_label, TextStyle::labelSmall);
        row->addWidget(_label);
        KitTheme::watch(this, [this](const ThemeData &) { paintTone(); });
    }
    // Keeps the full text and the tone as members, because paintTone() needs both again when the
    // theme changes.
    void showTone(const QString &text, AiChannelTone tone)
    {
        _text = text;
        _tone = tone;
        paintTone();
    }
    // Returns the full text, even when the label shows a shortened form of it.
    const QString &shownText() const { return _text; }

private:
    // Derives the three colours from the current theme on each call, so one method serves both a
    // new tone and a new theme.
    void paintTone()
    {
        const QColor color = channelToneColor(KitTheme::theme(), _tone);
        QColor back = color;
        back.setAlphaF(0.08);
        QColor border = color;
        border.setAlphaF(0.25);
        // ToneChip has no Q_OBJECT, so for style sheets its class name is QFrame. QLabel derives
        // from QFrame too and would get the same box around the text; the later QLabel rule takes
        // background and border away again.
        setStyleSheet(QStringLiteral("ToneChip, QFrame { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                     "QLabel { color: %3; background: transparent; border: none; }")
                          .arg(cssColor(back), cssColor(border), cssColor(color)));
        _icon->setName(channelToneIcon(_tone));
        _icon->setColor(color);
        // Leaves 160 px for the text. The margins (8 + 8), the icon (12) and the spacing (4) use
        // 32 of the 200 px, so 8 px remain as slack for the border and rounding.
        _label->setText(_label->fontMetrics().elidedText(_text, Qt::ElideRight, 200 - 40));
    }
    IconView *_icon;
    QLabel *_label;
    QString _text;
    AiChannelTone _tone = AiChannelTone::neutral;
};
} // namespace

// ---- AiChannelCard ------------------------------------------------------------------------------

AiChannelCard::AiChannelCard(std::shared_ptr<AiTransport> transport, Texts texts,
                             std::function<void(const AiChannelState &)> onState, QWidget *parent)
    : QFrame(parent), _transport(std::move(transport)), _texts(std::move(texts)), _onState(std::move(onState))
{
    setObjectName(QStringLiteral("ai-channel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(4);
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    _icon = new IconView(QStringLiteral("hub"), 20, ColorRole::onSurfaceVariant, this);
    row->addWidget(_icon);
    _label = plainLabel(_transport ? _transport->channelLabel() : QString(), this);
    _label->setObjectName(QStringLiteral("ai-channel-label"));
    _label->setMinimumWidth(40);
    applyTextStyle(_label, TextStyle::titleSmall);
    row->addWidget(_label, 1);
    _chip = new ToneChip(this);
    _chip->setObjectName(QStringLiteral("ai-channel-chip"));
    row->addWidget(_chip);
    column->addLayout(row);
    _detail = plainLabel({}, this);
    _detail->setObjectName(QStringLiteral("ai-channel-detail"));
    _detail->setWordWrap(true);
    applyTextStyle(_detail, TextStyle::bodySmall);
    column->addWidget(_detail);
    // Created without text: showState() sets the label from the channel's action and hides the
    // button when there is none.
    _action = makeButton(ButtonVariant::text, {}, {}, this);
    _action->setObjectName(QStringLiteral("ai-channel-action"));
    connect(_action, &QPushButton::clicked, this, &AiChannelCard::runAction);
    column->addWidget(_action, 0, Qt::AlignRight);
    // The icon and detail colours are computed values, not theme roles, so a theme change has to
    // run showState() again.
    KitTheme::watch(this, [this](const ThemeData &) { showState(); });
    showState();
}

// Replaces the transport and asks the new one for its state at once. The same pointer is ignored,
// so repeated calls from a refresh don't restart the check.
void AiChannelCard::setTransport(std::shared_ptr<AiTransport> transport)
{
    if (transport == _transport)
        return;
    _transport = std::move(transport);
    setPlainText(_label, _transport ? _transport->channelLabel() : QString());
    load();
}

// The first query waits until the card is shown; later shows keep the state already loaded.
void AiChannelCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (!_loaded) {
        _loaded = true;
        load();
    }
}

// Falls back in steps: no state yet means "checking", then the channel's own label if it isn't
// blank, then a general word chosen by `ready`.
QString AiChannelCard::chipText() const
{
    if (!_state)
        return _texts.checking;
    if (!_state->statusLabel.trimmed().isEmpty())
        return _state->statusLabel;
    return _state->ready ? _texts.available : _texts.unavailable;
}

// Follows the same steps as chipText(), with the channel's message in place of its status label.
QString AiChannelCard::detailText() const
{
    if (!_state)
        return _texts.checking;
    if (!_state->message.trimmed().isEmpty())
        return _state->message;
    return _state->ready ? _texts.available : _texts.unavailable;
}

// Brings the whole card in line with _state and _running. An empty _state stands for a check still
// under way, so the method can be called at any time after the constructor has made the widgets.
void AiChannelCard::showState()
{
    const AiChannelTone shownTone = tone();
    static_cast<ToneChip *>(_chip)->showTone(chipText(), shownTone);
    setPlainText(_detail, detailText());
    const QColor color = channelToneColor(KitTheme::theme(), shownTone);
    static_cast<IconView *>(_icon)->setColor(color);
    _detail->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    const bool hasAction = _state && _state->action;
    _action->setVisible(hasAction);
    if (hasAction)
        _action->setText(_state->action->label);
    // The button stays visible but disabled while its action runs, which prevents a second start.
    _action->setEnabled(!_running);
}

// Drops the old state, shows "checking" and queries the transport in the background. Several
// queries may overlap; the generation number decides which answer counts.
void AiChannelCard::load()
{
    _state.reset();
    showState();
    // With query 1 still waiting, setTransport() starts query 2 and _generation becomes 2. When
    // answer 1 arrives it compares its own 1 with 2 and is dropped, whichever of the two finishes
    // first.
    const quint64 generation = ++_generation;
    // The lambda captures nothing, because the lambda object is destroyed when load() returns
    // while its coroutine may still be suspended. Values passed as parameters are kept in the
    // coroutine's own frame.
    auto loading = [](QPointer<AiChannelCard> self, std::shared_ptr<AiTransport> transport,
                      quint64 generation) -> QCoro::Task<void> {
        // A missing transport or a failed query ends with this default state, so the card always
        // leaves "checking" once the current query is over.
        AiChannelState state;
        try {
            if (transport) {
                auto asking = transport->state();
                state = co_await asking;
            }
        } catch (...) {
            DebugLog::write(QStringLiteral("AI 通道状态读取失败：") + describeCurrentError());
            state = AiChannelState();
        }
        // Checked after the wait: the card may have been destroyed, or a newer load() may have
        // taken over.
        if (!self || self->_generation != generation)
            co_return;
        self->_state = state;
        self->showState();
        // Handed over after this frame, so the section's rebuild never runs inside the card's.
        QTimer::singleShot(0, self, [self, state] {
            if (self && self->_onState)
                self->_onState(state);
        });
    };
    startDetached(loading(QPointer<AiChannelCard>(this), _transport, generation), aiSettingsLogFailure);
}

// Runs the action offered by the current state, one at a time, and shows the message it returns,
// if any. A failure is logged and treated like an action without a message.
void AiChannelCard::runAction()
{
    if (_running || !_state || !_state->action || !_state->action->run)
        return;
    _running = true;
    showState();
    // The action is passed by value: a load() during the wait resets _state, and a reference into
    // it would then dangle.
    auto running = [](QPointer<AiChannelCard> self, AiChannelAction action) -> QCoro::Task<void> {
        std::optional<QString> message;
        try {
            auto acting = action.run(self);
            message = co_await acting;
        } catch (...) {
            DebugLog::write(QStringLiteral("AI 通道操作失败：") + describeCurrentError());
            message.reset();
        }
        if (!self)
            co_return;
        // Reached after success and after a caught failure alike, so the button doesn't stay
        // disabled.
        self->_running = false;
        self->showState();
        if (message && !message->trimmed().isEmpty())
            if (MessageArea *area = MessageArea::of(self)) {
                // The message already on show is removed first, so the result of this action
                // appears in its place.
                area->hideCurrent();
                area->show(MessageBarRequest{*message});
            }
    };
    startDetached(running(QPointer<AiChannelCard>(this), *_state->action), aiSettingsLogFailure);
}

// ---- AiSettingsSection --------------------------------------------------------------------------

namespace {
// Makes a hint line with a button whose object name is `key` plus "-button". `onPressed` is called
// without a test, so it must not be empty.
QWidget *switchRowWidget(const QString &key, const QString &hint, const QString &button, const QString &icon,
                         std::function<void()> onPressed)
{
    auto *row = new QWidget();
    row->setObjectName(key);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(20, 4, 16, 12);
    line->setSpacing(12);
    line->addWidget(new IconView(icon, 18, ColorRole::onSurfaceVariant, row), 0, Qt::AlignTop);
    auto *text = plainLabel(hint, row);
    text->setWordWrap(true);
    applyTextStyle(text, TextStyle::bodySmall);
    line->addWidget(text, 1);
    QPushButton *press = makeButton(ButtonVariant::tonal, button, {}, row);
    press->setObjectName(key + QStringLiteral("-button"));
    QObject::connect(press, &QPushButton::clicked, row, [onPressed = std::move(onPressed)] { onPressed(); });
    line->addWidget(press);
    return row;
}

} // namespace

AiSettingsSection::AiSettingsSection(QWidget *parent) : QWidget(parent)
{
    // The constructor makes only an empty layout. The contents need the provider scope and the
    // language found through the parents, and those are looked up at the first show.
    setObjectName(QStringLiteral("aiSettingsSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AiSettingsSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // _watcher doubles as the mark that the page is built. Without a ProviderScope nothing is
    // created, and the next show tries again.
    if (_watcher || !ProviderScope::of(this))
        return;
    _zh = localizationsOf(this).isChinese();
    // The order matters: build() already watches the transport through _watcher, and refresh()
    // does nothing until build() has set _page.
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    build();
    refresh();
}

// Creates all widgets once and connects them; values are filled in by refresh(). Whether the
// source and channel blocks exist is settled here by the transport present at this moment.
void AiSettingsSection::build()
{
    const bool zh = _zh;
    QPointer<AiSettingsSection> self(this);
    QList<QWidget *> blocks;

    auto *note = new SettingsNote(
        tr2(zh, "Text from your message is sent to the provider you configure. The key is stored in this device's keychain "
                "and never leaves it except in requests to that provider.",
            "你正文里的片段会被发送到你配置的服务商。Key 存在这台设备的钥匙串里，除发给该服务商的请求之外不会离开它。"),
        QStringLiteral("privacy_tip"));
    note->setObjectName(QStringLiteral("ai-privacy"));
    blocks.append(note);

    const AppExtensionRegistry &registry = AppExtensionRegistry::instance();
    // Both the registered builder and the widget it returns may be missing; the page then simply
    // has no such card.
    if (const ViewBuilder card = registry.aiChannelCard())
        if (QWidget *view = card(this))
            blocks.append(view);

    _fillKeyHint = new SettingsHint(tr2(zh, "Fill in your key to turn these on", "填好 Key 之后这些才会生效"), QStringLiteral("info_outline"));
    _fillKeyHint->setObjectName(QStringLiteral("ai-fill-key-hint"));
    blocks.append(_fillKeyHint);
    _keychainHint = new SettingsHint(
        tr2(zh, "This device's keychain is unavailable, so the key can't be stored. The entry above will not survive a restart.",
            "这台设备的钥匙串用不了，Key 存不下来。上面填的这次能用，重启就没了。"),
        QStringLiteral("key_off"), QMargins(20, 0, 20, 12), ThemeColor(ColorRole::error));
    _keychainHint->setObjectName(QStringLiteral("ai-keychain-hint"));
    blocks.append(_keychainHint);

    // Source and channel (only with an extension's transport).
    _transport = _watcher->watch(aiTransportProvider);
    // Everything in this block, from the radio buttons to _statusHolder, exists only with a
    // transport. Other methods have to test _transport or _card before they touch these widgets.
    if (_transport) {
        // Builds one radio row and hands the button, and on request the subtitle label, back
        // through the pointers. Only the row for the user's own AI asks for its subtitle, because
        // refresh() changes that text later.
        const auto choice = [this](QRadioButton **button, const QString &key, const QString &title, QLabel **subtitleOut,
                                   const QString &subtitle, AiSource source) {
            auto *row = new QWidget();
            auto *column = new QVBoxLayout(row);
            column->setContentsMargins(16, 8, 16, 8);
            column->setSpacing(2);
            *button = new QRadioButton(title, row);
            (*button)->setObjectName(key);
            applyTextStyle(*button, TextStyle::bodyLarge);
            column->addWidget(*button);
            QLabel *sub = settingsSmallText(subtitle, ColorRole::onSurfaceVariant, row);
            sub->setContentsMargins(26, 0, 0, 0);
            column->addWidget(sub);
            if (subtitleOut)
                *subtitleOut = sub;
            QPointer<AiSettingsSection> owner(this);
            connect(*button, &QRadioButton::clicked, row, [owner, source] {
                if (owner)
                    owner->switchSource(source);
            });
            return row;
        };
        QWidget *managedRow = choice(&_managed, QStringLiteral("ai-source-managed"), _transport->channelLabel(), nullptr,
                                     tr2(zh, "Provided by the channel — no address or key to fill in", "由通道提供，不用自己填地址与 Key"),
                                     AiSource::managed);
        QWidget *byokRow = choice(&_byok, QStringLiteral("ai-source-byok"), tr2(zh, "Your own AI", "自己的 AI"), &_byokSubtitle, {},
                                  AiSource::byok);
        // Each button has its own row as parent, so Qt's exclusion among siblings couldn't link
        // the two. refresh() sets both checks from the stored source instead.
        _managed->setAutoExclusive(false);
        _byok->setAutoExclusive(false);
        _sourceGroup = new SettingsGroup(SettingsGroupHeader{tr2(zh, "AI source", "AI 来源"), QStringLiteral("alt_route"),
                                                             tr2(zh, "Both work — switch anytime.", "两种方式都可以用，随时切换。"), nullptr},
                                         {managedRow, byokRow});
        blocks.append(_sourceGroup);

        auto *chip = new ToneChip();
        chip->setObjectName(QStringLiteral("ai-source-in-use-channel"));
        chip->showTone(tr2(zh, "In use", "使用中"), AiChannelTone::positive);
        _inUseChip = chip;
        _card = new AiChannelCard(_transport,
                                  {tr2(zh, "Checking…", "正在检查…"), tr2(zh, "Available", "可用"), tr2(zh, "Unavailable", "暂不可用")},
                                  [self](const AiChannelState &state) {
                                      // Keeps the channel's answer on the section, where refresh()
                                      // uses it to decide whether to offer a switch between the
                                      // channel and the user's own AI.
                                      if (!self)
                                          return;
                                      self->_channelState = state;
                                      self->refresh();
                                  });
        _channelGroup = new SettingsGroup(SettingsGroupHeader{tr2(zh, "Channel", "通道"), QStringLiteral("hub"), {}, _inUseChip}, {_card});
        blocks.append(_channelGroup);
        // Shown by refresh() only while the channel is in use and has answered that it isn't
        // ready.
        _switchToByok = switchRowWidget(QStringLiteral("ai-switch-to-byok"),
                                        tr2(zh, "The channel is unavailable right now — you can use your own AI instead.",
                                            "通道现在不可用 —— 也可以改用自己的 AI。"),
                                        tr2(zh, "Use my own AI", "改用我自己的 AI"), QStringLiteral("key"), [self] {
                                            if (self)
                                                self->switchSource(AiSource::byok);
                                        });
        blocks.append(_switchToByok);
        _ownHeader = new SettingsSectionHeader(tr2(zh, "Your own AI", "自己的 AI"), QStringLiteral("key"));
        blocks.append(_ownHeader);
        // An empty holder that fixes the place in the page; showStatusHints() fills it again on
        // each refresh.
        _statusHolder = new QWidget();
        _statusLayout = new QVBoxLayout(_statusHolder);
        _statusLayout->setContentsMargins(0, 0, 0, 0);
        blocks.append(_statusHolder);
    }

    // Provider: address and format.
    auto *addressRow = new QWidget();
    auto *addressColumn = new QVBoxLayout(addressRow);
    addressColumn->setContentsMargins(16, 10, 16, 10);
    addressColumn->setSpacing(4);
    auto *addressLine = new QHBoxLayout();
    addressLine->setSpacing(12);
    addressLine->addWidget(new IconView(QStringLiteral("link"), 20, ColorRole::onSurfaceVariant, addressRow));
    auto *addressTexts = new QVBoxLayout();
    addressTexts->setSpacing(2);
    addressTexts->addWidget(settingsSmallText(tr2(zh, "API address", "接口地址"), ColorRole::onSurfaceVariant, addressRow));
    _address = new QLineEdit(addressRow);
    _address->setObjectName(QStringLiteral("ai-base-url"));
    _address->setMinimumHeight(36);
    _address->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhUrlCharactersOnly);
    addressTexts->addWidget(_address);
    _addressError = settingsSmallText(AiSettingsRules::addressError(zh), ColorRole::error, addressRow);
    _addressError->setObjectName(QStringLiteral("ai-base-url-error"));
    addressTexts->addWidget(_addressError);
    addressLine->addLayout(addressTexts, 1);
    addressColumn->addLayout(addressLine);
    // textEdited is emitted for typing but not for setText(), so filling the field from the stored
    // value creates no draft. While a draft exists, refresh() leaves the text in the field alone.
    connect(_address, &QLineEdit::textEdited, this, [this](const QString &text) {
        _addressDraft = text;
        refresh();
    });
    connect(_address, &QLineEdit::returnPressed, this, &AiSettingsSection::submitAddress);
    // The filter lets eventFilter() submit the address when the field loses focus, not only on
    // Return.
    _address->installEventFilter(this);

    _format = new DropDown();
    _format->setObjectName(QStringLiteral("ai-api-format"));
    // The enum value travels as an int: it is stored with the entry, converted back in the handler
    // below, and passed again by refresh() to select the entry.
    for (AiApiFormat f : {AiApiFormat::openai, AiApiFormat::anthropic, AiApiFormat::newapi})
        _format->addEntry(AiSettingsRules::formatLabel(f, zh), int(f));
    connect(_format, &DropDown::picked, this, [this](const QVariant &value) {
        const auto chosen = AiApiFormat(value.toInt());
        // The address is derived from the settings before the change and saved together with the
        // new format, so the two never go out as separate writes.
        const QString base = AiSettingsRules::baseAfterFormatSwitch(_shown, chosen);
        save([chosen, base](AiSettings &s) {
            s.apiFormat = chosen;
            s.baseUrl = base;
        });
    });
    auto *formatTile = new SettingsTile(tr2(zh, "API format", "API 格式"), QStringLiteral("swap_horiz"), {}, _format);
    blocks.append(new SettingsGroup(SettingsGroupHeader{tr2(zh, "Provider", "服务商"), QStringLiteral("cloud"), {}, nullptr},
                                    {addressRow, formatTile}));

    // API key.
    auto *keyStatus = new QWidget();
    // Left empty here; showKeyStatus() puts the status tile in and replaces it when a key is saved
    // or cleared.
    _keyStatusLayout = new QVBoxLayout(keyStatus);
    _keyStatusLayout->setContentsMargins(0, 0, 0, 0);
    auto *keyRow = new QWidget();
    auto *keyColumn = new QVBoxLayout(keyRow);
    keyColumn->setContentsMargins(16, 10, 16, 10);
    keyColumn->setSpacing(4);
    keyColumn->addWidget(settingsSmallText(tr2(zh, "API key", "API Key"), ColorRole::onSurfaceVariant, keyRow));
    auto *keyLine = new QHBoxLayout();
    _key = new QLineEdit(keyRow);
    _key->setObjectName(QStringLiteral("ai-key"));
    _key->setMinimumHeight(36);
    _key->setEchoMode(QLineEdit::Password);
    // The mask character is "•" whatever the style would pick.
    _key->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    _key->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    _key->addAction(Icons::icon(QStringLiteral("key"), KitTheme::theme().color(ColorRole::onSurfaceVariant), 18),
                    QLineEdit::LeadingPosition);
    QAction *paste = _key->addAction(Icons::icon(QStringLiteral("content_paste"), KitTheme::theme().color(ColorRole::onSurfaceVariant), 18),
                                     QLineEdit::TrailingPosition);
    paste->setObjectName(QStringLiteral("ai-key-paste"));
    paste->setToolTip(tr2(zh, "Paste", "粘贴"));
    connect(paste, &QAction::triggered, this, &AiSettingsSection::pasteKey);
    // Validates while typing so that the error and the enabled buttons follow the text. Nothing is
    // stored until Save is pressed or a provider call is started.
    connect(_key, &QLineEdit::textEdited, this, [this](const QString &text) {
        _keyError = AiProvider::validateApiKey(text);
        refresh();
    });
    keyLine->addWidget(_key, 1);
    _keySave = makeButton(ButtonVariant::filled, tr2(zh, "Save", "保存"), {}, keyRow);
    _keySave->setObjectName(QStringLiteral("ai-key-save"));
    connect(_keySave, &QPushButton::clicked, this, &AiSettingsSection::saveKey);
    keyLine->addWidget(_keySave);
    keyColumn->addLayout(keyLine);
    _keyErrorLabel = settingsSmallText({}, ColorRole::error, keyRow);
    _keyErrorLabel->setObjectName(QStringLiteral("ai-key-error"));
    keyColumn->addWidget(_keyErrorLabel);
    blocks.append(new SettingsGroup(SettingsGroupHeader{tr2(zh, "API key", "API Key"), QStringLiteral("vpn_key"), {}, nullptr},
                                    {keyStatus, keyRow}));

    // Model.
    auto *modelRow = new QWidget();
    auto *modelColumn = new QVBoxLayout(modelRow);
    modelColumn->setContentsMargins(16, 10, 16, 10);
    modelColumn->setSpacing(6);
    auto *modelLine = new QHBoxLayout();
    modelLine->setSpacing(8);
    _model = new QComboBox(modelRow);
    // The arrow button beside Fetch opens the entry list; the drop-down draws none of its own.
    _model->setObjectName(QStringLiteral("ai-model"));
    _model->setStyleSheet(QStringLiteral("QComboBox#ai-model::drop-down { width: 0px; border: none; }"));
    _model->setEditable(true);
    // A typed name isn't inserted by the combo box itself; fillModelEntries() is the one place
    // that decides which entries exist.
    _model->setInsertPolicy(QComboBox::NoInsert);
    _model->setMinimumHeight(36);
    _model->lineEdit()->setPlaceholderText(
        tr2(zh, "Model name — type it, or use Fetch to pick one", "模型名 —— 手填，或用「拉取」挑一个"));
    // Works on the combo box's own model, so newly fetched names become suggestions without any
    // further step.
    auto *completer = new QCompleter(_model->model(), _model);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    _model->setCompleter(completer);
    // `activated` is emitted for a choice by the user. Picking the model already stored causes no
    // write.
    connect(_model, &QComboBox::activated, this, [this](int index) {
        if (_fillingModels)
            return;
        const QString chosen = _model->itemText(index).trimmed();
        if (chosen != _shown.model.trimmed())
            save([chosen](AiSettings &s) { s.model = chosen; });
    });
    // Also emitted when code changes the text, hence the flag. The refresh is put off to the event
    // loop because it may clear and refill the entries, which shouldn't happen while the combo box
    // is still handling this very change.
    connect(_model, &QComboBox::editTextChanged, this, [this] {
        if (!_fillingModels)
            QTimer::singleShot(0, this, [this] { refresh(); });
    });
    _model->lineEdit()->installEventFilter(this);
    modelLine->addWidget(_model, 1);
    _fetch = makeButton(ButtonVariant::text, tr2(zh, "Fetch", "拉取"), {}, modelRow);
    _fetch->setObjectName(QStringLiteral("ai-models-fetch"));
    connect(_fetch, &QPushButton::clicked, this, &AiSettingsSection::fetchModels);
    modelLine->addWidget(_fetch);
    auto *toggle = new IconButton(QStringLiteral("arrow_drop_down"), tr2(zh, "Show models", "展开模型列表"),
                                  ColorRole::onSurfaceVariant, 24, modelRow);
    toggle->setObjectName(QStringLiteral("ai-model-toggle"));
    connect(toggle, &IconButton::clicked, _model, &QComboBox::showPopup);
    modelLine->addWidget(toggle);
    _test = makeButton(ButtonVariant::outlined, tr2(zh, "Test connection", "测试连接"), QStringLiteral("bolt"), modelRow);
    _test->setObjectName(QStringLiteral("ai-test-connection"));
    connect(_test, &QPushButton::clicked, this, &AiSettingsSection::testConnection);
    modelLine->addWidget(_test);
    modelColumn->addLayout(modelLine);
    auto *actions = new QWidget(modelRow);
    _actionsLayout = new QVBoxLayout(actions);
    _actionsLayout->setContentsMargins(0, 0, 0, 0);
    _actionsLayout->setSpacing(4);
    modelColumn->addWidget(actions);
    blocks.append(new SettingsGroup(SettingsGroupHeader{tr2(zh, "Model", "模型"), QStringLiteral("memory"), {}, nullptr}, {modelRow}));

    // Features.
    struct Feature {
        const char *key, *en, *cn, *subEn, *subCn;
        // A pointer to member lets one table row name the flag it controls, so the same handler
        // and the same loop in refresh() serve all the features.
        bool AiSettings::*field;
    };
    const Feature features[] = {
        {"ai-inline", "Suggest the next sentence as I pause", "停笔一会儿，给一句续写建议",
         "Costs one call every time you stop typing", "每次停笔都会消耗一次调用", &AiSettings::inlineContinuationEnabled},
        {"ai-preflight", "Check before sending", "发送前检查", "Local checks are free; asking the model costs one call",
         "本地规则不花钱；问模型要消耗一次调用", &AiSettings::preflightEnabled},
        {"ai-subject", "Suggest a subject line", "标题栏起标题",
         "Tap in the subject row to fill one in; an existing subject is used as reference",
         "主题栏里点一下，直接填一个好标题；已有主题会作为参考", &AiSettings::subjectSuggestEnabled},
        {"ai-polish", "Polish the message", "邮件润色",
         "Open the sheet from the compose toolbar: pick a tone, add notes, then tap Generate to replace your body (the quote "
         "is untouched; undoable)",
         "写信页右上角点开面板：选语气、写要求，再点「生成」换掉你的正文（引用不动，可以撤销）", &AiSettings::polishEnabled},
        {"ai-suggest", "AI suggestions", "AI 建议",
         "Read a message and see what's worth doing — tap one to do it (reply / forward / remind / delete…)",
         "读一封邮件，告诉你有哪几件事值得做，点一下直接办（回复 / 转发 / 稍后提醒 / 删除…）", &AiSettings::mailSuggestEnabled},
    };
    QList<QWidget *> featureRows;
    for (const Feature &f : features) {
        // Copied into a local because the handler outlives both the loop variable and the table;
        // the member pointer itself remains valid.
        bool AiSettings::*field = f.field;
        auto *row = new SwitchRow(tr2(zh, f.en, f.cn), {}, tr2(zh, f.subEn, f.subCn), false, [self, field](bool on) {
            if (self)
                self->save([field, on](AiSettings &s) { s.*field = on; });
        });
        row->setObjectName(QString::fromLatin1(f.key));
        // Remembered so that refresh() can set each switch from the matching flag in _shown.
        _features.append({row, field});
        featureRows.append(row);
    }
    blocks.append(new SettingsGroup(SettingsGroupHeader{tr2(zh, "Features", "功能"), QStringLiteral("auto_awesome"), {}, nullptr},
                                    featureRows));

    // Usage.
    auto *usageRow = new QWidget();
    auto *usageColumn = new QVBoxLayout(usageRow);
    usageColumn->setContentsMargins(0, 0, 0, 8);
    usageColumn->setSpacing(0);
    _usage = plainLabel({});
    _usage->setObjectName(QStringLiteral("ai-usage-today"));
    applyTextStyle(_usage, TextStyle::bodyMedium);
    usageColumn->addWidget(new SettingsTile(tr2(zh, "Daily call limit", "每日调用上限"), QStringLiteral("speed"), {}, _usage));
    _overLimit = settingsSmallText(tr2(zh, "Over today's limit — calls are not blocked", "已超过今日上限（调用不会被拦截）"), ColorRole::error,
                           usageRow);
    _overLimit->setObjectName(QStringLiteral("ai-over-limit"));
    _overLimit->setContentsMargins(52, 0, 16, 4);
    _overLimit->setAlignment(Qt::AlignRight);
    usageColumn->addWidget(_overLimit);
    auto *sliderLine = new QHBoxLayout();
    sliderLine->setContentsMargins(52, 0, 16, 0);
    _slider = new QSlider(Qt::Horizontal, usageRow);
    _slider->setObjectName(QStringLiteral("ai-daily-limit"));
    // One step stands for 50 units of slider position, so 0 to 20 covers positions 0 to 1000.
    _slider->setRange(0, 20);
    _slider->setPageStep(1);
    _slider->setTickPosition(QSlider::TicksBelow);
    // With the handle at 4, limitAtSliderPosition() gets 200.0. Dragging emits this signal along
    // the way, so each step that gives a new limit is saved; the comparison drops those that give
    // the limit already shown.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        const int limit = AiSettingsRules::limitAtSliderPosition(value * 50.0);
        if (limit != _shown.dailyCallLimit)
            save([limit](AiSettings &s) { s.dailyCallLimit = limit; });
    });
    sliderLine->addWidget(_slider, 1);
    _limitLabel = plainLabel({}, usageRow);
    _limitLabel->setObjectName(QStringLiteral("ai-daily-limit-value"));
    _limitLabel->setMinimumWidth(40);
    _limitLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sliderLine->addWidget(_limitLabel);
    usageColumn->addLayout(sliderLine);
    blocks.append(new SettingsGroup(SettingsGroupHeader{tr2(zh, "Usage", "用量"), QStringLiteral("insights"), {}, nullptr}, {usageRow}));

    for (const ViewBuilder &extra : registry.aiUsageExtras())
        if (QWidget *view = extra ? extra(this) : nullptr)
            blocks.append(view);

    _page = new SettingsPage(blocks, QMargins(0, 8, 0, 40), 760, this);
    layout()->addWidget(_page);
}

// A draft takes precedence over the stored address, even when it is empty, so the error and the
// buttons judge what the user sees in the field.
bool AiSettingsSection::addressIsValid() const
{
    return AiSettingsRules::addressValid(_addressDraft.value_or(_shown.baseUrl));
}

// Tells whether a call would have a key. An empty field counts if a key is saved; a valid typed
// key counts because prepare() stores it before the call; an invalid one counts only if a saved
// key exists to fall back on.
bool AiSettingsSection::keyPresent() const
{
    const QString text = _key ? _key->text() : QString();
    if (text.trimmed().isEmpty())
        return _shown.hasApiKey;
    return !AiProvider::validateApiKey(text) || _shown.hasApiKey;
}

// Needs both the stored choice and a transport: `managed` in the settings alone doesn't count when
// there is no channel.
bool AiSettingsSection::channelInUse() const
{
    return _transport && _shown.aiSource == AiSource::managed;
}

QString AiSettingsSection::keyErrorText() const
{
    return AiSettingsRules::keyErrorText(_keyError, _zh);
}

QString AiSettingsSection::limitLabelText() const
{
    return _limitLabel ? _limitLabel->text() : QString();
}

QString AiSettingsSection::usageText() const
{
    return _usage ? _usage->text() : QString();
}

// Reads back the keys that fillModelEntries() puts under UserRole + 1, in list order. Before
// build() the list is empty.
QStringList AiSettingsSection::modelOptionKeys() const
{
    QStringList keys;
    for (int i = 0; _model && i < _model->count(); ++i)
        keys << _model->itemData(i, Qt::UserRole + 1).toString();
    return keys;
}

// Brings all widgets in line with the providers, the drafts and the results of the last call. It
// runs on provider changes and also after typing, so it must keep unsaved text and must not
// trigger saves itself.
void AiSettingsSection::refresh()
{
    if (!_watcher || !_page)
        return;
    const bool zh = _zh;
    // If one of the reads throws, the values fetched so far stay in use together with older ones
    // for the rest, and the widgets are still updated from them.
    try {
        // Defaults stand in while the settings have no value. This comes first because nearly
        // everything below depends on _shown.
        _shown = _watcher->watch(aiSettingsProvider).valueOr(AiSettings{});
        _keychainDegraded = _watcher->watch(aiSettingsStoreProvider)->isKeychainDegraded();
        _usedToday = _watcher->watch(aiServiceProvider)->usedToday();
        // Only a page built with a card takes over another transport. Without one _transport
        // remains null, and the code below doesn't reach for source widgets that were never
        // created.
        if (auto transport = _watcher->watch(aiTransportProvider); _card && transport != _transport) {
            _transport = transport;
            _card->setTransport(transport);
        }
    } catch (...) {
        DebugLog::write(QStringLiteral("AI 设置读不到：") + describeCurrentError());
    }
    const bool usable = _shown.isUsable();
    // With a channel present this general hint stays hidden, since showStatusHints() explains the
    // state of the user's own AI in more detail.
    _fillKeyHint->setVisible(!_transport && !usable);
    // The warning concerns the user's own key, so it is left out while the settings point to the
    // channel.
    _keychainHint->setVisible((!_transport || _shown.aiSource == AiSource::byok) && _keychainDegraded);
    if (_transport) {
        _managed->setChecked(_shown.aiSource == AiSource::managed);
        _byok->setChecked(_shown.aiSource == AiSource::byok);
        setPlainText(_byokSubtitle, usable ? tr2(zh, "Configured · ", "已配置 · ") + _shown.model.trimmed()
                                           : tr2(zh, "Not fully configured", "还没配置完整"));
        _inUseChip->setVisible(channelInUse());
        // An unanswered channel check isn't treated as unavailable: the offer to switch appears
        // only after a state with `ready` false has arrived.
        _switchToByok->setVisible(channelInUse() && _channelState && !_channelState->ready);
        showStatusHints();
    }

    // Address: the stored value replaces the field unless it is being edited to something else.
    if (!_address->hasFocus() && _address->text() != _shown.baseUrl && !_addressDraft)
        _address->setText(_shown.baseUrl);
    else if (_addressDraft && _addressDraft->trimmed() == _shown.baseUrl.trimmed() && !_address->hasFocus())
        _addressDraft.reset();
    _address->setPlaceholderText(AiSettingsRules::addressHint(_shown.apiFormat, zh));
    _addressError->setVisible(!addressIsValid());
    _format->setCurrentValue(int(_shown.apiFormat));

    showKeyStatus();
    _key->setPlaceholderText(_shown.hasApiKey ? QStringLiteral("••••••••") : QString());
    setPlainText(_keyErrorLabel, keyErrorText());
    _keyErrorLabel->setVisible(_keyError.has_value());

    // The stored model has to reach the field first, because fillModelEntries() adds the current
    // text to the entries and `hasModel` below reads it.
    syncModelField();
    fillModelEntries();
    // Both calls need a valid address and a key; the test needs a model name as well. While either
    // call runs both buttons are off, because they share the unsaved fields and the result lines.
    const bool canCall = addressIsValid() && keyPresent();
    const bool hasModel = !_model->currentText().trimmed().isEmpty();
    _fetch->setEnabled(canCall && !_fetching && !_testing);
    _fetch->setText(_fetching ? QStringLiteral("…") : tr2(zh, "Fetch", "拉取"));
    _test->setEnabled(canCall && hasModel && !_fetching && !_testing);
    _test->setText(_testing ? QStringLiteral("…") : tr2(zh, "Test connection", "测试连接"));
    showProviderActions();

    for (const auto &[row, field] : _features)
        row->setOn(_shown.*field);

    const QString count = QString::number(_usedToday);
    _usage->setText(zh ? QStringLiteral("今天已用：") + count + QStringLiteral(" 次") : QStringLiteral("Used today: ") + count);
    const bool over = _usedToday > 0 && AiSettingsRules::overLimit(_usedToday, _shown.dailyCallLimit);
    // refresh() runs on each keystroke in some fields, so the colour is bound again only when the
    // limit is newly crossed in either direction.
    if (_usageOver != over) {
        _usageOver = over;
        KitTheme::bindColor(_usage, over ? ColorRole::error : ColorRole::onSurfaceVariant);
    }
    _overLimit->setVisible(over);
    {
        // setValue() would otherwise emit valueChanged, and a stored limit that doesn't fall on a
        // slider step could be overwritten just by being displayed. A position of 200 puts the
        // handle at 4.
        const QSignalBlocker quiet(_slider);
        _slider->setValue(AiSettingsRules::sliderPositionOf(_shown.dailyCallLimit) / 50);
    }
    _limitLabel->setText(QString::number(_shown.dailyCallLimit));
}

// Rebuilds the single hint above the user's own settings. Three cases remain apart: own AI in use
// and complete, channel selected, and own AI selected but incomplete. Called only with a
// transport, since _statusLayout doesn't exist otherwise.
void AiSettingsSection::showStatusHints()
{
    const bool zh = _zh;
    clearLayoutItems(_statusLayout);
    const bool usable = _shown.isUsable();
    if (_shown.aiSource == AiSource::byok && usable) {
        _statusLayout->addWidget(new SettingsHint(tr2(zh, "The settings below are in use right now.", "下面这些配置现在就生效。"),
                                                  QStringLiteral("check_circle"), QMargins(20, 0, 20, 12), ThemeColor(ColorRole::primary)));
    } else if (_shown.aiSource == AiSource::managed) {
        _statusLayout->addWidget(new SettingsHint(
            tr2(zh, "These are your own AI settings — pick “Your own AI” above to use them.",
                "下面这些是你自己的 AI 配置 —— 在「AI 来源」里选上它才会生效。"),
            QStringLiteral("info_outline")));
    } else {
        _statusLayout->addWidget(new SettingsHint(
            tr2(zh, "Your own AI is not set up yet — fill in the API address and key first.",
                "自己的 AI 还没配好：填好接口地址与 API Key 之后才会生效。"),
            QStringLiteral("error_outline"), QMargins(20, 0, 20, 12), ThemeColor(ColorRole::error)));
        // Only in the incomplete case, and only once the channel has reported that it is ready, is
        // a way back to it offered.
        if (_channelState && _channelState->ready) {
            QPointer<AiSettingsSection> self(this);
            _statusLayout->addWidget(switchRowWidget(QStringLiteral("ai-switch-to-channel"),
                                                     tr2(zh, "Provided by the channel — no address or key to fill in",
                                                         "由通道提供，不用自己填地址与 Key"),
                                                     tr2(zh, "Use the channel", "先用通道"), QStringLiteral("hub"), [self] {
                                                         if (self)
                                                             self->switchSource(AiSource::managed);
                                                     }));
        }
    }
}

// Replaces the status tile only when the presence of a key has changed. The tile carries that
// answer in its "hasKey" property, so the Clear button isn't recreated on each refresh; the first
// call finds an empty layout and always builds one.
void AiSettingsSection::showKeyStatus()
{
    const bool zh = _zh;
    const bool has = _shown.hasApiKey;
    if (_keyStatusLayout->count() > 0 && _keyStatusLayout->itemAt(0)->widget() &&
        _keyStatusLayout->itemAt(0)->widget()->property("hasKey").toBool() == has)
        return;
    clearLayoutItems(_keyStatusLayout);
    QPushButton *clear = nullptr;
    if (has) {
        clear = makeButton(ButtonVariant::text, tr2(zh, "Clear", "清除"));
        clear->setObjectName(QStringLiteral("ai-key-clear"));
        connect(clear, &QPushButton::clicked, this, &AiSettingsSection::clearKey);
    }
    auto *tile = new SettingsTile(has ? tr2(zh, "A key is saved", "已保存 Key") : tr2(zh, "No key saved yet", "还没填过 Key"),
                                  has ? QStringLiteral("check_circle") : QStringLiteral("key_off"), {}, clear);
    tile->setObjectName(QStringLiteral("ai-key-status"));
    tile->setProperty("hasKey", has);
    _keyStatusLayout->addWidget(tile);
}

// Rewrites the lines under the model field on each refresh. Results therefore have to be kept in
// _notice, _testCount and _testFailure, not in the labels.
void AiSettingsSection::showProviderActions()
{
    const bool zh = _zh;
    clearLayoutItems(_actionsLayout);
    const auto hint = [this](const QString &key, const QString &text, ColorRole role) {
        QLabel *label = settingsSmallText(text, role);
        label->setObjectName(key);
        _actionsLayout->addWidget(label);
    };
    // Names one missing item at a time, in the order key, address, model, so the user sees the
    // next step and not a list.
    if (!keyPresent())
        hint(QStringLiteral("ai-need-key"), tr2(zh, "Save a key first", "先填 Key 才能拉取"), ColorRole::onSurfaceVariant);
    else if (!addressIsValid())
        hint(QStringLiteral("ai-need-url"), tr2(zh, "Fill in the URL first", "先填接口地址"), ColorRole::onSurfaceVariant);
    else if (_model->currentText().trimmed().isEmpty())
        hint(QStringLiteral("ai-need-model"),
             tr2(zh, "A model name is needed to test — fetch one or type it", "先有模型名才能测试 —— 拉取一个或手填"),
             ColorRole::onSurfaceVariant);
    if (!_notice.isEmpty())
        hint(QStringLiteral("ai-models-error"), _notice, ColorRole::error);
    // A count of 0 is still a success: the call came back without visible text. Failure is held
    // separately in _testFailure.
    if (_testCount) {
        hint(QStringLiteral("ai-test-ok"),
             *_testCount > 0 ? (zh ? QStringLiteral("连接正常，模型返回了 %1 个字").arg(*_testCount)
                                   : QStringLiteral("Connected — the model returned %1 characters").arg(*_testCount))
                             : tr2(zh, "Connected (only reasoning came back, no visible text — normal for a reasoning model; nothing wrong)",
                                   "连接正常（这次只回了思考、没有可见文本 —— 推理模型常常如此，不影响使用）"),
             ColorRole::primary);
    }
    if (_testFailure)
        hint(QStringLiteral("ai-test-error"), tr2(zh, "Connection failed: ", "连接失败：") + *_testFailure, ColorRole::error);
}

// Copies the stored model into the field only when the stored value has changed since the last
// copy. With "a" stored and "ab" typed, refreshes see _modelCopied still equal to "a" and leave
// the typing alone.
void AiSettingsSection::syncModelField()
{
    if (_modelCopied == _shown.model)
        return;
    _modelCopied = _shown.model;
    if (_model->currentText() != _shown.model) {
        _fillingModels = true;
        _model->setEditText(_shown.model);
        _fillingModels = false;
    }
}

// The list consists of the fetched names plus the typed one if it isn't among them. With a and b
// fetched and "c" typed it is a, b, c; typing on to "cd" gives a, b, cd, since the list is rebuilt
// from _fetched.
void AiSettingsSection::fillModelEntries()
{
    QStringList entries = _fetched;
    const QString typed = _model->currentText().trimmed();
    if (!typed.isEmpty() && !entries.contains(typed))
        entries.append(typed);
    QStringList current;
    for (int i = 0; i < _model->count(); ++i)
        current << _model->itemText(i);
    // Unchanged entries are left in place, which avoids disturbing the field and an open list on
    // most refreshes.
    if (current == entries)
        return;
    _fillingModels = true;
    // clear() also empties the edit field, so the text and cursor are saved before it and restored
    // afterwards. Otherwise the user would lose what is being typed.
    const QString text = _model->currentText();
    const int cursor = _model->lineEdit()->cursorPosition();
    _model->clear();
    for (const QString &name : entries) {
        _model->addItem(name);
        _model->setItemData(_model->count() - 1, QStringLiteral("ai-model-option-") + name, Qt::UserRole + 1);
    }
    // Adding to an empty combo box selects its first entry, and removing that selection clears the
    // text. The typed text can therefore be put back only after this line.
    _model->setCurrentIndex(-1);
    _model->setEditText(text);
    _model->lineEdit()->setCursorPosition(cursor);
    _fillingModels = false;
}

// Leaving the address or model field saves its text. The event is only observed: it goes on to the
// base class, so the fields handle the loss of focus as usual.
bool AiSettingsSection::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        // Without a draft there is nothing to submit, for example after Return has already saved
        // the address.
        if (watched == _address && _addressDraft) {
            submitAddress();
        } else if (_model && watched == _model->lineEdit()) {
            const QString typed = _model->currentText().trimmed();
            if (typed != _shown.model.trimmed())
                save([typed](AiSettings &s) { s.model = typed; });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AiSettingsSection::showMessage(const QString &text)
{
    if (MessageArea *area = MessageArea::of(this)) {
        area->hideCurrent();
        area->show(MessageBarRequest{text});
    }
}

void AiSettingsSection::hideMessage()
{
    if (MessageArea *area = MessageArea::of(this))
        area->hideCurrent();
}

// Writes a full set of settings and returns when the controller is done. An exception passes to
// the awaiting coroutine or to the handler of the detached task, and the current message then
// stays.
QCoro::Task<void> AiSettingsSection::saveNow(QPointer<AiSettingsSection> self, AiSettings next)
{
    if (!self || !self->_watcher)
        co_return;
    auto controller = self->_watcher->scope().read(aiSettingsProvider.notifier);
    // Set before the wait, because save() copies _shown: a second change made in the meantime can
    // then build on this one instead of on the older settings.
    self->_shown = next;
    auto saving = controller->save(next);
    co_await saving;
    // A message on show is removed once the save has succeeded. A caller with a confirmation of
    // its own has to show it after awaiting this coroutine, as switchSource() does.
    if (self)
        self->hideMessage();
}

// Applies one change to a copy of the settings last shown and saves the whole copy. The write runs
// detached, so a return from here doesn't mean that it has finished.
void AiSettingsSection::save(std::function<void(AiSettings &)> change)
{
    AiSettings next = _shown;
    change(next);
    startDetached(saveNow(QPointer<AiSettingsSection>(this), next), aiSettingsLogFailure);
}

void AiSettingsSection::submitAddress()
{
    const QString text = _address->text().trimmed();
    // The untrimmed text is kept as draft first, so that a rejected address remains in the field
    // and refresh() shows the error for it.
    _addressDraft = _address->text();
    // An address the key may not travel to is never saved.
    if (!AiSettingsRules::addressValid(text)) {
        refresh();
        return;
    }
    if (text != _shown.baseUrl)
        save([text](AiSettings &s) { s.baseUrl = text; });
    _addressDraft.reset();
    refresh();
}

// Validates and stores the typed key. Serves both the Save button and prepare(), which awaits it
// before a provider call.
QCoro::Task<void> AiSettingsSection::storeKey(QPointer<AiSettingsSection> self)
{
    if (!self || !self->_watcher)
        co_return;
    const QString text = self->_key->text();
    // The validator returns an error code, or nothing if the key is acceptable. On an error the
    // text stays in the field for correction.
    if (const std::optional<QString> code = AiProvider::validateApiKey(text)) {
        self->_keyError = code;
        self->refresh();
        co_return;
    }
    auto controller = self->_watcher->scope().read(aiSettingsProvider.notifier);
    auto storing = controller->setApiKey(text);
    co_await storing;
    if (!self)
        co_return;
    // The field is emptied only after the store has succeeded, so a failed write doesn't lose the
    // typed key. clear() emits no textEdited, so the error is reset by hand.
    self->_key->clear();
    self->_keyError.reset();
    self->showMessage(tr2(self->_zh, "Key saved", "Key 已保存"));
    self->refresh();
}

void AiSettingsSection::saveKey()
{
    startDetached(storeKey(QPointer<AiSettingsSection>(this)), aiSettingsLogFailure);
}

// Acts on the saved key only; text typed into the key field isn't touched. The controller is
// passed as a shared pointer and so lives until the task is done.
void AiSettingsSection::clearKey()
{
    if (!_watcher)
        return;
    auto clearing = [](QPointer<AiSettingsSection> self, std::shared_ptr<AiSettingsController> controller) -> QCoro::Task<void> {
        auto removing = controller->setApiKey(QString());
        co_await removing;
        if (self)
            self->showMessage(tr2(self->_zh, "Key cleared", "Key 已清除"));
    };
    startDetached(clearing(QPointer<AiSettingsSection>(this), _watcher->scope().read(aiSettingsProvider.notifier)), aiSettingsLogFailure);
}

void AiSettingsSection::pasteKey()
{
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    if (text.isEmpty()) {
        showMessage(tr2(_zh, "Nothing on the clipboard to paste", "剪贴板里没有文本"));
        return;
    }
    // Replaces the whole field. setText() doesn't emit textEdited, so the validation done while
    // typing has to be repeated here. The key isn't saved yet.
    _key->setText(text);
    _key->setCursorPosition(int(text.size()));
    _keyError = AiProvider::validateApiKey(text);
    _key->setFocus();
    refresh();
}

// Stores the address draft and a valid typed key, because the service calls take no arguments and
// work from what is stored. Returns false only if the section has been destroyed, so callers may
// use `self` after true. It doesn't validate the address; refresh() enables the buttons only for a
// valid one.
QCoro::Task<bool> AiSettingsSection::prepare(QPointer<AiSettingsSection> self)
{
    if (!self)
        co_return false;
    const QString draft = self->_addressDraft.value_or(QString()).trimmed();
    if (!draft.isEmpty() && draft != self->_shown.baseUrl.trimmed()) {
        AiSettings next = self->_shown;
        next.baseUrl = draft;
        auto saving = saveNow(self, next);
        co_await saving;
        if (!self)
            co_return false;
        self->_addressDraft.reset();
    }
    const QString key = self->_key->text();
    if (!key.trimmed().isEmpty() && !AiProvider::validateApiKey(key)) {
        auto storing = self->storeKey(self);
        co_await storing;
    }
    co_return static_cast<bool>(self);
}

// Starts a call by setting `flag`, which is either _fetching or _testing, and clears the results
// of the previous one. Returns false while either call is running, so at most one runs at a time.
bool AiSettingsSection::beginCall(bool &flag)
{
    if (_fetching || _testing || !_watcher)
        return false;
    flag = true;
    _notice.clear();
    _testCount.reset();
    _testFailure.reset();
    refresh();
    return true;
}

// On an exception the coroutine never reaches its own reset, so both flags are cleared here;
// otherwise Fetch and Test would stay disabled. A normal end is handled by the coroutines
// themselves.
void AiSettingsSection::runCall(QCoro::Task<void> call)
{
    startDetached(std::move(call), [self = QPointer<AiSettingsSection>(this)](std::exception_ptr failure) {
        aiSettingsLogFailure(failure);
        if (self) {
            self->_fetching = false;
            self->_testing = false;
            self->refresh();
        }
    });
}

void AiSettingsSection::fetchModels()
{
    if (!beginCall(_fetching))
        return;
    auto fetching = [](QPointer<AiSettingsSection> self) -> QCoro::Task<void> {
        auto preparing = self->prepare(self);
        if (!co_await preparing)
            co_return;
        auto service = self->_watcher->scope().read(aiServiceProvider);
        auto listing = service->listModels();
        const AiModelsResult result = co_await listing;
        if (!self)
            co_return;
        // Reset before the refresh() calls below, which enable the buttons again according to this
        // flag.
        self->_fetching = false;
        if (!result.ok) {
            self->_notice = tr2(self->_zh, "Couldn't fetch: ", "拉取失败：") + result.message;
        } else if (result.models.isEmpty()) {
            // A successful answer without names leaves earlier entries in _fetched as they are.
            self->_notice = tr2(self->_zh, "This service address has no model list — just type the model name",
                                "这个服务地址没有模型列表，手动填模型名即可");
        } else {
            self->_fetched = result.models;
            // The refresh fills the entries before the list is opened. The list is opened only if
            // the page is still on show, as the user may have left it during the call.
            self->refresh();
            if (self->isVisible())
                self->_model->showPopup();
            co_return;
        }
        self->refresh();
    };
    runCall(fetching(QPointer<AiSettingsSection>(this)));
}

void AiSettingsSection::testConnection()
{
    if (!beginCall(_testing))
        return;
    auto testing = [](QPointer<AiSettingsSection> self) -> QCoro::Task<void> {
        // `self` needs no test here: a QCoro task runs at once up to its first suspension, so the
        // section that called this still exists.
        const QString typed = self->_model->currentText().trimmed();
        if (!typed.isEmpty() && typed != self->_shown.model.trimmed()) {
            AiSettings next = self->_shown;
            next.model = typed;
            // prepare() handles only the address and the key, so a typed model name is saved here
            // first; otherwise the test would run with the model stored before.
            auto saving = saveNow(self, next);
            co_await saving;
            if (!self)
                co_return;
        }
        auto preparing = self->prepare(self);
        if (!co_await preparing)
            co_return;
        auto service = self->_watcher->scope().read(aiServiceProvider);
        auto asking = service->testConnection();
        const AiTestResult result = co_await asking;
        if (!self)
            co_return;
        self->_testing = false;
        // Exactly one of the two results is set; beginCall() has cleared both, so a success and an
        // older failure can't appear together.
        if (result.ok)
            self->_testCount = result.chars;
        else
            self->_testFailure = result.message;
        self->refresh();
    };
    runCall(testing(QPointer<AiSettingsSection>(this)));
}

void AiSettingsSection::switchSource(AiSource source)
{
    if (source == _shown.aiSource) {
        // A click on the button already selected unchecks it, as the two aren't exclusive. Nothing
        // needs saving, but refresh() has to put the check back.
        refresh();
        return;
    }
    auto switching = [](QPointer<AiSettingsSection> self, AiSettings next) -> QCoro::Task<void> {
        auto saving = saveNow(self, next);
        co_await saving;
        // Shown after the save has been awaited, because saveNow() hides the current message when
        // it ends. If the save fails, no confirmation appears.
        if (self)
            self->showMessage(next.aiSource == AiSource::byok ? tr2(self->_zh, "Switched to your own AI", "已切换到「自己的 AI」")
                                                              : tr2(self->_zh, "Switched to the channel", "已切换到通道"));
    };
    AiSettings next = _shown;
    next.aiSource = source;
    startDetached(switching(QPointer<AiSettingsSection>(this), next), aiSettingsLogFailure);
}
