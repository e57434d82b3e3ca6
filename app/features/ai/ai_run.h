#pragma once

#include "features/ai/ai_service.h"
#include "platform/async/subscription.h"

#include <QObject>
#include <QString>

#include <exception>
#include <optional>

// The screen-side holder of one AI task run: created waiting, it adopts the service's start
// result and accumulates the streamed text. Three observable values (the text so far, whether
// it still runs, a user-facing error) change with synchronous signals. The creator disposes
// it when it starts another run or goes away; that cancels a stream still running. Model text
// is outside input: screens show it as plain text only.
class AiRun : public QObject {
    Q_OBJECT
public:
    static inline const QString emptyAnswerMessage = QStringLiteral("AI 没有返回内容，请重试");
    static inline const QString truncatedNotice = QStringLiteral("回答被长度限制截断了，可能没写完");

    explicit AiRun(QObject *parent = nullptr);
    ~AiRun() override;

    const QString &text() const { return _text; }
    bool running() const { return _running; }
    const QString &error() const { return _error; }
    // Not running, no error and a text that is not blank.
    bool hasUsableAnswer() const;

    // Only the first call counts.
    void adopt(AiStart start);
    // Stops at the user's request: the text so far stays, no notice is raised.
    void stop();
    // Ends the run for good: the stream is cancelled and no value changes afterwards.
    void dispose();

    // The text shown for a failure of a run.
    static QString describeError(std::exception_ptr error);

signals:
    void textChanged(const QString &text);
    void runningChanged(bool running);
    void errorChanged(const QString &error);

private:
    void setText(const QString &text);
    void setRunning(bool running);
    void setError(const QString &error);
    void endHandling();
    void truncationHandling(bool truncated);

    bool _adopted = false;
    bool _stopped = false;
    bool _disposed = false;
    std::optional<AiStream> _stream;
    Subscription _deltas;
    QString _text;
    bool _running = true;
    QString _error;
};
