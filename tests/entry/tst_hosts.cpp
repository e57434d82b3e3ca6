// The hosts around the router: external links handed in by extensions, and the application
// shortcuts with the current mail read from the location.

#include "tst_hosts.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "entry_world.h"
#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/deeplink/ui/external_link_host.h"
#include "features/shortcuts/mail_shortcuts.h"
#include "features/shortcuts/ui/mail_shortcut_host.h"
#include "features/update/ui/update_host.h"
#include "features/update/update_controller.h"
#include "core/storage/prefs_store.h"
#include "extension/ui/kit/message_bar.h"
#include "providers/core_providers.h"
#include <QPushButton>
#include "platform/async/stream.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"

#include <QApplication>
#include <QShortcut>
#include <QTest>

#include <stdexcept>

namespace {

// Upper bound in milliseconds for each polling check. The QTRY macros return as soon as their
// condition holds, so the full 20 seconds is spent only when a check fails.
constexpr int kHostsWaitMs = 20000;

class LinkExtension : public AppExtension {
public:
    LinkExtension(QString id, QString claimedScheme, QString location)
        : _id(std::move(id)), _scheme(std::move(claimedScheme)), _location(std::move(location))
    {
    }
    QString id() const override { return _id; }
    std::optional<Stream<QUrl>> externalUris() const override { return links.stream(); }
    std::optional<QString> routeForExternalUri(const QUrl &uri) const override
    {
        // Checked before the claimed scheme, so every instance throws on such a link, whichever
        // scheme it was built with.
        if (uri.scheme() == QLatin1String("broken"))
            throw std::runtime_error("unreadable link");
        if (uri.scheme() == _scheme)
            return _location;
        return std::nullopt;
    }
    StreamController<QUrl> links;

private:
    QString _id, _scheme, _location;
};

} // namespace

void TestHosts::externalLinks()
{
    EntryWorld w;
    AppExtensionRegistry registry;
    auto first = std::make_shared<LinkExtension>(QStringLiteral("first"), QStringLiteral("tavrin-sso"), QStringLiteral("/account/login?code=1"));
    // Same claimed scheme as the first extension but a different location, so the visited path
    // reveals which of the two was chosen.
    auto second = std::make_shared<LinkExtension>(QStringLiteral("second"), QStringLiteral("tavrin-sso"), QStringLiteral("/elsewhere"));
    registry.registerAll({first, second});
    int shown = 0;
    auto *host = new ExternalLinkHost(new QWidget(), ExternalLinkHost::Options{w.navigation().go, [&] { ++shown; }, &registry});
    w.host(host);
    QCOMPARE(host->subscriptionCount(), 2);

    // Unclaimed: one log line without the query or fragment, no window, no navigation.
    DebugLogCapture log;
    // The scheme here is "tavrin", not "tavrin-sso", so both extensions return no route. The query
    // and fragment carry marker words that the log checks below search for.
    second->links.add(QUrl(QStringLiteral("tavrin://cb?code=SECRET#frag")));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("没有扩展认领这条外部链接：")), kHostsWaitMs);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(!log.lines().first().contains(QStringLiteral("SECRET")));
    QVERIFY(!log.lines().first().contains(QStringLiteral("frag")));
    QVERIFY(log.lines().first().contains(QStringLiteral("tavrin://cb")));
    // The log line has already been seen at this point, so the link has been processed and these
    // checks for nothing happening are not merely early.
    QCOMPARE(shown, 0);
    QVERIFY(w.visited.isEmpty());

    // Claimed by both: the window shows and the first registered extension's location wins.
    second->links.add(QUrl(QStringLiteral("tavrin-sso://done?code=abc")));
    // The link arrived on the second extension's stream, yet the first one's location is expected:
    // registration order decides, not the sender.
    QTRY_COMPARE_WITH_TIMEOUT(w.visited, QStringList{QStringLiteral("/account/login?code=1")}, kHostsWaitMs);
    QCOMPARE(shown, 1);

    // A link that fails on its way in is logged with its stream's extension; the stream still
    // delivers the next link.
    second->links.add(QUrl(QStringLiteral("broken://x")));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("扩展 second 的外部链接流出错：")), kHostsWaitMs);
    second->links.add(QUrl(QStringLiteral("tavrin-sso://again")));
    // Two entries are the earlier login visit plus this link; the broken link in between must not
    // have added one.
    QTRY_COMPARE_WITH_TIMEOUT(w.visited.size(), 2, kHostsWaitMs);
}

void TestHosts::currentMail_data()
{
    QTest::addColumn<QString>("location");
    // An empty profile marks a row where no mail may be found; the id column is then not compared.
    QTest::addColumn<QString>("profile");
    QTest::addColumn<qint64>("id");
    // "all" in the path is not a profile, so the profile must come from the query, giving p1 and
    // 42. Without that query, as in a later row, there is no result.
    QTest::newRow("detail of all") << "/mail/all/42?profile=p1" << "p1" << qint64(42);
    QTest::newRow("detail of one") << "/mail/p2/7" << "p2" << qint64(7);
    QTest::newRow("starred pane") << "/starred?sel=7&profile=p2" << "p2" << qint64(7);
    QTest::newRow("starred detail") << "/starred/9?profile=p3" << "p3" << qint64(9);
    QTest::newRow("list pane") << "/mail/p1?sel=5" << "p1" << qint64(5);
    QTest::newRow("settings") << "/settings" << "" << qint64(0);
    QTest::newRow("all without profile") << "/mail/all/42" << "" << qint64(0);
    // Zero does not count as a mail id, so a path of the right shape still gives no result.
    QTest::newRow("id zero") << "/mail/p1/0" << "" << qint64(0);
    QTest::newRow("list without selection") << "/mail/p1" << "" << qint64(0);
}

void TestHosts::currentMail()
{
    QFETCH(QString, location);
    QFETCH(QString, profile);
    QFETCH(qint64, id);
    const auto ref = currentMailRef(location);
    if (profile.isEmpty()) {
        QVERIFY(!ref);
        return;
    }
    // QVERIFY returns from the test on failure, so the dereferences below run only with a value
    // present.
    QVERIFY(ref);
    QCOMPARE(ref->profileId, profile);
    QCOMPARE(ref->emailId, id);
}

void TestHosts::shortcuts()
{
    EntryWorld w;
    bool hidden = false;
    auto *host = new MailShortcutHost(new QWidget());
    host->setNavigation(w.navigation(), [&] { hidden = true; });
    QWidget *window = w.host(host);
    QApplication::setActiveWindow(window);
    // Window-scoped shortcuts fire only while their window is active, so the key clicks below
    // depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(window));
    for (QShortcut *s : host->shortcuts()) {
        QCOMPARE(s->context(), Qt::WindowShortcut);
        // Without auto-repeat, holding a key down triggers the action once instead of repeatedly.
        QVERIFY(!s->autoRepeat());
    }

    // Reply with a mail in the reading pane, returning there; none without one.
    w.location = QStringLiteral("/mail/p1?sel=42");
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    // The return location is percent-encoded: "/mail/p1?sel=42" becomes "%2Fmail%2Fp1%3Fsel%3D42",
    // which keeps its own "?" and "=" from being read as part of the compose query.
    QCOMPARE(w.visited, QStringList{QStringLiteral("/compose?profile=p1&email=42&mode=reply&from=%2Fmail%2Fp1%3Fsel%3D42")});
    w.visited.clear();
    w.location = QStringLiteral("/mail/p1");
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    QVERIFY(w.visited.isEmpty());

    // Ctrl+Shift+N is not new mail; Ctrl+comma opens the settings; Ctrl+W hides the window.
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(w.visited.isEmpty());
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    QCOMPARE(w.visited, QStringList{QStringLiteral("/settings")});
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    QVERIFY(hidden);

    // Ctrl+D on a mail that is not cached asks nothing and changes nothing.
    QuestionDialog::setNextAnswer(true);
    w.location = QStringLiteral("/mail/p1/4242");
    // The last question is static state that an earlier test may have set, so the check compares
    // before and after rather than expecting empty text.
    const QString before = QuestionDialog::lastQuestion().text;
    QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier);
    // There is no condition to wait for when nothing should happen, so the event loop is run
    // several times to give queued work a chance to show up.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(QuestionDialog::lastQuestion().text, before);
    // The prepared answer was not meant to be used here; clearing it keeps it from answering a
    // question in a later test.
    QuestionDialog::clearNextAnswer();
}

// A newer release is announced once: a download that is not https offers "View", which leads
// to the settings; the release is remembered, so the same state later announces nothing.
void TestHosts::updateAnnouncedOnce()
{
    EntryWorld w;
    auto *host = new UpdateHost(new QWidget());
    host->setNavigator(w.navigation().go);
    QWidget *window = w.host(host);
    auto *area = MessageArea::of(window);
    QVERIFY(area);
    const auto controller = w.scope->read(updateCheckProvider.notifier);
    // Lets the controller settle first, so that its own startup result does not replace the states
    // set by hand below.
    QTRY_COMPARE_WITH_TIMEOUT(controller->state().status, UpdateCheckStatus::disabled, kHostsWaitMs); // no manifest address

    UpdateRelease release;
    release.version = QStringLiteral("9.0.0");
    release.buildNumber = 3;
    release.downloads.insert(QStringLiteral("windows"), QStringLiteral("http://downloads.example/tavrin.exe"));
    controller->setState(UpdateCheckState{UpdateCheckStatus::available, release, nullptr});
    w.scope->flush();
    QTRY_VERIFY_WITH_TIMEOUT(area->current() != nullptr, kHostsWaitMs);
    // The label joins version and build number with a plus sign: "9.0.0" and 3 give "9.0.0+3". The
    // same text is what the preferences store below.
    QCOMPARE(area->current()->text(), QStringLiteral("发现新版本 9.0.0+3"));
    QCOMPARE(area->current()->actionButton()->text(), QStringLiteral("查看"));
    // The second half of the test relies on this stored value, so it must be written before the
    // release is announced again.
    QTRY_COMPARE_WITH_TIMEOUT(w.data->prefsStore->updateLastNotified(), QStringLiteral("9.0.0+3"), kHostsWaitMs);
    area->current()->actionButton()->click();
    QCOMPARE(w.visited, QStringList{QStringLiteral("/settings")});

    // Going through idle makes the next "available" a real change of state, so silence afterwards
    // comes from the remembered release and not from an unchanged state.
    controller->setState(UpdateCheckState{UpdateCheckStatus::idle, std::nullopt, nullptr});
    w.scope->flush();
    controller->setState(UpdateCheckState{UpdateCheckStatus::available, release, nullptr});
    w.scope->flush();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    // This also requires the first message to have gone after its button was clicked, since a bar
    // still showing would fail here too.
    QVERIFY(!area->current());
}
