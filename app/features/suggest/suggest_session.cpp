/*
 * Drives one suggestion from the fetch to the parsed answer. start completes the mail if needed,
 * builds the input and the action pool, and launchRun attaches a new run and calls the model;
 * runEnded then parses the text and sets the final stage. start, adoptResult and dispose raise
 * _generation, so an older fetch that returns late finds the number changed and stops before
 * launching.
 */
#include "features/suggest/suggest_session.h"

#include "features/ai/ai_run.h"
#include "platform/async/task.h"

#include <QMetaObject>

// The stage is taken from the member _mail, since the parameter has been moved from; this relies
// on _mail being declared before _stage.
SuggestSession::SuggestSession(SuggestStart start, SuggestRefresh refresh, MailRow mail, bool canStar, QObject *parent)
    : QObject(parent),
      _start(std::move(start)),
      _refresh(std::move(refresh)),
      _mail(std::move(mail)),
      _canStar(canStar),
      _stage(_mail.hasFullBody ? SuggestStage::analyzing : SuggestStage::fetching)
{
}

SuggestSession::~SuggestSession()
{
    dispose();
}

void SuggestSession::setStage(SuggestStage stage)
{
    if (_disposed || stage == _stage)
        return;
    _stage = stage;
    emit stageChanged(_stage);
}

QCoro::Task<void> SuggestSession::start()
{
    QPointer<SuggestSession> self(this);
    if (_disposed)
        co_return;
    // A later start supersedes one still fetching, so one press never asks the model twice.
    const int generation = ++_generation;
    if (!_mail.hasFullBody) {
        setStage(SuggestStage::fetching);
        std::optional<MailRow> fresh;
        try {
            if (_refresh) {
                auto fetching = _refresh();
                fresh = co_await fetching;
            }
        } catch (...) {
            // A failed fetch is not reported: the suggestion runs on the cached row.
        }
        // self is tested first because the session may have been deleted during the await, and the
        // other two tests read its members.
        if (!self || _disposed || generation != _generation)
            co_return;
        if (fresh)
            _mail = *fresh;
    }
    _input = SuggestInput::build(_mail);
    // Built after the fetch, so it follows the fresh star and read state; runEnded parses against
    // this same pool.
    _actionPool = suggestActionPool(_input->includedChars > 0, _mail.isStar == 1, _mail.unread == 0, _canStar);
    _result.reset();
    launchRun();
}

void SuggestSession::adoptResult(SuggestInput input, SuggestionParseResult result)
{
    if (_disposed)
        return;
    ++_generation;
    detachRun();
    _input = std::move(input);
    _result = std::move(result);
    ++_resultSerial;
    setStage(SuggestStage::done);
}

void SuggestSession::detachRun()
{
    if (!_run)
        return;
    AiRun *old = _run;
    _run = nullptr;
    // Disconnected before dispose, so signals sent while the run shuts down do not reach the
    // session.
    disconnect(old, nullptr, this, nullptr);
    old->dispose();
    old->deleteLater();
}

void SuggestSession::launchRun()
{
    detachRun();
    auto *run = new AiRun(this);
    _run = run;
    _runHandled = false;
    setStage(SuggestStage::analyzing);
    // Handled after the run's own end handling: the empty-answer notice is set right after
    // the running flag drops, and a failed run must not be parsed.
    connect(run, &AiRun::runningChanged, this, [this] { runEnded(); }, Qt::QueuedConnection);
    QStringList ids;
    for (MailAction action : _actionPool)
        ids << enumName(action);
    // Captures nothing, because this local closure is gone once launchRun returns; the by-value
    // parameters live in the coroutine frame instead.
    auto launch = [](QPointer<AiRun> run, SuggestStart start, QString text, QStringList ids) -> QCoro::Task<void> {
        AiStart outcome;
        try {
            auto starting = start(std::move(text), std::move(ids));
            outcome = co_await starting;
        } catch (...) {
            outcome = AiStart::refused(AiRun::describeError(std::current_exception()));
        }
        if (run)
            run->adopt(std::move(outcome));
        else if (outcome.started && outcome.stream.cancel)
            outcome.stream.cancel();  // the session moved on while the start was on its way
    };
    if (!_start) {
        run->adopt(AiStart::refused(AiRun::describeError({})));
        return;
    }
    startDetached(launch(run, _start, _input ? _input->text : QString(), ids));
}

void SuggestSession::runEnded()
{
    // Delivery is queued, so the run's state is checked afresh here, and _runHandled keeps one run
    // from being counted twice.
    if (_disposed || !_run || _run->running() || _runHandled)
        return;
    _runHandled = true;
    disconnect(_run, nullptr, this, nullptr);
    if (!_run->error().isEmpty()) {
        setStage(SuggestStage::failed);
        return;
    }
    // An unreadable answer is also kept as the result and raises the serial, although the stage
    // becomes failed.
    _result = SuggestionParser::parse(_actionPool, _run->text());
    ++_resultSerial;
    setStage(_result->readable ? SuggestStage::done : SuggestStage::failed);
}

void SuggestSession::dispose()
{
    if (_disposed)
        return;
    ++_generation;
    detachRun();
    _disposed = true;
}
