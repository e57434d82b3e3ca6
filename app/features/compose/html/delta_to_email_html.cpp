/*
 * Turns a Delta document into HTML with inline styles. Renderer collects text and embeds into one
 * pending line until a newline arrives, because a line's block format sits on the newline that
 * ends it; flush then writes the line as a table, list item, quote or code line, divider or
 * paragraph. ListWriter appends to the same output string, so an open list and an open block never
 * overlap: one is closed before the other writes. The static helpers of DeltaToEmailHtml escape
 * text and decide which links and image sources get through.
 */
#include "features/compose/html/delta_to_email_html.h"

#include "features/compose/editor/text_styles.h"
#include "features/compose/table/table_html_codec.h"

#include <QRegularExpression>

#include <optional>
#include <vector>


namespace {

const QString kParagraphMargin = QStringLiteral("margin:0 0 12px 0");
const QString kDivider = QStringLiteral("<hr style=\"margin:0 0 12px 0;border:none;border-top:1px solid #DDDDDD\">");

// None stands both for an ordinary line and for the state in which no block is open.
enum class BlockKind { None, Blockquote, CodeBlock };

// The separator goes between consecutive lines of one block, so they share a single element.
struct OpenBlockText {
    QString opening;
    QString closing;
    QString separator;
};

const OpenBlockText &openBlockText(BlockKind kind)
{
    static const OpenBlockText quote{
        QStringLiteral("<blockquote style=\"margin:0 0 12px 0;border-left:2px solid #CCCCCC;padding-left:12px\">"),
        QStringLiteral("</blockquote>"), QStringLiteral("<br>")};
    static const OpenBlockText code{
        QStringLiteral("<pre style=\"margin:0 0 12px 0;white-space:pre-wrap;font-family:monospace\">"),
        QStringLiteral("</pre>"), QStringLiteral("\n")};
    // Its strings are empty, so closing a block when none is open adds nothing.
    static const OpenBlockText none;
    switch (kind) {
    case BlockKind::Blockquote: return quote;
    case BlockKind::CodeBlock: return code;
    case BlockKind::None: break;
    }
    return none;
}

// The "indent" integer capped at 5 when above 0, else 0.
int indentOf(const DeltaAttributes &attributes)
{
    const auto indent = attributes.integer(u"indent");
    if (!indent || *indent <= 0)
        return 0;
    return std::min(*indent, 5);
}

// Open list levels; items are closed only when the next item, a shallower item or the end of
// the list comes, so a nested list is written inside its parent's open item.
class ListWriter {
public:
    explicit ListWriter(QString &out) : _out(out) {}

    bool isOpen() const { return !_levels.empty(); }

    void item(const QString &type, int level, const QString &html)
    {
        const QString tag = type == QLatin1String("ordered") ? QStringLiteral("ol") : QStringLiteral("ul");
        // A list may deepen by only one level per item: with one level open, an item at level 3
        // gives clamp(4, 1, 2) = 2, and the first item of a list starts at depth 1 whatever its
        // indent.
        const int target = std::clamp(level + 1, 1, int(_levels.size()) + 1);
        while (int(_levels.size()) > target)
            closeInnermost();
        // At the top level a switch between bullets and numbers ends the list, and the loop below
        // opens a new one with the other tag.
        if (target == 1 && _levels.size() == 1 && _levels.back().tag != tag)
            closeInnermost();
        // Runs at most once, given the clamp above. The parent's item is left open on purpose, so
        // the nested list lands inside it.
        while (int(_levels.size()) < target) {
            _out += QStringLiteral("<") + tag + QStringLiteral(" style=\"")
                + (_levels.empty() ? QStringLiteral("margin:0 0 12px 0;padding-left:24px")
                                   : QStringLiteral("margin:0;padding-left:24px"))
                + QStringLiteral("\">");
            _levels.push_back({tag, false});
        }
        // Ends the previous item at this depth; a level just opened has none, so nothing is
        // written.
        closeItem(_levels.back());
        // The line break gives an empty item its height.
        _out += QStringLiteral("<li>") + (html.isEmpty() ? QStringLiteral("<br>") : html);
        _levels.back().itemOpen = true;
    }

    void close()
    {
        while (!_levels.empty())
            closeInnermost();
    }

private:
    struct Level {
        QString tag;
        bool itemOpen;
    };

    void closeItem(Level &level)
    {
        if (level.itemOpen) {
            _out += QStringLiteral("</li>");
            level.itemOpen = false;
        }
    }

    // Also closes the parent's item that held the nested list. Items a, b, c at levels 0, 1, 0
    // give <ul><li>a<ul><li>b</li></ul></li><li>c, with the rest written by the next item or by
    // close.
    void closeInnermost()
    {
        closeItem(_levels.back());
        _out += QStringLiteral("</") + _levels.back().tag + QStringLiteral(">");
        _levels.pop_back();
        if (!_levels.empty())
            closeItem(_levels.back());
    }

    QString &_out;
    std::vector<Level> _levels;
};

// Each matching attribute wraps what has been built so far, so later checks end up outside: code
// is innermost and the link outermost. Bold and italic on x give <strong><em>x</em></strong>.
QString renderInline(const QString &text, const DeltaAttributes &attributes)
{
    // Escaping comes first, since afterwards it would also escape the tags added below.
    QString html = DeltaToEmailHtml::escape(text);
    if (attributes.isEmpty())
        return html;
    auto wrap = [&html](const QString &open, const QString &close) { html = open + html + close; };
    auto span = [&wrap](const QString &style) {
        wrap(QStringLiteral("<span style=\"") + style + QStringLiteral("\">"), QStringLiteral("</span>"));
    };
    if (attributes.isTrue(u"code"))
        wrap(QStringLiteral("<code>"), QStringLiteral("</code>"));
    // Only the value returned by the checking helper is written into the style; a colour or size
    // it rejects adds no span.
    if (const auto colour = safeHexColor(attributes.text(u"color")))
        span(QStringLiteral("color:") + *colour);
    if (const auto colour = safeHexColor(attributes.text(u"background")))
        span(QStringLiteral("background-color:") + *colour);
    if (const auto size = fontSizeCss(attributes.text(u"size")))
        span(QStringLiteral("font-size:") + *size);
    if (attributes.isTrue(u"strike"))
        wrap(QStringLiteral("<s>"), QStringLiteral("</s>"));
    if (attributes.isTrue(u"underline"))
        wrap(QStringLiteral("<u>"), QStringLiteral("</u>"));
    if (attributes.isTrue(u"italic"))
        wrap(QStringLiteral("<em>"), QStringLiteral("</em>"));
    if (attributes.isTrue(u"bold"))
        wrap(QStringLiteral("<strong>"), QStringLiteral("</strong>"));
    const auto script = attributes.text(u"script");
    // An absent attribute is an empty optional, which compares unequal to both names.
    if (script == QLatin1String("super"))
        wrap(QStringLiteral("<sup>"), QStringLiteral("</sup>"));
    else if (script == QLatin1String("sub"))
        wrap(QStringLiteral("<sub>"), QStringLiteral("</sub>"));
    const auto link = attributes.text(u"link");
    // A refused or empty link loses only the anchor; its text is still written.
    if (link && !link->isEmpty() && !DeltaToEmailHtml::isDangerousLink(*link))
        wrap(QStringLiteral("<a href=\"") + DeltaToEmailHtml::escapeAttribute(*link)
                 + QStringLiteral("\" style=\"color:#1A73E8;text-decoration:underline\">"),
             QStringLiteral("</a>"));
    return html;
}

struct RenderedEmbed {
    QString html;
    // Tells the renderer that the line holds block-level markup and must not be put inside a
    // paragraph.
    bool isTable = false;
};

// Embeds of another type, or with a value that is not a string, return empty HTML and leave
// nothing in the output.
RenderedEmbed renderEmbed(const DeltaOp &op)
{
    if (!op.embedValue().isString())
        return {};
    const QString value = op.embedText();
    if (op.embedType() == QLatin1String("image")) {
        if (value.isEmpty() || !DeltaToEmailHtml::isAllowedImageSource(value))
            return {};
        return {QStringLiteral("<img src=\"") + DeltaToEmailHtml::escapeAttribute(value)
                    + QStringLiteral("\" alt=\"\" style=\"max-width:100%;height:auto\">"),
                false};
    }
    // The codec's result goes in as markup and is not escaped here.
    if (op.embedType() == QLatin1String("x-email-table"))
        return {TableHtmlCodec::outgoing(value), true};
    return {};
}

bool usesColour(const Delta &operations)
{
    for (const auto &op : operations.ops()) {
        // The same check as in renderInline, so a rejected colour does not bring in the white
        // wrapper.
        if (safeHexColor(op.attributes().text(u"color")) || safeHexColor(op.attributes().text(u"background")))
            return true;
    }
    return false;
}

// Good for one document only: the output string is never reset, so each conversion needs its own
// instance.
class Renderer {
public:
    QString render(const Delta &operations)
    {
        for (const auto &op : operations.ops()) {
            if (op.isEmbed()) {
                const RenderedEmbed embed = renderEmbed(op);
                if (embed.isTable)
                    _lineHasTable = true;
                _line += embed.html;
                continue;
            }
            const QString &text = op.insertText();
            // A shortcut with the same result as the general path, where a lone newline splits
            // into two empty pieces and causes one flush.
            if (text == QLatin1String("\n")) {
                flush(op.attributes());
                continue;
            }
            const QStringList pieces = text.split(QLatin1Char('\n'));
            for (int i = 0; i < pieces.size(); ++i) {
                // The text "a\nb\nc" makes three pieces and flushes before b and before c; c stays
                // pending, so following operations can add to the same line.
                if (i > 0)
                    flush(op.attributes());
                if (!pieces.at(i).isEmpty())
                    _line += renderInline(pieces.at(i), op.attributes());
            }
        }
        // A last line without a newline has no block attributes, so it is written as a plain line.
        if (!_line.isEmpty())
            flush({});
        _lists.close();
        closeBlock();
        return _out;
    }

private:
    void closeBlock()
    {
        _out += openBlockText(_open).closing;
        _open = BlockKind::None;
    }

    void flush(const DeltaAttributes &attributes)
    {
        // The pending line is taken and cleared up front, because every branch below returns on
        // its own.
        const QString html = _line;
        const bool hasTable = _lineHasTable;
        _line.clear();
        _lineHasTable = false;

        // A table cannot stand inside a paragraph or list item, so the whole line, with any text
        // beside the table, is written bare and the newline's attributes are not used.
        if (hasTable) {
            _lists.close();
            closeBlock();
            _out += html;
            return;
        }
        const auto list = attributes.text(u"list");
        // A list type wins over quote, code, header and alignment on the same newline.
        if (list == QLatin1String("bullet") || list == QLatin1String("ordered")) {
            closeBlock();
            _lists.item(*list, indentOf(attributes), html);
            return;
        }
        _lists.close();
        // When both attributes are set, the quote wins.
        const BlockKind kind = attributes.isTrue(u"blockquote") ? BlockKind::Blockquote
            : attributes.isTrue(u"code-block")                  ? BlockKind::CodeBlock
                                                                : BlockKind::None;
        // The comparison is with rendered HTML, so three dashes in bold carry tags and stay text,
        // as do dashes in a quote or code block.
        if (html == QLatin1String("---") && kind == BlockKind::None) {
            closeBlock();
            _out += kDivider;
            return;
        }
        // Quote lines a and b become a<br>b inside one blockquote, and code lines are joined by a
        // newline.
        if (_open != BlockKind::None && _open == kind) {
            _out += openBlockText(kind).separator + html;
            return;
        }
        closeBlock();
        if (kind != BlockKind::None) {
            // The block stays open so the next line of its kind can join; closeBlock ends it
            // later.
            _out += openBlockText(kind).opening + html;
            _open = kind;
            return;
        }
        _out += paragraph(html, attributes);
    }

    static QString paragraph(const QString &html, const DeltaAttributes &attributes)
    {
        QString align;
        const auto alignment = attributes.text(u"align");
        // Only these four values reach the style attribute; others leave the alignment out.
        if (alignment == QLatin1String("left") || alignment == QLatin1String("center")
            || alignment == QLatin1String("right") || alignment == QLatin1String("justify"))
            align = QStringLiteral(";text-align:") + *alignment;
        QString indent;
        // Each level adds 16 pixels: level 2 gives 32, and the cap of 5 limits the padding to 80.
        if (const int level = indentOf(attributes); level > 0)
            indent = QStringLiteral(";padding-left:") + QString::number(level * 16) + QStringLiteral("px");
        // An empty paragraph would collapse to no height, so a blank line carries a line break.
        const QString content = html.isEmpty() ? QStringLiteral("<br>") : html;
        const auto header = attributes.integer(u"header");
        QString tag = QStringLiteral("p");
        QString style = kParagraphMargin + indent;
        // The range check also guards the array: header 2 becomes an h2 with entry 1, 19 pixels.
        // Deeper headers stay bold paragraphs, and zero or less is an ordinary one.
        if (header && *header >= 1 && *header <= 3) {
            static const char *const levelStyles[] = {"font-size:22px;font-weight:700", "font-size:19px;font-weight:700",
                                                      "font-size:16px;font-weight:700"};
            tag = QStringLiteral("h") + QString::number(*header);
            style += QStringLiteral(";") + QLatin1String(levelStyles[*header - 1]);
        } else if (header && *header >= 4) {
            style += QStringLiteral(";font-weight:700");
        }
        style += align;
        return QStringLiteral("<") + tag + QStringLiteral(" style=\"") + style + QStringLiteral("\">") + content
            + QStringLiteral("</") + tag + QStringLiteral(">");
    }

    QString _out;
    QString _line;
    bool _lineHasTable = false;
    BlockKind _open = BlockKind::None;
    // Holds a reference to _out, so a copied Renderer would write its lists into the original's
    // output.
    ListWriter _lists{_out};
};

} // namespace

QString DeltaToEmailHtml::convert(const Delta &operations)
{
    if (operations.isEmpty())
        return {};
    Renderer renderer;
    const QString html = renderer.render(operations);
    // A document with its own colours gets a white ground, so they do not depend on the reader's
    // background.
    if (usesColour(operations) && !html.isEmpty())
        return QStringLiteral("<div style=\"background:#ffffff\">") + html + QStringLiteral("</div>");
    return html;
}

// Works in one pass over the input, so an ampersand written by a replacement is never escaped
// again: a<b becomes a&lt;b.
QString DeltaToEmailHtml::escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString DeltaToEmailHtml::escapeAttribute(const QString &text)
{
    // Every replacement stands on its own character, so one pass equals the five in order.
    return escape(text);
}

bool DeltaToEmailHtml::isDangerousLink(const QString &link)
{
    // Spaces, tabs and line breaks are removed and case is folded before comparing, so "Java
    // Script:" is matched as "javascript:".
    QString compact;
    compact.reserve(link.size());
    for (const QChar c : link.trimmed().toLower()) {
        if (!c.isSpace())
            compact += c;
    }
    return compact.startsWith(QLatin1String("javascript:")) || compact.startsWith(QLatin1String("vbscript:"))
        || compact.startsWith(QLatin1String("data:text/html"));
}

bool DeltaToEmailHtml::isAllowedImageSource(const QString &source)
{
    // Only the start of the source is tested, in either case. Image data must be base64 in one of
    // the five listed formats, so an SVG data source is refused.
    static const QRegularExpression allowed(
        QStringLiteral("^(?:data:image/(?:png|jpeg|gif|webp|bmp);base64,|https?://|cid:)"),
        QRegularExpression::CaseInsensitiveOption);
    // Trimming serves the test alone; renderEmbed writes the value as it was given.
    return allowed.match(source.trimmed()).hasMatch();
}
