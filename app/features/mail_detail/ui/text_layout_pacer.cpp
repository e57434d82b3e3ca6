#include "features/mail_detail/ui/text_layout_pacer.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>

namespace {

// How much further each request for layout asks: Qt lays out to the first place past it where
// the document's top level can stop (about every 2,000 pixels, after a table), so the steps stay
// close to this whatever the document holds.
constexpr int kStride = 1000;

} // namespace

TextLayoutPacer::TextLayoutPacer(QTextDocument *document, QObject *parent) : QObject(parent), _document(document)
{
    // A timer of its own, not a queued call: each step is a turn of the event loop, after the
    // input and painting waiting before it.
    _stepTimer.setSingleShot(true);
    _stepTimer.setInterval(0);
    connect(&_stepTimer, &QTimer::timeout, this, [this] { step(); });
    connect(document, &QTextDocument::contentsChange, this,
            [this](int from, int, int) { _laidTo = std::min(_laidTo, from); });
    connect(document, &QTextDocument::documentLayoutChanged, this, [this] { watchLayout(); });
    watchLayout();
}

TextLayoutPacer::~TextLayoutPacer() = default;

void TextLayoutPacer::watchLayout()
{
    if (_layout)
        _layout->removeEventFilter(this);
    QAbstractTextDocumentLayout *layout = _document ? _document->documentLayout() : nullptr;
    _layout = layout;
    if (!layout)
        return;
    layout->installEventFilter(this);
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &size) { _laidOutSize = size.expandedTo(_laidOutSize); });
}

bool TextLayoutPacer::isLazyLayoutTimer(int timerId) const
{
    // Qt's document layout has two timers: one that runs the next step of its lazy layout, and
    // one without an interval that reports the size reached.
    auto *dispatcher = QAbstractEventDispatcher::instance(_layout->thread());
    if (!dispatcher)
        return false;
    const QList<QAbstractEventDispatcher::TimerInfo> timers = dispatcher->registeredTimers(_layout);
    return std::any_of(timers.cbegin(), timers.cend(),
                       [timerId](const auto &timer) { return timer.timerId == timerId && timer.interval > 0; });
}

bool TextLayoutPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _layout || event->type() != QEvent::Timer
        || !isLazyLayoutTimer(static_cast<QTimerEvent *>(event)->timerId()))
        return false;
    // A layout begun without a word to the pacer (new content from the start): finished from
    // the top, over what is laid out already at almost no cost.
    if (!_pacing) {
        _pacing = true;
        _laidTo = 0;
    }
    queueStep();
    return true;
}

void TextLayoutPacer::restart()
{
    _laidTo = 0;
    _laidOutSize = QSizeF();
    _pacing = true;
    queueStep();
}

void TextLayoutPacer::queueStep()
{
    if (!_stepTimer.isActive())
        _stepTimer.start();
}

void TextLayoutPacer::step()
{
    if (!_pacing)
        return;
    if (!layOut(kStepMs)) {
        emit stepped();
        queueStep();
        return;
    }
    emit finished();
}

bool TextLayoutPacer::layOut(int budgetMs)
{
    if (!_document) {
        _pacing = false;
        return true;
    }
    QAbstractTextDocumentLayout *layout = _document->documentLayout();
    QElapsedTimer spent;
    spent.start();
    const int end = _document->characterCount();
    while (_laidTo < end) {
        // Asking for a block's place lays the document out up to it (and no further than the
        // next place the top level can stop).
        const QTextBlock block = _document->findBlock(std::min(_laidTo + kStride, end - 1));
        if (!block.isValid()) {
            _laidTo = end;
            break;
        }
        const QRectF placed = layout->blockBoundingRect(block);
        _laidOutSize.setHeight(std::max(_laidOutSize.height(), placed.bottom()));
        _laidTo = std::max(_laidTo + 1, block.position() + block.length());
        if (spent.elapsed() >= budgetMs)
            return false;
    }
    // Whatever is left (a hidden last block is not laid out by asking for its place): nothing
    // at all, once the blocks were.
    _laidOutSize = layout->documentSize();
    _pacing = false;
    return true;
}
