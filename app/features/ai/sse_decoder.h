#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// One server-sent event: its data lines joined by "\n" (the event name is not kept).
struct SseEvent {
    QString data;
    // Whether the trimmed data is "[DONE]".
    bool isDone() const;
};

// Cuts decoded text chunks of an event stream into events. Lines end at "\n" (one "\r"
// before it is dropped); "data:" lines add to the event, "event:" names it, ":" lines are
// comments, a blank line ends the event. The input is the provider's: a line or an event
// longer than `maxChars` fails with AiHttp::AiTransportException (too large) instead of
// growing without bound.
class SseDecoder {
public:
    static constexpr qsizetype defaultMaxChars = 1024 * 1024;

    explicit SseDecoder(qsizetype maxChars = defaultMaxChars) : _maxChars(maxChars) {}

    // The events this chunk completed, in order.
    QList<SseEvent> add(QStringView chunk);
    // At the end of the body: the last event when it had no blank line after it.
    std::optional<SseEvent> finish();

private:
    void consume(QStringView line, QList<SseEvent> &out);
    std::optional<SseEvent> flush();
    [[noreturn]] static void tooLarge();

    qsizetype _maxChars;
    QString _data;
    std::optional<QString> _eventName;
    QString _pending;
};
