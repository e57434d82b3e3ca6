// The mail detail screen against the fake orvale server: opening (notification, read mark,
// not found), one detail showing mail after mail, the bar and menu for sent and received mail,
// narrow windows, reply, delete, and the header, notices and attachments of the content; the
// image viewer's failure display.
#include "lists_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/error/error_texts.h"
#include "core/error/outcome.h"
#include "core/theme/app_theme.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/attachment/ui/attachment_sheet.h"
#include "features/attachment/viewers/ui/csv_viewer_screen.h"
#include "features/attachment/viewers/ui/docx_viewer_screen.h"
#include "features/attachment/viewers/ui/pptx_viewer_screen.h"
#include "features/attachment/viewers/ui/xlsx_viewer_screen.h"
#include "features/compose/ui/compose_launch.h"
#include "features/mail_detail/mail_detail_model.h"
#include "features/mail_detail/mail_detail_seams.h"
#include "features/mail_detail/mail_image_cache.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/image_viewer_screen.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_detail/ui/selection_area.h"
#include "features/shell/routes.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "providers/mail_detail_providers.h"
#include "support/fake_orvale/demo_documents.h"
#include "support/lettra_test_main.h"
#include "support/test_peer.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QScrollBar>
#include <QtTest>

namespace {
// Stands in for the app's navigation and only notes what a screen asks for, so a test can check a
// target or a pop without another page opening. The callbacks keep a pointer to this object, so it
// has to stay at its address for as long as a screen may still navigate.
struct Recorder {
    QStringList went;
    int pops = 0;
    ScreenNavigation navigation(const QString &current)
    {
        // The current location is copied into the callback and never changes, even after go, so
        // what a screen derives from it can be predicted.
        ScreenNavigation nav;
        nav.location = [current] { return current; };
        nav.go = [this](const QString &to) { went << to; };
        nav.pop = [this] { ++pops; };
        return nav;
    }
};

// Collects the texts of the labels below root that are not hidden. isVisibleTo asks whether a
// label would show if root were shown, so this also works on a widget that has never been shown,
// as in contentCases.
QStringList labelsOf(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root))
            texts << label->text();
    return texts;
}
} // namespace

// Each test function, and each row of a data table, runs between its own init and cleanup, so no
// server, cache, host widget or recorded call carries over. Qt Test finds the tests as private
// slots and pairs a test with its table by the _data suffix. The tests follow one pattern: fill
// the fake server or the cache, show a screen in the host, then wait for the state they check.
class TestMailDetail : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openingWithdrawsNotificationAndMarksReadOnce();
    void sentMailHasNoReplyButItsMenuDoes();
    void narrowPageKeepsReplyAndStar();
    void replyGoesToCompose();
    void deleteClosesPaneOrPopsPageOrShowsFailure_data();
    void deleteClosesPaneOrPopsPageOrShowsFailure();
    void starOrDeleteAnsweredBadlyShowsWhyAndKeepsTheServersState_data();
    void starOrDeleteAnsweredBadlyShowsWhyAndKeepsTheServersState();
    void mailFoundNowhereSaysSo();
    void oneDetailShowsMailAfterMail();
    void listRowStandsInUntilTheStoredOne_data();
    void listRowStandsInUntilTheStoredOne();
    void contentCases();
    void bodyKeepsItsWidthAsTheScrollBarComes();
    void fittedBodyShowsItsFirstLineWhole();
    void oneSelectionOverHeaderAndBody();
    void textOnlyMailShowsItsTextAsWritten();
    void imageViewerFailure();
    void attachmentPreviewDownloadsAndShowsRows();
    void officeAttachmentsOpenTheirPages_data();
    void officeAttachmentsOpenTheirPages();
    void actionModel();

private:
    // The screen belongs to the host widget and lives until cleanup, so callers must not delete
    // it. An empty onClose is allowed.
    MailDetailScreen *show(qint64 emailId, bool embedded, std::function<void()> onClose = {});
    AttachmentSheet *openAttachmentSheet(const QString &name, const QByteArray &bytes, const QString &mimeType);

    // Must outlive the host below, whose widgets are attached to the scope held here.
    std::unique_ptr<ListsWorld> _world;
    ListsWorld::Member _member;
    // The mails whose notification was withdrawn, in call order and with repeats kept, so a
    // comparison of the whole list also catches a second withdrawal.
    QList<MailRef> _cancelled;
    Recorder _recorder;
    std::unique_ptr<QWidget> _host;
};

void TestMailDetail::init()
{
    _cancelled.clear();
    _recorder = {};
    // The callback below runs long after init has returned, so it takes a copy of this pointer to
    // the member and not a reference to a local variable.
    QList<MailRef> *cancelled = &_cancelled;
    // The override puts a recording function in the place of the real withdrawal of notifications,
    // so tests can see which mails were withdrawn.
    _world = std::make_unique<ListsWorld>(std::vector<Override>{mailNotificationCancelProvider.overrideWith(
        [cancelled](Ref &) { return MailNotificationCancel([cancelled](const MailRef &m) { cancelled->append(m); }); })});
    _member = _world->addMember(QStringLiteral("me@example.com"));
    _host = std::make_unique<QWidget>();
    _host->resize(900, 700);
    // The scope is attached before any screen is created under the host, because the screens find
    // their providers through the widgets above them.
    _world->scope->attachTo(_host.get());
    MessageArea::install(_host.get());
}

void TestMailDetail::cleanup()
{
    // The host goes first and takes its screens along, so they are destroyed while the scope and
    // the server they use still exist.
    _host.reset();
    _world.reset();
    // The prepared answer is static and would outlast the test. One that ended before its question
    // was asked would otherwise leave its answer to the next test.
    QuestionDialog::clearNextAnswer();
}

// Every screen made here reports /mail/all as its location, which replyGoesToCompose later finds
// as the return address in the compose route.
MailDetailScreen *TestMailDetail::show(qint64 emailId, bool embedded, std::function<void()> onClose)
{
    auto *screen = new MailDetailScreen(_member.profile.id, emailId, embedded, std::move(onClose),
                                        _recorder.navigation(QStringLiteral("/mail/all")), _host.get());
    // The host has no layout, so the screen is given the host's size by hand and does not follow
    // later size changes.
    screen->resize(_host->size());
    _host->show();
    screen->show();
    return screen;
}

// Opens a mail that only the server has, and checks that its notification is withdrawn once and
// its read mark sent once, however often the screen is rebuilt afterwards.
void TestMailDetail::openingWithdrawsNotificationAndMarksReadOnce()
{
    FakeOrvale::Mail mail;
    mail.userId = _member.userId;
    mail.accountId = _member.accountId;
    mail.sendEmail = QStringLiteral("alice@example.com");
    mail.name = QStringLiteral("Alice");
    mail.subject = QStringLiteral("Quarterly report");
    mail.toEmail = _member.profile.email;
    mail.content = QStringLiteral("<p>Hello <b>there</b></p>");
    mail.unread = 0;
    mail.createTime = QDateTime::currentDateTimeUtc();
    const qint64 id = _world->server.orvale().addMail(mail);
    // Forgets the requests made so far, so that the count of read marks below covers this opening
    // alone.
    _world->server.orvale().clearRequests();

    MailDetailScreen *screen = show(id, true);
    // The spy is attached after the screen has been created, so this relies on the opening ending
    // in the event loop and not inside show. A signal sent before this line would be missed and
    // the wait would run out.
    QSignalSpy finished(screen, &MailDetailScreen::openingFinished);
    QVERIFY(finished.wait(20000));
    // Comparing the whole list proves both that this mail was withdrawn and that it happened
    // exactly once.
    QCOMPARE(_cancelled, QList<MailRef>{screen->mail()});
    QVERIFY(_world->waitFor([&] { return screen->content()->isVisible(); }));
    // Rebuilds do not open again.
    for (int i = 0; i < 5; ++i) {
        // Each round delivers pending provider changes and then the widget events they cause. A
        // screen that started its opening on every rebuild would send more read marks here and
        // break the count of one.
        _world->scope->flush();
        QCoreApplication::processEvents();
    }
    QCOMPARE(_world->server.orvale().requestsTo(QStringLiteral("/email/read")).size(), 1);
    QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("detail-title"))->text(), QStringLiteral("Quarterly report"));
    QVERIFY(labelsOf(screen).contains(QStringLiteral("Alice")));
}

// For a sent mail the bar leaves out reply, reply all, forward and the suggestion button, while
// the context menu still offers the first three.
void TestMailDetail::sentMailHasNoReplyButItsMenuDoes()
{
    // The last argument, 1, is what sets this row apart from the received rows of the other tests,
    // which leave it out.
    MailRow row = ListsWorld::row(_member, 501, _member.accountId, 1);
    // The row is marked as having its whole body, so the screen can show it from the cache. Mail
    // 501 is never added to the fake server.
    row.hasFullBody = true;
    row.content = QStringLiteral("<p>sent body</p>");
    _world->cache({row});
    MailDetailScreen *screen = show(501, true, [] {});
    // The bar is filled only after the row has been read from the database. Waiting for the star
    // button keeps the checks for missing buttons from passing on a bar that is still empty.
    QVERIFY(_world->waitFor([&] { return screen->actionButton(QStringLiteral("detail-star")) != nullptr; }));
    const QStringList bar = screen->actionNames();
    QVERIFY(!bar.contains(QStringLiteral("detail-reply")));
    QVERIFY(!bar.contains(QStringLiteral("detail-reply-all")));
    QVERIFY(!bar.contains(QStringLiteral("detail-forward")));
    QVERIFY(!bar.contains(QStringLiteral("ai-suggest-detail")));
    QCOMPARE(screen->menuEntryNames(), (QStringList{QStringLiteral("unread"), QStringLiteral("delete")}));
    // The menu is handed over to the caller, so the smart pointer deletes it at the end of the
    // test.
    std::unique_ptr<QMenu> menu(screen->buildContextMenu());
    QStringList entries;
    // Turns the menu into a list whose order can be compared: a dash for a separator, the object
    // name where there is one, and otherwise the text, which depends on the language.
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->objectName().isEmpty() ? action->text()
                                                                                                 : action->objectName());
    const qsizetype reply = entries.indexOf(QStringLiteral("context-reply"));
    QVERIFY(reply > 0);
    // indexOf gives -1 for an entry that is not there, so being greater than reply proves both
    // that the entry exists and that it comes after reply.
    QVERIFY(entries.indexOf(QStringLiteral("context-reply-all")) > reply);
    QVERIFY(entries.indexOf(QStringLiteral("context-forward")) > reply);
    // Copy and select all come first.
    QVERIFY(entries.indexOf(QStringLiteral("-")) < reply);
    QVERIFY(entries.first().contains(QStringLiteral("Copy"), Qt::CaseInsensitive)
            || entries.first().contains(QStringLiteral("复制")));
}

// At a width of 599 the page's bar keeps reply, star and the menu button, and the menu takes over
// reply all and forward. At 800 forward is back in the bar.
void TestMailDetail::narrowPageKeepsReplyAndStar()
{
    MailRow row = ListsWorld::row(_member, 502, _member.accountId);
    row.hasFullBody = true;
    row.content = QStringLiteral("<p>x</p>");
    _world->cache({row});
    // This test needs a window of its own width, so it builds a second owner next to the host. It
    // is a local variable and is therefore destroyed, screen included, before cleanup takes the
    // scope away.
    auto owner = std::make_unique<QWidget>();
    _world->scope->attachTo(owner.get());
    auto *screen = new MailDetailScreen(_member.profile.id, 502, false, {}, _recorder.navigation(QStringLiteral("/mail/all")),
                                        owner.get());
    owner->resize(599, 600);
    screen->resize(599, 600);
    owner->show();
    QVERIFY(_world->waitFor([&] { return screen->actionButton(QStringLiteral("detail-star")) != nullptr; }));
    // The whole list is compared, so an extra button or another order fails as well as a missing
    // one.
    QCOMPARE(screen->actionNames(),
             (QStringList{QStringLiteral("detail-reply"), QStringLiteral("detail-star"), QStringLiteral("detail-menu")}));
    QCOMPARE(screen->menuEntryNames(), (QStringList{QStringLiteral("replyAll"), QStringLiteral("forward"), QStringLiteral("-"),
                                                    QStringLiteral("unread"), QStringLiteral("delete")}));
    owner->resize(800, 600);
    screen->resize(800, 600);
    // The bar changes some time after the resize, so the check is repeated until it holds or the
    // time is up.
    QTRY_VERIFY(screen->actionNames().contains(QStringLiteral("detail-forward")));
}

// Reply all must hand compose the profile, the mail, the mode and the place to return to, each
// value percent-encoded. For example /mail/all travels as %2Fmail%2Fall.
void TestMailDetail::replyGoesToCompose()
{
    MailRow row = ListsWorld::row(_member, 503, _member.accountId);
    row.hasFullBody = true;
    _world->cache({row});
    MailDetailScreen *screen = show(503, false);
    QVERIFY(_world->waitFor([&] { return screen->actionButton(QStringLiteral("detail-reply-all")) != nullptr; }));
    QTest::mouseClick(screen->actionButton(QStringLiteral("detail-reply-all")), Qt::LeftButton);
    QCOMPARE(_recorder.went.size(), 1);
    // Both values go into one arg call, which fills the markers in a single pass. With two chained
    // calls, an encoded value containing %2F would have its %2 taken for the second marker.
    const QString expected = QStringLiteral("/compose?profile=%1&email=503&mode=replyAll&from=%2")
                                 .arg(QString::fromUtf8(QUrl::toPercentEncoding(_member.profile.id)),
                                      QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("/mail/all"))));
    QCOMPARE(_recorder.went.first(), expected);
    // A compose page opened from a compose page returns where the first came from.
    QCOMPARE(composeReturnOf(QStringLiteral("/compose?from=%2Fstarred")), QStringLiteral("/starred"));
}

// An embedded detail closes through its callback and a page through a pop. The third row checks
// that a failed delete does neither.
void TestMailDetail::deleteClosesPaneOrPopsPageOrShowsFailure_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<bool>("fails");
    QTest::newRow("embedded") << true << false;
    QTest::newRow("page") << false << false;
    QTest::newRow("failing") << true << true;
}

void TestMailDetail::deleteClosesPaneOrPopsPageOrShowsFailure()
{
    QFETCH(bool, embedded);
    QFETCH(bool, fails);
    // The mail exists on the server and, under the same id, in the cache: the screen shows the
    // cached row and the delete request finds its mail.
    const qint64 id = _world->serveMail(_member, _member.accountId);
    MailRow row = ListsWorld::row(_member, id, _member.accountId);
    row.hasFullBody = true;
    row.unread = 1;
    _world->cache({row});
    if (fails)
        _world->server.orvale().setFault(QStringLiteral("/email/delete"), FakeOrvale::Fault::ServerErrorEnvelope);
    int closed = 0;
    // Counting the calls, and not just noting that one came, lets the test require exactly one
    // close.
    MailDetailScreen *screen = show(id, embedded, [&closed] { ++closed; });
    QVERIFY(_world->waitFor([&] { return !screen->menuEntryNames().isEmpty(); }));
    // The spy must listen before the delete starts, or a quick failure message could be missed.
    QSignalSpy shown(MessageArea::of(screen), &MessageArea::messageShown);
    // The answer is set in advance because the delete entry asks for confirmation, and no user is
    // there to press a button.
    QuestionDialog::setNextAnswer(true);
    screen->triggerMenuEntry(QStringLiteral("delete"));
    // After a failure the mail stays open: a message with some text appears, and neither way of
    // leaving the screen is used.
    if (fails) {
        QVERIFY(shown.wait(20000));
        QVERIFY(!shown.first().first().toString().isEmpty());
        QCOMPARE(closed, 0);
        QCOMPARE(_recorder.pops, 0);
        return;
    }
    // Waits for either way of leaving, so that a wrong choice is reported by the comparisons below
    // and not as a timeout. For the embedded row the counts must end as closed 1 and pops 0, for
    // the page the other way round.
    QVERIFY(QTest::qWaitFor([&] { return closed + _recorder.pops > 0; }, 20000));
    QCOMPARE(closed, embedded ? 1 : 0);
    QCOMPARE(_recorder.pops, embedded ? 0 : 1);
    QCOMPARE(QuestionDialog::lastQuestion().text, QStringLiteral("删除这封邮件？"));
}

// The star button or the delete entry answered by a page that is not the server's, or by a
// connection cut after the server acted: the failure's message shows (never a type dump) and
// the cached mail ends as the server holds it.
void TestMailDetail::starOrDeleteAnsweredBadlyShowsWhyAndKeepsTheServersState_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("message");
    // Whether the server had already carried out the action when its answer was lost or spoiled.
    // The cache has to end in agreement with this.
    QTest::addColumn<bool>("stored");
    using F = FakeOrvale::Fault;
    // Two actions with three faults each give six rows, and the action is part of the row's name
    // so that a failure can be told apart.
    for (const char *action : {"star", "delete"}) {
        QTest::addRow("%s: 500 html page", action) << QString::fromLatin1(action) << int(F::HtmlServerErrorPage)
                                                   << QString::fromUtf8("服务端返回异常（500）") << false;
        QTest::addRow("%s: 200 html page", action) << QString::fromLatin1(action) << int(F::HtmlOkPage)
                                                   << QString::fromUtf8("返回内容不是 orvale 接口（检查服务器地址）") << false;
        // Not "no network": the server may have done it.
        QTest::addRow("%s: reset after storing", action) << QString::fromLatin1(action) << int(F::ResetAfterStoring)
                                                         << AnswerCutException::defaultMessage() << true;
    }
}

void TestMailDetail::starOrDeleteAnsweredBadlyShowsWhyAndKeepsTheServersState()
{
    QFETCH(QString, action);
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(bool, stored);
    const qint64 id = _world->serveMail(_member, _member.accountId);
    MailRow row = ListsWorld::row(_member, id, _member.accountId);
    row.hasFullBody = true;
    row.unread = 1;
    _world->cache({row});
    FakeOrvale &orvale = _world->server.orvale();
    // The fault is set on the one path the action uses, so that opening the mail still works. The
    // table carries the fault as an int, which is cast back to the enum here.
    orvale.setFault(action == u"star" ? QStringLiteral("/star/add") : QStringLiteral("/email/delete"),
                    FakeOrvale::Fault(fault), 1);
    int closed = 0;
    MailDetailScreen *screen = show(id, true, [&closed] { ++closed; });
    QVERIFY(_world->waitFor([&] { return screen->actionButton(QStringLiteral("detail-star")) != nullptr; }));
    QSignalSpy shown(MessageArea::of(screen), &MessageArea::messageShown);
    if (action == u"star") {
        QTest::mouseClick(screen->actionButton(QStringLiteral("detail-star")), Qt::LeftButton);
    } else {
        QuestionDialog::setNextAnswer(true);
        screen->triggerMenuEntry(QStringLiteral("delete"));
    }
    QVERIFY(shown.wait(20000));
    // The expected text goes through the same translation the screen's language calls for, so the
    // table can hold a single wording and the test passes in Chinese and in English.
    QCOMPARE(shown.first().first().toString(), ErrorTexts::inLanguage(message, localizationsOf(screen).isChinese()));
    // The pane stays open even when the server did delete the mail, since the answer that would
    // have confirmed it never arrived.
    QCOMPARE(closed, 0);
    const auto server = orvale.mail(id);
    // Reads the row afresh from the database on each call and blocks until the result is there,
    // for at most 20 seconds. An empty result means that the row is gone from the cache.
    auto cached = [&] { return syncWait(_world->data->database->mailDao().find(_member.profile.id, id), 20000); };
    if (action == u"star") {
        QCOMPARE(server->isStar, stored ? 1 : 0);
        // The cache may be brought in line only after the message has appeared, so the test waits
        // for agreement. cached is checked for a value first because it is empty when no row is
        // found.
        QVERIFY(_world->waitFor([&] { return cached() && cached()->isStar == server->isStar; }));
    } else {
        QCOMPARE(server->isDel, stored ? 1 : 0);
        // With stored true the wait ends when the row is gone. With stored false it ends when the
        // row is there, because a delete that never happened must not remove the mail.
        QVERIFY(_world->waitFor([&] { return cached().has_value() != stored; }));
    }
}

void TestMailDetail::mailFoundNowhereSaysSo()
{
    // The id is in neither the cache nor the fake server, so the opening has to run through to its
    // end before the screen may say that the mail cannot be found.
    MailDetailScreen *screen = show(987654, true);
    QSignalSpy finished(screen, &MailDetailScreen::openingFinished);
    QVERIFY(finished.wait(30000));
    QVERIFY(screen->isNotFound());
    auto *label = screen->findChild<QLabel *>(QStringLiteral("detail-not-found"));
    QVERIFY(label && label->isVisibleTo(screen));
    // Accepts either language, since the text follows the language the test runs in.
    QVERIFY(label->text() == QStringLiteral("这封邮件无法打开：可能已被删除，或暂时连不上服务器")
            || label->text().startsWith(QStringLiteral("This message isn't available")));
    // A row arriving later still shows.
    MailRow row = ListsWorld::row(_member, 987654, _member.accountId);
    row.hasFullBody = true;
    _world->cache({row});
    // Not found is not final: the screen keeps watching the cache, and a row stored afterwards
    // replaces the notice with the content.
    QVERIFY(_world->waitFor([&] { return screen->content()->isVisibleTo(screen); }));
}

// The reading pane shows mail after mail in one detail: each mail as a detail of its own would
// show it (bar, page, preview hold, opening), an opening of the mail before that ends later
// changes nothing of the next, and a detail closed to no mail lets go of its mail until it is
// given one again.
void TestMailDetail::oneDetailShowsMailAfterMail()
{
    FakeOrvale &orvale = _world->server.orvale();
    // Adds a mail to the server only and not to the cache, so each one has to be fetched when it
    // is shown. Subjects and bodies differ so that leftovers of one mail can be recognised in the
    // next.
    const auto add = [&](const QString &sender, const QString &subject, const QString &body, bool starred) {
        FakeOrvale::Mail mail;
        mail.userId = _member.userId;
        mail.accountId = _member.accountId;
        mail.sendEmail = sender;
        mail.subject = subject;
        mail.toEmail = _member.profile.email;
        mail.content = QStringLiteral("<p>%1</p>").arg(body);
        mail.isStar = starred ? 1 : 0;
        mail.createTime = QDateTime::currentDateTimeUtc();
        return MailRef{_member.profile.id, orvale.addMail(mail)};
    };
    // Only the market mail is starred, so the star button's tip has to change with each switch
    // between neighbours.
    const MailRef ferry = add(QStringLiteral("port@example.org"), QStringLiteral("Ferry times"), QStringLiteral("The ferry leaves at nine."), false);
    const MailRef market = add(QStringLiteral("market@example.org"), QStringLiteral("Market day"), QStringLiteral("Stalls open at seven."), true);
    const MailRef tide = add(QStringLiteral("tides@example.org"), QStringLiteral("Tide table"), QStringLiteral("High water at noon."), false);
    orvale.clearRequests();
    const auto title = [](MailDetailScreen *screen) {
        return screen->findChild<QLabel *>(QStringLiteral("detail-title"))->text();
    };
    const auto body = [](MailDetailScreen *screen) { return screen->content()->bodyView()->toPlainText(); };
    // The mail that the scope currently records as previewed, empty when there is none.
    const auto previewed = [&] { return _world->scope->read(previewedMailProvider); };
    // Gives an empty text while the bar has no star button, so a check made too early fails and
    // does not crash.
    const auto starTip = [](MailDetailScreen *screen) {
        QAbstractButton *star = screen->actionButton(QStringLiteral("detail-star"));
        return star ? star->toolTip() : QString();
    };

    // The ferry mail's opening still waits on the answer to its read mark when the market mail
    // takes its place; the market mail's read mark is answered later still.
    orvale.setFault(QStringLiteral("/email/read"), FakeOrvale::Fault::Delay, 1, 800);
    MailDetailScreen *screen = show(ferry.emailId, true, [] {});
    QElapsedTimer sinceMarket;
    // An opening that ends before the market mail was asked for gets the time -1, so it cannot
    // pass the check on the time below.
    QList<QPair<MailRef, qint64>> reported;  // the mail shown as each opening is reported, and when
    connect(screen, &MailDetailScreen::openingFinished, this,
            [&] { reported.append({screen->mail(), sinceMarket.isValid() ? sinceMarket.elapsed() : -1}); });
    // Once the read mark has reached the server, the ferry mail's opening is known to be waiting
    // for its delayed answer. Switching earlier would not test an opening that is overtaken
    // halfway.
    QVERIFY(_world->waitFor([&] { return !orvale.requestsTo(QStringLiteral("/email/read")).isEmpty(); }));
    // The second delay is longer than the first, so the ferry mail's answer comes in while the
    // market mail is still waiting for its own.
    orvale.setFault(QStringLiteral("/email/read"), FakeOrvale::Fault::Delay, 1, 1200);
    sinceMarket.start();
    QVERIFY(screen->showMail(market));
    QCOMPARE(screen->mail(), market);
    // Checked right after the switch and without running the event loop: the old body must be gone
    // at once, not only when the new one arrives.
    QVERIFY(!body(screen).contains(QStringLiteral("ferry")));
    QVERIFY(_world->waitFor([&] { return !reported.isEmpty(); }));
    // The first opening reported is the market mail's own, once its read mark was answered.
    QCOMPARE(reported.first().first, market);
    // The ferry mail's delayed answer is due at most about 800 ms after the switch, while the
    // market mail's takes at least 1200 ms. A time of 1200 or more therefore shows that the late
    // end of the old opening was not reported as the new one.
    QVERIFY2(reported.first().second >= 1200, qPrintable(QString::number(reported.first().second)));
    QVERIFY(_world->waitFor([&] { return title(screen) == QStringLiteral("Market day") && body(screen).contains(QStringLiteral("Stalls open at seven.")); }));
    QVERIFY(starTip(screen) == QStringLiteral("Unstar") || starTip(screen) == QStringLiteral("取消星标"));
    QCOMPARE(previewed(), std::optional<MailRef>(market));
    // The overtaken ferry mail counts too: its notification had been withdrawn before the market
    // mail took its place.
    QCOMPARE(_cancelled, (QList<MailRef>{ferry, market}));

    QVERIFY(screen->showMail(tide));
    // Exactly two reports by now means that the ferry mail's opening was never reported, not even
    // late.
    QVERIFY(_world->waitFor([&] { return reported.size() == 2 && body(screen).contains(QStringLiteral("High water at noon.")); }));
    QCOMPARE(reported.last().first, tide);
    QCOMPARE(title(screen), QStringLiteral("Tide table"));
    QVERIFY(screen->openingDone());
    QVERIFY(!screen->isNotFound());
    QVERIFY(starTip(screen) == QStringLiteral("Star") || starTip(screen) == QStringLiteral("标星"));
    QCOMPARE(previewed(), std::optional<MailRef>(tide));

    // Closed to no mail: the preview is let go and the page is empty; the ferry mail given
    // then shows whole, with its own opening.
    screen->retire();
    // The preview is released a little after retire returns, so this is waited for.
    QVERIFY(_world->waitFor([&] { return !previewed().has_value(); }));
    QVERIFY(body(screen).isEmpty());
    QVERIFY(screen->showMail(ferry));
    QVERIFY(_world->waitFor([&] { return reported.size() == 3 && body(screen).contains(QStringLiteral("The ferry leaves at nine.")); }));
    QCOMPARE(reported.last().first, ferry);
    QCOMPARE(title(screen), QStringLiteral("Ferry times"));
    QCOMPARE(previewed(), std::optional<MailRef>(ferry));
    // The ferry mail appears twice because showing it again after retire is a full opening, which
    // withdraws its notification anew.
    QCOMPARE(_cancelled, (QList<MailRef>{ferry, market, tide, ferry}));
}

void TestMailDetail::listRowStandsInUntilTheStoredOne_data()
{
    QTest::addColumn<qint64>("seeded"); // the mail whose list row was handed over
    QTest::addColumn<bool>("shown");    // the detail of mail 504 shows it before the stored row
    QTest::newRow("the clicked mail") << qint64(504) << true;
    QTest::newRow("another mail") << qint64(505) << false;
}

void TestMailDetail::listRowStandsInUntilTheStoredOne()
{
    // The row a list hands over stands in for the stored one of the same mail only, and gives way to the stored row as soon as it is read.
    QFETCH(qint64, seeded);
    QFETCH(bool, shown);
    MailRow stored = ListsWorld::row(_member, 504, _member.accountId);
    stored.subject = QStringLiteral("Stored subject");
    stored.hasFullBody = true;
    stored.content = QStringLiteral("<p>Stored body</p>");
    _world->cache({stored});
    MailRow listed = ListsWorld::row(_member, seeded, _member.accountId);
    listed.subject = QStringLiteral("Listed subject");
    listed.hasFullBody = true;
    listed.content = QStringLiteral("<p>Listed body</p>");
    // The row must be handed over before the screen is created, since the check right after show
    // expects it to be used already.
    MailDetailScreen::seedRow(listed);
    MailDetailScreen *screen = show(504, true);
    const auto subject = [](MailDetailScreen *detail) {
        auto *label = detail->findChild<QLabel *>(QStringLiteral("detail-subject"));
        return label && label->isVisibleTo(detail) ? label->text() : QString();
    };
    // No events run between show and this line, so the stored row cannot have arrived yet. What
    // shows is the handed-over row when it is mail 504, and nothing when it is 505.
    QCOMPARE(subject(screen), shown ? QStringLiteral("Listed subject") : QString());
    QVERIFY(_world->waitFor([&] { return subject(screen) == QStringLiteral("Stored subject"); }));
    QVERIFY(screen->content()->bodyView()->toPlainText().contains(QStringLiteral("Stored body")));
}

// Feeds the content widget directly, without server or database, and checks header, notices, code
// and attachments for two mails in turn.
void TestMailDetail::contentCases()
{
    MailDetailContent content({});
    content.resize(600, 800);
    MailDetailContent::Data data;
    data.row.profileId = QStringLiteral("p");
    data.row.emailId = 1;
    data.row.sendEmail = QStringLiteral("bob@example.com");
    data.row.toEmail = QStringLiteral("me@example.com");
    data.row.toName = QStringLiteral("Me");
    data.row.hasFullBody = false;
    // The notice is taken out of this JSON object, so the label has to read Mailbox full. The
    // second mail has a plain text here, which must appear unchanged.
    data.row.message = QStringLiteral("{\"message\":\"Mailbox full\"}");
    // Status 4 brings the notice that the recipient marked the mail as spam, and status 5, used
    // further down, the one about delayed delivery. Each must appear without the other's condition
    // being met.
    data.row.status = 4;
    data.row.code = QStringLiteral("482913");
    MailAttachment inlineImage;
    inlineImage.attId = 1;
    inlineImage.filename = QStringLiteral("logo.png");
    // An attachment with a content id belongs to the body. As it is the only one here, the
    // attachment section must not be created at all.
    inlineImage.contentId = QStringLiteral("logo");
    data.attachments = {inlineImage};
    data.accent = Qt::blue;
    content.setData(data);
    QStringList texts = labelsOf(&content);
    QVERIFY(texts.contains(QStringLiteral("(无主题)")));
    QVERIFY(texts.contains(QStringLiteral("Mailbox full")));
    QVERIFY(texts.contains(QStringLiteral("收件人把这封邮件标记为垃圾邮件")));
    QVERIFY(!texts.contains(QStringLiteral("这封邮件曾被延迟投递")));
    QVERIFY(texts.contains(QStringLiteral("482913")));
    QVERIFY(!content.findChild<QWidget *>(QStringLiteral("detail-attachments")));  // inline only
    QVERIFY(content.findChild<QLabel *>(QStringLiteral("detail-summary"))->isVisibleTo(&content));
    auto *toggle = content.findChild<QPushButton *>(QStringLiteral("detail-recipients-toggle"));
    // With a recipient present, the folded header's toggle ends with the address. The second mail
    // has none and falls back to the words for showing details.
    QVERIFY(toggle->text().endsWith(QStringLiteral("me@example.com")));
    content.setHeaderExpanded(true);
    auto *to = content.findChild<QLabel *>(QStringLiteral("detail-line-to"));
    QVERIFY(to);

    // Only carbon copies: "Show details" collapsed; From and Cc expanded.
    data.row.emailId = 2;
    data.row.toEmail.clear();
    data.row.cc = {Recipient{QStringLiteral("cc@example.com"), QString()}};
    data.row.status = 5;
    data.row.message = QStringLiteral("plain bounce");
    MailAttachment file;
    file.attId = 2;
    file.filename = QStringLiteral("report.pdf");
    // 1536 bytes are 1.5 KB, which the chip shows rounded to a whole 2 KB. The next attachment is
    // given no size, so its chip carries the name alone.
    file.size = 1536;
    MailAttachment empty;
    empty.attId = 3;
    empty.filename = QStringLiteral("empty.txt");
    data.attachments = {file, empty};
    content.setData(data);
    QVERIFY(!content.headerExpanded());  // another mail folds the header again
    // The toggle is looked up again because new data may have rebuilt the header and replaced the
    // button found before.
    toggle = content.findChild<QPushButton *>(QStringLiteral("detail-recipients-toggle"));
    QVERIFY(toggle->text() == QStringLiteral("Show details") || toggle->text() == QStringLiteral("显示详情"));
    texts = labelsOf(&content);
    QVERIFY(texts.contains(QStringLiteral("plain bounce")));
    QVERIFY(texts.contains(QStringLiteral("这封邮件曾被延迟投递")));
    QStringList chips;
    for (QPushButton *chip : content.findChildren<QPushButton *>(QStringLiteral("detail-attachment")))
        chips << chip->text();
    QCOMPARE(chips, (QStringList{QStringLiteral("report.pdf  2 KB"), QStringLiteral("empty.txt")}));
    content.setHeaderExpanded(true);
    QVERIFY(content.findChild<QLabel *>(QStringLiteral("detail-line-cc")));
    QVERIFY(!content.findChild<QLabel *>(QStringLiteral("detail-line-to")));
    QVERIFY(content.findChild<QLabel *>(QStringLiteral("detail-line-from")));

    // Scrolled to the end on a narrow window, the last chip clears the floating compose button
    // (56 high, 16 from the bottom edge) that stays over the page.
    content.resize(500, 260);
    content.show();
    // Lets the layout settle first, because the scroll bar's maximum is only right once the new
    // size has been applied.
    QApplication::processEvents();
    content.verticalScrollBar()->setValue(content.verticalScrollBar()->maximum());
    QApplication::processEvents();
    const auto lastChips = content.findChildren<QPushButton *>(QStringLiteral("detail-attachment"));
    QVERIFY(!lastChips.isEmpty());
    QWidget *last = lastChips.last();
    // The chip's bottom edge in the viewport's coordinates, that is, where it is seen after
    // scrolling.
    const int chipBottom = last->mapTo(content.viewport(), QPoint(0, last->height())).y();
    // The button takes 56 + 16 = 72 pixels from the bottom. In a viewport 260 high, for example,
    // the chip has to end at 188 or above.
    QVERIFY2(chipBottom <= content.viewport()->height() - 56 - 16,
             qPrintable(QStringLiteral("%1 > %2").arg(chipBottom).arg(content.viewport()->height() - 72)));
}

namespace {
// A mail whose whole body is here, from one sender; the body is set by the caller.
MailDetailContent::Data fullMail()
{
    MailDetailContent::Data data;
    data.row.profileId = QStringLiteral("p");
    data.row.emailId = 1;
    data.row.sendEmail = QStringLiteral("bob@example.com");
    data.row.hasFullBody = true;
    return data;
}
} // namespace

// Under the client's own style sheet (which pads text fields) the body, as high as its text,
// keeps its first line whole: the view is not a few pixels short and scrolled.
void TestMailDetail::fittedBodyShowsItsFirstLineWhole()
{
    // The style sheet belongs to the whole application, so the old one is kept and put back. The
    // guard does this even when a failing check returns from the test early.
    const QString before = qApp->styleSheet();
    KitTheme::install(AppTheme::light());
    const auto restore = qScopeGuard([&] { qApp->setStyleSheet(before); });
    MailDetailContent content({});
    content.resize(560, 700);
    content.show();
    MailDetailContent::Data data = fullMail();
    for (const QString &body : {QStringLiteral("<p>各位好，下周二上午十点开会。</p>"), QStringLiteral("<p>One</p><p>Two</p><p>Three</p>")}) {
        data.row.content = body;
        content.setData(data);
        HtmlBodyView *view = content.bodyView();
        QVERIFY(_world->waitFor([&] { return view->toPlainText().contains(QStringLiteral("好")) || view->toPlainText().contains(QStringLiteral("Three")); }));
        QApplication::processEvents();
        // A maximum of 0 means that the body has nothing to scroll, so its first line cannot have
        // been pushed out of view.
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        // The document's height is a fraction and the viewport's a whole number, so it is rounded
        // up: text 40.2 high needs at least 41 pixels.
        QVERIFY(view->viewport()->height() >= int(std::ceil(view->document()->size().height())));
    }
}

void TestMailDetail::bodyKeepsItsWidthAsTheScrollBarComes()
{
    // A body that grows the page past its height brings the scroll bar, which takes its width
    // from the page's right margin: the body is not laid out again at a narrower width.
    MailDetailContent content({});
    content.resize(600, 400);
    content.show();
    MailDetailContent::Data data = fullMail();
    data.row.content = QStringLiteral("<p>Short</p>");
    content.setData(data);
    HtmlBodyView *body = content.bodyView();
    QVERIFY(_world->waitFor([&] { return body->toPlainText().contains(QStringLiteral("Short")); }));
    QApplication::processEvents();
    QVERIFY(!content.verticalScrollBar()->isVisible());
    // The reference width, taken while the page has no scroll bar. Both later stages must give
    // this same number.
    const int width = body->width();
    // Eighty paragraphs are far higher than the 400 pixels of the page, so the scroll bar has to
    // appear.
    QString tall;
    for (int i = 0; i < 80; ++i)
        tall += QStringLiteral("<p>Paragraph %1</p>").arg(i);
    data.row.content = tall;
    content.setData(data);
    QVERIFY(_world->waitFor([&] {
        return body->toPlainText().contains(QStringLiteral("Paragraph 79")) && content.verticalScrollBar()->isVisible();
    }));
    QApplication::processEvents();
    QCOMPARE(body->width(), width);
    // The widget's width alone would not show how the text is wrapped. This checks that the
    // document is laid out at exactly the width of its viewport.
    QCOMPARE(int(body->document()->textWidth()), body->viewport()->width());
    // Short again, the bar goes and the margin is whole.
    data.row.content = QStringLiteral("<p>Short</p>");
    content.setData(data);
    QVERIFY(_world->waitFor([&] { return !content.verticalScrollBar()->isVisible(); }));
    QCOMPARE(body->width(), width);
}

// A drag from the subject down into the body selects both as one: Copy takes the subject, the
// header's lines passed over and the body up to the pointer. A press in the body alone starts
// a new selection of the body's own.
void TestMailDetail::oneSelectionOverHeaderAndBody()
{
    MailDetailContent content({});
    content.resize(600, 700);
    content.show();
    MailDetailContent::Data data = fullMail();
    data.row.subject = QStringLiteral("Trip photos");
    data.row.content = QStringLiteral("<p>First line of the body</p><p>Second line</p>");
    content.setData(data);
    HtmlBodyView *body = content.bodyView();
    QVERIFY(_world->waitFor([&] { return body->toPlainText().contains(QStringLiteral("Second line")); }));
    QApplication::processEvents();
    QLabel *subject = nullptr;
    for (QLabel *label : content.findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Trip photos"))
            subject = label;
    QVERIFY(subject);

    // Press at the subject's start, move to the end of the body's first line, release.
    const QPoint start(1, subject->height() / 2);
    // The press goes to the subject's label, so the drag starts outside the body and has to be
    // carried over into it.
    QTest::mousePress(subject, Qt::LeftButton, {}, start);
    const QRect firstLine = body->cursorRect(QTextCursor(body->document()->firstBlock()));
    // A point near the right edge, beyond the end of the short first line, so the selection takes
    // in the line to its last character and nothing of the second one.
    const QPoint inBody = body->viewport()->mapToGlobal(QPoint(body->viewport()->width() - 4, firstLine.center().y()));
    // The event is built by hand so that it reports the left button as held, which is what makes
    // it a drag. It is sent to the subject even though the pointer is over the body, because the
    // widget that was pressed keeps receiving the mouse until the release.
    QMouseEvent move(QEvent::MouseMove, QPointF(subject->mapFromGlobal(inBody)), QPointF(inBody), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(subject, &move);
    QTest::mouseRelease(subject, Qt::LeftButton, {}, subject->mapFromGlobal(inBody));
    QVERIFY(content.selectionArea()->spansParts());
    const QString selected = content.selectionArea()->selectedText();
    QVERIFY2(selected.startsWith(QStringLiteral("Trip photos\n")), qPrintable(selected));
    // The sender's line lies between the subject and the body. It was passed over by the drag and
    // so must be part of the selection.
    QVERIFY2(selected.contains(QStringLiteral("bob@example.com")), qPrintable(selected));
    QVERIFY2(selected.endsWith(QStringLiteral("First line of the body")), qPrintable(selected));

    // Copy, from the keyboard where the focus is.
    QGuiApplication::clipboard()->clear();
    // There may be no focus widget when the test's window is not active. The key then goes to the
    // subject.
    QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : subject;
    QTest::keyClick(focused, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);

    // A press inside the body starts over: the header lets go of its part.
    const QPoint inside = body->cursorRect(QTextCursor(body->document()->lastBlock())).center();
    QTest::mousePress(body->viewport(), Qt::LeftButton, {}, inside);
    QTest::mouseRelease(body->viewport(), Qt::LeftButton, {}, inside);
    // Both sides are checked: the area no longer counts the selection as spanning parts, and the
    // label itself shows no selected text.
    QVERIFY(!content.selectionArea()->spansParts());
    QVERIFY(!subject->hasSelectedText());
}

// A mail without an HTML part: its text is shown as written (markup in it is text), without a
// parse (a long one on the worker, where its first layout is tried), and select-all and copy
// give it back whole, its long line joined.
void TestMailDetail::textOnlyMailShowsItsTextAsWritten()
{
    MailDetailContent content({});
    content.resize(600, 700);
    content.show();
    MailDetailContent::Data data = fullMail();
    data.row.emailId = 2;
    data.row.subject = QStringLiteral("Plain");
    // A single line of 8000 words, about 70,900 characters with the spaces, long enough to go to
    // the worker and to be cut into pieces there.
    QString line;
    for (int i = 0; i < 8000; ++i)
        line += QStringLiteral("word%1 ").arg(i);
    // The tag and the entity must come out exactly as typed. If the text were parsed as HTML, the
    // tag would vanish and the entity turn into a plain ampersand.
    const QString text = QStringLiteral("<b>Dear</b> Ann &amp; all,\n\n") + line + QStringLiteral("\n-- \nBob");
    data.row.text = text;
    content.setData(data);
    HtmlBodyView *body = content.bodyView();
    QVERIFY(_world->waitFor([&] { return body->isComplete(); }));
    // One preparation on the worker and no fallback show that the long text took the intended path
    // and did so only once.
    QCOMPARE(body->workerPreparations(), 1);
    QCOMPARE(body->failedSafe(), 0);
    // The long line really was cut for the layout. Without this, the copy at the end would not
    // prove that the pieces are joined again.
    QVERIFY(body->piecesCut() > 1);
    QVERIFY(body->toPlainText().startsWith(QStringLiteral("<b>Dear</b> Ann &amp; all,\n\nword0 ")));
    body->setFocus();
    QTest::keyClick(body, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(body, Qt::Key_C, Qt::ControlModifier);
    // Equal to the original in full: the cuts made for the layout leave no extra line breaks in
    // what is copied.
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

void TestMailDetail::imageViewerFailure()
{
    TestPeer peer;
    // The peer answers with status 500 and a text that is no image, so the viewer has to take its
    // failure path.
    peer.route(QStringLiteral("GET"), QStringLiteral("/broken.png"), PeerReply::text("oops", 500));
    // Declared before the viewer, which holds a pointer to it, and therefore destroyed after it.
    MailImageCache cache;
    const QString url = peer.url(QStringLiteral("/broken.png"));
    ImageViewerScreen viewer(url, &cache);
    viewer.resize(400, 300);
    viewer.show();
    QSignalSpy failed(&viewer, &ImageViewerScreen::failed);
    QVERIFY(failed.wait(10000));
    QCOMPARE(viewer.findChild<QLabel *>(QStringLiteral("image-viewer-failed-text"))->text(), QStringLiteral("图片加载失败"));
    // The failed address is shown with the message, complete and unchanged.
    QCOMPARE(viewer.findChild<QLabel *>(QStringLiteral("image-viewer-failed-url"))->text(), url);
}

// The choice of actions is a plain function of its inputs, so it is checked without a screen: an
// absent star leaves the bar, and a running sync takes the first place.
void TestMailDetail::actionModel()
{
    MailDetailActionInputs in;
    in.starAbsent = true;
    QVERIFY(!mailDetailActions(in).bar.contains(MailDetailAction::Star));
    in = {};
    in.syncing = true;
    QCOMPARE(mailDetailActions(in).bar.first(), MailDetailAction::Syncing);
}

// A new mail in the member's inbox with one attachment `name` stored on the server, shown
// embedded, with the attachment's sheet opened from its chip; null when any step fails.
AttachmentSheet *TestMailDetail::openAttachmentSheet(const QString &name, const QByteArray &bytes, const QString &mimeType)
{
    // The file and the attachment share this key, and the download path is built from it:
    // cities.csv is requested as /oss/att/cities.csv.
    const QString key = QStringLiteral("att/") + name;
    _world->server.orvale().putFile(key, bytes, mimeType.toUtf8());
    FakeOrvale::Mail mail;
    mail.userId = _member.userId;
    mail.accountId = _member.accountId;
    mail.sendEmail = QStringLiteral("alice@example.com");
    mail.subject = QStringLiteral("Attached");
    mail.toEmail = _member.profile.email;
    mail.content = QStringLiteral("<p>See the attachment.</p>");
    mail.unread = 1;
    mail.createTime = QDateTime::currentDateTimeUtc();
    FakeOrvale::Attachment attachment;
    attachment.attId = 31;
    attachment.key = key;
    attachment.filename = name;
    attachment.mimeType = mimeType;
    attachment.size = bytes.size();
    mail.attachments = {attachment};
    const qint64 id = _world->server.orvale().addMail(mail);

    MailDetailScreen *screen = show(id, true);
    QSignalSpy finished(screen, &MailDetailScreen::openingFinished);
    // QVERIFY returns without a value and so cannot be used in a function with a result. A failed
    // step gives null, which each caller checks.
    if (!finished.wait(20000))
        return nullptr;
    QPushButton *chip = nullptr;
    // The assignment inside the condition is meant: each try looks for the chip again and keeps
    // it, and a null pointer counts as not ready yet.
    if (!_world->waitFor([&] { return (chip = screen->findChild<QPushButton *>(QStringLiteral("detail-attachment"))); }))
        return nullptr;
    chip->click();
    AttachmentSheet *sheet = nullptr;
    // The sheet is searched for below the host, since it need not be a child of the screen. If the
    // wait runs out, the pointer is still null and is returned as such.
    _world->waitFor([&] { return (sheet = _host->findChild<AttachmentSheet *>()); });
    return sheet;
}

void TestMailDetail::attachmentPreviewDownloadsAndShowsRows()
{
    // Semicolons in place of commas, so the viewer has to work out the separator. The text is 12 +
    // 12 + 9 = 33 bytes long, and the sheet must say 33 B.
    const QByteArray csv = "city;people\nHangzhou;12\nBerlin;3\n";
    AttachmentSheet *sheet = openAttachmentSheet(QStringLiteral("cities.csv"), csv, QStringLiteral("text/csv"));
    QVERIFY(sheet);
    QCOMPARE(sheet->sizeLine(), QStringLiteral("%1 B").arg(csv.size()));
    sheet->row(QStringLiteral("attachment-preview"))->click();
    // Checked straight after the click, before any events run: the sheet has to count as busy as
    // soon as the download starts.
    QVERIFY(sheet->isBusy());
    CsvViewerScreen *page = nullptr;
    // The page may exist before its file has been read, so the wait asks for the document too.
    QVERIFY(_world->waitFor([&] { return (page = _host->findChild<CsvViewerScreen *>()) && page->document(); }));
    QCOMPARE(page->document()->rows, QList<QStringList>({{"city", "people"}, {"Hangzhou", "12"}, {"Berlin", "3"}}));
    // The document keeps all three lines, while the table takes the first as its header and so has
    // two rows.
    QCOMPARE(page->table()->model()->rowCount(), 2);
    QVERIFY(!_world->server.orvale().requestsTo(QStringLiteral("/oss/att/cities.csv")).isEmpty());
}

// The demo server's Word, Excel and PowerPoint files open their pages from the sheet's Preview.
void TestMailDetail::officeAttachmentsOpenTheirPages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("word") << QStringLiteral("memo.docx") << DemoDocuments::docx();
    QTest::newRow("excel") << QStringLiteral("revenue.xlsx") << DemoDocuments::xlsx();
    QTest::newRow("powerpoint") << QStringLiteral("deck.pptx") << DemoDocuments::pptx();
}

void TestMailDetail::officeAttachmentsOpenTheirPages()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    // The MIME type is the general one for any bytes, so the sheet has to tell the kind of
    // document without its help.
    AttachmentSheet *sheet = openAttachmentSheet(name, bytes, QStringLiteral("application/octet-stream"));
    QVERIFY(sheet);
    QVERIFY(sheet->row(QStringLiteral("attachment-preview")));
    sheet->row(QStringLiteral("attachment-preview"))->click();
    // Polled until the page is there and its file has been read. A page still loading gives false,
    // which only means another try. The Excel and PowerPoint files must show 3 sheets and 3
    // slides, the Word file at least one block.
    const auto opened = [&] {
        if (auto *word = _host->findChild<DocxViewerScreen *>())
            return word->blocks().has_value() && !word->blocks()->isEmpty();
        if (auto *book = _host->findChild<XlsxViewerScreen *>())
            return book->workbook().has_value() && book->workbook()->sheets.size() == 3;
        if (auto *deck = _host->findChild<PptxViewerScreen *>())
            return deck->presentation().has_value() && deck->presentation()->slides.size() == 3;
        return false;
    };
    QVERIFY(_world->waitFor(opened));
}

// The test class is defined in this source file and not in a header, so the generated moc code has
// to be included after it, at the very end.
LETTRA_TEST_MAIN(tst_mail_detail, TestMailDetail)
#include "tst_mail_detail.moc"
