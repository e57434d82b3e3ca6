#pragma once

#include "features/compose/editor/slash_command.h"

#include <QFrame>
#include <QPointer>

#include <optional>

class DeltaTextEdit;
class QScrollArea;
class QVBoxLayout;
class QToolButton;

// The "/" menu over the body editor: follows the trigger at the caret, filters as letters are
// typed, arrows move (no wrap), Enter runs, Escape closes (the typed text stays). Its keys are
// taken by an application event filter, which also accepts their ShortcutOverride, so the
// page's own Escape and Ctrl+Enter never fire underneath it. Rows are "insert-<item>".
class SlashMenuHost : public QFrame {
    Q_OBJECT
public:
    SlashMenuHost(DeltaTextEdit *editor, SlashContext context, bool aiAvailable);
    ~SlashMenuHost() override;

    std::optional<SlashTrigger> activeTrigger() const { return _trigger; }
    int currentIndex() const { return _index; }
    QList<SlashActionEntry> entries() const;
    // Whether the AI draft entry is offered.
    void setAiAvailable(bool available);
    // Runs the entry at a row (as a click does).
    void runEntry(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();
    bool handleKey(int key, bool shift);
    void moveIndex(int step);
    void dismiss();
    void rebuild();
    bool editorHasFocus() const;

    QPointer<DeltaTextEdit> _editor;
    SlashContext _context;
    bool _aiAvailable;
    std::optional<SlashTrigger> _trigger;
    int _index = 0;
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_rows = nullptr;
};
