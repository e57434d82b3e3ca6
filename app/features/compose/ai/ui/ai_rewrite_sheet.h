#pragma once

#include "features/compose/ai/compose_ai.h"

#include <QWidget>

#include <functional>
#include <optional>

class AiRun;
class AiRunSlot;
class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

// The rewrite sheet: the selected text, tone chips and an optional extra requirement; once an
// answer is usable the user replaces the selection, inserts below it or discards it. The
// outcome carries the range and the text the sheet was opened on.
class AiRewriteSheet : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString sourceText;
        // The selection the sheet was opened on.
        int rangeStart = -1;
        int rangeEnd = -1;
        std::function<AiRun *(RewriteTone, const std::optional<QString> &extra)> start;
        RewriteTone tone = RewriteTone::polish;
        std::optional<QString> sourceLabel;
    };

    explicit AiRewriteSheet(Inputs inputs, QWidget *parent = nullptr);

    std::optional<RewriteOutcome> result() const { return _result; }
    AiRun *run() const;
    void generate();

signals:
    void finished();

private:
    void refresh();
    void finish(RewriteAction action);

    Inputs _inputs;
    RewriteTone _tone;
    std::optional<RewriteOutcome> _result;
    QPushButton *_extraToggle = nullptr;
    QPlainTextEdit *_extra = nullptr;
    AiRunSlot *_slot = nullptr;
    QPushButton *_generate = nullptr;
    QWidget *_runActions = nullptr;
    QPushButton *_retry = nullptr;
    QWidget *_finishButtons = nullptr;
};

// The reply sheet: the answered mail, three openings streamed at once; "选一条插入" opens the
// pick list and a pick closes the sheet with that opening.
class AiReplySheet : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString incoming;
        std::function<AiRun *()> start;
        std::optional<QString> sourceLabel;
    };

    explicit AiReplySheet(Inputs inputs, QWidget *parent = nullptr);

    std::optional<QString> result() const { return _result; }
    AiRun *run() const;
    void regenerate();
    // Opens the pick list when the answer holds openings.
    void pick();

signals:
    void finished();

private:
    void refresh();

    Inputs _inputs;
    std::optional<QString> _result;
    AiRunSlot *_slot = nullptr;
    QPushButton *_retry = nullptr;
    QPushButton *_insert = nullptr;
    bool _picking = false;
};
