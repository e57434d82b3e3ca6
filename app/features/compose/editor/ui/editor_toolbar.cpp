/*
 * Keeps a floating format bar in step with the controller's selection. Content, selection and
 * context-menu signals all end in `refresh`, which recomputes the button states, asks
 * `toolbarAnchor` for a place, and shows or hides the bar. Clicks go the other way: a button calls
 * `formatSelection` on the controller and leaves the drawing of its new state to the next
 * `refresh`. `has` answers both "is this button checked" and "should this click remove the style",
 * so the two cannot disagree.
 */
#include "features/compose/editor/ui/editor_toolbar.h"

#include "extension/ui/kit/icons.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"

#include <QHBoxLayout>
#include <QTextBlock>
#include <QToolButton>

#include <cmath>

std::optional<QRect> toolbarAnchor(const DeltaTextEdit *editor, const QWidget *stack, int width)
{
    if (!editor || !stack || editor->width() <= 0 || stack->width() <= 0 || !editor->isVisible())
        return std::nullopt;
    // The range comes from the controller, and temporary cursors turn its ends into caret
    // rectangles without moving the editor's own cursor.
    const auto s = editor->controller()->selection();
    QTextCursor first(editor->document()), last(editor->document());
    first.setPosition(s.start());
    last.setPosition(s.end());
    const QRect a = editor->cursorRect(first), b = editor->cursorRect(last);
    // `cursorRect` answers in viewport coordinates, and `mapTo` needs `stack` to be an ancestor of
    // the viewport.
    const QPoint offset = editor->viewport()->mapTo(stack, QPoint(0, 0));
    // On a selection over several lines the end caret may lie left of the start caret, hence min
    // and max.
    const int x1 = std::min(a.left(), b.left()), x2 = std::max(a.left(), b.left());
    const int h = width / 2;
    // The inner `std::max` keeps the clamp range valid when the stack is narrower than the bar:
    // for a stack of 200 and a width of 300, h is 150 and both bounds become 150, so the bar
    // starts at x = 0.
    const int centre = std::clamp((x1 + x2) / 2 + offset.x(), h, std::max(h, stack->width() - h));
    // With the caret's top at 60 in the stack the bar goes to 20; at 10 it would be -30, so it
    // drops to 38, under the line.
    int top = a.top() + offset.y() - 32 - 8;
    if (top < 0)
        top = a.top() + offset.y() + 20 + 8;
    return QRect(centre - h, top, width, 32);
}

EditorToolbar::EditorToolbar(DeltaTextEdit *editor, QWidget *stack, std::function<void()> rewriteAction)
    : QFrame(stack), _editor(editor), _controller(editor->controller()), _stack(stack)
{
    setObjectName(QStringLiteral("editor-toolbar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(0);
    const auto add = [this, row](const char *id, const char *icon, std::function<void()> action, const QString &key) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(id));
        b->setAutoRaise(true);
        // Without this a click would take keyboard focus away from the editor.
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedHeight(28);
        Icons::bindButtonIcon(b, QString::fromLatin1(icon), ColorRole::onSurfaceVariant, 15);
        connect(b, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
        // A button with a key is checkable and has its state set by `refresh`; one with an empty
        // key is a plain action and stays out of `_keyed`.
        if (!key.isEmpty()) {
            b->setCheckable(true);
            _keyed.append({b, key});
        }
        row->addWidget(b);
        return b;
    };
    const auto separator = [this, row] {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::VLine);
        line->setFixedSize(5, 16);
        row->addWidget(line);
        return line;
    };
    const auto toggling = [this, add](const char *id, const char *icon, const QString &key, const QJsonValue &value) {
        add(id, icon, [this, key, value] { toggle(key, value); }, key);
    };
    toggling("tb-bold", "format_bold", QStringLiteral("bold"), true);
    toggling("tb-italic", "format_italic", QStringLiteral("italic"), true);
    toggling("tb-underline", "format_underline", QStringLiteral("underline"), true);
    toggling("tb-strike", "format_strikethrough", QStringLiteral("strike"), true);
    toggling("tb-code", "code", QStringLiteral("code"), true);
    separator();
    // The three heading buttons share one key, so on any heading line all three show as checked.
    add("tb-h1", "looks_one", [this] { toggleHeader(1); }, QStringLiteral("header"));
    add("tb-h2", "looks_two", [this] { toggleHeader(2); }, QStringLiteral("header"));
    add("tb-h3", "looks_3", [this] { toggleHeader(3); }, QStringLiteral("header"));
    separator();
    toggling("tb-ul", "format_list_bulleted", QStringLiteral("list"), QStringLiteral("bullet"));
    toggling("tb-ol", "format_list_numbered", QStringLiteral("list"), QStringLiteral("ordered"));
    toggling("tb-quote", "format_quote", QStringLiteral("blockquote"), true);
    separator();
    toggling("tb-align-left", "format_align_left", QStringLiteral("align"), QStringLiteral("left"));
    toggling("tb-align-center", "format_align_center", QStringLiteral("align"), QStringLiteral("center"));
    toggling("tb-align-right", "format_align_right", QStringLiteral("align"), QStringLiteral("right"));
    if (rewriteAction) {
        // The separator is kept with the button so that `setRewriteVisible` hides both; without a
        // rewrite action the list stays empty.
        _rewriteParts << separator();
        QToolButton *ai = add("tb-ai", "auto_awesome", rewriteAction, QString());
        ai->setToolTip(QStringLiteral("AI 改写"));
        _rewriteParts << ai;
    }
    connect(_controller, &DeltaController::contentChanged, this, &EditorToolbar::refresh);
    connect(_controller, &DeltaController::selectionChanged, this, &EditorToolbar::refresh);
    connect(editor, &DeltaTextEdit::contextMenuOpenChanged, this, &EditorToolbar::setHiddenFlag);
    hide();
}

void EditorToolbar::setRewriteVisible(bool visible)
{
    for (QWidget *part : std::as_const(_rewriteParts))
        part->setVisible(visible);
    // The size hint changes with the visible parts; the position is only worked out again by
    // `refresh`.
    adjustSize();
}

void EditorToolbar::setHiddenFlag(bool hidden)
{
    _hiddenFlag = hidden;
    // Refreshing instead of just showing or hiding lets the bar come back after the menu closes
    // only if a range is still selected.
    refresh();
}

bool EditorToolbar::has(const QString &key) const
{
    // Limits the position to 0 .. length - 1; the inner `std::max` keeps the upper bound at 0 for
    // a length of 0.
    const int position = std::clamp(_controller->selection().start(), 0, std::max(0, _controller->length() - 1));
    QTextCursor cursor(_controller->textDocument());
    cursor.setPosition(position);
    const QTextCharFormat format = cursor.charFormat();
    // Block keys are stored on the paragraph, inline keys in a property of the character format,
    // so each kind is looked up in its own place. An embed counts as having no inline keys.
    if (DeltaController::isBlockKey(key))
        return DeltaController::blockAttributes(cursor.block()).contains(key);
    return format.objectType() != DeltaController::kEmbedObjectType
           && DeltaController::attributesFrom(format.property(DeltaController::kInlineAttributes)).contains(key);
}

void EditorToolbar::toggle(const QString &key, const QJsonValue &value)
{
    // A JSON null takes the attribute away. Only the key is compared, so the bullet button on an
    // ordered list removes the list rather than changing its kind.
    _controller->formatSelection(key, has(key) ? QJsonValue(QJsonValue::Null) : value);
}

void EditorToolbar::toggleHeader(int level)
{
    // Read before the null is applied, since afterwards the answer would be lost. On a level 1
    // heading, pressing level 2 therefore ends with a plain line; a second press makes it level 2.
    const bool present = has(QStringLiteral("header"));
    _controller->formatSelection(QStringLiteral("header"), QJsonValue::Null);
    if (!present)
        _controller->formatSelection(QStringLiteral("header"), level);
}

void EditorToolbar::refresh()
{
    for (const auto &[button, key] : std::as_const(_keyed))
        button->setChecked(has(key));
    const auto s = _controller->selection();
    if (_hiddenFlag || s.isCollapsed() || !_editor) {
        hide();
        return;
    }
    // The bar takes its natural width, but at most 640 and at most the stack's: a hint of 420 in a
    // stack of 300 gives 300.
    const int width = std::min(640, _stack->width() > 0 ? _stack->width() : 640);
    const auto rect = toolbarAnchor(_editor, _stack, std::min(width, sizeHint().width()));
    if (!rect) {
        hide();
        return;
    }
    setGeometry(*rect);
    show();
    raise();
}
