/*
 * Shows a list of insert actions while a slash trigger stands at the caret and runs the chosen
 * one. Content and selection changes reach sync, which detects the trigger, stores it and rebuilds
 * the rows. Without a trigger the entry list is empty, and an empty list is what hides the menu.
 * Focus stays in the editor, so keys come through an application-wide event filter into handleKey.
 * Running an entry first clears the trigger from the document, then executes the item.
 */
#include "features/compose/editor/ui/slash_menu.h"

#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"

#include <QApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

SlashMenuHost::SlashMenuHost(DeltaTextEdit *editor, SlashContext context, bool aiAvailable)
    : QFrame(editor), _editor(editor), _context(std::move(context)), _aiAvailable(aiAvailable)
{
    setObjectName(QStringLiteral("slash-menu"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // The maximum size also serves rebuild as the limit for its own sizing.
    setMaximumSize(240, 260);
    // The rows keep their height; a list taller than the menu scrolls.
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(_scroll);
    list->setAutoFillBackground(false);
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(4, 4, 4, 4);
    _rows->setSpacing(0);
    _scroll->setWidget(list);
    frame->addWidget(_scroll);
    hide();
    connect(editor->controller(), &DeltaController::contentChanged, this, &SlashMenuHost::sync);
    connect(editor->controller(), &DeltaController::selectionChanged, this, &SlashMenuHost::sync);
    qApp->installEventFilter(this);
    // Picks up a trigger that already stands at the caret when the menu is created.
    sync();
}

SlashMenuHost::~SlashMenuHost() { qApp->removeEventFilter(this); }

void SlashMenuHost::setAiAvailable(bool available)
{
    if (_aiAvailable == available)
        return;
    _aiAvailable = available;
    // Without a trigger there are no rows to change; the new flag is read at the next rebuild.
    if (_trigger)
        rebuild();
}

QList<SlashActionEntry> SlashMenuHost::entries() const
{
    return _trigger ? filterSlashEntries(_trigger->query, _aiAvailable) : QList<SlashActionEntry>();
}

bool SlashMenuHost::editorHasFocus() const
{
    const QWidget *focus = QApplication::focusWidget();
    // No focus widget at all counts as focused, so the menu does not close merely because the
    // application has none. The menu is a child of the editor, so its own widgets count as well.
    return !focus || (_editor && (focus == _editor || _editor->isAncestorOf(focus)));
}

void SlashMenuHost::sync()
{
    if (!_editor)
        return;
    std::optional<SlashTrigger> next = SlashCommand::detect(*_editor->controller());
    if (!editorHasFocus())
        next.reset();
    // Any change of trigger, such as another typed letter, makes the first entry current again,
    // since the old index belonged to another list.
    if (next != _trigger)
        _index = 0;
    // A trigger that has just vanished still needs one rebuild, which finds no entries and hides
    // the menu.
    if (next || _trigger) {
        _trigger = next;
        rebuild();
    }
}

void SlashMenuHost::rebuild()
{
    // Deleting a layout item does not delete its widget, so both are deleted here.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<SlashActionEntry> shown = entries();
    if (shown.isEmpty()) {
        hide();
        return;
    }
    for (int row = 0; row < shown.size(); ++row) {
        auto *button = new QToolButton(this);
        button->setObjectName(shown.at(row).objectName());
        button->setText(shown.at(row).label);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setAutoRaise(true);
        // Rows never take focus, so typing continues in the editor while the menu is up.
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(40);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The row number is captured by value and stays right because each rebuild makes new
        // buttons for the current list.
        connect(button, &QToolButton::clicked, this, [this, row] { runEntry(row); });
        _rows->addWidget(button);
    }
    QWidget *list = _scroll->widget();
    list->adjustSize();
    const QSize content = list->sizeHint();
    // Six rows need 6 * 40 + 8 = 248 pixels and fit under 260; seven need 288, so the menu stops
    // at 260 and widens by the scroll bar, up to its maximum width.
    const int height = std::min(content.height(), maximumHeight());
    const int bar = content.height() > height ? _scroll->verticalScrollBar()->sizeHint().width() : 0;
    resize(std::min(content.width() + bar, maximumWidth()), height);
    move(12, 8);
    show();
    raise();
}

void SlashMenuHost::moveIndex(int step)
{
    const int count = int(entries().size());
    if (count == 0)
        return;
    // Clamping stops at both ends: with three entries, Down on index 2 stays at 2. The empty list
    // returns earlier because clamp needs a low bound no higher than the high one.
    _index = std::clamp(_index + step, 0, count - 1);
    rebuild();
}

// Clears the trigger from the document too, unlike Escape, which only forgets it and leaves the
// typed text.
void SlashMenuHost::dismiss()
{
    if (_trigger && _editor)
        SlashCommand::clearTrigger(*_editor->controller(), *_trigger);
    _trigger.reset();
    rebuild();
}

void SlashMenuHost::runEntry(int row)
{
    const QList<SlashActionEntry> shown = entries();
    if (shown.isEmpty())
        return;
    // The item is copied before dismiss, because resetting the trigger empties the entry list.
    const SlashItem item = shown.at(std::clamp(row, 0, int(shown.size()) - 1)).item;
    dismiss();
    runSlashItem(item, _context);
}

bool SlashMenuHost::handleKey(int key, bool shift)
{
    if (!_trigger || !editorHasFocus())
        return false;
    switch (key) {
    case Qt::Key_Escape:
        _trigger.reset();
        rebuild();
        return true;
    case Qt::Key_Down:
        moveIndex(1);
        return true;
    case Qt::Key_Up:
        moveIndex(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Shift+Enter, or Enter with nothing matching, is left unhandled and goes on as an
        // ordinary key.
        if (shift || entries().isEmpty())
            return false;
        if (_context.focusBody)
            _context.focusBody();
        runEntry(_index);
        return true;
    default:
        return false;
    }
}

bool SlashMenuHost::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    // An application filter sees events for every object; key events also pass through the window
    // object, so only those addressed to widgets are handled.
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && watched->isWidgetType() && _trigger) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        const int key = keyEvent->key();
        const bool shift = keyEvent->modifiers() & Qt::ShiftModifier;
        // This must name the same keys that handleKey consumes, or a shortcut could fire for a key
        // the menu also uses.
        const bool ours = key == Qt::Key_Escape || key == Qt::Key_Up || key == Qt::Key_Down
                          || ((key == Qt::Key_Return || key == Qt::Key_Enter) && !shift && !entries().isEmpty());
        if (type == QEvent::ShortcutOverride) {
            // Taking the override keeps window shortcuts (Escape, Ctrl+Enter) from firing.
            if (ours && editorHasFocus()) {
                event->accept();
                return true;
            }
            return false;
        }
        if (handleKey(key, shift))
            return true;
    }
    return QFrame::eventFilter(watched, event);
}
