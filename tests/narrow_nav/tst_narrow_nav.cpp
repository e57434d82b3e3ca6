// The ways back on windows too narrow for list and detail side by side: a mail opened from the
// list is a page of its own whose bar leads with a back arrow, and Escape, Alt+Left and the
// mouse's back button return to the list too, wherever the focus or the pointer is. Pages laid
// over it (the image viewer) are left first; a list opened from the home menu leads back to
// the menu. And the combined Inbox reaches older mail at its end.

#include "entry_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/storage/token_store.h"
#include "extension/ui/kit/back_gestures.h"
#include "features/home/ui/home_menu_screen.h"
#include "features/mail_detail/ui/image_viewer_screen.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/shell/app_router.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/wait.h"
#include "router.h"
#include "support/lettra_test_main.h"
#include "ui/page_back_arrow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

namespace {

constexpr int kNarrowNavWaitMs = 20000;

// A signed-in instance (with a token the fake server knows) and cached mail.
void signedInWithMail(EntryWorld &w, int mails = 5)
{
    Profile p = w.demoProfile(true);
    w.store(p);
    syncWait(w.data->tokenStore->write(p.id, w.server.orvale().issueToken(w.demo.userId)), kNarrowNavWaitMs);
    QList<MailRow> rows;
    for (int i = 1; i <= mails; ++i) {
        MailRow row;
        row.profileId = p.id;
        row.emailId = 100000 + i;
        row.subject = QStringLiteral("Narrow mail %1").arg(i);
        row.sendEmail = QStringLiteral("someone@example.com");
        row.text = QStringLiteral("Body %1").arg(i);
        row.hasFullBody = true;
        row.unread = 1;
        row.createTime = QDateTime::currentDateTimeUtc().addSecs(-i * 60);
        rows.append(row);
    }
    syncWait(w.data->database->mailDao().upsertPage(rows, QDateTime::currentDateTimeUtc()), kNarrowNavWaitMs);
}

struct NarrowWindow {
    EntryWorld &world;
    RouterView *view = nullptr;
    QWidget *window = nullptr;

    NarrowWindow(EntryWorld &w, int width) : world(w)
    {
        view = new RouterView(w.scope->read(routerProvider));
        window = w.host(view, QSize(width, 700));
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            qWarning("the window did not become active");
        view->router()->setWindowWidth(width);
    }
    AppRouter *router() const { return view->router(); }
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            world.scope->flush();
            QCoreApplication::processEvents();
        }
    }
    template<typename T>
    T *shown() const
    {
        for (T *widget : view->findChildren<T *>())
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
    // A click on the list's first row, as a person opens a mail.
    MailDetailScreen *openFirstMail()
    {
        MailListScreen *list = nullptr;
        if (!QTest::qWaitFor([&] {
                settle();
                list = shown<MailListScreen>();
                return list && list->listView()->model()->rowCount() > 0;
            }, kNarrowNavWaitMs))
            return nullptr;
        QAbstractItemView *rows = list->listView()->listView();
        const QRect first = rows->visualRect(list->listView()->model()->index(0, 0));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
        MailDetailScreen *detail = nullptr;
        if (!QTest::qWaitFor([&] {
                settle();
                detail = shown<MailDetailScreen>();
                return detail && detail->content()->isVisible();
            }, kNarrowNavWaitMs))
            return nullptr;
        return detail;
    }
    // A key as the keyboard sends it: through the window to whatever has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
        settle();
    }
};

} // namespace

class TestNarrowNav : public QObject {
    Q_OBJECT

private slots:
    void detailGoesBack_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("way");
        for (int width : {560, 800}) {
            for (const char *way : {"arrow", "escape", "altLeft", "mouseBack", "escapeFromOutside"})
                QTest::addRow("%d-%s", width, way) << width << QString::fromLatin1(way);
        }
    }

    // An opened mail goes back to its list by each way, at the compact width (no sidebar) and
    // beside the sidebar.
    void detailGoesBack()
    {
        QFETCH(int, width);
        QFETCH(QString, way);
        EntryWorld w;
        signedInWithMail(w);
        NarrowWindow n(w, width);
        n.router()->go(QStringLiteral("/mail/p1"));
        MailDetailScreen *detail = n.openFirstMail();
        QVERIFY(detail);
        const QString listLocation = QStringLiteral("/mail/p1");
        QVERIFY2(n.router()->location().startsWith(QStringLiteral("/mail/p1/")), qPrintable(n.router()->location()));
        // The bar is rebuilt as the mail's state arrives: the arrow shown now.
        const auto shownBack = [&]() -> QAbstractButton * {
            for (QAbstractButton *button : detail->findChildren<QAbstractButton *>(QStringLiteral("detail-back")))
                if (button->isVisible())
                    return button;
            return nullptr;
        };
        QAbstractButton *back = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), (back = shownBack()) != nullptr), kNarrowNavWaitMs);
        QCOMPARE(detail->actionNames().value(0), QStringLiteral("detail-back"));

        if (way == QLatin1String("arrow")) {
            QTest::mouseClick(back, Qt::LeftButton);
        } else if (way == QLatin1String("escape")) {
            QTRY_VERIFY_WITH_TIMEOUT(detail->isAncestorOf(QApplication::focusWidget()), kNarrowNavWaitMs);
            n.press(Qt::Key_Escape);
        } else if (way == QLatin1String("altLeft")) {
            // The focus in the mail body, which as a browser would take Alt+Left for itself.
            QTRY_VERIFY_WITH_TIMEOUT(detail->isAncestorOf(QApplication::focusWidget()), kNarrowNavWaitMs);
            n.press(Qt::Key_Left, Qt::AltModifier);
        } else if (way == QLatin1String("mouseBack")) {
            // Over the body text, whatever widget lies under the pointer.
            QWidget *body = detail->content();
            QWidget *under = body->childAt(body->rect().center());
            QTest::mouseClick(under ? under : body, Qt::BackButton);
        } else {
            // The focus nowhere inside the page: the key reaches the window.
            QApplication::focusWidget()->clearFocus();
            n.press(Qt::Key_Escape);
        }
        QTRY_COMPARE_WITH_TIMEOUT((n.settle(), n.router()->location()), listLocation, kNarrowNavWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), n.shown<MailDetailScreen>() == nullptr), kNarrowNavWaitMs);
        QVERIFY(n.shown<MailListScreen>());
        // At the list there is nowhere further back: another Escape stays.
        n.press(Qt::Key_Escape);
        QCOMPARE(n.router()->location(), listLocation);
    }

    // Held Escape (auto-repeat) leaves one page, and a page laid over the mail (the image
    // viewer) is left before the mail itself.
    void overlayAndRepeat()
    {
        EntryWorld w;
        signedInWithMail(w);
        NarrowWindow n(w, 560);
        n.router()->go(QStringLiteral("/mail/p1"));
        MailDetailScreen *detail = n.openFirstMail();
        QVERIFY(detail);
        const QString detailLocation = n.router()->location();
        auto *viewer = ImageViewerScreen::open(detail, QStringLiteral("https://127.0.0.1:1/none.png"), detail->imageCache());
        QPointer<ImageViewerScreen> guard(viewer);
        n.settle();
        QTest::mouseClick(viewer, Qt::BackButton);
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), guard.isNull()), kNarrowNavWaitMs);
        QCOMPARE(n.router()->location(), detailLocation);

        QTRY_VERIFY_WITH_TIMEOUT(detail->isAncestorOf(QApplication::focusWidget()), kNarrowNavWaitMs);
        QWidget *focus = QApplication::focusWidget();
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(focus, &repeat);
        n.settle();
        QCOMPARE(n.router()->location(), detailLocation);
        n.press(Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT((n.settle(), n.router()->location()), QStringLiteral("/mail/p1"), kNarrowNavWaitMs);
    }

    // On the compact layout the home menu opens lists over itself: their bar leads with the
    // back arrow, and the keys lead back to the menu.
    void listFromHomeMenu()
    {
        EntryWorld w;
        signedInWithMail(w);
        NarrowWindow n(w, 560);
        n.router()->go(QStringLiteral("/home"));
        n.router()->push(QStringLiteral("/mail/p1"));
        MailListScreen *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), (list = n.shown<MailListScreen>()) != nullptr), kNarrowNavWaitMs);
        QAbstractButton *arrow = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), (arrow = list->findChild<QAbstractButton *>(QStringLiteral("page-back"))) &&
                                                  arrow->isVisible()),
                                 kNarrowNavWaitMs);
        QTest::mouseClick(arrow, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT((n.settle(), n.router()->location()), QStringLiteral("/home"), kNarrowNavWaitMs);
        QVERIFY(n.shown<HomeMenuScreen>());

        n.router()->push(QStringLiteral("/mail/p1"));
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), n.shown<MailListScreen>() != nullptr), kNarrowNavWaitMs);
        n.press(Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT((n.settle(), n.router()->location()), QStringLiteral("/home"), kNarrowNavWaitMs);
        // The menu itself is where the compact layout starts: no arrow there.
        QVERIFY(!n.shown<HomeMenuScreen>()->findChild<QAbstractButton *>(QStringLiteral("page-back")) ||
                !n.shown<HomeMenuScreen>()->findChild<QAbstractButton *>(QStringLiteral("page-back"))->isVisible());
    }

    // Resizing the window changes the layout as the width goes: a wide window narrowed to
    // 700 px drops the reading pane at once and the list takes the width beside the sidebar; an
    // open mail becomes a page of its own. Widening brings list and detail back side by side.
    void paneLayoutFollowsTheWidth()
    {
        EntryWorld w;
        signedInWithMail(w);
        NarrowWindow n(w, 1400);
        n.router()->go(QStringLiteral("/mail/all"));
        const auto list = [&] { return n.shown<MailListScreen>(); };
        const auto sideBySide = [&] {
            n.settle();
            return list() && list()->panes() && list()->panes()->isVisible();
        };
        QTRY_VERIFY_WITH_TIMEOUT(sideBySide(), kNarrowNavWaitMs);
        for (int round = 0; round < 2; ++round) {
            n.window->resize(700, 700);
            n.settle();
            QVERIFY(list());
            QVERIFY2(!list()->panes(), "still list and reading pane at 700 px");
            QCOMPARE(list()->listView()->width(), list()->width());
            QVERIFY(list()->mapTo(n.window, QPoint(list()->width(), 0)).x() <= n.window->width());
            n.window->resize(1400, 700);
            n.settle();
            QVERIFY(sideBySide());
        }

        MailDetailScreen *detail = n.openFirstMail();
        QVERIFY(detail);
        QVERIFY(list());
        n.window->resize(700, 700);
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), !list() && n.shown<MailDetailScreen>()), kNarrowNavWaitMs);
        n.window->resize(1400, 700);
        QTRY_VERIFY_WITH_TIMEOUT(sideBySide() && n.shown<MailDetailScreen>(), kNarrowNavWaitMs);
    }


    // The combined Inbox of every instance pages older mail from the server when the user
    // reaches its end (here with the End key), and its footer text stays whole beside the
    // reading pane, where the list is at its narrowest.
    // The combined Inbox dragged to its end shows its footer whole and keeps it in view while
    // the end's page load and the footer's text change lay the list out again.
    void combinedInboxFooterStaysInView()
    {
        EntryWorld w;
        signedInWithMail(w, 3);
        NarrowWindow n(w, 1100);
        setActiveLanguage(n.window, QStringLiteral("en"));
        n.router()->go(QStringLiteral("/mail/all"));
        MailListScreen *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), (list = n.shown<MailListScreen>()) != nullptr &&
                                                  list->listView()->model()->rowCount() >= 20),
                                 kNarrowNavWaitMs);
        const auto tick = [&] {
            if (!list->listView()->isLoading())
                w.clock.advance(1000);
            n.settle();
        };
        QAbstractItemView *rows = list->listView()->listView();
        auto *footer = list->findChild<QLabel *>(QStringLiteral("listFooterText"));
        QVERIFY(footer);
        const auto footerInView = [&] {
            const QRect place(footer->mapTo(rows->viewport(), QPoint(0, 0)), footer->size());
            return footer->isVisible() && rows->viewport()->rect().contains(place);
        };
        // Dragged to the end until nothing more arrives there.
        int before = -1;
        for (int round = 0; round < 10 && before != list->listView()->model()->rowCount(); ++round) {
            before = list->listView()->model()->rowCount();
            rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->maximum());
            for (int i = 0; i < 5; ++i)
                tick();
        }
        QTRY_VERIFY_WITH_TIMEOUT((tick(), !list->listView()->isLoading()), kNarrowNavWaitMs);
        QCOMPARE(footer->text(), QStringLiteral("Aggregate view pulls each instance separately — scrolling to the end syncs again"));
        QVERIFY2(footerInView(), qPrintable(QStringLiteral("footer at %1 in a list %2 high")
                                                .arg(footer->mapTo(rows->viewport(), QPoint(0, 0)).y())
                                                .arg(rows->viewport()->height())));
        QVERIFY(footer->height() >= footer->heightForWidth(footer->width()));
    }

    void combinedInboxPagesOlderMail()
    {
        EntryWorld w(200);
        signedInWithMail(w, 0); // signed in; the first sync brings the newest page of 50
        NarrowWindow n(w, 1100);
        setActiveLanguage(n.window, QStringLiteral("en"));
        n.router()->go(QStringLiteral("/mail/all"));
        MailListScreen *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), (list = n.shown<MailListScreen>()) != nullptr &&
                                                  list->listView()->model()->rowCount() >= 50),
                                 kNarrowNavWaitMs);
        // The sync scheduler and the list's loads run on the fake clock. While a page is being
        // fetched the clock stands still: its requests time out on that clock too, and a loaded
        // machine must not turn a slow answer into a timed-out page.
        const auto tick = [&] {
            if (!list->listView()->isLoading())
                w.clock.advance(1000);
            n.settle();
        };
        QTRY_VERIFY_WITH_TIMEOUT((tick(), !list->listView()->isLoading()), kNarrowNavWaitMs);
        const int before = list->listView()->model()->rowCount();
        QAbstractItemView *rows = list->listView()->listView();
        rows->setFocus();
        QTest::keyClick(rows, Qt::Key_End);
        QTRY_VERIFY_WITH_TIMEOUT((tick(), list->listView()->model()->rowCount() >= before + 50), kNarrowNavWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((tick(), !list->listView()->isLoading()), kNarrowNavWaitMs);
        // The person presses End again a moment later: the list starts a page from scrolling at
        // most every 300 ms, and on a slow machine the first page may end without a tick.
        w.clock.advance(1000);
        n.settle();
        QTest::keyClick(rows, Qt::Key_End);
        QTRY_VERIFY_WITH_TIMEOUT((tick(), list->listView()->model()->rowCount() >= before + 100), kNarrowNavWaitMs);

        auto *footer = list->findChild<QLabel *>(QStringLiteral("listFooterText"));
        QVERIFY(footer);
        QTRY_VERIFY_WITH_TIMEOUT((n.settle(), footer->isVisible()), kNarrowNavWaitMs);
        QCOMPARE(footer->text(), QStringLiteral("Aggregate view pulls each instance separately — scrolling to the end syncs again"));
        QVERIFY(rows->viewport()->width() < QFontMetrics(footer->font()).horizontalAdvance(footer->text()));
        QVERIFY2(footer->geometry().right() < footer->parentWidget()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(footer->geometry().right()).arg(footer->parentWidget()->width())));
        QVERIFY(footer->height() >= footer->heightForWidth(footer->width()));
    }
};

LETTRA_TEST_MAIN(tst_narrow_nav, TestNarrowNav)
#include "tst_narrow_nav.moc"
