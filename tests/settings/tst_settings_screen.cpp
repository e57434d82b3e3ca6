// The settings screen: its entries and bands, which bodies it builds and keeps, the narrow
// back steps, the add-instance page inside it against the fake orvale server, and the
// instance actions with their server and local effects.

#include "entry_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/attachment_cache.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/repositories/config_repository.h"
#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/settings_tile.h"
#include "l10n/ui/localizations_of.h"
#include "extension/ui/kit/text_dialog.h"
#include "features/settings/instance_actions.h"
#include "features/settings/settings_entries.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "features/settings/ui/push/push_section.h"
#include "features/settings/ui/settings_screen.h"
#include "features/shell/ui/nav_sidebar.h"
#include "instance/runtime_registry.h"
#include "platform/async/wait.h"
#include "platform/stores/secure_store.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "support/lettra_test_main.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

namespace {
// Upper bound in milliseconds for waits that depend on the fake server, the database or a
// provider. The waits poll and return as soon as their condition holds, so a large value costs
// time only when a test fails.
constexpr int kSettingsScreenWaitMs = 30000;

// Supplies two sections through the extension interface and counts how many bodies are built from
// them. Both are listed with "roam" first although only "account" is leading, so a test can tell
// the leading rule from plain listing order.
class FakeSectionsExtension : public AppExtension {
public:
    QString id() const override { return QStringLiteral("test.sections"); }
    // The list is made anew on each call and reads withRoam at that moment. Flipping the flag
    // therefore changes nothing in a screen until the screen asks for the sections again.
    QList<SettingsSection> settingsSections() const override
    {
        QList<SettingsSection> sections;
        if (withRoam)
            sections.append(section(QStringLiteral("roam"), QStringLiteral("Config roaming"), false));
        sections.append(section(QStringLiteral("account"), QStringLiteral("Account"), true));
        return sections;
    }
    bool withRoam = true;
    // Counts the bodies of both sections together. It is mutable because the builders are created
    // in a const method and raise it through the captured this pointer.
    mutable int built = 0;

private:
    // The builder captures this, so the extension has to outlive every section copied out of it.
    SettingsSection section(const QString &id, const QString &title, bool leading) const
    {
        SettingsSection s;
        s.id = id;
        s.title = title;
        s.icon = QStringLiteral("person");
        s.leading = leading;
        // The parent argument is ignored and the label is returned without a parent, so ownership
        // passes to whoever calls the builder. The object name carries the section id, which lets
        // a test find one particular body, for example "fake-body-roam".
        s.builder = [this, id](QWidget *) -> QWidget * {
            ++built;
            auto *body = new QLabel(id);
            body->setObjectName(QStringLiteral("fake-body-") + id);
            return body;
        };
        return s;
    }
};

// Reduces entries to their keys in list order, so one comparison checks both membership and order
// and a failure prints readable names.
QStringList keysOf(const QList<SettingsEntry> &entries)
{
    QStringList keys;
    for (const SettingsEntry &e : entries)
        keys << e.key();
    return keys;
}

// Flushes the provider scope and then lets Qt deliver its pending events, so widgets can catch up
// with changed state. Several waits below call it as the left side of a comma expression, which
// runs it again before each poll.
void settle(EntryWorld &w)
{
    w.scope->flush();
    QCoreApplication::processEvents();
}
} // namespace

class TestSettingsScreen : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. The prepared dialog answers
    // are static, so one left unused by an earlier test would otherwise answer a dialog in the
    // next.
    void init()
    {
        QuestionDialog::clearNextAnswer();
        TextDialog::clearNextAnswer();
    }

    // The list with two extension sections, one leading, and its bands.
    void entriesAndBands()
    {
        FakeSectionsExtension extension;
        const QList<SettingsEntry> entries = settingsEntries(extension.settingsSections());
        // "ext:account" moves ahead of the built-in entries because it is leading. "ext:roam" is
        // not, and lands between "diagnostics" and "security" even though the extension lists it
        // first.
        QCOMPARE(keysOf(entries), QStringList({"ext:account", "instances", "mailboxes", "polling", "notifications", "compose",
                                               "appearance", "ai", "diagnostics", "ext:roam", "security", "about"}));
        const auto bands = bandedSettingsEntries(entries);
        // The bands split the list without reordering or dropping entries: 3 + 3 + 2 + 4 gives the
        // 12 keys above.
        QCOMPARE(bands.size(), 4);
        QCOMPARE(keysOf(bands[0].second), QStringList({"ext:account", "instances", "mailboxes"}));
        QCOMPARE(keysOf(bands[1].second), QStringList({"polling", "notifications", "compose"}));
        QCOMPARE(keysOf(bands[2].second), QStringList({"appearance", "ai"}));
        QCOMPARE(keysOf(bands[3].second), QStringList({"diagnostics", "ext:roam", "security", "about"}));
        // One entry carries two texts: the longer title for its page and a shorter label. With the
        // add-instance page open, the title of "instances" is replaced by that page's own title.
        QCOMPARE(settingsTitleOf(entries[2], false, false), QStringLiteral("Mailbox management"));
        QCOMPARE(entries[2].label(false), QStringLiteral("Mailboxes"));
        QCOMPARE(settingsTitleOf(entries[1], true, true), QStringLiteral("添加实例"));
        // Entries that are not categories are skipped. For the others both the normal and the
        // selected icon name must resolve to a non-zero code point, and the entry's key is printed
        // when one does not.
        for (const SettingsEntry &entry : entries)
            if (entry.category())
                QVERIFY2(Icons::codepoint(entry.icon()) != 0 && Icons::codepoint(entry.selectedIcon()) != 0,
                         qPrintable(entry.key()));
    }

    // Back steps: the sub-page, then the add-instance page, then the list.
    void frameState()
    {
        // Drives the state object alone, without widgets, so the order of the back steps is
        // checked apart from the screen that uses it.
        SettingsFrameState state;
        const QList<SettingsEntry> entries = settingsEntries({});
        // With nothing selected yet, settle() falls back to index 0.
        QCOMPARE(state.settle(entries), 0);
        // Without extensions the list starts with instances, mailboxes, polling and notifications,
        // so index 3 is "notifications".
        state.select(entries[3]);
        state.openAddInstance();
        state.openPush();
        // All three levels are open at this point. Each back() closes only the innermost one, so
        // the three calls clear pushOpen, addingInstance and detailOpen in that order.
        state.back();
        QVERIFY(!state.pushOpen && state.addingInstance && state.detailOpen);
        state.back();
        QVERIFY(!state.addingInstance && state.detailOpen);
        state.back();
        QVERIFY(!state.detailOpen);
        // Going back to the list closes the detail but keeps the selection, so settle() still
        // finds "notifications" at index 3 and not the fallback 0.
        QCOMPARE(state.settle(entries), 3);
        state.openAddInstance();
        state.select(entries[0]);
        QVERIFY(!state.addingInstance);
        // A visited key stays in the set after another entry is selected; "notifications" was last
        // selected before entries[0].
        QVERIFY(state.visited.contains(QStringLiteral("notifications")));
    }

    // Wide: the first entry's body only; a half-typed field survives switching; a selected
    // section that leaves the registry gives way to the first entry.
    void wideKeepsVisitedBodies()
    {
        EntryWorld w;
        AppExtensionRegistry registry;
        auto extension = std::make_shared<FakeSectionsExtension>();
        registry.registerAll({extension});
        AppExtensionRegistry none;
        auto *screen = new SettingsScreen(w.navigation());
        // Starting with an empty registry makes "instances" the first entry. The later switch to
        // the filled registry then shows how the current entry reacts when the list changes.
        screen->setExtensionRegistry(&none);
        w.host(screen, QSize(1280, 800));
        QVERIFY(screen->isWide());
        QCOMPARE(screen->currentKey(), QStringLiteral("instances"));
        QVERIFY(screen->bodyOf(QStringLiteral("instances")));
        QVERIFY(!screen->bodyOf(QStringLiteral("mailboxes")));
        // Exactly one key is visited, because bodies are built when their entry becomes current
        // and not for the whole list up front.
        QCOMPARE(screen->frameState().visited, QSet<QString>({QStringLiteral("instances")}));

        screen->setExtensionRegistry(&registry);
        // Nothing has been selected explicitly so far, so the current entry follows whichever
        // entry is first, and that is now the leading extension section.
        QCOMPARE(screen->currentKey(), QStringLiteral("ext:account"));
        // Only the body of "account" was built. A count of 2 would mean that "roam" had been built
        // without being shown.
        QCOMPARE(extension->built, 1);
        auto *item = screen->findChild<NavSidebarItem *>(QStringLiteral("settings-entry-instances"));
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
        QTRY_COMPARE(screen->currentKey(), QStringLiteral("instances"));
        auto *instances = screen->findChild<InstancesSection *>();
        QVERIFY(instances);
        QTest::mouseClick(instances->addTile(), Qt::LeftButton);
        QTRY_VERIFY(instances->addInstanceSection() && instances->addInstanceSection()->isVisible());
        QCOMPARE(screen->titleText(), QStringLiteral("添加实例"));
        // The text is typed so that the empty field checked further down proves the add-instance
        // page starts afresh after it has been left.
        QTest::keyClicks(instances->addInstanceSection()->addressField(), QStringLiteral("half"));

        screen->select(QStringLiteral("ext:roam"));
        // One body for "account" plus one for "roam" makes 2. A higher count would mean that
        // "account" was built again.
        QCOMPARE(extension->built, 2);
        screen->select(QStringLiteral("instances"));
        // The same pointer shows that the body was kept while another entry was current, not
        // destroyed and rebuilt.
        QCOMPARE(screen->findChild<InstancesSection *>(), instances);
        // Selecting any entry leaves the add-instance page.
        QVERIFY(!instances->isAdding());
        instances->setAdding(true);
        QVERIFY(instances->addInstanceSection()->addressField()->text().isEmpty());

        screen->select(QStringLiteral("ext:roam"));
        extension->withRoam = false;
        // The same registry is set again on purpose: withRoam is read only when the sections are
        // requested, so this call is what makes the screen notice that the selected section is
        // gone.
        screen->setExtensionRegistry(&registry);
        QCOMPARE(screen->currentKey(), QStringLiteral("ext:account"));
        // The current key changes at once, but the dropped body may be deleted later through the
        // event loop, so its disappearance is polled.
        QTRY_VERIFY(!screen->findChild<QLabel *>(QStringLiteral("fake-body-roam")));
    }

    // Nothing is selected at start, so the first entry is current: an extension's page listed
    // first, also for a new user without any instance (who reaches Instances from the list).
    void firstEntryCurrentAtStart()
    {
        EntryWorld w;
        AppExtensionRegistry registry;
        registry.registerAll({std::make_shared<FakeSectionsExtension>()});
        // The provider has to report that there are no instances before the screen is built;
        // otherwise the test would not show how the screen starts for a user who is known to have
        // none.
        QTRY_VERIFY_WITH_TIMEOUT(w.scope->read(noInstancesProvider), kSettingsScreenWaitMs);
        auto *screen = new SettingsScreen(w.navigation());
        screen->setExtensionRegistry(&registry);
        w.host(screen, QSize(1280, 800));
        settle(w);
        QCOMPARE(screen->currentKey(), QStringLiteral("ext:account"));
        // The instances body must not exist yet, since having no instance does not select that
        // entry by itself.
        QVERIFY(!screen->bodyOf(QStringLiteral("instances")));
        auto *item = screen->findChild<NavSidebarItem *>(QStringLiteral("settings-entry-instances"));
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
        QTRY_COMPARE(screen->currentKey(), QStringLiteral("instances"));
    }

    // Narrow: the list, then the body; back closes the sub-page, then the add-instance page,
    // then shows the list. Esc and the mouse's back button step back too.
    void narrowBackSteps()
    {
        EntryWorld w;
        AppExtensionRegistry none;
        auto *screen = new SettingsScreen(w.navigation());
        screen->setExtensionRegistry(&none);
        // At 700 pixels the screen uses its narrow layout, while the 1280 of the other screen
        // tests gives the wide one.
        w.host(screen, QSize(700, 800));
        QVERIFY(!screen->isWide());
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("settings-category-list")));
        // In the narrow layout no body is built until an entry is opened, unlike the wide layout,
        // which builds the first one at once.
        QVERIFY(!screen->findChild<InstancesSection *>());
        auto *tile = screen->findChild<NavSidebarItem *>(QStringLiteral("settings-tile-notifications"));
        // The list stands alone here with no body beside it, so no tile is marked as selected.
        QVERIFY(tile && !tile->isSelected());
        QTest::mouseClick(tile, Qt::LeftButton);
        QTRY_VERIFY(screen->frameState().detailOpen);
        QCOMPARE(screen->titleText(), QStringLiteral("通知"));
        screen->openPush();
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("settings-push-page")));
        QVERIFY(screen->findChild<PushSection *>()); // no extension: the application's own relay page
        QCOMPARE(screen->titleText(), QStringLiteral("后台推送"));
        // The key is sent to the screen itself. One press closes only the push page and leaves the
        // notifications body open, which the check of detailOpen confirms.
        QTest::keyClick(screen, Qt::Key_Escape);
        QTRY_VERIFY(!screen->frameState().pushOpen);
        QVERIFY(screen->frameState().detailOpen);

        screen->select(QStringLiteral("instances"));
        screen->openAddInstance();
        auto *instances = screen->findChild<InstancesSection *>();
        QVERIFY(instances && instances->isAdding());
        // Alt+Left is a further way to step back. It is tried on the add-instance page, so that
        // page closes while the instances body stays.
        QTest::keyClick(screen, Qt::Key_Left, Qt::AltModifier);
        QTRY_VERIFY(!screen->frameState().addingInstance);
        // The frame state and the section each hold their own flag for the add-instance page, so
        // both have to be checked after a back step.
        QVERIFY(!instances->isAdding());
        QTest::mouseClick(screen, Qt::BackButton);
        QTRY_VERIFY(!screen->frameState().detailOpen);
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("settings-category-list")));
    }

    // Adding an instance inside the frame: the probe, back to the list, "Add and sign in".
    void addInstanceInFrame()
    {
        EntryWorld w;
        AppExtensionRegistry none;
        auto *screen = new SettingsScreen(w.navigation());
        screen->setExtensionRegistry(&none);
        w.host(screen, QSize(1280, 800));
        auto *instances = screen->findChild<InstancesSection *>();
        QVERIFY(instances);
        QTRY_VERIFY(instances->addTile());
        screen->openAddInstance();
        AddInstanceSection *add = instances->addInstanceSection();
        QVERIFY(add);
        QTest::keyClicks(add->addressField(), w.server.apiBase());
        add->testButton()->click();
        // The add button becomes enabled only after the probe has succeeded, so this wait also
        // marks the end of the server round trip.
        QTRY_VERIFY_WITH_TIMEOUT(add->addButton()->isEnabled(), kSettingsScreenWaitMs);
        QCOMPARE(w.server.orvale().requestsTo(QStringLiteral("/setting/websiteConfig")).size(), 1);
        // The probe runs under a reserved profile id. Once it is over, neither the runtime
        // registry nor the config repository may still hold anything under that id.
        QVERIFY(!w.scope->read(runtimeRegistryProvider)->peekRuntime(ConfigRepository::probeProfileId));
        QVERIFY(!w.scope->read(configRepositoryProvider)->peek(ConfigRepository::probeProfileId));
        // The connected card's labels follow the language.
        for (QLabel *label : add->connectedCard()->findChildren<QLabel *>(QStringLiteral("add-instance-row-label")))
            QVERIFY2(!label->text().isEmpty(), "label");

        auto *back = add->findChild<QPushButton *>(QStringLiteral("add-instance-back"));
        QVERIFY(back);
        // The page's own back button has to close the page in the section and also restore the
        // screen's title, so both sides are checked.
        back->click();
        QVERIFY(!instances->isAdding());
        QCOMPARE(screen->titleText(), QStringLiteral("实例"));

        screen->openAddInstance();
        // The section pointer is fetched again because leaving the page ended the earlier one's
        // use. The address must be typed again too, since a reopened page starts with an empty
        // field.
        add = instances->addInstanceSection();
        QTest::keyClicks(add->addressField(), w.server.apiBase());
        add->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(add->addButton()->isEnabled(), kSettingsScreenWaitMs);
        add->addButton()->click();
        // The recorded navigation is the last visible effect of adding, so the stored profile can
        // be read from the database right after it.
        QTRY_COMPARE_WITH_TIMEOUT(w.visited.size(), 1, kSettingsScreenWaitMs);
        QVERIFY(!screen->frameState().addingInstance);
        const QList<Profile> profiles = syncWait(w.data->database->profileDao().allProfiles(), kSettingsScreenWaitMs);
        QCOMPARE(profiles.size(), 1);
        // The profile's id is generated while adding, so the expected route is put together from
        // the stored row.
        QCOMPARE(w.visited[0], QStringLiteral("/login/") + profiles[0].id + QStringLiteral("?next=settings"));
    }

    // Hosts the section alone, without the settings screen around it, sets the window to English
    // and checks the labels on the card that appears after a successful probe.
    void addInstanceCapabilityRowsStayChinese()
    {
        EntryWorld w;
        auto *holder = new QWidget();
        auto *add = new AddInstanceSection({}, [] {}, w.navigation(), holder);
        // The section stays hidden until the window's language is set, so it is shown for the
        // first time with the intended language already active.
        add->hide();
        QWidget *window = w.host(holder);
        setActiveLanguage(window, QStringLiteral("en"));
        add->show();
        add->addressField()->setText(w.server.apiBase());
        add->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(add->config().has_value(), kSettingsScreenWaitMs);
        QStringList labels;
        for (QLabel *label : add->connectedCard()->findChildren<QLabel *>(QStringLiteral("add-instance-row-label")))
            labels << label->text();
        QCOMPARE(labels, QStringList({"发信", "注册", "附件域名", "域名"})); // Chinese in both languages
    }

    // An address that answers with a web page (a site's front page, a gateway's error page, the
    // server without its "/api") fails the test with a short reason: the answer's status and
    // that it is not an orvale API, never the page's markup.
    void addInstanceWebPageSaidInShort_data()
    {
        QTest::addColumn<QString>("fault"); // "" for the server's root instead of its API
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a front page, 200") << "html-200" << "en"
                                           << "This address answers with a web page (HTTP 200), not an orvale API";
        QTest::newRow("a gateway's page, 502") << "html-502" << "en"
                                               << "This address answers with a web page (HTTP 502), not an orvale API";
        // The empty fault name selects the other path in the test body: no fault is set, and the
        // server's own answer at its root supplies the 404.
        QTest::newRow("the server's root, 404") << "" << "en"
                                                << "This address answers with a web page (HTTP 404), not an orvale API";
        QTest::newRow("a front page, Chinese") << "html-200" << "zh" << "这个地址返回的是网页（HTTP 200），不是 orvale 接口";
    }
    // Points the section at an address that answers with a page, runs the connection test and
    // compares the whole error text, so any extra text taken from the page would fail the
    // comparison.
    void addInstanceWebPageSaidInShort()
    {
        QFETCH(QString, fault);
        QFETCH(QString, language);
        QFETCH(QString, reason);
        EntryWorld w;
        auto *holder = new QWidget();
        auto *add = new AddInstanceSection({}, [] {}, w.navigation(), holder);
        add->hide();
        QWidget *window = w.host(holder);
        setActiveLanguage(window, language);
        add->show();
        QString address = w.server.apiBase();
        if (fault.isEmpty()) {
            // Clearing the path keeps scheme, host and port, so the request reaches the same fake
            // server but outside its API prefix.
            QUrl root(address);
            root.setPath(QString());
            address = root.toString();
        } else {
            // The result of faultNamed() is dereferenced directly, so a row may only use a fault
            // name that function knows.
            w.server.orvale().setFault(QStringLiteral("/setting/websiteConfig"), *FakeOrvale::faultNamed(fault));
        }
        QTest::keyClicks(add->addressField(), address);
        QTest::mouseClick(add->testButton(), Qt::LeftButton);
        // isHidden() tests the card's own hidden flag, so the result does not depend on whether
        // its parents are on screen.
        QTRY_VERIFY_WITH_TIMEOUT(!add->errorCard()->isHidden(), kSettingsScreenWaitMs);
        const QString text = plainTextOf(add->findChild<QLabel *>(QStringLiteral("add-instance-error-text")));
        QCOMPARE(text, reason);
        QVERIFY(!add->addButton()->isEnabled());
    }

    // Each row combines a sign-in state with a sync state and gives the expected text in both
    // languages.
    void statusTexts_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("overview"); // 0 none, 1 waiting, 2 synced, 3 syncing
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // The sync state is 3, syncing, yet the sign-in text is expected: a missing sign-in takes
        // precedence over whatever the sync row says.
        QTest::newRow("needs sign-in") << false << 3 << "Needs sign-in" << "需要重新登录";
        // No sync row at all gives "Syncing" without an ellipsis, while a row that is actually
        // syncing gives "Syncing…". The two cases differ only in that character.
        QTest::newRow("no row") << true << 0 << "Syncing" << "正在同步";
        QTest::newRow("waiting") << true << 1 << "Waiting" << "等待中";
        QTest::newRow("last sync") << true << 2 << "Last sync: " << "上次同步：";
        QTest::newRow("syncing") << true << 3 << "Syncing…" << "同步中…";
    }
    void statusTexts()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, overview);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        Profile p;
        p.id = QStringLiteral("p");
        // For the status text, signed in means that the profile has a user id and an email; no
        // token is involved here.
        if (signedIn) {
            p.userId = 1;
            p.email = QStringLiteral("a@b.c");
        }
        std::optional<SyncOverview> row;
        if (overview > 0) {
            // A default row that is neither syncing nor has a last success is the waiting case.
            // Values 2 and 3 each add one fact to it.
            row = SyncOverview();
            row->syncing = overview == 3;
            if (overview == 2)
                row->lastSuccessAt = QDateTime::currentDateTimeUtc();
        }
        FakeClock clock;
        QVERIFY(instanceStatusText(p, row, false, clock).startsWith(english));
        QVERIFY(instanceStatusText(p, row, true, clock).startsWith(chinese));
        // The prefix check alone would accept "Syncing…" where "Syncing" is expected, so the exact
        // text is compared as well. Value 2 is left out because its text continues after the
        // prefix.
        if (overview != 2)
            QCOMPARE(instanceStatusText(p, row, false, clock), english);
    }

    // The tiles: marks, the extra sign-in button, the menu of the current profile.
    void instanceTiles()
    {
        EntryWorld w;
        Profile signedIn = w.store(w.demoProfile(true));
        Profile other;
        // No user id or email is set on this profile, which is what makes its tile ask for a
        // sign-in.
        other.id = QStringLiteral("p2");
        other.baseUrl = w.server.apiBase();
        other.name = QStringLiteral("Other");
        w.store(other);
        syncWait(w.data->prefsStore->setActiveProfileId(QStringLiteral("p1")), kSettingsScreenWaitMs);
        auto *section = new InstancesSection({}, w.navigation());
        w.host(section);
        QTRY_VERIFY_WITH_TIMEOUT((settle(w), section->tiles().size() == 2), kSettingsScreenWaitMs);
        // The tiles can appear before the active profile is known to them, so the current mark
        // gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT((settle(w), section->tileOf(QStringLiteral("p1"))->showsCurrentMark()), kSettingsScreenWaitMs);
        InstanceTile *current = section->tileOf(QStringLiteral("p1"));
        QVERIFY(!current->signInButton());
        QVERIFY(!current->menuActions().contains(QStringLiteral("activate")));
        InstanceTile *needs = section->tileOf(QStringLiteral("p2"));
        QVERIFY(needs->showsErrorMark());
        QVERIFY(needs->subtitleText().startsWith(QStringLiteral("需要重新登录")));
        // Only a profile that is not current offers "activate"; the comparison also fixes the
        // order of the menu.
        QCOMPARE(needs->menuActions(), QStringList({"activate", "relogin", "rename", "clear-attachments", "signout", "delete"}));
        needs->signInButton()->click();
        // value(0) yields an empty string when nothing was visited, so a missing navigation fails
        // the comparison instead of reading past the end of the list.
        QCOMPARE(w.visited.value(0), QStringLiteral("/login/p2?next=settings"));
        Q_UNUSED(signedIn);

        // Rename: the text is trimmed and stored.
        TextDialog::setNextAnswer(QStringLiteral("  Work  "));
        // The answer has to be set before the action runs, because the dialog takes it in place of
        // user input.
        section->runAction(QStringLiteral("p2"), QStringLiteral("rename"));
        // The tile is looked up again on each poll and checked for null, since the list may be
        // refreshed while the new name arrives.
        QTRY_VERIFY_WITH_TIMEOUT((settle(w), section->tileOf(QStringLiteral("p2")) &&
                                                 section->tileOf(QStringLiteral("p2"))->titleText() == QStringLiteral("Work")),
                                 kSettingsScreenWaitMs);
        QCOMPARE(TextDialog::lastRequest().initialText, QStringLiteral("Other"));
    }

    // A cancelled confirmation changes nothing; sign-out with a failing server logout still
    // signs out locally and keeps the cached files.
    void signOut()
    {
        EntryWorld w;
        // Test mode redirects the standard paths to separate test locations, so the user's own
        // cache is not touched. It is switched on before the attachment cache is read and asked
        // for a folder.
        QStandardPaths::setTestModeEnabled(true);
        w.store(w.demoProfile(true));
        // The token comes from the fake server itself, so the later logout belongs to a session
        // that server issued.
        syncWait(w.data->tokenStore->write(QStringLiteral("p1"), w.server.orvale().issueToken(w.demo.userId)), kSettingsScreenWaitMs);
        auto cache = w.scope->read(attachmentCacheProvider);
        const QString folder = cache->directoryForNow(QStringLiteral("p1"), 1);
        auto *section = new InstancesSection({}, w.navigation());
        w.host(section);
        QTRY_VERIFY_WITH_TIMEOUT((settle(w), section->tiles().size() == 1), kSettingsScreenWaitMs);

        QuestionDialog::setNextAnswer(false);
        section->runAction(QStringLiteral("p1"), QStringLiteral("signout"));
        QTRY_VERIFY(QuestionDialog::lastQuestion().text.startsWith(QStringLiteral("退出「Demo」")));
        // There is no event to wait for when nothing should happen, so the event loop gets a turn
        // first. A sign-out started in spite of the refusal would then have a chance to show.
        QTest::qWait(0);
        settle(w);
        QVERIFY(syncWait(w.data->tokenStore->read(QStringLiteral("p1")), kSettingsScreenWaitMs).has_value());

        w.server.orvale().setFault(QStringLiteral("/logout"), FakeOrvale::Fault::ServerErrorPlain);
        QuestionDialog::setNextAnswer(true);
        section->runAction(QStringLiteral("p1"), QStringLiteral("signout"));
        // The token is read from the store again on each poll, because the local sign-out finishes
        // only after the server call has failed.
        QTRY_VERIFY_WITH_TIMEOUT(!syncWait(w.data->tokenStore->read(QStringLiteral("p1")), kSettingsScreenWaitMs).has_value(), kSettingsScreenWaitMs);
        // The tile stays in the list and turns to its error mark: signing out ends the session but
        // keeps the profile.
        QTRY_VERIFY_WITH_TIMEOUT((settle(w), section->tileOf(QStringLiteral("p1")) &&
                                                 section->tileOf(QStringLiteral("p1"))->showsErrorMark()),
                                 kSettingsScreenWaitMs);
        // A count of 1 shows two things: the cancelled attempt sent no request, and the failed
        // logout was not repeated.
        QCOMPARE(w.server.orvale().requestsTo(QStringLiteral("/logout")).size(), 1);
        QVERIFY(QDir(folder).exists());
    }

    // Remove: the server session ends first, then no token, row or cache folder remains.
    void remove()
    {
        EntryWorld w;
        QStandardPaths::setTestModeEnabled(true);
        w.store(w.demoProfile(true));
        syncWait(w.data->tokenStore->write(QStringLiteral("p1"), w.server.orvale().issueToken(w.demo.userId)), kSettingsScreenWaitMs);
        auto cache = w.scope->read(attachmentCacheProvider);
        const QString folder = cache->directoryForNow(QStringLiteral("p1"), 1);
        auto *section = new InstancesSection({}, w.navigation());
        w.host(section);
        QTRY_VERIFY_WITH_TIMEOUT((settle(w), section->tiles().size() == 1), kSettingsScreenWaitMs);
        QuestionDialog::setNextAnswer(true);
        section->runAction(QStringLiteral("p1"), QStringLiteral("delete"));
        // The parent of the returned folder is what has to disappear, so removing only the inner
        // folder would not pass.
        const QString profileFolder = QFileInfo(folder).path();
        // Seeing the folder here proves that the wait below observes a real removal and not a
        // folder that was never created.
        QVERIFY(QDir(profileFolder).exists());
        // The logout, token and row checks that follow are not polled, so they rely on those steps
        // being done by the time the folder is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(profileFolder).exists(), kSettingsScreenWaitMs);
        const auto logouts = w.server.orvale().requestsTo(QStringLiteral("/logout"));
        QCOMPARE(logouts.size(), 1);
        QCOMPARE(logouts[0].method, QByteArray("DELETE"));
        QVERIFY(!syncWait(w.data->tokenStore->read(QStringLiteral("p1")), kSettingsScreenWaitMs).has_value());
        QVERIFY(syncWait(w.data->database->profileDao().allProfiles(), kSettingsScreenWaitMs).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT((settle(w), section->tiles().isEmpty()), kSettingsScreenWaitMs);
        // With no instance left, the add tile changes its title to ask for the first one.
        QCOMPARE(section->findChild<SettingsTile *>(QStringLiteral("instances-add"))->titleLabel()->text(),
                 QStringLiteral("添加第一个实例"));
    }
};

// The tests create widgets, so a QApplication has to exist before the test object runs. The value
// returned by qExec() becomes the exit code, which is non-zero when a test fails.
LETTRA_TEST_CUSTOM_MAIN(tst_settings_screen)
{
    QApplication app(argc, argv);
    TestSettingsScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_screen.moc"
