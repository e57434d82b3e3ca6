// Language and theme switches in the real main window: the host's window with the application
// module started in it as the program starts it, over a profile with cached mails (its server
// address is a closed port on 127.0.0.1, so nothing syncs). A language switch leaves no text of
// the old language on any visible widget in the frame that follows it, the sidebar included;
// the add-on's views included; a theme or theme pack switched there and back leaves every key
// screen drawn as it was before the first switch.
#include "main.h"

#include "app.h"
#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/secure_storage.h"
#include "core/theme/ui/app_theme_controller.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/settings/ui/settings_screen.h"
#include "features/shell/app_router.h"
#include "features/shell/routes.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "placement_memory.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/secure_store.h"
#include "platform/ui/engine_view.h"
#include "providers/settings_providers.h"
#include "support/fresh_home.h"
#include "support/lettra_test_main.h"
#include "ui/main_window.h"
#include "ui/screen_navigation.h"
#include "window_state_store.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;
const QString kProfileId = QStringLiteral("5f0c7a52-1d7e-4a8e-9a61-0c2b9f1d3e77");

// Chinese script: ideographs, CJK punctuation and full-width forms.
bool hasChinese(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// What a person sees or hears of a widget: its texts and the names it gives assistive tools.
QStringList textsOf(const QWidget *widget)
{
    QStringList texts{widget->toolTip(), widget->accessibleName(), widget->accessibleDescription()};
    if (auto *label = qobject_cast<const QLabel *>(widget))
        texts << label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        texts << button->text();
    if (auto *field = qobject_cast<const QLineEdit *>(widget))
        texts << field->placeholderText();
    return texts;
}

// Texts that read the same in both languages: the name of the language itself, and the note
// of a mail shown by its summary, which exists in Chinese only.
bool sameInBothLanguages(const QString &text)
{
    return text == QStringLiteral("简体中文") || text == QStringLiteral("当前只是摘要。该实例可能不支持完整正文，或正文还没拉取完成。");
}

// "widget name (class): text" for every visible text of the window in Chinese script.
QStringList chineseTexts(QWidget *window)
{
    QStringList found;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        for (const QString &text : textsOf(widget)) {
            if (sameInBothLanguages(text) || !hasChinese(text))
                continue;
            found << QStringLiteral("%1 (%2): %3")
                         .arg(widget->objectName(), QString::fromLatin1(widget->metaObject()->className()), text);
        }
    }
    return found;
}

QList<MailRow> cachedMails()
{
    QList<MailRow> rows;
    for (int i = 0; i < 20; ++i) {
        MailRow row;
        row.profileId = kProfileId;
        row.emailId = i + 1;
        row.accountId = 1;
        row.mailboxEmail = QStringLiteral("me@orvale.test");
        row.sendEmail = QStringLiteral("ann%1@example.com").arg(i);
        row.name = QStringLiteral("Ann %1").arg(i);
        row.subject = QStringLiteral("Minutes of meeting %1").arg(i);
        row.toEmail = QStringLiteral("me@orvale.test");
        row.recipient = {Recipient{row.toEmail, QStringLiteral("Me")}};
        row.message = QStringLiteral("The minutes are attached");
        row.content = QStringLiteral("<p>The minutes of meeting %1 are attached.</p>").arg(i);
        row.text = row.message;
        row.unread = i % 3 == 0 ? 0 : 1;
        row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i * 3600, Qt::UTC);
        row.starKnown = true;
        row.isStar = i % 4 == 0 ? 1 : 0;
        rows << row;
    }
    return rows;
}

// How a screen is drawn: its picture, and the palette and style sheet of every visible widget
// in it, named by their place in the tree.
struct Look {
    QImage picture;
    QStringList widgets;
};

QString placeOf(const QWidget *widget, const QWidget *root)
{
    QStringList names;
    for (const QWidget *w = widget; w && w != root; w = w->parentWidget()) {
        const QWidget *parent = w->parentWidget();
        const int index = parent ? int(parent->children().indexOf(const_cast<QWidget *>(w))) : 0;
        names.prepend(QStringLiteral("%1:%2#%3").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName()).arg(index));
    }
    return names.join(QLatin1Char('/'));
}

Look lookOf(QWidget *screen)
{
    Look look;
    // No caret or focus frame in the picture: what is compared is the theme, not the focus.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    QCoreApplication::processEvents();
    look.picture = screen->grab().toImage();
    for (QWidget *widget : screen->findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        QStringList colours;
        const QPalette palette = widget->palette();
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            if (role != QPalette::NoRole)
                colours << palette.color(QPalette::Active, QPalette::ColorRole(role)).name(QColor::HexArgb);
        look.widgets << QStringLiteral("%1 %2 {%3}").arg(placeOf(widget, screen), colours.join(QLatin1Char(' ')), widget->styleSheet());
    }
    return look;
}

// The look of `screen` once it has stopped changing: on a loaded machine a screen may still be
// laying out or filling in (a mail body, a list) when it is first shown, and what is compared is
// the theme, not how far the screen had got.
Look settledLookOf(QWidget *screen)
{
    Look look = lookOf(screen);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QTest::qWait(100);
        Look again = lookOf(screen);
        if (again.picture == look.picture && again.widgets == look.widgets)
            return again;
        look = std::move(again);
    }
    return look;
}

// The lines of `after` that differ from `before`, at most a few.
QString differences(const Look &before, const Look &after)
{
    QStringList lines;
    if (before.widgets.size() != after.widgets.size())
        lines << QStringLiteral("%1 visible widgets before, %2 after").arg(before.widgets.size()).arg(after.widgets.size());
    for (qsizetype i = 0; i < std::min(before.widgets.size(), after.widgets.size()) && lines.size() < 6; ++i)
        if (before.widgets.at(i) != after.widgets.at(i))
            lines << QStringLiteral("before: %1\n after: %2").arg(before.widgets.at(i), after.widgets.at(i));
    if (before.picture != after.picture)
        lines << QStringLiteral("the pictures differ");
    return lines.join(QLatin1Char('\n'));
}

// The tooltip shown now (Qt's own label), or null.
QWidget *shownTooltip()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return widget;
    return nullptr;
}

// The colour the tooltip is drawn in, a few pixels in from its top left corner (its padding).
QColor tooltipBackground(QWidget *tip)
{
    return tip->grab().toImage().pixelColor(2, 2);
}

// Whether the tooltip's text is drawn in `colour` (its glyphs' solid pixels).
bool tooltipTextIn(QWidget *tip, const QColor &colour)
{
    const QImage picture = tip->grab().toImage();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) == colour)
                return true;
    return false;
}

struct Home {
    QTemporaryDir dir;
    Home()
    {
        pointHomeAt(dir.path().toLocal8Bit());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv(MainWindow::smokeMinimizeVariable);
        QDir(dir.path()).mkpath(QStringLiteral("Documents"));
    }
};
Home *home = nullptr;

} // namespace

class TestWindowAppearance : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowStateStore> _placementStore;
    std::unique_ptr<PlacementMemory> _placement;
    std::unique_ptr<MainWindow> _window;

    MailApp *app() const { return _window->findChild<MailApp *>(); }
    ProviderScope &scope() const { return *ProviderScope::of(app()); }
    void go(const QString &location) const { screenNavigationOf(scope().read(routerProvider).get()).goTo(location); }
    template<typename N, typename V>
    void set(const N &provider, V value) const
    {
        syncWait(scope().read(provider.notifier)->set(std::move(value)), kWaitMs);
    }
    QString language() const { return localizationsOf(app()).isChinese() ? QStringLiteral("zh") : QStringLiteral("en"); }
    QWidget *shown(const QString &name) const
    {
        for (QWidget *widget : _window->findChildren<QWidget *>(name))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
    void settle() const { QTest::qWait(300); }
    bool sidebarSpeaksChinese() const
    {
        QWidget *sidebar = shown(QStringLiteral("navSidebar"));
        return sidebar && !chineseTexts(sidebar).isEmpty();
    }

    // The key screens a theme is compared on: where they are and the widget that is the screen.
    struct KeyScreen {
        QString name;
        QString location;
        QString settingsEntry;
        QString widget;
    };
    QList<KeyScreen> keyScreens() const
    {
        MailLocationOptions opened;
        opened.selectedEmailId = 20;
        return {
            {QStringLiteral("appearance settings"), Routes::settings, QStringLiteral("appearance"), QStringLiteral("settings-body-appearance")},
            {QStringLiteral("instances settings"), Routes::settings, QStringLiteral("instances"), QStringLiteral("settings-body-instances")},
            {QStringLiteral("mail opened"), Routes::mailOf(kProfileId, opened), {}, QStringLiteral("mail-detail-screen")},
            {QStringLiteral("compose"), Routes::composeOf(kProfileId), {}, QStringLiteral("composeScreen")},
            {QStringLiteral("account page"), QStringLiteral("/account"), {}, QStringLiteral("account-page")},
            {QStringLiteral("search"), QStringLiteral("/search"), {}, QStringLiteral("searchScreen")},
        };
    }
    QWidget *open(const KeyScreen &screen) const
    {
        go(screen.location);
        if (!screen.settingsEntry.isEmpty()) {
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT(_window->findChild<SettingsScreen *>() && _window->findChild<SettingsScreen *>()->isVisible(),
                                         kWaitMs);
            }();
            if (auto *settings = _window->findChild<SettingsScreen *>())
                settings->select(screen.settingsEntry);
        }
        [&] { QTRY_VERIFY_WITH_TIMEOUT(shown(screen.widget) != nullptr, kWaitMs); }();
        settle();
        return shown(screen.widget);
    }
    // Waits until the fade of a change of theme has ended, and the palette gallery's cards
    // have moved their selection.
    void faded() const
    {
        QTRY_VERIFY_WITH_TIMEOUT(AppThemeController::instance()->fadeOverlays().isEmpty(), kWaitMs);
        const auto cardsMoving = [this] {
            for (QAbstractAnimation *fade : _window->findChildren<QAbstractAnimation *>(QStringLiteral("palette-card-fade")))
                if (fade->state() == QAbstractAnimation::Running)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!cardsMoving(), kWaitMs);
        settle();
    }
    // Takes every key screen's look now; `change` and `back` are switches of the appearance:
    // after `change` the first key screen looks different, after `back` every key screen looks
    // as it did.
    void compareAfterRoundTrip(const std::function<void()> &change, const std::function<void()> &back)
    {
        QMap<QString, Look> before;
        for (const KeyScreen &screen : keyScreens()) {
            QWidget *widget = open(screen);
            QVERIFY2(widget, qPrintable(screen.name));
            before.insert(screen.name, settledLookOf(widget));
        }
        change();
        faded();
        for (const KeyScreen &screen : keyScreens()) {
            QWidget *widget = open(screen);
            QVERIFY2(widget, qPrintable(screen.name));
            QVERIFY2(settledLookOf(widget).picture != before.value(screen.name).picture, qPrintable(screen.name));
        }
        back();
        faded();
        for (const KeyScreen &screen : keyScreens()) {
            QWidget *widget = open(screen);
            QVERIFY2(widget, qPrintable(screen.name));
            const QString changed = differences(before.value(screen.name), settledLookOf(widget));
            QVERIFY2(changed.isEmpty(), qPrintable(screen.name + QStringLiteral(":\n") + changed));
        }
    }

private slots:
    void initTestCase()
    {
        overrideSecureStorage(std::make_shared<MemorySecureStore>());
        {
            AppDatabase db(QDir(home->dir.path()).filePath(QStringLiteral("Documents/") + QString::fromLatin1(AppDatabase::fileName)));
            Profile profile;
            profile.id = kProfileId;
            profile.baseUrl = QStringLiteral("http://127.0.0.1:9/api");
            profile.name = QStringLiteral("Orvale");
            profile.email = QStringLiteral("me@orvale.test");
            profile.userId = 1;
            profile.createdAt = QDateTime::currentDateTimeUtc();
            profile.lastActiveAt = profile.createdAt;
            syncWait(db.profileDao().upsertProfile(profile), kWaitMs);
            syncWait(db.mailDao().upsertPage(cachedMails(), QDateTime::currentDateTimeUtc()), kWaitMs);
        }
        _placementStore = WindowStateStore::createDefault();
        _placement = std::make_unique<PlacementMemory>(*_placementStore);
        _window = std::make_unique<MainWindow>(*_placement, HostLanguage::English);
        _window->setTrayAvailability([] { return false; });
        _window->setStartMaximized(false);
        _window->resize(1280, 800);
        auto *engine = new EngineView();
        _window->setEngineView(engine);
        appMain(engine);
        QTRY_VERIFY_WITH_TIMEOUT(_window->isVisible() && app(), kWaitMs);
    }

    void cleanupTestCase() { _window.reset(); }

    // Before any other switch of the appearance in this run, so the first looks are those of
    // a window that started in light: dark and back to light draws every key screen as then,
    // the screens opened while dark and those still open from before alike.
    void lightDarkLightLooksLikeAFreshStart()
    {
        set(localeProvider, std::optional<QString>(QStringLiteral("en")));
        set(themeModeProvider, ThemeMode::light);
        faded();
        compareAfterRoundTrip([this] { set(themeModeProvider, ThemeMode::dark); },
                              [this] { set(themeModeProvider, ThemeMode::light); });
        set(localeProvider, std::optional<QString>(QStringLiteral("zh")));
    }

    // One theme pack on, another one, and the first again: drawn as with the first.
    void packToAnotherPackAndBack()
    {
        set(themeModeProvider, ThemeMode::light);
        set(themePackProvider, std::optional<QString>(QStringLiteral("qinghua")));
        faded();
        compareAfterRoundTrip([this] { set(themePackProvider, std::optional<QString>(QStringLiteral("jiguang"))); },
                              [this] { set(themePackProvider, std::optional<QString>(QStringLiteral("qinghua"))); });
        set(themePackProvider, std::optional<QString>());
        faded();
    }

    void tooltipOpenDuringSwitchTakesTheNewColours_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("light to dark") << QStringLiteral("dark");
        QTest::newRow("dark to light") << QStringLiteral("light");
        QTest::newRow("one pack to another") << QStringLiteral("pack");
    }

    // A tooltip open on the compose toolbar while the appearance changes is drawn in the new
    // colours at once (the tooltip is a window of its own, outside every screen).
    void tooltipOpenDuringSwitchTakesTheNewColours()
    {
        QFETCH(QString, change);
        if (change == QLatin1String("pack"))
            set(themePackProvider, std::optional<QString>(QStringLiteral("qinghua")));
        else
            set(themePackProvider, std::optional<QString>());
        set(themeModeProvider, change == QLatin1String("light") ? ThemeMode::dark : ThemeMode::light);
        faded();
        go(Routes::composeOf(kProfileId));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("ct-bold")) != nullptr, kWaitMs);
        settle();
        QWidget *bold = shown(QStringLiteral("ct-bold"));
        const QPoint middle = bold->rect().center();
        QTest::mouseMove(bold, middle);
        QHelpEvent hover(QEvent::ToolTip, middle, bold->mapToGlobal(middle));
        QCoreApplication::sendEvent(bold, &hover);
        QTRY_VERIFY_WITH_TIMEOUT(shownTooltip() != nullptr, kWaitMs);
        QWidget *tip = shownTooltip();
        QCOMPARE(tooltipBackground(tip), QApplication::palette().color(QPalette::ToolTipBase));
        QVERIFY(tooltipTextIn(tip, QApplication::palette().color(QPalette::ToolTipText)));
        const QColor before = tooltipBackground(tip);

        if (change == QLatin1String("pack"))
            set(themePackProvider, std::optional<QString>(QStringLiteral("jiguang")));
        else
            set(themeModeProvider, change == QLatin1String("light") ? ThemeMode::light : ThemeMode::dark);
        faded();
        QCOMPARE(shownTooltip(), tip);
        const QPalette now = QApplication::palette();
        QVERIFY(now.color(QPalette::ToolTipBase) != before);
        QCOMPARE(tip->palette().color(QPalette::ToolTipBase), now.color(QPalette::ToolTipBase));
        QCOMPARE(tip->palette().color(QPalette::ToolTipText), now.color(QPalette::ToolTipText));
        QCOMPARE(tooltipBackground(tip), now.color(QPalette::ToolTipBase));
        QVERIFY(tooltipTextIn(tip, now.color(QPalette::ToolTipText)));
        // A tooltip opened after the switch has them too.
        QToolTip::hideText();
        QTRY_VERIFY_WITH_TIMEOUT(shownTooltip() == nullptr, kWaitMs);
        QCoreApplication::sendEvent(bold, &hover);
        QTRY_VERIFY_WITH_TIMEOUT(shownTooltip() != nullptr, kWaitMs);
        QCOMPARE(tooltipBackground(shownTooltip()), now.color(QPalette::ToolTipBase));
        QToolTip::hideText();

        set(themePackProvider, std::optional<QString>());
        set(themeModeProvider, ThemeMode::light);
        faded();
    }

    void languageSwitchRetranslatesEveryVisibleText_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("settingsEntry");
        QTest::newRow("appearance settings") << Routes::settings << QStringLiteral("appearance");
        QTest::newRow("instances settings") << Routes::settings << QStringLiteral("instances");
        QTest::newRow("mail list") << Routes::mailOf(kProfileId) << QString();
        MailLocationOptions opened;
        opened.selectedEmailId = 20;
        QTest::newRow("mail opened") << Routes::mailOf(kProfileId, opened) << QString();
        QTest::newRow("starred") << Routes::starred << QString();
        QTest::newRow("drafts") << Routes::drafts << QString();
        QTest::newRow("outbox") << Routes::outbox << QString();
        // The add-on's views: its pages, its settings sections, its theme packs' names.
        QTest::newRow("account page") << QStringLiteral("/account") << QString();
        QTest::newRow("search") << QStringLiteral("/search") << QString();
        QTest::newRow("account settings") << Routes::settings << QStringLiteral("ext:ardelon.tavrin_mail.pro.account");
        QTest::newRow("notification settings") << Routes::settings << QStringLiteral("notifications");
        QTest::newRow("security settings") << Routes::settings << QStringLiteral("security");
        QTest::newRow("compose settings") << Routes::settings << QStringLiteral("compose");
        QTest::newRow("about settings") << Routes::settings << QStringLiteral("about");
    }

    // Chinese, then English chosen: in the first frame after the switch every visible text is
    // English, the sidebar's too; and back to Chinese, the sidebar speaks Chinese again.
    void languageSwitchRetranslatesEveryVisibleText()
    {
        QFETCH(QString, location);
        QFETCH(QString, settingsEntry);
        set(localeProvider, std::optional<QString>(QStringLiteral("zh")));
        go(location);
        if (!settingsEntry.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(_window->findChild<SettingsScreen *>() && _window->findChild<SettingsScreen *>()->isVisible(),
                                     kWaitMs);
            _window->findChild<SettingsScreen *>()->select(settingsEntry);
        }
        // The account page covers the window; every other screen sits beside the sidebar.
        const bool sidebar = location != QLatin1String("/account");
        if (sidebar)
            QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("navSidebar")) != nullptr, kWaitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("account-page")) != nullptr && shown(QStringLiteral("navSidebar")) == nullptr,
                                     kWaitMs);
        settle();
        QCOMPARE(language(), QStringLiteral("zh"));
        if (sidebar)
            QTRY_VERIFY_WITH_TIMEOUT(sidebarSpeaksChinese(), kWaitMs);
        QVERIFY2(!chineseTexts(_window.get()).isEmpty(), "the screen shows no Chinese text before the switch");

        // The texts of the frame painted right after the switch.
        struct FirstFrame : QObject {
            TestWindowAppearance *test;
            bool taken = false;
            bool sidebarShown = false;
            QStringList left;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (!taken && event->type() == QEvent::UpdateRequest && test->language() == QLatin1String("en")) {
                    taken = true;
                    left = chineseTexts(test->_window.get());
                    sidebarShown = test->shown(QStringLiteral("navSidebar")) != nullptr;
                }
                return false;
            }
        } frame;
        frame.test = this;
        _window->installEventFilter(&frame);
        set(localeProvider, std::optional<QString>(QStringLiteral("en")));
        QTRY_VERIFY_WITH_TIMEOUT(frame.taken, kWaitMs);
        _window->removeEventFilter(&frame);
        QVERIFY2(frame.left.isEmpty(), qPrintable(frame.left.join(QLatin1Char('\n'))));
        QCOMPARE(frame.sidebarShown, sidebar);
        settle();
        QVERIFY2(chineseTexts(_window.get()).isEmpty(), qPrintable(chineseTexts(_window.get()).join(QLatin1Char('\n'))));

        set(localeProvider, std::optional<QString>(QStringLiteral("zh")));
        if (sidebar)
            QTRY_VERIFY_WITH_TIMEOUT(sidebarSpeaksChinese(), kWaitMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(!chineseTexts(_window.get()).isEmpty(), kWaitMs);
    }
};

LETTRA_TEST_CUSTOM_MAIN(tst_window_appearance)
{
    Home made;
    home = &made;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
    QApplication::setOrganizationName(QStringLiteral("Ardelon"));
    QApplication::setQuitOnLastWindowClosed(false);
    TestWindowAppearance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_appearance.moc"
