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
//   A second line gives the repaint after settling and the longest time one turn of the event
//   loop held the window after the show, each resize and the switch, while the view appended,
//   recoloured and laid out the rest (each until done and a quarter of a second quiet).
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
template <typename Done>
void settle(Done done)
{
    if (done())
        return;
    QElapsedTimer limit;
    limit.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || limit.elapsed() >= 60000)
            loop.quit();
    });
    tick.start();
    loop.exec();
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
    settle([view] { return !view->isPreparing(); });
    paintNow(&top, view);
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
    double worstResize = 0;
    for (int i = 0; i < 10; ++i) {
        timer.restart();
        top.resize(i % 2 == 0 ? width / 2 : width, 800);
        paintNow(&top, view);
        worstResize = std::max(worstResize, elapsedMs(timer));
        hold = std::max(hold, longestHold(complete));
    }

    timer.restart();
    KitTheme::install(fallbackTheme(Brightness::dark));
    paintNow(&top, view);
    const double theme = elapsedMs(timer);
    hold = std::max(hold, longestHold(complete));

    std::printf("view %s: show %.0f ms, worst resize %.0f ms, theme %.0f ms\n", qPrintable(path), show, worstResize,
                theme);
    std::printf("  repaint after settling %.0f ms, longest hold after show, resizes and theme %.0f ms\n", repainted,
                hold);
    return 0;
}
