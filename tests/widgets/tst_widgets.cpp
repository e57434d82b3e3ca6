// The widget kit, the settings building blocks and the start-up screens, offscreen.
#include "core/diagnostics/crash_log.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_mode.h"
#include "core/theme/ui/app_theme_controller.h"
#include "core/ui/error_card.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_section_header.h"
#include "extension/ui/settings_tile.h"
#include "features/startup/ui/bootstrap_error_view.h"
#include "features/startup/ui/splash_view.h"
#include "platform/async/clock.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

namespace {
// Lets a shown widget tree lay itself out.
void settle(QWidget *w)
{
    w->show();
    drainEvents();
    if (w->layout())
        w->layout()->activate();
    drainEvents();
}

QWidget *block(int height = 40)
{
    auto *w = new QWidget();
    w->setMinimumHeight(height);
    w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return w;
}

// Every interactive widget below `root` that a screen reader could not name.
QStringList unnamedInteractive(QWidget *root)
{
    QStringList missing;
    for (auto *button : root->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(root) && button->accessibleName().trimmed().isEmpty())
            missing << QString::fromUtf8(button->metaObject()->className());
    }
    return missing;
}
} // namespace

Q_DECLARE_METATYPE(ThemeMode)
Q_DECLARE_METATYPE(Brightness)

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void init() { KitTheme::install(fallbackTheme(Brightness::light)); }

    // --- settings building blocks -------------------------------------------------------

    void settingsPageCentresOnlyWhenWiderThan792_data()
    {
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("childWidth");
        QTest::addColumn<int>("childX");
        QTest::newRow("exactly 792: full width") << 792 << 792 << 0;
        QTest::newRow("793: centred at 760") << 793 << 760 << 16;
        QTest::newRow("narrow 500: full width") << 500 << 500 << 0;
        QTest::newRow("wide 1200: centred at 760") << 1200 << 760 << 220;
    }
    void settingsPageCentresOnlyWhenWiderThan792()
    {
        QFETCH(int, pageWidth);
        QFETCH(int, childWidth);
        QFETCH(int, childX);
        auto *first = block();
        auto *second = block();
        SettingsPage page({first, second});
        page.resize(pageWidth, 600);
        settle(&page);
        for (QWidget *child : {first, second}) {
            QCOMPARE(child->width(), childWidth);
            QCOMPARE(child->mapTo(&page, QPoint(0, 0)).x(), childX);
        }
        QCOMPARE(page.isCentred(), pageWidth > 792);
        // The inset is applied above the first block.
        QCOMPARE(first->mapTo(&page, QPoint(0, 0)).y(), 8);
    }

    void settingsPageFollowsResizes()
    {
        auto *child = block();
        SettingsPage page({child});
        page.resize(900, 400);
        settle(&page);
        QCOMPARE(child->width(), 760);
        page.resize(700, 400);
        settle(&page);
        QCOMPARE(child->width(), 700);
    }

    void settingsGroupDividersOnlyBetweenNeighbours_data()
    {
        QTest::addColumn<int>("children");
        QTest::addColumn<int>("dividers");
        QTest::newRow("one child, no divider") << 1 << 0;
        QTest::newRow("two children, one") << 2 << 1;
        QTest::newRow("three children, two") << 3 << 2;
    }
    void settingsGroupDividersOnlyBetweenNeighbours()
    {
        QFETCH(int, children);
        QFETCH(int, dividers);
        QList<QWidget *> blocks;
        for (int i = 0; i < children; ++i)
            blocks << block();
        SettingsGroup group(SettingsGroupHeader{QStringLiteral("账号"), {}, {}, nullptr}, blocks);
        group.resize(500, 400);
        settle(&group);
        QCOMPARE(group.dividerCount(), dividers);
        // Each divider lies strictly between two neighbours: never before the first or after the last.
        const auto found = group.card()->findChildren<Divider *>(QString(), Qt::FindDirectChildrenOnly);
        for (Divider *divider : found) {
            QVERIFY(divider->y() > blocks.first()->y());
            QVERIFY(divider->y() < blocks.last()->y());
            QCOMPARE(divider->indent(), 16);
        }
        for (QWidget *b : blocks)
            QCOMPARE(b->width(), group.card()->width() - 2); // full width inside the 1-pixel border
    }

    void settingsGroupHeaderRow()
    {
        SettingsGroup bare({block()});
        QVERIFY(!bare.hasHeaderRow());

        auto *trailing = new QPushButton(QStringLiteral("添加"));
        trailing->setAccessibleName(QStringLiteral("添加"));
        SettingsGroup onlyTrailing(SettingsGroupHeader{{}, {}, {}, trailing}, {block()});
        onlyTrailing.resize(500, 300);
        settle(&onlyTrailing);
        QVERIFY(onlyTrailing.hasHeaderRow());
        // An empty flexible space stands before the trailing view: it sits at the right edge.
        const int right = trailing->mapTo(&onlyTrailing, QPoint(trailing->width(), 0)).x();
        QCOMPARE(right, 500 - 16 - 4);
        QVERIFY(onlyTrailing.headerRow()->findChildren<QLabel *>().isEmpty());
    }

    void settingsTileRunsItsActionOnlyWhenTappable()
    {
        int taps = 0;
        SettingsTile tappable(QStringLiteral("通知"), QStringLiteral("notifications"), QStringLiteral("新邮件提醒"), nullptr,
                              [&] { ++taps; });
        SettingsTile still(QStringLiteral("版本"), QStringLiteral("info"));
        for (SettingsTile *tile : {&tappable, &still}) {
            tile->resize(400, 56);
            settle(tile);
        }
        QTest::mouseClick(&tappable, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(taps, 1);
        tappable.setFocus();
        QTest::keyClick(&tappable, Qt::Key_Return);
        QCOMPARE(taps, 2);
        QCOMPARE(tappable.accessibleName(), QStringLiteral("通知"));
        QCOMPARE(tappable.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(still.focusPolicy(), Qt::NoFocus);
        QSignalSpy clicked(&still, &QAbstractButton::clicked);
        QTest::mouseClick(&still, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(clicked.count(), 0);
    }

    void settingsTextsAreShownLiterally()
    {
        const QString markup = QStringLiteral("<b>x</b> & <i>y</i>");
        SettingsHint hint(markup, QStringLiteral("info"));
        SettingsNote note(markup, QStringLiteral("lightbulb"));
        SettingsEmptyState empty(markup, QStringLiteral("inbox"));
        SettingsSectionHeader header(markup);
        SettingsTile tile(markup, QStringLiteral("mail"), markup);
        for (QLabel *label : {hint.label(), note.label(), empty.label(), header.label(), tile.titleLabel(), tile.subtitleLabel()}) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), markup);
        }
    }

    // --- error card ---------------------------------------------------------------------

    void errorCardShowsHeadingAndSummary_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("summary");
        QTest::newRow("1000 characters on one line: 400 and an ellipsis")
            << QString(1000, QLatin1Char('e')) << QString(400, QLatin1Char('e')) + QStringLiteral("…");
        QTest::newRow("first line only, trimmed") << QStringLiteral("  Bad state: <b>boom</b>  \n#0 frame") << QStringLiteral("Bad state: <b>boom</b>");
    }
    void errorCardShowsHeadingAndSummary()
    {
        QFETCH(QString, error);
        QFETCH(QString, summary);
        ErrorCard card(error);
        QCOMPARE(card.label()->text(), QStringLiteral("⚠ 这一块界面没加载出来 / This section failed to render\n") + summary);
        QCOMPARE(card.label()->textFormat(), Qt::PlainText);
        QVERIFY(card.label()->wordWrap());
        QVERIFY(QFontInfo(card.label()->font()).fixedPitch());
        QCOMPARE(card.label()->font().pixelSize(), 12);
        QCOMPARE(card.label()->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF8A1F1A));
    }

    void guardedBuildRecordsAndShowsTheCard()
    {
        CrashLog::resetForTesting();
        std::unique_ptr<QWidget> view(
            buildViewGuarded(QStringLiteral("MailDetail"), []() -> QWidget * { throw std::runtime_error("layout exploded"); }));
        auto *card = qobject_cast<ErrorCard *>(view.get());
        QVERIFY(card);
        QVERIFY(card->label()->text().endsWith(QStringLiteral("\nlayout exploded")));
        const QStringList pending = CrashLog::pendingEntries();
        QCOMPARE(pending.size(), 1);
        QVERIFY(pending.first().contains(QStringLiteral("] PlumeError @ MailDetail: layout exploded")));
        // A factory that succeeds is returned as it is.
        auto *plain = new QLabel();
        std::unique_ptr<QWidget> ok(buildViewGuarded(QStringLiteral("x"), [plain] { return plain; }));
        QCOMPARE(ok.get(), plain);
    }

    // --- start-up screens ---------------------------------------------------------------

    void splashShowsA28PixelSpinnerCentred()
    {
        SplashView splash;
        splash.resize(800, 600);
        settle(&splash);
        CircularProgress *progress = splash.findChild<CircularProgress *>();
        QVERIFY(progress);
        QCOMPARE(progress->size(), QSize(28, 28));
        QCOMPARE(progress->strokeWidth(), 3.0);
        QCOMPARE(progress->geometry().center(), splash.rect().center());
        QVERIFY(progress->isAnimating());
        splash.hide();
        QVERIFY(!progress->isAnimating());
    }

    void bootstrapErrorScreen()
    {
        int retries = 0;
        const QString error = QStringLiteral("PreferenceWriteError: <b>disk</b> full");
        BootstrapErrorView view(error, [&] { ++retries; });
        view.resize(900, 700);
        settle(&view);
        QCOMPARE(view.titleLabel()->text(), QStringLiteral("启动失败"));
        QCOMPARE(view.explanationLabel()->text(), QStringLiteral("初始化过程中出现了未处理的异常，App 无法继续。下面是具体原因。"));
        QCOMPARE(view.errorLabel()->text(), error);
        QCOMPARE(view.errorLabel()->textFormat(), Qt::PlainText);
        QVERIFY(view.errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(QFontInfo(view.errorLabel()->font()).fixedPitch());
        QCOMPARE(view.retryButton()->text(), QStringLiteral("重试"));
        QVERIFY(!view.retryButton()->icon().isNull());
        QVERIFY(view.findChild<IconView *>()->iconName() == QStringLiteral("error_outline"));
        QVERIFY(view.titleLabel()->parentWidget()->width() <= BootstrapErrorView::maxContentWidth);
        QTest::mouseClick(view.retryButton(), Qt::LeftButton);
        QCOMPARE(retries, 1);
        QCOMPARE(unnamedInteractive(&view), QStringList());
    }

    // --- kit ----------------------------------------------------------------------------

    void iconNamesResolveToGlyphs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("codepoint");
        QTest::newRow("dash form") << QStringLiteral("error-outline") << 0xe001u;
        QTest::newRow("underscore form") << QStringLiteral("error_outline") << 0xe001u;
        QTest::newRow("refresh") << QStringLiteral("refresh") << 0xe5d5u;
        QTest::newRow("unknown") << QStringLiteral("no-such-icon") << 0u;
    }
    void iconNamesResolveToGlyphs()
    {
        QFETCH(QString, name);
        QFETCH(uint, codepoint);
        QVERIFY(Icons::isAvailable());
        QCOMPARE(uint(Icons::codepoint(name)), codepoint);
    }

    void iconPixmapIsDrawnInTheColour()
    {
        const QImage image = Icons::pixmap(QStringLiteral("refresh"), 24, Qt::red).toImage();
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 50;
        QVERIFY(painted);
        const QImage unknown = Icons::pixmap(QStringLiteral("no-such-icon"), 24, Qt::red).toImage();
        QCOMPARE(qAlpha(unknown.pixel(12, 12)), 0);
    }

    void escapeRichText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("markup") << QStringLiteral("<b>x</b>") << QStringLiteral("&lt;b&gt;x&lt;/b&gt;");
        QTest::newRow("ampersand and quotes") << QStringLiteral("a & \"b\"") << QStringLiteral("a &amp; &quot;b&quot;");
        QTest::newRow("line breaks") << QStringLiteral("a\nb\r\nc") << QStringLiteral("a<br>b<br>c");
        QTest::newRow("script") << QStringLiteral("<script>x()</script>") << QStringLiteral("&lt;script&gt;x()&lt;/script&gt;");
    }
    void escapeRichText()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(::escapeRichText(text), escaped);
    }

    void messageBarShowsOneAtATimeAndHidesOnTheClock()
    {
        FakeClock clock;
        QWidget window;
        window.resize(800, 600);
        auto *child = new QWidget(&window);
        MessageArea *area = MessageArea::install(&window, clock);
        QCOMPARE(MessageArea::install(&window, clock), area);
        QCOMPARE(MessageArea::of(child), area);
        QCOMPARE(MessageArea::of(new QWidget()), nullptr);
        settle(&window);

        area->show({QStringLiteral("已保存"), std::nullopt, 4000});
        QVERIFY(area->current());
        QCOMPARE(area->current()->text(), QStringLiteral("已保存"));
        // Floating at the bottom edge, centred.
        const QRect bar = area->current()->geometry();
        QCOMPARE(bar.bottom(), 600 - 16 - 1);
        QCOMPARE(bar.center().x(), window.rect().center().x());

        clock.advance(2000);
        area->show({QStringLiteral("<b>第二条</b>"), std::nullopt, 4000});
        drainEvents();
        const auto bars = window.findChildren<MessageBar *>();
        QCOMPARE(std::count_if(bars.begin(), bars.end(), [](MessageBar *b) { return b->isVisible(); }), 1);
        QCOMPARE(area->current()->text(), QStringLiteral("<b>第二条</b>"));
        clock.advance(3999);
        QVERIFY(area->current());
        clock.advance(1);
        QVERIFY(!area->current());
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void messageBarActionRunsAndHides()
    {
        FakeClock clock;
        QWidget window;
        window.resize(600, 400);
        MessageArea *area = MessageArea::install(&window, clock);
        settle(&window);
        int undone = 0;
        area->show({QStringLiteral("已删除"), MessageBarAction{QStringLiteral("撤销"), [&] { ++undone; }}, 4000});
        QPushButton *action = area->current()->actionButton();
        QVERIFY(action);
        QCOMPARE(action->accessibleName(), QStringLiteral("撤销"));
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(undone, 1);
        QVERIFY(!area->current());
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void themeFollowsModeAndSystem_data()
    {
        QTest::addColumn<ThemeMode>("mode");
        QTest::addColumn<Brightness>("system");
        QTest::addColumn<Brightness>("expected");
        QTest::newRow("system light") << ThemeMode::system << Brightness::light << Brightness::light;
        QTest::newRow("system dark") << ThemeMode::system << Brightness::dark << Brightness::dark;
        QTest::newRow("light despite a dark system") << ThemeMode::light << Brightness::dark << Brightness::light;
        QTest::newRow("dark despite a light system") << ThemeMode::dark << Brightness::light << Brightness::dark;
    }
    void themeFollowsModeAndSystem()
    {
        QFETCH(ThemeMode, mode);
        QFETCH(Brightness, system);
        QFETCH(Brightness, expected);
        auto *controller = AppThemeController::instance();
        controller->setThemes(AppTheme::light(), AppTheme::dark());
        controller->setSystemBrightnessSource([system] { return system; });
        controller->setMode(mode);
        const ThemeData want = expected == Brightness::dark ? AppTheme::dark() : AppTheme::light();
        QCOMPARE(KitTheme::theme().brightness(), expected);
        QVERIFY(KitTheme::theme() == want);
        QCOMPARE(QApplication::palette().color(QPalette::Window), want.color(ColorRole::surface));
        QVERIFY(qApp->styleSheet().contains(cssColor(want.color(ColorRole::primary))));
        controller->setMode(ThemeMode::system);
        controller->setSystemBrightnessSource({});
    }

    void themeFollowsAChangeOfTheSystem()
    {
        auto *controller = AppThemeController::instance();
        Brightness system = Brightness::light;
        controller->setSystemBrightnessSource([&system] { return system; });
        controller->setMode(ThemeMode::system);
        QCOMPARE(KitTheme::theme().brightness(), Brightness::light);
        system = Brightness::dark;
        QEvent themeChange(QEvent::ThemeChange);
        QCoreApplication::sendEvent(qApp, &themeChange);
        QCOMPARE(KitTheme::theme().brightness(), Brightness::dark);
        // A fixed mode ignores the system.
        controller->setMode(ThemeMode::light);
        system = Brightness::dark;
        QCoreApplication::sendEvent(qApp, &themeChange);
        QCOMPARE(KitTheme::theme().brightness(), Brightness::light);
        controller->setMode(ThemeMode::system);
        controller->setSystemBrightnessSource({});
    }

    void themeModeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ThemeMode>("mode");
        QTest::newRow("system") << QStringLiteral("system") << ThemeMode::system;
        QTest::newRow("light") << QStringLiteral("light") << ThemeMode::light;
        QTest::newRow("dark") << QStringLiteral("dark") << ThemeMode::dark;
        QTest::newRow("unknown text gives system") << QStringLiteral("Dark") << ThemeMode::system;
        QTest::newRow("empty gives system") << QString() << ThemeMode::system;
    }
    void themeModeNames()
    {
        QFETCH(QString, name);
        QFETCH(ThemeMode, mode);
        QCOMPARE(themeModeFromName(name), mode);
        if (!name.isEmpty() && name == name.toLower())
            QCOMPARE(themeModeName(mode), name);
    }

    void themeInstallReachesPaletteAndBoundColours()
    {
        QLabel label;
        KitTheme::bindColor(&label, ColorRole::primary);
        QCOMPARE(label.palette().color(QPalette::WindowText), fallbackTheme(Brightness::light).color(ColorRole::primary));
        QSignalSpy changed(KitTheme::instance(), &KitTheme::changed);
        KitTheme::install(fallbackTheme(Brightness::dark));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(QApplication::palette().color(QPalette::Window), fallbackTheme(Brightness::dark).color(ColorRole::surface));
        QCOMPARE(label.palette().color(QPalette::WindowText), fallbackTheme(Brightness::dark).color(ColorRole::primary));
        KitTheme::install(fallbackTheme(Brightness::dark));
        QCOMPARE(changed.count(), 1); // nothing changed, nothing announced
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
