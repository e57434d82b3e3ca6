// The keyboard in a real X session, as a person uses it: a click on a row of the mail list, then
// the arrow keys and Enter move through the list and open the mail; Tab reaches a sidebar row,
// whose focus marker stays on screen as Enter opens its list; on the compose page Tab from
// the subject goes on to the body, and what is typed there lands in the body. Keys and clicks go
// through the X server (xdotool), so they reach whichever widget really has the focus.

#include "x11_client.h"

#include "features/ai/ai_providers.h"
#include "features/compose/ui/compose_screen.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "platform/async/task.h"
#include "platform/state/provider_scope.h"
#include "ui/main_window.h"
#include "extension/ui/kit/kit_theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QLineEdit>

namespace {
// An AI of the user's own, stored as the AI settings store it (its address is never reached:
// what is tested is the compose page with the AI's subject button on it).
bool useOwnAi(X11Client &client)
{
    ProviderScope *scope = ProviderScope::of(X11Client::shown<MailListView>());
    if (!scope)
        return false;
    auto controller = scope->read(aiSettingsProvider.notifier);
    AiSettings settings;
    settings.apiFormat = AiApiFormat::openai;
    settings.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
    settings.model = QStringLiteral("x11-model");
    settings.aiSource = AiSource::byok;
    startDetached([](auto controller, AiSettings settings) -> QCoro::Task<void> {
        co_await controller->setApiKey(QStringLiteral("sk-x11-0123456789"));
        co_await controller->save(settings);
    }(controller, settings));
    return client.waitFor([scope] {
        const std::optional<AiSettings> now = scope->read(aiSettingsProvider).valueOrNull();
        return now && now->isUsable() && now->subjectSuggestEnabled;
    });
}
} // namespace

class TestX11Keyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<X11Client> _client;

private slots:
    // One client for the process: its home holds the instance once it is added.
    void initTestCase()
    {
        _client = std::make_unique<X11Client>();
        QVERIFY(_client->start());
        QVERIFY(_client->signIn());
    }
    void cleanupTestCase() { _client.reset(); }

    // A click on the first row opens it; Down twice and Enter open the third mail.
    void arrowKeysMoveThroughTheList()
    {
        MailListView *list = X11Client::shown<MailListView>();
        QVERIFY(list);
        QAbstractItemView *rows = list->listView();
        QVERIFY(list->model()->rowCount() >= 3);
        const qint64 first = listedMailId(list->model()->index(0, 0));
        const qint64 third = listedMailId(list->model()->index(2, 0));
        QVERIFY(first > 0 && third > 0);

        QVERIFY(X11Input::click(rows->viewport(), rows->visualRect(list->model()->index(0, 0)).center()));
        QVERIFY2(_client->waitFor([&] { return openMailId() == first; }), "the click did not open the first mail");
        QVERIFY(X11Input::key("Down"));
        QVERIFY(X11Input::key("Down"));
        QVERIFY2(_client->waitFor([&] { return rows->currentIndex().row() == 2; }, 20000),
                 qPrintable(QStringLiteral("Down twice left the list's current row at %1; the focus is on %2")
                                .arg(rows->currentIndex().row())
                                .arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                 : "nothing")));
        QVERIFY(X11Input::key("Return"));
        QVERIFY2(_client->waitFor([&] { return openMailId() == third; }), "Enter did not open the third mail");
    }

    // Tab reaches the sidebar's Unread row, which shows its focus marker on screen; Enter opens
    // the unread list, the sidebar is built again with the row selected, and the row keeps the
    // focus with its marker, so the next key still goes where the person sees it.
    void sidebarRowKeepsItsFocusMarker()
    {
        QVERIFY(_client->waitFor([this] { return _client->window()->isActiveWindow(); }));
        const auto focusName = [] {
            QWidget *focus = QApplication::focusWidget();
            return focus ? focus->objectName() : QString();
        };
        bool reached = false;
        for (int presses = 0; presses < 80 && !reached; ++presses) {
            QVERIFY(X11Input::key("Tab"));
            reached = _client->waitFor([&] { return focusName() == QLatin1String("sidebar-unread"); }, 500);
        }
        QVERIFY2(reached, "Tab never reaches the sidebar's Unread row");
        QPointer<QWidget> before = QApplication::focusWidget();
        const QColor primary = KitTheme::theme().color(ColorRole::primary);
        const auto markerOnScreen = [&](QWidget *row) {
            // The ring's left side, drawn down the row's middle.
            const QImage shot = grabOnScreen(row, QRect(3, row->height() / 4, 5, row->height() / 2));
            return pixelsNear(shot, primary, 40) >= row->height() / 4;
        };
        QVERIFY2(_client->waitFor([&] { return before && markerOnScreen(before); }), "no focus marker on the row");
        QVERIFY(X11Input::key("Return"));
        QVERIFY2(_client->waitFor([&] { return !before || !before->isVisible(); }, 20000), "the sidebar was not built again");
        QVERIFY2(_client->waitFor([&] { return focusName() == QLatin1String("sidebar-unread"); }),
                 qPrintable(QStringLiteral("the focus went to %1").arg(focusName())));
        QWidget *row = QApplication::focusWidget();
        QVERIFY(row->isVisible());
        QVERIFY2(_client->waitFor([&] { return markerOnScreen(row); }), "the rebuilt row shows no focus marker");
    }

    // With the AI's subject button beside the subject: Ctrl+N, a subject, Tab, then words with
    // spaces: they are in the body, the subject keeps its text and the button was not pressed.
    void tabFromTheSubjectTypesIntoTheBody()
    {
        QVERIFY(useOwnAi(*_client));
        QVERIFY(_client->waitFor([this] { return _client->window()->isActiveWindow(); }));
        QVERIFY(X11Input::key("ctrl+n"));
        QVERIFY(_client->waitFor([] { return ComposeScreen::shownIn(X11Client::shown<MainWindow>()) != nullptr; }));
        ComposeScreen *page = ComposeScreen::shownIn(_client->window());
        auto *subject = page->findChild<QLineEdit *>(QStringLiteral("compose-subject"));
        QVERIFY(subject);
        QVERIFY(_client->waitFor([] { return X11Client::shown(QStringLiteral("compose-subject-ai")) != nullptr; }));
        QVERIFY(_client->click(subject));
        QVERIFY(_client->waitFor([&] { return subject->hasFocus(); }));
        QVERIFY(X11Input::type(QStringLiteral("Plans")));
        QVERIFY(_client->waitFor([&] { return subject->text() == QStringLiteral("Plans"); }));
        QVERIFY(X11Input::key("Tab"));
        QVERIFY(X11Input::type(QStringLiteral("see you at noon")));
        QVERIFY2(_client->waitFor([&] { return page->editorController()->plainText().contains(QStringLiteral("see you at noon")); },
                                  20000),
                 qPrintable(QStringLiteral("the body holds \"%1\"; the focus is on %2")
                                .arg(page->editorController()->plainText(),
                                     QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString())));
        QCOMPARE(subject->text(), QStringLiteral("Plans"));
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_keyboard, TestX11Keyboard)

#include "tst_x11_keyboard.moc"
