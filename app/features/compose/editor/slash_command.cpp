/*
 * Recognises a "/" command in the caret's line, finds the menu entries for its query and carries
 * out the chosen one on the editor. One table supplies names, icons, labels and keywords to all
 * lookups. detect yields the trigger that clearTrigger later removes; runSlashItem does not remove
 * it itself. Line styles are set through the controller, while tables, pictures and drafts are
 * left to the context's callbacks. Clearing of formatting and the empty table model are here as
 * well.
 */
#include "features/compose/editor/slash_command.h"

#include "features/compose/editor/delta_controller.h"
#include "features/compose/table/table_model.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

// Keywords must be written in lower case: the query is lowered before the comparison, the keywords
// are not.
struct ItemInfo {
    SlashItem item;
    const char *name;
    const char *icon;
    QString label;
    QStringList keywords;
};

// Row order must follow SlashItem, since infoOf uses the enum value as index; it is also the order
// of the menu.
const QList<ItemInfo> &itemTable()
{
    static const QList<ItemInfo> table = {
        {SlashItem::paragraph, "paragraph", "notes", QStringLiteral("正文"),
         {QStringLiteral("p"), QStringLiteral("text"), QStringLiteral("body"), QStringLiteral("正文"), QStringLiteral("文本"), QStringLiteral("段落")}},
        {SlashItem::heading1, "heading1", "looks_one", QStringLiteral("大标题"),
         {QStringLiteral("h1"), QStringLiteral("heading1"), QStringLiteral("title"), QStringLiteral("标题"), QStringLiteral("大标题")}},
        {SlashItem::heading2, "heading2", "looks_two", QStringLiteral("标题"),
         {QStringLiteral("h2"), QStringLiteral("heading2"), QStringLiteral("标题2"), QStringLiteral("副标题")}},
        {SlashItem::heading3, "heading3", "looks_3", QStringLiteral("小标题"),
         {QStringLiteral("h3"), QStringLiteral("heading3"), QStringLiteral("标题3"), QStringLiteral("小标题")}},
        {SlashItem::bulletList, "bulletList", "format_list_bulleted", QStringLiteral("项目符号"),
         {QStringLiteral("ul"), QStringLiteral("bullet"), QStringLiteral("list"), QStringLiteral("无序"), QStringLiteral("列表"), QStringLiteral("项目符号")}},
        {SlashItem::orderedList, "orderedList", "format_list_numbered", QStringLiteral("编号列表"),
         {QStringLiteral("ol"), QStringLiteral("ordered"), QStringLiteral("number"), QStringLiteral("有序"), QStringLiteral("编号")}},
        {SlashItem::quote, "quote", "format_quote", QStringLiteral("引用"),
         {QStringLiteral("quote"), QStringLiteral("blockquote"), QStringLiteral("引用")}},
        {SlashItem::codeBlock, "codeBlock", "code", QStringLiteral("代码块"),
         {QStringLiteral("code"), QStringLiteral("pre"), QStringLiteral("代码")}},
        {SlashItem::divider, "divider", "horizontal_rule", QStringLiteral("分隔线"),
         {QStringLiteral("hr"), QStringLiteral("divider"), QStringLiteral("line"), QStringLiteral("分隔"), QStringLiteral("分割")}},
        {SlashItem::table, "table", "table_chart_outlined", QStringLiteral("表格"),
         {QStringLiteral("table"), QStringLiteral("grid"), QStringLiteral("表格")}},
        {SlashItem::image, "image", "image_outlined", QStringLiteral("图片"),
         {QStringLiteral("img"), QStringLiteral("image"), QStringLiteral("picture"), QStringLiteral("图片"), QStringLiteral("照片")}},
        {SlashItem::aiDraft, "aiDraft", "auto_awesome", QStringLiteral("AI 起草"),
         {QStringLiteral("ai"), QStringLiteral("draft"), QStringLiteral("write"), QStringLiteral("起草"), QStringLiteral("生成"), QStringLiteral("智能")}},
    };
    return table;
}

const ItemInfo &infoOf(SlashItem item) { return itemTable().at(int(item)); }

// A null value removes a key. Alignment is separate because turning a line into plain text keeps
// it, while clearing all formatting does not.
void removeLineStyles(DeltaController &controller, int index, int length, bool withAlign)
{
    for (const char *key : {"header", "list", "blockquote", "code-block"})
        controller.formatText(index, length, QString::fromLatin1(key), QJsonValue::Null);
    if (withAlign)
        controller.formatText(index, length, QStringLiteral("align"), QJsonValue::Null);
}

} // namespace

QString SlashActionEntry::objectName() const
{
    return QStringLiteral("insert-") + SlashCommand::itemName(item);
}

QString SlashCommand::itemName(SlashItem item) { return QString::fromLatin1(infoOf(item).name); }

// Uses the moving end of the selection, not its start. In "ab\ncd" with the caret at 4 the last
// line feed before it is at 2, so the line starts at 3 and the text is "c". On the first line the
// search gives -1 and the start becomes 0.
SlashCommand::Line SlashCommand::currentLine(const DeltaController &controller)
{
    const QString text = controller.plainText();
    const int caret = std::clamp(controller.selection().extent, 0, int(text.size()));
    const QString before = text.left(caret);
    const int lineStart = int(before.lastIndexOf(QLatin1Char('\n'))) + 1;
    return {lineStart, before.mid(lineStart)};
}

// For a line starting at 10 that reads "  /h1" up to the caret, two blanks are skipped, the query
// is "h1" and the slash is at 12. A blank typed after the slash ends the command, and so does a
// 21st character. Text after the caret plays no part.
std::optional<SlashTrigger> SlashCommand::detect(const DeltaController &controller)
{
    if (!controller.selection().isCollapsed())
        return std::nullopt;
    const Line line = currentLine(controller);
    if (line.textBeforeCaret.contains(QChar::ObjectReplacementCharacter))
        return std::nullopt;
    int blanks = 0;
    while (blanks < line.textBeforeCaret.size() && line.textBeforeCaret.at(blanks).isSpace())
        ++blanks;
    const QString rest = line.textBeforeCaret.mid(blanks);
    if (!rest.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QString query = rest.mid(1);
    if (query.size() > 20 || std::any_of(query.begin(), query.end(), [](QChar c) { return c.isSpace(); }))
        return std::nullopt;
    return SlashTrigger{query, line.lineStart + blanks};
}

// A keyword matches anywhere inside it, not just at its start. The draft item is left out first,
// so without AI even an empty query does not list it.
QList<SlashItem> SlashCommand::filter(const QString &query, bool aiAvailable)
{
    const QString q = query.trimmed().toLower();
    QList<SlashItem> out;
    for (const auto &info : itemTable()) {
        if (info.item == SlashItem::aiDraft && !aiAvailable)
            continue;
        if (q.isEmpty() || std::any_of(info.keywords.begin(), info.keywords.end(), [&](const QString &k) { return k.contains(q); }))
            out.append(info.item);
    }
    return out;
}

void SlashCommand::clearTrigger(DeltaController &controller, const SlashTrigger &trigger)
{
    const int length = controller.length();
    const int start = std::clamp(trigger.start, 0, length);
    // One more than the query, for the slash: "/h1" takes 3 characters. Both values are clamped
    // because the trigger holds an offset from an earlier moment and the document may be shorter
    // by now.
    const int count = std::clamp(int(trigger.query.size()) + 1, 0, length - start);
    if (count > 0)
        controller.replaceText(start, count, QString(), DeltaController::Selection{start, start});
    else
        controller.setSelection(start, start);
}

// Built once from the item table, so the entries share its order and a new row appears here by
// itself.
const QList<SlashActionEntry> &slashEntries()
{
    static const QList<SlashActionEntry> entries = [] {
        QList<SlashActionEntry> out;
        for (const auto &info : itemTable())
            out.append({info.item, QString::fromLatin1(info.icon), info.label});
        return out;
    }();
    return entries;
}

// "列表" finds the bullet list by keyword but the ordered list by its label alone. The availability
// test is repeated for labels, or the draft entry would come back through its own label.
QList<SlashActionEntry> filterSlashEntries(const QString &query, bool aiAvailable)
{
    const QString q = query.trimmed().toLower();
    const QList<SlashItem> matched = SlashCommand::filter(query, aiAvailable);
    QList<SlashActionEntry> out;
    for (const auto &entry : slashEntries()) {
        const bool byLabel = !q.isEmpty() && entry.label.toLower().contains(q)
                             && !(entry.item == SlashItem::aiDraft && !aiAvailable);
        if (matched.contains(entry.item) || byLabel)
            out.append(entry);
    }
    return out;
}

// The context is taken by value so that its callbacks stay alive while the task is suspended. The
// controller is a plain pointer, and it is not touched after a wait. A callback that is not set
// makes its command do nothing.
QCoro::Task<> runSlashItem(SlashItem item, SlashContext context)
{
    DeltaController *controller = context.controller;
    if (!controller)
        co_return;
    const auto focus = [&context] {
        if (context.focusBody)
            context.focusBody();
    };
    const auto setLine = [controller](const char *key, const QJsonValue &value) {
        // Block keys at a collapsed caret still apply to the caret's line.
        controller->formatSelection(QString::fromLatin1(key), value);
    };
    switch (item) {
    case SlashItem::paragraph: {
        const auto s = controller->selection();
        // Alignment stays: a centred heading becomes a centred paragraph.
        removeLineStyles(*controller, s.start(), s.end() - s.start(), false);
        focus();
        break;
    }
    case SlashItem::heading1:
    case SlashItem::heading2:
    case SlashItem::heading3:
        // The level comes from the distance to heading1, so heading3 gives 3; the three heading
        // values must stay consecutive.
        setLine("header", int(item) - int(SlashItem::heading1) + 1);
        focus();
        break;
    case SlashItem::bulletList:
        setLine("list", QStringLiteral("bullet"));
        focus();
        break;
    case SlashItem::orderedList:
        setLine("list", QStringLiteral("ordered"));
        focus();
        break;
    case SlashItem::quote:
        setLine("blockquote", true);
        focus();
        break;
    case SlashItem::codeBlock:
        setLine("code-block", true);
        focus();
        break;
    case SlashItem::divider:
        // The divider is three hyphens as text on a plain line, not an embed.
        insertParagraphText(*controller, QStringLiteral("---"));
        focus();
        break;
    case SlashItem::table:
        if (context.insertTable)
            context.insertTable(3, 3);
        break;
    case SlashItem::image:
        if (context.pickImage) {
            auto task = context.pickImage();
            co_await task;
        }
        break;
    case SlashItem::aiDraft:
        if (context.aiDraft) {
            auto task = context.aiDraft();
            co_await task;
        }
        break;
    }
}

// With the caret between "abc" and "def", a feed goes in at 3 and the new line starts at 4 with
// nothing before the caret. "---\n" is then inserted there, giving "abc\n---\ndef" with the caret
// at 8, before "def".
void insertParagraphText(DeltaController &controller, const QString &text)
{
    SlashCommand::Line line = SlashCommand::currentLine(controller);
    // Text the user wrote before the caret stays on its line: the line is broken at the caret
    // first. Blanks before the caret (as left by a "/" command) are replaced.
    if (!line.textBeforeCaret.trimmed().isEmpty()) {
        const int caret = line.lineStart + int(line.textBeforeCaret.size());
        controller.replaceText(caret, 0, QStringLiteral("\n"), DeltaController::Selection{caret + 1, caret + 1});
        // The break moved the caret to a new line, so the old start and text no longer hold.
        line = SlashCommand::currentLine(controller);
    }
    const int n = int(line.textBeforeCaret.size());
    // One character past the caret is included, so the range is not empty even when nothing stands
    // before the caret. The styles go before the text is replaced, because the range is measured
    // in the old text.
    const int end = std::clamp(line.lineStart + n + 1, 0, controller.length());
    if (line.lineStart < end)
        removeLineStyles(controller, line.lineStart, end - line.lineStart, false);
    // The extra one steps over the line feed that is added after the text.
    const int caret = line.lineStart + int(text.size()) + 1;
    controller.replaceText(line.lineStart, n, text + QLatin1Char('\n'), DeltaController::Selection{caret, caret});
}

// Keys are gathered from the blocks, the text fragments and the controller's own style for the
// selection, then removed one by one over the whole range. Gathering finishes before the removal
// starts, so the blocks are not changed while they are being walked.
void clearFormatting(DeltaController &controller)
{
    const auto s = controller.selection();
    const int index = s.start(), length = s.end() - s.start();
    removeLineStyles(controller, index, length, true);
    // Then every other key found in the selection, "mail-quote" excepted.
    QStringList keys;
    const DeltaAttributes style = controller.selectionStyle();
    const QTextDocument *document = controller.textDocument();
    const QTextBlock last = document->findBlock(s.end());
    for (QTextBlock block = document->findBlock(index); block.isValid(); block = block.next()) {
        const DeltaAttributes line = DeltaController::blockAttributes(block);
        for (const auto &entry : line.entries())
            keys.append(entry.first);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Fragments that merely touch the range are passed over: for a selection from 5 to 9,
            // one covering 0 to 5 and one starting at 9 are both out. At a collapsed caret this
            // test is off and every fragment of the block counts.
            if (length > 0 && (fragment.position() >= s.end() || fragment.position() + fragment.length() <= index))
                continue;
            const DeltaAttributes here = DeltaController::attributesFrom(fragment.charFormat().property(DeltaController::kInlineAttributes));
            for (const auto &entry : here.entries())
                keys.append(entry.first);
        }
        if (block == last)
            break;
    }
    for (const auto &entry : style.entries())
        keys.append(entry.first);
    // A key found in many fragments is removed once, since each removal already covers the whole
    // selection.
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys)) {
        if (key != QStringLiteral("mail-quote"))
            controller.formatText(index, length, key, QJsonValue::Null);
    }
}

// Columns come first here, while the context's insertTable takes rows first. emptyTable(2, 3)
// makes three rows of two empty strings; negative counts are taken as 0.
MailTableModel emptyTable(int columns, int rows)
{
    QList<QStringList> cells;
    for (int r = 0; r < std::max(0, rows); ++r)
        cells.append(QStringList(std::max(0, columns), QString()));
    return MailTableModel(cells);
}
