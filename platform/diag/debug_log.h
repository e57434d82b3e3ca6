#pragma once

#include <QString>
#include <QStringList>

#include <exception>

// The application's diagnostic output: one call per line, written through Qt's message
// output and never stored. Lines must never carry secrets (tokens, keys, push codes).
namespace DebugLog {
void write(const QString &line);
} // namespace DebugLog

// The text form of an error for log lines: the message of our own error types and of
// std::exception, a fixed word for anything else.
QString describeError(std::exception_ptr error);
QString describeCurrentError();

// Collects the debug log's lines while it lives (tests assert on log lines with it). Lines
// still reach the normal output. Captures nest; each sees the lines written during its life.
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture &) = delete;
    DebugLogCapture &operator=(const DebugLogCapture &) = delete;

    const QStringList &lines() const { return _lines; }
    // True when some line contains `part`.
    bool contains(const QString &part) const;
    void clear() { _lines.clear(); }

private:
    friend void DebugLog::write(const QString &line);
    QStringList _lines;
};
