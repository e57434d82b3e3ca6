/*
 * Splits streamed text into lines and gathers them into events. add() appends to _pending and
 * passes each complete line to consume(), which fills _data and _eventName until a blank line
 * makes flush() emit them. Feeding "data: a\nda" and then "ta: b\n\n" yields one event with the
 * data "a\nb". finish() must come last, as it treats the leftover text as a full line.
 */
#include "platform/http/sse_decoder.h"

bool SseEvent::isDone() const
{
    return data.trimmed() == QLatin1String("[DONE]");
}

SseDecoder::SseDecoder(qsizetype maxChars, std::function<void()> tooLarge)
    : _maxChars(maxChars), _tooLarge(std::move(tooLarge))
{
}

void SseDecoder::tooLarge()
{
    // The callback runs first and may throw its own error; if it returns, the throw below still
    // stops decoding.
    if (_tooLarge)
        _tooLarge();
    throw SseTooLargeError();
}

QList<SseEvent> SseDecoder::add(QStringView chunk)
{
    QList<SseEvent> out;
    // Only the new text can hold a line break: what was pending has none.
    qsizetype searchFrom = _pending.size();
    _pending.append(chunk);
    qsizetype lineStart = 0;
    for (;;) {
        const qsizetype lineEnd = _pending.indexOf(QLatin1Char('\n'), searchFrom);
        if (lineEnd < 0)
            break;
        qsizetype end = lineEnd;
        if (end > lineStart && _pending.at(end - 1) == QLatin1Char('\r'))
            --end;
        if (end - lineStart > _maxChars)
            tooLarge();
        consume(QStringView(_pending).mid(lineStart, end - lineStart), out);
        lineStart = lineEnd + 1;
        searchFrom = lineStart;
    }
    // Drops the consumed lines in one go after the loop, leaving just the unfinished one.
    _pending.remove(0, lineStart);
    if (_pending.size() > _maxChars)
        tooLarge();
    return out;
}

std::optional<SseEvent> SseDecoder::finish()
{
    if (_pending.endsWith(QLatin1Char('\r')))
        _pending.chop(1);
    if (!_pending.isEmpty()) {
        QList<SseEvent> out;
        const QString line = std::exchange(_pending, QString());
        consume(line, out);
        if (!out.isEmpty())
            return out.first();
    }
    return flush();
}

void SseDecoder::consume(QStringView line, QList<SseEvent> &out)
{
    if (line.isEmpty()) {
        if (auto event = flush())
            out.append(*event);
        return;
    }
    if (line.startsWith(QLatin1Char(':')))
        return;
    if (line.startsWith(QLatin1String("data:"))) {
        QStringView value = line.mid(5);
        if (value.startsWith(QLatin1Char(' ')))
            value = value.mid(1);
        if (!_data.isEmpty())
            _data.append(QLatin1Char('\n'));
        _data.append(value);
        if (_data.size() > _maxChars)
            tooLarge();
        return;
    }
    // Lines with other field names fall through and are ignored.
    if (line.startsWith(QLatin1String("event:")))
        _eventName = line.mid(6).trimmed().toString();
}

std::optional<SseEvent> SseDecoder::flush()
{
    // Repeated blank lines produce nothing, but a name without data still makes an event.
    if (_data.isEmpty() && !_eventName)
        return std::nullopt;
    SseEvent event{std::exchange(_data, QString()), std::exchange(_eventName, std::nullopt)};
    return event;
}
