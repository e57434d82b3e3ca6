// The extension seam: the registry's combination rules and attachments, and the seam values.
#include "extension/app_extension_registry.h"
#include "extension/draft_store.h"
#include "extension/local_mail.h"
#include "extension/notification_candidate.h"
#include "extension/push.h"
#include "extension/roam_config.h"
#include "extension/settings_section.h"
#include "extension/theme_data.h"

#include "platform/async/errors.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QtTest>

#include <stdexcept>

namespace {

class FakePack final : public ThemePack {
public:
    FakePack(QString id, QString label) : _id(std::move(id)), _label(std::move(label)) {}
    QString id() const override { return _id; }
    QString name(const QString &) const override { return _label; }
    QString family(const QString &) const override { return QStringLiteral("test"); }
    std::optional<ThemeData> build(Brightness) const override { return std::nullopt; }

private:
    QString _id;
    QString _label;
};

// An extension whose answers are set per test.
class FakeExtension final : public AppExtension {
public:
    explicit FakeExtension(QString id) : _id(std::move(id)) {}
    QString id() const override { return _id; }
    std::optional<QString> appDisplayName() const override { return displayName; }

    QCoro::Task<void> prepareNotificationPolicy() override
    {
        calls << QStringLiteral("prepare");
        if (failHooks)
            throw std::runtime_error("policy broke");
        co_return;
    }
    bool allowsNotification(const NotificationCandidate &) const override
    {
        ++allowAsked;
        return allow;
    }
    QCoro::Task<void> onDraftChanged() override
    {
        calls << QStringLiteral("draft");
        if (failHooks)
            throw std::runtime_error("draft hook broke");
        co_return;
    }
    QCoro::Task<void> onComposeClosed(std::optional<QString> uid, std::optional<QString> profileId) override
    {
        calls << QStringLiteral("closed:%1:%2").arg(uid.value_or(QStringLiteral("-")), profileId.value_or(QStringLiteral("-")));
        if (failHooks)
            throw std::runtime_error("close hook broke");
        co_return;
    }
    QCoro::Task<std::optional<QString>> draftWarningFor(qint64 id, QString profileId) override
    {
        calls << QStringLiteral("warning:%1:%2").arg(id).arg(profileId);
        if (failHooks)
            throw std::runtime_error("warning source down");
        co_return warning;
    }
    QCoro::Task<std::optional<ManagedPushConfig>> managedPushConfig() override
    {
        calls << QStringLiteral("push");
        if (failHooks)
            throw std::runtime_error("push config down");
        co_return pushConfig;
    }
    bool autoLoadExternalResources() const override { return autoLoad; }
    std::optional<QString> rewriteExternalResourceUrl(const QString &address) const override
    {
        if (rewritePrefix.isEmpty())
            return std::nullopt;
        return rewritePrefix + address;
    }
    QList<SettingsSection> settingsSections() const override { return sections; }
    QList<std::shared_ptr<ThemePack>> themePacks() const override { return packs; }
    ViewBuilder pushSettings(PushFacade *, ViewBuilder) const override { return ownPushView; }

    QString _id;
    std::optional<QString> displayName;
    bool failHooks = false;
    bool allow = true;
    mutable int allowAsked = 0;
    std::optional<QString> warning;
    std::optional<ManagedPushConfig> pushConfig;
    bool autoLoad = false;
    QString rewritePrefix;
    QList<SettingsSection> sections;
    QList<std::shared_ptr<ThemePack>> packs;
    ViewBuilder ownPushView;
    QStringList calls;
};

class FakeMailStore final : public MailStore {
public:
    QCoro::Task<QSet<qint64>> existingEmailIds(QString, QList<qint64>) override { co_return {}; }
    QCoro::Task<QList<LocalMail>> pageAfter(qint64, std::optional<QString>, int, MailPageOptions) override { co_return {}; }
    QCoro::Task<QList<LocalMail>> updatedSince(QDateTime) override { co_return {}; }
    Stream<MailStoreEvent> changes() const override { return _events.stream(); }

private:
    StreamController<MailStoreEvent> _events;
};

QWidget *marker(int n)
{
    return reinterpret_cast<QWidget *>(quintptr(n)); // identity only, never dereferenced
}

} // namespace

class TestExtension : public QObject {
    Q_OBJECT
private slots:
    void emptyRegistryGivesNeutralAnswers()
    {
        AppExtensionRegistry registry;
        QVERIFY(registry.allowsNotification(NotificationCandidate{QStringLiteral("p"), 1, false, QStringLiteral("a@b.c"), QStringLiteral("s")}));
        QVERIFY(!registry.appDisplayName());
        QVERIFY(!registry.aiTransport());
        QVERIFY(!syncWait(registry.managedPushConfig()));
        QVERIFY(!syncWait(registry.draftWarningFor(4, QStringLiteral("p"))));
        QVERIFY(registry.routes().isEmpty());
        QVERIFY(registry.mailBranchRoutes().isEmpty());
        QVERIFY(registry.settingsSections().isEmpty());
        QVERIFY(registry.themePacks().isEmpty());
        QVERIFY(registry.shellActions().isEmpty());
        QVERIFY(!registry.aiEntryAlwaysVisible());
        QVERIFY(!registry.autoLoadExternalResources());
        QVERIFY(!registry.rewriteExternalResourceUrl(QStringLiteral("https://x.test/a.png")));
        QVERIFY(!registry.aiChannelCard());
        // With no extension the fallback's own view is used.
        const ViewBuilder fallback = [](QWidget *) { return marker(7); };
        QCOMPARE(registry.pushSettings(nullptr, fallback)(nullptr), marker(7));
        syncWait(registry.prepareNotificationPolicies());
        syncWait(registry.requestPushSync());
    }

    void registerAllAddsEachExtensionOnce()
    {
        AppExtensionRegistry registry;
        auto pro = std::make_shared<FakeExtension>(QStringLiteral("pro"));
        registry.registerAll({pro});
        registry.registerAll({pro, std::make_shared<FakeExtension>(QStringLiteral("pro"))});
        QCOMPARE(registry.extensions().size(), 1);
    }

    void displayNameIsFirstNonBlankTrimmed()
    {
        AppExtensionRegistry registry;
        auto blank = std::make_shared<FakeExtension>(QStringLiteral("a"));
        blank->displayName = QStringLiteral("   ");
        auto named = std::make_shared<FakeExtension>(QStringLiteral("b"));
        named->displayName = QStringLiteral("  Tavrin Mail Pro ");
        auto later = std::make_shared<FakeExtension>(QStringLiteral("c"));
        later->displayName = QStringLiteral("Other");
        registry.registerAll({blank, named, later});
        QCOMPARE(registry.appDisplayName().value(), QStringLiteral("Tavrin Mail Pro"));
    }

    void failingDraftWarningIsLoggedAndNextAsked()
    {
        AppExtensionRegistry registry;
        auto broken = std::make_shared<FakeExtension>(QStringLiteral("broken"));
        broken->failHooks = true;
        auto silent = std::make_shared<FakeExtension>(QStringLiteral("silent"));
        silent->warning = QStringLiteral("   ");
        auto warns = std::make_shared<FakeExtension>(QStringLiteral("warns"));
        warns->warning = QStringLiteral("  synced elsewhere  ");
        registry.registerAll({broken, silent, warns});
        DebugLogCapture log;
        const auto warning = syncWait(registry.draftWarningFor(12, QStringLiteral("p1")));
        QCOMPARE(warning.value(), QStringLiteral("synced elsewhere"));
        QVERIFY(log.lines().contains(QStringLiteral("扩展 broken 的写信页警示读取失败：warning source down")));
        QCOMPARE(silent->calls, QStringList{QStringLiteral("warning:12:p1")});
        QCOMPARE(warns->calls, QStringList{QStringLiteral("warning:12:p1")});
    }

    void asyncHooksIsolateFailures()
    {
        AppExtensionRegistry registry;
        auto broken = std::make_shared<FakeExtension>(QStringLiteral("x"));
        broken->failHooks = true;
        auto good = std::make_shared<FakeExtension>(QStringLiteral("y"));
        ManagedPushConfig config{QStringLiteral("https://relay.test"), QStringLiteral("i"), QStringLiteral("c"), std::nullopt};
        good->pushConfig = config;
        registry.registerAll({broken, good});
        DebugLogCapture log;
        syncWait(registry.prepareNotificationPolicies());
        syncWait(registry.notifyDraftChanged());
        syncWait(registry.notifyComposeClosed(QStringLiteral("u1"), std::nullopt));
        QCOMPARE(syncWait(registry.managedPushConfig()), std::optional<ManagedPushConfig>(config));
        QCOMPARE(good->calls, (QStringList{QStringLiteral("prepare"), QStringLiteral("draft"), QStringLiteral("closed:u1:-"), QStringLiteral("push")}));
        QCOMPARE(log.lines(), (QStringList{QStringLiteral("扩展 x 的通知规则读取失败：policy broke"),
                                           QStringLiteral("扩展 x 的 onDraftChanged 失败：draft hook broke"),
                                           QStringLiteral("扩展 x 的 onComposeClosed 失败：close hook broke"),
                                           QStringLiteral("扩展 x 的托管推送配置读取失败：push config down")}));
    }

    void notificationNeedsEveryExtensionAndStopsAtFirstRefusal()
    {
        AppExtensionRegistry registry;
        auto yes = std::make_shared<FakeExtension>(QStringLiteral("a"));
        auto no = std::make_shared<FakeExtension>(QStringLiteral("b"));
        no->allow = false;
        auto after = std::make_shared<FakeExtension>(QStringLiteral("c"));
        registry.registerAll({yes, no, after});
        QVERIFY(!registry.allowsNotification({}));
        QCOMPARE(after->allowAsked, 0);
    }

    void listsJoinInOrderAndThemePacksKeepFirstOfEachId()
    {
        AppExtensionRegistry registry;
        auto first = std::make_shared<FakeExtension>(QStringLiteral("a"));
        first->packs = {std::make_shared<FakePack>(QStringLiteral("ink"), QStringLiteral("first ink"))};
        first->sections = {SettingsSection{QStringLiteral("a.one"), {}, {}, QStringLiteral("One"), {}, true}};
        auto second = std::make_shared<FakeExtension>(QStringLiteral("b"));
        second->packs = {std::make_shared<FakePack>(QStringLiteral("ink"), QStringLiteral("second ink")),
                         std::make_shared<FakePack>(QStringLiteral("paper"), QStringLiteral("paper"))};
        second->sections = {SettingsSection{QStringLiteral("b.two"), {}, {}, QStringLiteral("Two"), {}, false}};
        second->autoLoad = true;
        second->rewritePrefix = QStringLiteral("https://proxy.test/?u=");
        registry.registerAll({first, second});

        const auto packs = registry.themePacks();
        QCOMPARE(packs.size(), 2);
        QCOMPARE(packs.at(0)->name(QStringLiteral("en")), QStringLiteral("first ink"));
        QCOMPARE(packs.at(1)->id(), QStringLiteral("paper"));
        const auto sections = registry.settingsSections();
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections.at(0).toString(), QStringLiteral("SettingsSection(a.one, \"One\")"));
        QCOMPARE(sections.at(1).id, QStringLiteral("b.two"));
        QVERIFY(registry.autoLoadExternalResources());
        QCOMPARE(registry.rewriteExternalResourceUrl(QStringLiteral("http://t/x")).value(), QStringLiteral("https://proxy.test/?u=http://t/x"));
    }

    void pushSettingsIsTheFirstExtensionsAnswer()
    {
        AppExtensionRegistry registry;
        auto first = std::make_shared<FakeExtension>(QStringLiteral("a"));
        first->ownPushView = [](QWidget *) { return marker(1); };
        auto second = std::make_shared<FakeExtension>(QStringLiteral("b"));
        second->ownPushView = [](QWidget *) { return marker(2); };
        registry.registerAll({first, second});
        QCOMPARE(registry.pushSettings(nullptr, [](QWidget *) { return marker(9); })(nullptr), marker(1));
    }

    void attachedStoreIsKeptAndLateWaiterGetsItAtOnce()
    {
        AppExtensionRegistry registry;
        std::shared_ptr<MailStore> early;
        bool earlyDone = false;
        auto wait = [&]() -> QCoro::Task<void> {
            early = co_await registry.mailStoreReady();
            earlyDone = true;
        };
        startDetached(wait());
        QVERIFY(!earlyDone);
        auto first = std::make_shared<FakeMailStore>();
        auto second = std::make_shared<FakeMailStore>();
        registry.attachMailStore(first);
        registry.attachMailStore(second);
        QVERIFY(earlyDone);
        QCOMPARE(early.get(), first.get());
        QCOMPARE(registry.mailStore().get(), first.get());
        // A waiter arriving after the attachment completes without any event loop turn.
        std::shared_ptr<MailStore> late;
        auto lateWait = [&]() -> QCoro::Task<void> { late = co_await registry.mailStoreReady(); };
        startDetached(lateWait());
        QCOMPARE(late.get(), first.get());
    }

    void pushSyncTriggerFirstWinsAndFailureIsLogged()
    {
        AppExtensionRegistry registry;
        int firstRuns = 0, secondRuns = 0;
        registry.attachPushSyncTrigger([&]() -> QCoro::Task<void> {
            ++firstRuns;
            throw std::runtime_error("relay offline");
            co_return;
        });
        registry.attachPushSyncTrigger([&]() -> QCoro::Task<void> {
            ++secondRuns;
            co_return;
        });
        DebugLogCapture log;
        syncWait(registry.requestPushSync());
        QCOMPARE(firstRuns, 1);
        QCOMPARE(secondRuns, 0);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("requestPushSync 失败：relay offline")});
    }

    void navigatorFirstWinsAndPushWithoutOneDoesNothing()
    {
        AppExtensionRegistry registry;
        QVERIFY(!registry.pushLocation(nullptr, QStringLiteral("/search")));
        QStringList first;
        QStringList second;
        registry.attachNavigator([&](QWidget *, QString location) -> QCoro::Task<bool> {
            first << location;
            co_return true;
        });
        registry.attachNavigator([&](QWidget *, QString location) -> QCoro::Task<bool> {
            second << location;
            co_return true;
        });
        QVERIFY(registry.pushLocation(nullptr, QStringLiteral("/search")));
        QCOMPARE(first, QStringList{QStringLiteral("/search")});
        QVERIFY(second.isEmpty());
        QVERIFY(syncWait(registry.pushAndWait(nullptr, QStringLiteral("/account"))));
        QCOMPARE(first.last(), QStringLiteral("/account"));
    }

    void fanOutNoticesAListChangedWhileItRuns()
    {
        AppExtensionRegistry registry;
        class Registering final : public AppExtension {
        public:
            explicit Registering(AppExtensionRegistry &r) : _r(r) {}
            QString id() const override { return QStringLiteral("grower"); }
            QCoro::Task<void> onDraftChanged() override
            {
                _r.registerAll({std::make_shared<FakeExtension>(QStringLiteral("late"))});
                co_return;
            }
            AppExtensionRegistry &_r;
        };
        registry.registerAll({std::make_shared<Registering>(registry), std::make_shared<FakeExtension>(QStringLiteral("b"))});
        QVERIFY_THROWS_EXCEPTION(StateError, syncWait(registry.notifyDraftChanged()));
    }

    void roamInstanceKey_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("no scheme, port, upper case, trailing slash")
            << "Mail.Example.COM:8443/" << "  Me@Example.com " << "https://mail.example.com:8443|me@example.com";
        QTest::newRow("http default port dropped") << "http://mail.test:80/api" << "a@b.c" << "http://mail.test|a@b.c";
        QTest::newRow("https default port dropped") << "https://mail.test:443" << "a@b.c" << "https://mail.test|a@b.c";
        QTest::newRow("ftp refused") << "ftp://mail.test" << "a@b.c" << "";
        QTest::newRow("empty address") << "https://mail.test" << "   " << "";
        QTest::newRow("empty base") << "  " << "a@b.c" << "";
        QTest::newRow("no host") << "https://" << "a@b.c" << "";
    }

    void roamInstanceKey()
    {
        QFETCH(QString, base);
        QFETCH(QString, email);
        QFETCH(QString, expected);
        const auto key = ::roamInstanceKey(base, email);
        QCOMPARE(key.value_or(QString()), expected);
    }

    void managedPushConfigUsable_data()
    {
        QTest::addColumn<QString>("relay");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("usable");
        QTest::newRow("complete") << "https://r" << "i" << "c" << true;
        QTest::newRow("blank relay") << "  " << "i" << "c" << false;
        QTest::newRow("blank instance") << "https://r" << " \t" << "c" << false;
        QTest::newRow("blank code") << "https://r" << "i" << " " << false;
    }

    void managedPushConfigUsable()
    {
        QFETCH(QString, relay);
        QFETCH(QString, instance);
        QFETCH(QString, code);
        QFETCH(bool, usable);
        QCOMPARE((ManagedPushConfig{relay, instance, code, std::nullopt}.usable()), usable);
    }

    void draftSnapshotKeepsItsValuesAndShortensTheKey()
    {
        QStringList recipients{QStringLiteral("a@b.c")};
        const DraftSnapshot snapshot{.profileId = QStringLiteral("p"),
                                     .accountEmail = QStringLiteral("me@x.y"),
                                     .profileKey = QStringLiteral("abcdefghij"),
                                     .uid = QStringLiteral("u-1"),
                                     .rev = 3,
                                     .deleted = false,
                                     .subject = QString(),
                                     .recipients = recipients,
                                     .content = QString(),
                                     .attachmentPaths = {},
                                     .updatedAt = QDateTime()};
        recipients.append(QStringLiteral("x@y.z"));
        QCOMPARE(snapshot.recipients, QStringList{QStringLiteral("a@b.c")});
        QCOMPARE(snapshot.toString(), QStringLiteral("DraftSnapshot(abcdefgh/u-1, rev=3, deleted=false)"));
        const DraftProfileRef ref{QStringLiteral("p"), QStringLiteral("short"), QStringLiteral("a@b.c"), QStringLiteral("https://h")};
        QCOMPARE(ref.toString(), QStringLiteral("DraftProfileRef(p, short, a@b.c, https://h)"));
    }

    void valueTextForms()
    {
        LocalMail mail;
        mail.profileId = QStringLiteral("p");
        mail.emailId = 42;
        mail.subject = QStringLiteral("Hi");
        mail.unread = 1;
        QCOMPARE(mail.toString(), QStringLiteral("LocalMail(p/42, \"Hi\", unread=1, full=false)"));
        const NotificationCandidate candidate{QStringLiteral("p"), 5, true, QStringLiteral("s@x.y"), QStringLiteral("Code")};
        QCOMPARE(candidate.toString(), QStringLiteral("NotificationCandidate(p/5, s@x.y, \"Code\", hasCode=true)"));
        const RoamConfigItem item{QStringLiteral("themeMode"), QStringLiteral("appearance"), false, QJsonValue(QStringLiteral("dark"))};
        QCOMPARE(item.toJson().toJson(), QByteArray("{\"key\":\"themeMode\",\"group\":\"appearance\",\"secret\":false,\"data\":\"dark\"}"));
        QCOMPARE(item.toString(), QStringLiteral("RoamConfigItem(themeMode, appearance, secret=false)"));
        QCOMPARE(toString(AiChannelTone::warning), QStringLiteral("AiChannelTone.warning"));
        QCOMPARE(AiTransportException(QStringLiteral("quota")).toString(), QStringLiteral("AiTransportException(quota)"));
        const MailStoreEvent event = MailDeleted{QStringLiteral("p9"), {1, 2}};
        QCOMPARE(profileIdOf(event), QStringLiteral("p9"));
    }

    void mailBodyTokensLerp()
    {
        const MailBodyTokens black{QColor(0, 0, 0)};
        const MailBodyTokens white{QColor(255, 255, 255)};
        QCOMPARE(black.lerp(white, 0.5).link.value(), QColor(128, 128, 128));
        QCOMPARE(black.lerp(std::nullopt, 0.5), black);
        // A missing colour on one side fades the other through its alpha.
        const MailBodyTokens none{};
        QCOMPARE(none.lerp(white, 0.25).link.value().alpha(), 64);
        QVERIFY(!none.lerp(MailBodyTokens{}, 0.5).link);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_extension, TestExtension)
#include "tst_extension.moc"
