#include "search/ui/search_screen.h"

#include "copy_for.h"
#include "search/search_format.h"
#include "search/search_text.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "ui/follow_language.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tavrin {

namespace {

const QList<QColor> &profileColors()
{
    static const QList<QColor> colors{QColor(0xFF2F6FED), QColor(0xFF14A085), QColor(0xFFD97706), QColor(0xFF9333EA),
                                      QColor(0xFFDC2626), QColor(0xFF0891B2), QColor(0xFF65A30D), QColor(0xFFDB2777)};
    return colors;
}

const QColor kHighlight(0xFFD97706);

constexpr int kPadH = 16;
constexpr int kPadV = 10;
constexpr int kDot = 8;
constexpr int kTextLeft = kPadH + kDot + 10;
constexpr int kGap = 2;

QFont fontOf(TextStyle style, int weight = -1)
{
    QFont font = textStyleFont(style);
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

// Lays `shown` out in lines of `width`, at most `maxLines`, each line under the one before at
// its own height: a line with a fallback font (Chinese in a Latin font, say) is taller than the
// font's line spacing, and spacing lines by the font alone cuts its descenders.
QList<QTextLine> layLines(QTextLayout &layout, int width, int maxLines)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    qreal y = 0;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        lines.append(line);
    }
    layout.endLayout();
    return lines;
}

QString oneLine(const QString &text)
{
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return shown;
}

int linesHeight(const QList<QTextLine> &lines, const QFontMetrics &metrics)
{
    if (lines.isEmpty())
        return 0;
    const qreal natural = lines.last().y() + lines.last().height();
    return std::max(int(std::ceil(natural)), int(lines.size()) * metrics.lineSpacing());
}

// The height `text` takes when drawn by drawHighlighted.
int highlightedHeight(const QString &text, const QFont &font, int width, int maxLines)
{
    QTextLayout layout(oneLine(text), font);
    return linesHeight(layLines(layout, std::max(1, width), maxLines), QFontMetrics(font));
}

// Draws `text` in `rect` with the ranges in bold orange, at most `maxLines` lines, the last one
// cut with an ellipsis when the text goes on. Returns the height used.
int drawHighlighted(QPainter *painter, const QRect &rect, const QString &text, const QStringList &terms,
                    const QFont &font, const QColor &color, int maxLines)
{
    const auto ranges = highlightRanges(text, terms);
    auto formatsFor = [&](qsizetype offset, qsizetype length) {
        QList<QTextLayout::FormatRange> formats;
        for (const auto &[start, end] : ranges) {
            const qsizetype from = std::max(start, offset);
            const qsizetype to = std::min(end, offset + length);
            if (from >= to)
                continue;
            QTextLayout::FormatRange range;
            range.start = int(from - offset);
            range.length = int(to - from);
            range.format.setFontWeight(QFont::Bold);
            range.format.setForeground(kHighlight);
            formats.append(range);
        }
        return formats;
    };
    const QFontMetrics metrics(font);
    const int width = std::max(1, rect.width());
    const QString shown = oneLine(text);
    QTextLayout layout(shown, font);
    layout.setFormats(formatsFor(0, shown.size()));
    const QList<QTextLine> lines = layLines(layout, width, maxLines);
    const int used = linesHeight(lines, metrics);
    painter->save();
    painter->setPen(color);
    // Clipped at the sides only: the lines' own heights decide how far down they reach.
    painter->setClipRect(QRect(rect.left(), rect.top(), rect.width(), std::max(rect.height(), used)));
    for (int i = 0; i < lines.size(); ++i) {
        const QTextLine &line = lines.at(i);
        const bool last = i == lines.size() - 1;
        if (last && line.textStart() + line.textLength() < shown.size()) {
            // The rest of the text on one line, cut with an ellipsis.
            const QString rest = shown.mid(line.textStart());
            const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
            const qsizetype kept = elided.endsWith(QChar(0x2026)) ? elided.size() - 1 : elided.size();
            QTextLayout tail(elided, font);
            tail.setFormats(formatsFor(line.textStart(), kept));
            tail.beginLayout();
            QTextLine tailLine = tail.createLine();
            tailLine.setLineWidth(width * 2);
            tailLine.setPosition(QPointF(0, 0));
            tail.endLayout();
            tail.draw(painter, QPointF(rect.left(), rect.top() + line.y()));
        } else {
            line.draw(painter, QPointF(rect.left(), rect.top()));
        }
    }
    painter->restore();
    return used;
}

QWidget *hintPage(const QString &objectName, const QString &icon, const QString &text)
{
    auto *page = new QWidget();
    page->setObjectName(objectName);
    auto *layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto *iconView = new IconView(icon, 40, ColorRole::outline, page);
    layout->addWidget(iconView, 0, Qt::AlignHCenter);
    auto *label = plainLabel(text, page);
    label->setObjectName(objectName + QStringLiteral("Text"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    applyTextStyle(label, TextStyle::bodyMedium);
    KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    layout->addSpacing(8);
    layout->addWidget(label);
    layout->addStretch(1);
    return page;
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

SearchTexts SearchTexts::current()
{
    SearchTexts texts;
    texts.fieldHint = copyFor(QStringLiteral("Search mail (subject, body, sender)"), QStringLiteral("搜索邮件（主题、正文、发件人）"));
    texts.idle = copyFor(QStringLiteral("Type a keyword to start searching"), QStringLiteral("输入关键词开始搜索"));
    texts.noResults = copyFor(QStringLiteral("No matching mail"), QStringLiteral("没有找到匹配的邮件"));
    texts.unavailable = copyFor(QStringLiteral("Search is unavailable"), QStringLiteral("搜索暂不可用"));
    texts.clear = copyFor(QStringLiteral("Clear"), QStringLiteral("清空"));
    texts.unknownSender = copyFor(QStringLiteral("(unknown sender)"), QStringLiteral("（未知发件人）"));
    texts.noSubject = copyFor(QStringLiteral("(no subject)"), QStringLiteral("（无主题）"));
    texts.action = copyFor(QStringLiteral("Search mail"), QStringLiteral("搜索邮件"));
    return texts;
}

// ---- model ----

int SearchHitModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_hits.size());
}

QVariant SearchHitModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _hits.size())
        return {};
    const SearchHit &hit = _hits.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return hit.sender + QStringLiteral(" — ") + hit.subject;
    return {};
}

bool SearchHitModel::addSnippets(const QList<SearchHit> &complete)
{
    if (complete.size() != _hits.size())
        return false;
    for (qsizetype row = 0; row < _hits.size(); ++row)
        if (complete.at(row).profileId != _hits.at(row).profileId || complete.at(row).emailId != _hits.at(row).emailId)
            return false; // not the list shown
    int firstChanged = -1;
    int lastChanged = -1;
    for (qsizetype row = 0; row < _hits.size(); ++row) {
        SearchHit &hit = _hits[row];
        const SearchHit &full = complete.at(row);
        if (full.snippet == hit.snippet)
            continue;
        hit.snippet = full.snippet;
        if (firstChanged < 0)
            firstChanged = int(row);
        lastChanged = int(row);
    }
    if (firstChanged < 0)
        return false;
    emit dataChanged(index(firstChanged), index(lastChanged));
    return true;
}

void SearchHitModel::setHits(const QList<SearchHit> &hits, const QStringList &terms)
{
    // Every search is a new list (ranked afresh), so the model is reset.
    beginResetModel();
    _hits = hits;
    _terms = terms;
    endResetModel();
}

// ---- delegate ----

SearchHitDelegate::SearchHitDelegate(SearchTexts texts, Clock *clock, QObject *parent)
    : QStyledItemDelegate(parent), _texts(std::move(texts)), _clock(clock)
{
}

QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const SearchHitModel *>(index.model());
    if (!model || index.row() >= model->hits().size())
        return QStyledItemDelegate::sizeHint(option, index);
    const SearchHit &hit = model->hits().at(index.row());
    if (_measuredRows >= 0 && index.row() >= _measuredRows) {
        // Out of view: one line spacing per line, the height measured for a line in the
        // row's own font (a line with a fallback font may be taller; measured again later).
        int height = kPadV + QFontMetrics(fontOf(TextStyle::bodyMedium)).lineSpacing();
        height += kGap + QFontMetrics(fontOf(TextStyle::bodyMedium, 600)).lineSpacing();
        if (!hit.snippet.trimmed().isEmpty())
            height += kGap + 2 * QFontMetrics(fontOf(TextStyle::bodySmall)).lineSpacing();
        if (!hit.mailbox.isEmpty())
            height += kGap + QFontMetrics(fontOf(TextStyle::labelSmall)).height();
        height += kPadV + 1;
        return QSize(option.rect.width() > 0 ? option.rect.width() : 400, height);
    }
    const int width = std::max(1, option.rect.width() > 0 ? option.rect.width() - kTextLeft - kPadH : 400 - kTextLeft - kPadH);
    int height = kPadV;
    const QString sender = hit.sender.trimmed().isEmpty() ? _texts.unknownSender : hit.sender;
    height += highlightedHeight(sender, fontOf(TextStyle::bodyMedium), width, 1);
    height += kGap + highlightedHeight(hit.subject.isEmpty() ? _texts.noSubject : hit.subject, fontOf(TextStyle::bodyMedium, 600),
                                       width, 1);
    if (!hit.snippet.trimmed().isEmpty())
        height += kGap + highlightedHeight(hit.snippet, fontOf(TextStyle::bodySmall), width, 2);
    if (!hit.mailbox.isEmpty())
        height += kGap + QFontMetrics(fontOf(TextStyle::labelSmall)).height();
    height += kPadV + 1;
    return QSize(option.rect.width() > 0 ? option.rect.width() : 400, height);
}

void SearchHitDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const SearchHitModel *>(index.model());
    if (!model || index.row() >= model->hits().size())
        return;
    const SearchHit &hit = model->hits().at(index.row());
    const QStringList &terms = model->terms();
    const ThemeData &theme = KitTheme::theme();
    const QRect rect = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus)) {
        QColor band = theme.color(ColorRole::onSurface);
        band.setAlphaF(option.state & QStyle::State_Selected ? 0.08 : 0.04);
        painter->fillRect(rect, band);
    }
    // Divider under the row.
    painter->fillRect(QRect(rect.left() + kTextLeft, rect.bottom(), rect.width() - kTextLeft, 1),
                      theme.color(ColorRole::outlineVariant));

    const QFont senderFont = fontOf(TextStyle::bodyMedium);
    const QFont subjectFont = fontOf(TextStyle::bodyMedium, 600);
    const QFont snippetFont = fontOf(TextStyle::bodySmall);
    const QFont smallFont = fontOf(TextStyle::labelSmall);
    const QColor text = theme.color(ColorRole::onSurface);
    const QColor muted = theme.color(ColorRole::onSurfaceVariant);
    const int left = rect.left() + kTextLeft;
    const int right = rect.right() - kPadH;
    int y = rect.top() + kPadV;

    // Line 1: dot, sender, time.
    const QString sender = hit.sender.trimmed().isEmpty() ? _texts.unknownSender : hit.sender;
    const int senderLine = highlightedHeight(sender, senderFont, right - left, 1);
    const QColor dot = profileColors().at(profileColorIndex(hit.profileId, int(profileColors().size())));
    painter->setPen(Qt::NoPen);
    painter->setBrush(dot);
    painter->drawEllipse(QRectF(rect.left() + kPadH, y + (senderLine - kDot) / 2.0, kDot, kDot));
    const QString time = formatRelative(hit.sentAt, QDateTime::fromMSecsSinceEpoch(_clock->nowMs()));
    int senderRight = right;
    if (!time.isEmpty()) {
        const QFontMetrics small(smallFont);
        const int timeWidth = small.horizontalAdvance(time);
        painter->setFont(smallFont);
        painter->setPen(muted);
        painter->drawText(QRect(right - timeWidth, y, timeWidth, senderLine), Qt::AlignRight | Qt::AlignVCenter, time);
        senderRight = right - timeWidth - 8;
    }
    drawHighlighted(painter, QRect(left, y, senderRight - left, senderLine), sender, terms, senderFont, text, 1);
    y += senderLine + kGap;

    // Line 2: subject.
    const QString subject = hit.subject.isEmpty() ? _texts.noSubject : hit.subject;
    const int subjectLine = highlightedHeight(subject, subjectFont, right - left, 1);
    drawHighlighted(painter, QRect(left, y, right - left, subjectLine), subject, terms, subjectFont, text, 1);
    y += subjectLine + kGap;

    // Snippet, two lines at most.
    if (!hit.snippet.trimmed().isEmpty()) {
        const int lineHeight = QFontMetrics(snippetFont).lineSpacing();
        const int used = drawHighlighted(painter, QRect(left, y, right - left, lineHeight * 2), hit.snippet, terms,
                                         snippetFont, muted, 2);
        y += used + kGap;
    }
    if (!hit.mailbox.isEmpty()) {
        painter->setFont(smallFont);
        painter->setPen(muted);
        const QFontMetrics small(smallFont);
        painter->drawText(QRect(left, y, right - left, small.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          small.elidedText(hit.mailbox, Qt::ElideRight, right - left));
    }
    painter->restore();
}

// ---- screen ----

SearchScreen::SearchScreen(Options options, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _clock(_options.clock ? _options.clock : &Clock::system()),
      _texts(SearchTexts::current())
{
    setObjectName(QStringLiteral("searchScreen"));
    if (!_options.ensureOpen)
        _options.ensureOpen = [] { return SearchService::instance().ensureOpen(); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("searchBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 10, 12, 10);
    barLayout->setSpacing(8);
    // Opened over another page (the search action pushes it): the way back leads the bar.
    if (const auto nav = AppExtensionRegistry::instance().navigation(); nav.canPop && nav.canPop()) {
        auto *back = new IconButton(QStringLiteral("arrow_back"), copyFor(QStringLiteral("Back"), QStringLiteral("返回")),
                                    ColorRole::onSurface, 22, bar);
        back->setObjectName(QStringLiteral("searchBack"));
        connect(back, &QToolButton::clicked, this, [] {
            const auto current = AppExtensionRegistry::instance().navigation();
            if (current.canPop && current.canPop() && current.pop)
                current.pop();
        });
        barLayout->addWidget(back);
        barLayout->setContentsMargins(4, 10, 12, 10);
    }
    auto *searchIcon = new IconView(QStringLiteral("search"), 22, ColorRole::onSurfaceVariant, bar);
    barLayout->addWidget(searchIcon);
    _field = new QLineEdit(bar);
    _field->setObjectName(QStringLiteral("searchField"));
    _field->setPlaceholderText(_texts.fieldHint);
    _field->setAccessibleName(_texts.fieldHint);
    _field->setFrame(false);
    applyTextStyle(_field, TextStyle::bodyLarge);
    barLayout->addWidget(_field, 1);
    _clearButton = new IconButton(QStringLiteral("close"), _texts.clear, ColorRole::onSurfaceVariant, 20, bar);
    _clearButton->setObjectName(QStringLiteral("searchClear"));
    _clearButton->setVisible(false);
    barLayout->addWidget(_clearButton);
    layout->addWidget(bar);
    auto *rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    KitTheme::bindColor(rule, ColorRole::outlineVariant, QPalette::Window);
    layout->addWidget(rule);

    _stack = new QStackedWidget(this);
    _progressPage = new QWidget();
    _progressPage->setObjectName(QStringLiteral("searchProgress"));
    auto *progressLayout = new QVBoxLayout(_progressPage);
    progressLayout->addStretch(1);
    progressLayout->addWidget(new CircularProgress(28, 3, _progressPage), 0, Qt::AlignHCenter);
    progressLayout->addStretch(1);
    _unavailablePage = hintPage(QStringLiteral("searchUnavailable"), QStringLiteral("search_off"), _texts.unavailable);
    _noHitsPage = hintPage(QStringLiteral("searchNoHits"), QStringLiteral("sentiment_dissatisfied"), _texts.noResults);
    _idlePage = hintPage(QStringLiteral("searchIdle"), QStringLiteral("search"), _texts.idle);
    _list = new QListView();
    _list->setObjectName(QStringLiteral("searchHits"));
    _list->setAccessibleName(_texts.action);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setMouseTracking(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are measured ten at a time between events when the list is laid out again for a
    // new width, so that never holds the window; a new answer and its snippets are laid out in
    // one pass (drawAnswer, measureAllRows).
    _list->setLayoutMode(QListView::Batched);
    _list->setBatchSize(10);
    _model = new SearchHitModel(this);
    _list->setModel(_model);
    _delegate = new SearchHitDelegate(_texts, _clock, _list);
    _list->setItemDelegate(_delegate);
    // A new language: every text of the screen at once; the query and the hits stay.
    followLanguage(this, [this, back = bar->findChild<IconButton *>(QStringLiteral("searchBack"))] {
        _texts = SearchTexts::current();
        _field->setPlaceholderText(_texts.fieldHint);
        _field->setAccessibleName(_texts.fieldHint);
        _clearButton->setToolTip(_texts.clear);
        _clearButton->setAccessibleName(_texts.clear);
        if (back) {
            const QString text = copyFor(QStringLiteral("Back"), QStringLiteral("返回"));
            back->setToolTip(text);
            back->setAccessibleName(text);
        }
        const std::pair<QWidget *, QString> hints[] = {
            {_unavailablePage, _texts.unavailable}, {_noHitsPage, _texts.noResults}, {_idlePage, _texts.idle}};
        for (const auto &[page, text] : hints)
            if (auto *label = page->findChild<QLabel *>(page->objectName() + QStringLiteral("Text")))
                label->setText(text);
        _list->setAccessibleName(_texts.action);
        SearchHitDelegate *old = _delegate;
        _delegate = new SearchHitDelegate(_texts, _clock, _list);
        if (_list->itemDelegate() == old)
            _list->setItemDelegate(_delegate);
        delete old;
        _rowsEstimated = false;
        _list->doItemsLayout();
    });
    for (QWidget *page : {_progressPage, _unavailablePage, _noHitsPage, _idlePage, static_cast<QWidget *>(_list)})
        _stack->addWidget(page);
    layout->addWidget(_stack, 1);
    setFocusProxy(_field);

    connect(_field, &QLineEdit::textEdited, this, &SearchScreen::onEdited);
    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) { _clearButton->setVisible(!text.isEmpty()); });
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        _debounce.cancel();
        run(_field->text());
    });
    connect(_clearButton, &IconButton::clicked, this, &SearchScreen::clear);
    connect(_list, &QListView::activated, this, [this](const QModelIndex &index) { openHit(index.row()); });
    // A click opens the hit too, unless the style already activates on a single click.
    if (!_list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, _list))
        connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) { openHit(index.row()); });

    refresh();
    startDetached(openIndex());
    QPointer<SearchScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->_field->setFocus(Qt::OtherFocusReason);
        self->warmUpHitDrawing();
    });
}

void SearchScreen::warmUpHitDrawing()
{
    // The first hit drawn in a process loads the fonts of its texts (Chinese among them, bold
    // for the matched words) and shapes with them for the first time, which takes tens of
    // milliseconds. Done once while the screen opens, that wait does not fall between the last
    // keystroke and the hits.
    static bool warmed = false;
    if (warmed)
        return;
    warmed = true;
    SearchHit sample;
    sample.profileId = QStringLiteral("p");
    sample.sender = QStringLiteral("发件人 Sender");
    sample.subject = QStringLiteral("主题 Subject 的一是");
    sample.snippet = QStringLiteral("…正文摘要，mail text. 在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年。"
                                    "2025-10-09 (unknown) 0123456789 ABCXYZ abcxyz…");
    sample.mailbox = QStringLiteral("me@example.org");
    sample.sentAt = QDateTime::fromMSecsSinceEpoch(_clock->nowMs());
    SearchHitModel model;
    model.setHits({sample}, {QStringLiteral("的"), QStringLiteral("mail")});
    QStyleOptionViewItem option;
    option.initFrom(_list->viewport());
    option.rect = QRect(0, 0, std::max(400, _list->viewport()->width()), 120);
    QAbstractItemDelegate *delegate = _list->itemDelegate();
    const QModelIndex index = model.index(0, 0);
    option.rect.setHeight(delegate->sizeHint(option, index).height());
    QImage canvas(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    delegate->paint(&painter, option, index);
}

SearchScreen::~SearchScreen()
{
    if (_running)
        _running->request();
}

QCoro::Task<void> SearchScreen::openIndex()
{
    QPointer<SearchScreen> self(this);
    std::shared_ptr<SearchIndex> index;
    try {
        auto opening = _options.ensureOpen();
        index = co_await opening;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("全文索引库打不开：") + errorText(error));
    }
    if (!self)
        co_return;
    self->_index = index;
    self->_unavailable = !index;
    // While the first words are typed, the index gets ready for the first search.
    if (index)
        index->prepareInBackground();
    self->refresh();
}

void SearchScreen::onEdited(const QString &text)
{
    _debounce.cancel();
    QPointer<SearchScreen> self(this);
    _debounce = _clock->schedule(kDebounceMs, [self, text] {
        if (self)
            self->run(text);
    });
    refresh();
}

void SearchScreen::run(const QString &text)
{
    if (!_index)
        return;
    // A newer text: the search still running for an older one stops where it is, and whatever
    // it might still answer is dropped.
    if (_running)
        _running->request();
    _running.reset();
    const quint64 serial = ++_searchSerial;
    const SearchQuery query = SearchQuery::parse(text);
    if (query.isEmpty()) {
        _model->setHits({}, {});
        _answered = text;
        refresh();
        return;
    }
    _running = std::make_shared<SearchStop>();
    startDetached(search(query, text, serial, _running));
}

QCoro::Task<void> SearchScreen::search(SearchQuery query, QString text, quint64 serial, std::shared_ptr<SearchStop> stop)
{
    QPointer<SearchScreen> self(this);
    // The index lives on in the outcome's readers even if the screen and service let it go.
    std::shared_ptr<SearchIndex> index = _index;
    // The hits come with the snippets of the rows a window shows at first, so the first of them
    // are drawn before the other snippets are read; those follow from the same snapshot.
    // The rest waits until the first rows are drawn: laying them out and drawing them is what
    // the user waits for, and the rest would take the same cores meanwhile.
    const auto hold = std::make_shared<SearchHold>();
    StagedSearch staged = index->searchInStages(query.match, stop, kSnippetsFirst, SearchIndex::kMaxHits, hold);
    SearchOutcome outcome = co_await staged.first;
    if (!self || serial != self->_searchSerial) {
        hold->release();
        co_return;
    }
    const bool more = outcome.snippetsFrom >= 0 && !outcome.interrupted && outcome.error.isEmpty();
    if (!more)
        self->_running.reset();
    if (outcome.interrupted) {
        hold->release();
        co_return;
    }
    if (!outcome.error.isEmpty())
        DebugLog::write(QStringLiteral("全文搜索失败：") + outcome.error);
    // Mails removed while the search ran (a profile taken away, mail deleted) are not shown:
    // their rows would open nothing.
    auto leaveOutRemoved = [&](SearchOutcome &answer) {
        if (answer.generation == index->generation())
            return;
        try {
            answer.hits.removeIf([&](const SearchHit &hit) { return !index->holds(hit.profileId, hit.emailId); });
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("全文搜索失败：") + errorText(error));
            answer.hits.clear();
        }
    };
    leaveOutRemoved(outcome);
    self->_model->setHits(outcome.hits, query.terms);
    self->_answered = text;
    self->refresh();
    self->drawAnswer();
    hold->release();
    if (!more)
        co_return;
    SearchOutcome complete = co_await staged.complete;
    if (!self || serial != self->_searchSerial)
        co_return;
    self->_running.reset();
    if (complete.interrupted || !complete.error.isEmpty() || complete.snippetsFrom >= 0) {
        if (self->_rowsEstimated)
            self->measureAllRows();
        co_return;
    }
    leaveOutRemoved(complete);
    if (self->_model->addSnippets(complete.hits) || self->_rowsEstimated)
        self->measureAllRows(); // rows with a snippet now are taller
}

void SearchScreen::drawAnswer()
{
    _rowsEstimated = false;
    if (_body == Body::hits) {
        // Laid out in batches, a list draws no row at all until its last batch is done (before
        // that it knows no row's place), and each batch waits for the event loop, behind paints
        // and timers. A new answer is laid out in one pass instead: 200 rows take a few
        // milliseconds now that their fonts are ready (warmUpHitDrawing).
        // Only the rows a window can show are measured (each row's texts laid out): the others
        // wait for the snippets, which lay every row out again (measureAllRows), and until then
        // take their heights from the fonts' line spacing.
        const int shortestRow = 2 * kPadV + 1 + 2 * QFontMetrics(fontOf(TextStyle::bodyMedium)).lineSpacing();
        const int inView = _list->viewport()->height() / shortestRow + 1;
        _rowsEstimated = _model->rowCount() > std::max(kSnippetsFirst, inView);
        if (_rowsEstimated)
            _delegate->setMeasuredRows(std::max(kSnippetsFirst, inView));
        _list->setLayoutMode(QListView::SinglePass);
        _list->doItemsLayout();
        _list->setLayoutMode(QListView::Batched);
        _delegate->setMeasuredRows(-1);
    }
    // Drawn now rather than at the next turn of the event loop.
    if (QWidget *page = _stack->currentWidget())
        page->repaint();
}

void SearchScreen::measureAllRows()
{
    // In one pass too: while a list is laid out in batches it places no row, so a paint in
    // between (any event) would show it empty.
    _rowsEstimated = false;
    _list->setLayoutMode(QListView::SinglePass);
    _list->doItemsLayout();
    _list->setLayoutMode(QListView::Batched);
}

void SearchScreen::clear()
{
    // A search still waiting or running would answer the old text after the field was emptied.
    _debounce.cancel();
    if (_running)
        _running->request();
    _running.reset();
    ++_searchSerial;
    _field->clear();
    _model->setHits({}, {});
    _answered.clear();
    _field->setFocus(Qt::OtherFocusReason);
    refresh();
}

void SearchScreen::refresh()
{
    const QString text = _field->text();
    if (_unavailable)
        _body = Body::unavailable;
    else if (!_index || text != _answered)
        _body = Body::progress;
    else if (!SearchQuery::parse(text).isEmpty())
        _body = _model->hits().isEmpty() ? Body::noHits : Body::hits;
    else
        _body = Body::idle;
    switch (_body) {
    case Body::unavailable:
        _stack->setCurrentWidget(_unavailablePage);
        break;
    case Body::progress:
        _stack->setCurrentWidget(_progressPage);
        break;
    case Body::noHits:
        _stack->setCurrentWidget(_noHitsPage);
        break;
    case Body::hits:
        _stack->setCurrentWidget(_list);
        break;
    case Body::idle:
        _stack->setCurrentWidget(_idlePage);
        break;
    }
}

void SearchScreen::openHit(int row)
{
    if (row < 0 || row >= _model->hits().size())
        return;
    const QString location = SearchHit::locationOf(_model->hits().at(row));
    // Copied first: navigating may take this screen down.
    const auto push = _options.push;
    if (push)
        push(location);
    else
        AppExtensionRegistry::instance().pushLocation(this, location);
}

// ---- action ----

SearchAction::SearchAction(std::function<void(const QString &)> push, QWidget *parent)
    : IconButton(QStringLiteral("search"), SearchTexts::current().action, ColorRole::onSurfaceVariant, 20, parent),
      _push(std::move(push))
{
    setObjectName(QStringLiteral("searchAction"));
    followLanguage(this, [this] {
        const QString text = SearchTexts::current().action;
        setToolTip(text);
        setAccessibleName(text);
    });
    connect(this, &IconButton::clicked, this, [this] {
        const QString location = QStringLiteral("/search");
        if (_push)
            _push(location);
        else
            AppExtensionRegistry::instance().pushLocation(this, location);
    });
}

QList<ExtensionRoute> searchRoutes()
{
    return {ExtensionRoute{QStringLiteral("/search"),
                           [](const QVariantMap &, QWidget *parent) -> QWidget * { return new SearchScreen(SearchScreen::Options(), parent); }}};
}

QList<ViewBuilder> searchShellActions()
{
    return {[](QWidget *parent) -> QWidget * { return new SearchAction({}, parent); }};
}

} // namespace tavrin
