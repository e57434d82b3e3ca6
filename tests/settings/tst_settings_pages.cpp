// The Mailboxes and About sections and the attachment cache screen: mailbox actions against the
// fake orvale server, the version facts and update rows, and the cache list with its deletes.

#include "entry_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/error/app_exception.h"
#include "core/storage/attachment_cache.h"
#include "core/storage/token_store.h"
#include "data/repositories/attachment_repository.h"
#include "core/update/update_manifest.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/text_dialog.h"
#include "extension/ui/settings_group.h"
#include "features/settings/about_values.h"
#include "features/settings/mailbox_actions.h"
#include "features/settings/ui/attachment_cache_screen.h"
#include "features/settings/ui/sections/about_section.h"
#include "features/settings/ui/sections/mailboxes_section.h"
#include "instance/runtime_registry.h"
#include "platform/async/wait.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "support/lettra_test_main.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int kPagesWaitMs = 30000;

// Delivers pending provider changes first and then the widget events that follow from them. Placed
// inside polling conditions, it runs again on each retry.
void settlePages(EntryWorld &w)
{
    w.scope->flush();
    QCoreApplication::processEvents();
}

// No message area and no current message both give an empty string, so a test can check for
// silence without null checks.
QString shownMessage(QWidget *window)
{
    MessageArea *area = MessageArea::of(window);
    return area && area->current() ? area->current()->text() : QString();
}

// A signed-in demo instance whose stored mailboxes come from the fake server, with renaming
// and deleting available, shown in a Mailboxes section.
struct MailboxWorld {
    // Declared first, so it is destroyed after the other members, which were filled from its scope
    // and server.
    EntryWorld w;
    Profile profile;
    MailboxesSection *section = nullptr;
    QWidget *window = nullptr;
    // Filled by the opener lambda, which captures this. The struct must therefore stay where it
    // was built and not be copied or moved.
    QList<QUrl> opened;

    // Builds the instance in the order a sign-in would: profile, token, live runtime,
    // capabilities, configuration, mailbox list. The section comes last so that it finds all of
    // this in place, and the waits at the end make sure it has drawn it.
    explicit MailboxWorld(const WebsiteConfig &config = {})
    {
        profile = w.store(w.demoProfile(true));
        // The token is written before ensureReady(), so the runtime starts for an instance that is
        // already signed in.
        syncWait(w.data->tokenStore->write(profile.id, w.server.orvale().issueToken(w.demo.userId)), kPagesWaitMs);
        syncWait(w.scope->read(runtimeRegistryProvider)->ensureReady(profile), kPagesWaitMs);
        // Marked by hand so that no probing of the server is needed; without these the section
        // would not be sure to offer the actions the tests run.
        InstanceCapabilities caps;
        caps.hasAccountRename = ProbeState::available;
        caps.hasAccountDelete = ProbeState::available;
        caps.hasAccountAdd = ProbeState::available;
        syncWait(w.scope->read(capabilityRepositoryProvider)->save(profile.id, caps), kPagesWaitMs);
        // The domains and the prefix minimum come from the test's argument, which is how
        // addMailbox() varies them.
        w.scope->read(configRepositoryProvider)->seed(profile.id, config);
        syncWait(w.scope->read(accountRepositoryProvider)->refresh(profile), kPagesWaitMs);
        section = new MailboxesSection(w.navigation(), [this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        window = w.host(section);
        // Two are needed because index 0 is the primary mailbox and secondId() takes index 1.
        QTRY_VERIFY_WITH_TIMEOUT((settlePages(w), mailboxes().size() >= 2), kPagesWaitMs);
        // The section has drawn the stored mailboxes with their capabilities.
        QTRY_VERIFY_WITH_TIMEOUT((settlePages(w), section->actionsOf(profile.id, secondId()).contains(QStringLiteral("delete"))),
                                 kPagesWaitMs);
    }

    // Reads what the provider holds at this moment and gives an empty list while it has no value,
    // so callers poll until the list is as expected.
    QList<MailboxAccount> mailboxes() { return w.scope->read(mailboxesProvider(profile.id)).valueOr({}); }
    // value(1) gives a default account instead of failing when the list is too short; the
    // constructor's waits rule that out for the tests.
    qint64 secondId() { return mailboxes().value(1).accountId; }
    SettingsGroup *group() { return section->findChild<SettingsGroup *>(QStringLiteral("mailboxes-group-p1")); }
};

// A downloaded attachment of profile "p1", its file in the cache folder.
MailAttachment addDownload(EntryWorld &w, qint64 attId, qint64 mailId, const QString &name, qint64 size)
{
    // The row is inserted first, then the file is written, and then the row is marked as
    // downloaded with the file's path. Marking needs the row to exist, and the screen's usage
    // figure needs the file on disk.
    MailAttachment a;
    a.attId = attId;
    a.emailId = mailId;
    a.filename = name;
    a.size = size;
    syncWait(w.data->database->mailDao().upsertAttachments(QStringLiteral("p1"), mailId, {a}), kPagesWaitMs);
    const QString folder = w.scope->read(attachmentCacheProvider)->directoryForNow(QStringLiteral("p1"), mailId);
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    file.open(QIODevice::WriteOnly);
    // The file really has the given size, so the sizes reported by the screen can be worked out
    // from the test's numbers.
    file.write(QByteArray(int(size), 'x'));
    file.close();
    syncWait(w.data->database->mailDao().markAttachmentDownloaded(QStringLiteral("p1"), attId, file.fileName()), kPagesWaitMs);
    // The profile id and path are filled in only on the returned copy, after the database calls,
    // so that tests can check the file through localPath.
    a.profileId = QStringLiteral("p1");
    a.localPath = file.fileName();
    return a;
}

class FakeAboutExtension : public AppExtension {
public:
    QString id() const override { return QStringLiteral("test.about"); }
    std::optional<QString> appDisplayName() const override { return QStringLiteral("Tavrin Mail Pro"); }
    // Gives a builder and not a widget: the card is created when the section asks for it and
    // belongs to the parent it passes in. The object name is how the test finds it.
    QList<ViewBuilder> aboutExtras() const override
    {
        return {[](QWidget *parent) -> QWidget * {
            auto *card = new QLabel(QStringLiteral("brand"), parent);
            card->setObjectName(QStringLiteral("fake-about-card"));
            return card;
        }};
    }
};
} // namespace

class TestSettingsPages : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. The prepared dialog answers are static, so
    // one left unused would otherwise answer a dialog in the next case.
    void init()
    {
        QuestionDialog::clearNextAnswer();
        TextDialog::clearNextAnswer();
    }

    // ---- Mailboxes ----------------------------------------------------------------------------

    void newAddress_data()
    {
        // The address column is filled in for refused rows as well, because the composed address
        // is returned along with the error.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<int>("minPrefix");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");
        const QStringList two{"@a.com", "@b.com"};
        // The blanks are trimmed and the first entry of the list is appended, since the test
        // passes -1 as the chosen domain.
        QTest::newRow("first entry appended") << " jo " << two << 1 << "jo@a.com" << "";
        // "jo" has two characters and three are required. The address is still composed; only the
        // error stops it.
        QTest::newRow("prefix too short") << "jo" << two << 3 << "jo@a.com" << "Prefix must be at least 3 characters";
        // Entries are appended exactly as they are. "a.com" without its "@" gives "joa.com", which
        // is then refused as an address.
        QTest::newRow("entry without @") << "jo" << QStringList{"a.com"} << 1 << "joa.com" << "That is not a valid email address";
        QTest::newRow("no domains, no @") << "jo" << QStringList{} << 1 << "jo" << "That is not a valid email address";
        QTest::newRow("no domains, full") << "x@y.org" << QStringList{} << 1 << "x@y.org" << "";
    }
    void newAddress()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, domains);
        QFETCH(int, minPrefix);
        // The -1 stands for no chosen domain, and the final false selects the English texts that
        // the rows expect.
        const MailboxRules::NewAddress result = MailboxRules::newAddress(input, domains, -1, minPrefix, false);
        QTEST(result.address, "address");
        QTEST(result.error, "error");
    }

    void newName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("unchanged");
        // Both sides of the limit: 30 characters pass and 31 are refused.
        QTest::newRow("30 sent") << QString(30, QLatin1Char('n')) << "" << false;
        QTest::newRow("31 refused") << QString(31, QLatin1Char('n')) << "Name must be at most 30 characters" << false;
        QTest::newRow("blank") << "   " << "Name cannot be empty" << false;
        // The name is trimmed before it is compared with the current "Work". Being unchanged is
        // not an error, so the two results are reported separately.
        QTest::newRow("same after trim") << "  Work " << "" << true;
    }
    void newName()
    {
        QFETCH(QString, text);
        const MailboxRules::NewName name = MailboxRules::newName(text, QStringLiteral("Work"), false);
        QTEST(name.error, "error");
        QTEST(name.unchanged, "unchanged");
    }

    // The add dialog against the fake server: the composed address, the prefix check, 400 turns
    // it into human-check mode, 403 marks adding denied for the instance.
    void addMailbox_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("minPrefix");
        QTest::addColumn<int>("fault"); // 0 none, 400, 403
        QTest::addColumn<int>("requests");
        QTest::newRow("domain appended") << " jo " << 1 << 0 << 1;
        // The prefix check fails in the dialog, so the server must see no request at all.
        QTest::newRow("prefix text, no request") << "jo" << 3 << 0 << 0;
        QTest::newRow("400 human check") << "jo" << 1 << 400 << 1;
        QTest::newRow("403 denied") << "jo" << 1 << 403 << 1;
    }
    void addMailbox()
    {
        QFETCH(QString, input);
        QFETCH(int, minPrefix);
        QFETCH(int, fault);
        QFETCH(int, requests);
        WebsiteConfig config;
        config.domainList = {QStringLiteral("@a.com"), QStringLiteral("@b.com")};
        config.minEmailPrefix = minPrefix;
        MailboxWorld m(config);
        // Set up after the world is built and before the dialog opens, so the fault meets the add
        // request and not the constructor's own calls.
        if (fault == 400)
            m.w.server.orvale().scriptReply(QStringLiteral("/account/add"), fakeEnvelope(400, QStringLiteral("需要人机验证")));
        if (fault == 403)
            m.w.server.orvale().setFault(QStringLiteral("/account/add"), FakeOrvale::Fault::Forbidden);
        m.section->openAdd(QStringLiteral("p1"));
        // A guarded pointer, because the dialog may delete itself once the mailbox has been added.
        // It then turns null, which the wait below accepts as finished.
        QPointer<AddMailboxDialog> dialog = AddMailboxDialog::current();
        QVERIFY(dialog);
        QVERIFY(dialog->domains());
        dialog->input()->setText(input);
        // submit() is called directly, so the input check has to be part of it and not of the
        // button.
        dialog->submit();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isBusy(), kPagesWaitMs);
        const auto sent = m.w.server.orvale().requestsTo(QStringLiteral("/account/add"));
        QCOMPARE(sent.size(), requests);
        // The body carries the composed address and nothing else. Both rows of input, " jo " and
        // "jo", must end up as the same address.
        if (requests)
            QCOMPARE(QJsonDocument::fromJson(sent[0].body).object(), QJsonObject({{"email", "jo@a.com"}}));
        // On success the dialog is gone, so the test returns before the checks below, which need
        // it open.
        if (fault == 0 && requests) {
            QTRY_COMPARE_WITH_TIMEOUT(shownMessage(m.window), QStringLiteral("已添加 jo@a.com"), kPagesWaitMs);
            QVERIFY(!AddMailboxDialog::current());
            return;
        }
        QVERIFY(dialog && dialog->isVisible());
        if (fault == 0)
            QCOMPARE(dialog->errorText(), QStringLiteral("前缀至少 3 个字符"));
        if (fault == 400) {
            // After the 400 the dialog stays open and swaps its buttons: the one that opens the
            // website takes the place of Submit.
            QVERIFY(dialog->humanCheck() && dialog->webButton()->isVisible() && !dialog->submitButton()->isVisible());
            // In this mode another submit must not reach the server. The count below is still 1,
            // from the first attempt.
            dialog->submit();
            dialog->webButton()->click();
            QCOMPARE(m.w.server.orvale().requestsTo(QStringLiteral("/account/add")).size(), 1);
            // The site's root, not its "/api" address.
            QCOMPARE(m.opened, QList<QUrl>({QUrl(m.w.server.hostRoot())}));
        }
        if (fault == 403) {
            // The refusal is explained in the dialog while it stays open; the change to the
            // section is checked once it has been closed.
            QCOMPARE(dialog->errorText(), QStringLiteral("该账号没有添加邮箱的权限，请联系管理员"));
            dialog->reject();
            // The group is looked up again on each try, because the section may redraw it when the
            // capability changes. The add button has to be gone from whichever group is shown.
            QTRY_VERIFY_WITH_TIMEOUT((settlePages(m.w), !m.group()->findChild<QPushButton *>(QStringLiteral("mailboxes-add"))), kPagesWaitMs);
            // The denial is kept as a capability of this instance, not only in the dialog, so the
            // section and later dialogs can rely on it.
            QCOMPARE(m.w.scope->read(capabilitiesProvider(QStringLiteral("p1"))).valueOr({}).hasAccountAdd, ProbeState::denied);
        }
        if (dialog)
            dialog->reject();
    }

    // Rename sends a changed name of at most 30 characters and nothing otherwise.
    void renameMailbox_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("requests");
        QTest::newRow("30 sent") << QString(30, QLatin1Char('r')) << 1;
        QTest::newRow("31 refused") << QString(31, QLatin1Char('r')) << 0;
        // An empty answer in this row stands for the mailbox's current name, which is known only
        // once the mailboxes have been loaded.
        QTest::newRow("unchanged") << QString() << 0;
    }
    void renameMailbox()
    {
        QFETCH(QString, answer);
        QFETCH(int, requests);
        MailboxWorld m;
        const qint64 id = m.secondId();
        QVERIFY(m.section->actionsOf(QStringLiteral("p1"), id).contains(QStringLiteral("rename")));
        const MailboxAccount box = m.mailboxes().value(1);
        // Must be set before the action runs, since the dialog takes the prepared answer instead
        // of waiting for a user.
        TextDialog::setNextAnswer(answer.isEmpty() ? box.name : answer);
        m.section->runAction(QStringLiteral("p1"), id, QStringLiteral("rename"));
        // Shows that the rename dialog was really asked. Without this, the rows that expect no
        // request could pass because nothing happened at all.
        QTRY_VERIFY(TextDialog::lastRequest().title == QStringLiteral("改名"));
        if (requests) {
            // First the request, then the new name in the list: the second wait shows that the
            // stored mailboxes followed the server's change.
            QTRY_COMPARE_WITH_TIMEOUT(m.w.server.orvale().requestsTo(QStringLiteral("/account/setName")).size(), 1, kPagesWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT((settlePages(m.w), m.mailboxes().value(1).name == answer), kPagesWaitMs);
        } else {
            // There is no event to wait for when nothing should be sent, so a pause gives a wrong
            // request time to arrive.
            QTest::qWait(50);
            QCOMPARE(m.w.server.orvale().requestsTo(QStringLiteral("/account/setName")).size(), 0);
        }
        if (answer.size() == 31)
            QTRY_COMPARE(shownMessage(m.window), QStringLiteral("名字最多 30 个字符"));
    }

    // Deleting the mailbox the open list is restricted to moves the list to the whole instance;
    // without a live runtime nothing is sent and the failure is said, never "Deleted".
    void deleteMailbox_data()
    {
        QTest::addColumn<bool>("runtime");
        QTest::newRow("live") << true;
        QTest::newRow("no runtime") << false;
    }
    void deleteMailbox()
    {
        QFETCH(bool, runtime);
        MailboxWorld m;
        const qint64 id = m.secondId();
        // Read before the delete, because the success message names the address and the mailbox is
        // no longer in the list by then.
        const QString email = m.mailboxes().value(1).email;
        // Puts the app on a mail list restricted to the mailbox that is about to be deleted, which
        // is the case that needs a move.
        m.w.location = QStringLiteral("/mail/p1?account=") + QString::number(id);
        // Only ensureRuntime is replaced, by one that reports failure. The other services stay
        // real, so a request sent in spite of it would reach the fake server and be counted.
        if (!runtime)
            m.section->setServicesOf([](ProviderScope &scope) {
                MailboxActionServices s = MailboxActionServices::of(scope);
                s.ensureRuntime = [](Profile) -> QCoro::Task<bool> { co_return false; };
                return s;
            });
        // Stands for the user confirming the question, and has to be set before the action asks
        // it.
        QuestionDialog::setNextAnswer(true);
        m.section->runAction(QStringLiteral("p1"), id, QStringLiteral("delete"));
        if (runtime) {
            QTRY_COMPARE_WITH_TIMEOUT(shownMessage(m.window), QStringLiteral("已删除 ") + email, kPagesWaitMs);
            // One navigation, to the same instance without the account parameter. Staying on the
            // old address would leave the list restricted to a mailbox that no longer exists.
            QCOMPARE(m.w.visited, QStringList({QStringLiteral("/mail/p1")}));
            QCOMPARE(m.w.server.orvale().requestsTo(QStringLiteral("/account/delete")).size(), 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(shownMessage(m.window), QStringLiteral("连不上这台实例，请重新登录后再试"), kPagesWaitMs);
            // The mailbox still exists, so the open list must stay where it was.
            QVERIFY(m.w.visited.isEmpty());
            QCOMPARE(m.w.server.orvale().requestsTo(QStringLiteral("/account/delete")).size(), 0);
        }
    }

    // A section closed while the server holds its answer: no crash, no late message.
    void closedWhileStalled()
    {
        MailboxWorld m;
        m.w.server.orvale().setFault(QStringLiteral("/account/delete"), FakeOrvale::Fault::Stall);
        QuestionDialog::setNextAnswer(true);
        m.section->runAction(QStringLiteral("p1"), m.secondId(), QStringLiteral("delete"));
        // The section is deleted only after the request has arrived, so that it really closes in
        // the middle of the action.
        QTRY_COMPARE_WITH_TIMEOUT(m.w.server.orvale().requestsTo(QStringLiteral("/account/delete")).size(), 1, kPagesWaitMs);
        delete m.section;
        // The order matters: the answer is let go after the section is gone, so whatever handles
        // it has to cope with the missing section.
        m.w.server.releaseStalls();
        QTest::qWait(100);
        // The window outlives the section, so a late message would still have a place to appear
        // and be noticed here.
        QVERIFY(shownMessage(m.window).isEmpty());
        QVERIFY(m.w.visited.isEmpty());
    }

    // Pin sends the request; the primary mailbox offers neither pin nor delete.
    void pinAndPrimary()
    {
        MailboxWorld m;
        // The list starts with the primary mailbox, so index 0 is the one with the shorter set of
        // actions.
        const qint64 primary = m.mailboxes().value(0).accountId;
        QCOMPARE(m.section->actionsOf(QStringLiteral("p1"), primary), QStringList({"rename"}));
        const qint64 id = m.secondId();
        // Compared as a whole list, so an extra action or a changed order fails as well.
        QCOMPARE(m.section->actionsOf(QStringLiteral("p1"), id), QStringList({"rename", "pin", "delete"}));
        m.section->runAction(QStringLiteral("p1"), id, QStringLiteral("pin"));
        QTRY_COMPARE_WITH_TIMEOUT(m.w.server.orvale().requestsTo(QStringLiteral("/account/setAsTop")).size(), 1, kPagesWaitMs);
    }

    // A signed-out instance says why and offers no add button; no profiles → the first-instance tile.
    void blockingAndEmpty()
    {
        EntryWorld w;
        auto *section = new MailboxesSection(w.navigation());
        w.host(section);
        QTRY_VERIFY((settlePages(w), section->findChild<QWidget *>(QStringLiteral("mailboxes-first-instance"))));
        // The profile is added while the section is on screen, so the group has to appear by
        // itself, without building the section again.
        w.store(w.demoProfile(false));
        QTRY_VERIFY_WITH_TIMEOUT((settlePages(w), section->findChild<SettingsGroup *>(QStringLiteral("mailboxes-group-p1"))), kPagesWaitMs);
        auto *group = section->findChild<SettingsGroup *>(QStringLiteral("mailboxes-group-p1"));
        QVERIFY(!group->findChild<QPushButton *>(QStringLiteral("mailboxes-add")));
        // The label with the reason is not looked up by name, so all labels of the group are
        // searched for its text.
        bool said = false;
        for (QLabel *label : group->findChildren<QLabel *>())
            said |= label->text().contains(QStringLiteral("需要先登录这台实例"));
        QVERIFY(said);
    }

    // ---- About --------------------------------------------------------------------------------

    void versionFacts_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("build");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("rows");
        // Build 0 means that there is no build number: neither the "+0" in the line nor the build
        // row may appear.
        QTest::newRow("build 0") << "1.2.0" << 0 << "Version 1.2.0" << QStringList{"about-channel"};
        QTest::newRow("build 7") << "1.2.0" << 7 << "Version 1.2.0+7" << QStringList{"about-build", "about-channel"};
        // An empty version hides the rows altogether, although a build number of 7 is given.
        QTest::newRow("empty") << "" << 7 << "Version unknown" << QStringList{};
    }
    void versionFacts()
    {
        QFETCH(QString, version);
        QFETCH(int, build);
        const AppVersion v(version, build, {}, std::nullopt, QStringLiteral("pro"));
        QTEST(AboutValues::versionLine(v, false), "line");
        QStringList keys;
        // Only the keys are compared, so the test fixes which rows appear and their order, not
        // their texts.
        for (const AboutValues::VersionRow &row : AboutValues::versionRows(v, false))
            keys << row.key;
        QTEST(keys, "rows");
    }

    // "Later" always; "Download" only with a download address, which is all it opens.
    void updateRow_data()
    {
        QTest::addColumn<QString>("download");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no address") << "" << false;
        QTest::newRow("https") << "https://dl.example.com/tavrin.exe" << true;
    }
    void updateRow()
    {
        QFETCH(QString, download);
        QFETCH(bool, offered);
        UpdateCheckState state;
        state.status = UpdateCheckStatus::available;
        UpdateRelease release;
        // A version without a download address is still announced; the address alone decides
        // whether Download is offered.
        release.version = QStringLiteral("1.3.0");
        if (!download.isEmpty())
            release.downloads.insert(QStringLiteral("windows"), download);
        state.release = release;
        QStringList opened;
        int later = 0;
        // The callbacks capture the two locals by reference. Those are declared before the tile
        // and so outlive it.
        UpdateStatusTile tile(state, false, {{}, [&] { ++later; }, [&](const QString &url) { opened << url; }});
        QCOMPARE(tile.titleText(), QStringLiteral("Version 1.3.0 is available"));
        QVERIFY(tile.laterButton());
        // One comparison covers both rows: the button must exist exactly when an address was
        // given.
        QCOMPARE(tile.downloadButton() != nullptr, offered);
        tile.laterButton()->click();
        QCOMPARE(later, 1);
        if (offered) {
            tile.downloadButton()->click();
            QCOMPARE(opened, QStringList{download});
        }
    }

    // The header names the extension's brand and its About card follows; without a manifest
    // address there is no updates group; the star card opens only through the given opener.
    void aboutSection()
    {
        EntryWorld w;
        AppExtensionRegistry registry;
        // The registry belongs to this test and is passed to the section by pointer, so the fake
        // brand does not reach other tests.
        registry.registerAll({std::make_shared<FakeAboutExtension>()});
        QList<QUrl> opened;
        auto *about = new AboutSection([&](const QUrl &url) {
            opened << url;
            // The empty configuration carries no promotion, which is why the promo block must be
            // missing below.
            return true;
        }, PromoConfig{}, &registry);
        w.host(about);
        QTRY_VERIFY(about->findChild<QLabel *>(QStringLiteral("fake-about-card")));
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("about-app-name"))->text(), QStringLiteral("Tavrin Mail Pro"));
        QVERIFY(!about->findChild<QWidget *>(QStringLiteral("about-group-update")));
        QVERIFY(!about->findChild<QWidget *>(QStringLiteral("about-promo")));
        // The opener only records the address, so no browser is started. One click must give
        // exactly one call.
        about->findChild<GithubStarCard *>()->button()->click();
        QCOMPARE(opened.size(), 1);
    }

    // ---- Attachment cache ---------------------------------------------------------------------

    void attachmentCache()
    {
        // Must come before the cache provider is first read, so that the folder is looked up in
        // the test locations and not in the user's real data.
        QStandardPaths::setTestModeEnabled(true);
        EntryWorld w;
        w.store(w.demoProfile(true));
        // Starts from an empty folder, because the first checks expect no files and no used space.
        QDir(w.scope->read(attachmentCacheProvider)->rootNow()).removeRecursively();
        auto *screen = new AttachmentCacheScreen(AttachmentCacheScreen::Hooks{});
        QWidget *window = w.host(screen, QSize(1280, 800));
        QTRY_VERIFY_WITH_TIMEOUT(screen->isLoaded(), kPagesWaitMs);
        QVERIFY(screen->attachments().isEmpty());
        QCOMPARE(screen->usageText(), QStringLiteral("0 个文件 · ")); // no size below 1 byte
        QVERIFY(!screen->clearAllButton()->isEnabled());

        // Keys on this screen have the form profile:attachment, so these three become p1:1, p1:2
        // and p1:3.
        const MailAttachment a = addDownload(w, 1, 10, QStringLiteral("a.pdf"), 100);
        const MailAttachment b = addDownload(w, 2, 11, QStringLiteral("b.txt"), 200);
        const MailAttachment c = addDownload(w, 3, 12, QStringLiteral("c.png"), 300);
        QFile::remove(*c.localPath); // gone from disk: still listed, deletes without error
        // The rows were added behind the screen's back, so a new one is made to load them from the
        // start. It goes into the same window, whose size the test changes later.
        delete screen;
        screen = new AttachmentCacheScreen(AttachmentCacheScreen::Hooks{});
        window->layout()->addWidget(screen);
        screen->show();
        QTRY_VERIFY_WITH_TIMEOUT(screen->isLoaded(), kPagesWaitMs);
        const QList<MailAttachment> listed = syncWait(w.scope->read(attachmentRepositoryProvider)->downloaded(), kPagesWaitMs);
        QCOMPARE(screen->attachments().size(), 3);
        // The screen must keep the repository's order, so the keys are compared position by
        // position.
        for (int i = 0; i < listed.size(); ++i)
            QCOMPARE(AttachmentCacheScreen::keyOf(screen->attachments()[i]), AttachmentCacheScreen::keyOf(listed[i]));
        QVERIFY(screen->clearAllButton()->isEnabled());
        // Three are listed but two are counted: the usage comes from files on disk, and c.png has
        // been removed. That leaves 100 + 200 = 300 bytes.
        QCOMPARE(screen->usageText(), QStringLiteral("2 个文件 · 300 B"));

        // Selection survives wide → narrow → wide.
        screen->tap(QStringLiteral("p1:2"));
        QCOMPARE(screen->previewedKey(), std::optional<QString>(QStringLiteral("p1:2")));
        // 700 pixels is narrow enough to give up the wide layout. The waits make sure that each
        // change of layout has really happened before the preview is checked.
        window->resize(700, 800);
        QTRY_VERIFY(!screen->isWide());
        window->resize(1280, 800);
        QTRY_VERIFY(screen->isWide());
        QCOMPARE(screen->previewedKey(), std::optional<QString>(QStringLiteral("p1:2")));

        // Two quick deletes: the second arrives while the first runs and is ignored.
        screen->deleteCopy(QStringLiteral("p1:2"));
        // Ignored and not queued: afterwards two entries remain and a.pdf is still on disk, while
        // b.txt is gone.
        screen->deleteCopy(QStringLiteral("p1:1"));
        QVERIFY(screen->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy(), kPagesWaitMs);
        QCOMPARE(screen->attachments().size(), 2);
        QVERIFY(!QFile::exists(*b.localPath));
        QVERIFY(QFile::exists(*a.localPath));
        // The deleted entry was the one being shown, so selection and preview must both be cleared
        // and not point at a missing entry.
        QVERIFY(!screen->selectedKey());
        QVERIFY(!screen->previewedKey()); // "Pick an attachment"

        // This is c.png, whose file is already gone. The entry has to leave the list all the same.
        screen->deleteCopy(QStringLiteral("p1:3"));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isBusy() && screen->attachments().size() == 1, kPagesWaitMs);

        // Answering no must leave the remaining entry alone.
        QuestionDialog::setNextAnswer(false);
        screen->clearAll();
        // Waits until the question has been asked. Without this, the unchanged list below would
        // prove nothing about the answer.
        QTRY_VERIFY(QuestionDialog::lastQuestion().text.startsWith(QStringLiteral("删掉所有")));
        QTest::qWait(20);
        QCOMPARE(screen->attachments().size(), 1);
        QuestionDialog::setNextAnswer(true);
        screen->clearAll();
        QTRY_VERIFY_WITH_TIMEOUT(screen->attachments().isEmpty() && !screen->isBusy(), kPagesWaitMs);
        QVERIFY(!screen->clearAllButton()->isEnabled());
        QVERIFY(!QFile::exists(*a.localPath));
        // Removes what is left of the cache folder, so that a following test does not find it.
        QDir(w.scope->read(attachmentCacheProvider)->rootNow()).removeRecursively();
    }
};

LETTRA_TEST_CUSTOM_MAIN(tst_settings_pages)
{
    // The attachment cache lives in the test-mode locations under a home of this run's own.
    QTemporaryDir home;
    // Set before the application object exists and before any path is looked up, so the standard
    // locations resolve inside the temporary folder. That folder is the first local and is
    // therefore removed last, after the tests and the application are done with it.
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestSettingsPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_pages.moc"
