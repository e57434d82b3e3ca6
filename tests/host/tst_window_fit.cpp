// The first window on a small or scaled screen: the start rectangle is fitted into the work
// area, as the program loads it (once at scale 1 and once with QT_SCALE_FACTOR=2, set before
// the application object exists).
#include "monitor_layout.h"
#include "placement_memory.h"
#include "placement_metatypes.h"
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

// The placement remembered from an earlier run (nothing, on a first start).
class FixedWindowStateStore final : public WindowStateStore {
public:
    explicit FixedWindowStateStore(StoredWindowState stored) : _stored(stored) {}
    StoredWindowState read() const override { return _stored; }
    bool write(qint32, qint32, quint32, quint32, bool) override { return true; }

private:
    StoredWindowState _stored;
};

StoredWindowState stored(const QRect &rect, bool maximized = false)
{
    return {rect.x(), rect.y(), quint32(rect.width()), quint32(rect.height()), quint32(maximized ? 1 : 0)};
}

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

    // The program's start: the window shows inside the screen, its frame included. A
    // remembered placement that fits is applied as stored; one saved on a bigger screen or at
    // scale 1 (reopened at scale 2), or partly off the screen, is shrunk and moved into it;
    // a maximised one stays maximised and restores inside the screen.
    void windowOpensInsideTheScreen_data()
    {
        QTest::addColumn<StoredWindowState>("remembered");
        QTest::addColumn<bool>("keepsRect");
        QTest::addColumn<bool>("keepsSize");
        QTest::addColumn<bool>("maximized");
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRect available = screen->availableGeometry();
        // The screen's size in device pixels: what it measures at scale 1.
        const QSize atScaleOne = (QSizeF(available.size()) * screen->devicePixelRatio()).toSize();
        const bool fitsAtThisScale = atScaleOne == available.size();
        const QRect small(available.topLeft() + QPoint(20, 20), QSize(320, 240));
        QTest::newRow("nothing remembered") << StoredWindowState{} << false << false << false;
        QTest::newRow("fits as stored") << stored(small) << true << true << false;
        QTest::newRow("saved on most of the screen at scale 1")
            << stored(QRect(available.topLeft() + QPoint(20, 20), atScaleOne - QSize(100, 100))) << fitsAtThisScale
            << fitsAtThisScale << false;
        QTest::newRow("partly off the right edge")
            << stored(small.translated(available.right() - 150 - small.left(), 0)) << false << true << false;
        QTest::newRow("off every screen, larger than it")
            << stored(QRect(QPoint(5000, 5000), atScaleOne + QSize(200, 200))) << false << false << false;
        QTest::newRow("maximised, larger than the screen")
            << stored(QRect(available.topLeft(), atScaleOne + QSize(200, 200)), true) << false << false << true;
    }
    void windowOpensInsideTheScreen()
    {
        QFETCH(StoredWindowState, remembered);
        QFETCH(bool, keepsRect);
        QFETCH(bool, keepsSize);
        QFETCH(bool, maximized);
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
            QCOMPARE(screen->devicePixelRatio(), 2.0);
        FixedWindowStateStore store(remembered);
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
        QCOMPARE(window.isMaximized(), maximized);
        const QRect restored = window.normalGeometry();
        const QString seen = QStringLiteral("window %1 (restored %2, stored %3) on a work area of %4")
                                 .arg(text(window.frameGeometry()), text(restored), text(placement.rect.toQRect()),
                                      text(available));
        QVERIFY2(available.contains(window.frameGeometry()), qPrintable(seen));
        QVERIFY2(available.contains(restored), qPrintable(seen));
        if (keepsRect)
            QCOMPARE(restored, placement.rect.toQRect());
        if (keepsSize)
            QCOMPARE(restored.size(), placement.rect.toQRect().size());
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
