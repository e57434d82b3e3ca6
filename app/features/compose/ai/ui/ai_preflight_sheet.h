#pragma once

#include "features/compose/ai/ai_preflight.h"

#include <QWidget>

#include <functional>
#include <optional>

class AiRun;
class AiRunSlot;
class QPushButton;
class QVBoxLayout;

// The sheet before sending: the local findings, with a review callback the optional AI review
// ("preflight-ask-ai", one AI call) and its findings, and the two answers "返回修改" and
// "仍然发送" (always enabled; sending stops a review still running). "仍然发送" is the sheet's
// primary answer: it has the keyboard when the sheet opens, shows it, and Enter presses it
// (Enter on another of the sheet's buttons presses that one).
class AiPreflightSheet : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QList<PreflightFinding> findings;
        std::function<AiRun *()> review;
        std::optional<QString> sourceLabel;
    };

    explicit AiPreflightSheet(Inputs inputs, QWidget *parent = nullptr);

    std::optional<PreflightDecision> result() const { return _result; }
    AiRun *run() const;
    void startReview();

signals:
    void finished();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refreshReview();
    void finish(PreflightDecision decision);

    Inputs _inputs;
    std::optional<PreflightDecision> _result;
    QPushButton *_ask = nullptr;
    QPushButton *_send = nullptr;
    AiRunSlot *_slot = nullptr;
    QWidget *_reviewList = nullptr;
};
