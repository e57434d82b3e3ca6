/*
 * Edits a mail's recipients as a row of chips followed by a text input, with a suggestion list
 * laid over the window. The controller owns the data: edits are sent to it and come back through
 * setState, which brings chips, selection and list up to date. Keys, focus changes and clicks in
 * the input pass through eventFilter, and onKey decides which keys act on chips instead of text.
 * The list shows only when panelWanted agrees; _dismissed and _quiet hold it back. Any change the
 * code itself makes to the input's text must be wrapped in _settingText, or it counts as typing.
 */
#include "features/compose/ui/recipient_field.h"

#include "core/theme/instance_colors.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/compose/compose_controller.h"
#include "features/compose/compose_text.h"
#include "features/compose/ui/compose_field_row.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One recipient chip: the address, a stronger border when selected, a small remove button.
class RecipientChip : public QFrame {
public:
    // The chip knows neither its index nor the field: both callbacks carry that, so a chip is only
    // good for the recipient list it was made for.
    RecipientChip(const QString &address, bool zh, std::function<void(Qt::KeyboardModifiers)> onClick,
                  std::function<void()> onRemove, QWidget *parent)
        : QFrame(parent), _onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("recipient-chip-") + address);
        setAccessibleName(address);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 2, 2, 2);
        row->setSpacing(2);
        auto *label = plainLabel(address, this);
        applyTextStyle(label, TextStyle::bodyMedium);
        row->addWidget(label);
        auto *remove = new IconButton(QStringLiteral("close"), zh ? QStringLiteral("移除") : QStringLiteral("Remove"),
                                      ColorRole::onSurfaceVariant, 14, this);
        remove->setObjectName(QStringLiteral("recipient-chip-remove"));
        QObject::connect(remove, &IconButton::clicked, this, std::move(onRemove));
        row->addWidget(remove);
        setSelected(false);
    }

    void setSelected(bool selected)
    {
        setProperty("selected", selected);
        KitTheme::watch(this, [this, selected](const ThemeData &t) {
            const QColor fill = selected ? t.color(ColorRole::primaryContainer) : t.color(ColorRole::surfaceContainerHigh);
            const QColor border = selected ? t.color(ColorRole::primary) : t.color(ColorRole::outlineVariant);
            // QLabel derives from QFrame, so the first rule would also draw a border and fill
            // around the address text; the second rule takes them off again. Selection changes
            // both the colours and the border width, from 1 to 2 pixels.
            setStyleSheet(QStringLiteral("QFrame { background: %1; border: %2px solid %3; border-radius: 14px; }"
                                         "QLabel, QToolButton { border: none; background: transparent; }")
                              .arg(fill.name(), selected ? QStringLiteral("2") : QStringLiteral("1"), border.name()));
        });
    }

protected:
    // The press is accepted so that it does not travel up to the field, whose own mousePressEvent
    // clears the selection this click has just made.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && _onClick)
            _onClick(event->modifiers());
        event->accept();
    }

private:
    std::function<void(Qt::KeyboardModifiers)> _onClick;
};

// The first typed piece (between list separators, spaces kept) that is no address, so a
// name reads as typed ("John Smith", not "John"); `fallback` when none is found.
QString firstInvalidAsTyped(const QString &typed, const QString &fallback)
{
    // Besides the ASCII separators this splits at the full-width comma (U+FF0C) and the
    // ideographic comma (U+3001). Spaces are left out on purpose of the result: with "John Smith"
    // typed and "John" as the fallback, the whole piece contains the fallback and is returned.
    static const QRegularExpression separators(QStringLiteral("[,;\\x{FF0C}\\x{3001}\\r\\n\\t]+"));
    for (const QString &piece : typed.split(separators)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty() && !looksLikeEmail(trimmed) && trimmed.contains(fallback))
            return trimmed;
    }
    return fallback;
}

// Control and Meta both count, so the chip shortcuts work with either key.
bool isCommand(const QKeyEvent *key)
{
    return key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
}

} // namespace

// The fixed texts set here are placeholders in English; the first setState replaces them, since it
// treats a field without localizations as a language change.
RecipientField::RecipientField(std::shared_ptr<ComposeController> controller, QWidget *parent)
    : QWidget(parent), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("recipient-field"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _content = new QWidget(this);
    // Chips and input share one flow layout, with the input kept last so that typing continues
    // after the last chip.
    _flow = new FlowLayout(_content, 6);
    _input = new QLineEdit(_content);
    _input->setObjectName(QStringLiteral("recipient-input"));
    _input->setAccessibleName(QStringLiteral("recipient-input"));
    _input->setFrame(false);
    _input->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
    _input->setMinimumWidth(96);
    _input->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    // The filter sees the input's keys and focus changes before QLineEdit does, which is what lets
    // onKey take a key away from the text.
    _input->installEventFilter(this);
    _flow->addWidget(_input);
    column->addWidget(_content);

    _selectionBar = new QWidget(this);
    _selectionBar->setObjectName(QStringLiteral("recipient-selection-bar"));
    auto *bar = new QHBoxLayout(_selectionBar);
    bar->setContentsMargins(0, 0, 0, 0);
    _selectionCount = plainLabel(QString(), _selectionBar);
    applyTextStyle(_selectionCount, TextStyle::bodySmall);
    bar->addWidget(_selectionCount);
    auto *copy = makeButton(ButtonVariant::text, QStringLiteral("Copy addresses"), QString(), _selectionBar);
    copy->setObjectName(QStringLiteral("recipient-copy"));
    connect(copy, &QPushButton::clicked, this, [this] { copySelected(); });
    bar->addWidget(copy);
    auto *remove = makeButton(ButtonVariant::text, QStringLiteral("Remove selected recipients"), QString(), _selectionBar);
    remove->setObjectName(QStringLiteral("recipient-remove"));
    connect(remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    bar->addWidget(remove);
    bar->addStretch(1);
    _selectionBar->hide();
    column->addWidget(_selectionBar);

    _invalid = new QWidget(this);
    _invalid->setObjectName(QStringLiteral("recipient-invalid"));
    auto *invalid = new QHBoxLayout(_invalid);
    invalid->setContentsMargins(0, 0, 0, 0);
    invalid->addWidget(new IconView(QStringLiteral("error_outline"), 16, ColorRole::error, _invalid));
    auto *invalidText = plainLabel(QStringLiteral("Invalid email address"), _invalid);
    invalidText->setObjectName(QStringLiteral("recipient-invalid-text"));
    KitTheme::bindColor(invalidText, ColorRole::error);
    applyTextStyle(invalidText, TextStyle::bodySmall);
    invalid->addWidget(invalidText, 1);
    _invalid->hide();
    column->addWidget(_invalid);

    // textChanged also fires for changes made by code. Without the guard, clearing the input after
    // a commit would run onChanged, which clears _quiet and the invalid note again.
    connect(_input, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!_settingText)
            onChanged(text);
    });
}

// The panel is a child of the window, not of this field, so it would outlive the field. If the
// window was destroyed first, the guarded pointer is already null.
RecipientField::~RecipientField()
{
    if (_panel)
        delete _panel;
}

// The one way in for data from the controller. The comparisons with the old state come before it
// is overwritten, and the chips are renewed before the selection and the list, which both rely on
// them.
void RecipientField::setState(const ComposeState &state)
{
    const bool languageChanged = state.isChinese() != _state.isChinese() || !_state.l10n;
    _state = state;
    if (languageChanged) {
        _input->setPlaceholderText(zh() ? QStringLiteral("输入姓名或邮箱地址，回车确认")
                                        : QStringLiteral("Type a name or address, then press Enter"));
        findChild<QPushButton *>(QStringLiteral("recipient-copy"))
            ->setText(zh() ? QStringLiteral("复制地址") : QStringLiteral("Copy addresses"));
        findChild<QPushButton *>(QStringLiteral("recipient-remove"))
            ->setText(zh() ? QStringLiteral("移除所选收件人") : QStringLiteral("Remove selected recipients"));
        findChild<QLabel *>(QStringLiteral("recipient-invalid-text"))
            ->setText(zh() ? QStringLiteral("地址格式不正确") : QStringLiteral("Invalid email address"));
    }
    // The state holder emptied the typed text (a send, a commit elsewhere).
    if (state.recipientInput.isEmpty() && !_input->text().isEmpty() && !_composing) {
        // Skipped while an input method is composing, as clearing the input then would break off
        // the word being written.
        _settingText = true;
        _input->clear();
        _settingText = false;
    }
    // Chips are left alone unless the recipients differ, so a state change elsewhere in the mail
    // does not replace widgets under the pointer.
    if (state.recipients != _chipAddresses)
        rebuildChips();
    // The selection holds positions, not addresses, so it is told the current number of chips
    // before anything is drawn from it.
    _selection.reconcile(int(_chipAddresses.size()));
    refreshSelection();
    syncSuggestions();
}

// Makes all chips anew instead of patching single ones, which keeps each chip's captured index
// equal to its place in _chipAddresses.
void RecipientField::rebuildChips()
{
    for (QWidget *chip : std::as_const(_chips)) {
        _flow->removeWidget(chip);
        chip->hide();
        // Deletion waits for the event loop, because a chip's own click handler may still be
        // running when the list it belongs to is rebuilt.
        chip->deleteLater();
    }
    _chips.clear();
    _chipAddresses = _state.recipients;
    // The input is taken out and added again after the loop, since new chips would otherwise end
    // up behind it.
    _flow->removeWidget(_input);
    QPointer<RecipientField> self(this);
    for (int i = 0; i < _chipAddresses.size(); ++i) {
        const QString address = _chipAddresses.at(i);
        auto *chip = new RecipientChip(
            address, zh(),
            [self, i](Qt::KeyboardModifiers modifiers) {
                if (self)
                    self->clickChip(i, modifiers);
            },
            [self, address] {
                if (!self)
                    return;
                self->_controller->removeRecipient(address);
                self->_selection.clear();
                self->refreshSelection();
            },
            _content);
        _chips << chip;
        _flow->addWidget(chip);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        chip->show();
    }
    _flow->addWidget(_input);
    // The prompt belongs to an empty field only; next to chips it would read like another entry.
    _input->setPlaceholderText(_chipAddresses.isEmpty() ? (zh() ? QStringLiteral("输入姓名或邮箱地址，回车确认")
                                                                : QStringLiteral("Type a name or address, then press Enter"))
                                                        : QString());
    _content->updateGeometry();
}

// Brings the chips' look and the selection bar in line with _selection. It must follow each change
// to the selection, because the selection itself does not redraw anything.
void RecipientField::refreshSelection()
{
    const QList<int> selected = _selection.indices();
    for (int i = 0; i < _chips.size(); ++i)
        static_cast<RecipientChip *>(_chips.at(i))->setSelected(selected.contains(i));
    _selectionBar->setVisible(_selection.isNotEmpty());
    if (_selection.isNotEmpty()) {
        const QString count = QString::number(_selection.length());
        _selectionCount->setText(zh() ? QStringLiteral("已选 ") + count + QStringLiteral(" 个收件人")
                                      : count + QStringLiteral(" recipients selected"));
    }
}

// Runs for each edit by the person. Complete addresses are turned into recipients at once and only
// the remainder stays in the input: when the split gives one address and the rest "jo", the field
// shows "jo" with the caret at 2.
void RecipientField::onChanged(const QString &text)
{
    QString rest = text;
    // Text still being composed is not split, as replacing it would disturb the input method; it
    // still reaches the controller whole.
    if (!_composing) {
        const RecipientSplit split = splitRecipientInput(text);
        if (!split.addresses.isEmpty()) {
            _controller->addRecipients(split.addresses);
            rest = split.rest;
            _settingText = true;
            _input->setText(rest);
            _input->setCursorPosition(int(rest.size()));
            _settingText = false;
        }
    }
    _controller->setRecipientInput(rest);
    // An edit ends any chip selection, reopens the way for a list closed by Escape or by a new
    // chip, and withdraws the invalid note. The list itself is refreshed when the controller's new
    // state arrives in setState.
    _selection.clear();
    _dismissed = false;
    _quiet = false;
    _highlight = 0;
    setInvalid(false);
    refreshSelection();
}

// Turns the typed text into recipients. The input is emptied even when the text is refused, so the
// message is what still names the refused piece.
void RecipientField::commit()
{
    // The text is read before the controller commits: the commit may bring back a state with empty
    // input, and setState would then clear the field.
    const QString typed = _input->text();
    const bool hadText = !typed.isEmpty();
    const QStringList invalid = _controller->commitRecipientInput();
    if (hadText) {
        _settingText = true;
        _input->clear();
        _settingText = false;
        _controller->setRecipientInput(QString());
        _selection.clear();
        refreshSelection();
        // A chip was just made: the list stays away until the next key or focus, so that the
        // next click (on Subject, say) lands where the person aimed.
        _quiet = true;
    }
    setInvalid(!invalid.isEmpty());
    if (!invalid.isEmpty())
        message((zh() ? QStringLiteral("收件人地址格式不正确：") : QStringLiteral("Not a valid address: "))
                    + firstInvalidAsTyped(typed, invalid.first()),
                true);
}

void RecipientField::commitOrSuggestion()
{
    const QList<RecipientSuggestion> shown = suggestionsShown() ? shownSuggestions() : QList<RecipientSuggestion>{};
    if (shown.isEmpty() || looksLikeEmail(_input->text().trimmed())) {
        commit();
        return;
    }
    // The clamp covers a highlight left over from a longer list: 5 with three rows gives 2.
    pickSuggestion(shown.at(std::clamp(_highlight, 0, int(shown.size()) - 1)));
}

// Adds the suggestion and throws away the text typed to find it, which is a search term and not a
// recipient.
void RecipientField::pickSuggestion(const RecipientSuggestion &suggestion)
{
    _controller->addRecipient(suggestion.address);
    _settingText = true;
    _input->clear();
    _settingText = false;
    _controller->setRecipientInput(QString());
    _selection.clear();
    _dismissed = false;
    setInvalid(false);
    refreshSelection();
    _input->setFocus();
    // Set after setFocus, because gaining focus runs the FocusIn branch, which writes _quiet too.
    // The sync that follows then hides the list.
    _quiet = true;
    syncSuggestions();
}

void RecipientField::removeSelected()
{
    // The addresses are looked up before the selection is cleared, and the selection is cleared
    // before the controller removes them, since the old positions mean nothing in the shorter
    // list.
    const QStringList addresses = _selection.addressesFrom(_chipAddresses);
    _selection.clear();
    refreshSelection();
    if (!addresses.isEmpty())
        _controller->removeRecipients(addresses);
}

void RecipientField::copySelected()
{
    // Joined with a comma and a space, so the copied text separates the addresses with a character
    // that this field also treats as a separator.
    const QStringList addresses = _selection.addressesFrom(_chipAddresses);
    if (addresses.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(addresses.join(QStringLiteral(", ")));
    message(zh() ? QStringLiteral("已复制") : QStringLiteral("Copied"), false);
}

// Shift extends the selection to this chip, Control or Meta adds or drops it, and a plain click
// selects it alone. Shift wins when several are held.
void RecipientField::clickChip(int index, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ShiftModifier)
        _selection.extendTo(index);
    else if (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        _selection.toggle(index);
    else
        _selection.selectSingle(index);
    refreshSelection();
    // Focus goes to the input, because the keys that act on selected chips are handled by its
    // event filter.
    enter();
}

// Counts as the person's own move into the field, so both holds on the list are lifted. With focus
// already there no FocusIn follows, so the list is synced directly; otherwise the mouse reason
// tells the FocusIn branch to keep _quiet off.
void RecipientField::enter()
{
    _quiet = false;
    _dismissed = false;
    if (_input->hasFocus())
        syncSuggestions();
    else
        _input->setFocus(Qt::MouseFocusReason);
}

// Reached by presses beside the chips, as a chip accepts its own. It drops the selection and puts
// the caret in the input.
void RecipientField::mousePressEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    if (_selection.isNotEmpty()) {
        _selection.clear();
        refreshSelection();
    }
    enter();
}

void RecipientField::setInvalid(bool invalid) { _invalid->setVisible(invalid); }

// Asks isHidden and not isVisible, so the answer is about the note itself even while the page
// around it is not on screen.
bool RecipientField::showsInvalid() const { return !_invalid->isHidden(); }

// Without a message area above the field the text is dropped silently.
void RecipientField::message(const QString &text, bool error)
{
    if (MessageArea *area = MessageArea::of(this)) {
        MessageBarRequest request;
        request.text = text;
        request.error = error;
        area->show(request);
    }
}

QList<RecipientSuggestion> RecipientField::shownSuggestions() const
{
    const QStringList present = _state.effectiveRecipients();
    QList<RecipientSuggestion> shown;
    for (const RecipientSuggestion &suggestion : _state.recipientSuggestions) {
        const bool taken = std::any_of(present.begin(), present.end(), [&](const QString &address) {
            return address.compare(suggestion.address, Qt::CaseInsensitive) == 0;
        });
        if (!taken)
            shown << suggestion;
    }
    return shown;
}

bool RecipientField::suggestionsShown() const { return _panel && _panel->isVisible(); }

// Brings the panel in line with the state, focus and flags: it hides the panel, or fills, places
// and shows it. It may be called at any time, and callers need not check first whether the list
// belongs there.
void RecipientField::syncSuggestions()
{
    const QList<RecipientSuggestion> shown = shownSuggestions();
    QStringList addresses;
    for (const RecipientSuggestion &suggestion : shown)
        addresses << suggestion.address;
    // The joined addresses identify the list. While they stay the same the highlight is kept, so
    // an unrelated state change does not throw the person back to the first row; a different list
    // starts at 0.
    const QString key = addresses.join(QChar(0));
    if (key != _highlightKey) {
        _highlightKey = key;
        _highlight = 0;
    }
    if (!panelWanted(shown)) {
        if (_panel)
            _panel->hide();
        return;
    }
    QWidget *host = window();
    if (host != _watchedWindow) {
        // A sheet or a dialog opening over the page hides the list at once.
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = host;
        host->installEventFilter(this);
    }
    if (!_panel) {
        // The panel is made on first need and parented to the window, so that it can lie over the
        // rows below instead of being clipped to the field.
        _panel = new QFrame(host);
        _panel->setObjectName(QStringLiteral("recipient-suggestions"));
        KitTheme::watch(_panel, [panel = _panel.data()](const ThemeData &t) {
            panel->setStyleSheet(QStringLiteral("QFrame#recipient-suggestions { background: %1; border: 1px solid %2; "
                                                "border-radius: 12px; }")
                                     .arg(t.color(ColorRole::surfaceContainerHigh).name(),
                                          t.color(ColorRole::outlineVariant).name()));
        });
        auto *layout = new QVBoxLayout(_panel);
        layout->setContentsMargins(4, 4, 4, 4);
        _suggestions = new QListWidget(_panel);
        _suggestions->setFrameShape(QFrame::NoFrame);
        // The list must not take focus. If it did, a click on a row would first send FocusOut to
        // the input, which hides the panel and commits the half-typed text.
        _suggestions->setFocusPolicy(Qt::NoFocus);
        // itemEntered is sent without a pressed button only while the mouse is tracked; the hover
        // highlight below depends on it.
        _suggestions->setMouseTracking(true);
        layout->addWidget(_suggestions);
        QPointer<RecipientField> self(this);
        connect(_suggestions, &QListWidget::itemClicked, this, [self](QListWidgetItem *item) {
            if (!self)
                return;
            // The suggestions are computed again at the click, so the row is checked against the
            // current length before it is used.
            const QList<RecipientSuggestion> list = self->shownSuggestions();
            const int row = self->_suggestions->row(item);
            if (row >= 0 && row < list.size())
                self->pickSuggestion(list.at(row));
        });
        connect(_suggestions, &QListWidget::itemEntered, this, [self](QListWidgetItem *item) {
            if (self) {
                self->_highlight = self->_suggestions->row(item);
                self->_suggestions->setCurrentRow(self->_highlight);
            }
        });
    }
    _suggestions->clear();
    for (const RecipientSuggestion &suggestion : shown) {
        const QString text = suggestion.name.isEmpty() ? suggestion.address
                                                       : suggestion.name + QStringLiteral("\n") + suggestion.address;
        auto *item = new QListWidgetItem(text, _suggestions);
        item->setData(Qt::AccessibleTextRole, suggestion.name.isEmpty()
                                                  ? suggestion.address
                                                  : suggestion.name + QStringLiteral(" <") + suggestion.address + u'>');
        item->setData(Qt::UserRole, QStringLiteral("recipient-suggestion-") + suggestion.address);
        item->setSizeHint(QSize(0, 44));
    }
    // The upper bound is at least 0 here, because panelWanted has already turned down an empty
    // list.
    _highlight = std::clamp(_highlight, 0, int(shown.size()) - 1);
    _suggestions->setCurrentRow(_highlight);
    const int width = std::min(_content->width() > 0 ? _content->width() : 320, 420);
    // Three rows give 3 * 46 + 10 = 148 pixels. Ten would need 470 and are capped at 320, or at
    // 240 in a window 600 high; the list then scrolls.
    const int height = std::min({int(host->height() * 0.4), 320, int(shown.size()) * 46 + 10});
    // Mapped to window coordinates because the window is the panel's parent; the top edge sits 6
    // pixels below the chips and input.
    _panel->setGeometry(QRect(_content->mapTo(host, QPoint(0, _content->height() + 6)), QSize(width, height)));
    _panel->show();
    _panel->raise();
}

bool RecipientField::panelWanted(const QList<RecipientSuggestion> &shown) const
{
    // The frequent recipients on focus of an empty field, the matching ones while typing; not
    // right after a chip was added, and never over a sheet or dialog laid over the page.
    if (shown.isEmpty() || !_input->hasFocus() || _dismissed || _quiet || !isVisible())
        return false;
    if (BottomSheet::openOver(this))
        return false;
    // A modal window blocks the list unless it is the very window this field sits in, so the field
    // also works inside a modal dialog.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window())
        return false;
    return true;
}

// Serves two watched objects: the window, for anything opening over the list, and the input, for
// keys, clicks and focus. Returning true keeps the event from the input.
bool RecipientField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow.data() && _panel && _panel->isVisible()) {
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::WindowBlocked) {
            QPointer<RecipientField> self(this);
            // Checked on the next pass of the event loop, because ChildAdded arrives before the
            // new child is set up and shown.
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->syncSuggestions();
            });
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == _input) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            // A key of the person at work in the field (not a shortcut, not a modifier alone)
            // brings back the list closed as a chip was made.
            auto *key = static_cast<QKeyEvent *>(event);
            const bool modifier = key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control
                || key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta || key->key() == Qt::Key_AltGr;
            // _quiet is lifted before onKey runs, so that a commit made there can set it again and
            // keep the list closed.
            const bool wakes = _quiet && !modifier && !isCommand(key);
            if (wakes)
                _quiet = false;
            if (onKey(key))
                return true;
            // A key that types waits for the suggestions of what it typed; one that moves (an
            // arrow) shows the list at once.
            if (wakes && !_quiet && key->text().isEmpty())
                syncSuggestions();
            break;
        }
        case QEvent::ShortcutOverride: {
            // Escape belongs to the field while it has something to close.
            auto *key = static_cast<QKeyEvent *>(event);
            // Accepting the override makes Qt deliver Escape as an ordinary key press, which onKey
            // then handles, instead of triggering a shortcut bound to it.
            if (key->key() == Qt::Key_Escape && (suggestionsShown() || _selection.isNotEmpty()))
                event->accept();
            break;
        }
        case QEvent::InputMethod:
            // A non-empty preedit string means the input method is mid-word. While it lasts,
            // onChanged does not split the text and a comma does not commit it.
            _composing = !static_cast<QInputMethodEvent *>(event)->preeditString().isEmpty();
            break;
        case QEvent::MouseButtonPress:
            // A click into the field, also while it has the focus, is a move into it.
            _quiet = false;
            _dismissed = false;
            if (_input->hasFocus()) {
                QPointer<RecipientField> self(this);
                // No FocusIn comes when the input already has focus, so the list is synced here,
                // after the press itself has been handled.
                QTimer::singleShot(0, this, [self] {
                    if (self)
                        self->syncSuggestions();
                });
            }
            break;
        case QEvent::FocusIn: {
            _dismissed = false;
            // The person moving into the field (a click, Tab, a shortcut, coming back to the
            // window) asks for the list; the page placing its first focus does not, so the list
            // never covers Subject unasked. A closing pop-up menu gives back what it found.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Only a return to the window after this input lost focus with it counts as coming
            // back. On the window's first activation _awayFromWindow is false, so the list stays
            // closed.
            const bool back = reason == Qt::ActiveWindowFocusReason && _awayFromWindow;
            _awayFromWindow = false;
            if (reason != Qt::PopupFocusReason)
                _quiet = !back && reason != Qt::MouseFocusReason && reason != Qt::TabFocusReason &&
                         reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason;
            syncSuggestions();
            break;
        }
        case QEvent::FocusOut:
            // The list goes with the focus, before anything else can land on it.
            if (_panel)
                _panel->hide();
            _awayFromWindow = static_cast<QFocusEvent *>(event)->reason() == Qt::ActiveWindowFocusReason;
            // The window losing its activation (another window in front, the window going
            // away) is no move to another field: the typed text waits.
            if (static_cast<QFocusEvent *>(event)->reason() != Qt::ActiveWindowFocusReason) {
                if (!_input->text().isEmpty())
                    commit();
                // The note speaks of the text in the field, and the field is empty now: what
                // was refused is named by the message, not by a note left under nothing.
                setInvalid(false);
            }
            syncSuggestions();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Returns true when the key was used up here and false when the line edit should have it. The
// order of the checks matters: the open list comes first, then Escape and Enter, then text
// editing, and chip keys only with an empty input.
bool RecipientField::onKey(QKeyEvent *key)
{
    const bool panel = suggestionsShown();
    const bool empty = _input->text().isEmpty();
    const int count = int(_chipAddresses.size());
    const int k = key->key();
    if (panel && (k == Qt::Key_Down || k == Qt::Key_Up)) {
        const int size = int(shownSuggestions().size());
        // The highlight stops at the ends and does not wrap: with three rows, Down on row 2 stays
        // at 2 and Up on row 0 stays at 0.
        _highlight = std::clamp(_highlight + (k == Qt::Key_Down ? 1 : -1), 0, std::max(0, size - 1));
        _suggestions->setCurrentRow(_highlight);
        _suggestions->scrollToItem(_suggestions->currentItem(), QAbstractItemView::PositionAtCenter);
        return true;
    }
    // With the list open, Tab takes the highlighted row and focus stays. Without it Tab moves on
    // as usual, and the FocusOut branch commits what was typed.
    if (panel && k == Qt::Key_Tab) {
        const QList<RecipientSuggestion> shown = shownSuggestions();
        if (!shown.isEmpty())
            pickSuggestion(shown.at(std::clamp(_highlight, 0, int(shown.size()) - 1)));
        return true;
    }
    // Each press closes one thing: first the list, then the selection. With neither left the key
    // is passed on.
    if (k == Qt::Key_Escape) {
        if (panel) {
            _dismissed = true;
            syncSuggestions();
            return true;
        }
        if (_selection.isNotEmpty()) {
            _selection.clear();
            refreshSelection();
            return true;
        }
        return false;
    }
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            return false; // the send shortcut
        commitOrSuggestion();
        return true;
    }
    // With text present only the separators are special and everything else edits the text, even
    // while a chip is selected. A separator typed during composition is left to the input method.
    if (!empty) {
        if ((k == Qt::Key_Comma || k == Qt::Key_Semicolon) && !_composing) {
            commit();
            return true;
        }
        return false;
    }
    if (k == Qt::Key_Comma || k == Qt::Key_Semicolon)
        return false;
    // Deleting a chip by keyboard takes two presses: the first Backspace selects the last chip,
    // and the next one finds a selection and removes it in the branch below.
    if (k == Qt::Key_Backspace && _selection.isEmpty()) {
        if (count == 0)
            return false;
        _selection.selectLast(count);
        refreshSelection();
        return true;
    }
    if ((k == Qt::Key_Backspace || k == Qt::Key_Delete) && _selection.isNotEmpty()) {
        removeSelected();
        return true;
    }
    // Left may start a selection from the empty input, so it needs only a chip to exist, while
    // Right acts only when something is already selected.
    if (k == Qt::Key_Left) {
        if (count == 0)
            return false;
        _selection.arrowLeft(count);
        refreshSelection();
        return true;
    }
    if (k == Qt::Key_Right && _selection.isNotEmpty()) {
        _selection.arrowRight(count);
        refreshSelection();
        return true;
    }
    if (k == Qt::Key_A && isCommand(key)) {
        if (count == 0)
            return false;
        _selection.selectAll(count);
        refreshSelection();
        return true;
    }
    // Without a selected chip the copy shortcut goes on to the line edit.
    if (k == Qt::Key_C && isCommand(key) && _selection.isNotEmpty()) {
        copySelected();
        return true;
    }
    return false;
}
