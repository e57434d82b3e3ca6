/*
 * Makes separate labels and a text body act as one selection by filtering their mouse and key
 * events. A left press sets the anchor part, moves with the button held run extendTo, which
 * rewrites the selection of the parts around the anchor, and the copy key collects what the parts
 * then hold. The selected ranges live in the widgets themselves; the anchor and two flags here
 * only steer the drag. parts() builds the ordered list anew on each call, so moved, hidden or
 * emptied parts count at once.
 */
#include "features/mail_detail/ui/selection_area.h"

#include "features/mail_detail/ui/html_body_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QTextEdit>

#include <algorithm>

namespace {

bool selectable(const QLabel *label)
{
    return (label->textInteractionFlags() & Qt::TextSelectableByMouse) && !label->text().isEmpty();
}

void selectWhole(QWidget *part)
{
    if (auto *label = qobject_cast<QLabel *>(part))
        label->setSelection(0, int(label->text().size()));
}

void clearSelection(QWidget *part)
{
    if (auto *label = qobject_cast<QLabel *>(part)) {
        if (label->hasSelectedText())
            label->setSelection(0, 0);
    } else if (auto *edit = qobject_cast<QTextEdit *>(part)) {
        // textCursor() returns a copy, so the cleared cursor has to be set back to take effect.
        if (edit->textCursor().hasSelection()) {
            QTextCursor cursor = edit->textCursor();
            cursor.clearSelection();
            edit->setTextCursor(cursor);
        }
    }
}

QString selectedTextOf(const QWidget *part)
{
    if (const auto *label = qobject_cast<const QLabel *>(part))
        return label->selectedText();
    // Must come before the QTextEdit case: a body of this kind is a text edit too and would be
    // caught there.
    if (const auto *view = qobject_cast<const HtmlBodyView *>(part))
        return view->selectedTextAsWritten();
    if (const auto *edit = qobject_cast<const QTextEdit *>(part))
        return edit->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return {};
}

} // namespace

SelectionArea::SelectionArea(QWidget *root, QTextEdit *body, QObject *parent) : QObject(parent), _root(root), _body(body)
{
    if (_body) {
        _bodyWidget = body;
        _bodyViewport = body->viewport();
        _body->installEventFilter(this); // the keys
        _body->viewport()->installEventFilter(this); // the pointer
    }
    refresh();
}

void SelectionArea::refresh()
{
    for (const QPointer<QLabel> &label : std::as_const(_watched))
        if (label)
            label->removeEventFilter(this);
    // The drag state goes with the old labels, since the anchor may be one of them. Highlights
    // already shown in widgets that stay are not cleared.
    _watched.clear();
    _spanning = false;
    _dragging = false;
    _anchor = nullptr;
    if (!_root)
        return;
    for (QLabel *label : _root->findChildren<QLabel *>()) {
        // The text is not looked at here, so a label that is empty now and filled later is still
        // watched; parts() checks the text each time.
        if (label->textInteractionFlags() & Qt::TextSelectableByMouse) {
            label->installEventFilter(this);
            _watched.append(label);
        }
    }
}

QList<QWidget *> SelectionArea::parts() const
{
    QList<QWidget *> list;
    if (!_root)
        return list;
    for (const QPointer<QLabel> &label : _watched)
        if (label && label->isVisibleTo(_root) && selectable(label))
            list.append(label);
    if (_body && _body->isVisibleTo(_root))
        list.append(_body);
    const QWidget *root = _root;
    // Tops are compared first: parts at (200, 10), (0, 40) and (0, 10) come out as (0, 10), (200,
    // 10), (0, 40).
    std::stable_sort(list.begin(), list.end(), [root](const QWidget *a, const QWidget *b) {
        const QPoint pa = a->mapTo(root, QPoint(0, 0));
        const QPoint pb = b->mapTo(root, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return list;
}

QWidget *SelectionArea::partOf(QObject *watched) const
{
    if (_bodyWidget && (watched == _bodyViewport || watched == _bodyWidget))
        return _bodyWidget;
    return qobject_cast<QLabel *>(watched);
}

QWidget *SelectionArea::partAt(const QPoint &globalPos) const
{
    const QList<QWidget *> list = parts();
    for (QWidget *part : list)
        if (part->rect().contains(part->mapFromGlobal(globalPos)))
            return part;
    // Between parts: the last one whose top lies above the pointer.
    QWidget *above = nullptr;
    // The list is sorted by top, so the last match is the nearest. With tops at 0, 30 and 80, a
    // pointer at 60 gives the second part; above the first top there is none and the drag changes
    // nothing.
    for (QWidget *part : list)
        if (part->mapToGlobal(QPoint(0, 0)).y() <= globalPos.y())
            above = part;
    return above;
}

void SelectionArea::clearExcept(const QWidget *keep)
{
    for (QWidget *part : parts())
        if (part != keep)
            clearSelection(part);
}

void SelectionArea::extendTo(const QPoint &globalPos)
{
    QWidget *target = partAt(globalPos);
    if (!_anchor || !target)
        return;
    // Once the drag has spanned parts, coming back to the anchor must run the loop below, which
    // clears the others and turns _spanning off.
    if (target == _anchor && !_spanning)
        return; // a selection inside one part is that part's own
    const QList<QWidget *> list = parts();
    const qsizetype from = list.indexOf(_anchor.data());
    const qsizetype to = list.indexOf(target);
    // The anchor may have been hidden or emptied since the press and so have left the list.
    if (from < 0 || to < 0)
        return;
    _spanning = target != _anchor;
    const bool down = to >= from;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QWidget *part = list.at(i);
        if (part == _anchor)
            continue; // selects itself as the drag goes on
        // The anchor is left out and the target included. From 1 to 3 this takes 2 and 3; from 2
        // to 0 it takes 0 and 1. With the anchor as target the range is empty and every other part
        // is cleared.
        const bool between = down ? (i > from && i <= to) : (i >= to && i < from);
        if (!between) {
            clearSelection(part);
        } else if (part == target && part == _body) {
            // The body up to (or from) the pointer.
            QTextCursor cursor = _body->cursorForPosition(_body->viewport()->mapFromGlobal(globalPos));
            // Kept before the cursor jumps to the end that becomes the selection's fixed side:
            // going down selects from the start to here, going up from here to the end.
            const int at = cursor.position();
            cursor.movePosition(down ? QTextCursor::Start : QTextCursor::End);
            cursor.setPosition(at, QTextCursor::KeepAnchor);
            _body->setTextCursor(cursor);
        } else if (part == _body) {
            QTextCursor cursor = _body->textCursor();
            cursor.select(QTextCursor::Document);
            _body->setTextCursor(cursor);
        } else {
            selectWhole(part);
        }
    }
}

QString SelectionArea::selectedText() const
{
    QStringList texts;
    for (const QWidget *part : parts()) {
        const QString text = selectedTextOf(part);
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts.join(QLatin1Char('\n'));
}

void SelectionArea::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

bool SelectionArea::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *part = partOf(watched);
    if (!part)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // A new selection starts where the press is; the other parts let go of theirs.
            _anchor = part;
            _dragging = true;
            _spanning = false;
            clearExcept(part);
        }
        // The press is not consumed, so the widget still begins its own selection in the anchor
        // part.
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // While the button is held the moves keep coming to the widget that was pressed, so the
        // part under the pointer has to be found from the global position.
        if (_dragging && (mouse->buttons() & Qt::LeftButton))
            extendTo(mouse->globalPosition().toPoint());
        break;
    }
    case QEvent::MouseButtonRelease:
        // _spanning stays as it is, so the copy key still takes the whole selection after the
        // drag.
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            _dragging = false;
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes the key arrive as a key press instead of firing a shortcut,
        // and copying on the press alone does it once. Returning true keeps the widget from
        // copying just its own part. Without a span the widget handles the key itself.
        if (_spanning && key->matches(QKeySequence::Copy)) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                copy();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
