/*
 * Draws a turning arc from a single phase that a timer moves on while the widget is shown. Each
 * tick goes through setPhase(), which asks for a repaint, and the paint event derives the arc from
 * the phase alone.
 */
#include "extension/ui/kit/circular_progress.h"

#include "extension/ui/kit/kit_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {
constexpr int frameMs = 16;
constexpr qreal cycleMs = 1333.0;
} // namespace

CircularProgress::CircularProgress(int diameter, qreal strokeWidth, QWidget *parent)
    : QWidget(parent), _diameter(diameter), _stroke(strokeWidth), _timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAccessibleName(tr("Loading"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer->setInterval(frameMs);
    // A tick adds 16 / 1333, about 0.012, so a cycle takes some 83 ticks; fmod wraps the phase
    // below 1.
    connect(_timer, &QTimer::timeout, this, [this] { setPhase(std::fmod(_phase + frameMs / cycleMs, 1.0)); });
    connect(KitTheme::instance(), &KitTheme::changed, this, qOverload<>(&QWidget::update));
}

bool CircularProgress::isAnimating() const
{
    return _timer->isActive();
}

void CircularProgress::setPhase(qreal phase)
{
    _phase = phase;
    update();
}

void CircularProgress::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _timer->start();
}

void CircularProgress::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer->stop();
}

void CircularProgress::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(KitTheme::theme().color(ColorRole::primary), _stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is centred on the arc's line, so half its width would otherwise fall outside the
    // widget.
    const qreal inset = _stroke / 2.0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The arc grows and shrinks once per cycle while the whole figure turns.
    const qreal wave = (1.0 - std::cos(_phase * 2.0 * M_PI)) / 2.0; // 0..1..0
    const qreal sweep = 20.0 + 250.0 * wave;
    // At phase 0.5 the sweep is 270 and the start 90 - 360 - 120 = -390. At 1 the start is 90 -
    // 720, two whole turns from phase 0, so the wrap does not show.
    const qreal start = 90.0 - _phase * 720.0 - wave * 120.0;
    // drawArc counts in sixteenths of a degree, and a negative span runs clockwise.
    painter.drawArc(box, int(start * 16), int(-sweep * 16));
}
