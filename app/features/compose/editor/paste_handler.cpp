/*
 * Turns clipboard HTML into operations and puts them in place of the selection. handleHtmlPaste
 * reads and converts, insertOps works out the range and whether it starts a line, and fitToContext
 * shapes the operations for that place. When an embed is present, the operations are cut into
 * lines, block attributes are moved to the text they belong to, and the lines are written out
 * again with each embed on its own.
 */
#include "features/compose/editor/paste_handler.h"

#include "features/compose/editor/delta_controller.h"
#include "features/compose/html/mail_html_to_delta.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <exception>

namespace {

const QString kNewline = QStringLiteral("\n");

// One line of the pasted operations. lineAttributes is what its own line end carried; written is
// what its line end will carry after isolateEmbeds has moved attributes between lines.
struct PasteLine {
    QList<DeltaOp> ops;
    DeltaAttributes lineAttributes;
    bool skipped = false;
    DeltaAttributes written;

    // Also true for a line without operations, so isolateEmbeds tests for emptiness first.
    bool isEmbedOnly() const
    {
        return std::all_of(ops.begin(), ops.end(), [](const DeltaOp &op) { return op.isEmbed(); });
    }
};

// An embed counts as content, so a paste of a lone picture is not blank.
bool isBlankOps(const Delta &ops)
{
    return std::all_of(ops.ops().begin(), ops.ops().end(),
                       [](const DeltaOp &op) { return op.isText() && op.insertText().trimmed().isEmpty(); });
}

bool endsWithNewline(const QList<DeltaOp> &out)
{
    return !out.isEmpty() && out.last().isText() && out.last().insertText().endsWith(QLatin1Char('\n'));
}

DeltaAttributes lineAttributesOf(const DeltaAttributes &attributes)
{
    DeltaAttributes out;
    for (const auto &[key, value] : attributes.entries()) {
        if (MailHtmlToDelta::isBlockAttribute(key))
            out.insert(key, value);
    }
    return out;
}

DeltaAttributes inlineAttributesOf(const DeltaAttributes &attributes)
{
    DeltaAttributes out;
    for (const auto &[key, value] : attributes.entries()) {
        if (!MailHtmlToDelta::isBlockAttribute(key))
            out.insert(key, value);
    }
    return out;
}

// Block attributes sit on the line feed that ends a line, so each line takes them from the
// operation holding that feed. "a\nb" gives two lines, the second without line attributes; "a\n"
// gives one, because the empty piece after the feed is dropped.
QList<PasteLine> pasteLines(const Delta &ops)
{
    QList<PasteLine> lines(1);
    for (const DeltaOp &op : ops.ops()) {
        if (op.isEmbed()) {
            lines.last().ops.append(op);
            continue;
        }
        const QStringList pieces = op.insertText().split(QLatin1Char('\n'));
        for (int i = 0; i < pieces.size(); ++i) {
            if (!pieces.at(i).isEmpty())
                lines.last().ops.append(DeltaOp::text(pieces.at(i), inlineAttributesOf(op.attributes())));
            if (i + 1 < pieces.size()) {
                lines.last().lineAttributes = lineAttributesOf(op.attributes());
                lines.append(PasteLine());
            }
        }
    }
    if (lines.last().ops.isEmpty())
        lines.removeLast(); // nothing after the last line end
    return lines;
}

// Writes text, embed, text as separate lines. Text is held back until an embed or the end of the
// line, and a line end is added where the output does not already have one. "x", image, "y"
// becomes "x\n", image, "\n", "y\n". The text gets a closing line end even if the paste had none.
void emitLine(const PasteLine &line, QList<DeltaOp> &out, bool glue)
{
    QList<DeltaOp> held;
    bool embedWritten = false;
    const auto lineEnd = [&] {
        // With glue, the first line end closes a line that began in the document, so it must not
        // bring the paste's block attributes to the text already there. After an embed the text is
        // the paste's own and takes them.
        return DeltaOp::text(kNewline, glue && !embedWritten ? DeltaAttributes() : line.written);
    };
    for (const DeltaOp &op : line.ops) {
        if (!op.isEmbed()) {
            held.append(op);
            continue;
        }
        out.append(held);
        held.clear();
        if (!out.isEmpty() && !endsWithNewline(out))
            out.append(lineEnd());
        out.append(op);
        out.append(DeltaOp::text(kNewline));
        embedWritten = true;
    }
    out.append(held);
    if (out.isEmpty() || endsWithNewline(out))
        return;
    out.append(lineEnd());
}

// Walks backwards because attributes are carried from a later line end to earlier text. For "a\n",
// image, "\n", then an empty bullet line, the empty line is dropped, the image is passed over and
// "a" becomes the bullet. A line with attributes of its own keeps them, and the carried ones end
// there.
Delta isolateEmbeds(const Delta &ops, bool glue)
{
    QList<PasteLine> lines = pasteLines(ops);
    DeltaAttributes carried;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        PasteLine &line = *it;
        if (line.ops.isEmpty()) {
            if (!line.lineAttributes.isEmpty()) {
                line.skipped = true;
                carried = line.lineAttributes;
            }
        } else if (line.isEmbedOnly() && !carried.isEmpty() && line.lineAttributes.isEmpty()) {
            // Carried attributes pass over an image line.
        } else {
            line.written = line.lineAttributes.isEmpty() ? carried : line.lineAttributes;
            carried = DeltaAttributes();
        }
    }
    QList<DeltaOp> out;
    bool first = true;
    for (const PasteLine &line : std::as_const(lines)) {
        if (line.skipped)
            continue;
        // Glue goes to the first line actually written; skipped lines do not use it up.
        const bool lineGlue = first && glue;
        first = false;
        if (line.ops.isEmpty())
            out.append(DeltaOp::text(kNewline));
        else
            emitLine(line, out, lineGlue);
    }
    Delta result;
    for (const DeltaOp &op : std::as_const(out))
        result.append(op);
    return result;
}

} // namespace

QCoro::Task<std::optional<QString>> SystemClipboardSource::readHtml()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasHtml())
        co_return std::nullopt;
    co_return mime->html();
}

Delta MailPasteHandler::fitToContext(const Delta &ops, bool startsLine)
{
    const bool hasEmbed = std::any_of(ops.ops().begin(), ops.ops().end(), [](const DeltaOp &op) { return op.isEmbed(); });
    if (!hasEmbed) {
        if (startsLine || ops.isEmpty())
            return ops;
        // Exactly one line feed is taken off, so "a\n\n" keeps "a\n" and a lone "\n" leaves
        // nothing. The last operation is copied because removeLast would invalidate a reference to
        // it.
        Delta stripped(ops.ops());
        const DeltaOp last = stripped.ops().last();
        if (last.isText() && last.insertText().endsWith(QLatin1Char('\n'))) {
            stripped.ops().removeLast();
            const QString shorter = last.insertText().chopped(1);
            if (!shorter.isEmpty())
                stripped.ops().append(last.withText(shorter));
        }
        return stripped;
    }
    // A leading embed needs the document's current line ended first. That feed forms an empty
    // first line, which also uses up the glue.
    Delta prepared;
    if (ops.at(0).isEmbed() && !startsLine)
        prepared.append(DeltaOp::text(kNewline));
    for (const DeltaOp &op : ops.ops())
        prepared.ops().append(op);
    return isolateEmbeds(prepared, !startsLine);
}

void MailPasteHandler::insertOps(DeltaController *controller, const Delta &ops)
{
    if (!controller || ops.isEmpty())
        return;
    const QString plain = controller->plainText();
    int start = 0, end = 0;
    if (!plain.trimmed().isEmpty()) {
        const int last = controller->length() - 1;
        const auto s = controller->selection();
        // Without a valid selection the paste goes before the document's last character; the
        // clamps below keep that character out of the replaced range too.
        if (s.start() < 0) {
            start = end = last;
        } else {
            start = std::clamp(s.start(), 0, last);
            end = std::clamp(s.end(), 0, last);
        }
    } else {
        end = controller->length();
    }
    const bool startsLine = start == 0 || plain.at(start - 1) == QLatin1Char('\n');
    const Delta fitted = fitToContext(ops, startsLine);
    if (fitted.isEmpty())
        return;
    controller->replaceOps(start, end - start, fitted, DeltaController::Selection{start, start});
}

// The clipboard is held by reference across the wait, so it must outlive the task.
QCoro::Task<bool> MailPasteHandler::handleHtmlPaste(QPointer<DeltaController> controller, ClipboardSource &clipboard)
{
    try {
        auto read = clipboard.readHtml();
        const std::optional<QString> html = co_await read;
        // The controller is tested after the wait because the editor may have been destroyed while
        // the task was suspended.
        if (!html || html->trimmed().isEmpty() || !controller)
            co_return false;
        const Delta ops = MailHtmlToDelta::convert(*html);
        if (isBlankOps(ops) || !controller)
            co_return false;
        insertOps(controller.data(), ops);
        co_return true;
    } catch (const std::exception &) {
        co_return false;
    }
}
