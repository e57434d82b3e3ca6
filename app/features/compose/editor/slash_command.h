#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class DeltaController;
class MailTableModel;

// The block commands of the "/" menu and the toolbar's insert buttons, in menu order.
enum class SlashItem {
    paragraph,
    heading1,
    heading2,
    heading3,
    bulletList,
    orderedList,
    quote,
    codeBlock,
    divider,
    table,
    image,
    aiDraft,
};

// An active "/" command: the text typed after the slash and the slash's offset.
struct SlashTrigger {
    QString query;
    int start = 0;
    bool operator==(const SlashTrigger &) const = default;
};

// What the commands act on; the compose page fills in its actions.
struct SlashContext {
    DeltaController *controller = nullptr;
    std::function<void()> focusBody;
    std::function<void(int rows, int columns)> insertTable;
    std::function<QCoro::Task<>()> pickImage;
    std::function<QCoro::Task<>()> aiDraft;
};

struct SlashActionEntry {
    SlashItem item;
    QString icon;  // Material icon name
    QString label; // shown text (Chinese only)
    // The control id "insert-<name>".
    QString objectName() const;
};

namespace SlashCommand {

struct Line {
    int lineStart = 0;
    QString textBeforeCaret;
};

QString itemName(SlashItem item);
// The caret's line start and the text from there to the caret.
Line currentLine(const DeltaController &controller);
// The "/" command at a collapsed caret: the first non-blank of the line, no embed before the
// caret on the line, a query of at most 20 characters without white space.
std::optional<SlashTrigger> detect(const DeltaController &controller);
// Items whose keywords contain the trimmed, lower-cased query; all candidates for an empty one.
QList<SlashItem> filter(const QString &query, bool aiAvailable);
// Removes the "/" and the query and puts the caret where the slash was.
void clearTrigger(DeltaController &controller, const SlashTrigger &trigger);

} // namespace SlashCommand

const QList<SlashActionEntry> &slashEntries();
// The entries matching a query, in menu order; labels count as well as keywords.
QList<SlashActionEntry> filterSlashEntries(const QString &query, bool aiAvailable);
// Runs one command on the context (see the table of the menu's actions).
QCoro::Task<> runSlashItem(SlashItem item, SlashContext context);

// Puts text on its own plain line at the caret; the caret goes to the start of the next line.
// Text before the caret stays on its own line; blanks before it are replaced.
void insertParagraphText(DeltaController &controller, const QString &text);
// Removes every attribute but "mail-quote" from the selection.
void clearFormatting(DeltaController &controller);
// rows × columns empty cells.
MailTableModel emptyTable(int columns, int rows);
