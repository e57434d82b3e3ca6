#pragma once

#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "platform/async/post.h"
#include "platform/async/single_stream.h"

#include <QString>

#include <memory>

// A scripted AI answer for screen tests: the test adds pieces, ends or fails the answer, and
// sees whether the screen cancelled it. Pieces reach the run on the main loop (QTRY_*).
class ScriptedAiStream {
public:
    ScriptedAiStream() : _cancelled(std::make_shared<bool>(false)) {}

    AiStart start()
    {
        AiStream stream;
        stream.deltas = _deltas.stream();
        stream.text = _text;
        auto cancelled = _cancelled;
        auto text = _text;
        stream.cancel = [cancelled, text]() mutable {
            *cancelled = true;
            text.complete(QString());
        };
        return AiStart::running(std::move(stream));
    }
    // A run that adopted this stream; owned by the caller.
    AiRun *run(QObject *parent = nullptr)
    {
        auto *run = new AiRun(parent);
        run->adopt(start());
        return run;
    }

    void add(const QString &piece)
    {
        _sent += piece;
        _deltas.add(piece);
    }
    // An error on the piece stream (the run shows it while it still runs).
    void addError(std::exception_ptr error) { _deltas.addError(error); }
    // Ends the answer; the whole text completes after the end reached the listener, as the
    // client does.
    void finish()
    {
        _deltas.close();
        postToMain([text = _text, sent = _sent]() mutable { text.complete(sent); });
    }
    // Fails the answer with `error`.
    void fail(std::exception_ptr error)
    {
        _deltas.close();
        postToMain([text = _text, error]() mutable { text.fail(error); });
    }
    bool cancelled() const { return *_cancelled; }

private:
    SingleStreamController<QString> _deltas;
    OnceValue<QString> _text;
    QString _sent;
    std::shared_ptr<bool> _cancelled;
};

// A run that ended at once with `message` (a refusal).
inline AiRun *refusedAiRun(const QString &message, QObject *parent = nullptr)
{
    auto *run = new AiRun(parent);
    run->adopt(AiStart::refused(message));
    return run;
}

// A run that ended with `answer`.
inline AiRun *answeredAiRun(ScriptedAiStream &stream, const QString &answer, QObject *parent = nullptr)
{
    AiRun *run = stream.run(parent);
    stream.add(answer);
    stream.finish();
    return run;
}
