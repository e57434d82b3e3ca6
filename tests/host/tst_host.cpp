// The host: unread badge, window and badge channels, notification-area icon, placement
// memory, main window behaviour and the single-instance hand-over (with the real program).
#include "app_icon.h"
#include "host_channels.h"
#include "host_texts.h"
#include "monitor_layout.h"
#include "placement_memory.h"
#include "placement_metatypes.h"
#include "profile_guard.h"
#include "single_instance.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "unread_badge.h"
#include "window_placement.h"
#include "window_state_store.h"

#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/channel/method_channel.h"
#include "platform/ui/engine_view.h"
#include "support/fresh_home.h"
#include "support/lettra_test_main.h"

#include <QAction>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

// The value of a column of the current data row.
#define FETCHED(Type, name) (*static_cast<Type *>(QTest::qData(#name, ::qMetaTypeId<Type>())))

namespace {

// A placement store in memory that counts writes and can be told to fail them.
class MemoryWindowStateStore final : public WindowStateStore {
public:
    // A test fills this before a load to play an earlier run, and reads it afterwards to see what
    // the window or the memory last wrote.
    StoredWindowState stored;
    // Counts successful writes only. A refused write returns before the counter, so a test with
    // failing writes can still expect 0 here.
    int writes = 0;
    bool failWrites = false;

    StoredWindowState read() const override { return stored; }
    bool write(qint32 x, qint32 y, quint32 w, quint32 h, bool maximized) override
    {
        // The refusal comes before the counter and the stored values change, so a failed write
        // leaves the previous placement intact.
        if (failWrites)
            return false;
        ++writes;
        // A write fills all five fields, with the flag as 1 or 0. The optional fields are empty
        // only in states that a test builds itself or in a store nobody has written to.
        stored = {x, y, w, h, maximized ? 1u : 0u};
        return true;
    }
};

// Points this process and the programs it starts at `home` for the life of the object, then
// back at `backTo`.
struct HomeScope {
    // Kept as bytes in the local 8-bit encoding, the form pointHomeAt takes, so the destructor has
    // nothing left to convert.
    QByteArray backTo;
    HomeScope(const QString &home, const QString &back) : backTo(back.toLocal8Bit()) { pointHomeAt(home.toLocal8Bit()); }
    ~HomeScope() { pointHomeAt(backTo); }
};

// The work area behind the boundary numbers in the placement tables: a window at x 1800 has 1920 -
// 1800 = 120 pixels on it, one at y 1000 has 1080 - 1000 = 80.
const QList<QRect> oneFullHdScreen = {QRect(0, 0, 1920, 1080)};

// Renders one size of an icon as an image in a fixed format, so that channel values read from it
// can be compared with those of a drawn image.
QImage iconImage(const QIcon &icon, int size)
{
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Same size and the same pixels, up to the rounding of anti-aliased text and of a trip
// through a premultiplied pixmap.
bool samePixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    auto near = [](int p, int q) { return qAbs(p - q) <= 3; };
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            // Colour counts only where the first image's alpha is above 16. In a nearly
            // transparent pixel the premultiplied form keeps few colour steps: at alpha 5 a
            // channel has six levels, which lie 51 apart once scaled back to 0..255, far beyond
            // the tolerance of 3.
            if (!near(qAlpha(p), qAlpha(q)) || (qAlpha(p) > 16 && !(near(qRed(p), qRed(q)) && near(qGreen(p), qGreen(q)) && near(qBlue(p), qBlue(q)))))
                return false;
        }
    }
    return true;
}

// Sends one call the way the application module would and waits for its reply, with 5000 as the
// limit. The channel object is local, which works because the wait ends before it goes out of
// scope. A method without a handler surfaces as MissingMethodException.
QVariant invoke(EngineView &view, const char *channel, const QString &method, const QVariant &arguments = {})
{
    MethodChannel ch(QString::fromLatin1(channel), view.messenger());
    return syncWait(ch.invokeMethod(method, arguments), 5000);
}

// Builds a stored state in which any field can be missing. The maximized field is missing unless
// given, which differs from a stored 0 when whole states are compared.
StoredWindowState stored(std::optional<qint32> x, std::optional<qint32> y, std::optional<quint32> w,
                         std::optional<quint32> h, std::optional<quint32> max = std::nullopt)
{
    return {x, y, w, h, max};
}

} // namespace

// The tests share one process, so whatever a test changes there (environment variables, the home
// folder, the application's names) has to be put back before the next one runs. Window tests build
// a Fixture; instance tests use a fresh name for each run and the real program as the other side.
class TestHost : public QObject {
    Q_OBJECT

private:
    // A main window over a memory store with an engine view that has a root view.
    struct Fixture {
        // The order of these members matters: the memory refers to the store, and the window to
        // the memory and the clock. Members are destroyed in reverse, so the window goes first,
        // while everything it may still use is alive.
        MemoryWindowStateStore store;
        PlacementMemory memory{store};
        // Time stands still until a test advances it, so delayed saves run exactly when the test
        // wants them to.
        FakeClock clock;
        bool trayAvailable = true; // the desktop shows notification-area icons
        std::unique_ptr<MainWindow> window;
        // A plain pointer for the tests' calls. The view is handed to the window, and the fixture
        // does not delete it.
        EngineView *view = nullptr;

        explicit Fixture(HostLanguage language = HostLanguage::English)
        {
            window = std::make_unique<MainWindow>(memory, language, &clock);
            // The flag is read at each question, not copied, so a test may clear it after
            // construction. The lambda captures this, so a fixture has to stay where it was built.
            window->setTrayAvailability([this] { return trayAvailable; });
            view = new EngineView();
            window->setEngineView(view);
        }
        // Loads the stored placement as the program does at start.
        void start(const QList<QRect> &workAreas = oneFullHdScreen)
        {
            // The same work areas serve for judging the stored rectangle and for applying it. Call
            // this before firstFrame(), because the maximized state set here takes effect when the
            // window is shown.
            const WindowPlacement placement = memory.load(workAreas);
            window->applySavedPlacement(placement, workAreas);
            // Passed on even when the placement is not valid: a stored width of 319 with a
            // maximized flag of 1 drops the rectangle but still starts maximized.
            window->setStartMaximized(placement.maximized);
        }
        void firstFrame()
        {
            // The root view is what lets the engine view render. The wait then runs the event loop
            // until the first frame is reported, after which the window is visible and saving of
            // its placement is enabled.
            view->setRootView(new QWidget());
            QTRY_VERIFY(view->hasRenderedFirstFrame());
        }
    };

private slots:
    void initTestCase()
    {
        // An inherited variable would hide each test window right after its first frame and break
        // the checks on visibility.
        qunsetenv(MainWindow::smokeMinimizeVariable);
        // The programs started here open the profile of this home, never the user's own.
        QVERIFY(_home.isValid());
        pointHomeAt(_home.path().toLocal8Bit());
    }

    // ---- unread badge ----

    void badgeGeometry_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("diameter");
        QTest::addColumn<int>("corner");
        QTest::addColumn<int>("ringCorner");
        QTest::addColumn<int>("ringDiameter");
        // The worked geometry table of the badge design.
        QTest::newRow("16") << 16 << 1 << 11 << 4 << 3 << 13;
        // How a row hangs together: the disc is 11/16 of the icon (32 gives 22), and its corner is
        // size minus margin minus diameter (32 - 1 - 22 = 9). The ring starts one margin earlier
        // (8) and is two margins wider (24). The margin is 1/32 of the size, but not below 1.
        QTest::newRow("32") << 32 << 1 << 22 << 9 << 8 << 24;
        QTest::newRow("48") << 48 << 1 << 33 << 14 << 13 << 35;
        QTest::newRow("256") << 256 << 8 << 176 << 72 << 64 << 192;
        // Tiny icons keep a disc of at least 8 pixels.
        QTest::newRow("8") << 8 << 1 << 8 << -1 << -2 << 10;
    }

    void badgeGeometry()
    {
        QFETCH(int, size);
        const BadgeGeometry g = UnreadBadge::geometry(size);
        QCOMPARE(g.margin, FETCHED(int, margin));
        QCOMPARE(g.diameter, FETCHED(int, diameter));
        QCOMPARE(g.x, FETCHED(int, corner));
        // The disc sits on the icon's diagonal, so one column in the table serves for both
        // coordinates.
        QCOMPARE(g.y, g.x);
        QCOMPARE(g.ringX, FETCHED(int, ringCorner));
        QCOMPARE(g.ringDiameter, FETCHED(int, ringDiameter));
        // The ring ends exactly at the right and bottom edges.
        QCOMPARE(g.ringX + g.ringDiameter, size);
    }

    void badgeText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("emAt16");
        QTest::addColumn<double>("emAt256");
        // The start size is a share of the disc's diameter that falls with the length of the text:
        // 0.68 for one character, 0.54 for two, 0.44 for three. At icon size 16 the disc is 11
        // wide, so 11 × 0.68 = 7.48; at 256 it is 176, so 176 × 0.68 = 119.68.
        QTest::newRow("one digit") << 7 << "7" << 7.48 << 119.68;
        QTest::newRow("two digits") << 12 << "12" << 5.94 << 95.04;
        QTest::newRow("99") << 99 << "99" << 5.94 << 95.04;
        // The first count that is capped. From here up the text stays at three characters, so the
        // smallest start size is the one for \"99+\".
        QTest::newRow("100") << 100 << "99+" << 4.84 << 77.44;
        QTest::newRow("int max") << 2147483647 << "99+" << 4.84 << 77.44;
    }

    void badgeText()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(UnreadBadge::text(count), text);
        // The column names speak of the icon's size, while startEm takes the diameter of the disc,
        // hence the way through geometry().
        QVERIFY(qFuzzyCompare(UnreadBadge::startEm(text, UnreadBadge::geometry(16).diameter), FETCHED(double, emAt16)));
        QVERIFY(qFuzzyCompare(UnreadBadge::startEm(text, UnreadBadge::geometry(256).diameter), FETCHED(double, emAt256)));
    }

    void badgeDrawing_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("count");
        // Only the two rows of size 256 reach the check of the ring's colour: their margin is 8,
        // while sizes 48 and 16 have a margin of 1.
        QTest::newRow("256, 7") << 256 << 7;
        QTest::newRow("256, 100") << 256 << 100;
        QTest::newRow("48, 12") << 48 << 12;
        QTest::newRow("16, 7") << 16 << 7;
    }

    void badgeDrawing()
    {
        QFETCH(int, size);
        QFETCH(int, count);
        const QImage icon = AppIcon::image(size);
        QVERIFY(!icon.isNull());
        const QImage badged = UnreadBadge::draw(icon, count, size);
        QCOMPARE(badged.size(), QSize(size, size));
        const BadgeGeometry g = UnreadBadge::geometry(size);

        // The disc is red on its vertical centre line, above and below the digits (its very
        // centre is covered by the text).
        const int centre = g.x + g.diameter / 2;
        // The probes lie an eighth of the diameter inside the disc's top and bottom edges, clear
        // of the anti-aliased rim. For size 256 the column is 72 + 88 = 160 and the rows are 72 +
        // 22 = 94 and 72 + 175 - 22 = 225.
        QCOMPARE(badged.pixel(centre, g.y + g.diameter / 8), UnreadBadge::discColor);
        QCOMPARE(badged.pixel(centre, g.y + g.diameter - 1 - g.diameter / 8), UnreadBadge::discColor);
        // The ring between the disc and the icon's edge is white (wide enough to probe only
        // where the margin is more than a pixel).
        if (g.margin > 2)
            QCOMPARE(badged.pixel(g.ringX + g.margin / 2, centre), UnreadBadge::ringColor);
        // The digits are white and sit in the disc.
        int white = 0;
        for (int y = g.y; y < g.y + g.diameter; ++y)
            for (int x = g.x; x < g.x + g.diameter; ++x)
                white += badged.pixel(x, y) == 0xFFFFFFFF;
        QVERIFY2(white > 0, "no text drawn");
        // Corners stay transparent; the top-left of the icon is unchanged.
        for (QPoint corner : {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
            QCOMPARE(qAlpha(badged.pixel(corner)), 0);
        // The probe is above the ring at each tested size, so the badge must not have touched it:
        // at size 16 it is row 2 while the ring starts at row 3, and at 256 it is row 32 while the
        // ring starts at 64.
        QCOMPARE(badged.pixel(size / 2, size / 8), icon.pixel(size / 2, size / 8));
    }

    void badgeDrawingRefusesNothingToDraw_data()
    {
        QTest::addColumn<bool>("nullIcon");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size");
        // Each row breaks one condition and keeps the others valid, so a null result can be traced
        // to that condition alone.
        QTest::newRow("null icon") << true << 3 << 16;
        QTest::newRow("count 0") << false << 0 << 16;
        QTest::newRow("negative count") << false << -1 << 16;
        QTest::newRow("size 0") << false << 3 << 0;
    }

    void badgeDrawingRefusesNothingToDraw()
    {
        QFETCH(bool, nullIcon);
        const QImage icon = nullIcon ? QImage() : AppIcon::image(16);
        // A null image is the answer for \"no badge to draw\", so a caller has to check for it
        // before using the result as an icon.
        QVERIFY(UnreadBadge::draw(icon, FETCHED(int, count), FETCHED(int, size)).isNull());
    }

    void productIconHasTransparentCorners()
    {
        // The transparent corner matters to the badge tests too, which expect the corners of a
        // badged icon to be transparent. The opaque centre shows that the image is not simply
        // empty.
        for (int size : AppIcon::standardSizes()) {
            const QImage image = AppIcon::image(size);
            QCOMPARE(image.size(), QSize(size, size));
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
        }
    }

    // ---- texts ----

    void hostLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("zh_CN") << "zh_CN" << true;
        // The language decides, not the territory, so Taiwan and Hong Kong get the Chinese texts
        // as well.
        QTest::newRow("zh_TW") << "zh_TW" << true;
        QTest::newRow("zh_HK") << "zh_HK" << true;
        QTest::newRow("en_US") << "en_US" << false;
        QTest::newRow("ja_JP") << "ja_JP" << false;
        QTest::newRow("de_DE") << "de_DE" << false;
    }

    void hostLanguage()
    {
        QFETCH(QString, locale);
        QCOMPARE(HostTexts::languageFor(QLocale(locale)) == HostLanguage::Chinese, FETCHED(bool, chinese));
    }

    void trayTexts_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("en 3") << false << 3 << QStringLiteral("Tavrin Mail Pro — 3 unread");
        QTest::newRow("zh 3") << true << 3 << QStringLiteral("Tavrin Mail Pro — 3 封未读");
        // With nothing unread, the dash and the number go away and the bare product name is left,
        // the same in both languages.
        QTest::newRow("en 0") << false << 0 << QStringLiteral("Tavrin Mail Pro");
        QTest::newRow("zh 0") << true << 0 << QStringLiteral("Tavrin Mail Pro");
        QTest::newRow("en 12345, no grouping") << false << 12345 << QStringLiteral("Tavrin Mail Pro — 12345 unread");
    }

    void trayTexts()
    {
        QFETCH(bool, chinese);
        const HostLanguage language = chinese ? HostLanguage::Chinese : HostLanguage::English;
        QCOMPARE(HostTexts::trayTooltip(FETCHED(int, count), language), FETCHED(QString, tooltip));
    }

    // ---- channels ----

    void badgeCount_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<int>("count");
        QTest::newRow("3") << QVariant(QVariantMap{{"count", 3}}) << 3;
        // Too large for an int, so the count has to be limited to the largest int. Cutting it to
        // 32 bits would give 5000000000 - 4294967296 = 705032704 instead.
        QTest::newRow("64-bit 5000000000") << QVariant(QVariantMap{{"count", qint64(5000000000)}}) << 2147483647;
        QTest::newRow("int max") << QVariant(QVariantMap{{"count", 2147483647}}) << 2147483647;
        QTest::newRow("negative") << QVariant(QVariantMap{{"count", -3}}) << 0;
        QTest::newRow("64-bit negative") << QVariant(QVariantMap{{"count", qint64(-5000000000)}}) << 0;
        QTest::newRow("zero") << QVariant(QVariantMap{{"count", 0}}) << 0;
        QTest::newRow("no argument") << QVariant() << 0;
        QTest::newRow("no entry") << QVariant(QVariantMap{{"unread", 4}}) << 0;
        // QVariant itself would convert the text \"5\" or the double 5.0 to 5. The expected 0
        // means that the handler looks at the type of the value and accepts integers only.
        QTest::newRow("text") << QVariant(QVariantMap{{"count", "5"}}) << 0;
        QTest::newRow("double") << QVariant(QVariantMap{{"count", 5.0}}) << 0;
        QTest::newRow("list") << QVariant(QVariantList{5}) << 0;
    }

    // Through the real codec, as the application module sends it.
    void badgeCount()
    {
        QFETCH(QVariant, arguments);
        Fixture f;
        // Starting at 42 shows that a result of 0 was really set: arguments that cannot be used
        // clear the badge, they do not leave the old count standing.
        f.window->setUnreadCount(42);
        // Unusable arguments also get the ordinary empty reply, not an error. No first frame is
        // needed, since the handlers are in place as soon as the view is set.
        QCOMPARE(invoke(*f.view, HostChannels::badgeChannel, "setBadge", arguments), QVariant());
        QCOMPARE(f.window->unreadCount(), FETCHED(int, count));
    }

    void badgeChangesWindowAndTrayIcons()
    {
        Fixture f;
        f.firstFrame();
        // A count set before the icon exists is handed over when it is created.
        invoke(*f.view, HostChannels::badgeChannel, "setBadge", QVariantMap{{"count", 100}});
        // Hiding is what creates the tray icon; until then the window has none.
        invoke(*f.view, HostChannels::windowChannel, "hideMainWindow");
        TrayIcon *tray = f.window->trayIcon();
        QVERIFY(tray);
        QCOMPARE(tray->toolTip(), QStringLiteral("Tavrin Mail Pro — 100 unread"));
        const QImage plain = AppIcon::image(32);
        // The same drawing function supplies the expected picture, so this checks that the icon
        // carries the current count. How a badge looks is covered by badgeDrawing().
        QVERIFY(samePixels(iconImage(tray->icon(), 32), UnreadBadge::draw(plain, 100, 32)));
        const QImage big = iconImage(f.window->windowIcon(), 256);
        const BadgeGeometry g = UnreadBadge::geometry(256);
        // The disc's colour at column 72 + 88 = 160 and row 72 + 22 = 94 shows that the window's
        // own icon carries the badge at its large size too.
        QCOMPARE(big.pixel(g.x + g.diameter / 2, g.y + g.diameter / 8), UnreadBadge::discColor);
        QCOMPARE(qAlpha(big.pixel(255, 255)), 0);

        invoke(*f.view, HostChannels::badgeChannel, "setBadge", QVariantMap{{"count", 3}});
        QCOMPARE(tray->toolTip(), QStringLiteral("Tavrin Mail Pro — 3 unread"));
        QVERIFY(samePixels(iconImage(tray->icon(), 32), UnreadBadge::draw(plain, 3, 32)));

        for (const QVariant &clear : {QVariant(QVariantMap{{"count", -3}}), QVariant()}) {
            // The badge is set again before each clearing call. Without this the second pass would
            // start with no badge and prove nothing.
            invoke(*f.view, HostChannels::badgeChannel, "setBadge", QVariantMap{{"count", 3}});
            invoke(*f.view, HostChannels::badgeChannel, "setBadge", clear);
            QCOMPARE(f.window->unreadCount(), 0);
            QCOMPARE(tray->toolTip(), QStringLiteral("Tavrin Mail Pro"));
            QVERIFY(samePixels(iconImage(tray->icon(), 32), plain));
            QVERIFY(samePixels(iconImage(f.window->windowIcon(), 32), plain));
        }
    }

    void chineseTrayTexts()
    {
        Fixture f(HostLanguage::Chinese);
        f.firstFrame();
        // Creates the tray icon, which trayIcon() needs in order to return one below. The language
        // given to the window has to reach the icon and its menu.
        f.window->hideToTray();
        invoke(*f.view, HostChannels::badgeChannel, "setBadge", QVariantMap{{"count", 3}});
        TrayIcon *tray = f.window->trayIcon();
        QCOMPARE(tray->toolTip(), QStringLiteral("Tavrin Mail Pro — 3 封未读"));
        const QList<QAction *> items = tray->menu()->actions();
        // The order is fixed: open, a separator, quit.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QStringLiteral("打开主窗口"));
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[2]->text(), QStringLiteral("退出 Tavrin Mail Pro"));
    }

    void englishTrayMenu()
    {
        // The icon is built on its own, without a window. Before any count is set, its tooltip is
        // the plain product name.
        TrayIcon tray(HostLanguage::English);
        QCOMPARE(tray.openAction()->text(), QStringLiteral("Open Tavrin Mail Pro"));
        QCOMPARE(tray.quitAction()->text(), QStringLiteral("Quit Tavrin Mail Pro"));
        QCOMPARE(tray.toolTip(), QStringLiteral("Tavrin Mail Pro"));
    }

    // Method names match by exact case, and each channel answers only for its own methods. A call
    // that does not match ends in an exception on the caller's side, not in an empty reply.
    void unknownMethodsAreNotImplemented_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("method");
        QTest::newRow("wrong case") << HostChannels::windowChannel << "ShowMainWindow";
        QTest::newRow("unknown window method") << HostChannels::windowChannel << "maximize";
        QTest::newRow("badge method on window channel") << HostChannels::windowChannel << "setBadge";
        QTest::newRow("wrong case badge") << HostChannels::badgeChannel << "SetBadge";
        QTest::newRow("window method on badge channel") << HostChannels::badgeChannel << "showMainWindow";
    }

    void unknownMethodsAreNotImplemented()
    {
        QFETCH(QString, channel);
        QFETCH(QString, method);
        Fixture f;
        f.firstFrame();
        // The window is hidden first so that a show request wrongly accepted under another
        // spelling would become visible in the check below.
        f.window->hideToTray();
        MethodChannel ch(channel, f.view->messenger());
        QVERIFY_THROWS_EXCEPTION(MissingMethodException, syncWait(ch.invokeMethod(method), 5000));
        // Nothing happened.
        QVERIFY(!f.window->isVisible());
        QCOMPARE(f.window->unreadCount(), 0);
    }

    void windowTitle_data()
    {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("caption");
        QTest::newRow("title") << QVariant(QVariantMap{{"title", QStringLiteral("收件箱 — Tavrin Mail Pro")}})
                               << QStringLiteral("收件箱 — Tavrin Mail Pro");
        // An empty title, like a missing or unusable one, falls back to the product name, so the
        // window is not left without a caption.
        QTest::newRow("empty title") << QVariant(QVariantMap{{"title", ""}}) << "Tavrin Mail Pro";
        QTest::newRow("no map") << QVariant() << "Tavrin Mail Pro";
        QTest::newRow("title not text") << QVariant(QVariantMap{{"title", 5}}) << "Tavrin Mail Pro";
        QTest::newRow("list") << QVariant(QVariantList{"x"}) << "Tavrin Mail Pro";
    }

    void windowTitle()
    {
        QFETCH(QVariant, arguments);
        Fixture f;
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Tavrin Mail Pro"));
        QCOMPARE(invoke(*f.view, HostChannels::windowChannel, "setWindowTitle", arguments), QVariant());
        QCOMPARE(f.window->windowTitle(), FETCHED(QString, caption));
    }

    void showAndHideOverTheChannel()
    {
        Fixture f;
        f.firstFrame();
        QVERIFY(f.window->isVisible());
        invoke(*f.view, HostChannels::windowChannel, "hideMainWindow");
        QVERIFY(!f.window->isVisible());
        QVERIFY(f.window->trayIcon() && f.window->trayIcon()->isShown());
        // Puts the window into the minimised state before it is hidden again. Showing it must then
        // undo both, because a window that came back minimised would look to the user as if
        // nothing had happened.
        f.window->showMinimized();
        invoke(*f.view, HostChannels::windowChannel, "hideMainWindow");
        // The method takes no arguments, and extra ones must not make it fail.
        invoke(*f.view, HostChannels::windowChannel, "showMainWindow", QVariantMap{{"ignored", true}});
        QVERIFY(f.window->isVisible());
        QVERIFY(!f.window->isMinimized());
        // Showing never removes the icon.
        QVERIFY(f.window->trayIcon()->isShown());
    }

    // ---- main window ----

    void closeHidesAndKeepsRunning()
    {
        Fixture f;
        QSignalSpy quit(f.window.get(), &MainWindow::quitRequested);
        f.firstFrame();
        // The second round shows that opening from the tray restores the normal state completely,
        // so that the next close hides the window again.
        for (int round = 0; round < 2; ++round) {
            QVERIFY(f.window->isVisible());
            // close() returns false because the window refuses the close event and hides itself
            // instead.
            QVERIFY(!f.window->close());
            QVERIFY(!f.window->isVisible());
            QVERIFY(f.window->trayIcon()->isShown());
            f.window->trayIcon()->openAction()->trigger();
        }
        QCOMPARE(quit.count(), 0);
    }

    // A desktop without a notification area: closing saves the placement and quits, hiding
    // minimises; no icon is made.
    void closeQuitsWithoutANotificationArea()
    {
        Fixture f;
        // Cleared after the window was built. This works because the window asks for the
        // availability when it needs it.
        f.trayAvailable = false;
        QSignalSpy quit(f.window.get(), &MainWindow::quitRequested);
        f.firstFrame();
        // A size that differs from the default, so the stored 900 × 600 can only come from the
        // save made while closing. The first frame has to come before it, since nothing is saved
        // earlier.
        f.window->resize(900, 600);
        // The close event is accepted here. With no icon to bring the window back, a hidden window
        // would be out of the user's reach.
        QVERIFY(f.window->close());
        QCOMPARE(quit.count(), 1);
        QVERIFY(!f.window->isVisible());
        QVERIFY(!f.window->trayIcon());
        QCOMPARE(f.store.stored.w, std::optional<quint32>(900));
        QCOMPARE(f.store.stored.h, std::optional<quint32>(600));
    }

    void hideMinimisesWithoutANotificationArea()
    {
        Fixture f;
        f.trayAvailable = false;
        QSignalSpy quit(f.window.get(), &MainWindow::quitRequested);
        f.firstFrame();
        invoke(*f.view, HostChannels::windowChannel, "hideMainWindow");
        // Qt counts a minimised window as visible, so both checks hold together. The window keeps
        // its place in the task list, which is the way back to it when there is no icon.
        QVERIFY(f.window->isVisible());
        QVERIFY(f.window->isMinimized());
        QVERIFY(!f.window->trayIcon());
        invoke(*f.view, HostChannels::windowChannel, "showMainWindow");
        QVERIFY(!f.window->isMinimized());
        QCOMPARE(quit.count(), 0);
    }

    void quitFromTheTrayMenu()
    {
        Fixture f;
        QSignalSpy quit(f.window.get(), &MainWindow::quitRequested);
        f.firstFrame();
        f.window->close();
        // Taken after the close, which may itself save, so that the comparison below counts only
        // writes made later.
        const int writesBefore = f.store.writes;
        f.window->showMaximized(); // a change the quit has to remember
        // A plain hide, so the quit has to find the maximized state on a window that is not on the
        // screen.
        f.window->hide();
        f.window->trayIcon()->quitAction()->trigger();
        QCOMPARE(quit.count(), 1);
        QVERIFY(!f.window->trayIcon()->isShown());
        QVERIFY(f.store.writes > writesBefore);
        QCOMPARE(f.store.stored.max, std::optional<quint32>(1));
    }

    void sessionEndClosesDirectly()
    {
        Fixture f;
        QSignalSpy quit(f.window.get(), &MainWindow::quitRequested);
        f.firstFrame();
        // Hiding and showing once creates the tray icon, so that its removal at the end can be
        // checked.
        f.window->hideToTray();
        f.window->showMainWindow();
        f.window->setSessionEnding(true);
        // The same call that otherwise hides the window is accepted during the end of a session,
        // so the program does not hold up the logout.
        QVERIFY(f.window->close());
        QCOMPARE(quit.count(), 1);
        QVERIFY(!f.window->trayIcon()->isShown());
    }

    void cancelledSessionEndHidesAgain()
    {
        Fixture f;
        QSignalSpy quit(f.window.get(), &MainWindow::quitRequested);
        f.firstFrame();
        f.window->setSessionEnding(true);
        // The desktop can call off the end of a session. If the flag stayed set, the user's next
        // close would quit the program.
        f.window->setSessionEnding(false);
        QVERIFY(!f.window->close());
        QCOMPARE(quit.count(), 0);
    }

    void smokeStartHidesAfterTheFirstFrame()
    {
        // Set to an empty value on purpose: the presence of the variable is what counts, not its
        // content.
        qputenv(MainWindow::smokeMinimizeVariable, QByteArray());
        Fixture f;
        QSignalSpy quit(f.window.get(), &MainWindow::quitRequested);
        f.firstFrame();
        // The hide follows the first frame through the event loop, so it is waited for. The
        // variable is removed only after that, and has to be, because later tests expect windows
        // that stay.
        QTRY_VERIFY(f.window->trayIcon() != nullptr);
        qunsetenv(MainWindow::smokeMinimizeVariable);
        QVERIFY(!f.window->isVisible());
        QVERIFY(f.window->trayIcon()->isShown());
        QCOMPARE(quit.count(), 0);
    }

    void withoutTheVariableTheWindowStays()
    {
        Fixture f;
        f.firstFrame();
        // Gives a hide that might be queued the chance to run. Without it the check could pass
        // merely because the hide had not happened yet.
        drainEvents();
        QVERIFY(f.window->isVisible());
        QVERIFY(!f.window->trayIcon());
    }

    void activationShowsTheHiddenWindowAndPassesTheLink()
    {
        Fixture f;
        QSignalSpy links(f.window.get(), &MainWindow::linkReceived);
        f.firstFrame();
        f.window->hideToTray();
        // A start without a link is only a request to show the window, so nothing is passed on.
        f.window->handleActivation(QString());
        QVERIFY(f.window->isVisible());
        QCOMPARE(links.count(), 0);
        f.window->showMinimized();
        // With a link the window is restored from its minimised state and the link is reported
        // once, unchanged.
        f.window->handleActivation(QStringLiteral("tavrinmailpro://oauth2redirect?code=1"));
        QVERIFY(!f.window->isMinimized());
        QCOMPARE(links.count(), 1);
        QCOMPARE(links.at(0).at(0).toString(), QStringLiteral("tavrinmailpro://oauth2redirect?code=1"));
    }

    // ---- placement ----

    void overlapsMonitor_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("visible");
        // Against one 1920 × 1080 work area.
        QTest::newRow("inside") << QRect(100, 100, 800, 600) << true;
        // A window counts as visible when at least 120 × 80 pixels of it lie on a work area. Here
        // 1920 - 1801 leaves 119 columns, one too few, although the height is ample.
        QTest::newRow("119 wide") << QRect(1801, 100, 800, 600) << false;
        QTest::newRow("120 wide") << QRect(1800, 100, 800, 600) << true;
        // Both limits have to hold: the width is exactly 120, but 1080 - 1001 leaves only 79 rows.
        QTest::newRow("120 × 79") << QRect(1800, 1001, 800, 600) << false;
        QTest::newRow("120 × 80") << QRect(1800, 1000, 800, 600) << true;
        // The same limit at the left edge: the window's right end is at -681 + 800 = 119.
        QTest::newRow("119 wide on the left") << QRect(-681, 100, 800, 600) << false;
        QTest::newRow("120 wide on the left") << QRect(-680, 100, 800, 600) << true;
        QTest::newRow("far away") << QRect(5000, 100, 800, 600) << false;
    }

    void overlapsMonitor()
    {
        QFETCH(QRect, rect);
        QCOMPARE(Placement::overlapsMonitor(PlacementRect::fromQRect(rect), oneFullHdScreen), FETCHED(bool, visible));
    }

    void overlapsAnyOfSeveralMonitors()
    {
        // The second monitor is to the left of the first, so its coordinates are negative. The
        // window spans -1000 to -360 and lies entirely on it.
        const QList<QRect> two = {QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)};
        QVERIFY(Placement::overlapsMonitor(PlacementRect::fromQRect(QRect(-1000, 50, 640, 480)), two));
        // The same rectangle once that monitor is gone: a position that was good when saved can be
        // out of sight at the next start.
        QVERIFY(!Placement::overlapsMonitor(PlacementRect::fromQRect(QRect(-1000, 50, 640, 480)), oneFullHdScreen));
        // With no monitor in the list nothing counts as visible, not even a rectangle at the
        // origin.
        QVERIFY(!Placement::overlapsMonitor(PlacementRect::fromQRect(QRect(0, 0, 640, 480)), {}));
    }

    void loadPlacement_data()
    {
        QTest::addColumn<StoredWindowState>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("maximized");
        const QRect none;
        QTest::newRow("nothing stored") << StoredWindowState{} << false << none << false;
        QTest::newRow("as saved") << stored(100, 50, 1000, 700, 0) << true << QRect(100, 50, 1000, 700) << false;
        // Usable sizes run from 320 × 240 to 16384 × 16384, limits included. A size outside drops
        // the whole rectangle, but the maximized flag is judged on its own and stays.
        QTest::newRow("W 319 ignored, Max kept") << stored(100, 50, 319, 700, 1) << false << none << true;
        QTest::newRow("H 16385 ignored, Max kept") << stored(100, 50, 1000, 16385, 1) << false << none << true;
        QTest::newRow("H 239") << stored(100, 50, 1000, 239) << false << none << false;
        QTest::newRow("smallest") << stored(100, 50, 320, 240) << true << QRect(100, 50, 320, 240) << false;
        QTest::newRow("largest") << stored(0, 0, 16384, 16384) << true << QRect(0, 0, 16384, 16384) << false;
        QTest::newRow("W 16385") << stored(0, 0, 16385, 700) << false << none << false;
        // As an unsigned number this is 4294967280, far above the limit. Read as signed it would
        // be -16.
        QTest::newRow("huge W read unsigned") << stored(0, 0, 0xFFFFFFF0u, 700) << false << none << false;
        QTest::newRow("W missing") << stored(100, 50, std::nullopt, 700, 1) << false << none << true;
        // A usable size is worth keeping even when the position is not: the window opens with its
        // saved size at 10,10.
        QTest::newRow("X 5000: saved size at 10,10") << stored(5000, 100, 800, 600) << true << QRect(10, 10, 800, 600) << false;
        QTest::newRow("X missing: saved size at 10,10") << stored(std::nullopt, 100, 800, 600) << true << QRect(10, 10, 800, 600) << false;
        // The right edge would be 2147483000 + 1000 = 2147484000, above the largest 32-bit int of
        // 2147483647. The overlap has to be computed in a wider type, or the edge would wrap to a
        // negative number.
        QTest::newRow("overflows 32 bits") << stored(2147483000, 100, 1000, 600) << true << QRect(10, 10, 1000, 600) << false;
        QTest::newRow("119 px overlap") << stored(1801, 100, 800, 600) << true << QRect(10, 10, 800, 600) << false;
        QTest::newRow("120 × 80 overlap") << stored(1800, 1000, 800, 600) << true << QRect(1800, 1000, 800, 600) << false;
        QTest::newRow("Max 0") << stored(100, 50, 1000, 700, 0) << true << QRect(100, 50, 1000, 700) << false;
        // Any stored number other than 0 counts as maximized, although the stores write only 0 or
        // 1.
        QTest::newRow("Max 2") << stored(100, 50, 1000, 700, 2) << true << QRect(100, 50, 1000, 700) << true;
    }

    void loadPlacement()
    {
        // From here on the name means this local value; it hides the helper function of the same
        // name.
        QFETCH(StoredWindowState, stored);
        const WindowPlacement placement = Placement::fromStored(stored, oneFullHdScreen);
        QCOMPARE(placement.valid, FETCHED(bool, valid));
        // The rectangle has no meaning for an invalid placement, so the rows with an unusable size
        // compare only the two flags.
        if (placement.valid)
            QCOMPARE(placement.rect.toQRect(), FETCHED(QRect, rect));
        QCOMPARE(placement.maximized, FETCHED(bool, maximized));
    }

    void fileStoreRoundTrip()
    {
        QTemporaryDir dir;
        // The folder \"sub\" does not exist yet; the store has to create it when it first writes.
        // Reading before that gives a state with all fields missing, not an error.
        FileWindowStateStore store(dir.filePath("sub/window-state.ini"));
        QCOMPARE(store.read(), StoredWindowState{});
        QVERIFY(store.write(-1500, 20, 1024, 768, true));
        QCOMPARE(store.read(), stored(-1500, 20, 1024, 768, 1));
        QVERIFY(store.write(10, 10, 1280, 720, false));
        // A new store object on the same path shows that the values come from the file and not
        // from memory.
        QCOMPARE(FileWindowStateStore(store.path()).read(), stored(10, 10, 1280, 720, 0));
    }

    void fileStoreIgnoresBadValues()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("window-state.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each value is judged separately. Text, a number above 4294967295 and a fraction count as
        // missing, while the negative Y and the flag next to them are kept.
        file.write("[WindowState]\nX=abc\nY=-20\nW=99999999999\nH=700.5\nMax=1\n");
        file.close();
        QCOMPARE(FileWindowStateStore(path).read(), stored(std::nullopt, -20, std::nullopt, std::nullopt, 1));

        // Opening for writing only empties the file, so nothing of the first content is left under
        // the garbage.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\x01\x02 not an ini file [[[");
        file.close();
        const StoredWindowState garbage = FileWindowStateStore(path).read();
        // Missing sizes are enough: the loader treats such a state as having no usable rectangle.
        QVERIFY(!garbage.w && !garbage.h);
    }

    void fileStoreWriteFailureIsReported()
    {
        QTemporaryDir dir;
        // A plain file stands where the store needs a folder. This makes the write fail under any
        // account, which taking away permissions would not do for an administrator.
        QFile blocker(dir.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FileWindowStateStore store(dir.filePath("not-a-folder/window-state.ini"));
        QVERIFY(!store.write(1, 2, 800, 600, false));
        QCOMPARE(store.read(), StoredWindowState{});
    }

    void memoryWritesOnlyChanges()
    {
        MemoryWindowStateStore store;
        PlacementMemory memory(store);
        // A PlacementRect holds left, top, right and bottom with the far edges exclusive: 810 - 10
        // and 610 - 10 give the stored size of 800 × 600.
        const PlacementRect a{10, 10, 810, 610};
        const PlacementRect b{20, 10, 820, 610};
        // Nothing is written until saving is enabled, and the refused call must not count as a
        // save: the same rectangle is written once saving is on.
        QVERIFY(!memory.save(a, false));
        QCOMPARE(store.writes, 0);
        memory.enableSaving();
        QVERIFY(memory.save(a, false));
        // The same values again are skipped. A change of the flag alone or of the rectangle alone
        // is enough for a write, as the next two calls show, which makes three writes in all.
        QVERIFY(!memory.save(a, false));
        QVERIFY(memory.save(a, true));
        QVERIFY(memory.save(b, true));
        QCOMPARE(store.writes, 3);
        QCOMPARE(store.stored, stored(20, 10, 800, 600, 1));
    }

    void failedWriteIsTriedAgain()
    {
        MemoryWindowStateStore store;
        PlacementMemory memory(store);
        memory.enableSaving();
        store.failWrites = true;
        // A failed write must not be remembered as the last saved state. Otherwise the second
        // attempt, with the same values, would be skipped as unchanged.
        QVERIFY(!memory.save({10, 10, 810, 610}, false));
        QVERIFY(!memory.savedOnce());
        store.failWrites = false;
        QVERIFY(memory.save({10, 10, 810, 610}, false));
        QCOMPARE(store.writes, 1);
    }

    void failedWritesNeverLoseTheWindow()
    {
        Fixture f;
        f.store.failWrites = true;
        f.start();
        f.firstFrame();
        QVERIFY(f.window->isVisible());
        // The window hides as usual although the save that goes with it fails; storing the
        // placement must not decide what the window does.
        QVERIFY(!f.window->close());
        QVERIFY(!f.window->isVisible());
        f.window->showMainWindow();
        QVERIFY(f.window->isVisible());
        QCOMPARE(f.store.writes, 0);
    }

    void nothingWrittenBeforeTheFirstFrame()
    {
        Fixture f;
        f.store.stored = stored(100, 50, 1000, 700, 0);
        f.start();
        QCOMPARE(f.window->geometry(), QRect(100, 50, 1000, 700));
        // The lines from here try the ways in which a save can come about: a changed geometry, a
        // close, a hide, a direct request and the delayed save. Before the first frame none of
        // them may overwrite what an earlier run stored.
        f.window->setGeometry(200, 200, 900, 600);
        f.window->close();
        f.window->hideToTray();
        f.window->saveWindowState();
        // Ten times the wait that is enough for a settled move in moveIsWrittenOnceItSettles(), so
        // a pending delayed save would certainly have run.
        f.clock.advance(10'000);
        QCOMPARE(f.store.writes, 0);
        QCOMPARE(f.store.stored, stored(100, 50, 1000, 700, 0));
        f.firstFrame();
        // The first frame turns saving on and writes the placement, which shows that the zero
        // above was not due to a store that does not work.
        QVERIFY(f.store.writes > 0);
    }

    void unusableSizeStillStartsMaximized_data()
    {
        QTest::addColumn<StoredWindowState>("saved");
        QTest::newRow("W 319") << stored(100, 50, 319, 700, 1);
        QTest::newRow("H 16385") << stored(100, 50, 1000, 16385, 1);
    }

    void unusableSizeStillStartsMaximized()
    {
        Fixture f;
        f.store.stored = FETCHED(StoredWindowState, saved);
        f.start();
        // With no usable rectangle the window takes its default of 1280 × 720 at 10,10. It becomes
        // maximized only when it is shown at the first frame.
        QCOMPARE(f.window->geometry(), QRect(10, 10, 1280, 720));
        f.firstFrame();
        QVERIFY(f.window->isMaximized());
    }

    void invisiblePositionUsesTheSavedSizeAt10()
    {
        Fixture f;
        f.store.stored = stored(5000, 100, 900, 640, 0);
        // The work areas come through the monitor layout type here, as a fixed list, so the result
        // does not depend on the screens of the machine.
        f.start(FixedMonitorLayout(oneFullHdScreen).workAreas());
        f.firstFrame();
        QVERIFY(!f.window->isMaximized());
        QCOMPARE(f.window->geometry(), QRect(10, 10, 900, 640));
    }

    void minimizedFromMaximizedStoresMax()
    {
        Fixture f;
        f.start();
        f.firstFrame();
        // The normal rectangle. It has to survive both state changes below: the stored width must
        // be 1000, not the width of the maximized or the minimised window.
        f.window->setGeometry(40, 30, 1000, 700);
        f.window->showMaximized();
        f.window->showMinimized();
        f.window->close();
        // Quitting saves and asks the application to end, but the window stays usable here, so the
        // test can change its state and quit a second time.
        f.window->quitApplication();
        QCOMPARE(f.store.stored.max, std::optional<quint32>(1));
        QCOMPARE(f.store.stored.w, std::optional<quint32>(1000));

        // Restored again, the next quit stores the normal state.
        f.window->showNormal();
        f.window->quitApplication();
        QCOMPARE(f.store.stored.max, std::optional<quint32>(0));
    }

    void startsMaximizedOverTheSavedRectangle()
    {
        Fixture f;
        // A rectangle and the maximized flag together. The rectangle has to be applied first, or
        // the window would have no saved size to return to when the user restores it.
        f.store.stored = stored(100, 50, 1000, 700, 1);
        f.start();
        f.firstFrame();
        QVERIFY(f.window->isMaximized());
        // The rectangle it restores to is the saved one, and it is what a quit keeps.
        QCOMPARE(f.window->normalGeometry(), QRect(100, 50, 1000, 700));
        f.window->quitApplication();
        QCOMPARE(f.store.stored, stored(100, 50, 1000, 700, 1));
    }

    void moveIsWrittenOnceItSettles()
    {
        Fixture f;
        f.start();
        f.firstFrame();
        // The first frame writes on its own account, so the test counts from here.
        const int before = f.store.writes;
        // Four moves, to x 20, 30, 40 and 50. The clock stands still between them, so no delayed
        // save may run yet.
        for (int x = 20; x < 60; x += 10)
            f.window->move(x, 30);
        QCOMPARE(f.store.writes, before);
        f.clock.advance(1000);
        // One write for the whole movement, not one for each step, and it holds the last position.
        QCOMPARE(f.store.writes, before + 1);
        // The client rectangle is stored (and restored), not the frame.
        QCOMPARE(f.store.stored.x, std::optional<qint32>(f.window->geometry().x()));
        QCOMPARE(f.window->pos().x(), 50);
    }

    // ---- single instance ----

    void serverName_data()
    {
        QTest::addColumn<QString>("overrideKey");
        QTest::addColumn<QString>("runtimeDir");
        QTest::addColumn<QString>("name");
        QTest::newRow("runtime folder") << "" << "/run/user/1000" << "/run/user/1000/com.ardelon.tavrinmailpro.single-instance";
        // Without a runtime folder the name is not a path and ends up in a place that users share,
        // so the third argument is added to keep them apart.
        QTest::newRow("no runtime folder") << "" << "" << "com.ardelon.tavrinmailpro.single-instance-1000";
        // The override replaces the base name only; the runtime folder still applies.
        QTest::newRow("override") << "test-1" << "/run/user/1000" << "/run/user/1000/test-1";
        // The full path would have 1 + 90 + 1 + 41 = 133 characters, while a Unix socket address
        // on Linux has room for 108 bytes. The name without a folder is used instead.
        QTest::newRow("runtime folder too long for a socket")
            << "" << QStringLiteral("/") + QString(90, QLatin1Char('x')) << "com.ardelon.tavrinmailpro.single-instance-1000";
    }

    void serverName()
    {
        QCOMPARE(SingleInstance::serverNameFor(FETCHED(QString, overrideKey), FETCHED(QString, runtimeDir), "1000"),
                 FETCHED(QString, name));
    }

    void linkFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link");
        QTest::newRow("none") << QStringList() << "";
        QTest::newRow("link") << QStringList{"tavrinmailpro://oauth2redirect?code=a&state=b"}
                              << "tavrinmailpro://oauth2redirect?code=a&state=b";
        // Options are passed over, and a link needs only a scheme, not the two slashes after it.
        QTest::newRow("after an option") << QStringList{"--verbose", "mailto:a@example.org"} << "mailto:a@example.org";
        // A drive letter with its colon has the form of a URL scheme, so it has to be told apart
        // from a real link.
        QTest::newRow("drive path") << QStringList{"C:\\Users\\a"} << "";
        QTest::newRow("plain path") << QStringList{"/home/a/file.eml"} << "";
        QTest::newRow("word") << QStringList{"hello"} << "";
    }

    void linkFromArguments()
    {
        QCOMPARE(SingleInstance::linkFromArguments(FETCHED(QStringList, arguments)), FETCHED(QString, link));
    }

    void secondStartHandsOverAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link");
        // The space and the characters outside ASCII have to arrive unchanged, so the message
        // between the two processes may neither split at spaces nor lose the encoding.
        QTest::newRow("with a link") << QStringList{"tavrinmailpro://oauth2redirect?code=x y&state=日本"}
                                     << QStringLiteral("tavrinmailpro://oauth2redirect?code=x y&state=日本");
        QTest::newRow("without a link") << QStringList() << QString();
    }

    // The test is the running instance (window hidden to the tray); the real program is the
    // second start.
    void secondStartHandsOverAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, link);
        const Instance instance = uniqueInstance();
        SingleInstance first(instance.name);
        QVERIFY(first.isFirstInstance());
        Fixture f;
        // The same wiring as between a running instance and its window: the window shows itself
        // and passes on a link if there is one.
        connect(&first, &SingleInstance::activationRequested, f.window.get(), &MainWindow::handleActivation);
        QSignalSpy links(f.window.get(), &MainWindow::linkReceived);
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        f.firstFrame();
        f.window->close();
        QVERIFY(!f.window->isVisible());

        // Another guard in this process sees the running instance.
        QVERIFY(!SingleInstance(instance.name).isFirstInstance());

        QProcess second;
        startProgram(second, instance, arguments);
        // This wait runs the event loop, and it has to: the test process is the instance that must
        // answer. A blocking wait for the process would leave the second start without its reply.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(activations.count(), 1);
        QCOMPARE(activations.at(0).at(0).toString(), link);
        QVERIFY(f.window->isVisible());
        // Each start asks for the window once, but only a start with a link makes the window
        // report one.
        QCOMPARE(links.count(), link.isEmpty() ? 0 : 1);
    }

    // A crashed instance leaves its lock and socket behind; the next start takes over.
    void staleInstanceDoesNotBlock()
    {
        const Instance instance = uniqueInstance();
        crashOnce(instance);
        // A failed check inside a helper returns only from the helper, so the test has to ask for
        // the result and stop here itself.
        if (QTest::currentTestFailed())
            return;
        // Only when the name is a path is it known where the socket and the lock lie.
        if (QDir::isAbsolutePath(instance.name)) {
            QVERIFY(QFileInfo::exists(instance.name));
            QVERIFY(QFileInfo::exists(instance.name + ".lock"));
            // The socket file is still there but nobody accepts on it, so the existence of the
            // file says nothing about a running instance.
            QVERIFY(!isListening(instance.name));
        }

        takesOverAndIsAsked(instance);
    }

    // A crashed instance's lock that cannot be replaced (the runtime folder takes no new file
    // when it is full; here a folder stands in the way of the lock's removal guard): the dead
    // holder does not count, the socket is asked, and nobody answering makes this start first.
    void staleLockThatCannotBeReplacedDoesNotBlock()
    {
        const Instance instance = uniqueInstance();
        if (!QDir::isAbsolutePath(instance.name))
            QSKIP("the instance name is not a path here");
        crashOnce(instance);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFileInfo::exists(instance.name + ".lock"));
        QVERIFY(QDir().mkpath(instance.name + ".lock.rmlock"));
        // The folder is created next to the real lock, outside any temporary folder, so it must go
        // even when a check fails. The guard runs at the end of the test, after the takeover that
        // needs the obstacle.
        const auto cleanup = qScopeGuard([&] { QDir(instance.name + ".lock.rmlock").removeRecursively(); });

        takesOverAndIsAsked(instance);
    }

    // A holder that is alive but does not answer: the later start cannot show anything, says
    // so and does not count as a successful start.
    void holderThatDoesNotAnswerIsNamed()
    {
        const Instance instance = uniqueInstance();
        // This has to be the very lock file the program will try: next to the socket when the name
        // is a path, otherwise in the temporary folder.
        QLockFile held(QDir::isAbsolutePath(instance.name) ? instance.name + ".lock"
                                                           : QDir(QDir::tempPath()).filePath(instance.name + ".lock"));
        QVERIFY(held.tryLock(0)); // this process: alive, and not listening
        QProcess second;
        startProgram(second, instance, {}, {}, QProcess::SeparateChannels);
        // The comma expression lets output arrive for a moment and then looks at it. peek() leaves
        // the bytes in the buffer, so a message that comes in two pieces is still found whole on a
        // later try.
        QTRY_VERIFY_WITH_TIMEOUT((second.waitForReadyRead(50), second.peek(1 << 16).contains("instance not answering")),
                                 20000);
        // The notice waits for the user; the start has decided not to open anything.
        QCOMPARE(second.state(), QProcess::Running);
        QVERIFY(!isListening(instance.name));
        // The program would wait at its notice for ever, as nobody is there to close it.
        second.kill();
        QVERIFY(second.waitForFinished(10000));
    }

    // The real program started for a smoke run hides right after its first frame and keeps
    // running; a second start still reaches it and exits with 0.
    void smokeStartKeepsRunningHidden()
    {
        const Instance instance = uniqueInstance();
        // A folder of its own, so the placement file awaited below can only come from this start
        // and not from another program the tests ran.
        QTemporaryDir config;
        QProcess first;
        startProgram(first, instance, {}, {{QString::fromLatin1(MainWindow::smokeMinimizeVariable), QString()},
                                           {QStringLiteral("XDG_CONFIG_HOME"), config.path()}});
        // The placement is first written at the first frame, right before the hide.
        const QString placementFile = config.filePath(QStringLiteral("Ardelon/Tavrin Mail/window-state.ini"));
        // The file serves as the signal that the first frame has come. Only then is the program in
        // the state the second start should find.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(placementFile), 20000);

        QProcess second;
        startProgram(second, instance, {});
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        // Still running after the hide and after the second start, so hiding did not end the
        // program.
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        QVERIFY(first.waitForFinished(10000));
    }

    // The profile's own guard: one holder at a time (also within one process), nothing left
    // behind by a holder that ended, and the holder's instance name for a later start.
    void profileGuardHasOneHolder()
    {
        QTemporaryDir dir;
        const QStringList paths = ProfileGuard::lockPathsFor(dir.filePath("data"), dir.filePath("Documents"));
        QCOMPARE(paths, QStringList({dir.filePath("data/profile.lock"), dir.filePath("Documents/orvale.sqlite.lock")}));
        // The same folder twice still gives two locks, because their file names differ.
        QCOMPARE(ProfileGuard::lockPathsFor(dir.path(), dir.path()).size(), 2);
        QCOMPARE(ProfileGuard::lockPathsFor(dir.path(), QString()).size(), 1);

        // Held by pointer so that the test can end the holder at a chosen moment.
        auto first = std::make_unique<ProfileGuard>(paths, QStringLiteral("/run/user/1/first"));
        QVERIFY(first->acquire());
        for (const QString &held : paths) {
            // Either lock alone keeps a second process off.
            ProfileGuard second({held}, QStringLiteral("/run/user/2/second"));
            QVERIFY(!second.acquire());
            // The holder's instance name is read from the lock, which is how a later start learns
            // whom to ask.
            QCOMPARE(second.holderInstanceName(), QStringLiteral("/run/user/1/first"));
            QCOMPARE(second.heldPath(), held);
        }
        ProfileGuard second(paths, QStringLiteral("/run/user/2/second"));
        // Destroying the holder has to free both locks. The second guard was built while they were
        // still taken, so it must look again in acquire() rather than rely on an earlier result.
        first.reset();
        QVERIFY(second.acquire());
        // A refused guard is destroyed at once here and must not free locks that belong to another
        // one.
        QVERIFY(!ProfileGuard(paths, QStringLiteral("third")).acquire());
        second.release();
        QVERIFY(ProfileGuard(paths, QStringLiteral("third")).acquire());

        // A folder that cannot be made never stops the program.
        QFile blocker(dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The lock's folder would have to lie inside a plain file, so no lock can be made. True
        // therefore means that the program may go on, not that a lock is held.
        QVERIFY(ProfileGuard({dir.filePath("blocker/sub/profile.lock")}, QStringLiteral("x")).acquire());
    }

    // A start from another session (another runtime folder, so another single-instance name)
    // while the profile is open: it leaves the profile alone and hands over to the instance
    // that holds it.
    void otherSessionHandsOverToTheProfileHolder()
    {
        const QTemporaryDir home;
        // Declared after the temporary folder, so this process points back at the shared home
        // before the folder is removed.
        const HomeScope inHome(home.path(), _home.path());
        const Instance instance = uniqueInstance();
        SingleInstance first(instance.name);
        QVERIFY(first.isFirstInstance());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        // The lock carries the name on which the first instance listens. This is the only link
        // between the two sessions.
        ProfileGuard profile(profileLockPaths(), instance.name);
        QVERIFY(profile.acquire());

        // Another runtime folder leads to another socket path, so the second start finds no
        // running instance under its own name. Only the profile's lock stops it.
        QTemporaryDir otherRuntime;
        QProcess second;
        startProgram(second, instance, {"tavrinmailpro://oauth2redirect?code=c"},
                     {{QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path()}});
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(activations.count(), 1);
        QCOMPARE(activations.at(0).at(0).toString(), QStringLiteral("tavrinmailpro://oauth2redirect?code=c"));
        // No database in the test's home shows that the second start stopped before it opened the
        // profile.
        QVERIFY(!QFileInfo::exists(databasePath()));
    }

    // The holder cannot be reached (its instance does not listen where it wrote): the later
    // start says that the profile is in use and still leaves it alone.
    void unreachableHolderIsNamedAndTheProfileLeftAlone()
    {
        const QTemporaryDir home;
        const HomeScope inHome(home.path(), _home.path());
        const Instance instance = uniqueInstance();
        QTemporaryDir gone;
        // The lock names a path on which nobody listens, while the guard itself is alive in this
        // process. The lock therefore cannot be taken for a stale one.
        ProfileGuard profile(profileLockPaths(), gone.filePath(QStringLiteral("not-listening")));
        QVERIFY(profile.acquire());

        QProcess second;
        startProgram(second, instance, {}, {}, QProcess::SeparateChannels);
        QTRY_VERIFY_WITH_TIMEOUT((second.waitForReadyRead(50), second.peek(1 << 16).contains("profile in use")), 20000);
        // The notice waits for the user; by now the start has decided.
        QCOMPARE(second.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(databasePath()));
        second.kill();
        QVERIFY(second.waitForFinished(10000));
    }

    void unknownMessagesAreIgnored()
    {
        const Instance instance = uniqueInstance();
        SingleInstance first(instance.name);
        QVERIFY(first.isFirstInstance());
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        QLocalSocket socket;
        socket.connectToServer(instance.name);
        QVERIFY(socket.waitForConnected(5000));
        socket.write("open everything\n");
        // The server closes the connection on a message it does not know, without showing the
        // window.
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(activations.count(), 0);

        QLocalSocket ok;
        ok.connectToServer(instance.name);
        QVERIFY(ok.waitForConnected(5000));
        // A second connection shows that the server still works after the bad message. Messages
        // and replies are single lines, and the reply tells the later start that it was heard.
        ok.write("show\n");
        QTRY_COMPARE(activations.count(), 1);
        QTRY_VERIFY(ok.canReadLine());
        QCOMPARE(ok.readLine(), QByteArray("ok\n"));
    }

private:
    // The key is what a started program gets in its environment; the name is the server name this
    // process derives from it. Both have to stem from the same call, or the two sides would not
    // meet.
    struct Instance {
        QString key;
        QString name;
    };
    // The configuration folder of the started programs unless a test gives its own, so that their
    // placement files stay away from the user's.
    QTemporaryDir _config;
    QTemporaryDir _home;

    // Where the program's profile lies under the test's home: its lock files and database.
    static QStringList profileLockPaths()
    {
        const QString app = QCoreApplication::applicationName();
        const QString org = QCoreApplication::organizationName();
        // The standard folders depend on the application's and the organisation's name. The test
        // program has other names, so it borrows the real ones for the question and puts its own
        // back before it returns.
        QCoreApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
        QCoreApplication::setOrganizationName(QStringLiteral("Ardelon"));
        const QStringList paths = ProfileGuard::defaultLockPaths();
        QCoreApplication::setApplicationName(app);
        QCoreApplication::setOrganizationName(org);
        return paths;
    }
    static QString databasePath()
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("orvale.sqlite");
    }

    static Instance uniqueInstance()
    {
        // A random part keeps runs apart, also from locks and sockets that a killed run left
        // behind. Twelve digits are enough for that and keep the socket path short.
        const QString key = QStringLiteral("lettra-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        // Set only while the name is worked out. The started program gets the key through its own
        // environment in startProgram().
        qputenv(SingleInstance::nameOverrideVariable, key.toUtf8());
        const QString name = SingleInstance::defaultServerName();
        qunsetenv(SingleInstance::nameOverrideVariable);
        return {key, name};
    }

    void startProgram(QProcess &process, const Instance &instance, const QStringList &arguments,
                      const QList<QPair<QString, QString>> &extraEnvironment = {},
                      QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
    {
        // Copied at the time of the call, so a home set by a HomeScope reaches the program as
        // well.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(SingleInstance::nameOverrideVariable), instance.key);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), _config.path());
        // Added last so that a test can replace the settings above, as the smoke test does with
        // the configuration folder.
        for (const auto &[name, value] : extraEnvironment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(channels);
        // Lets a test read the program's messages directly from the process. In the default mode
        // they go to the test's own error output instead.
        if (channels == QProcess::SeparateChannels)
            process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(LETTRA_BINARY), arguments);
        QVERIFY(process.waitForStarted(10000));
    }

    // A program started on the instance, listening, then killed: its lock and socket stay.
    void crashOnce(const Instance &instance)
    {
        QProcess crashed;
        startProgram(crashed, instance, {});
        // The kill has to wait until the program listens; before that there might be no socket to
        // leave behind.
        QTRY_VERIFY_WITH_TIMEOUT(isListening(instance.name), 20000);
        // On Unix this signal cannot be caught, so no clean-up code of the program runs, just as
        // in a crash.
        crashed.kill();
        QVERIFY(crashed.waitForFinished(10000));
    }

    // This process starts first on the instance, and a later start hands it its link and ends.
    void takesOverAndIsAsked(const Instance &instance)
    {
        SingleInstance next(instance.name);
        QVERIFY(next.isFirstInstance());
        // Being first is not enough: the new instance also has to listen at the old place, or the
        // later start could not reach it.
        QVERIFY(isListening(instance.name));
        QSignalSpy activations(&next, &SingleInstance::activationRequested);
        QProcess second;
        startProgram(second, instance, {"tavrinmailpro://x"});
        // The event loop has to run here too, because this process answers the later start.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(activations.count(), 1);
    }

    // Tries a real connection and drops it again without sending a message, so a running instance
    // is not asked to show anything. The short wait fits callers that repeat the question.
    static bool isListening(const QString &name)
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        return probe.waitForConnected(200);
    }
};

LETTRA_TEST_MAIN(tst_host, TestHost)
#include "tst_host.moc"
