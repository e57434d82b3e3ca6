// bench_html_prepare --view FILE WIDTH
//   Times the real mail view (HtmlBodyView, offscreen) on FILE and prints
//   "view FILE: show N ms, worst resize N ms, theme N ms":
//   show          setContent until the end of the view's first paint with the body in it (a body
//                 the view hands to its worker counts the worker's time too: the reader waits
//                 for it); the view's own event loop paints it, or the repaint after settling.
//                 A second line gives the time to that repaint, which used to be the figure: it
//                 also counted the steps of appending the view had queued after its first paint;
//   worst resize  the longest of ten resizes between WIDTH and half of it, each until the view
//                 has painted again (the body complete first);
//   theme         one switch from the light theme to the dark one, until the view has painted.
//   A second line gives the repaint after settling; the show hold, the longest time one turn of
//   the event loop held the window from setContent to the end of that first paint (the view's
//   worker runs meanwhile: its time is in the show, not in the hold); and the longest time one
//   turn held the window after the show, each resize and the switch, while the view appended,
//   recoloured and laid out the rest (each until done and a quarter of a second quiet), in all
//   and after each of the three; and whether the view showed the body in a plainer form because
//   its layout would have held the window longer than its budget ("plainer form 1": the plain
//   text of a body over the size limits, 2: only its start).
//   With LETTRA_BENCH_VIEW_AT_END set, the resizes and the switch are made with the view (or
//   the page) scrolled to the body's end, as a reader at the end of a long mail makes them.
//   A FILE ending in ".eml" is read as a mail file and its HTML shown as the attached-mail viewer
//   shows it (the view grows to its content inside a scrolling page). A FILE ending in ".txt" is
//   the body of a mail without an HTML part, shown as the mail detail shows one.
#include "view_timing.h"

#include "extension/ui/kit/kit_theme.h"
#include "features/attachment/codecs/eml_parser.h"
#include "features/mail_detail/ui/html_body_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `done` holds (or a minute has passed), asking every millisecond.
// The loop sleeps in between, as the window's does: polling it without a pause took half of a
// single core from the view's worker, doubling the show of a body prepared there.
// Returns the longest time one turn of the loop held the window meanwhile.
template <typename Done>
double settle(Done done)
{
    if (done())
        return 0;
    QElapsedTimer limit;
    limit.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    double longest = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, elapsedMs(sinceTick));
        sinceTick.restart();
        if (done() || limit.elapsed() >= 60000)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return std::max(longest, elapsedMs(sinceTick));
}

// Runs the event loop until `done` holds and it has gone a quarter of a second without holding
// the window (at most a minute) and returns the longest time one turn of it held the window: the
// view's own steps of appending and what Qt's text layout goes on with after a change, a step at
// a time, count as much as the change.
template <typename Done>
double longestHold(Done done)
{
    QElapsedTimer limit;
    limit.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 quietSince = 0;
    double longest = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const double gap = elapsedMs(sinceTick);
        sinceTick.restart();
        longest = std::max(longest, gap);
        if (gap > 5)
            quietSince = limit.elapsed();
        if ((done() && limit.elapsed() - quietSince >= 250) || limit.elapsed() >= 60000)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return longest;
}

// Lays out what changed and paints the view now.
void paintNow(QWidget *top, HtmlBodyView *view)
{
    QCoreApplication::sendPostedEvents();
    if (top->layout())
        top->layout()->activate();
    if (auto *scroll = top->findChild<QScrollArea *>(); scroll && scroll->widget() && scroll->widget()->layout())
        scroll->widget()->layout()->activate();
    QCoreApplication::sendPostedEvents();
    view->viewport()->repaint();
}

// Notes when the view's viewport has finished its first paint with the body in it.
class FirstBodyPaint : public QObject {
public:
    FirstBodyPaint(HtmlBodyView *view, const QElapsedTimer &timer) : _view(view), _timer(timer)
    {
        view->viewport()->installEventFilter(this);
    }

    std::optional<double> at;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || _inside || at || !_timer.isValid() || _view->isPreparing()
            || _view->document()->isEmpty())
            return false;
        // The paint itself, then its end.
        _inside = true;
        QCoreApplication::sendEvent(watched, event);
        _inside = false;
        at = elapsedMs(_timer);
        return true;
    }

private:
    HtmlBodyView *_view;
    const QElapsedTimer &_timer;
    bool _inside = false;
};

} // namespace

int runViewTiming(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString path = QString::fromLocal8Bit(argv[2]);
    bool ok = false;
    const int width = QString::fromLocal8Bit(argv[3]).toInt(&ok);
    QFile file(path);
    if (!ok || width < 40 || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: bench_html_prepare --view FILE WIDTH\n");
        return 2;
    }
    const QByteArray bytes = file.readAll();
    const bool mailFile = path.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive);
    const bool plainFile = path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive);
    QString html;
    if (mailFile) {
        const std::optional<EmlMessage> message = parseEml(bytes);
        if (!message || !message->html) {
            std::fprintf(stderr, "%s: no HTML body\n", qPrintable(path));
            return 1;
        }
        html = *message->html;
    } else {
        html = QString::fromUtf8(bytes);
    }
    KitTheme::install(fallbackTheme(Brightness::light));

    // The view as the mail detail holds it, or as the attached-mail viewer does: grown to its
    // content inside a scrolling page.
    QWidget top;
    auto *column = new QVBoxLayout(&top);
    column->setContentsMargins(0, 0, 0, 0);
    auto *view = new HtmlBodyView;
    if (mailFile) {
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto *inner = new QWidget;
        auto *innerColumn = new QVBoxLayout(inner);
        innerColumn->setContentsMargins(16, 12, 16, 16);
        view->setAllowedHosts({});
        view->setQuietTrackingPixels(true);
        view->setFitToContent(true);
        innerColumn->addWidget(view);
        innerColumn->addStretch(1);
        scroll->setWidget(inner);
        column->addWidget(scroll);
    } else {
        column->addWidget(view);
    }
    top.resize(width, 800);
    top.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    FirstBodyPaint firstPaint(view, timer);
    timer.start();
    if (plainFile)
        view->setPlainTextContent(html, QStringLiteral("https://mail.example.org/api/oss/"));
    else
        view->setContent(html, QStringLiteral("https://mail.example.org/api/oss/"));
    // Until the first paint: setContent's own turn, each turn while the worker prepares, and the
    // turn that paints (the view's own, or the repaint here).
    double showHold = elapsedMs(timer);
    showHold = std::max(showHold, settle([view] { return !view->isPreparing(); }));
    QElapsedTimer paintTurn;
    paintTurn.start();
    const bool paintedBefore = firstPaint.at.has_value();
    paintNow(&top, view);
    if (!paintedBefore)
        showHold = std::max(showHold, elapsedMs(paintTurn));
    const double repainted = elapsedMs(timer);
    const double show = firstPaint.at.value_or(repainted);

    const auto complete = [view] { return view->isComplete(); };
    double hold = longestHold(complete);
    if (qEnvironmentVariableIsSet("LETTRA_BENCH_VIEW_AT_END")) {
        if (auto *scroll = top.findChild<QScrollArea *>())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        paintNow(&top, view);
        hold = longestHold(complete);
    }
    const double holdAfterShow = hold;
    double worstResize = 0;
    double holdAfterResizes = 0;
    for (int i = 0; i < 10; ++i) {
        timer.restart();
        top.resize(i % 2 == 0 ? width / 2 : width, 800);
        paintNow(&top, view);
        worstResize = std::max(worstResize, elapsedMs(timer));
        holdAfterResizes = std::max(holdAfterResizes, longestHold(complete));
    }

    timer.restart();
    KitTheme::install(fallbackTheme(Brightness::dark));
    paintNow(&top, view);
    const double theme = elapsedMs(timer);
    const double holdAfterTheme = longestHold(complete);
    hold = std::max({hold, holdAfterResizes, holdAfterTheme});

    std::printf("view %s: show %.0f ms, worst resize %.0f ms, theme %.0f ms\n", qPrintable(path), show, worstResize,
                theme);
    std::printf("  repaint after settling %.0f ms, show hold %.0f ms, longest hold after show, resizes and theme %.0f ms "
                "(%.0f / %.0f / %.0f), plainer form %d\n",
                repainted, showHold, hold, holdAfterShow, holdAfterResizes, holdAfterTheme, view->failedSafe());
    return 0;
}
