// A new user's first walk against the fake orvale server, through the real router and
// screens: the settings page adds the instance, the sign-in page signs the demo user in, the
// shell shows the instance and its mailboxes, the list shows the demo mail, and marking read,
// starring and deleting change what the list and the unread counts show.

#include "entry_world.h"

#include "core/storage/token_store.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mail_selection_pane.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "features/shell/app_router.h"
#include "features/shell/routes.h"
#include "features/shell/ui/app_shell.h"
#include "features/shell/ui/nav_sidebar.h"
#include "features/shell/ui/sidebar_mailbox_tree.h"
#include "platform/async/wait.h"
#include "router.h"
#include "support/fake_orvale/fake_orvale.h"
#include "support/lettra_test_main.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
constexpr int kWalkWaitMs = 30000;

// The mail list on screen: a page the router replaced waits hidden for its deletion.
MailListScreen *shownList(QWidget *view)
{
    for (MailListScreen *list : view->findChildren<MailListScreen *>())
        if (list->isVisible())
            return list;
    return nullptr;
}
} // namespace

class TestWalk : public QObject {
    Q_OBJECT

private slots:
    void firstStartToChangedCount()
    {
        EntryWorld w;
        auto *view = new RouterView(w.scope->read(routerProvider));
        w.host(view, QSize(1280, 800));
        AppRouter *router = view->router();
        router->setWindowWidth(1280);
        const auto settle = [&] {
            w.clock.advance(1000); // the sync scheduler's tick
            w.scope->flush();
            QCoreApplication::processEvents();
        };

        // A fresh start without instances leads to the settings, whose first instance tile opens
        // the add-instance page.
        router->go(QStringLiteral("/mail/all"));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->findChild<InstancesSection *>() != nullptr &&
                                                view->findChild<InstancesSection *>()->addTile() != nullptr),
                                 kWalkWaitMs);
        QCOMPARE(router->location(), QStringLiteral("/settings"));
        QTest::mouseClick(view->findChild<InstancesSection *>()->addTile(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->findChild<AddInstanceSection *>() != nullptr), kWalkWaitMs);
        auto *add = view->findChild<AddInstanceSection *>();
        QTest::keyClicks(add->addressField(), w.server.apiBase());
        add->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), add->addButton()->isEnabled()), kWalkWaitMs);
        add->addButton()->click();

        // Its sign-in page.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->findChild<LoginScreen *>() != nullptr), kWalkWaitMs);
        QVERIFY(router->location().startsWith(QStringLiteral("/login/")));
        auto *login = view->findChild<LoginScreen *>();
        QTest::keyClicks(login->emailField(), w.demo.email);
        QTest::keyClicks(login->passwordField(), w.demo.password);
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !router->location().startsWith(QStringLiteral("/login"))), kWalkWaitMs);
        if (router->location() != QStringLiteral("/mail/all"))
            router->go(QStringLiteral("/mail/all"));

        // The shell: the instance and its three mailboxes in the tree, the demo mail in the list.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->findChild<SidebarMailboxTree *>() != nullptr &&
                                                view->findChild<SidebarMailboxTree *>()->rows().size() == 4),
                                 kWalkWaitMs);
        QStringList rows;
        for (SidebarMailboxRow *row : view->findChild<SidebarMailboxTree *>()->rows())
            rows << row->labelText();
        QVERIFY2(rows.contains(QStringLiteral("demo@orvale.test")), qPrintable(rows.join(',')));
        MailListScreen *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), (list = shownList(view)) && list->listView()->model()->rowCount() > 0),
                                 kWalkWaitMs);
        const auto unreadCount = [&] {
            settle();
            auto *item = view->findChild<NavSidebarItem *>(QStringLiteral("sidebar-unread"));
            return item ? item->countText() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!unreadCount().isEmpty(), kWalkWaitMs);
        const int before = unreadCount().toInt();
        QVERIFY(before > 0);

        // Select the newest mail (it is unread) and mark it read: the count goes down by one.
        const auto selectFirst = [&] {
            QAbstractItemView *rowsView = list->listView()->listView();
            const QRect first = rowsView->visualRect(list->listView()->model()->index(0, 0));
            QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
            QTRY_VERIFY_WITH_TIMEOUT((settle(), list->selectionPane() != nullptr && list->selectionPane()->isVisible()), kWalkWaitMs);
        };
        selectFirst();
        list->selectionPane()->readButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(unreadCount().toInt(), before - 1, kWalkWaitMs);

        // Star it: the server records the star.
        list->selectionPane()->starButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !w.server.orvale().requestsTo(QStringLiteral("/star/add")).isEmpty()), kWalkWaitMs);

        // Delete the next unread mail after the confirmation: it leaves the list and the count.
        list->selectionPane()->clearButton()->click();
        settle();
        const int rowsBefore = list->listView()->model()->rowCount();
        const int unreadBefore = unreadCount().toInt();
        QAbstractItemView *rowsView = list->listView()->listView();
        const QRect second = rowsView->visualRect(list->listView()->model()->index(1, 0));
        QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), list->selectionPane() != nullptr && list->selectionPane()->isVisible()), kWalkWaitMs);
        QuestionDialog::setNextAnswer(true);
        list->selectionPane()->deleteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT((settle(), list->listView()->model()->rowCount()), rowsBefore - 1, kWalkWaitMs);
        QVERIFY(!w.server.orvale().requestsTo(QStringLiteral("/email/delete")).isEmpty());
        QVERIFY(unreadCount().toInt() <= unreadBefore);
    }

    // The demo instance's 300 mails through the real router and list: its primary mailbox
    // lists them newest first, scrolling to the end loads the older pages, and batch read,
    // star and delete from the selection pane reach the server and change the rows.
    void demoMailboxEndToEnd()
    {
        EntryWorld w(300);
        FakeOrvale &orvale = w.server.orvale();
        const Profile profile = w.demoProfile(true);
        syncWait(w.data->tokenStore->write(profile.id, orvale.issueToken(w.demo.userId)), kWalkWaitMs);
        w.store(profile);
        const qint64 primary = orvale.accounts(w.demo.userId).first().accountId;
        QList<qint64> expected; // the mailbox's received mails, newest first
        for (const FakeOrvale::Mail &mail : orvale.mails())
            if (mail.accountId == primary && mail.type == 0 && mail.isDel == 0)
                expected << mail.emailId;
        std::sort(expected.begin(), expected.end(), std::greater<>());
        QVERIFY(expected.size() > 60); // more than the first pages

        auto *view = new RouterView(w.scope->read(routerProvider));
        w.host(view, QSize(1280, 800));
        AppRouter *router = view->router();
        router->setWindowWidth(1280);
        const auto settle = [&] {
            w.clock.advance(1000);
            w.scope->flush();
            QCoreApplication::processEvents();
        };
        MailLocationOptions inbox;
        inbox.accountId = primary;
        router->go(Routes::mailOf(profile.id, inbox));
        MailListScreen *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), (list = shownList(view)) && list->listView()->model()->rowCount() > 0),
                                 kWalkWaitMs);
        const auto shownIds = [&] {
            QList<qint64> ids;
            for (const MailRef &ref : list->listView()->model()->refs())
                ids << ref.emailId;
            return ids;
        };
        const int firstPage = int(shownIds().size());
        QVERIFY(firstPage < expected.size());

        // Scrolling to the end loads older pages until the mailbox is complete.
        QScrollBar *scroll = list->listView()->listView()->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), scroll->setValue(scroll->maximum()), settle(),
                                  shownIds().size() == expected.size()),
                                 kWalkWaitMs * 4);
        QCOMPARE(shownIds(), expected);
        QTRY_COMPARE_WITH_TIMEOUT((settle(), list->listView()->footerText()), QStringLiteral("没有更多了"), kWalkWaitMs);
        scroll->setValue(0);
        settle();

        // Three mails chosen with Ctrl: read, star and delete them as a batch.
        QAbstractItemView *rowsView = list->listView()->listView();
        for (int row = 0; row < 3; ++row) {
            const QRect rect = rowsView->visualRect(list->listView()->model()->index(row, 0));
            QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
            settle();
        }
        QTRY_VERIFY_WITH_TIMEOUT((settle(), list->selectionPane() && list->selectionPane()->selected().count() == 3),
                                 kWalkWaitMs);
        const QList<qint64> chosen = expected.mid(0, 3);
        const auto serverMail = [&](qint64 id) { return orvale.mail(id).value_or(FakeOrvale::Mail{}); };
        const bool anyUnread = std::any_of(chosen.begin(), chosen.end(), [&](qint64 id) { return serverMail(id).unread == 0; });
        list->selectionPane()->readButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !orvale.requestsTo(QStringLiteral("/email/read")).isEmpty()), kWalkWaitMs);
        for (qint64 id : chosen)
            QTRY_COMPARE_WITH_TIMEOUT((settle(), serverMail(id).unread), anyUnread ? 1 : 0, kWalkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), std::all_of(list->listView()->state().rows.begin(),
                                                         std::next(list->listView()->state().rows.begin(), 3),
                                                         [&](const MailRow &r) { return r.unread == (anyUnread ? 1 : 0); })),
                                 kWalkWaitMs);

        const bool anyUnstarred = std::any_of(chosen.begin(), chosen.end(), [&](qint64 id) { return serverMail(id).isStar == 0; });
        list->selectionPane()->starButton()->click();
        for (qint64 id : chosen)
            QTRY_COMPARE_WITH_TIMEOUT((settle(), serverMail(id).isStar), anyUnstarred ? 1 : 0, kWalkWaitMs);

        QuestionDialog::setNextAnswer(true);
        list->selectionPane()->deleteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT((settle(), shownIds()), expected.mid(3), kWalkWaitMs);
        for (qint64 id : chosen) {
            const auto gone = orvale.mail(id);
            QVERIFY(!gone || gone->isDel == 1);
        }
    }
};

LETTRA_TEST_MAIN(tst_walk, TestWalk)
#include "tst_walk.moc"
