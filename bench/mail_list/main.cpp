// Scrolls a mail list of 10,000 rows offscreen, one step of 96 px per frame from the top to
// the end, repainting the list each time, and reports the paint time per frame.
//   bench_mail_list [rows]
// With --preview, shows a list of 100 rows of which five carry FILE's text as their mail text
// (and its first line as their subject) and reports how long the window is held: until the first
// paint, the longest turn of the event loop while the list scrolls to its end and back, and the
// slowest of three resizes with their paints.
//   bench_mail_list --preview FILE
// bench/mail_list/hostile_previews.py writes such files.
#include "core/theme/app_theme.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
QList<MailRow> sampleRows(int count)
{
    QList<MailRow> rows;
    rows.reserve(count);
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        MailRow row;
        row.emailId = count - i;
        row.profileId = QStringLiteral("p%1").arg(i % 3);
        row.name = i % 7 == 0 ? QString() : QStringLiteral("发件人 %1").arg(i % 97);
        row.sendEmail = QStringLiteral("sender%1@example.org").arg(i % 97);
        row.subject = QStringLiteral("第 %1 封邮件：季度报告与会议安排 Quarterly report and meeting plan").arg(i);
        row.text = QStringLiteral("您好，附件是本季度的报告，请在周五前查看并回复意见。Thanks for reading %1.").arg(i);
        row.hasFullBody = i % 5 != 0;
        row.attachmentCount = i % 4 == 0 ? 2 : 0;
        row.unread = i % 3 == 0 ? 0 : 1;
        row.isStar = i % 11 == 0 ? 1 : 0;
        row.type = i % 13 == 0 ? 1 : 0;
        row.status = row.type == 1 && i % 2 ? 8 : 0;
        row.createTime = base.addSecs(-60 * i);
        rows << row;
    }
    return rows;
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The UI thread's own time: on a busy machine the wall clock also counts the time other
// programs had the core.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A hold measured both ways.
struct Hold {
    double wall = 0;
    double cpu = 0;
    void atLeast(const Hold &other)
    {
        wall = std::max(wall, other.wall);
        cpu = std::max(cpu, other.cpu);
    }
};

class HoldTimer {
public:
    HoldTimer() { restart(); }
    void restart()
    {
        _wall.start();
        _cpu = threadCpuMs();
    }
    Hold elapsed() const { return {elapsedMs(_wall), threadCpuMs() - _cpu}; }

private:
    QElapsedTimer _wall;
    double _cpu = 0;
};

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop while `step` is called every 16 ms until it answers false, and returns the
// longest time one turn of the loop held the window (a 1 ms tick measures the gaps).
template <typename Step>
Hold longestHoldWhile(Step step)
{
    Hold longest;
    HoldTimer sinceTick;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longest.atLeast(sinceTick.elapsed());
        sinceTick.restart();
    });
    QTimer frame;
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout, &loop, [&] {
        if (!step())
            loop.quit();
    });
    tick.start();
    frame.start();
    loop.exec();
    return longest;
}

int previewBench(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_mail_list: cannot read %s\n", qPrintable(path));
        return 2;
    }
    const QString text = QString::fromUtf8(file.readAll());
    const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    QList<MailRow> rows = sampleRows(100);
    for (int i = 0; i < 5; ++i) {
        MailRow &row = rows[3 + i * 19];
        row.text = text;
        row.subject = firstLine;
        row.hasFullBody = true;
    }

    MailListViewState state;
    state.singleMailbox = true;
    state.showInstance = true;
    {
        // Fonts, icons and the style are loaded by the time mail arrives: an ordinary list first.
        MailListView warm;
        state.rows = sampleRows(100);
        warm.setState(state);
        warm.resize(480, 900);
        warm.show();
        QApplication::processEvents();
        warm.listView()->viewport()->repaint();
    }

    MailListView view;
    state.rows = rows;
    QWidget *viewport = view.listView()->viewport();
    PaintCounter counter;
    viewport->installEventFilter(&counter);
    HoldTimer timer;
    view.setState(state);
    view.resize(480, 900);
    view.show();
    QApplication::processEvents();
    if (counter.paints == 0)
        viewport->repaint();
    const Hold firstPaint = timer.elapsed();

    // Down to the end and back up, a step a frame, as a wheel scrolls it.
    QScrollBar *bar = view.listView()->verticalScrollBar();
    int direction = 1;
    const Hold hold = longestHoldWhile([&] {
        const int next = bar->value() + direction * 120;
        if (direction > 0 && bar->value() >= bar->maximum())
            direction = -1;
        else if (direction < 0 && bar->value() <= 0)
            return false;
        bar->setValue(std::clamp(next, 0, bar->maximum()));
        return true;
    });

    Hold resize;
    for (const int width : {320, 800, 480}) {
        timer.restart();
        view.resize(width, 900);
        QApplication::processEvents();
        viewport->repaint();
        resize.atLeast(timer.elapsed());
    }
    std::printf("list preview %s: first paint %.0f ms, longest hold %.0f ms, resize %.0f ms\n", qPrintable(path),
                firstPaint.wall, hold.wall, resize.wall);
    std::printf("  UI thread's own time: first paint %.0f ms, longest hold %.0f ms, resize %.0f ms\n", firstPaint.cpu,
                hold.cpu, resize.cpu);
    return 0;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KitTheme::install(AppTheme::light());
    if (argc > 2 && qstrcmp(argv[1], "--preview") == 0)
        return previewBench(QString::fromLocal8Bit(argv[2]));
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    MailListView view;
    MailListViewState state;
    state.rows = sampleRows(count);
    state.singleMailbox = true;
    state.showInstance = true;
    QElapsedTimer setup;
    setup.start();
    view.setState(state);
    view.resize(480, 900);
    view.show();
    QApplication::processEvents();
    const double setupMs = setup.nsecsElapsed() / 1e6;

    QScrollBar *bar = view.listView()->verticalScrollBar();
    QWidget *viewport = view.listView()->viewport();
    std::vector<double> frames;
    QElapsedTimer timer;
    for (int value = 0; value <= bar->maximum(); value += 96) {
        bar->setValue(value);
        timer.start();
        viewport->repaint();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    const int widgets = int(viewport->findChildren<QWidget *>().size());
    std::printf("rows %d, frames %zu, model and first layout %.1f ms\n", count, frames.size(), setupMs);
    std::printf("paint per frame: p50 %.2f ms, p95 %.2f ms, max %.2f ms (target p95 <= 8 ms)\n", percentile(frames, 0.5),
                percentile(frames, 0.95), *std::max_element(frames.begin(), frames.end()));
    std::printf("widgets in the viewport: %d\n", widgets);
    return 0;
}
