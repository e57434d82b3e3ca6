/*
 * Shows a parsed presentation as a scrolling list of painted cards. start() gives readDocument()
 * the parser and a callback; showDeck() stores the result, then builds the list, model and
 * delegate around it and adds the notes. The model reads slides from the stored presentation and
 * supplies the header text, while the delegate measures and paints the cards. Both of these steps
 * must use the same paddings and block heights, or content is cut off or leaves gaps.
 */
#include "features/attachment/viewers/ui/pptx_viewer_screen.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/viewers/office_view_rules.h"
#include "features/attachment/viewers/ui/doc_block_painter.h"
#include "features/attachment/viewers/ui/office_views.h"
#include "features/attachment/viewers/ui/painted_list.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int cardMarginH = 12;
constexpr int cardMarginV = 6;
constexpr int headerPadH = 12;
constexpr int headerPadV = 6;
constexpr int bodyPadH = 16;
constexpr int bodyPadV = 12;
constexpr int emptyPad = 16;
constexpr int listInset = 8;
constexpr int cardRadius = 12;

// Paints one slide card per row: the header strip and the slide's blocks (or the empty text).
class SlideCardDelegate : public WidthBoundDelegate {
public:
    SlideCardDelegate(const SlideListModel *model, QListView *view) : WidthBoundDelegate(view), _model(model) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ThemeData &theme = KitTheme::theme();
        const Slide &slide = _model->slide(index.row());
        // Takes away what measure() added around the card, the vertical margins and the inset of
        // the first and last row, so the height left over is that of cardHeight().
        const QRect card(option.rect.left() + cardMarginH, option.rect.top() + extraTop(index.row()) + cardMarginV,
                         cardWidth(), option.rect.height() - extraTop(index.row()) - extraBottom(index.row()) - 2 * cardMarginV);
        // The view uses one painter for many rows, so the clip, font and pen set here must not
        // leak into the next one. The clip rounds the header strip and the body together.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(card, cardRadius, cardRadius);
        painter->setClipPath(clip);
        painter->fillRect(card, theme.color(ColorRole::surfaceContainerLow));
        const int header = headerHeight();
        painter->fillRect(QRect(card.left(), card.top(), card.width(), header), theme.color(ColorRole::surfaceContainerHighest));
        painter->setFont(textStyleFont(TextStyle::labelSmall));
        painter->setPen(theme.color(ColorRole::onSurfaceVariant));
        painter->drawText(QRect(card.left() + headerPadH, card.top(), card.width() - 2 * headerPadH, header),
                          Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
        const QRect body(card.left(), card.top() + header, card.width(), card.height() - header);
        // The empty text is drawn with the pen that was set for the header.
        if (slide.isEmpty()) {
            painter->setFont(textStyleFont(TextStyle::bodyMedium));
            painter->drawText(body.adjusted(emptyPad, emptyPad, -emptyPad, -emptyPad), Qt::AlignLeft | Qt::AlignTop,
                              OfficeView::emptySlideText(_model->chinese()));
        } else {
            const DocBlockPainter blocks(theme);
            int y = body.top() + bodyPadV;
            const int inner = innerWidth();
            // Blocks stack without gaps, each starting where the one before it ends. cardHeight()
            // sums the same heights at the same inner width, so the last block ends bodyPadV above
            // the card's edge.
            for (const DocBlock &b : slide.blocks) {
                const int h = blocks.height(b, inner);
                blocks.paint(painter, b, QRect(body.left() + bodyPadH, y, inner, h));
                y += h;
            }
        }
        painter->restore();
    }

protected:
    // The width argument goes unused: the helpers read width(), as paint() does, so that value
    // must already be current when a row is measured.
    int measure(int row, int) const override
    {
        return cardHeight(_model->slide(row)) + 2 * cardMarginV + extraTop(row) + extraBottom(row);
    }

private:
    // In a list 400 wide the card is 376 and its content 344 wide. The floor of 1 keeps both
    // positive while width() is still -1.
    int cardWidth() const { return std::max(1, width() - 2 * cardMarginH); }
    int innerWidth() const { return std::max(1, cardWidth() - 2 * bodyPadH); }
    static int headerHeight() { return QFontMetrics(textStyleFont(TextStyle::labelSmall)).height() + 2 * headerPadV; }
    // A deck with a single slide gets both insets, 16 in total.
    int extraTop(int row) const { return row == 0 ? listInset : 0; }
    int extraBottom(int row) const { return row == _model->rowCount() - 1 ? listInset : 0; }

    int cardHeight(const Slide &slide) const
    {
        // Room for one line is enough because paint() draws the empty text without wrapping.
        if (slide.isEmpty())
            return headerHeight() + 2 * emptyPad + QFontMetrics(textStyleFont(TextStyle::bodyMedium)).height();
        const DocBlockPainter blocks(KitTheme::theme());
        int h = 2 * bodyPadV;
        for (const DocBlock &b : slide.blocks)
            h += blocks.height(b, innerWidth());
        return headerHeight() + h;
    }

    const SlideListModel *_model;
};

} // namespace

// The presentation is borrowed, not copied, so it must stay at the same address for as long as the
// model is used.
SlideListModel::SlideListModel(const Presentation *presentation, bool chinese, QObject *parent)
    : QAbstractListModel(parent), _presentation(presentation), _chinese(chinese)
{
}

int SlideListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and the rows of a flat list have no children.
    return parent.isValid() ? 0 : int(_presentation->slides.size());
}

QVariant SlideListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // The header takes the slide's own number, not its row.
    return OfficeView::slideHeader(slide(index.row()).number, _presentation->slideEntries, _chinese);
}

PptxViewerScreen::PptxViewerScreen(ViewerArgs args, QWidget *parent) : OfficePage(std::move(args), parent)
{
    setObjectName(QStringLiteral("pptx-viewer"));
}

void PptxViewerScreen::start()
{
    readDocument<Presentation>(&PptxCodec::parse, [this](Presentation presentation) { showDeck(std::move(presentation)); });
}

void PptxViewerScreen::showDeck(Presentation presentation)
{
    // Stored first because the model gets a pointer into this member. Replacing the value later
    // would change the rows without the model announcing it to the view.
    _presentation = std::move(presentation);
    const bool zh = chinese();
    auto *list = new WidthBoundListView;
    _list = list;
    list->setObjectName(QStringLiteral("pptx-slides"));
    list->setAccessibleName(zh ? QStringLiteral("幻灯片") : QStringLiteral("Slides"));
    auto *model = new SlideListModel(&*_presentation, zh, list);
    list->setRows(model, new SlideCardDelegate(model, list));
    _notes = OfficeView::pptxNotes(*_presentation, zh);
    showAboveFooter(list, _notes);
}
