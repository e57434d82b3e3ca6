/*
 * Keeps a Delta document inside a QTextDocument and maps edits between the two. Each line is a
 * text block whose line attributes are stored as JSON in a block format property; inline
 * attributes and embeds are stored the same way in character formats. These stored properties are
 * the truth, and the visible look is derived from them by charFormatFor and applyBlockAttributes.
 * Edits run inside an EditScope, change blocks and text, then call rebuildLists so the QTextList
 * objects match the "list" attributes again. document() reads the properties back into operations.
 */
#include "features/compose/editor/delta_controller.h"

#include "core/text/gated_text_document.h"
#include "features/compose/editor/text_styles.h"

#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <algorithm>

namespace {

constexpr QChar kObject = QChar::ObjectReplacementCharacter;

// Decides where an attribute lives: the keys named here belong to the line, and a key not named
// here is treated as inline. A new line attribute has to be added here, or it would be stored on
// the text.
const QStringList &blockKeys()
{
    static const QStringList keys = {QStringLiteral("header"),     QStringLiteral("list"),
                                     QStringLiteral("indent"),     QStringLiteral("align"),
                                     QStringLiteral("blockquote"), QStringLiteral("code-block"),
                                     QStringLiteral("mail-quote"), QStringLiteral("direction")};
    return keys;
}

// One operation may hold text and line ends together, so its attributes can mix both kinds. From
// {bold: true, header: 1}, block = true gives {header: 1} and block = false gives {bold: true}.
DeltaAttributes splitAttributes(const DeltaAttributes &attributes, bool block)
{
    DeltaAttributes out;
    for (const auto &[key, value] : attributes.entries()) {
        if (DeltaController::isBlockKey(key) == block)
            out.insert(key, value);
    }
    return out;
}

// A key missing from b reads as Undefined, which doesn't equal a stored value, so the key drops
// out. {bold: true, italic: true} and {bold: true} leave {bold: true}.
DeltaAttributes common(const DeltaAttributes &a, const DeltaAttributes &b)
{
    DeltaAttributes out;
    for (const auto &[key, value] : a.entries()) {
        if (b.value(key) == value)
            out.insert(key, value);
    }
    return out;
}

// Null, undefined and false all mean "take the attribute away", so formatText removes the key
// rather than storing false.
bool isRemoval(const QJsonValue &value) { return value.isNull() || value.isUndefined() || value == QJsonValue(false); }

// Undoes the wrapping done in embedFormat: QJsonDocument holds only an array or an object at the
// top, so a bare value is stored as a one-element array. A property that can't be read gives an
// empty text.
QJsonValue embedValueFrom(const QVariant &property)
{
    const QJsonArray wrapper = QJsonDocument::fromJson(property.toString().toUtf8()).array();
    return wrapper.isEmpty() ? QJsonValue(QString()) : wrapper.at(0);
}

const QString kMonospace = QStringLiteral("monospace");

} // namespace

// Groups the steps of one edit into one undo step and one change notification.
class DeltaController::EditScope {
public:
    // The cursor is held by reference and used again in the destructor, so it must be declared
    // before the scope. Scopes may nest; only the outermost one notifies.
    EditScope(DeltaController *owner, QTextCursor &cursor) : _owner(owner), _cursor(cursor)
    {
        ++_owner->_editDepth;
        _cursor.beginEditBlock();
    }
    ~EditScope()
    {
        // Ending the edit block makes the document report its change, and that has to arrive while
        // the depth is still above zero. onContentsChange then only sets the flag, and the single
        // contentChanged follows below. With the two steps swapped, the report would be sent on
        // directly.
        _cursor.endEditBlock();
        if (--_owner->_editDepth == 0 && _owner->_changedInEdit) {
            _owner->_changedInEdit = false;
            emit _owner->contentChanged();
        }
    }

private:
    DeltaController *_owner;
    QTextCursor &_cursor;
};

DeltaController::DeltaController(const Delta &document, QObject *parent) : QObject(parent)
{
    // The editor draws its images itself (embeds); the document never loads anything, whatever a
    // quoted mail or a paste carried in.
    _document = new GatedTextDocument(this);
    _document->setDocumentMargin(0);
    _cursor = QTextCursor(_document);
    connect(_document, &QTextDocument::contentsChanged, this, &DeltaController::onContentsChange);
    connect(_document, &QTextDocument::undoAvailable, this, &DeltaController::undoAvailableChanged);
    connect(_document, &QTextDocument::redoAvailable, this, &DeltaController::redoAvailableChanged);
    setDocument(document);
}

DeltaController::~DeltaController() = default;

bool DeltaController::isBlockKey(QStringView key)
{
    for (const auto &k : blockKeys()) {
        if (k == key)
            return true;
    }
    return false;
}

QString DeltaController::canonicalText(const DeltaAttributes &attributes)
{
    // No attributes are stored as no text at all, so plain text keeps a format without the
    // property. QJsonObject sorts its keys, so maps that differ only in order give the same text;
    // formats then compare equal and Qt can keep the text in one fragment.
    if (attributes.isEmpty())
        return {};
    QJsonObject object;
    for (const auto &[key, value] : attributes.entries())
        object.insert(key, value);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

DeltaAttributes DeltaController::attributesFrom(const QVariant &property)
{
    DeltaAttributes out;
    const QString text = property.toString();
    if (text.isEmpty())
        return out;
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

DeltaAttributes DeltaController::blockAttributes(const QTextBlock &block)
{
    return attributesFrom(block.blockFormat().property(kBlockAttributes));
}

// Builds the look of a piece of text from its own attributes and those of its line. Later settings
// overwrite earlier ones, so the order is the precedence: the line's look first, then inline
// styles, then a link's colour, and an explicit color or background last. Only the inline
// attributes are stored in the format; the line's stay with the block, so restyleBlock can work
// the look out again when the line changes.
QTextCharFormat DeltaController::charFormatFor(const DeltaAttributes &inlineAttributes, const DeltaAttributes &block)
{
    QTextCharFormat format;
    const QString canonical = canonicalText(inlineAttributes);
    if (!canonical.isEmpty())
        format.setProperty(kInlineAttributes, canonical);

    // Header 2 takes sizes[1], 22 pixels, and a level above 6 uses the last entry, 13. The lower
    // bound keeps 0 or a negative level from indexing before the table.
    if (const auto level = block.integer(u"header"); level && *level >= 1) {
        static const int sizes[] = {26, 22, 18, 16, 14, 13};
        format.setProperty(QTextFormat::FontPixelSize, sizes[std::min(*level, 6) - 1]);
        format.setFontWeight(QFont::Bold);
    }
    if (block.isTrue(u"code-block"))
        format.setFontFamilies(QStringList{kMonospace});
    if (block.isTrue(u"blockquote"))
        format.setForeground(QColor(0x8a, 0x90, 0x9a));

    if (inlineAttributes.isTrue(u"bold"))
        format.setFontWeight(QFont::Bold);
    if (inlineAttributes.isTrue(u"italic"))
        format.setFontItalic(true);
    if (inlineAttributes.isTrue(u"underline"))
        format.setFontUnderline(true);
    if (inlineAttributes.isTrue(u"strike"))
        format.setFontStrikeOut(true);
    if (inlineAttributes.isTrue(u"code")) {
        format.setFontFamilies(QStringList{kMonospace});
        format.setBackground(QColor(127, 127, 127, 40)); // readable on light and dark
    }
    const auto script = inlineAttributes.text(u"script");
    if (script == QStringLiteral("super"))
        format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (script == QStringLiteral("sub"))
        format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (fontSizeCss(inlineAttributes.text(u"size")))
        format.setProperty(QTextFormat::FontPixelSize, inlineAttributes.text(u"size")->toInt());
    if (const auto link = inlineAttributes.text(u"link")) {
        format.setAnchor(true);
        format.setAnchorHref(*link);
        format.setFontUnderline(true);
        format.setForeground(QColor(0x1a, 0x73, 0xe8));
    }
    if (const auto color = safeHexColor(inlineAttributes.text(u"color")))
        format.setForeground(QColor(*color));
    if (const auto background = safeHexColor(inlineAttributes.text(u"background")))
        format.setBackground(QColor(*background));
    return format;
}

QTextCharFormat DeltaController::embedFormat(const QString &type, const QJsonValue &value, const DeltaAttributes &attributes)
{
    QTextCharFormat format;
    // The custom object type is what marks this character as an embed. The other methods test it
    // to leave embeds out of text styling, which would replace this format and lose the stored
    // type and value.
    format.setObjectType(kEmbedObjectType);
    format.setProperty(kEmbedType, type);
    format.setProperty(kEmbedValue, QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)));
    const QString canonical = canonicalText(attributes);
    if (!canonical.isEmpty())
        format.setProperty(kInlineAttributes, canonical);
    return format;
}

// Three cases: silent while setDocument loads, remembered while an EditScope is open, and passed
// on at once otherwise, as for typing in a view or an undo.
void DeltaController::onContentsChange()
{
    if (_loading)
        return;
    if (_editDepth > 0)
        _changedInEdit = true;
    else
        emit contentChanged();
}

void DeltaController::setDocument(const Delta &document)
{
    // Loading isn't an edit: _loading mutes the notifications of the single steps, and switching
    // undo off clears the history, so undo can't lead back into the previous document. Both are
    // restored before the two signals at the end, which are sent even when the new content equals
    // the old.
    _loading = true;
    _document->setUndoRedoEnabled(false);
    _document->clear();
    QTextCursor cursor(_document);
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setBlockCharFormat(QTextCharFormat());
    QList<DeltaOp> ops = document.ops();
    if (ops.isEmpty())
        ops = Delta::emptyDocument().ops();
    insertOps(cursor, ops, true);
    // Must follow insertOps, since it reads the "list" attributes of the finished lines, and must
    // come before undo is switched on again so that it leaves no undo step.
    rebuildLists();
    _document->setUndoRedoEnabled(true);
    _loading = false;
    _cursor = QTextCursor(_document);
    emit contentChanged();
    emit selectionChanged();
}

void DeltaController::insertOps(QTextCursor &cursor, const QList<DeltaOp> &ops, bool lastLineEndsDocument)
{
    for (int i = 0; i < ops.size(); ++i) {
        const DeltaOp &op = ops.at(i);
        if (op.isEmbed()) {
            cursor.insertText(QString(kObject), embedFormat(op.embedType(), op.embedValue(), op.attributes()));
            continue;
        }
        // "a\nb\n" splits into "a", "b" and "". Each piece but the last is followed by a line
        // feed, so a text without one gives a single piece and never closes a line.
        const QStringList pieces = op.insertText().split(QLatin1Char('\n'));
        const DeltaAttributes inlineAttributes = splitAttributes(op.attributes(), false);
        const DeltaAttributes lineAttributes = splitAttributes(op.attributes(), true);
        for (int p = 0; p < pieces.size(); ++p) {
            // A line's attributes arrive only with its line feed, after its text. The text is
            // styled for the attributes the block has now, and applyBlockAttributes restyles it
            // once the line feed is reached.
            if (!pieces.at(p).isEmpty())
                cursor.insertText(pieces.at(p), charFormatFor(inlineAttributes, blockAttributes(cursor.block())));
            if (p == pieces.size() - 1)
                break;
            // A line feed: it ends the cursor's line with this operation's line attributes.
            const bool documentEnd = lastLineEndsDocument && i == ops.size() - 1 && p == pieces.size() - 2
                                     && pieces.last().isEmpty();
            // A QTextDocument always has a last block, which already stands for the final line
            // end. Closing that block instead of inserting another makes "a\nb\n" two lines;
            // otherwise an empty third line would follow.
            if (documentEnd) {
                applyBlockAttributes(cursor.block(), lineAttributes);
                break;
            }
            // When the insertion splits a line, the part behind the cursor keeps the old line's
            // format, and the operation's attributes go to the block before it, the line just
            // ended.
            const QTextBlockFormat rest = cursor.blockFormat();
            cursor.insertBlock(rest, cursor.block().charFormat());
            applyBlockAttributes(cursor.block().previous(), lineAttributes);
        }
    }
}

// Writes a line's stored attributes and its look together, so the two can't drift apart. It starts
// from the present block format, so properties not set here, such as list membership, stay;
// callers that may have changed "list" run rebuildLists afterwards. Clamping affects the look
// only: header 9 is stored as 9 and shown as heading level 6.
void DeltaController::applyBlockAttributes(const QTextBlock &block, const DeltaAttributes &attributes)
{
    QTextBlockFormat format = block.blockFormat();
    const QString canonical = canonicalText(attributes);
    if (canonical.isEmpty())
        format.clearProperty(kBlockAttributes);
    else
        format.setProperty(kBlockAttributes, canonical);

    const auto align = attributes.text(u"align");
    // Anything but the three named values, including no value, means left. AlignAbsolute keeps
    // that on the left side in right-to-left lines too, where Qt would otherwise mirror it.
    format.setAlignment(align == QStringLiteral("center")    ? Qt::AlignHCenter
                        : align == QStringLiteral("right")   ? Qt::AlignRight
                        : align == QStringLiteral("justify") ? Qt::AlignJustify
                                                             : Qt::AlignLeft | Qt::AlignAbsolute);
    const int indent = std::clamp(attributes.integer(u"indent").value_or(0), 0, 8);
    // A list line gets its indent from its QTextList, set in rebuildLists; setting it here as well
    // would indent it twice.
    format.setIndent(attributes.text(u"list") ? 0 : indent);
    format.setHeadingLevel(std::clamp(attributes.integer(u"header").value_or(0), 0, 6));
    format.setLeftMargin(attributes.isTrue(u"blockquote") ? 14 : 0);
    if (attributes.isTrue(u"code-block"))
        format.setBackground(QColor(127, 127, 127, 28));
    else
        format.clearBackground();
    format.setLayoutDirection(attributes.text(u"direction") == QStringLiteral("rtl") ? Qt::RightToLeft : Qt::LayoutDirectionAuto);

    QTextCursor cursor(block);
    cursor.setBlockFormat(format);
    cursor.setBlockCharFormat(charFormatFor({}, attributes));
    // Qt drops the line's layout on a block character format change without laying it out
    // again: a view would show nothing there until something else relayouts it (a loaded
    // draft stayed blank until a resize or a key press).
    _document->markContentsDirty(block.position(), block.length());
    // Comes last because it reads the line's attributes back from the block format set above.
    restyleBlock(block);
}

void DeltaController::restyleBlock(const QTextBlock &block)
{
    const DeltaAttributes line = blockAttributes(block);
    // Changes are collected first and applied after the loop, because setting a format can split
    // or join fragments and upset the iteration over them.
    QList<std::pair<int, int>> ranges;
    QList<QTextCharFormat> formats;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat current = fragment.charFormat();
        if (current.objectType() == kEmbedObjectType)
            continue;
        // Worked out from the stored inline attributes, not from the current look, so what a
        // former header or code line had added disappears. Bold text in a line that is no longer a
        // header stays bold, because bold is stored on the text.
        const QTextCharFormat wanted = charFormatFor(attributesFrom(current.property(kInlineAttributes)), line);
        if (wanted != current) {
            ranges.append({fragment.position(), fragment.length()});
            formats.append(wanted);
        }
    }
    QTextCursor cursor(_document);
    for (int i = 0; i < ranges.size(); ++i) {
        cursor.setPosition(ranges.at(i).first);
        cursor.setPosition(ranges.at(i).first + ranges.at(i).second, QTextCursor::KeepAnchor);
        cursor.setCharFormat(formats.at(i));
    }
}

void DeltaController::rebuildLists()
{
    // Lines with "list" that follow each other form one run; within a run each indent level
    // has its own QTextList, restarted when the style changes or a shallower item ends it.
    struct Level {
        int indent;
        QString style;
        QTextList *list;
    };
    // The open levels of the current run, from shallow to deep, with strictly growing indents.
    // claimed holds the lists already given to a run in this pass.
    QList<Level> stack;
    QSet<QTextList *> claimed;
    for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
        const DeltaAttributes attributes = blockAttributes(block);
        const auto style = attributes.text(u"list");
        QTextList *current = block.textList();
        if (!style) {
            // A line without "list" ends the run, so items after it start new lists and numbering
            // begins again.
            stack.clear();
            if (current) {
                current->remove(block);
                QTextCursor cursor(block);
                // QTextList::remove adds the list's indent to the block, so the line's own indent
                // has to be set again.
                QTextBlockFormat format = block.blockFormat();
                format.setIndent(std::clamp(attributes.integer(u"indent").value_or(0), 0, 8));
                cursor.setBlockFormat(format);
            }
            continue;
        }
        const int indent = std::clamp(attributes.integer(u"indent").value_or(0), 0, 8);
        // For items at indents 0, 1, 0 the third drops level 1 and continues the list of the
        // first. A later item at indent 1 then finds no open level and starts a new list.
        while (!stack.isEmpty() && stack.last().indent > indent)
            stack.removeLast();
        QTextList *wanted = nullptr;
        if (!stack.isEmpty() && stack.last().indent == indent && stack.last().style == *style) {
            wanted = stack.last().list;
        } else {
            // Same indent but another style: the old level is replaced, so a bullet after numbered
            // items starts its own list.
            if (!stack.isEmpty() && stack.last().indent == indent)
                stack.removeLast();
            QTextListFormat listFormat;
            // Bullets repeat every three levels: indent 4 gives 4 % 3 = 1, a circle like indent 1.
            // A style other than "ordered" is shown as a bullet.
            listFormat.setStyle(*style == QStringLiteral("ordered") ? QTextListFormat::ListDecimal
                                : indent % 3 == 0                    ? QTextListFormat::ListDisc
                                : indent % 3 == 1                    ? QTextListFormat::ListCircle
                                                                     : QTextListFormat::ListSquare);
            listFormat.setIndent(indent + 1);
            // Keeping a fitting list avoids needless changes to the document on each edit. A list
            // claimed by an earlier run can't be reused: when a plain line splits a list in two,
            // the first part keeps it and the second gets its own.
            if (current && !claimed.contains(current) && current->format() == listFormat) {
                wanted = current;
            } else {
                if (current)
                    current->remove(block);
                QTextCursor cursor(block);
                wanted = cursor.createList(listFormat);
                // createList has already put the block into the new list, so the step at the end
                // of the loop has nothing left to do.
                current = wanted;
            }
            claimed.insert(wanted);
            stack.append({indent, *style, wanted});
        }
        if (current != wanted) {
            if (current)
                current->remove(block);
            wanted->add(block);
        }
    }
}

// The reverse of insertOps: text and embeds come from the fragments, and each block adds its line
// end with the line's attributes. The last block does so too, so the result always ends in "\n",
// as Delta::load demands. How Qt cuts the text into fragments doesn't matter, since append joins
// equal neighbours.
Delta DeltaController::document() const
{
    Delta out;
    for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
        const DeltaAttributes line = blockAttributes(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString text = fragment.text();
            const DeltaAttributes attributes = attributesFrom(format.property(kInlineAttributes));
            if (format.objectType() == kEmbedObjectType) {
                const QString type = format.property(kEmbedType).toString();
                const QJsonValue value = embedValueFrom(format.property(kEmbedValue));
                // Equal embeds side by side share one format and can arrive as one fragment, for
                // instance two U+FFFC for the same image twice. Each character becomes its own
                // embed; any other character that took on the format is kept as plain text.
                for (QChar c : text) {
                    if (c == kObject)
                        out.append(DeltaOp::embed(type, value, attributes));
                    else
                        out.append(DeltaOp::text(QString(c)));
                }
                continue;
            }
            // A soft line break typed into the view ends a line like the line's own end.
            const QStringList parts = text.split(QChar::LineSeparator);
            // "a", a soft break and "b" in one block become two lines in the result, both with the
            // block's line attributes.
            for (int i = 0; i < parts.size(); ++i) {
                out.append(DeltaOp::text(parts.at(i), attributes));
                if (i + 1 < parts.size())
                    out.append(DeltaOp::text(QStringLiteral("\n"), line));
            }
        }
        out.append(DeltaOp::text(QStringLiteral("\n"), line));
    }
    return out;
}

// characterCount includes the end of the last block, so this equals the length of document(): 1
// when empty. The last valid caret position is therefore length() - 1.
int DeltaController::length() const { return _document->characterCount(); }

QString DeltaController::plainText() const
{
    QString text = _document->toPlainText();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text + QLatin1Char('\n');
}

DeltaController::Selection DeltaController::selection() const { return {_cursor.anchor(), _cursor.position()}; }

void DeltaController::setSelection(int base, int extent)
{
    // The caret may stand before the final line end but not behind it. With "ab\n" the length is 3
    // and positions run from 0 to 2.
    const int last = std::max(0, length() - 1);
    base = std::clamp(base, 0, last);
    extent = std::clamp(extent, 0, last);
    if (base == _cursor.anchor() && extent == _cursor.position())
        return;
    _cursor.setPosition(base);
    _cursor.setPosition(extent, QTextCursor::KeepAnchor);
    emit selectionChanged();
}

void DeltaController::adoptCursor(const QTextCursor &cursor)
{
    // Compared before the assignment below overwrites the old ends. The cursor is taken over in
    // either case, but the signal is sent only when an end moved.
    const bool moved = cursor.anchor() != _cursor.anchor() || cursor.position() != _cursor.position();
    _cursor = cursor;
    if (moved)
        emit selectionChanged();
}

// Removes a range and leaves the cursor at its start, ready for the insertion that follows. The
// bounds are clamped so the final line end always stays: in "ab\n", index 1 with length 5 removes
// only the "b".
void DeltaController::removeRange(QTextCursor &cursor, int index, int length)
{
    const int last = this->length() - 1;
    index = std::clamp(index, 0, last);
    length = std::clamp(length, 0, last - index);
    cursor.setPosition(index);
    if (length == 0)
        return;
    // The joined line keeps the attributes of the last line end that stays, as removing the
    // line ends before it would leave them.
    const QTextBlock lastBlock = _document->findBlock(index + length);
    // Both must be read before the removal, which merges the blocks. Removing the line end between
    // a header "a" and a list item "b" gives the list item "ab".
    const bool joinsLines = lastBlock != _document->findBlock(index);
    const DeltaAttributes kept = blockAttributes(lastBlock);
    cursor.setPosition(index + length, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (joinsLines)
        applyBlockAttributes(cursor.block(), kept);
}

// Lists are put right before the selection is set, so listeners of selectionChanged meet a
// finished document. The callers still hold their EditScope here, so that signal comes before
// contentChanged.
void DeltaController::finishReplace(std::optional<Selection> selection, int fallbackCaret)
{
    rebuildLists();
    if (selection)
        setSelection(*selection);
    else
        setSelection(fallbackCaret, fallbackCaret);
}

void DeltaController::replaceText(int index, int length, const QString &text, std::optional<Selection> selection)
{
    QTextCursor cursor(_document);
    {
        EditScope scope(this, cursor);
        removeRange(cursor, index, length);
        // An empty text gives one empty piece, so nothing is inserted and the call is a plain
        // deletion.
        const QStringList pieces = text.split(QLatin1Char('\n'));
        for (int i = 0; i < pieces.size(); ++i) {
            // The new line takes over the current line's format with its attributes: a "\n"
            // inserted into the list item "ab" at 1 gives the two list items "a" and "b". Inserted
            // text itself carries no inline attributes.
            if (i > 0)
                cursor.insertBlock(cursor.blockFormat(), cursor.block().charFormat());
            if (!pieces.at(i).isEmpty())
                cursor.insertText(pieces.at(i), charFormatFor({}, blockAttributes(cursor.block())));
        }
        finishReplace(selection, cursor.position());
    }
}

void DeltaController::replaceEmbed(int index, int length, const QString &type, const QJsonValue &value,
                                   std::optional<Selection> selection)
{
    QTextCursor cursor(_document);
    EditScope scope(this, cursor);
    removeRange(cursor, index, length);
    // The embed fills a single position, so the cursor now stands right after it, and that is the
    // caret when no selection is given.
    cursor.insertText(QString(kObject), embedFormat(type, value));
    finishReplace(selection, cursor.position());
}

void DeltaController::replaceOps(int index, int length, const Delta &ops, std::optional<Selection> selection)
{
    QTextCursor cursor(_document);
    EditScope scope(this, cursor);
    // Replacing through the document's end: the operations' last line end becomes the
    // document's own.
    const bool toEnd = index + length >= this->length();
    removeRange(cursor, index, length);
    // removeRange has left the document's last line end in place even when the range covered it.
    // Replacing all of "ab\n" with "x\n" must therefore let the new "\n" close that remaining
    // line; inserted as a further one it would leave an empty line behind. toEnd is worked out
    // before the removal because length() shrinks with it.
    const bool endsWithLine = !ops.isEmpty() && ops.ops().last().isText() && ops.ops().last().insertText().endsWith(QLatin1Char('\n'));
    insertOps(cursor, ops.ops(), toEnd && endsWithLine);
    finishReplace(selection, cursor.position());
}

// Takes one of three ways: a line attribute goes to whole lines, an inline attribute with no
// length to the caret's typing format, and an inline attribute with a length to the text in the
// range.
void DeltaController::formatText(int index, int length, const QString &key, const QJsonValue &value)
{
    const int last = this->length() - 1;
    index = std::clamp(index, 0, last);
    length = std::clamp(length, 0, last - index);
    const bool remove = isRemoval(value);

    if (isBlockKey(key)) {
        QTextCursor cursor(_document);
        EditScope scope(this, cursor);
        QTextBlock block = _document->findBlock(index);
        // The line holding the range's end is included, even when the range stops at its very
        // start. With length 0 both ends lie in the same line, which is then formatted.
        const QTextBlock lastBlock = _document->findBlock(index + length);
        while (block.isValid()) {
            DeltaAttributes attributes = blockAttributes(block);
            if (remove)
                attributes.remove(key);
            else
                attributes.insert(key, value);
            applyBlockAttributes(block, attributes);
            if (block == lastBlock)
                break;
            block = block.next();
        }
        rebuildLists();
        return;
    }

    if (length == 0) {
        // Without a range only the format for the next typed text can change, and that exists only
        // at the caret. The document stays as it is, so selectionChanged is sent here and not
        // contentChanged.
        if (index != _cursor.position() || _cursor.hasSelection())
            return;
        QTextCharFormat pending = _cursor.charFormat();
        // Right behind an embed the cursor reports the embed's format. Starting from an empty
        // format keeps typed text from being marked as an embed.
        if (pending.objectType() == kEmbedObjectType)
            pending = QTextCharFormat();
        DeltaAttributes attributes = attributesFrom(pending.property(kInlineAttributes));
        if (remove)
            attributes.remove(key);
        else
            attributes.insert(key, value);
        _cursor.setCharFormat(charFormatFor(attributes, blockAttributes(_cursor.block())));
        emit selectionChanged();
        return;
    }

    QTextCursor cursor(_document);
    EditScope scope(this, cursor);
    const int end = index + length;
    // As in restyleBlock, the changes are collected before any is applied, so the fragments stay
    // valid during the walk.
    QList<std::pair<int, int>> ranges;
    QList<QTextCharFormat> formats;
    for (QTextBlock block = _document->findBlock(index); block.isValid() && block.position() < end; block = block.next()) {
        const DeltaAttributes line = blockAttributes(block);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Cuts the fragment to the range: a fragment from 0 to 5 and a range from 3 to 8 give
            // 3 to 5, and the rest of the fragment keeps its format.
            const int from = std::max(index, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to || fragment.charFormat().objectType() == kEmbedObjectType)
                continue;
            DeltaAttributes attributes = attributesFrom(fragment.charFormat().property(kInlineAttributes));
            if (remove)
                attributes.remove(key);
            else
                attributes.insert(key, value);
            ranges.append({from, to});
            formats.append(charFormatFor(attributes, line));
        }
    }
    for (int i = 0; i < ranges.size(); ++i) {
        cursor.setPosition(ranges.at(i).first);
        cursor.setPosition(ranges.at(i).second, QTextCursor::KeepAnchor);
        cursor.setCharFormat(formats.at(i));
    }
}

void DeltaController::formatSelection(const QString &key, const QJsonValue &value)
{
    const Selection s = selection();
    formatText(s.start(), s.end() - s.start(), key, value);
}

// Gives the attributes that hold throughout the selection, inline and line ones in one map. With
// bold italic text next to bold text selected, only bold remains. For a bare caret it reads the
// typing format, so an attribute just set by formatText without a range shows up before anything
// is typed.
DeltaAttributes DeltaController::selectionStyle() const
{
    const Selection s = selection();
    DeltaAttributes inlineAttributes;
    if (s.isCollapsed()) {
        const QTextCharFormat format = _cursor.charFormat();
        if (format.objectType() != kEmbedObjectType)
            inlineAttributes = attributesFrom(format.property(kInlineAttributes));
    } else {
        // Tells "nothing seen yet" from "nothing in common". Testing for an empty map instead
        // would let a bold fragment after a plain one report bold for both.
        bool first = true;
        for (QTextBlock block = _document->findBlock(s.start()); block.isValid() && block.position() < s.end();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.position() >= s.end() || fragment.position() + fragment.length() <= s.start()
                    || fragment.charFormat().objectType() == kEmbedObjectType)
                    continue;
                const DeltaAttributes here = attributesFrom(fragment.charFormat().property(kInlineAttributes));
                inlineAttributes = first ? here : common(inlineAttributes, here);
                first = false;
            }
        }
    }
    DeltaAttributes lineAttributes;
    const QTextBlock lastBlock = _document->findBlock(s.end());
    bool first = true;
    for (QTextBlock block = _document->findBlock(s.start()); block.isValid(); block = block.next()) {
        const DeltaAttributes here = blockAttributes(block);
        lineAttributes = first ? here : common(lineAttributes, here);
        first = false;
        if (block == lastBlock)
            break;
    }
    for (const auto &[key, value] : lineAttributes.entries())
        inlineAttributes.insert(key, value);
    return inlineAttributes;
}

void DeltaController::indentSelection(bool increase)
{
    const Selection s = selection();
    QTextCursor cursor(_document);
    EditScope scope(this, cursor);
    const QTextBlock lastBlock = _document->findBlock(s.end());
    for (QTextBlock block = _document->findBlock(s.start()); block.isValid(); block = block.next()) {
        DeltaAttributes attributes = blockAttributes(block);
        const int current = attributes.integer(u"indent").value_or(0);
        // Raising stops at kMaxIndent, but a line already stored deeper keeps its level instead of
        // being pulled back. Lowering stops at 0, where the key is removed, so the line compares
        // equal to one that was never indented.
        const int level = increase ? std::min(current + 1, std::max(current, kMaxIndent)) : std::max(current - 1, 0);
        if (level == 0)
            attributes.remove(u"indent");
        else
            attributes.insert(QStringLiteral("indent"), level);
        applyBlockAttributes(block, attributes);
        if (block == lastBlock)
            break;
    }
    // Runs once after all lines have their new level, because the lists depend on how neighbouring
    // lines relate.
    rebuildLists();
}

std::optional<DeltaOp> DeltaController::embedAt(int position) const
{
    // The upper bound leaves out the final line end. U+FFFC alone proves nothing, since it can
    // also stand in ordinary text, so the object type is tested below as well.
    if (position < 0 || position >= length() - 1 || _document->characterAt(position) != kObject)
        return std::nullopt;
    QTextCursor cursor(_document);
    // QTextCursor::charFormat describes the character before the cursor, so the cursor has to
    // stand behind the one asked about.
    cursor.setPosition(position + 1);
    const QTextCharFormat format = cursor.charFormat();
    if (format.objectType() != kEmbedObjectType)
        return std::nullopt;
    return DeltaOp::embed(format.property(kEmbedType).toString(), embedValueFrom(format.property(kEmbedValue)),
                          attributesFrom(format.property(kInlineAttributes)));
}

bool DeltaController::canUndo() const { return _document->isUndoAvailable(); }
bool DeltaController::canRedo() const { return _document->isRedoAvailable(); }

void DeltaController::undo()
{
    // The document moves the cursor it is given to the place of the undone edit; a copy lets
    // adoptCursor compare it with the present one. Attributes come back with the text because they
    // are stored in its formats, and contentChanged follows through onContentsChange.
    QTextCursor cursor = _cursor;
    _document->undo(&cursor);
    adoptCursor(cursor);
}

void DeltaController::redo()
{
    QTextCursor cursor = _cursor;
    _document->redo(&cursor);
    adoptCursor(cursor);
}
