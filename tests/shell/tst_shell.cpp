// The shell around the router's branches (layout by width and location, counts, the header,
// the inbox row's expand button), the sidebar mailbox tree (labels, selection, navigation and
// the totals probe) and the home menu with the welcome view.

#include "entry_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/token_store.h"
#include "core/ui/app_bar.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "features/home/ui/home_menu_screen.h"
#include "features/home/ui/welcome_view.h"
#include "features/shell/app_router.h"
#include "features/shell/shell_rules.h"
#include "l10n/ui/localizations_of.h"
#include "features/home/home_entries.h"
#include "features/shell/ui/app_shell.h"
#include "features/shell/ui/nav_sidebar.h"
#include "features/shell/ui/sidebar_counts.h"
#include "features/shell/ui/sidebar_mailbox_tree.h"
#include "features/sync/ui/sync_status_panel.h"
#include "providers/core_providers.h"
#include "data/repositories/capability_repository.h"
#include "instance/sync_scheduler.h"
#include "platform/async/wait.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_scheduler_provider.h"
#include "router.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

constexpr int kShellWaitMs = 20000;

Profile signedIn(EntryWorld &w, const QString &id, const QString &name, const QString &email, int sort)
{
    Profile p;
    p.id = id;
    p.baseUrl = w.server.apiBase();
    p.name = name;
    p.email = email;
    p.userId = 7;
    p.sort = sort;
    return w.store(p);
}

// p1 signed in to the fake server as its demo user, with a token the server accepts. The
// shell starts syncing at its first build; a profile without a real session is signed out
// by that first pass, and every location, the settings included, then leads to its sign-in
// page.
Profile liveSession(EntryWorld &w)
{
    Profile p = signedIn(w, QStringLiteral("p1"), QStringLiteral("Work"), w.demo.email, 0);
    p.userId = w.demo.userId;
    w.store(p);
    syncWait(w.data->tokenStore->write(p.id, w.server.orvale().issueToken(w.demo.userId)), kShellWaitMs);
    return p;
}

// Whether the profile's first sync pass has ended, either way: its sync time recorded, or
// signed out.
bool firstPassEnded(EntryWorld &w, const QString &profileId = QStringLiteral("p1"))
{
    w.scope->flush();
    const auto p = w.scope->read(profileByIdProvider(profileId));
    return p && (p->lastSyncAt.has_value() || p->needsLogin);
}

// `count` unread mails, of ids the fake server's demo mails never have (a sync pass rewrites a
// stored mail of the same id with the server's, read or not).
void addUnread(EntryWorld &w, const QString &profileId, int count)
{
    QList<MailRow> rows;
    for (int i = 1; i <= count; ++i) {
        MailRow row;
        row.profileId = profileId;
        row.emailId = 100000 + i;
        row.accountId = 3;
        row.subject = QStringLiteral("mail %1").arg(i);
        row.sendEmail = QStringLiteral("a@example.com");
        row.createTime = QDateTime::fromSecsSinceEpoch(1700000000 + i, Qt::UTC);
        row.unread = 0;
        rows.append(row);
    }
    syncWait(w.data->database->mailDao().upsertPage(rows, QDateTime::currentDateTimeUtc()), kShellWaitMs);
}

void addMailboxes(EntryWorld &w, const QString &profileId, const QList<qint64> &ids)
{
    QList<MailboxAccount> boxes;
    for (qint64 id : ids) {
        MailboxAccount a;
        a.accountId = id;
        a.email = QStringLiteral("box%1@orvale.test").arg(id);
        boxes.append(a);
    }
    syncWait(w.data->database->profileDao().upsertMailboxes(profileId, boxes), kShellWaitMs);
}

// The router's view in a window of the given width, at `location`.
struct ShellView {
    EntryWorld &world;
    RouterView *view;
    ShellView(EntryWorld &w, int width, const QString &location) : world(w)
    {
        view = new RouterView(w.scope->read(routerProvider));
        w.host(view, QSize(width, 700));
        go(location);
    }
    void go(const QString &location)
    {
        view->router()->setWindowWidth(view->window()->width());
        view->router()->go(location);
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            world.scope->flush();
            QCoreApplication::processEvents();
        }
    }
    AppShell *shell() const { return view->findChild<AppShell *>(); }
    template<typename T>
    T *find(const QString &name) const
    {
        return view->findChild<T *>(name);
    }
};

} // namespace

class TestShell : public QObject {
    Q_OBJECT

private slots:
    void rules_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("detail");
        QTest::addColumn<bool>("fabWide");
        QTest::addColumn<bool>("fabCompact");
        QTest::newRow("list") << "/mail/all" << false << true << true;
        QTest::newRow("detail of all") << "/mail/all/42?profile=p1" << true << false << true;
        QTest::newRow("starred detail") << "/starred/9" << true << false << true;
        QTest::newRow("outbox detail") << "/outbox/3" << true << false << true;
        QTest::newRow("compose") << "/compose" << false << false << false;
        QTest::newRow("settings") << "/settings" << false << false << false;
        QTest::newRow("below settings") << "/settings/ai" << false << false << false;
        QTest::newRow("not a number") << "/mail/p1/x" << false << true << true;
    }
    void rules()
    {
        QFETCH(QString, location);
        QFETCH(bool, detail);
        QFETCH(bool, fabWide);
        QFETCH(bool, fabCompact);
        QCOMPARE(isDetailRoute(location), detail);
        QCOMPARE(showsComposeFab(location, false), fabWide);
        QCOMPARE(showsComposeFab(location, true), fabCompact);
    }

    void layout_data()
    {
        QTest::addColumn<bool>("profiles");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("sidebar");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<bool>("fab");
        QTest::addColumn<int>("tab");
        QTest::newRow("599 bar") << true << 599 << "/mail/all" << false << true << true << 0;
        QTest::newRow("600 sidebar") << true << 600 << "/mail/all" << true << false << true << 0;
        QTest::newRow("no instances 800") << false << 800 << "/settings" << false << false << false << 1;
        QTest::newRow("no instances 500") << false << 500 << "/home" << false << true << false << 0;
        QTest::newRow("detail 500") << true << 500 << "/mail/all/42?profile=p1" << false << false << true << 0;
        QTest::newRow("detail 800") << true << 800 << "/mail/all/42?profile=p1" << true << false << false << 0;
        QTest::newRow("compose 500") << true << 500 << "/compose" << false << false << false << 0;
        QTest::newRow("compose 800") << true << 800 << "/compose" << true << false << false << 0;
        QTest::newRow("settings 500") << true << 500 << "/settings" << false << true << false << 1;
        QTest::newRow("starred 500") << true << 500 << "/starred" << false << true << true << 0;
    }
    void layout()
    {
        QFETCH(bool, profiles);
        QFETCH(int, width);
        QFETCH(QString, location);
        QFETCH(bool, sidebar);
        QFETCH(bool, bar);
        QFETCH(bool, fab);
        QFETCH(int, tab);
        EntryWorld w;
        if (profiles)
            liveSession(w);
        else
            QTRY_VERIFY_WITH_TIMEOUT((w.scope->flush(), w.scope->read(noInstancesProvider)), kShellWaitMs);
        ShellView v(w, width, location);
        QVERIFY(v.shell());
        QCOMPARE(v.view->router()->location(), location);
        QCOMPARE(v.shell()->showsSidebar(), sidebar);
        QCOMPARE(v.shell()->showsBottomBar(), bar);
        QCOMPARE(v.shell()->showsComposeButton(), fab);
        if (bar)
            QCOMPARE(v.shell()->selectedTab(), tab);
    }

    void countsAndHeader()
    {
        EntryWorld w;
        // Both signed in for real: an instance without a session is signed out by the first
        // sync pass, and the page would then lead to sign-in while the test looks at it.
        liveSession(w);
        Profile home = signedIn(w, QStringLiteral("p2"), QStringLiteral("Home"), w.demo.email, 1);
        home.userId = w.demo.userId;
        w.store(home);
        syncWait(w.data->tokenStore->write(home.id, w.server.orvale().issueToken(w.demo.userId)), kShellWaitMs);
        ShellView v(w, 900, QStringLiteral("/mail/all"));
        // The shell's first sync pass (the current instance's; the next waits for the world's
        // clock) brings the server's mail. A pass still running while the counts were read
        // rewrote stored mails of the same ids as read, and the tab said "97": the unread mails
        // are added once it has ended, under ids the server does not have.
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), firstPassEnded(w, QStringLiteral("p1"))), kShellWaitMs);
        addUnread(w, QStringLiteral("p1"), 100);
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), v.find<NavSidebarItem>(QStringLiteral("sidebar-inbox"))->countText()),
                                  QStringLiteral("99+"), kShellWaitMs);
        QCOMPARE(v.find<NavSidebarItem>(QStringLiteral("sidebar-unread"))->countText(), QStringLiteral("99+"));
        QCOMPARE(v.find<NavSidebarItem>(QStringLiteral("sidebar-outbox"))->countText(), QStringLiteral("0"));
        QCOMPARE(v.find<NavSidebarItem>(QStringLiteral("sidebar-drafts"))->countText(), QString());
        QCOMPARE(v.find<QLabel>(QStringLiteral("sidebarInstanceCount"))->text(), QStringLiteral("2 个实例"));
        // The header's compose button draws its glyph (a name missing from the icon font would
        // leave a blank square).
        {
            auto *compose = v.find<IconButton>(QStringLiteral("sidebarCompose"));
            QVERIFY(compose);
            const QImage glyph = compose->icon().pixmap(compose->iconSize()).toImage();
            bool inked = false;
            for (int y = 0; y < glyph.height() && !inked; ++y)
                for (int x = 0; x < glyph.width() && !inked; ++x)
                    inked = qAlpha(glyph.pixel(x, y)) > 0;
            QVERIFY(inked);
        }

        v.view->window()->resize(500, 700);
        v.go(QStringLiteral("/home"));
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), v.find<QWidget>(QStringLiteral("shellTabMail")) != nullptr), kShellWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), v.find<QWidget>(QStringLiteral("shellTabMail"))->findChild<BadgedIcon *>()->badgeText()),
                                  QStringLiteral("99+"), kShellWaitMs);
        // The compose button floats above the bottom bar, not over it.
        auto *fab = v.find<QWidget>(QStringLiteral("shellComposeButton"));
        auto *bar = v.find<QWidget>(QStringLiteral("shellBottomBar"));
        QVERIFY(fab && bar && fab->isVisible() && bar->isVisible());
        // Its glyph is the plus, drawn as the "add" icon is (not the pencil).
        {
            auto *button = qobject_cast<IconButton *>(fab);
            QVERIFY(button);
            const QImage drawn = button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
            // The glyph's shape: its alpha, whatever colour the theme gives it.
            const auto alphaOf = [](const QImage &image) {
                QByteArray alpha;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        alpha.append(char(qAlpha(image.pixel(x, y))));
                return alpha;
            };
            const QColor ink(Qt::black);
            const QImage plus = Icons::pixmap(QStringLiteral("add"), button->iconSize().width(), ink).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage pencil = Icons::pixmap(QStringLiteral("edit"), button->iconSize().width(), ink).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(alphaOf(drawn), alphaOf(plus));
            QVERIFY(alphaOf(drawn) != alphaOf(pencil));
        }
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), fab->mapTo(v.shell(), QPoint(0, fab->height())).y() <= bar->mapTo(v.shell(), QPoint(0, 0)).y()),
                                 kShellWaitMs);
    }

    // Opening one mail after another keeps the sidebar as built (it selects the same rows), and
    // its rows still go from where the window is: the inbox row at a mail goes back to the list.
    // A page that selects other rows builds it anew.
    void sidebarOutlivesMailsItSelectsAlike()
    {
        EntryWorld w;
        liveSession(w);
        ShellView v(w, 900, QStringLiteral("/mail/all"));
        const auto row = [&](const QString &name) -> NavSidebarItem * {
            for (NavSidebarItem *item : v.view->findChildren<NavSidebarItem *>(name))
                if (item->isVisible())
                    return item;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), row(QStringLiteral("sidebar-inbox")) != nullptr), kShellWaitMs);
        // The counts it shows settle with the first sync pass.
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), firstPassEnded(w)), kShellWaitMs);
        v.settle();
        const QPointer<NavSidebar> built = v.find<NavSidebar>(QStringLiteral("navSidebar"));
        QVERIFY(built);
        for (const QString &mail : {QStringLiteral("/mail/all/42?profile=p1"), QStringLiteral("/mail/all/43?profile=p1")}) {
            v.go(mail);
            QCOMPARE(v.view->router()->location(), mail);
            QVERIFY(built && built->isVisible());
            QVERIFY(row(QStringLiteral("sidebar-inbox"))->isSelected());
        }
        QTest::mouseClick(row(QStringLiteral("sidebar-inbox")), Qt::LeftButton);
        v.settle();
        QCOMPARE(v.view->router()->location(), HomeEntries::inbox().location);
        QVERIFY(built);
        v.go(QStringLiteral("/settings"));
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), !built || !built->isVisible()), kShellWaitMs);
        QVERIFY(row(QStringLiteral("sidebar-settings")) && row(QStringLiteral("sidebar-settings"))->isSelected());
    }

    // Keys move through the sidebar: the row or header button holding the focus keeps it, with
    // its marker, when the sidebar is built again under it (Enter on a row opens its list and
    // selects the row; Space on the inbox's expand button folds the mailbox list away).
    void keyboardFocusStaysInTheSidebar()
    {
        EntryWorld w;
        liveSession(w);
        ShellView v(w, 900, QStringLiteral("/mail/all"));
        QWidget *window = v.view->window();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), firstPassEnded(w)), kShellWaitMs);
        v.settle();
        const auto focusName = [] {
            QWidget *focus = QApplication::focusWidget();
            return focus ? focus->objectName() : QString();
        };
        const auto tabTo = [&](const QString &name) {
            for (int presses = 0; presses < 80; ++presses) {
                if (focusName() == name)
                    return true;
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
                v.settle();
            }
            return false;
        };
        const QColor primary = KitTheme::theme().color(ColorRole::primary);
        const auto ringShown = [&](QWidget *row) {
            const QImage look = row->grab().toImage();
            const QColor edge = look.pixelColor(5, look.height() / 2);
            return std::abs(edge.red() - primary.red()) + std::abs(edge.green() - primary.green())
                       + std::abs(edge.blue() - primary.blue()) < 60;
        };

        QVERIFY2(tabTo(QStringLiteral("sidebar-unread")), "Tab never reaches the Unread row");
        QPointer<QWidget> before = QApplication::focusWidget();
        QVERIFY(ringShown(before));
        QTest::keyClick(before, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), v.view->router()->location()), HomeEntries::unread().location, kShellWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), !before || !before->isVisible()), kShellWaitMs); // built again
        v.settle();
        QCOMPARE(focusName(), QStringLiteral("sidebar-unread"));
        auto *row = qobject_cast<NavSidebarItem *>(QApplication::focusWidget());
        QVERIFY(row && row->isVisible() && row->isSelected());
        QVERIFY(ringShown(row));
        // A click moves the focus without a marker.
        QTest::mouseClick(v.find<QWidget>(QStringLiteral("sidebar-inbox")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), v.view->router()->location()), HomeEntries::inbox().location, kShellWaitMs);

        // The expand button of the header band's inbox row.
        QVERIFY2(tabTo(QStringLiteral("sidebarInboxToggle")), "Tab never reaches the expand button");
        before = QApplication::focusWidget();
        const bool expanded = w.scope->read(sidebarMailboxesExpandedProvider);
        QTest::keyClick(before, Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), w.scope->read(sidebarMailboxesExpandedProvider)), !expanded, kShellWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), !before || !before->isVisible()), kShellWaitMs);
        v.settle();
        QCOMPARE(focusName(), QStringLiteral("sidebarInboxToggle"));
        QWidget *toggle = QApplication::focusWidget();
        QVERIFY(toggle->isVisible());
        // Its marker: the button looks otherwise once the focus leaves it.
        const QImage focused = toggle->grab().toImage();
        QTest::keyClick(toggle, Qt::Key_Tab);
        v.settle();
        QVERIFY(!toggle->hasFocus());
        QVERIFY(toggle->grab().toImage() != focused);
    }

    // Pressing the inbox row's expand button while the list is collapsed opens it with every
    // instance expanded, also those collapsed before.
    void inboxExpandButton()
    {
        EntryWorld w;
        liveSession(w);
        syncWait(w.scope->read(sidebarInstanceExpansionProvider.notifier)->toggle(QStringLiteral("p1")), kShellWaitMs);
        syncWait(w.scope->read(sidebarMailboxesExpandedProvider.notifier)->set(false), kShellWaitMs);
        ShellView v(w, 900, QStringLiteral("/mail/all"));
        QVERIFY(!v.view->findChild<SidebarMailboxTree *>());
        auto *toggle = v.find<IconButton>(QStringLiteral("sidebarInboxToggle"));
        QVERIFY(toggle);
        toggle->click();
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), w.scope->read(sidebarMailboxesExpandedProvider)), kShellWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), w.scope->read(sidebarInstanceExpansionProvider).isEmpty()), kShellWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), v.view->findChild<SidebarMailboxTree *>() != nullptr), kShellWaitMs);
    }

    void treeLabels()
    {
        EntryWorld w;
        Profile a = signedIn(w, QStringLiteral("p1"), QStringLiteral("Work"), QStringLiteral("a@orvale.test"), 0);
        Profile b = signedIn(w, QStringLiteral("p2"), QStringLiteral(" work "), QStringLiteral("b@orvale.test"), 1);
        Profile c = signedIn(w, QStringLiteral("p3"), QStringLiteral("Home"), QStringLiteral("c@orvale.test"), 2);
        QCOMPARE(duplicatedInstanceNames({a, b, c}), QSet<QString>{QStringLiteral("work")});
        QCOMPARE(sidebarInstanceLabel(a, true), QStringLiteral("Work · a@orvale.test"));
        QCOMPARE(sidebarInstanceLabel(b, true), QStringLiteral("work · b@orvale.test"));
        QCOMPARE(sidebarInstanceLabel(c, false), QStringLiteral("Home"));
        Profile same = a;
        same.name = QStringLiteral("A@orvale.test");
        QCOMPARE(sidebarInstanceLabel(same, true), QStringLiteral("A@orvale.test"));
        QCOMPARE(sidebarCountsSemantics(12, 0, false), std::optional<QString>(QStringLiteral("12 messages, 0 unread")));
        QCOMPARE(sidebarCountsSemantics(std::nullopt, 3, true), std::optional<QString>(QStringLiteral("未读 3")));
        QCOMPARE(formatMailboxTotal(150), std::optional<QString>(QStringLiteral("99+")));
        QVERIFY(!formatMailboxTotal(0));

        // p1 has no mailboxes: one "all mailboxes" row.
        w.location = QStringLiteral("/mail/all");
        auto *tree = new SidebarMailboxTree(w.navigation(), false);
        w.host(tree);
        QTRY_COMPARE_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), tree->rows().size()), 6, kShellWaitMs);
        QStringList labels;
        for (SidebarMailboxRow *row : tree->rows())
            labels << row->labelText();
        QVERIFY2(labels.contains(QStringLiteral("Work · a@orvale.test")), qPrintable(labels.join(',')));
        QVERIFY(labels.contains(QStringLiteral("Home")));
        QCOMPARE(labels.count(QStringLiteral("全部邮箱")), 3);
    }

    void treeSelectionAndNavigation()
    {
        EntryWorld w;
        signedIn(w, QStringLiteral("p1"), QStringLiteral("Work"), QStringLiteral("a@orvale.test"), 0);
        addMailboxes(w, QStringLiteral("p1"), {3, 5});
        w.location = QStringLiteral("/mail/p1?account=3");
        auto *tree = new SidebarMailboxTree(w.navigation(), false);
        w.host(tree);
        QTRY_COMPARE_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), tree->rows().size()), 3, kShellWaitMs);
        const auto rowNamed = [&](const QString &label) -> SidebarMailboxRow * {
            for (SidebarMailboxRow *row : tree->rows())
                if (row->labelText() == label)
                    return row;
            return nullptr;
        };
        QVERIFY(rowNamed(QStringLiteral("Work"))->isSelected());
        QVERIFY(rowNamed(QStringLiteral("box3@orvale.test"))->isSelected());
        QVERIFY(!rowNamed(QStringLiteral("box5@orvale.test"))->isSelected());

        const auto scheduler = w.scope->read(syncSchedulerProvider);
        // At a mail of p1 the instance row goes back to p1's list.
        tree->setLocation(QStringLiteral("/mail/p1/42"));
        SidebarMailboxRow *work = rowNamed(QStringLiteral("Work"));
        // Another mail of the same list selects the same rows: they stay as built.
        tree->setLocation(QStringLiteral("/mail/p1/43"));
        QCOMPARE(rowNamed(QStringLiteral("Work")), work);
        QTest::mouseClick(rowNamed(QStringLiteral("Work")), Qt::LeftButton);
        QCOMPARE(w.visited, QStringList{QStringLiteral("/mail/p1")});
        // At p1's list it navigates nowhere but makes p1 active.
        scheduler->setActiveProfile(std::nullopt);
        tree->setLocation(QStringLiteral("/mail/p1"));
        QTest::mouseClick(rowNamed(QStringLiteral("Work")), Qt::LeftButton);
        QCOMPARE(w.visited.size(), 1);
        QCOMPARE(scheduler->activeProfileId(), std::optional<QString>(QStringLiteral("p1")));
        // A mailbox row goes to that mailbox.
        QTest::mouseClick(rowNamed(QStringLiteral("box5@orvale.test")), Qt::LeftButton);
        QCOMPARE(w.visited.last(), QStringLiteral("/mail/p1?account=5"));
    }

    // Collapsing and re-expanding an instance asks for totals exactly once; a rebuild with the
    // same mailboxes asks nothing.
    void treeTotalsProbe()
    {
        EntryWorld w;
        signedIn(w, QStringLiteral("p1"), QStringLiteral("Work"), QStringLiteral("a@orvale.test"), 0);
        addMailboxes(w, QStringLiteral("p1"), {3});
        auto *tree = new SidebarMailboxTree(w.navigation(), false);
        int probes = 0;
        qint64 probedAccount = -1;
        tree->setProbeHook([&](const QList<MailboxFilter> &boxes, const Profile &) {
            ++probes;
            QCOMPARE(boxes.size(), 1);
            probedAccount = boxes.first().accountId;
        });
        w.host(tree);
        // The first build may still show "All mailboxes" until the mailboxes load: wait for the
        // probe of the loaded mailbox, so no late probe lands after the count is reset.
        QTRY_COMPARE_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), probedAccount), qint64(3), kShellWaitMs);
        QCOMPARE(tree->rows().size(), 2);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        probes = 0;
        const auto expansion = w.scope->read(sidebarInstanceExpansionProvider.notifier);
        syncWait(expansion->toggle(QStringLiteral("p1")), kShellWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), tree->rows().size()), 1, kShellWaitMs);
        syncWait(expansion->toggle(QStringLiteral("p1")), kShellWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), tree->rows().size()), 2, kShellWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(probes, 1, kShellWaitMs);
        tree->setLocation(QStringLiteral("/mail/p1"));
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(probes, 1);
    }

    // The sidebar header's sync button: a click syncs every instance now, a long press (timed
    // on the sync clock) opens the sync page on top.
    void sidebarSyncButton()
    {
        EntryWorld w;
        liveSession(w);
        ShellView v(w, 900, QStringLiteral("/mail/all"));
        // The sidebar is rebuilt whenever its counts change (a sync does that), so the button
        // is looked up afresh after every wait.
        const auto syncButton = [&v]() -> SyncStatusButton * {
            QWidget *header = v.find<QWidget>(QStringLiteral("sidebarInstanceCount"))->parentWidget();
            return header->findChild<SyncStatusButton *>();
        };
        SyncStatusButton *sync = syncButton();
        QVERIFY(sync);
        QCOMPARE(sync->toolTip(), QStringLiteral("点一下立即同步 · 长按或右键打开同步页"));
        MessageArea *area = MessageArea::of(v.view);
        QVERIFY(area);
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), !syncButton()->isBusy()), kShellWaitMs);
        sync = syncButton();
        QTest::mouseClick(sync, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), area->current() ? area->current()->text() : QString()),
                                  QStringLiteral("已开始同步"), kShellWaitMs);
        QCOMPARE(v.view->router()->location(), QStringLiteral("/mail/all"));

        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), !syncButton()->isBusy()), kShellWaitMs);
        sync = syncButton();
        QTest::mousePress(sync, Qt::LeftButton);
        w.clock.advance(SyncStatusButton::longPressMs - 1);
        QVERIFY(v.view->currentPage()->objectName() != QStringLiteral("syncStatusScreen"));
        w.clock.advance(1);
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), v.view->currentPage()->objectName()), QStringLiteral("syncStatusScreen"),
                                  kShellWaitMs);
    }

    // The settings destination shows the outlined icon, filled when it is the current one, in
    // the bottom bar and in the sidebar, and keeps it once the first sync pass is over.
    void settingsIconFilledWhenSelected_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("icon");
        QTest::newRow("bar, mail") << 500 << "/home" << "settings_outlined";
        QTest::newRow("bar, settings") << 500 << "/settings" << "settings";
        QTest::newRow("sidebar, mail") << 900 << "/mail/all" << "settings_outlined";
        QTest::newRow("sidebar, settings") << 900 << "/settings" << "settings";
    }
    void settingsIconFilledWhenSelected()
    {
        QFETCH(int, width);
        QFETCH(QString, location);
        QFETCH(QString, icon);
        EntryWorld w;
        liveSession(w);
        ShellView v(w, width, location);
        const QString name = width < AppShell::compactBelow ? QStringLiteral("shellTabSettings")
                                                             : QStringLiteral("sidebar-settings");
        const auto shown = [&] {
            QStringList names;
            for (QWidget *settings : v.view->findChildren<QWidget *>(name))
                if (settings->isVisibleTo(v.view))
                    for (IconView *view : settings->findChildren<IconView *>())
                        names << view->iconName();
            return names;
        };
        QTRY_COMPARE_WITH_TIMEOUT((v.settle(), shown()), QStringList{icon}, kShellWaitMs);
        // The pass the shell started ends after the page is shown; the session holds, so the
        // page stays where it is.
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), firstPassEnded(w)), kShellWaitMs);
        v.settle();
        QCOMPARE(v.view->router()->location(), location);
        QCOMPARE(shown(), QStringList{icon});
        // The font has no outlined gear: it is drawn as the filled one's contour.
        if (Icons::isAvailable()) {
            const QImage outlined = Icons::pixmap(QStringLiteral("settings_outlined"), 24, Qt::black).toImage();
            const QImage filled = Icons::pixmap(QStringLiteral("settings"), 24, Qt::black).toImage();
            QVERIFY(outlined != filled);
        }
    }

    // Where the current instance does not allow sending, the header offers no compose button
    // (nor does the floating one show).
    void composeFollowsWhetherSendingIsAllowed()
    {
        EntryWorld w;
        liveSession(w);
        ShellView v(w, 900, QStringLiteral("/mail/all"));
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), v.find<IconButton>(QStringLiteral("sidebarCompose")) != nullptr), kShellWaitMs);
        QVERIFY(v.shell()->showsComposeButton());
        // The capabilities below are the instance's last word: the first pass is over.
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), firstPassEnded(w)), kShellWaitMs);
        InstanceCapabilities caps;
        caps.sendDisabledByConfig = true;
        syncWait(w.scope->read(capabilityRepositoryProvider)->save(QStringLiteral("p1"), caps), kShellWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((v.settle(), v.find<IconButton>(QStringLiteral("sidebarCompose")) == nullptr), kShellWaitMs);
        QVERIFY(!v.shell()->showsComposeButton());
    }

    // The sidebar and the home menu count signed-in instances with one wording.
    void instanceCountWording_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << false << "0 instances";
        QTest::newRow("one") << 1 << false << "1 instance";
        QTest::newRow("two") << 2 << false << "2 instances";
        QTest::newRow("one, Chinese") << 1 << true << "1 个实例";
    }
    void instanceCountWording()
    {
        QFETCH(int, count);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        QCOMPARE(signedInInstancesText(count, chinese), text);
    }

    // One signed-in instance in English: "1 instance" in the sidebar and on the home menu.
    void oneInstanceInBothPlaces()
    {
        {
            EntryWorld w;
            liveSession(w);
            ShellView v(w, 900, QStringLiteral("/mail/all"));
            setActiveLanguage(v.find<QLabel>(QStringLiteral("sidebarInstanceCount"))->window(), QStringLiteral("en"));
            QTRY_COMPARE_WITH_TIMEOUT((v.settle(), v.find<QLabel>(QStringLiteral("sidebarInstanceCount"))->text()),
                                      QStringLiteral("1 instance"), kShellWaitMs);
        }
        {
            EntryWorld w;
            liveSession(w);
            w.location = QStringLiteral("/home");
            auto *home = new HomeMenuScreen(w.navigation());
            setActiveLanguage(w.host(home, QSize(500, 800)), QStringLiteral("en"));
            QTRY_COMPARE_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), home->appBar()->subtitleLabel()->text()),
                                      QStringLiteral("1 instance"), kShellWaitMs);
        }
    }

    void homeAndWelcome()
    {
        // No profiles: the welcome view, whose button leads to the settings.
        {
            EntryWorld w;
            auto *home = new HomeMenuScreen(w.navigation());
            w.host(home, QSize(500, 800));
            QTRY_VERIFY_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), home->showsWelcome()), kShellWaitMs);
            home->welcome()->addButton()->click();
            QCOMPARE(w.visited, QStringList{QStringLiteral("/settings")});
        }
        // Every profile needs a sign-in: "0 个实例", inert tiles, no mailbox section; the
        // outbox shows "0", drafts and inbox at 0 nothing.
        {
            EntryWorld w;
            w.store(w.demoProfile(false));
            w.location = QStringLiteral("/home");
            auto *home = new HomeMenuScreen(w.navigation());
            w.host(home, QSize(500, 800));
            QTRY_VERIFY_WITH_TIMEOUT((w.scope->flush(), QCoreApplication::processEvents(), !home->showsWelcome()), kShellWaitMs);
            QCOMPARE(home->appBar()->subtitleLabel()->text(), QStringLiteral("0 个实例"));
            QVERIFY(!home->tilesEnabled());
            QVERIFY(!home->tree());
            QCOMPARE(home->tileBadge(QStringLiteral("outbox")), QStringLiteral("0"));
            QCOMPARE(home->tileBadge(QStringLiteral("drafts")), QString());
            QCOMPARE(home->tileBadge(QStringLiteral("inbox")), QString());
        }
    }
};

LETTRA_TEST_MAIN(tst_shell, TestShell)
#include "tst_shell.moc"
