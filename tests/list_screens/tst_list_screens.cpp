// The mail list screens over a real state scope, signed in to the fake orvale server.
#include "../lists/lists_world.h"

#include "core/theme/app_theme.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/compose/compose_preselect.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mail_selection_pane.h"
#include "features/mail_list/ui/mailbox_filter_panel.h"
#include "features/outbox/ui/send_queue_bar.h"
#include "features/starred/ui/starred_screen.h"
#include "features/sync/sync_texts.h"
#include "instance/sync_engine.h"
#include "features/sync/ui/sync_status_screen.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/wait.h"
#include "providers/mail_detail_providers.h"
#include "providers/mail_list_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_controller.h"

#include "core/db/app_database.h"
#include "data/repositories/profile_repository.h"
#include "providers/core_providers.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "support/lettra_test_main.h"
#include "support/scroll_bar_thumb.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace {
// A window-sized root holding the scope, in which screens are shown.
struct Host {
    explicit Host(ListsWorld &world, const QString &language = QStringLiteral("zh"), QSize size = QSize(1280, 800))
    {
        world.scope->attachTo(&root);
        setActiveLanguage(&root, language);
        MessageArea::install(&root, world.clock);
        root.resize(size);
    }
    template<typename W>
    W *show(W *widget)
    {
        widget->setParent(&root);
        widget->resize(root.size());
        root.show();
        widget->show();
        QApplication::processEvents();
        return widget;
    }
    QWidget root;
};

MailListArgs pinnedArgs(const QString &profileId, qint64 accountId)
{
    MailListArgs args;
    args.profileId = profileId;
    args.accountId = accountId;
    return args;
}
} // namespace

class TestListScreens : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { KitTheme::install(AppTheme::light()); }
    void titles_data();
    void titles();
    void pinnedLabels();
    void selectionPaneBatchesFollowMails();
    void narrowSelectionBarLiesOverTheBottom();
    void filterPanelRefusesTheLastMailbox();
    void filterPanelWithoutProfiles();
    void filterPanelShowsUnreadPerMailbox_data();
    void filterPanelShowsUnreadPerMailbox();
    void twoScreensKeepEachOthersPreselection();
    void starredTabsAndSelection();
    void syncPageWithoutInstances();
    void syncCards_data();
    void syncCards();
    void syncCardShowsTheLastError();
    void syncRowSubtitles_data();
    void syncRowSubtitles();
    void endHeldReachesTheOldestMail();
    void thumbHeldAtTheEndReachesTheOldestMail();
};

void TestListScreens::titles_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<bool>("unread");
    QTest::addColumn<QString>("zh");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("emptyEn");
    QTest::newRow("inbox") << int(MailFolder::receive) << false << "收件箱" << "Inbox" << "No mail";
    QTest::newRow("unread") << int(MailFolder::receive) << true << "未读邮件" << "Unread" << "没有未读邮件";
    QTest::newRow("sent, unread only") << int(MailFolder::send) << true << "已发送" << "Sent" << "还没有发出的邮件";
    QTest::newRow("starred") << int(MailFolder::starred) << false << "星标" << "Starred" << "No mail";
}

void TestListScreens::titles()
{
    QFETCH(int, folder);
    QFETCH(bool, unread);
    QTEST(MailListScreen::titleOf(MailFolder(folder), unread, true), "zh");
    QTEST(MailListScreen::titleOf(MailFolder(folder), unread, false), "en");
    QTEST(MailListScreen::emptyTextOf(MailFolder(folder), unread, false), "emptyEn");
}

void TestListScreens::pinnedLabels()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    Host host(world);
    auto *all = host.show(new MailListScreen(pinnedArgs(a.profile.id, 0)));
    QVERIFY(world.waitFor([&] { return !all->pinnedLabel().isEmpty(); }));
    QCOMPARE(all->pinnedLabel(), a.profile.displayName() + QStringLiteral(" · 全部邮箱"));
    QVERIFY(!all->filterButton()->isVisible());
    auto *unknown = host.show(new MailListScreen(pinnedArgs(a.profile.id, 987)));
    QVERIFY(world.waitFor([&] { return unknown->pinnedLabel() == QStringLiteral("987"); }));

    // A location for a profile that does not exist shows an empty page.
    auto *missing = host.show(new MailListScreen(pinnedArgs(QStringLiteral("gone"), 0)));
    QVERIFY(world.waitFor([&] { return !missing->listView() || !missing->listView()->isVisible(); }));
}

// Three selected mails, one unread: "标记已读"; after it the same three stay selected and the
// button turns to "标记未读". Chosen mails that left the list leave a note and only clearing.
void TestListScreens::selectionPaneBatchesFollowMails()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    QList<MailRow> rows;
    for (int i = 0; i < 4; ++i) {
        const qint64 id = world.serveMail(a, a.accountId);
        MailRow row = ListsWorld::row(a, id, a.accountId);
        row.unread = i == 2 ? 0 : 1; // the third newest is unread
        rows << row;
    }
    world.cache(rows);
    Host host(world);
    auto *screen = host.show(new MailListScreen(pinnedArgs(a.profile.id, a.accountId)));
    QVERIFY(world.waitFor([&] { return screen->listView()->model()->rowCount() == 4; }));
    // The first page load of the list settles before the batches start.
    auto list = world.scope->read(mailListControllerProvider(screen->query()));
    QVERIFY(world.waitFor([&] { return !list->busy() && !screen->listView()->isLoading(); }));
    QTest::qWait(100);
    QVERIFY(world.waitFor([&] { return !list->busy() && !screen->listView()->isLoading(); }));
    auto selection = world.scope->read(mailSelectionProvider.notifier);
    const QList<MailRef> refs = screen->listView()->model()->refs();
    selection->selectOnly(refs.at(0));
    selection->toggle(refs.at(1));
    selection->toggle(refs.at(2));
    QVERIFY(world.waitFor([&] { return screen->selectionPane() && screen->selectionPane()->selected().count() == 3; }));
    MailSelectionPane *pane = screen->selectionPane();
    QCOMPARE(pane->title()->text(), QStringLiteral("已选 3 封"));
    QVERIFY(pane->statTexts().contains(QStringLiteral("未读 1 封")));
    QCOMPARE(pane->readButton()->text(), QStringLiteral("标记已读"));
    QVERIFY(pane->selectAllButton()->isVisible());
    QTest::mouseClick(pane->readButton(), Qt::LeftButton);
    QVERIFY(world.waitFor([&] { return pane->readButton()->text() == QStringLiteral("标记未读"); }));
    QCOMPARE(pane->selected().count(), 3);

    // Cancelling the delete keeps the selection; confirming it clears it.
    QuestionDialog::setNextAnswer(false);
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    QVERIFY(world.waitFor([&] { return QuestionDialog::lastQuestion().text == QStringLiteral("删除选中的 3 封邮件？此操作不可恢复。"); }));
    QTest::qWait(50);
    QVERIFY(world.scope->read(mailSelectionProvider).isActive());
    QuestionDialog::setNextAnswer(true);
    QTest::mouseClick(pane->deleteButton(), Qt::LeftButton);
    QVERIFY(world.waitFor([&] { return !world.scope->read(mailSelectionProvider).isActive(); }));
    const bool removed = world.waitFor([&] { return screen->listView()->model()->rowCount() == 1; });
    if (!removed && MessageArea::of(screen)->current())
        qWarning() << "message:" << MessageArea::of(screen)->current()->text();
    QVERIFY(removed);
    QVERIFY(world.waitFor([&] { return !screen->selectionPane(); }));

    // The last row is chosen, then leaves the list: count 0, the note, actions disabled.
    selection->selectOnly(screen->listView()->model()->refs().at(0));
    QVERIFY(world.waitFor([&] { return screen->selectionPane() != nullptr; }));
    pane = screen->selectionPane();
    syncWait(world.data->database->mailDao().deleteRefs({screen->listView()->model()->refs().at(0)}), 20000);
    QVERIFY(world.waitFor([&] { return screen->selectionPane() && screen->selectionPane()->selected().count() == 0; }));
    pane = screen->selectionPane();
    QCOMPARE(pane->title()->text(), QStringLiteral("已选 0 封"));
    QVERIFY(pane->statTexts().contains(QStringLiteral("选中的邮件已经不在当前列表里了")));
    QVERIFY(!pane->readButton()->isEnabled());
    QVERIFY(!pane->starButton()->isEnabled());
    QVERIFY(!pane->deleteButton()->isEnabled());
    QVERIFY(pane->clearButton()->isEnabled());
    QCOMPARE(pane->selected().total, 0);
    QVERIFY(!pane->selectAllButton()->isVisible()); // no loaded rows
}

// In a narrow window the selection bar lies over the list's bottom edge, over the send queue
// bar, without shortening the list; the rows can still be scrolled clear of it.
void TestListScreens::narrowSelectionBarLiesOverTheBottom()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    world.cacheMany(a, a.accountId, 1, 30);
    Host host(world, QStringLiteral("zh"), QSize(800, 700));
    auto *screen = host.show(new MailListScreen(pinnedArgs(a.profile.id, a.accountId)));
    MailListView *list = screen->listView();
    QVERIFY(world.waitFor([&] { return list->model()->rowCount() == 30; }));
    auto selection = world.scope->read(mailSelectionProvider.notifier);
    selection->selectOnly(list->model()->refs().at(0));
    QVERIFY(world.waitFor([&] { return list->selectionBar() != nullptr; }));
    QVERIFY(!screen->selectionPane());
    MailSelectionBar *bar = list->selectionBar();
    QCOMPARE(bar->parentWidget(), list);
    QCOMPARE(bar->geometry().bottom(), list->height() - 1);
    QCOMPARE(bar->width(), list->width());
    // The rows keep the whole height above the send queue bar; the bar covers their bottom.
    QWidget *queue = list->findChild<SendQueueBar *>();
    QVERIFY(queue);
    QCOMPARE(list->listView()->geometry().bottom() + 1, queue->geometry().top());
    QVERIFY(bar->geometry().top() < list->listView()->geometry().bottom());
    QVERIFY(bar->geometry().top() <= queue->geometry().top());

    // Scrolled to the end, the footer clears the bar. The room under the rows is laid out
    // after the bar appears, so the end is taken again until that layout has run.
    QScrollBar *scroll = list->listView()->verticalScrollBar();
    auto *footer = list->findChild<QWidget *>(QStringLiteral("listFooter"));
    QVERIFY(footer);
    QVERIFY(world.waitFor([&] {
        scroll->setValue(scroll->maximum());
        const QPoint footerBottom = footer->mapTo(list, QPoint(0, footer->height() - 1));
        return footerBottom.y() < bar->geometry().top();
    }));

    selection->clear();
    QVERIFY(world.waitFor([&] { return list->selectionBar() == nullptr; }));
}

void TestListScreens::filterPanelRefusesTheLastMailbox()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    Host host(world);
    auto *panel = host.show(new MailboxFilterPanel({}));
    QVERIFY(world.waitFor([&] { return panel->rowTitles().size() >= 2; }));
    const QString box = panel->rowTitles().at(1);
    const auto before = world.data->prefsStore->mailboxFilter();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        panel->tapRow(box);
        QVERIFY(world.waitFor([&] { return panel->refusalsShown() == attempt; }));
    }
    QCOMPARE(world.data->prefsStore->mailboxFilter(), before);
}

void TestListScreens::filterPanelWithoutProfiles()
{
    ListsWorld world;
    Host host(world);
    auto *panel = host.show(new MailboxFilterPanel({}));
    world.scope->flush();
    QApplication::processEvents();
    QVERIFY(panel->rowTitles().isEmpty());
    QVERIFY(panel->findChild<QLabel *>(QStringLiteral("mailboxFilterEmpty"))->isVisible());
    QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("mailboxFilterEmpty"))->text(), QStringLiteral("没有可用邮箱"));
}

// Each mailbox row ends in its unread count, in the interface's language; a mailbox with
// nothing unread shows none.
void TestListScreens::filterPanelShowsUnreadPerMailbox_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("unread");
    QTest::newRow("zh") << "zh" << "未读 3";
    QTest::newRow("en") << "en" << "3 unread";
}

void TestListScreens::filterPanelShowsUnreadPerMailbox()
{
    QFETCH(QString, language);
    QFETCH(QString, unread);
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    const qint64 second = world.addAccount(a, QStringLiteral("second@orvale.test"));
    world.cacheMany(a, a.accountId, 1, 3);
    QList<MailboxAccount> boxes;
    for (const auto &[id, email] : {std::pair{a.accountId, QStringLiteral("ann@orvale.test")},
                                    std::pair{second, QStringLiteral("second@orvale.test")}}) {
        MailboxAccount box;
        box.accountId = id;
        box.email = email;
        boxes << box;
    }
    syncWait(world.data->database->profileDao().upsertMailboxes(a.profile.id, boxes));
    Host host(world, language);
    auto *panel = host.show(new MailboxFilterPanel({}));
    const auto labels = [&] {
        QHash<qint64, QString> texts;
        for (auto *label : panel->findChildren<MailboxUnreadLabel *>())
            if (label->isVisibleTo(panel))
                texts.insert(label->property("accountId").toLongLong(), label->text());
        return texts;
    };
    QVERIFY(world.waitFor([&] { return labels().value(a.accountId) == unread; }));
    QCOMPARE(labels().value(second, QStringLiteral("missing")), QString());
    // Reading one of them counts down.
    MailRow read = ListsWorld::row(a, 1, a.accountId);
    read.unread = 1;
    world.cache({read});
    QVERIFY(world.waitFor([&] { return labels().value(a.accountId) == unread.replace(u'3', u'2'); }));
}

void TestListScreens::twoScreensKeepEachOthersPreselection()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    Host host(world);
    auto *first = host.show(new MailListScreen(pinnedArgs(a.profile.id, a.accountId)));
    MailListArgs sent = pinnedArgs(a.profile.id, a.accountId);
    sent.folder = MailFolder::send;
    auto *second = new MailListScreen(sent);
    QVERIFY(world.waitFor([&] {
        return world.scope->read(composePreselectProvider) == std::optional<ComposePreselect>(ComposePreselect{a.profile.id, a.accountId});
    }));
    // Another screen that never published leaves the value alone when it goes.
    delete second;
    world.scope->flush();
    QCOMPARE(world.scope->read(composePreselectProvider), std::optional<ComposePreselect>(ComposePreselect{a.profile.id, a.accountId}));
    delete first;
    world.scope->flush();
    QCOMPARE(world.scope->read(composePreselectProvider), std::nullopt);
}

void TestListScreens::starredTabsAndSelection()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    Host host(world);
    auto *starred = host.show(new StarredScreen(std::nullopt));
    QVERIFY(world.waitFor([&] { return starred->listView() != nullptr; }));
    QVERIFY(starred->chipLabels().isEmpty()); // one instance: no tabs
    auto b = world.addMember(QStringLiteral("bo@orvale.test"));
    QVERIFY(world.waitFor([&] { return starred->chipLabels().size() == 3; }));
    QCOMPARE(starred->chipLabels().first(), QStringLiteral("全部"));
    QVERIFY(starred->listView()->binding().showInstance);
    starred->choose(b.profile.id);
    QCOMPARE(starred->query().boxes, (QList<MailboxFilter>{MailboxFilter{b.profile.id, 0}}));
    QVERIFY(!starred->listView()->binding().showInstance);
    // The chosen instance signs out: back to all instances.
    syncWait(world.scope->read(profileRepositoryProvider)->remove(b.profile.id), 20000);
    QVERIFY(world.waitFor([&] { return !starred->chosenProfile(); }));
    QVERIFY(starred->query().boxes.isEmpty());

    // A selection made in another list shows no selection pane here.
    world.cacheMany(a, a.accountId, 1, 2);
    auto selection = world.scope->read(mailSelectionProvider.notifier);
    selection->enter(QStringLiteral("p|receive|all|*"));
    selection->selectOnly(MailRef{a.profile.id, 1});
    world.scope->flush();
    QApplication::processEvents();
    QVERIFY(!starred->selectionPane());
    Q_UNUSED(a);
}

void TestListScreens::syncPageWithoutInstances()
{
    ListsWorld world;
    Host host(world);
    auto *page = host.show(new SyncStatusScreen());
    QVERIFY(world.waitFor([&] { return page->emptyText() == QStringLiteral("没有可用邮箱"); }));
    QVERIFY(page->syncAllButton()->isVisible());
    QCOMPARE(page->syncAllButton()->text(), QStringLiteral("立即全部同步"));
    QVERIFY(page->cards().isEmpty());
}

void TestListScreens::syncCards_data()
{
    QTest::addColumn<bool>("needsSignIn");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("nextInSeconds"); // -1: no next run
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("ticking");
    QTest::newRow("signed out") << true << false << 30 << "登录已失效，请重新登录" << "登录" << true;
    QTest::newRow("next run passed") << false << false << -5 << "等待中 · 0 秒后" << "立即同步" << true;
    QTest::newRow("next run ahead") << false << false << 12 << "等待中 · 12 秒后" << "立即同步" << true;
    QTest::newRow("no next run") << false << false << -1000 << "等待中" << "立即同步" << false;
    QTest::newRow("stopped") << false << true << -1000 << "已停止" << "立即同步" << false;
}

void TestListScreens::syncCards()
{
    QFETCH(bool, needsSignIn);
    QFETCH(bool, stopped);
    QFETCH(int, nextInSeconds);
    FakeClock clock;
    QWidget root;
    setActiveLanguage(&root, QStringLiteral("zh"));
    SyncOverview overview;
    overview.profileId = QStringLiteral("p1");
    overview.displayName = QStringLiteral("Work");
    overview.needsSignIn = needsSignIn;
    overview.stopped = stopped;
    if (nextInSeconds > -1000)
        overview.nextRunAt = clock.nowUtc().addSecs(nextInSeconds);
    auto *card = new SyncInstanceCard(overview, std::nullopt, clock, &root);
    root.show();
    QTEST(card->statusText(), "status");
    QTEST(card->actionButton()->text(), "action");
    QTEST(card->isTicking(), "ticking");
    if (nextInSeconds > 1 && !needsSignIn) {
        clock.advance(1000);
        QCOMPARE(card->statusText(), QStringLiteral("等待中 · %1 秒后").arg(nextInSeconds - 1));
    }
}

// A failed pass shows its reason on the instance card, in the page's language; a full disk
// says so rather than "no network".
void TestListScreens::syncCardShowsTheLastError()
{
    FakeClock clock;
    QWidget root;
    setActiveLanguage(&root, QStringLiteral("en"));
    SyncOverview overview;
    overview.profileId = QStringLiteral("p1");
    overview.displayName = QStringLiteral("Work");
    overview.failures = 1;
    overview.lastError = SyncEngine::diskFullMessage();
    new SyncInstanceCard(overview, std::nullopt, clock, &root);
    root.show();
    QStringList shown;
    for (QLabel *label : root.findChildren<QLabel *>())
        if (label->isVisible())
            shown << label->text();
    QVERIFY2(shown.contains(QStringLiteral("The disk is full, so new mail can't be stored on this computer")),
             qPrintable(shown.join(u'|')));
    QVERIFY(shown.contains(QStringLiteral("Failed 1 times in a row")));
}

void TestListScreens::syncRowSubtitles_data()
{
    QTest::addColumn<bool>("fullBody");
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<int>("stage");
    QTest::newRow("body, 2 of 3 files") << true << 1 << 3 << "缺附件 · 附件 2/3 · Ann" << int(SyncStage::pendingAttachment);
    QTest::newRow("body, all files") << true << 0 << 3 << "已同步 · 附件 3/3 · Ann" << int(SyncStage::synced);
    QTest::newRow("no body") << false << 0 << 0 << "缺正文 · Ann" << int(SyncStage::pendingBody);
}

void TestListScreens::syncRowSubtitles()
{
    QFETCH(bool, fullBody);
    QFETCH(int, missing);
    QFETCH(int, total);
    SyncItem item;
    item.row.name = QStringLiteral("Ann");
    item.row.hasFullBody = fullBody;
    item.stage = SyncStage::pendingBody;
    const SyncItem resolved = withAttachmentStats(item, total > 0 ? std::optional(AttachmentStats{missing, total}) : std::nullopt);
    QTEST(int(resolved.stage), "stage");
    QTEST(SyncTexts::rowSubtitle(resolved, true), "subtitle");
}

// A mailbox of a few thousand mails on the server, End held on its list: older pages keep
// coming, one after another, until the list shows the server's oldest mail, and the list says
// how many are cached of how many.
void TestListScreens::endHeldReachesTheOldestMail()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    constexpr int total = 1200;
    qint64 oldest = 0;
    for (int i = 0; i < total; ++i) {
        const qint64 id = world.serveMail(a, a.accountId);
        oldest = oldest ? std::min(oldest, id) : id;
    }
    Host host(world, QStringLiteral("en"), QSize(1280, 600));
    auto *screen = host.show(new MailListScreen(pinnedArgs(a.profile.id, a.accountId)));
    MailListView *view = screen->listView();
    view->setClock(world.clock);
    QVERIFY(world.waitFor([&] { return view->model()->rowCount() > 0 && !view->isLoading(); }));
    QAbstractItemView *rows = view->listView();
    host.root.activateWindow();
    rows->setFocus();
    const auto reached = [&] { return view->model()->rowCount() == total; };
    // A held key repeats, a tenth of a second apart, and the window goes on meanwhile: after
    // each press the rows of the page it asked for come in (the load's end alone says nothing:
    // its rows may still be on their way) before the key repeats.
    for (int press = 0; press < total / 50 + 10 && !reached(); ++press) {
        const int before = view->model()->rowCount();
        QTest::keyClick(rows, Qt::Key_End);
        QVERIFY2(world.waitFor([&] {
                     world.clock.advance(100);
                     return view->model()->rowCount() > before;
                 }),
                 qPrintable(QStringLiteral("no page after %1 rows").arg(before)));
    }
    QVERIFY2(world.waitFor(reached), qPrintable(QStringLiteral("%1 of %2 rows").arg(view->model()->rowCount()).arg(total)));
    QCOMPARE(view->model()->refs().last().emailId, oldest);
    QVERIFY(world.waitFor([&] { return view->countText() == QStringLiteral("1,200 of 1,200 cached"); }));
    QVERIFY(world.waitFor([&] { return view->footerText() == QStringLiteral("No more messages"); }));
}

// The thumb of the list's scroll bar pressed, dragged to the bottom of the bar and held there
// (the button never released, the pointer still): each page's rows grow the list under the
// thumb, which stays at the end, so older pages keep coming without any further input until
// the list shows the server's oldest mail, and the count under the footer says so.
void TestListScreens::thumbHeldAtTheEndReachesTheOldestMail()
{
    ListsWorld world;
    auto a = world.addMember(QStringLiteral("ann@orvale.test"));
    constexpr int total = 1200;
    qint64 oldest = 0;
    for (int i = 0; i < total; ++i) {
        const qint64 id = world.serveMail(a, a.accountId);
        oldest = oldest ? std::min(oldest, id) : id;
    }
    Host host(world, QStringLiteral("en"), QSize(1280, 600));
    auto *screen = host.show(new MailListScreen(pinnedArgs(a.profile.id, a.accountId)));
    MailListView *view = screen->listView();
    view->setClock(world.clock);
    QVERIFY(world.waitFor([&] { return view->model()->rowCount() > 0 && !view->isLoading(); }));
    QScrollBar *bar = view->listView()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);

    const QRect thumb = scrollBarThumb(bar);
    QVERIFY(!thumb.isEmpty());
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
    QVERIFY(bar->isSliderDown());
    // Down to the bar's bottom edge with the button held.
    for (int y = thumb.center().y(); y < bar->height(); y += 40) {
        const QPoint at(thumb.center().x(), std::min(y + 40, bar->height() - 1));
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    }
    QCOMPARE(bar->value(), bar->maximum());

    // Held: nothing else happens but time passing, and each page comes in after the last.
    const auto reached = [&] { return view->model()->rowCount() == total; };
    for (int page = 0; page < total / 50 + 10 && !reached(); ++page) {
        const int before = view->model()->rowCount();
        QVERIFY2(world.waitFor([&] {
                     world.clock.advance(100);
                     return view->model()->rowCount() > before;
                 }),
                 qPrintable(QStringLiteral("%1 of %2 rows").arg(before).arg(total)));
    }
    QVERIFY(reached());
    QVERIFY(bar->isSliderDown());
    QCOMPARE(view->model()->refs().last().emailId, oldest);
    QVERIFY(world.waitFor([&] { return view->countText() == QStringLiteral("1,200 of 1,200 cached"); }));
    QVERIFY(world.waitFor([&] { return view->footerText() == QStringLiteral("No more messages"); }));
    // The thumb is still at the end, and the count is on screen there.
    QTRY_COMPARE(bar->value(), bar->maximum());
    QLabel *count = view->findChild<QLabel *>(QStringLiteral("listCountText"));
    QVERIFY(count && count->isVisible());
    const QRect shown = view->listView()->viewport()->rect();
    QVERIFY(shown.contains(count->mapTo(view->listView()->viewport(), count->rect().center())));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.center().x(), bar->height() - 1));
}

LETTRA_TEST_MAIN(tst_list_screens, TestListScreens)
#include "tst_list_screens.moc"
