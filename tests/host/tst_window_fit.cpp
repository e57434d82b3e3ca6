// The first window on a small or scaled screen: the start rectangle is fitted into the work
// area, as the program loads it (once at scale 1 and once with QT_SCALE_FACTOR=2, set before
// the application object exists).
#include "monitor_layout.h"
#include "placement_memory.h"
#include "ui/main_window.h"
#include "window_placement.h"
#include "window_state_store.h"

#include "platform/ui/engine_view.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

namespace {

QString text(const QRect &rect)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
}

// Nothing remembered yet: a first start.
class EmptyWindowStateStore final : public WindowStateStore {
public:
    StoredWindowState read() const override { return {}; }
    bool write(qint32, qint32, quint32, quint32, bool) override { return true; }
};

} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT

private slots:
    void fitToWorkArea_data()
    {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QList<QRect>>("areas");
        QTest::addColumn<QRect>("fitted");
        const QList<QRect> fullHd = {QRect(0, 0, 1920, 1040)};
        QTest::newRow("fits already") << QRect(10, 10, 1280, 720) << fullHd << QRect(10, 10, 1280, 720);
        QTest::newRow("screen at scale 2") << QRect(10, 10, 1280, 720) << QList<QRect>{QRect(0, 0, 960, 516)}
                                           << QRect(0, 0, 960, 516);
        QTest::newRow("wider than the screen") << QRect(10, 10, 1280, 720) << QList<QRect>{QRect(0, 0, 1024, 768)}
                                               << QRect(0, 10, 1024, 720);
        QTest::newRow("panel on the left") << QRect(10, 10, 1280, 720) << QList<QRect>{QRect(48, 0, 1000, 1000)}
                                           << QRect(48, 10, 1000, 720);
        QTest::newRow("the monitor it overlaps most")
            << QRect(1000, 10, 1280, 720) << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 800, 600)}
            << QRect(640, 10, 1280, 720);
        QTest::newRow("no work area") << QRect(10, 10, 1280, 720) << QList<QRect>{} << QRect(10, 10, 1280, 720);
    }
    void fitToWorkArea()
    {
        QFETCH(QRect, window);
        QFETCH(QList<QRect>, areas);
        QFETCH(QRect, fitted);
        QCOMPARE(Placement::fitToWorkArea(PlacementRect::fromQRect(window), areas).toQRect(), fitted);
    }

    // The program's start without a remembered placement: the window shows inside the screen.
    void firstWindowFitsTheScreen()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
            QCOMPARE(screen->devicePixelRatio(), 2.0);
        EmptyWindowStateStore store;
        PlacementMemory memory(store);
        const QList<QRect> workAreas = ScreenMonitorLayout().workAreas();
        const WindowPlacement placement = memory.load(workAreas);
        MainWindow window(memory, HostLanguage::English);
        window.applySavedPlacement(placement, workAreas);
        window.setStartMaximized(placement.maximized);
        // Shown at the first frame, as the application's first frame shows it.
        auto *engine = new EngineView();
        window.setEngineView(engine);
        engine->setRootView(new QWidget());
        QTRY_VERIFY(engine->hasRenderedFirstFrame());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(available.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("window %1 on a work area of %2").arg(text(window.frameGeometry()), text(available))));
    }
};

namespace {
int runAtScale(const char *scale, int argc, char **argv)
{
    if (scale)
        qputenv("QT_SCALE_FACTOR", scale);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestWindowFit test;
    LETTRA_TEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
} // namespace

LETTRA_TEST_CUSTOM_MAIN(tst_window_fit)
{
    return runAtScale(nullptr, argc, argv);
}

LETTRA_TEST_CUSTOM_MAIN(tst_window_fit_2x)
{
    return runAtScale("2", argc, argv);
}

#include "tst_window_fit.moc"
