/*
 * Follows one AI answer from its start result to its end and exposes the progress as observable
 * values. adopt subscribes to the text pieces and starts two detached coroutines, one waiting for
 * the truncation flag and one for the final text. The setters emit on real changes alone and go
 * quiet after disposal, so several end reports can arrive without repeated signals. stop keeps the
 * run readable, while dispose freezes it.
 */
#include "features/ai/ai_run.h"

#include "features/ai/ai_http_errors.h"
#include "platform/async/task.h"
#include "platform/http/tolvo_exception.h"

#include <QPointer>

namespace {

QCoro::Task<void> watchTruncated(QPointer<AiRun> run, OnceValue<bool> truncated, std::function<void(bool)> onValue)
{
    auto waiting = truncated.future();
    const bool value = co_await waiting;
    if (run)
        onValue(value);
}

QCoro::Task<void> watchText(QPointer<AiRun> run, OnceValue<QString> text, std::function<void()> onEnd,
                            std::function<void(std::exception_ptr)> onFailure)
{
    // The failure is carried out of the catch block so that one check of the run guards both
    // callbacks.
    std::exception_ptr failure;
    try {
        auto waiting = text.future();
        co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    // The run may have been deleted during the wait, and the callbacks use it without a check of
    // their own.
    if (!run)
        co_return;
    if (failure)
        onFailure(failure);
    else
        onEnd();
}

} // namespace

AiRun::AiRun(QObject *parent) : QObject(parent) {}

AiRun::~AiRun()
{
    dispose();
}

bool AiRun::hasUsableAnswer() const
{
    return !_running && _error.isEmpty() && !_text.trimmed().isEmpty();
}

void AiRun::setText(const QString &text)
{
    if (_disposed || text == _text)
        return;
    _text = text;
    emit textChanged(_text);
}

void AiRun::setRunning(bool running)
{
    if (_disposed || running == _running)
        return;
    _running = running;
    emit runningChanged(_running);
}

void AiRun::setError(const QString &error)
{
    if (_disposed || error == _error)
        return;
    _error = error;
    emit errorChanged(_error);
}

void AiRun::adopt(AiStart start)
{
    if (_adopted || _disposed)
        return;
    _adopted = true;
    if (!start.started) {
        // The error is set before running turns false, so a listener of runningChanged already
        // finds it.
        setError(start.message);
        setRunning(false);
        return;
    }
    AiStream stream = start.stream;
    // stop came before the start result, when there was no stream to cancel yet, so the cancel is
    // made up for here.
    if (_stopped) {
        if (stream.cancel)
            stream.cancel();
        return;
    }
    _stream = stream;
    QPointer<AiRun> self(this);
    _deltas = stream.deltas.listen(
        [self](const QString &piece) {
            if (self)
                self->setText(self->_text + piece);
        },
        [self](std::exception_ptr error) {
            if (self)
                self->setError(describeError(error));
        },
        [self] {
            if (self)
                self->endHandling();
        });
    if (stream.truncated)
        startDetached(watchTruncated(self, *stream.truncated, [self](bool value) { self->truncationHandling(value); }));
    startDetached(watchText(
        self, stream.text, [self] { self->endHandling(); },
        [self](std::exception_ptr error) {
            self->setError(describeError(error));
            self->setRunning(false);
        }));
}

// Both the end of the pieces and the final text lead here; the second call changes nothing.
void AiRun::endHandling()
{
    setRunning(false);
    if (!_stopped && _error.isEmpty() && _text.trimmed().isEmpty())
        setError(emptyAnswerMessage);
}

void AiRun::truncationHandling(bool truncated)
{
    // A blank answer is left to the empty-answer message. The notice is stored as an error, so
    // hasUsableAnswer becomes false although the text stays.
    if (truncated && !_stopped && !_text.trimmed().isEmpty() && _error.isEmpty())
        setError(truncatedNotice);
}

void AiRun::stop()
{
    if (_disposed)
        return;
    // The flag is set before cancelling, so an end reported during the cancel raises no
    // empty-answer message.
    _stopped = true;
    if (_stream && _stream->cancel)
        _stream->cancel();
    setRunning(false);
}

void AiRun::dispose()
{
    if (_disposed)
        return;
    // Set first, so callbacks triggered by the cancel can no longer change a value.
    _disposed = true;
    if (_stream && _stream->cancel)
        _stream->cancel();
    _deltas.cancel();
}

QString AiRun::describeError(std::exception_ptr error)
{
    // Rethrowing is how the type behind an exception_ptr is found. A null pointer, an unlisted
    // type or a TolvoException that is no timeout ends at the general message below.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AiHttp::AiTruncatedException &) {
        return QStringLiteral("AI 这次没答完（输出被长度限制截断），请重试或把正文分短一些");
    } catch (const AiHttp::AiTransportException &e) {
        if (e.status())
            return QStringLiteral("AI 返回 ") + QString::number(*e.status()) + QStringLiteral("：") + e.message();
        return e.message();
    } catch (const AiTransportException &e) {
        return e.message();
    } catch (const TolvoException &e) {
        if (e.kind() == TolvoExceptionKind::ConnectionTimeout || e.kind() == TolvoExceptionKind::ReceiveTimeout
            || e.kind() == TolvoExceptionKind::SendTimeout)
            return AiHttp::timeoutMessage;
    } catch (...) {
    }
    return QStringLiteral("AI 调用失败，请稍后再试");
}
