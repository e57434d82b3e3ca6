#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class DeltaController;
class DeltaTextEdit;
class QToolButton;

// Where the floating bar goes in `stack` coordinates: centred over the selection, 32 high and
// 8 above its first line, or 20 + 8 below that line's top when there is no room above; kept
// inside the stack. None before the editor or the stack has a size.
std::optional<QRect> toolbarAnchor(const DeltaTextEdit *editor, const QWidget *stack, int width);

// The small bar over a selected range ("tb-…" buttons). It shows only for a range, never
// while the editor's context menu is open; its states look at the style at the selection's
// start and decide by key only.
class EditorToolbar : public QFrame {
    Q_OBJECT
public:
    EditorToolbar(DeltaTextEdit *editor, QWidget *stack, std::function<void()> rewriteAction);

    void setHiddenFlag(bool hidden);
    void refresh();
    // Shows or hides the AI button (and its separator) of a bar made with one.
    void setRewriteVisible(bool visible);

private:
    bool has(const QString &key) const;
    void toggle(const QString &key, const QJsonValue &value);
    void toggleHeader(int level);

    QPointer<DeltaTextEdit> _editor;
    DeltaController *_controller;
    QWidget *_stack;
    bool _hiddenFlag = false;
    QList<std::pair<QToolButton *, QString>> _keyed;
    QList<QWidget *> _rewriteParts;
};
