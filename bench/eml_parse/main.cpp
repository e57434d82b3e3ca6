// Times the mail-file parser on 20 MiB hostile inputs (the viewer's read limit), and on a
// 50 MB attachment flat and inside 99 multipart levels: nesting must not multiply the cost
// (the nested row should stay within 3x the flat one).
#include "features/attachment/codecs/eml_parser.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

namespace {

// Loops that append until this size overshoot by less than one appended piece, so inputs come out
// at 20 MiB or a few bytes more.
constexpr qsizetype target = 20 * 1024 * 1024;

QByteArray deepNesting()
{
    // Every level's body is nearly the whole file: the depth limit bounds the rescans.
    QByteArray head = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    QByteArray tail;
    int i = 0;
    // Stopping just past half the target keeps the filler length below positive: about 10 MiB of
    // boundaries, then about 10 MiB of 'x' in the innermost part.
    while (head.size() + tail.size() < target / 2) {
        const QByteArray b = "b" + QByteArray::number(i);
        head += "--" + b + "\r\nContent-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i + 1) + "\"\r\n\r\n";
        // Prepended, so that the innermost level closes first: with two levels the tail reads
        // --b1-- and then --b0--.
        tail.prepend("--" + b + "--\r\n");
        ++i;
    }
    return head + QByteArray(target - head.size() - tail.size(), 'x') + tail;
}

QByteArray hugeHeader()
{
    // No line break for 20 MiB, so the whole value is a single unfolded line.
    return "Subject: " + QByteArray(target, 'a') + "\r\n\r\n";
}

QByteArray manyHeaders()
{
    QByteArray out = "From: a@x.org\r\n";
    // The counter gives every header a name of its own: X-0, X-1 and so on.
    for (int i = 0; out.size() < target; ++i)
        out += "X-" + QByteArray::number(i) + ": v\r\n";
    return out + "\r\n";
}

QByteArray manyParts()
{
    QByteArray out = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=p\r\n\r\n";
    // Each part takes 36 bytes for a one-letter body, which makes about 580,000 parts. No closing
    // --p-- follows.
    while (out.size() < target)
        out += "--p\r\nContent-Type: text/plain\r\n\r\nx\r\n";
    return out;
}

QByteArray manyDelimiters()
{
    QByteArray out = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=p\r\n\r\n";
    // Five bytes a delimiter, about 4.2 million of them, with no headers or text in between.
    while (out.size() < target)
        out += "--p\r\n";
    return out;
}

QByteArray bigBase64Attachment()
{
    QByteArray out = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=p\r\n\r\n--p\r\n"
                     "Content-Type: text/plain; charset=gbk\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    // Every 24-character line ends in its own "==" padding, so padding recurs throughout the body
    // and not just at its end.
    while (out.size() < target)
        out += "xOO6w8rAvefE47rDysC95w==\r\n";
    return out + "--p--\r\n";
}

// A 50 MB Base64 attachment in lines of 76 characters, inside `levels` multipart levels.
QByteArray attachmentInLevels(int levels)
{
    constexpr qsizetype bodySize = 50 * 1000 * 1000;
    QByteArray line(76, 'Q');
    line += "\r\n";
    QByteArray body;
    // The loop passes bodySize by less than one line, so this reserve spares the body any
    // reallocation.
    body.reserve(bodySize + line.size());
    while (body.size() < bodySize)
        body += line;
    QByteArray head = "From: a@x.org\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    QByteArray tail;
    for (int i = 0; i < levels; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        head += "--" + b + "\r\n";
        // The last level declares no further boundary; its part takes the attachment headers added
        // after the loop. With levels = 1 only b0 exists.
        if (i + 1 < levels)
            head += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i + 1) + "\"\r\n\r\n";
        tail.prepend("\r\n--" + b + "--\r\n");
    }
    head += "Content-Type: application/octet-stream; name=big.bin\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=big.bin\r\n\r\n";
    return head + body + tail;
}

QByteArray nested50MB()
{
    return attachmentInLevels(99);
}

QByteArray flat50MB()
{
    return attachmentInLevels(1);
}

} // namespace

int main()
{
    // Holds the generators, not their output, so only one input is in memory at a time.
    const std::pair<const char *, std::function<QByteArray()>> cases[] = {
        {"deep nesting", deepNesting},   {"one huge header", hugeHeader},
        {"many headers", manyHeaders},   {"many parts", manyParts},
        {"many delimiters", manyDelimiters}, {"big base64 body", bigBase64Attachment},
        {"99 levels around 50 MB", nested50MB}, {"flat 50 MB", flat50MB},
    };
    for (const auto &[name, make] : cases) {
        const QByteArray bytes = make();
        QElapsedTimer timer;
        timer.start();
        const auto message = parseEml(bytes);
        // Read before printing, and while the message is still alive, so neither output nor its
        // destruction is counted.
        const qint64 elapsed = timer.elapsed();
        std::printf("%-24s %6.1f MiB  %6lld ms  %s, %lld attachments\n", name, bytes.size() / 1048576.0, elapsed,
                    message ? "parsed" : "null", message ? qint64(message->attachments.size()) : 0LL);
    }
    return 0;
}
