#include "features/mail_detail/mail_layout_trial.h"

#include "features/mail_detail/inline_image_plan.h"

#include "core/text/gated_text_document.h"
#include "features/mail_detail/mail_body_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

#include <algorithm>
#include <cmath>

#if defined(Q_OS_UNIX)
#include <time.h>
#endif

namespace MailLayoutTrial {

namespace {

using std::chrono::nanoseconds;

// The processor time this thread has spent: what the layout costs, whatever else the machine
// runs meanwhile (a loaded machine would otherwise send ordinary mail to the plain form).
nanoseconds threadTime()
{
#if defined(Q_OS_UNIX)
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
#else
    static QElapsedTimer since = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return nanoseconds(since.nsecsElapsed());
#endif
}

// How far each step of the view's layout after a change of width reaches (TextLayoutPacer).
constexpr int kStride = 1000;

// A transparent image of a size, one per size: the layout reads only the size.
class Blanks {
public:
    QImage of(QSize size)
    {
        size = size.expandedTo(QSize(1, 1));
        const auto key = std::pair(size.width(), size.height());
        if (const auto found = _images.constFind(key); found != _images.constEnd())
            return *found;
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        _images.insert(key, image);
        return image;
    }

private:
    QHash<std::pair<int, int>, QImage> _images;
};

QSize placeholderSize(const MailBodyResource &resource)
{
    return {resource.width > 0 ? resource.width : 24, resource.height > 0 ? resource.height : 24};
}

bool pixelSized(const MailBodyResource &resource)
{
    return (resource.width > 0 && resource.width < 24) || (resource.height > 0 && resource.height < 24);
}

// The view appends a piece: the piece and its image lines in one edit, then its rows fitted.
void appendPiece(QTextDocument &document, const QString &piece, bool ownBlock)
{
    const int from = document.characterCount() - 1;
    QTextCursor edit(&document);
    edit.beginEditBlock();
    appendMailBodyPiece(document, piece, ownBlock);
    keepImageLinesTight(document, from);
    edit.endEditBlock();
    fitMailLayoutRows(document, from);
}

// A piece longer than this (one the cut found no place in: a paragraph, a row, a line of a pre)
// is tried by its start first, and by starts four times as long after it, before it is laid out
// whole: a paragraph of 20,000 images took 28 s to lay out, the trial with it.
constexpr qsizetype kFirstStartChars = 16 * 1024;
// What is laid out untimed first: enough for the fonts a piece starts with.
constexpr qsizetype kWarmChars = 2048;

// Where a start of about `chars` characters of a piece of the renderer's HTML may end: not inside
// a tag, a character reference or a surrogate pair (the import closes what it leaves open).
qsizetype startEnd(const QString &piece, qsizetype chars)
{
    qsizetype end = std::min(chars, piece.size());
    const qsizetype tagOpen = piece.lastIndexOf(u'<', end - 1);
    const qsizetype tagClose = piece.lastIndexOf(u'>', end - 1);
    if (tagOpen > tagClose) {
        end = tagOpen;
    } else {
        const qsizetype reference = piece.lastIndexOf(u'&', end - 1);
        if (reference > tagClose && piece.lastIndexOf(u';', end - 1) < reference)
            end = reference;
    }
    if (end > 0 && piece.at(end - 1).isHighSurrogate())
        --end;
    return end;
}

} // namespace

int narrowestWidthFor(int width)
{
    return std::max(1, std::min(kNarrowestWidth, width / 2));
}

QSize imageTileSize(const MailBodyResource &resource, int viewportWidth)
{
    const int maxWidth = qMax(64, viewportWidth - 8);
    return {resource.width > 0 ? qMin(resource.width, maxWidth) : qMin(220, maxWidth),
            resource.height > 0 ? qMax(24, resource.height) : 64};
}

QImage fittedImage(const MailBodyResource &resource, QImage image, int viewportWidth)
{
    const int maxWidth = qMax(64, viewportWidth - 8);
    // (A picture decoded at the screen's pixels carries their ratio.)
    if (resource.width <= 0 && image.deviceIndependentSize().width() > maxWidth)
        image = image.scaledToWidth(qRound(maxWidth * image.devicePixelRatio()), Qt::SmoothTransformation);
    return image;
}

DecodedImages decodeImages(const RenderedMailBody &rendered, const QList<int> &widths)
{
    DecodedImages images;
    const int widest = widths.isEmpty() ? 1 : *std::max_element(widths.cbegin(), widths.cend());
    for (auto it = rendered.resources.cbegin(); it != rendered.resources.cend(); ++it) {
        if (it->kind != MailBodyResource::Kind::Inline)
            continue;
        // A large picture decoded at the size it is shown only (at the widest asked for).
        const InlineImagePlan plan = planInlineImage(it->bytes, it->width, it->height, qMax(64, widest - 8), 1.0);
        const QImage decoded = plan.offThread ? decodeInlineImageAt(it->bytes, plan.decodedSize) : QImage::fromData(it->bytes);
        images.decoded.insert(it.key(), decoded);
        if (decoded.isNull())
            continue;
        for (const int width : widths) {
            if (width > 0)
                images.fitted[width].insert(it.key(), fittedImage(*it, decoded, width));
        }
    }
    return images;
}

Result run(const Setup &setup, const EmailBodyStyle &bodyStyle, const RenderedMailBody &rendered,
           MailBodyCutter &pieces, const DecodedImages &images)
{
    Result result;
    Blanks blanks;
    // The images at the sizes the view gives them: a data image as decoded and fitted, a remote
    // one as the tile that stands for it until it loads, the rest as the placeholder.
    const auto answer = [&](int type, const QUrl &name) -> QVariant {
        if (type != QTextDocument::ImageResource)
            return {};
        const QString key = name.toString();
        const auto found = rendered.resources.constFind(key);
        if (found == rendered.resources.constEnd())
            return {};
        switch (found->kind) {
        case MailBodyResource::Kind::Inline: {
            const QHash<QString, QImage> fitted = images.fitted.value(setup.width);
            if (const auto image = fitted.constFind(key); image != fitted.constEnd())
                return *image;
            return blanks.of(placeholderSize(*found));
        }
        case MailBodyResource::Kind::Remote:
            if (pixelSized(*found))
                return blanks.of(QSize(found->width > 0 ? found->width : 1, found->height > 0 ? found->height : 1));
            return blanks.of(imageTileSize(*found, setup.width));
        case MailBodyResource::Kind::Tile:
            return blanks.of(imageTileSize(*found, setup.width));
        case MailBodyResource::Kind::Cid:
        case MailBodyResource::Kind::Broken:
            return blanks.of(placeholderSize(*found));
        }
        return {};
    };
    const auto setUp = [&](GatedTextDocument &document) {
        document.setAnswer(answer);
        setUpMailBodyDocument(document, bodyStyle, setup.font);
        document.setDefaultTextOption(setup.textOption);
        document.setTextWidth(setup.width);
    };
    const auto over = [&](nanoseconds spent) { return spent > setup.budget; };
    // A long piece's starts, each laid out alone: over when one costs more than its share of
    // the budget (a layout costs at least in proportion to what it lays out).
    const auto startsWithin = [&](const QString &piece) {
        for (qsizetype chars = kFirstStartChars; chars < piece.size(); chars *= 4) {
            const qsizetype end = startEnd(piece, chars);
            if (end <= 0)
                continue;
            GatedTextDocument part;
            setUp(part);
            const nanoseconds begun = threadTime();
            part.setHtml(piece.first(end));
            keepImageLinesTight(part);
            part.size();
            if (over((threadTime() - begun) * piece.size() / end))
                return false;
        }
        return true;
    };

    // The first build, one turn of the window's event loop: the first piece and the further
    // ones until the body reaches the height shown.
    const QString first = pieces.next();
    // Fonts are loaded per thread, the first time a thread uses them (tens of milliseconds on a
    // pool thread started afresh, which the window, its fonts long loaded, does not pay): a
    // start of the piece is laid out and painted untimed first.
    {
        GatedTextDocument warm;
        setUp(warm);
        warm.setHtml(first.first(startEnd(first, kWarmChars)));
        QImage canvas(QSize(std::max(1, setup.width), 64), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        warm.drawContents(&painter, QRectF(0, 0, canvas.width(), canvas.height()));
    }
    GatedTextDocument document;
    setUp(document);
    if (!startsWithin(first)) {
        result.withinBudget = false;
        return result;
    }
    nanoseconds start = threadTime();
    {
        QTextCursor edit(&document);
        edit.beginEditBlock();
        document.setHtml(first);
        keepImageLinesTight(document);
        edit.endEditBlock();
    }
    result.pieces = 1;
    fitMailLayoutRows(document);
    keepFirstLineInside(document);
    while (!pieces.atEnd() && document.size().height() < setup.shownHeight && !over(threadTime() - start)) {
        const QString piece = pieces.next();
        const nanoseconds before = threadTime();
        if (!startsWithin(piece)) {
            result.withinBudget = false;
            return result;
        }
        start += threadTime() - before;  // the starts are no part of the turn
        appendPiece(document, piece, pieces.startsOwnBlock());
        ++result.pieces;
    }
    result.size = document.size();
    // And paints what shows (text of many marks or colours costs more to draw than to lay out).
    const auto paintShown = [&] {
        const QSize shown(std::max(1, int(std::ceil(document.textWidth()))),
                          std::max(1, std::min(setup.shownHeight, int(std::ceil(document.size().height())))));
        QImage canvas(shown, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        document.drawContents(&painter, QRectF(QPointF(0, 0), QSizeF(shown)));
    };
    paintShown();
    result.show = threadTime() - start;
    if (over(result.show)) {
        result.withinBudget = false;
        return result;
    }

    // A resize to the narrowest width: what shows and the rows fitted in one turn, then the rest
    // a stride at a time, as the view's steps lay it out.
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    start = threadTime();
    document.setTextWidth(setup.narrowestWidth);
    layout->hitTest(QPointF(0, setup.shownHeight), Qt::FuzzyHit);
    fitMailLayoutRows(document);
    paintShown();
    result.narrowStep = threadTime() - start;
    const int end = document.characterCount();
    for (int laidTo = 0; laidTo < end && !over(result.narrowStep);) {
        start = threadTime();
        const QTextBlock block = document.findBlock(std::min(laidTo + kStride, end - 1));
        if (!block.isValid())
            break;
        layout->blockBoundingRect(block);
        laidTo = std::max(laidTo + 1, block.position() + block.length());
        result.narrowStep = std::max(result.narrowStep, threadTime() - start);
    }
    result.withinBudget = !over(result.narrowStep);
    return result;
}

} // namespace MailLayoutTrial
