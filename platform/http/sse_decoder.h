#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <stdexcept>

// One server-sent event: its data lines joined by "\n", and its name when an "event:" line
// gave one.
struct SseEvent {
    QString data;
    std::optional<QString> event;
    // Whether the trimmed data is "[DONE]".
    bool isDone() const;
};

// A line or an event longer than the decoder's limit.
class SseTooLargeError : public std::length_error {
public:
    SseTooLargeError() : std::length_error("server-sent event too large") {}
};

// Cuts decoded text chunks of an event stream into events. Lines end at "\n" (one "\r"
// before it is dropped); "data:" lines add to the event (one space after the colon dropped),
// "event:" names it, ":" lines are comments, a blank line ends the event. Only the text after
// the last line break is kept between chunks. The input is a peer's: a line or an event
// longer than `maxChars` calls `tooLarge` (which should throw), else throws SseTooLargeError,
// instead of growing without bound.
class SseDecoder {
public:
    static constexpr qsizetype defaultMaxChars = 1024 * 1024;

    explicit SseDecoder(qsizetype maxChars = defaultMaxChars, std::function<void()> tooLarge = {});

    // The events this chunk completed, in order.
    QList<SseEvent> add(QStringView chunk);
    // At the end of the body: the last event when it had no blank line after it.
    std::optional<SseEvent> finish();

private:
    void consume(QStringView line, QList<SseEvent> &out);
    std::optional<SseEvent> flush();
    [[noreturn]] void tooLarge();

    qsizetype _maxChars;
    std::function<void()> _tooLarge;
    QString _data;
    std::optional<QString> _eventName;
    QString _pending;
};
