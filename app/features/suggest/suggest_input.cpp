/*
 * Turns a stored mail into the header and body text for the suggestion prompt. build picks the
 * HTML or the plain text, stripQuote reduces it to text without the quoted mail, and build then
 * cuts it to the budget and puts the header lines on top. HTML is normally parsed into a tree,
 * where a quote is removed by its node. Markup that is too deep or too costly to parse is
 * flattened to text instead, and the quote is then found by its attribution line alone.
 */
#include "features/suggest/suggest_input.h"

#include "core/html/html_dom.h"
#include "core/util/time_utils.h"
#include "features/attachment/attachment_format.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/mail_parse_budget.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <utility>
#include <vector>

namespace {

const QSet<QString> &skippedTags()
{
    static const QSet<QString> tags{QStringLiteral("script"), QStringLiteral("style"),    QStringLiteral("head"),
                                    QStringLiteral("title"),  QStringLiteral("meta"),     QStringLiteral("noscript"),
                                    QStringLiteral("link"),   QStringLiteral("iframe"),   QStringLiteral("template"),
                                    // Foreign content, which the reading view does not show either.
                                    QStringLiteral("svg"),    QStringLiteral("math")};
    return tags;
}

// Table cells are listed too, so neighbouring cells do not run together: two cells holding a and b
// come out as a, a line break, b.
const QSet<QString> &blockTags()
{
    static const QSet<QString> tags{
        QStringLiteral("p"),      QStringLiteral("div"),     QStringLiteral("blockquote"), QStringLiteral("li"),
        QStringLiteral("tr"),     QStringLiteral("table"),   QStringLiteral("section"),    QStringLiteral("article"),
        QStringLiteral("header"), QStringLiteral("footer"),  QStringLiteral("h1"),         QStringLiteral("h2"),
        QStringLiteral("h3"),     QStringLiteral("h4"),      QStringLiteral("h5"),         QStringLiteral("h6"),
        QStringLiteral("pre"),    QStringLiteral("ul"),      QStringLiteral("ol"),         QStringLiteral("body"),
        QStringLiteral("td"),     QStringLiteral("th")};
    return tags;
}

// Runs of line breaks become one; the result is trimmed.
QString tidy(const QString &text)
{
    // Only directly adjacent breaks collapse: three in a row become one, but a line holding just a
    // space stays.
    static const QRegularExpression breaks(QStringLiteral("\n{2,}"));
    QString out = text;
    out.replace(breaks, QStringLiteral("\n"));
    return out.trimmed();
}

// The plain text of the nodes below `root`, walked in document order without recursion.
QString plainTextOf(const HtmlNode *root)
{
    QString out;
    // (node, closing): a closing entry writes the line break after a block element or a br.
    std::vector<std::pair<const HtmlNode *, bool>> stack;
    // Children go on the stack last to first, so the first child is popped first and the text
    // keeps document order.
    const auto pushChildren = [&stack](const HtmlNode *node) {
        for (const HtmlNode *child = node->lastChild(); child; child = child->previousSibling())
            stack.emplace_back(child, false);
    };
    pushChildren(root);
    while (!stack.empty()) {
        const auto [node, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            out += QLatin1Char('\n');
            continue;
        }
        if (node->isText()) {
            out += node->data();
            continue;
        }
        if (!node->isElement()) {
            // A document node has no text of its own but its children count; other non-element
            // nodes, such as comments, add nothing.
            if (node->type() == HtmlNodeType::Document)
                pushChildren(node);
            continue;
        }
        if (skippedTags().contains(node->tagName()))
            continue;
        const bool block = blockTags().contains(node->tagName());
        if (block)
            out += QLatin1Char('\n');
        // The closing entry goes below the children on the stack, so its break is written after
        // the whole subtree. A br gets only this one break, while a block also has one in front;
        // tidy merges the doubles.
        if (block || node->is(u"br"))
            stack.emplace_back(node, true);
        pushChildren(node);
    }
    return tidy(out);
}

bool hasClassToken(const HtmlNode *node, QStringView token)
{
    const QString classes = node->attribute(u"class");
    if (classes.isEmpty())
        return false;
    // Compares whole tokens: a class list of gmail_quote and x matches, while gmail_quote_x does
    // not.
    static const QRegularExpression space(QStringLiteral("[ \\t\\n\\f\\r]+"));
    return classes.split(space, Qt::SkipEmptyParts).contains(token.toString());
}

// The first element of the first quote marker that occurs: a Gmail quote, an Outlook reply
// header, a Yahoo quote, then any blockquote.
HtmlNode *findQuote(const HtmlNode *root)
{
    using Matcher = bool (*)(const HtmlNode *);
    static const Matcher matchers[] = {
        [](const HtmlNode *node) { return hasClassToken(node, u"gmail_quote"); },
        [](const HtmlNode *node) { return node->attribute(u"id") == QLatin1String("divRplyFwdMsg"); },
        [](const HtmlNode *node) { return node->attribute(u"class").contains(QLatin1String("yahoo_quoted")); },
        [](const HtmlNode *node) { return node->is(u"blockquote"); },
    };
    const QList<HtmlNode *> elements = root->descendantElements();
    // The marker loop is the outer one, so marker order beats document order. With a blockquote
    // early in the mail and a Gmail quote further down, the Gmail quote is returned and the early
    // blockquote stays in the body.
    for (Matcher matches : matchers)
        for (HtmlNode *element : elements)
            if (matches(element))
                return element;
    return nullptr;
}

// Removes `node` and everything after it in document order.
void cutFrom(HtmlNode *node, const HtmlNode *root)
{
    // Nodes are collected first and removed afterwards, because removing one during the walk would
    // break the sibling and parent links the walk follows. Example: in a div holding a, the quote
    // and c, followed by d, the quote, c and d go and a stays. Climbing stops at root, so nothing
    // outside it is touched.
    QList<HtmlNode *> doomed{node};
    for (const HtmlNode *level = node; level && level != root; level = level->parent())
        for (HtmlNode *next = level->nextSibling(); next; next = next->nextSibling())
            doomed << next;
    for (HtmlNode *gone : doomed)
        gone->remove();
}

// Keeps the lines above the first attribution line.
QString applyAttribution(const QString &text, bool *stripped)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (SuggestInputText::isAttributionLine(lines[i])) {
            *stripped = true;
            // Example: the lines Hi, On Monday she wrote:, and > old give Hi. When the attribution
            // is the very first line the result is empty, with stripped set.
            return lines.mid(0, i).join(QLatin1Char('\n')).trimmed();
        }
    }
    *stripped = false;
    return text.trimmed();
}

QString senderText(const MailRow &row)
{
    const QString name = row.name.trimmed();
    const QString address = row.sendEmail.trimmed();
    // Falls back to whichever part is present; with both blank the result is empty.
    if (address.isEmpty())
        return name;
    if (name.isEmpty())
        return address;
    return name + QStringLiteral(" <") + address + QLatin1Char('>');
}

QString recipientsText(const MailRow &row)
{
    // The structured list wins; without it the name is used, and the address only when the name is
    // blank.
    if (!row.recipient.isEmpty()) {
        QStringList parts;
        for (const Recipient &recipient : row.recipient)
            parts << recipient.display();
        return parts.join(QStringLiteral("、"));
    }
    return row.toName.trimmed().isEmpty() ? row.toEmail : row.toName;
}

QString attachmentsText(const QList<MailAttachment> &attachments)
{
    QStringList entries;
    for (const MailAttachment &attachment : attachments) {
        const QString size = formatAttachmentSize(attachment.size);
        entries << (size.isEmpty() ? attachment.displayName()
                                   : attachment.displayName() + QStringLiteral("（") + size + QStringLiteral("）"));
    }
    return entries.join(QStringLiteral("、"));
}

QString headerText(const MailRow &row)
{
    // Type 1 is a mail the user sent: only then is there a recipient line, and its state reads as
    // sent instead of read or unread.
    const bool sent = row.type == 1;
    QStringList lines;
    lines << QStringLiteral("主题：") + row.subject.trimmed();
    lines << QStringLiteral("发件人：") + senderText(row);
    if (sent)
        lines << QStringLiteral("收件人：") + recipientsText(row);
    lines << QStringLiteral("时间：") + TimeUtils::formatDetailTime(row.createTime);
    // The names are appended after arg has run, so a percent sign in a file name is never taken
    // for a placeholder.
    if (!row.attList.isEmpty())
        lines << QStringLiteral("附件（%1）：").arg(row.attList.size()) + attachmentsText(row.attList);
    QStringList state;
    // The field runs against its name: 0 means unread, and other values mean read.
    state << (sent ? QStringLiteral("已发送") : row.unread != 0 ? QStringLiteral("已读") : QStringLiteral("未读"));
    if (row.isStar == 1)
        state << QStringLiteral("已加星标");
    lines << QStringLiteral("当前状态：") + state.join(QStringLiteral(" · "));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

namespace SuggestInputText {

bool isAttributionLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return false;
    static const QRegularExpression original(QStringLiteral("-{2,}\\s*Original Message\\s*-{2,}"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The Original Message pattern may match anywhere in the line, while the other forms are tied
    // to its start. The word On must match in case, but the ending wrote: may be in any case.
    return trimmed.startsWith(QStringLiteral("-----原始邮件-----")) || original.match(trimmed).hasMatch()
           || (trimmed.startsWith(QStringLiteral("在 ")) && trimmed.endsWith(QStringLiteral("写道：")))
           || (trimmed.startsWith(QStringLiteral("On ")) && trimmed.toLower().endsWith(QStringLiteral("wrote:")));
}

// Writes through stripped unconditionally, so it must not be null.
QString stripQuote(const QString &html, const QString &text, bool *stripped)
{
    *stripped = false;
    const QString trimmedHtml = html.trimmed();
    if (trimmedHtml.isEmpty())
        return text.trimmed().isEmpty() ? QString() : applyAttribution(text.trimmed(), stripped);
    auto asPlainText = [&] {
        // No tree is walked on this path, so skippedTags does not apply and script and style
        // elements are taken out by pattern first. One that is never closed is removed up to the
        // end of the input.
        static const QRegularExpression scripts(
            QStringLiteral("<(script|style)\\b[^>]{0,200}>[\\s\\S]*?(?:</\\1\\s*>|$)"),
            QRegularExpression::CaseInsensitiveOption);
        QString cleaned = trimmedHtml;
        cleaned.replace(scripts, QStringLiteral("\n"));
        return applyAttribution(HtmlDepthGuard::plainText(cleaned), stripped);
    };
    if (HtmlDepthGuard::exceedsLimit(trimmedHtml))
        return asPlainText();
    // Built on the UI thread: a parse that would build more than an ordinary source of its
    // length (the formatting-element amplification) reads the text instead.
    const std::unique_ptr<HtmlDocument> fragment =
        HtmlDocument::parseFragment(trimmedHtml, QStringLiteral("body"), interactiveParseBudget(trimmedHtml));
    if (fragment && fragment->overBudget())
        return asPlainText();
    if (!fragment || !fragment->root())
        return {};
    // A marker hit returns at once; attribution lines are searched only when no marker is found. A
    // body that is nothing but a quote gives an empty string with stripped set.
    if (HtmlNode *quote = findQuote(fragment->root())) {
        cutFrom(quote, fragment->root());
        *stripped = true;
        return plainTextOf(fragment->root());
    }
    return applyAttribution(plainTextOf(fragment->root()), stripped);
}

} // namespace SuggestInputText

SuggestInput SuggestInput::build(const MailRow &row)
{
    SuggestInput input;
    input.attachmentCount = int(row.attList.size());
    QString body;
    try {
        const QString html = row.content.value_or(QString());
        const QString text = row.text.value_or(QString());
        body = SuggestInputText::stripQuote(html, html.trimmed().isEmpty() ? text : QString(), &input.quoteStripped);
    } catch (...) {
        // The flag may already be set when an exception arrives, so it is reset together with the
        // body.
        body.clear();
        input.quoteStripped = false;
    }
    // Sizes here are UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as two.
    const int length = int(body.size());
    input.bodyChars = length;
    QString shown;
    if (length <= bodyBudget) {
        shown = body;
        input.includedChars = length;
    } else {
        // Head and tail add up to the budget, so they cannot overlap in a longer body. Example: of
        // 10000 units the first 6000 and the last 2000 are kept and the 2000 between them are left
        // out.
        input.truncated = true;
        // Cut on whole characters: a surrogate pair is never split.
        QString head = body.left(headChars);
        if (!head.isEmpty() && head.back().isHighSurrogate())
            head.chop(1);
        QString tail = body.right(tailChars);
        if (!tail.isEmpty() && tail.front().isLowSurrogate())
            tail.remove(0, 1);
        // Each arg call fills the lowest marker still open, so the calls must stay in the order of
        // %1 to %5.
        const QString notice = QStringLiteral("\n……（来信正文过长，已截断：原文 %1 字，你看到的是开头 %2 字与结尾 %3 字（合计 %4 字），"
                                              "中间省略 %5 字）……\n")
                                   .arg(length)
                                   .arg(headChars)
                                   .arg(tailChars)
                                   .arg(bodyBudget)
                                   .arg(length - bodyBudget);
        shown = head + QLatin1Char('\n') + notice + QLatin1Char('\n') + tail;
        // Counted after the surrogate trims, so the value lies between 7998 and 8000.
        input.includedChars = int(head.size() + tail.size());
    }
    // The budget covers the body alone; header, separator and cut notice come on top of it.
    input.text = headerText(row) + QLatin1Char('\n') + QString(25, QChar(0x2500)) + QLatin1Char('\n') + shown;
    return input;
}
