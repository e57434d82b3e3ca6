#pragma once

#include "features/compose/ai/ai_editor.h"
#include "platform/async/subscription.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AiRun;
class Clock;
class DeltaController;
class DeltaTextEdit;
class QLabel;

// Where the ghost bubble goes in an overlay of `overlay` size for the caret line `caret`
// (22 high): below the line, above it when it would leave the bottom, shifted left so that
// 420 pixels fit. `width` is the bubble's width limit.
struct GhostPlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    bool operator==(const GhostPlacement &) const = default;
};
GhostPlacement ghostPlacement(const QRect &caret, const QSize &overlay);

// The continuation overlay over the body editor: 1500 ms after the last edit or caret move,
// when a continuation is due, it asks its start callback for a run and shows the streamed text
// as a dimmed italic bubble at the caret ("ai-ghost"). Tab inserts what has arrived, Esc
// drops it, any edit or caret move drops it and stops its stream. It lies over the editor's
// viewport and lets every click through.
class AiGhostText : public QWidget {
    Q_OBJECT
public:
    static constexpr int bubbleMaxWidth = 420;
    static constexpr int lineHeight = 22;

    struct Inputs {
        DeltaController *controller = nullptr;
        DeltaTextEdit *edit = nullptr;
        bool enabled = false;
        // Returns a started run, or null when nothing should be asked.
        std::function<AiRun *()> start;
        Clock *clock = nullptr;
        int delayMs = 1500;
    };

    explicit AiGhostText(Inputs inputs);
    ~AiGhostText() override;

    void setAiEnabled(bool enabled);
    bool aiEnabled() const { return _inputs.enabled; }
    AiRun *run() const { return _run; }
    bool waiting() const { return _armed; }
    QLabel *bubble() const { return _bubble; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onChange();
    void onTimer();
    void clear();
    void refreshBubble();
    std::optional<QRect> caretRect() const;

    Inputs _inputs;
    DeltaAiEditor _editor;
    Subscription _timer;
    bool _armed = false;
    AiRun *_run = nullptr;
    QLabel *_bubble = nullptr;
};
