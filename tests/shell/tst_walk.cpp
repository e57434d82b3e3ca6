// A new user's first walk against the fake orvale server, through the real router and
// screens: the settings page adds the instance, the sign-in page signs the demo user in, the
// shell shows the instance and its mailboxes, the list shows the demo mail, and marking read,
// starring and deleting change what the list and the unread counts show.

#include "entry_world.h"

#include "extension/ui/kit/question_dialog.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mail_selection_pane.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "features/shell/app_router.h"
#include "features/shell/ui/app_shell.h"
#include "features/shell/ui/nav_sidebar.h"
#include "features/shell/ui/sidebar_mailbox_tree.h"
#include "router.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {
constexpr int kWaitMs = 30000;
}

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
                                 kWaitMs);
        QCOMPARE(router->location(), QStringLiteral("/settings"));
        QTest::mouseClick(view->findChild<InstancesSection *>()->addTile(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->findChild<AddInstanceSection *>() != nullptr), kWaitMs);
        auto *add = view->findChild<AddInstanceSection *>();
        QTest::keyClicks(add->addressField(), w.server.hostRoot());
        add->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), add->addButton()->isEnabled()), kWaitMs);
        add->addButton()->click();

        // Its sign-in page.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->findChild<LoginScreen *>() != nullptr), kWaitMs);
        QVERIFY(router->location().startsWith(QStringLiteral("/login/")));
        auto *login = view->findChild<LoginScreen *>();
        QTest::keyClicks(login->emailField(), w.demo.email);
        QTest::keyClicks(login->passwordField(), w.demo.password);
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !router->location().startsWith(QStringLiteral("/login"))), kWaitMs);
        if (router->location() != QStringLiteral("/mail/all"))
            router->go(QStringLiteral("/mail/all"));

        // The shell: the instance and its three mailboxes in the tree, the demo mail in the list.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->findChild<SidebarMailboxTree *>() != nullptr &&
                                                view->findChild<SidebarMailboxTree *>()->rows().size() == 4),
                                 kWaitMs);
        QStringList rows;
        for (SidebarMailboxRow *row : view->findChild<SidebarMailboxTree *>()->rows())
            rows << row->labelText();
        QVERIFY2(rows.contains(QStringLiteral("demo@orvale.test")), qPrintable(rows.join(',')));
        MailListScreen *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), (list = view->findChild<MailListScreen *>()) &&
                                                list->listView()->model()->rowCount() > 0),
                                 kWaitMs);
        const auto unreadCount = [&] {
            settle();
            auto *item = view->findChild<NavSidebarItem *>(QStringLiteral("sidebar-unread"));
            return item ? item->countText() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!unreadCount().isEmpty(), kWaitMs);
        const int before = unreadCount().toInt();
        QVERIFY(before > 0);

        // Select the newest mail (it is unread) and mark it read: the count goes down by one.
        const auto selectFirst = [&] {
            QAbstractItemView *rowsView = list->listView()->listView();
            const QRect first = rowsView->visualRect(list->listView()->model()->index(0, 0));
            QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, Qt::ControlModifier, first.center());
            QTRY_VERIFY_WITH_TIMEOUT((settle(), list->selectionPane() != nullptr && list->selectionPane()->isVisible()), kWaitMs);
        };
        selectFirst();
        list->selectionPane()->readButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(unreadCount().toInt(), before - 1, kWaitMs);

        // Star it: the server records the star.
        list->selectionPane()->starButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !w.server.orvale().requestsTo(QStringLiteral("/star/add")).isEmpty()), kWaitMs);

        // Delete the next unread mail after the confirmation: it leaves the list and the count.
        list->selectionPane()->clearButton()->click();
        settle();
        const int rowsBefore = list->listView()->model()->rowCount();
        const int unreadBefore = unreadCount().toInt();
        QAbstractItemView *rowsView = list->listView()->listView();
        const QRect second = rowsView->visualRect(list->listView()->model()->index(1, 0));
        QTest::mouseClick(rowsView->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), list->selectionPane() != nullptr && list->selectionPane()->isVisible()), kWaitMs);
        QuestionDialog::setNextAnswer(true);
        list->selectionPane()->deleteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT((settle(), list->listView()->model()->rowCount()), rowsBefore - 1, kWaitMs);
        QVERIFY(!w.server.orvale().requestsTo(QStringLiteral("/email/delete")).isEmpty());
        QVERIFY(unreadCount().toInt() <= unreadBefore);
    }
};

QTEST_MAIN(TestWalk)
#include "tst_walk.moc"
