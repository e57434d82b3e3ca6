// The theme packs in the client: the add-on offers its eight packs; the backdrop view keeps its
// picture per size and brightness; the application puts the chosen pack's themes and backdrop
// into effect and follows changes of pack and brightness; the gallery previews each pack.
#include "entry_world.h"

#include "app.h"
#include "core/storage/prefs_store.h"
#include "core/theme/app_theme.h"
#include "core/theme/ui/app_theme_controller.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/settings/ui/sections/appearance_section.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "providers/settings_providers.h"
#include "tavrin_mail_pro.h"
#include "themes/palette_pack.h"
#include "themes/ui/pack_backdrop.h"
#include "ui/addon_views.h"

#include "support/lettra_test_main.h"
#include "ui/notification_host.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace tavrin;

namespace {
constexpr int kThemeWaitMs = 20000;

std::shared_ptr<const PalettePack> packById(const QString &id)
{
    for (const auto &pack : packCatalogue())
        if (pack->id() == id)
            return pack;
    return nullptr;
}

// The add-on as the application registers it, with its views (and so its packs).
std::shared_ptr<TavrinMailPro> addon()
{
    static auto prefs = std::make_shared<MemoryPreferenceBackend>();
    static auto made = std::make_shared<TavrinMailPro>(AddonServiceConfig{}, prefs, AddonServices{},
                                                       addonViews(AddonServiceConfig{}, prefs));
    return made;
}

// A window carrying the world's scope with the application view inside.
struct AppWindow {
    QWidget *window = nullptr;
    MailApp *app = nullptr;

    explicit AppWindow(EntryWorld &w)
    {
        window = new QWidget();
        w.host(window, QSize(900, 640));
        app = new MailApp(nullptr, window);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
        QTRY_VERIFY(app->isVisible());
    }
};

void choose(EntryWorld &w, std::optional<QString> id)
{
    syncWait(w.scope->read(themePackProvider.notifier)->set(std::move(id)), kThemeWaitMs);
    w.scope->flush();
}

void setMode(EntryWorld &w, ThemeMode mode)
{
    syncWait(w.scope->read(themeModeProvider.notifier)->set(mode), kThemeWaitMs);
    w.scope->flush();
}
} // namespace

class TestThemeApplication : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        AppExtensionRegistry::instance().registerAll({addon()});
        // Changes of theme land at once here; the fade has its own test.
        AppThemeController::instance()->setTransitionDuration(0);
    }

    void addonOffersTheEightPacksInOrder()
    {
        QStringList ids;
        for (const auto &pack : addon()->themePacks())
            ids << pack->id();
        QCOMPARE(ids, (QStringList{"qinghua", "shuimo", "jiguang", "dianlu", "saibo", "shenkong", "kelvara", "xingye"}));
        const auto first = addon()->themePacks().first();
        QCOMPARE(first->name(QStringLiteral("zh_TW")), QStringLiteral("青花瓷"));
        QCOMPARE(first->family(QStringLiteral("ja")), QStringLiteral("East · vessels"));
        QVERIFY(first->buildBackdrop());
    }

    void backdropViewCachesItsPictureAndFollowsTheBrightness()
    {
        KitTheme::install(*packById("dianlu")->build(Brightness::light));
        const auto dianlu = addon()->themePacks().at(3);
        std::unique_ptr<QWidget> owner(dianlu->buildBackdrop()(nullptr));
        auto *view = qobject_cast<PackBackdrop *>(owner.get());
        QVERIFY(view);
        QVERIFY(view->objectName().isEmpty());
        QVERIFY(view->testAttribute(Qt::WA_TransparentForMouseEvents));
        view->resize(0, 200);
        view->show();
        view->repaint();
        QCOMPARE(view->renders(), 0); // an empty area keeps no picture
        view->resize(320, 200);
        QTRY_COMPARE(view->renders(), 1);
        view->repaint();
        view->repaint();
        QCOMPARE(view->renders(), 1); // repaints copy the kept picture
        QCOMPARE(view->grab().toImage().pixelColor(1, 1), packById("dianlu")->palette(Brightness::light).background);
        view->resize(400, 240);
        QTRY_COMPARE(view->renders(), 2);
        // A change of brightness repaints the same view with the dark palette.
        KitTheme::install(*packById("dianlu")->build(Brightness::dark));
        QCOMPARE(view->brightness(), Brightness::dark);
        QCOMPARE(view->base(), packById("dianlu")->palette(Brightness::dark).background);
        QTRY_COMPARE(view->renders(), 3);
        // The picture is the painter's at that size.
        const QImage expected = renderPackBackdrop(*packById("dianlu"), Brightness::dark, QSize(400, 240));
        QCOMPARE(view->grab().toImage().convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));

        // A keyed pack's view is fixed to the brightness it was built for and named by its key.
        std::unique_ptr<QWidget> keyed(addon()->themePacks().at(6)->buildBackdrop()(nullptr));
        QCOMPARE(keyed->objectName(), QStringLiteral("kelvara-backdrop-dark"));
        KitTheme::install(*packById("kelvara")->build(Brightness::light));
        QCOMPARE(qobject_cast<PackBackdrop *>(keyed.get())->brightness(), Brightness::dark);
    }

    void applicationFollowsTheChosenPack()
    {
        EntryWorld w;
        setMode(w, ThemeMode::light);
        AppWindow shown(w);
        MailApp *app = shown.app;
        QVERIFY(!app->backdrop());

        // A pack: its themes, and its backdrop under every screen, ignoring the pointer.
        choose(w, QStringLiteral("kelvara"));
        QTRY_VERIFY(app->backdrop());
        QCOMPARE(KitTheme::theme(), *packById("kelvara")->build(Brightness::light));
        QWidget *back = app->backdrop();
        QCOMPARE(back->objectName(), QStringLiteral("kelvara-backdrop-light"));
        QVERIFY(back->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTRY_COMPARE(back->geometry(), app->hosts()->geometry());
        const auto layers = back->parentWidget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(layers.indexOf(back) < layers.indexOf(app->hosts()));
        const QPoint middle = back->geometry().center();
        QVERIFY(back->parentWidget()->childAt(middle) != back);

        // Dark: the keyed backdrop is a new view with the dark key.
        QPointer<QWidget> lightView(back);
        setMode(w, ThemeMode::dark);
        QTRY_VERIFY(!lightView);
        QCOMPARE(app->backdrop()->objectName(), QStringLiteral("kelvara-backdrop-dark"));
        QCOMPARE(KitTheme::theme(), *packById("kelvara")->build(Brightness::dark));

        // An unkeyed pack keeps its view and repaints it with the other palette.
        choose(w, QStringLiteral("qinghua"));
        QTRY_VERIFY(qobject_cast<PackBackdrop *>(app->backdrop()));
        auto *view = qobject_cast<PackBackdrop *>(app->backdrop());
        QCOMPARE(view->base(), packById("qinghua")->palette(Brightness::dark).background);
        setMode(w, ThemeMode::light);
        QCOMPARE(app->backdrop(), view);
        QCOMPARE(view->base(), packById("qinghua")->palette(Brightness::light).background);

        // Screens fill with the translucent page colour (a new user starts on the settings).
        QWidget *settings = nullptr;
        QTRY_VERIFY((settings = app->findChild<QWidget *>(QStringLiteral("settingsScreen"))));
        QTRY_COMPARE(settings->palette().color(QPalette::Window).alpha(), 204);
        QCOMPARE(settings->palette().color(QPalette::Window).rgb(), packById("qinghua")->palette(Brightness::light).background.rgb());

        // An id no pack has: the default themes, no backdrop, and the id stays stored.
        choose(w, QStringLiteral("roamed-in"));
        QTRY_VERIFY(!app->backdrop());
        QCOMPARE(KitTheme::theme(), AppTheme::light());
        QCOMPARE(w.data->prefsStore->themePackId(), std::optional<QString>(QStringLiteral("roamed-in")));
        QCOMPARE(settings->palette().color(QPalette::Window).alpha(), 255);

        // Back to a pack, then the default palette: the choice is removed.
        choose(w, QStringLiteral("xingye"));
        QTRY_VERIFY(app->backdrop());
        choose(w, QString());
        QTRY_VERIFY(!app->backdrop());
        QVERIFY(!w.data->prefsStore->themePackId().has_value());
        QCOMPARE(KitTheme::theme(), AppTheme::light());
    }

    void emptyStoredIdIsNoPack()
    {
        EntryWorld w;
        setMode(w, ThemeMode::light);
        syncWait(w.data->prefsStore->setThemePackId(QString()), kThemeWaitMs);
        AppWindow shown(w);
        QVERIFY(!shown.app->backdrop());
        QVERIFY(!w.scope->read(activeThemePackProvider));
        QCOMPARE(KitTheme::theme(), AppTheme::light());
    }

    void storedPackIsInEffectFromTheFirstFrame()
    {
        EntryWorld w;
        setMode(w, ThemeMode::dark);
        syncWait(w.data->prefsStore->setThemePackId(QStringLiteral("shenkong")), kThemeWaitMs);
        AppThemeController::instance()->setTransitionDuration(200);
        KitTheme::install(AppTheme::light());
        AppWindow shown(w);
        // No fade from the theme before: the stored pack's dark theme and its keyed backdrop.
        QCOMPARE(KitTheme::theme(), *packById("shenkong")->build(Brightness::dark));
        QCOMPARE(shown.app->backdrop()->objectName(), QStringLiteral("shenkong-backdrop-dark"));
        AppThemeController::instance()->setTransitionDuration(0);
    }

    // A change of theme is in force at once, in one pass, under a picture of the old frame that
    // fades out over 200 ms; nothing is restyled on the way.
    void themeChangeFadesOverTwoHundredMilliseconds()
    {
        auto *controller = AppThemeController::instance();
        const ThemeData light = *packById("jiguang")->build(Brightness::light);
        const ThemeData dark = *packById("jiguang")->build(Brightness::dark);
        controller->setThemes(light, dark);
        controller->setMode(ThemeMode::light);
        QCOMPARE(KitTheme::theme(), light);
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(240, 160);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint inside(20, 20);
        QCOMPARE(window.grab().toImage().pixelColor(inside), light.color(ColorRole::surface));

        QSignalSpy installs(KitTheme::instance(), &KitTheme::changed);
        controller->setTransitionDuration(200);
        QElapsedTimer timer;
        timer.start();
        controller->setMode(ThemeMode::dark);
        // The new theme is installed at once, and once.
        QCOMPARE(KitTheme::theme(), dark);
        QCOMPARE(controller->targetTheme(), dark);
        QCOMPARE(installs.count(), 1);
        // The window shows its old frame on top, over the whole window, taking no input.
        QWidget *overlay = nullptr;
        for (QWidget *candidate : controller->fadeOverlays())
            if (candidate->parentWidget() == &window)
                overlay = candidate;
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), window.rect());
        QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(window.grab().toImage().pixelColor(inside), light.color(ColorRole::surface));
        QCOMPARE(window.childAt(inside), nullptr);
        // It fades out and goes; the window is then drawn in the new theme alone.
        QTRY_VERIFY(controller->fadeOverlays().isEmpty());
        QVERIFY(timer.elapsed() >= 150);
        QCOMPARE(installs.count(), 1);
        QCOMPARE(window.grab().toImage().pixelColor(inside), dark.color(ColorRole::surface));
        controller->setTransitionDuration(0);
        // Half way between two themes is the linear middle of every role.
        const ThemeData middle = lerpTheme(light, dark, 0.5);
        QCOMPARE(middle.color(ColorRole::surface), *lerpColor(light.color(ColorRole::surface), dark.color(ColorRole::surface), 0.5));
        QCOMPARE(middle.mailBodyTokens()->link, lerpColor(light.mailBodyTokens()->link, dark.mailBodyTokens()->link, 0.5));
    }

    void mailBodyKeepsAnOpaqueNeutralCanvas()
    {
        QCOMPARE(mailCanvasColor(AppTheme::light()).alpha(), 0);
        for (const auto &pack : packCatalogue()) {
            QCOMPARE(mailCanvasColor(*pack->build(Brightness::light)), QColor(Qt::white));
            QCOMPARE(mailCanvasColor(*pack->build(Brightness::dark)), QColor::fromRgba(0xFF1C1B1F));
        }
    }

    // Over a pack's translucent page the backdrop shows around the content, never through the
    // body being written.
    void bodyBeingWrittenHidesTheBackdrop()
    {
        const ThemeData theme = *packById(QStringLiteral("xingye"))->build(Brightness::dark);
        QVERIFY(theme.components().pageOpacity < 1);
        KitTheme::install(theme);
        QWidget backdrop;
        backdrop.setAutoFillBackground(true);
        QPalette red = backdrop.palette();
        red.setColor(QPalette::Window, Qt::red);
        backdrop.setPalette(red);
        backdrop.resize(400, 300);
        auto *page = new QWidget(&backdrop);
        page->setAutoFillBackground(true);
        QPalette translucent = page->palette();
        translucent.setColor(QPalette::Window, withOpacity(theme.color(ColorRole::surface), theme.components().pageOpacity));
        page->setPalette(translucent);
        page->setGeometry(backdrop.rect());
        DeltaController controller(Delta::emptyDocument(), page);
        MailQuillEditor::Inputs inputs;
        inputs.controller = &controller;
        auto *editor = new MailQuillEditor(inputs, page);
        editor->setGeometry(page->rect());
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        const QImage shot = backdrop.grab().toImage();
        const QPoint inside = editor->textEdit()->viewport()->mapTo(&backdrop, editor->textEdit()->viewport()->rect().center());
        QCOMPARE(QColor(shot.pixel(inside)), theme.color(ColorRole::surface));
        KitTheme::install(AppTheme::light());
    }

    void galleryShowsEveryPackWithItsPreviews()
    {
        EntryWorld w;
        choose(w, QStringLiteral("shenkong"));
        auto *section = new AppearanceSection();
        w.host(section);
        QTRY_VERIFY(section->findChild<ThemeGallery *>());
        for (const auto &pack : packCatalogue()) {
            auto *card = section->findChild<QAbstractButton *>(QStringLiteral("appearance-palette-") + pack->id());
            QVERIFY2(card, qPrintable(pack->id()));
            const auto minis = card->findChildren<MiniShell *>();
            QCOMPARE(minis.size(), 2);
            QCOMPARE(minis[0]->theme(), *pack->build(Brightness::light));
            QCOMPARE(minis[1]->theme(), *pack->build(Brightness::dark));
            QCOMPARE(card->isChecked(), pack->id() == QLatin1String("shenkong"));
        }
        auto *defaultCard = section->findChild<QAbstractButton *>(QStringLiteral("appearance-palette-default"));
        QVERIFY(!defaultCard->isChecked());
        defaultCard->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.data->prefsStore->themePackId().has_value(), kThemeWaitMs);
    }

    // Choosing another palette: the chosen card's border and tint fade in over 120 ms while the
    // one chosen before fades out (the animation's time is driven here).
    void paletteCardsFade()
    {
        EntryWorld w;
        choose(w, QStringLiteral("shenkong"));
        auto *section = new AppearanceSection();
        w.host(section);
        QTRY_VERIFY(section->findChild<ThemeGallery *>());
        // Nothing fades when the page first shows.
        QVERIFY(!section->paletteFade());
        QCOMPARE(section->paletteEmphasis(QStringLiteral("shenkong")), 1.0);
        QCOMPARE(section->paletteEmphasis(std::nullopt), 0.0);

        auto *defaultCard = section->findChild<QAbstractButton *>(QStringLiteral("appearance-palette-default"));
        defaultCard->click();
        QTRY_VERIFY_WITH_TIMEOUT(section->paletteFade() != nullptr, kThemeWaitMs);
        QVariantAnimation *fade = section->paletteFade();
        QCOMPARE(fade->duration(), AppearanceSection::paletteFadeMs);
        if (fade->state() == QAbstractAnimation::Running)
            fade->pause();
        fade->setCurrentTime(AppearanceSection::paletteFadeMs / 2);
        const qreal in = section->paletteEmphasis(std::nullopt);
        const qreal out = section->paletteEmphasis(QStringLiteral("shenkong"));
        QVERIFY(in > 0.2 && in < 0.8);
        QVERIFY(qAbs(in + out - 1.0) < 1e-9);
        QCOMPARE(section->paletteEmphasis(packCatalogue().last()->id()), 0.0);
        fade->setCurrentTime(AppearanceSection::paletteFadeMs);
        QCOMPARE(section->paletteEmphasis(std::nullopt), 1.0);
        QCOMPARE(section->paletteEmphasis(QStringLiteral("shenkong")), 0.0);
    }
};

LETTRA_TEST_MAIN(tst_theme_application, TestThemeApplication)
#include "tst_theme_application.moc"
