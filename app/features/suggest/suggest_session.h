#pragma once

#include "core/model/mail_row.h"
#include "core/util/enum_text.h"
#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "features/ai/mail_action.h"
#include "features/ai/suggestion_parser.h"
#include "features/suggest/suggest_input.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

// Where a suggestion session stands: fetching the full body, the model answering, a parsed
// suggestion present, or a failed run / unreadable answer.
enum class SuggestStage { fetching, analyzing, done, failed };

template<>
struct EnumNames<SuggestStage> {
    static constexpr const char *type = "SuggestStage";
    static constexpr std::array<const char *, 4> names{"fetching", "analyzing", "done", "failed"};
};

// Starts the suggestion task with the input text and the offered action ids.
using SuggestStart = std::function<QCoro::Task<AiStart>(QString input, QStringList actionIds)>;
// Fetches the full body and re-reads the mail; none when it is not stored.
using SuggestRefresh = std::function<QCoro::Task<std::optional<MailRow>>()>;

// One suggestion for one received mail: fetches the full body when the cached row lacks it,
// builds the input and the action pool, starts the task through `start`, follows the run and
// parses the answer. The panel owns it; dispose (or destruction) cancels a running stream and
// stops a fetch in progress at its return.
class SuggestSession : public QObject {
    Q_OBJECT
public:
    SuggestSession(SuggestStart start, SuggestRefresh refresh, MailRow mail, bool canStar, QObject *parent = nullptr);
    ~SuggestSession() override;

    SuggestStage stage() const { return _stage; }
    const MailRow &mail() const { return _mail; }
    const std::optional<SuggestInput> &input() const { return _input; }
    const QList<MailAction> &actionPool() const { return _actionPool; }
    AiRun *run() const { return _run; }
    const std::optional<SuggestionParseResult> &result() const { return _result; }
    // Counts the results the session has held (each parsed run and each adopted result), so a
    // host can tell a new result from one it has seen.
    int resultSerial() const { return _resultSerial; }

    // Fetches if needed, builds the input and the pool, launches a run.
    QCoro::Task<void> start();
    QCoro::Task<void> restart() { return start(); }
    // Shows a kept result: current input and result, stage done, no run.
    void adoptResult(SuggestInput input, SuggestionParseResult result);
    void dispose();

signals:
    void stageChanged(SuggestStage stage);

private:
    void setStage(SuggestStage stage);
    void detachRun();
    void launchRun();
    void runEnded();

    SuggestStart _start;
    SuggestRefresh _refresh;
    MailRow _mail;
    bool _canStar;
    SuggestStage _stage;
    std::optional<SuggestInput> _input;
    QList<MailAction> _actionPool;
    QPointer<AiRun> _run;
    std::optional<SuggestionParseResult> _result;
    int _resultSerial = 0;
    bool _runHandled = false;
    bool _disposed = false;
    int _generation = 0;
};
