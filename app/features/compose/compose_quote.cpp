/*
 * Splits a document into the user's part and the quote by walking its inserts with a running
 * offset. markQuoted finds the divider by its text and writes the marker; userEnd looks only at
 * the marker, so a document has to be marked before it can be split. userDelta cuts at that
 * offset, and plainText converts what is left.
 */
#include "features/compose/compose_quote.h"

#include "features/compose/compose_text.h"
#include "features/compose/html/delta_to_email_html.h"

namespace {

const QString kMailQuote = QStringLiteral("mail-quote");

struct QuoteLine {
    int start = 0;
    QString text;                 // embeds as U+FFFC, without the line feed
    DeltaAttributes attributes;   // of the insert that ends the line
};

// "Hi\n---\nx\n" gives lines starting at 0, 3 and 7. Text after the last line feed is not returned
// as a line.
QList<QuoteLine> linesOf(const Delta &operations)
{
    QList<QuoteLine> lines;
    int offset = 0;
    int lineStart = 0;
    QString buffer;
    for (const DeltaOp &op : operations.ops()) {
        if (op.isEmbed()) {
            buffer += QChar(0xFFFC);
            ++offset;
            continue;
        }
        const QString &text = op.insertText();
        qsizetype from = 0;
        for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', from)) {
            // The buffer outlives a single insert, so a line spread over several formatted inserts
            // is put together again.
            buffer += text.mid(from, at - from);
            lines.append({lineStart, buffer, op.attributes()});
            buffer.clear();
            from = at + 1;
            // offset is still where this insert begins. With "ab\ncd" starting at 5, from is 3 and
            // the next line starts at 8.
            lineStart = offset + int(from);
        }
        buffer += text.mid(from);
        offset += int(text.size());
    }
    return lines;
}

} // namespace

Delta ComposeQuote::markQuoted(const Delta &operations)
{
    const QList<QuoteLine> lines = linesOf(operations);
    const auto divider = std::find_if(lines.begin(), lines.end(),
                                      [](const QuoteLine &line) { return line.text.trimmed() == u"---"; });
    if (divider == lines.end())
        return operations;
    const int from = divider->start;
    Delta marked;
    int offset = 0;
    for (const DeltaOp &op : operations.ops()) {
        const qsizetype lastBreak = op.isText() ? op.insertText().lastIndexOf(u'\n') : -1;
        // Inserts with no line feed at or after the divider's start are copied unchanged, embeds
        // included.
        if (lastBreak < 0 || offset + lastBreak < from) {
            marked.ops().append(op);
            offset += op.length();
            continue;
        }
        // Every line feed at `from` or later gets the marker on an insert of its own, so a line
        // before the divider that shares the insert stays the user's.
        DeltaAttributes quoted = op.attributes();
        quoted.insert(kMailQuote, true);
        const QString &text = op.insertText();
        qsizetype segment = 0;
        // For the single insert "Hi\n---\nx\n" the divider starts at 3. The feed at 2 is skipped,
        // and the result is "Hi\n---", a marked feed, "x" and another marked feed. The total
        // length stays 9, so offsets remain valid.
        for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
            if (offset + at < from)
                continue;
            if (at > segment)
                marked.ops().append(op.withText(text.mid(segment, at - segment)));
            marked.ops().append(DeltaOp::text(QStringLiteral("\n"), quoted));
            segment = at + 1;
        }
        if (segment < text.size())
            marked.ops().append(op.withText(text.mid(segment)));
        offset += op.length();
    }
    return marked;
}

int ComposeQuote::userEnd(const Delta &operations)
{
    for (const QuoteLine &line : linesOf(operations)) {
        if (line.attributes.isTrue(kMailQuote))
            return std::max(line.start - 1, 0);
    }
    return std::max(operations.length() - 1, 0);
}

Delta ComposeQuote::userDelta(const Delta &operations)
{
    const int end = userEnd(operations);
    Delta user;
    if (end < 1)
        return user;
    int offset = 0;
    for (const DeltaOp &op : operations.ops()) {
        // Inserts that end by the limit are taken whole. The first one that crosses it is cut if
        // it is text, and the walk stops: with a limit of 2, "Hi\n---" becomes "Hi".
        if (offset + op.length() <= end) {
            user.ops().append(op);
            offset += op.length();
            continue;
        }
        if (op.isText() && end > offset)
            user.ops().append(op.withText(op.insertText().left(end - offset)));
        break;
    }
    return user;
}

bool ComposeQuote::hasEmbed(const Delta &operations, int end)
{
    int offset = 0;
    for (const DeltaOp &op : operations.ops()) {
        if (op.isEmbed() && offset < end)
            return true;
        offset += op.length();
    }
    return false;
}

QString ComposeQuote::plainText(const Delta &operations)
{
    return PlainText::fromHtml(DeltaToEmailHtml::convert(userDelta(operations)));
}
