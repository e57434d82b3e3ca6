// The client's confirmations in a real X session: each one opened by a click in a process of its
// own that has done nothing else before (in particular never opened the add-on's sign-in page),
// in the light and the dark theme, must be on screen as it paints itself: its text readable,
// not one flat colour. Escape still closes it. The screen is read back from the X server.
//
// The parent runs one child process per dialog and theme (the child runs `oneDialog` with the
// case in its environment) and reports each child's outcome.

#include "x11_client.h"

#include "extension/ui/kit/bottom_sheet.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/ui/compose_screen.h"
#include "features/outbox/ui/send_queue_bar.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

namespace {
constexpr char kDialogCase[] = "LETTRA_X11_DIALOG_CASE";
constexpr char kDialogTheme[] = "LETTRA_X11_DIALOG_THEME";

// The texts the child expects on the dialog it opened.
QString expectedText(const QString &which)
{
    if (which == QLatin1String("draft-discard"))
        return QStringLiteral("Discard this draft? Its contents will be lost.");
    if (which == QLatin1String("queued-send-cancel"))
        return QStringLiteral("Cancel this queued message? It will not be sent.");
    if (which == QLatin1String("instance-sign-out"))
        return QStringLiteral("? Mail that has not been sent will be kept.");
    return {};
}

} // namespace

class TestX11Dialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<X11Client> _client;

    // Opens a new compose page with Ctrl+N (the real keyboard).
    ComposeScreen *newCompose()
    {
        MainWindow *window = _client->window();
        if (!_client->waitFor([window] { return window->isActiveWindow(); }) || !X11Input::key("ctrl+n"))
            return nullptr;
        if (!_client->waitFor([window] { return ComposeScreen::shownIn(window) != nullptr; }))
            return nullptr;
        return ComposeScreen::shownIn(window);
    }

    // The compose page of a draft (typed into, saved): its Discard button.
    void openDraftDiscard()
    {
        ComposeScreen *page = newCompose();
        QVERIFY(page);
        auto *body = page->findChild<DeltaTextEdit *>();
        QVERIFY(body);
        QVERIFY(_client->click(body->viewport()));
        QVERIFY(X11Input::type(QStringLiteral("Notes for later")));
        QVERIFY(_client->waitFor([page] { return page->editorController()->plainText().contains(QStringLiteral("Notes for later")); }));
        QVERIFY(_client->click(QStringLiteral("compose-discard")));
    }

    // A mail waiting in the outbox for the send delay (the clock held): the bar under the list,
    // its sheet, the entry's Delete.
    void openQueuedSendCancel()
    {
        ComposeScreen *page = newCompose();
        QVERIFY(page);
        auto *to = page->findChild<QLineEdit *>(QStringLiteral("recipient-input"));
        auto *subject = page->findChild<QLineEdit *>(QStringLiteral("compose-subject"));
        auto *body = page->findChild<DeltaTextEdit *>();
        QVERIFY(to && subject && body);
        to->setFocus();
        QTest::keyClicks(to, QStringLiteral("friend@example.net,"));
        subject->setFocus();
        QTest::keyClicks(subject, QStringLiteral("Queued"));
        body->setFocus();
        QTest::keyClicks(body, QStringLiteral("Waits in the outbox."));
        _client->holdClock(true);
        QVERIFY(_client->click(QStringLiteral("compose-send")));
        // The check before sending (on in a new profile) comes up first; its Send queues the
        // mail. (The bar under the list is there all along, 0 pixels high while nothing waits,
        // so its presence says nothing: it must take space.)
        QVERIFY2(_client->click(QStringLiteral("preflight-send")), "no check before sending came up");
        SendQueueBar *bar = nullptr;
        QVERIFY2(_client->waitFor([&] {
            bar = X11Client::shown<SendQueueBar>(QStringLiteral("sendQueueBar"));
            return bar && bar->isShowing();
        }),
                 "the mail did not wait in the outbox");
        QVERIFY(_client->click(bar));
        QVERIFY2(_client->waitFor([] { return X11Client::shown(QStringLiteral("queue-tile-delete")) != nullptr; }),
                 BottomSheet::openOver(bar) ? "the send queue's sheet shows no entry" : "the send queue's sheet did not open");
        QVERIFY(_client->useDarkTheme(qEnvironmentVariable(kDialogTheme) == QLatin1String("dark")));
        QVERIFY(_client->click(QStringLiteral("queue-tile-delete")));
    }

    // Settings → Instances → the instance's menu → Sign out (keep server).
    void openInstanceSignOut()
    {
        QVERIFY(_client->click(QStringLiteral("sidebar-settings")));
        QVERIFY(_client->click(QStringLiteral("settings-entry-instances")));
        QVERIFY(_client->click(QStringLiteral("instance-menu")));
        QMenu *menu = nullptr;
        QAction *signOut = nullptr;
        QVERIFY(_client->waitFor([&] {
            menu = X11Client::shown<QMenu>();
            signOut = menu ? menu->findChild<QAction *>(QStringLiteral("instance-menu-signout")) : nullptr;
            if (menu && !signOut) {
                for (QAction *action : menu->actions())
                    if (action->objectName() == QLatin1String("instance-menu-signout"))
                        signOut = action;
            }
            return signOut && QTest::qWaitForWindowExposed(menu, 1);
        }));
        QVERIFY(X11Input::click(menu, menu->actionGeometry(signOut).center()));
    }

private slots:
    void eachDialogInAFreshProcess_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("theme");
        for (const char *which : {"draft-discard", "queued-send-cancel", "instance-sign-out"}) {
            for (const char *theme : {"light", "dark"})
                QTest::addRow("%s-%s", which, theme) << QString::fromLatin1(which) << QString::fromLatin1(theme);
        }
    }
    void eachDialogInAFreshProcess()
    {
        if (qEnvironmentVariableIsSet(kDialogCase))
            QSKIP("the child runs oneDialog only");
        QFETCH(QString, which);
        QFETCH(QString, theme);
        const QString failure = X11Test::runChild(QStringLiteral("oneDialog"), {{QString::fromLatin1(kDialogCase), which},
                                                                               {QString::fromLatin1(kDialogTheme), theme}});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // In the child: the client started afresh, the dialog opened by a click, then compared
    // with its own picture on screen; Escape closes it.
    void oneDialog()
    {
        const QString which = qEnvironmentVariable(kDialogCase);
        const QString theme = qEnvironmentVariable(kDialogTheme);
        if (which.isEmpty())
            QSKIP("runs in the child process of eachDialogInAFreshProcess");
        _client = std::make_unique<X11Client>();
        QVERIFY(_client->start());
        QVERIFY(_client->signIn());
        const bool dark = theme == QLatin1String("dark");
        // The queue's sheet is opened in the light theme and the theme switched under it;
        // every other case switches first.
        if (which != QLatin1String("queued-send-cancel"))
            QVERIFY(_client->useDarkTheme(dark));

        if (which == QLatin1String("draft-discard"))
            openDraftDiscard();
        else if (which == QLatin1String("queued-send-cancel"))
            openQueuedSendCancel();
        else if (which == QLatin1String("instance-sign-out"))
            openInstanceSignOut();
        else
            QFAIL(qPrintable(QStringLiteral("no case %1").arg(which)));
        if (QTest::currentTestFailed())
            return;

        QPointer<QWidget> dialog;
        QVERIFY2(_client->waitFor([&] {
            dialog = X11Client::shownDialog();
            return dialog && QTest::qWaitForWindowExposed(dialog, 1);
        }),
                 "no dialog came up");
        QVERIFY(dialog->accessibleName().contains(expectedText(which)) || dialog->windowTitle().contains(expectedText(which)));
        const QString unreadable = unreadableDialog(dialog, dark, which + QLatin1Char('-') + theme);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable));

        QVERIFY(X11Input::key("Escape"));
        QVERIFY2(_client->waitFor([&] { return !dialog || !dialog->isVisible(); }), "Escape did not close the dialog");
        _client.reset();
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_dialogs, TestX11Dialogs)

#include "tst_x11_dialogs.moc"
