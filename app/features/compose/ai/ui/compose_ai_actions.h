#pragma once

#include "features/ai/ai_settings.h"
#include "features/compose/ai/ai_editor.h"
#include "features/compose/editor/rewrite_tone.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AiGhostText;
class AiRun;
class AiService;
class Clock;
class ComposePageLink;
class DeltaController;
class DeltaTextEdit;
class QWidget;

// The AI tools of a compose page: drafting from points, rewriting the selection, polishing the
// user's own text, reply openings, a subject line, the ghost-text continuation and the check
// before sending. It opens the sheets over the page and writes their answers into the editor;
// the page tells it whether AI is available and the current settings.
class ComposeAiActions : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        QWidget *page = nullptr;
        DeltaController *editor = nullptr;
        DeltaTextEdit *edit = nullptr;
        ComposePageLink *link = nullptr;
        std::function<QString()> subject;
        std::function<void(const QString &)> setSubject;
        std::function<int()> attachmentCount;
        // The answered mail's text, or none when the page answers no mail.
        std::function<std::optional<QString>()> incoming;
        std::function<void(const QString &text, bool error)> message;
        Clock *clock = nullptr;
        bool zh = true;
    };

    explicit ComposeAiActions(Inputs inputs, QObject *parent = nullptr);
    ~ComposeAiActions() override;

    // The service, the settings (none while they load) and whether AI is available.
    void setAi(std::shared_ptr<AiService> service, std::optional<AiSettings> settings, bool available);
    bool available() const { return _available; }
    AiSettings settings() const { return _settings.value_or(AiSettings{}); }
    AiGhostText *ghost() const;
    bool subjectRunning() const { return _subjectRunning; }

    QCoro::Task<void> draftWithAi(RewriteTone tone = RewriteTone::polish);
    QCoro::Task<void> rewriteSelection(RewriteTone tone = RewriteTone::polish);
    // The toolbar's tone: a draft at a caret, a rewrite of a selection.
    void toneChosen(RewriteTone tone);
    QCoro::Task<void> polishAll();
    QCoro::Task<void> suggestReply();
    QCoro::Task<void> suggestSubject();
    // True when the mail may go: the check is off or the body empty, or the user chose to send.
    QCoro::Task<bool> maybePreflight();
    // The ghost text's start: none when the switch is off or there is nothing to continue.
    AiRun *startContinuation();

signals:
    void subjectRunningChanged(bool running);

private:
    std::optional<QString> sourceLabel() const;
    void say(const QString &en, const QString &zh);

    Inputs _inputs;
    DeltaAiEditor _editor;
    std::shared_ptr<AiService> _service;
    std::optional<AiSettings> _settings;
    bool _available = false;
    bool _subjectRunning = false;
    QPointer<AiGhostText> _ghost;
};
