#include "features/compose/table/table_block.h"

#include "core/html/html_dom.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/compose/table/table_html_codec.h"
#include "features/mail_detail/mail_parse_budget.h"

#include <QHash>
#include <QRegularExpression>

namespace {

const QRegularExpression &tableOpening()
{
    static const QRegularExpression pattern(QStringLiteral("<table\\b"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Where the first table's markup lies in the source: from its first "<table" to the end tag
// that brings the nesting back to zero (or to the end of the text).
std::optional<std::pair<qsizetype, qsizetype>> tableSourceRange(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("</?table\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch opening = tableOpening().match(html);
    if (!opening.hasMatch())
        return std::nullopt;
    const qsizetype begin = opening.capturedStart();
    qsizetype end = html.size();
    int depth = 0;
    for (auto it = tag.globalMatch(html, begin); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        depth += match.capturedView().startsWith(u"</") ? -1 : 1;
        if (depth == 0) {
            end = match.capturedEnd();
            break;
        }
    }
    return std::make_pair(begin, end);
}

// Where the nodes below `root` start in `root->outerHtml()`: the writer puts out a node as its
// start tag, its children one after the other and its end tag, so a node starts where its
// parent's start tag ends plus the lengths of the siblings before it.
class WrittenOffsets {
public:
    explicit WrittenOffsets(const HtmlNode *root) : _root(root) {}

    qsizetype of(const HtmlNode *node)
    {
        if (node == _root)
            return 0;
        if (const auto found = _offsets.constFind(node); found != _offsets.constEnd())
            return *found;
        const HtmlNode *parent = node->parent();
        if (!parent)
            return -1;
        qsizetype position = of(parent);
        if (position < 0)
            return -1;
        position += startTagLength(parent);
        for (const HtmlNode *child = parent->firstChild(); child; child = child->nextSibling()) {
            _offsets.insert(child, position);
            position += child->outerHtml().size();
        }
        return _offsets.value(node, -1);
    }

    static qsizetype endTagLength(const HtmlNode *element) { return element->tagName().size() + 3; }
    static qsizetype startTagLength(const HtmlNode *element)
    {
        return element->outerHtml().size() - element->innerHtml().size() - endTagLength(element);
    }

private:
    const HtmlNode *_root;
    QHash<const HtmlNode *, qsizetype> _offsets;
};

// Text that the parser reads back as exactly the same text node: no carriage return or NUL
// (the parser rewrites them) and nothing that is not valid UTF-16.
bool readsBackUnchanged(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QChar(0)) && QStringView(text).isValidUtf16();
}

} // namespace

std::optional<QString> editTableCellText(const QString &html, int row, int column, const QString &text)
{
    if (html.trimmed().isEmpty() || HtmlDepthGuard::exceedsLimit(html))
        return std::nullopt;
    const auto fragment = HtmlDocument::parseFragment(html);
    HtmlNode *table = nullptr;
    for (HtmlNode *node = fragment->root()->firstChild(); node && !table; node = node->nextSibling()) {
        if (node->is(u"table"))
            table = node;
    }
    // The table the model was read from is the first one of the HTML; a table wrapped in
    // another element, or standing after one, is not edited here.
    if (!table || fragment->root()->elementsByTagNames({QStringLiteral("table")}).constFirst() != table)
        return std::nullopt;
    const QList<HtmlNode *> rows = TableHtmlCodec::ownRows(table);
    if (row < 0 || row >= rows.size())
        return std::nullopt;
    const QList<HtmlNode *> cells = TableHtmlCodec::cellsOf(rows.at(row));
    if (column < 0 || column >= cells.size())
        return std::nullopt;
    HtmlNode *cell = cells.at(column);
    const HtmlNode *only = cell->firstChild();
    if (only && only == cell->lastChild() && only->isText() && only->data() == text)
        return html;

    const auto range = tableSourceRange(html);
    if (!range)
        return std::nullopt;
    const auto [begin, end] = *range;
    // The scan must have found exactly the markup the parser built the table from; a "<table"
    // in a comment or an attribute would otherwise splice the edit into the wrong place.
    const auto slice = HtmlDocument::parseFragment(html.mid(begin, end - begin));
    const HtmlNode *sliced = slice->root()->firstChild();
    if (!sliced || !sliced->is(u"table") || sliced->nextSibling() || sliced->outerHtml() != table->outerHtml())
        return std::nullopt;

    cell->setTextContent(text);
    return html.left(begin) + table->outerHtml() + html.mid(end);
}

TableBlockContent TableBlockContent::fromValue(const QJsonValue &value)
{
    return TableBlockContent(value.isString() ? value.toString() : QString());
}

TableBlockContent TableBlockContent::fromValue(const QJsonValue &value, const std::optional<MailTableModel> &model)
{
    return TableBlockContent(value.isString() ? value.toString() : QString(), model);
}

TableBlockContent::TableBlockContent(const QString &html) : TableBlockContent(html, TableHtmlCodec::decode(html)) {}

TableBlockContent::TableBlockContent(const QString &html, const std::optional<MailTableModel> &model)
    : _html(html), _model(model.value_or(MailTableModel({{QString(), QString()}})))
{
    // A table the codec does not read (nested past the depth guard, or its parse or its cells
    // past the bounds kept where the window waits) stays as it is: the two empty cells standing
    // for it take no edit, which would write a new table over it.
    if (!model && tableOpening().match(html).hasMatch()) {
        _protected = true;
        _readOnlyCells = {{0, 0}, {0, 1}};
        return;
    }
    // Cheap test first: a second "<table" may still be text in a comment or an attribute.
    auto openings = tableOpening().globalMatch(html);
    int count = 0;
    while (openings.hasNext() && count < 2) {
        openings.next();
        ++count;
    }
    if (count < 2 || HtmlDepthGuard::exceedsLimit(html))
        return;
    const auto document = HtmlDocument::parse(html, interactiveParseBudget(html));
    const QList<HtmlNode *> tables = document->root()->elementsByTagNames({QStringLiteral("table")});
    if (tables.size() < 2)
        return;
    _protected = true;
    const QList<HtmlNode *> rows = TableHtmlCodec::ownRows(tables.constFirst());
    for (int r = 0; r < rows.size(); ++r) {
        const QList<HtmlNode *> cells = TableHtmlCodec::cellsOf(rows.at(r));
        for (int c = 0; c < cells.size(); ++c) {
            if (!cells.at(c)->elementsByTagNames({QStringLiteral("table")}).isEmpty())
                _readOnlyCells.append({r, c});
        }
    }
}

bool TableBlockContent::isCellReadOnly(int row, int column) const
{
    return _readOnlyCells.contains(std::make_pair(row, column));
}

const QList<TableAction> &TableBlockContent::actions()
{
    static const QList<TableAction> all = {TableAction::insertRowAbove,    TableAction::insertRowBelow,
                                           TableAction::removeRow,         TableAction::insertColumnLeft,
                                           TableAction::insertColumnRight, TableAction::removeColumn,
                                           TableAction::toggleHeader};
    return all;
}

QString TableBlockContent::actionLabel(TableAction action) const
{
    switch (action) {
    case TableAction::insertRowAbove:
        return QStringLiteral("上方插行");
    case TableAction::insertRowBelow:
        return QStringLiteral("下方插行");
    case TableAction::removeRow:
        return QStringLiteral("删本行");
    case TableAction::insertColumnLeft:
        return QStringLiteral("左侧插列");
    case TableAction::insertColumnRight:
        return QStringLiteral("右侧插列");
    case TableAction::removeColumn:
        return QStringLiteral("删本列");
    case TableAction::toggleHeader:
        return _model.hasHeaderRow() ? QStringLiteral("取消表头") : QStringLiteral("首行当表头");
    }
    return {};
}

bool TableBlockContent::isActionEnabled(TableAction action) const
{
    if (_protected)
        return false;
    if (action == TableAction::removeRow)
        return _model.rowCount() > 1;
    if (action == TableAction::removeColumn)
        return _model.columnCount() > 1;
    return true;
}

std::optional<MailTableModel> TableBlockContent::applyAction(TableAction action, int row, int column) const
{
    if (!isActionEnabled(action))
        return std::nullopt;
    std::optional<MailTableModel> next;
    switch (action) {
    case TableAction::insertRowAbove:
        next = _model.insertRow(row);
        break;
    case TableAction::insertRowBelow:
        next = _model.insertRow(row + 1);
        break;
    case TableAction::removeRow:
        next = _model.removeRow(row);
        break;
    case TableAction::insertColumnLeft:
        next = _model.insertColumn(column);
        break;
    case TableAction::insertColumnRight:
        next = _model.insertColumn(column + 1);
        break;
    case TableAction::removeColumn:
        next = _model.removeColumn(column);
        break;
    case TableAction::toggleHeader:
        next = _model.copyWith(std::nullopt, !_model.hasHeaderRow());
        break;
    }
    if (!next || *next == _model)
        return std::nullopt;
    return next;
}

const std::shared_ptr<const TableBlockContent::SourceIndex> &TableBlockContent::sourceIndex() const
{
    if (_indexBuilt)
        return _index;
    _indexBuilt = true;
    if (_html.trimmed().isEmpty() || HtmlDepthGuard::exceedsLimit(_html))
        return _index;
    const auto fragment = HtmlDocument::parseFragment(_html);
    const HtmlNode *table = nullptr;
    for (HtmlNode *node = fragment->root()->firstChild(); node && !table; node = node->nextSibling()) {
        if (node->is(u"table"))
            table = node;
    }
    if (!table || fragment->root()->elementsByTagNames({QStringLiteral("table")}).constFirst() != table)
        return _index;
    const auto range = tableSourceRange(_html);
    if (!range)
        return _index;
    // The markup must be the writer's own, and read again give the same table.
    const QString written = table->outerHtml();
    if (QStringView(_html).mid(range->first, range->second - range->first) != written)
        return _index;
    const auto slice = HtmlDocument::parseFragment(written);
    const HtmlNode *sliced = slice->root()->firstChild();
    if (!sliced || !sliced->is(u"table") || sliced->nextSibling() || sliced->outerHtml() != written)
        return _index;

    const QList<HtmlNode *> rows = TableHtmlCodec::ownRows(table);
    if (rows.size() != _model.rowCount())
        return _index;
    WrittenOffsets offsets(table);
    auto index = std::make_shared<SourceIndex>();
    index->reserve(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        QList<CellSource> cells;
        const QList<HtmlNode *> found = TableHtmlCodec::cellsOf(rows.at(r));
        for (int c = 0; c < found.size(); ++c) {
            const HtmlNode *cell = found.at(c);
            const qsizetype at = offsets.of(cell);
            if (at < 0)
                return _index;
            CellSource source;
            source.start = range->first + at + WrittenOffsets::startTagLength(cell);
            source.end = range->first + at + cell->outerHtml().size() - WrittenOffsets::endTagLength(cell);
            const HtmlNode *only = cell->firstChild();
            if (only && only == cell->lastChild() && only->isText())
                source.onlyText = only->data();
            // The places must hold the cells' markup, and the cells be the model's.
            if (QStringView(_html).mid(source.start, source.end - source.start) != cell->innerHtml()
                || TableHtmlCodec::cellText(cell) != _model.cellAt(r, c))
                return _index;
            cells.append(source);
        }
        index->append(cells);
    }
    _index = std::move(index);
    return _index;
}

std::optional<QString> TableBlockContent::editedHtml(int row, int column, const QString &text,
                                                     std::optional<TableBlockContent> *next) const
{
    const std::shared_ptr<const SourceIndex> &index = sourceIndex();
    if (!index || !readsBackUnchanged(text) || row < 0 || row >= index->size() || column < 0
        || column >= index->at(row).size())
        return editTableCellText(_html, row, column, text);
    const CellSource &cell = index->at(row).at(column);
    if (cell.onlyText == text)
        return _html;
    const QString escaped = escapeHtmlText(text);
    QString html;
    html.reserve(_html.size() + escaped.size() - (cell.end - cell.start));
    html.append(QStringView(_html).left(cell.start));
    html.append(escaped);
    html.append(QStringView(_html).mid(cell.end));
    if (next) {
        // The same table with one cell's text replaced: its model cell reads as the codec
        // reads such a cell, and the places after it move by the change in length.
        auto moved = std::make_shared<SourceIndex>(*index);
        const qsizetype shift = escaped.size() - (cell.end - cell.start);
        CellSource &edited = (*moved)[row][column];
        edited.end = edited.start + escaped.size();
        edited.onlyText = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        for (int r = row; r < moved->size(); ++r) {
            QList<CellSource> &cells = (*moved)[r];
            for (int c = r == row ? column + 1 : 0; c < cells.size(); ++c) {
                cells[c].start += shift;
                cells[c].end += shift;
            }
        }
        const auto one = TableHtmlCodec::decode(QStringLiteral("<table><tr><td>") + escaped + QStringLiteral("</td></tr></table>"));
        TableBlockContent content = *this;
        content._html = html;
        content._model = _model.withCell(row, column, one ? one->cellAt(0, 0) : QString());
        content._index = std::move(moved);
        content._indexBuilt = true;
        *next = std::move(content);
    }
    return html;
}

TableBlockContent::CellEditResult TableBlockContent::editCell(int row, int column, const QString &text,
                                                              const TableBlockCallbacks &callbacks,
                                                              std::optional<TableBlockContent> *next) const
{
    if (text == _model.cellAt(row, column))
        return CellEditResult::unchanged;
    if (isCellReadOnly(row, column))
        return CellEditResult::refused;
    const MailTableModel nextModel = _model.withCell(row, column, text);
    std::optional<TableBlockContent> edited;
    const std::optional<QString> html = editedHtml(row, column, text, &edited);
    const auto handOver = [&] {
        if (next)
            *next = std::move(edited);
        callbacks.onHtmlChanged(*html, nextModel);
    };
    if (_protected) {
        // Only the in-place road keeps the other table.
        if (!html || !callbacks.onHtmlChanged)
            return CellEditResult::refused;
        if (*html == _html)
            return CellEditResult::unchanged;
        handOver();
        return CellEditResult::written;
    }
    if (!html || *html == _html || !callbacks.onHtmlChanged) {
        if (callbacks.onModelChanged)
            callbacks.onModelChanged(nextModel);
        return CellEditResult::written;
    }
    handOver();
    return CellEditResult::written;
}
