// The compose page as the user meets it: header and send buttons by window width, leaving,
// the success notice, attachments and images from drops, picks and the clipboard, a draft
// that survives the process being killed, and sending through to the fake orvale server.
#include "features/compose/ui/compose_screen.h"
#include "support/test_images.h"
#include "support/ui_walk.h"

#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/storage/prefs_store.h"
#include "core/db/daos/local_dao.h"
#include "core/storage/prefs_store.h"
#include "data/api/api_client.h"
#include "data/api/auth_events.h"
#include "data/api/email_api.h"
#include "data/api/tolvo_factory.h"
#include "core/db/daos/mail_dao.h"
#include "core/storage/attachment_cache.h"
#include "data/api/oss_api.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/mail_dao_attachment_records.h"
#include "data/repositories/send_repository.h"
#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "extension/theme_data.h"
#include "extension/ui/kit/theme_colors.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "core/storage/ai_api_key_store.h"
#include "features/ai/ai_service.h"
#include "features/ai/ai_settings.h"
#include "features/compose/ai/ui/ai_ghost_text.h"
#include "features/compose/ai/ui/compose_ai_actions.h"
#include "features/compose/editor/ui/editor_toolbar.h"
#include "features/compose/compose_attachments.h"
#include "features/compose/compose_controller.h"
#include "features/compose/compose_page_link.h"
#include "support/full_disk_vfs.h"
#include "features/compose/compose_text.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/image_insert.h"
#include "features/compose/html/document_codec.h"
#include "features/compose/table/table_html_codec.h"
#include "features/compose/table/ui/table_block.h"
#include "features/compose/ui/attachment_chips.h"
#include "features/compose/ui/compose_entry.h"
#include "features/compose/ui/compose_launch.h"
#include "features/compose/ui/compose_field_row.h"
#include "features/compose/ui/recipient_field.h"
#include "features/compose/ui/sender_picker.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/outbox/outbox_status.h"
#include "features/shortcuts/ui/mail_shortcut_host.h"
#include "l10n/app_localizations.h"
#include "features/ai/ai_providers.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_providers.h"
#include "support/fake_ai_provider.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "db/db_fixtures.h"

#include "platform/async/clock.h"
#include "platform/async/subscription.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/json/json.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <csignal>
#include <iostream>

namespace {

const AppLocalizationsEn en;


QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// A file of `size` bytes without writing them (sparse where the file system allows).
QString sizedFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
    return path;
}

// No AI and no check before sending: these pages send at once.
ComposeAiContext noAi()
{
    AiSettings settings;
    settings.preflightEnabled = false;
    return ComposeAiContext{nullptr, settings, false};
}

// An AI service on memory stores whose own key points at the fake AI provider.
struct AiWorld {
    FakeAiProvider provider;
    FakeClock clock;
    std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>());
    std::shared_ptr<SecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<AiService> service;

    explicit AiWorld(bool withKey = true)
    {
        auto secureStore = secure;
        auto store = std::make_shared<AiSettingsStore>(
            prefs, std::make_shared<AiApiKeyStore>([secureStore] { return secureStore; }));
        service = std::make_shared<AiService>(store, std::make_shared<AiUsageCounter>(prefs, clock), nullptr, clock);
        AiSettings settings;
        settings.apiFormat = AiApiFormat::openai;
        settings.baseUrl = provider.baseV1();
        settings.model = QStringLiteral("m-1");
        syncWait(prefs->setAiSettingsJson(QString::fromUtf8(AiSettingsCodec::encode(settings).toJson())));
        if (withKey)
            syncWait(secure->write(AiApiKeyStore::entryKey, QStringLiteral("test-key-0123456789")));
    }
    // The page's view of it: AI offered, the check before sending as asked.
    ComposeAiContext context(bool preflight = false) const
    {
        AiSettings settings;
        settings.preflightEnabled = preflight;
        return ComposeAiContext{service, settings, true};
    }
};

// A compose world: a database, the fake orvale server with two mailboxes of instance "A", the
// send repository against it, a fake clock, scripted pickers and recorded navigation.
// A mail server outside this process (the parent's, for a client that is killed): its API base
// and the signed-in user's token, with the same user and mailboxes a World sets up.
struct RemotePeer {
    QString apiBase;
    QString token;
};

// Sets up the user and mailboxes every World's server holds; the user's new token.
QString seedWorldUser(FakeOrvale &orvale, qint64 *accountA = nullptr, qint64 *accountB = nullptr)
{
    const qint64 user = orvale.addUser("a@example.com", "pw");
    const qint64 a = orvale.addAccount(user, "a@example.com", "Alice");
    const qint64 b = orvale.addAccount(user, "alias@example.com", "Alias");
    if (accountA)
        *accountA = a;
    if (accountB)
        *accountB = b;
    return orvale.issueToken(user);
}

struct World {
    FakeClock clock;
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<LocalDao> dao; // on the fake clock
    FakeOrvaleServer server;
    AuthEvents events;
    std::shared_ptr<ProfileApis> apis;
    std::shared_ptr<SendRepository> repo;
    std::shared_ptr<AttachmentRepository> attachments;
    std::shared_ptr<ComposeServices> services;
    std::shared_ptr<PrefsStore> prefs;
    QStringList picked;
    QStringList navigation;
    QList<SenderGroup> groups;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<QWidget> root;
    qint64 accountA = 0;
    qint64 accountB = 0;

    // Called when a send's answer has come, before its outbox mark is settled (a test's hook
    // into the moment right after the answer).
    std::function<void()> onSendAnswered;

    // `fileDialogs`: the pages pick files with the real file dialog instead of `picked`.
    // `peer`: the pages send to that server instead of this World's own.
    explicit World(const QString &databasePath = {}, bool withSenders = true, ComposeAiContext ai = noAi(),
                   bool fileDialogs = false, std::optional<RemotePeer> peer = std::nullopt)
    {
        db = std::make_shared<AppDatabase>(databasePath.isEmpty() ? dir.filePath("orvale.sqlite") : databasePath);
        dao = std::make_shared<LocalDao>(*db, clock);
        if (!server.start())
            qFatal("the fake server did not start");
        QString token = seedWorldUser(server.orvale(), &accountA, &accountB);
        QString apiBase = server.apiBase();
        if (peer) {
            token = peer->token;
            apiBase = peer->apiBase;
        }
        auto tolvo = TolvoFactory::build(events, "A", [] { return QStringLiteral("en"); },
                                         [token] { return std::optional<QString>(token); }, apiBase);
        apis = std::make_shared<ProfileApis>();
        apis->profileId = "A";
        apis->emailApi = std::make_shared<EmailApi>(std::make_shared<ApiClient>(tolvo));
        apis->ossApi = std::make_shared<OssApi>(TolvoFactory::buildDownloadTolvo());
        apis->isDisposed = [] { return false; };
        apis->hasToken = [] { return true; };
        SendRepository::Links links;
        links.profileExists = [](QString id) -> QCoro::Task<bool> { co_return id == u"A"; };
        links.runtimes = [this](const QString &id) { return id == u"A" ? apis : nullptr; };
        links.persistSendResult = [this](QString, QList<MailRow>) -> QCoro::Task<void> {
            if (onSendAnswered)
                onSendAnswered();
            co_return;
        };
        repo = std::make_shared<SendRepository>(*dao, links, clock);

        services = std::make_shared<ComposeServices>();
        services->dao = dao;
        services->send = ComposeSending::of(repo);
        services->sendDelay = std::chrono::milliseconds(0);
        services->loadQuota = [](QString) -> QCoro::Task<std::optional<SendQuota>> { co_return std::nullopt; };
        services->clock = &clock;
        // Forwarded attachments come through the attachment cache from the server's storage.
        AttachmentRepository::Links attachmentLinks;
        attachmentLinks.profileExists = links.profileExists;
        attachmentLinks.runtimes = links.runtimes;
        attachmentLinks.ossBase = [this](QString) { return server.ossBase(); };
        attachments = std::make_shared<AttachmentRepository>(
            std::make_shared<MailDaoAttachmentRecords>(db->mailDao()),
            std::make_shared<AttachmentCache>(dir.filePath("support")), attachmentLinks);
        services->mailAttachments = [this](QString profileId, qint64 emailId) {
            return db->mailDao().attachmentsOf(std::move(profileId), emailId);
        };
        services->cachedAttachment = [this](MailAttachment attachment, QString profileId,
                                            std::function<void(qint64, qint64)> progress) {
            return attachments->ensureLocal(std::move(attachment), std::move(profileId), std::move(progress));
        };

        if (withSenders) {
            Profile profile;
            profile.id = "A";
            profile.name = "Instance A";
            MailboxAccount a;
            a.accountId = accountA;
            a.email = "a@example.com";
            a.name = "Alice";
            MailboxAccount b;
            b.accountId = accountB;
            b.email = "alias@example.com";
            b.name = "Alias";
            groups = {SenderGroup{profile, {a, b}}};
        }
        auto pickers = std::make_shared<ComposePickers>();
        pickers->pickFiles = [this](QWidget *, QString, bool) -> QCoro::Task<QStringList> { co_return picked; };
        auto bootstrap = std::make_shared<BootstrapData>();
        prefs = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(),
                                             std::make_shared<SettingsChangeSignal>());
        bootstrap->prefsStore = prefs;
        std::vector<Override> overrides{
            bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(bootstrap)),
            l10nProvider.overrideWithValue(&en),
            currentProfileIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("A"))),
            composeSendersProvider.overrideWithValue(groups),
            composeServicesProvider.overrideWithValue(std::shared_ptr<const ComposeServices>(services)),
            composeProfileInfoProvider.overrideWith(
                [](Ref &, const QString &) { return ComposeProfileInfo{QStringLiteral("Instance A"), QString()}; }),
            composeAiProvider.overrideWithValue(ai),
        };
        if (!fileDialogs)
            overrides.push_back(composePickersProvider.overrideWithValue(std::shared_ptr<const ComposePickers>(pickers)));
        scope = std::make_unique<ProviderScope>(std::move(overrides));
        root = std::make_unique<QWidget>();
        root->setLayout(new QVBoxLayout);
        root->layout()->setContentsMargins(0, 0, 0, 0);
        scope->attachTo(root.get());
        MessageArea::install(root.get(), clock);
    }

    ~World()
    {
        root.reset();
        drainEvents();
        scope.reset();
        drainEvents();
        repo.reset();
        attachments.reset();
        dao.reset();
        db.reset();
        drainEvents();
    }

    ScreenNavigation recorder()
    {
        ScreenNavigation nav;
        nav.location = [] { return QStringLiteral("/compose?from=%2Fmail%2FA"); };
        nav.go = [this](const QString &to) { navigation << to; };
        return nav;
    }

    qint64 newDraft() { return syncWait(dao->createComposeDraft("A")); }

    ComposeScreen *open(ComposeArgs args, int width = 900, std::optional<QString> from = QStringLiteral("/mail/A"))
    {
        auto *screen = new ComposeScreen(args, from, args.fresh, recorder());
        root->layout()->addWidget(screen);
        root->resize(width, 700);
        root->show();
        if (!QTest::qWaitForWindowExposed(root.get()))
            qWarning("window not exposed");
        settle();
        return screen;
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            syncWait(db->database().read([](SqliteConnection &) {}));
            drainEvents();
        }
    }

    QString shownMessage() const
    {
        MessageArea *area = MessageArea::of(root.get());
        return area && area->current() ? area->current()->text() : QString();
    }

    QList<FakeHttpRequest> sends() { return server.orvale().requestsTo("/email/send"); }
};

// An extension that warns about every draft and counts how often it was asked.
class WarningExtension : public AppExtension {
public:
    QString id() const override { return QStringLiteral("test.compose-warning"); }
    QCoro::Task<std::optional<QString>> draftWarningFor(qint64, QString) override
    {
        ++asked;
        co_return QStringLiteral("  Edited on another device  ");
    }
    int asked = 0;
};

// Fills a page the way a user does and waits for the autosave; prints "saved" and waits to be
// killed. Run as a child process by draftSurvivesAKilledProcess.
int fillDraftAndWait(const QString &databasePath, const QString &attachmentPath, qint64 draftId)
{
    KitTheme::install(fallbackTheme(Brightness::light));
    World world(databasePath);
    ComposeScreen *screen = world.open({.profileId = QStringLiteral("A"), .draftId = draftId});
    auto controller = screen->controller();
    controller->setSender(world.groups.first().options().at(1));
    QTest::keyClicks(screen->findChild<QLineEdit *>("compose-subject"), "Survives");
    QTest::keyClicks(screen->findChild<QLineEdit *>("recipient-input"), "friend@example.net,");
    screen->editorController()->replaceText(0, 0, QStringLiteral("Body words\n"));
    screen->editorController()->setSelection(screen->editorController()->length() - 1,
                                             screen->editorController()->length() - 1);
    screen->insertPastedImage(pngBytes());
    screen->insertTable(2, 2);
    controller->addAttachments(ComposeAttachments::fromPaths({attachmentPath}));
    world.clock.advance(ComposePageLink::pushDelayMs);
    world.clock.advance(ComposeDraftSaver::quietMs);
    for (int i = 0; i < 200 && screen->link()->saver()->writeCount() < 1; ++i)
        world.settle();
    world.settle();
    std::cout << "saved" << std::endl;
    for (;;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Every outbox entry, oldest first.
QList<DbOutboxEntry> outboxOf(AppDatabase &db)
{
    return syncWait(db.database().read([](SqliteConnection &c) {
        QList<DbOutboxEntry> entries;
        Statement statement = c.prepare(QStringLiteral("SELECT * FROM outbox_entries ORDER BY id"));
        while (statement.step())
            entries.append(DbOutboxEntry::fromRow(statement));
        return entries;
    }));
}

// Fills a page, presses Send while the server stores the mail but never answers, prints
// "sending" once the request is on the server and waits to be killed. Run as a child process
// by sendNowKilledIsUnknownAfterRestart.
int sendAndWait(const QString &databasePath)
{
    KitTheme::install(fallbackTheme(Brightness::light));
    World world(databasePath);
    const qint64 draft = world.newDraft();
    ComposeScreen *screen = world.open({.profileId = QStringLiteral("A"), .draftId = draft});
    screen->controller()->addRecipient("friend@example.net");
    screen->controller()->setSubject("Maybe sent");
    screen->editorController()->replaceText(0, 0, QStringLiteral("Body text"));
    world.server.orvale().setFault("/email/send", FakeOrvale::Fault::StallAfterStoring);
    QTest::mouseClick(screen->findChild<QAbstractButton *>("compose-send"), Qt::LeftButton);
    for (int i = 0; i < 3000 && world.sends().isEmpty(); ++i)
        QTest::qWait(10);
    std::cout << "sending " << draft << std::endl;
    for (;;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Fills a page and presses Send to the parent's server (`apiBase`, `token`), after printing
// "draft <id>", and ends by SIGKILL at `step`: "after-answer" (the server's answer is in, the
// send's outbox mark not yet settled), "mark-cleared" (the mark is gone from the outbox) or
// "draft-deleted" (the page's draft is gone). At "before-answer" the parent's server holds the
// answer and the parent kills. Run by aSendKilledAroundItsAnswerGoesOutOnce.
int sendAndKillAt(const QString &databasePath, const QString &apiBase, const QString &token, const QString &step)
{
    KitTheme::install(fallbackTheme(Brightness::light));
    World world(databasePath, true, noAi(), false, RemotePeer{apiBase, token});
    const qint64 draft = world.newDraft();
    ComposeScreen *screen = world.open({.profileId = QStringLiteral("A"), .draftId = draft});
    screen->controller()->addRecipient("friend@example.net");
    screen->controller()->setSubject("Killed around the answer");
    screen->editorController()->replaceText(0, 0, QStringLiteral("Body text"));
    world.settle();
    const auto die = [] { ::kill(::getpid(), SIGKILL); };
    if (step == u"after-answer")
        world.onSendAnswered = die;
    Subscription watch;
    bool marked = false;
    if (step == u"mark-cleared") {
        watch = world.dao->watchOutbox().listen([&marked, die](const QList<DbOutboxEntry> &entries) {
            if (!entries.isEmpty())
                marked = true;
            else if (marked)
                die();
        });
    } else if (step == u"draft-deleted") {
        watch = world.dao->watchDrafts().listen([draft, die](const QList<DbDraft> &drafts) {
            if (std::none_of(drafts.begin(), drafts.end(), [draft](const DbDraft &d) { return d.id == draft; }))
                die();
        });
    }
    world.settle();
    std::cout << "draft " << draft << std::endl;
    QTest::mouseClick(screen->findChild<QAbstractButton *>("compose-send"), Qt::LeftButton);
    for (;;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Opens a new page, types a subject and a body as a user does, and prints "typed" before the
// autosave's quiet time has passed; waits to be killed. Run by aKillBeforeTheFirstAutosave.
int typeIntoNewPageAndWait(const QString &databasePath)
{
    KitTheme::install(fallbackTheme(Brightness::light));
    World world(databasePath);
    // Through the "/compose" page, as the compose button opens it.
    auto *entry = new ComposeEntry(composeArgsOf(Routes::composeOf(QStringLiteral("A"))), world.recorder());
    world.root->layout()->addWidget(entry);
    world.root->resize(900, 700);
    world.root->show();
    for (int i = 0; i < 200 && !entry->screen(); ++i)
        world.settle();
    ComposeScreen *screen = entry->screen();
    if (!screen)
        return 2;
    world.settle();
    QTest::keyClicks(screen->findChild<QLineEdit *>("compose-subject"), "Not yet saved");
    world.clock.advance(ComposePageLink::pushDelayMs);
    world.settle();
    std::cout << "typed" << std::endl;
    for (;;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

class TestComposeScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<World> _world;

    World &world()
    {
        if (!_world)
            _world = std::make_unique<World>();
        return *_world;
    }

    ComposeScreen *filledPage(ComposeArgs args = {.profileId = QStringLiteral("A")})
    {
        if (args.draftId == 0 && args.profileId)
            args.draftId = world().newDraft();
        ComposeScreen *screen = world().open(args);
        auto c = screen->controller();
        c->addRecipient("friend@example.net");
        c->setSubject("Hello");
        screen->editorController()->replaceText(0, 0, QStringLiteral("Body text"));
        return screen;
    }

    template<typename T = QWidget>
    static T *find(QWidget *screen, const char *name)
    {
        return screen->findChild<T *>(QString::fromLatin1(name));
    }

private slots:
    void initTestCase() { KitTheme::install(fallbackTheme(Brightness::light)); }

    void cleanup()
    {
        QuestionDialog::clearNextAnswer();
        _world.reset();
    }

    // Below 600 the header is a compact bar with an icon-only Send; from 600 the pane header
    // with the labelled Send button.
    void headerByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::newRow("599") << 599 << true;
        QTest::newRow("600") << 600 << false;
    }

    void headerByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, compact);
        ComposeScreen *screen = world().open({.profileId = QStringLiteral("A")}, width);
        QTRY_COMPARE(screen->isCompact(), compact);
        auto *send = find<QAbstractButton>(screen, "compose-send");
        QVERIFY(send);
        QCOMPARE(qobject_cast<QPushButton *>(send) != nullptr, !compact);
        QCOMPARE(send->text().isEmpty(), compact);
        QCOMPARE(screen->title(), QStringLiteral("Compose"));
        QVERIFY(!find(screen, "compose-send-now")); // a send delay of 0
    }

    // With no sender mailbox neither send works, Ctrl+Enter included, and the footer says why.
    void noSenderDisablesSending()
    {
        _world = std::make_unique<World>(QString(), false);
        ComposeScreen *screen = filledPage();
        QVERIFY(!find<QAbstractButton>(screen, "compose-send")->isEnabled());
        QCOMPARE(screen->footerText(), QStringLiteral("No usable sender mailbox"));
        QVERIFY(screen->footerIsError());
        screen->sendFromShortcut();
        world().settle();
        QVERIFY(world().sends().isEmpty());
    }

    // Escape, Alt+Left or the mouse's back button twice quickly leaves once (a back request
    // never simply drops the page); Escape while a send runs does nothing.
    void escapeLeavesOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("alt+left") << "alt+left";
        QTest::newRow("mouse back") << "mouse back";
    }

    void escapeLeavesOnce()
    {
        QFETCH(QString, how);
        ComposeScreen *screen = filledPage();
        for (int i = 0; i < 2; ++i) {
            if (how == "escape")
                QTest::keyClick(find(screen, "compose-subject"), Qt::Key_Escape);
            else if (how == "alt+left")
                QTest::keyClick(find(screen, "compose-subject"), Qt::Key_Left, Qt::AltModifier);
            else
                QTest::mouseClick(screen, Qt::BackButton);
        }
        QTRY_COMPARE(world().navigation, QStringList{"/mail/A"});
        world().settle();
        QCOMPARE(world().navigation.size(), 1);
        QVERIFY(screen->isClosed());
    }

    void escapeWhileSendingDoesNothing()
    {
        ComposeScreen *screen = filledPage();
        // The server holds its answer long enough that a loaded machine still sees the send
        // running when the key arrives.
        world().server.orvale().setFault("/email/send", FakeOrvale::Fault::Delay, 1, 3000);
        startDetached(screen->send(false));
        QTRY_VERIFY_WITH_TIMEOUT(screen->state().busy, 10000);
        QTest::keyClick(find(screen, "compose-subject"), Qt::Key_Escape);
        QVERIFY(!screen->isLeaving());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->state().busy, 15000);
        QVERIFY(!screen->isLeaving());
    }

    // After a send the page goes back and "Sent" shows for 3 seconds; with no return
    // location, or one that is a compose page, it goes to the drafts.
    void sentNoticeThenBack_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("target");
        QTest::newRow("return location") << "/mail/A" << "/mail/A";
        QTest::newRow("none") << "" << "/drafts";
        QTest::newRow("another compose page") << "/compose?draft=3" << "/drafts";
    }

    void sentNoticeThenBack()
    {
        QFETCH(QString, from);
        QFETCH(QString, target);
        const qint64 draft = world().newDraft();
        ComposeScreen *screen = world().open({.profileId = QStringLiteral("A"), .draftId = draft}, 900, from);
        screen->controller()->addRecipient("friend@example.net");
        screen->editorController()->replaceText(0, 0, QStringLiteral("Body text"));
        startDetached(screen->send(false));
        QTRY_COMPARE(world().navigation, QStringList{target});
        QTRY_COMPARE(world().shownMessage(), QStringLiteral("Sent"));
        world().clock.advance(2999);
        QCOMPARE(world().shownMessage(), QStringLiteral("Sent"));
        world().clock.advance(1);
        QTRY_COMPARE(world().shownMessage(), QString());
    }

    // The total line turns to the error colour only above 20 MiB.
    void attachmentTotal_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("error");
        QTest::newRow("2 x 12 MiB") << QList<qint64>{12 << 20, 12 << 20}
                                    << "2 attachments · Total 24.0 MB · over the 20 MB limit, cannot be sent" << true;
        QTest::newRow("exactly 20 MiB") << QList<qint64>{20 << 20} << "1 attachment · Total 20.0 MB" << false;
    }

    void attachmentTotal()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(QString, summary);
        QFETCH(bool, error);
        ComposeScreen *screen = filledPage();
        QStringList paths;
        for (int i = 0; i < sizes.size(); ++i)
            paths << sizedFile(world().dir.filePath(QStringLiteral("big%1.bin").arg(i)), sizes.at(i));
        world().picked = paths;
        syncWait(screen->pickAttachments());
        world().settle();
        auto *chips = find<AttachmentChips>(screen, "compose-attachments");
        QCOMPARE(chips->summaryText(), summary);
        QCOMPARE(chips->totalIsError(), error);
        QCOMPARE(chips->summaryLabel()->palette().color(QPalette::WindowText),
                 KitTheme::theme().color(error ? ColorRole::error : ColorRole::outline));
    }

    // A file over the limit with the check before sending on: Send says the limit at once and
    // the check never opens (it would call the mail fine); nothing is sent.
    void overTheLimitIsSaidBeforeTheCheck()
    {
        AiWorld ai(false);
        AiSettings settings; // the check before sending on
        _world = std::make_unique<World>(QString(), true, ComposeAiContext{ai.service, settings, false});
        ComposeScreen *screen = filledPage();
        world().picked = {sizedFile(world().dir.filePath(QStringLiteral("video.mp4")), qint64(28.6 * 1024 * 1024))};
        syncWait(screen->pickAttachments());
        world().settle();
        QVERIFY(find<AttachmentChips>(screen, "compose-attachments")->summaryText().contains(QStringLiteral("20 MB limit")));
        startDetached(screen->send(false));
        QTRY_VERIFY(find<QLabel>(screen, "compose-problems-text")->isVisible());
        QVERIFY(find<QLabel>(screen, "compose-problems-text")->text().contains(QStringLiteral("Attachments exceed the limit (20 MB)")));
        world().settle();
        QVERIFY(!find(world().root.get(), "ai-preflight-sheet"));
        QVERIFY(world().sends().isEmpty());
    }

    // A folder is refused with a message and the PDF beside it is still attached.
    void folderAndPdfDropped()
    {
        ComposeScreen *screen = filledPage();
        QDir(world().dir.path()).mkdir("folder");
        const QString pdf = writeFile(world().dir.filePath("report.pdf"), "%PDF-1.4 body");
        syncWait(screen->dropFiles({{world().dir.filePath("folder"), pdf}, std::nullopt}));
        world().settle();
        QCOMPARE(world().shownMessage(), QStringLiteral("Folders can't be attached"));
        QCOMPARE(screen->state().attachments.size(), 1);
        QCOMPARE(screen->state().attachments.first().filename, QStringLiteral("report.pdf"));
        QCOMPARE(screen->state().attachments.first().contentType, QStringLiteral("application/pdf"));
    }

    // Twelve pictures dropped: ten go into the body and the limit is said once.
    void twelvePngsDropped()
    {
        ComposeScreen *screen = filledPage();
        QStringList paths;
        for (int i = 0; i < 12; ++i)
            paths << writeFile(world().dir.filePath(QStringLiteral("p%1.png").arg(i)), pngBytes());
        QSignalSpy shown(MessageArea::of(screen), &MessageArea::messageShown);
        syncWait(screen->dropFiles({paths, std::nullopt}));
        QCOMPARE(ImageInsert::countInlineImages(screen->editorController()->document()), 10);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(world().shownMessage(), QStringLiteral("At most 10 images in the message body"));
        QVERIFY(screen->state().attachments.isEmpty());
    }

    // A picked image that cannot go in says why.
    void pickedImageRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("TIFF") << "scan.tiff" << "This image type isn't supported (PNG, JPEG, GIF, WebP, BMP)";
        QTest::newRow("missing") << "gone.png" << "Can't read this file";
        QTest::newRow("6 MiB") << "huge.png" << "Image is too large (5 MB max)";
    }

    void pickedImageRefused()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        ComposeScreen *screen = filledPage();
        const QString path = world().dir.filePath(file);
        if (file == u"scan.tiff")
            writeFile(path, QByteArray("II*\0", 4) + QByteArray(64, 'x'));
        else if (file == u"huge.png")
            writeFile(path, pngBytes() + QByteArray(6 << 20, '\0'));
        world().picked = {path};
        syncWait(screen->pickImage());
        QCOMPARE(world().shownMessage(), text);
        QCOMPARE(ImageInsert::countInlineImages(screen->editorController()->document()), 0);
    }

    // Tapping beside the images opens the actions of the one nearest the caret; an alignment
    // lands on that image, a refused replacement says why and keeps it.
    void imageTapActions()
    {
        ComposeScreen *screen = filledPage();
        auto *c = screen->editorController();
        c->setSelection(0, 0);
        QVERIFY(screen->insertPastedImage(pngBytes()));
        c->setSelection(c->length() - 1, c->length() - 1);
        QVERIFY(screen->insertPastedImage(pngBytes()));
        const QList<int> offsets = imageOffsets(c->document());
        QCOMPARE(offsets.size(), 2);
        const auto tapAndChoose = [&](const char *choice) {
            c->setSelection(c->length() - 1, c->length() - 1);
            screen->onImageTap(-1);
            QPushButton *button = nullptr;
            QTRY_VERIFY((button = screen->window()->findChild<QPushButton *>(QString("image-action-") + choice)));
            button->click();
        };
        tapAndChoose("center");
        const auto alignAt = [c](int offset) {
            c->setSelection(offset, offset);
            return c->selectionStyle().text(u"align").value_or(QString());
        };
        QTRY_COMPARE(alignAt(offsets.at(1)), QStringLiteral("center"));
        QCOMPARE(alignAt(offsets.at(0)), QString());

        const QString tiff = world().dir.filePath("scan.tiff");
        writeFile(tiff, QByteArray("II*\0", 4) + QByteArray(64, 'x'));
        world().picked = {tiff};
        const Delta before = c->document();
        tapAndChoose("replace");
        QTRY_COMPARE(world().shownMessage(), QStringLiteral("This image type isn't supported (PNG, JPEG, GIF, WebP, BMP)"));
        QCOMPARE(c->document(), before);
    }

    // A pasted image above 5 MiB is refused with the same text and still counts as handled.
    void pastedImageTooLarge()
    {
        ComposeScreen *screen = filledPage();
        QVERIFY(screen->insertPastedImage(QByteArray(6 << 20, 'x')));
        QCOMPARE(world().shownMessage(), QStringLiteral("Image is too large (5 MB max)"));
        QCOMPARE(ImageInsert::countInlineImages(screen->editorController()->document()), 0);
    }

    // Typed recipients: a separator after an address makes a chip; a name is refused on Enter;
    // Backspace selects then removes; Ctrl+A and Ctrl+C copy every address.
    void recipientField()
    {
        ComposeScreen *screen = world().open({.profileId = QStringLiteral("A"), .draftId = world().newDraft()});
        auto *field = find<RecipientField>(screen, "recipient-field");
        QLineEdit *input = field->input();
        input->setFocus();
        QTest::keyClicks(input, "a@b.com;c@d.com ");
        QCOMPARE(screen->state().recipients, (QStringList{"a@b.com", "c@d.com"}));
        QCOMPARE(input->text(), QString());

        QTest::keyClicks(input, "John Smith");
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(world().shownMessage(), QStringLiteral("Not a valid address: John Smith"));
        QVERIFY(field->showsInvalid());
        QCOMPARE(input->text(), QString());

        QTest::keyClicks(input, "e@f.com");
        QTest::keyClick(input, Qt::Key_Return);
        QCOMPARE(screen->state().recipients, (QStringList{"a@b.com", "c@d.com", "e@f.com"}));
        drainEvents(); // the field takes the new state
        QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(field->selection().length(), 3);
        QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a@b.com, c@d.com, e@f.com"));
        QTest::keyClick(input, Qt::Key_Escape);
        QVERIFY(field->selection().isEmpty());

        QTest::keyClick(input, Qt::Key_Backspace);
        QCOMPARE(field->selection().indices(), QList<int>{2});
        QTest::keyClick(input, Qt::Key_Backspace);
        QCOMPARE(screen->state().recipients, (QStringList{"a@b.com", "c@d.com"}));
        drainEvents();

        // While an input method composes, a separator neither splits nor commits.
        QInputMethodEvent composing(QStringLiteral("x@y.com,"), {});
        QCoreApplication::sendEvent(input, &composing);
        QTest::keyClick(input, Qt::Key_Comma);
        QCOMPARE(screen->state().recipients.size(), 2);
    }

    // Suggestions from the history: the most used ones when the person moves into the empty
    // field (not when the page places its first focus there), the matching ones while typing;
    // not right after a chip, never over a sheet laid over the page; with the list gone, a click
    // where Subject is lands in Subject and adds nobody.
    void recipientSuggestionsOnFocusAndWhileTyping()
    {
        syncWait(world().dao->recordRecipients(QStringLiteral("A"),
                                               {Recipient{QStringLiteral("bob@example.com"), QStringLiteral("Bob")},
                                                Recipient{QStringLiteral("bella@example.com"), QStringLiteral("Bella")}}));
        ComposeScreen *screen = world().open({.profileId = QStringLiteral("A"), .draftId = world().newDraft()});
        auto *field = find<RecipientField>(screen, "recipient-field");
        QLineEdit *input = field->input();
        QLineEdit *subject = find<QLineEdit>(screen, "compose-subject");
        world().root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(world().root.get()));
        const auto settle = [&] {
            world().settle();
            QTest::qWait(20);
            world().settle();
        };
        input->setFocus();
        settle();
        QVERIFY(!screen->state().recipientSuggestions.isEmpty()); // the history is offered...
        QVERIFY(!field->suggestionsShown());                      // ...not where the page put the focus
        subject->setFocus();
        settle();
        QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, input->rect().center());
        QTRY_VERIFY((settle(), field->suggestionsShown())); // ...but when the person clicks into it
        auto *panel = world().root->findChild<QFrame *>(QStringLiteral("recipient-suggestions"));
        QVERIFY(panel && panel->findChild<QListWidget *>());
        QCOMPARE(panel->findChild<QListWidget *>()->count(), 2); // the most used, nothing typed
        QTest::keyClick(input, Qt::Key_Escape);
        settle();
        QVERIFY(!field->suggestionsShown());

        QTest::keyClicks(input, "b");
        QTRY_VERIFY((settle(), field->suggestionsShown()));
        QTest::keyClicks(input, "ob@example.com,");
        settle();
        QCOMPARE(screen->state().recipients, QStringList{"bob@example.com"});
        QVERIFY(!field->suggestionsShown()); // a chip was added: nothing is being typed

        // A click where Subject is reaches Subject.
        const QPoint onSubject = subject->mapTo(world().root.get(), subject->rect().center());
        QWidget *under = world().root->childAt(onSubject);
        QCOMPARE(under, static_cast<QWidget *>(subject));
        QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(world().root.get(), onSubject));
        settle();
        QVERIFY(subject->hasFocus());
        QCOMPARE(screen->state().recipients, QStringList{"bob@example.com"});

        // A sheet over the page: the list hides and stays away while it is open.
        input->setFocus();
        QTest::keyClicks(input, "be");
        QTRY_VERIFY((settle(), field->suggestionsShown()));
        QPointer<BottomSheet> sheet = BottomSheet::open(screen, new QLabel(QStringLiteral("sheet")));
        QTRY_VERIFY((settle(), !field->suggestionsShown()));
        input->setFocus();
        QTest::keyClicks(input, "l");
        settle();
        QVERIFY(!field->suggestionsShown());
        sheet->dismiss();
        QTRY_VERIFY(sheet.isNull());
        QTest::keyClicks(input, "l");
        QTRY_VERIFY((settle(), field->suggestionsShown()));

        // The focus moving on takes the list with it and checks the text left in the field: the
        // typed letters are no address (the message names them) and no note stays under the
        // emptied field, nor after a name refused by Enter once the focus leaves.
        const auto clickSubject = [&] {
            QTest::mouseClick(subject, Qt::LeftButton, Qt::NoModifier, subject->rect().center());
            settle();
        };
        clickSubject();
        QVERIFY(subject->hasFocus());
        QVERIFY(!field->suggestionsShown());
        QCOMPARE(world().shownMessage(), QStringLiteral("Not a valid address: ll"));
        QVERIFY(!field->showsInvalid());
        input->setFocus();
        QTest::keyClicks(input, "Ann Lee");
        QTest::keyClick(input, Qt::Key_Return);
        QVERIFY(field->showsInvalid());
        clickSubject();
        QVERIFY(!field->showsInvalid());
        QCOMPARE(screen->state().recipients, QStringList{"bob@example.com"});
    }

    // The most used recipients show whenever the person moves into the empty field, by every
    // way in: a click into it, on the "To" label, beside the chips or on a chip, Tab and Shift+Tab,
    // and coming back to the window; not where the page put its first focus, and not right
    // after a chip was made until the next key.
    void recipientSuggestionsWhenThePersonMovesIn_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<bool>("shown");
        QTest::newRow("the page's first focus") << "first focus" << false;
        QTest::newRow("a click into the input") << "click input" << true;
        QTest::newRow("a click on the To label") << "click label" << true;
        QTest::newRow("a click beside the chips") << "click beside" << true;
        QTest::newRow("a click on a chip") << "click chip" << true;
        QTest::newRow("Shift+Tab from Subject") << "backtab" << true;
        QTest::newRow("Tab from the chip's remove button") << "tab" << true;
        QTest::newRow("coming back to the window") << "back to window" << true;
        QTest::newRow("right after a chip is made") << "chip made" << false;
        QTest::newRow("the next key after a chip") << "key after chip" << true;
        QTest::newRow("a click into the input after a chip") << "click after chip" << true;
    }
    void recipientSuggestionsWhenThePersonMovesIn()
    {
        QFETCH(QString, move);
        QFETCH(bool, shown);
        syncWait(world().dao->recordRecipients(QStringLiteral("A"),
                                               {Recipient{QStringLiteral("bob@example.com"), QStringLiteral("Bob")},
                                                Recipient{QStringLiteral("bella@example.com"), QStringLiteral("Bella")}}));
        ComposeScreen *screen = world().open({.profileId = QStringLiteral("A"), .draftId = world().newDraft()});
        QWidget *root = world().root.get();
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root));
        auto *field = find<RecipientField>(screen, "recipient-field");
        QLineEdit *input = field->input();
        QLineEdit *subject = find<QLineEdit>(screen, "compose-subject");
        const auto settle = [&] {
            world().settle();
            QTest::qWait(20);
            world().settle();
        };
        // Where the page puts its first focus: the input of a page without recipients.
        QTRY_VERIFY((settle(), input->hasFocus()));
        QVERIFY(!screen->state().recipientSuggestions.isEmpty());
        if (move == QLatin1String("first focus")) {
            settle();
            QCOMPARE(field->suggestionsShown(), shown);
            return;
        }
        // One chip, typed; then the focus leaves for Subject by a click.
        QTest::keyClicks(input, "carl@example.com,");
        settle();
        QCOMPARE(screen->state().recipients, QStringList{"carl@example.com"});
        if (move == QLatin1String("chip made") || move == QLatin1String("key after chip")
            || move == QLatin1String("click after chip")) {
            QVERIFY(input->hasFocus());
            if (move == QLatin1String("key after chip"))
                QTest::keyClick(input, Qt::Key_Down);
            else if (move == QLatin1String("click after chip"))
                QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
        } else {
            QTest::mouseClick(subject, Qt::LeftButton, {}, subject->rect().center());
            settle();
            QVERIFY(subject->hasFocus());
            QVERIFY(!field->suggestionsShown());
            if (move == QLatin1String("click input")) {
                QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
            } else if (move == QLatin1String("click label")) {
                auto *row = find<ComposeFieldRow>(screen, "compose-recipient-row");
                QLabel *label = row->label();
                QVERIFY(label->text().contains(QStringLiteral("To")));
                QWidget *under = root->childAt(label->mapTo(root, label->rect().center()));
                QCOMPARE(under, static_cast<QWidget *>(label));
                QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
            } else if (move == QLatin1String("click beside")) {
                // The field's own area right of the input, where nothing else is drawn.
                const QPoint beside(field->width() - 2, input->geometry().center().y());
                QWidget *under = field->childAt(beside);
                if (!under)
                    under = field;
                QVERIFY(under != input && !under->objectName().startsWith(QLatin1String("recipient-chip")));
                QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(field, beside));
            } else if (move == QLatin1String("click chip")) {
                auto *chip = screen->findChild<QWidget *>(QStringLiteral("recipient-chip-carl@example.com"));
                QVERIFY(chip);
                QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(8, chip->height() / 2));
                QCOMPARE(field->selection().indices(), QList<int>{0});
            } else if (move == QLatin1String("backtab")) {
                QTest::keyClick(subject, Qt::Key_Backtab, Qt::ShiftModifier);
            } else if (move == QLatin1String("tab")) {
                QWidget *before = input->previousInFocusChain();
                while (before && (before->focusPolicy() & Qt::TabFocus) == 0)
                    before = before->previousInFocusChain();
                QVERIFY(before);
                before->setFocus(Qt::OtherFocusReason);
                settle();
                QTest::keyClick(before, Qt::Key_Tab);
            } else if (move == QLatin1String("back to window")) {
                input->setFocus(); // the page putting the focus back: no list yet
                settle();
                QVERIFY(!field->suggestionsShown());
                QWidget other;
                other.resize(200, 100);
                other.show();
                other.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&other));
                settle();
                root->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(root));
            }
        }
        settle();
        QVERIFY(input->hasFocus());
        if (shown)
            QTRY_VERIFY((settle(), field->suggestionsShown()));
        else
            QVERIFY(!field->suggestionsShown());
    }

    // Opening the sender sheet and pressing Enter picks the first listed mailbox.
    // The toolbar offers the chosen sender's own signature and phrases, follows a change of
    // sender and a change of the stored texts, and inserts them into the body.
    void signatureAndPhrasesFollowTheSender()
    {
        syncWait(world().prefs->setPhrases("a@example.com", {WritingSnippet{"1", "Thanks", "Many thanks!"}}));
        syncWait(world().prefs->setSignature("alias@example.com", "-- Alias"));
        ComposeScreen *screen = world().open({.profileId = QStringLiteral("A"), .draftId = world().newDraft()});
        const auto body = [screen] { return screen->editorController()->plainText(); };
        QVERIFY(!find(screen, "ct-signature"));
        QVERIFY(find(screen, "ct-phrase"));
        auto *phrase = screen->findChild<QAction *>("ct-phrase-1");
        QVERIFY(phrase);
        phrase->trigger();
        QVERIFY(body().contains("Many thanks!"));

        screen->controller()->setSender(world().groups.first().options().at(1));
        world().settle();
        QTRY_VERIFY(find(screen, "ct-signature") && find(screen, "ct-signature")->isVisible());
        QVERIFY(!find(screen, "ct-phrase"));
        QTest::mouseClick(find<QAbstractButton>(screen, "ct-signature"), Qt::LeftButton);
        QVERIFY(body().contains("-- Alias"));

        syncWait(world().prefs->setSignature("alias@example.com", QString()));
        QTRY_VERIFY(!find(screen, "ct-signature"));
    }

    void senderSheetEnterPicksTheFirst()
    {
        ComposeScreen *screen = world().open({.profileId = QStringLiteral("A"), .accountId = world().accountB});
        QCOMPARE(screen->state().sender->account.email, QStringLiteral("alias@example.com"));
        auto *field = find<SenderField>(screen, "sender-trigger");
        QVERIFY(field->canOpen());
        field->toggleSheet();
        QTRY_VERIFY(field->sheet());
        QTest::keyClick(field->sheet()->search(), Qt::Key_Return);
        QCOMPARE(screen->state().sender->account.email, QStringLiteral("a@example.com"));
    }

    // The extensions' warning shows above the toolbar until closed; a change of the dirty flag
    // asks again, but the bar stays closed for the same draft.
    void draftWarningBar()
    {
        static const auto extension = std::make_shared<WarningExtension>();
        AppExtensionRegistry::instance().registerAll({extension});
        const int before = extension->asked;
        ComposeScreen *screen =
            world().open({.profileId = QStringLiteral("A"), .draftId = world().newDraft(), .fresh = true});
        QVERIFY(!screen->state().dirty);
        QTRY_COMPARE(screen->warningText(), QStringLiteral("Edited on another device"));
        find<QAbstractButton>(screen, "compose-draft-warning-dismiss")->click();
        QCOMPARE(screen->warningText(), QString());
        const int asked = extension->asked;
        QVERIFY(asked > before);
        screen->controller()->setSubject("Now dirty");
        QTRY_COMPARE(extension->asked, asked + 1);
        world().settle();
        QCOMPARE(screen->warningText(), QString());
    }

    // Cancelling the discard question keeps page and draft; confirming removes the draft.
    void discardAsksFirst()
    {
        const qint64 draft = world().newDraft();
        ComposeScreen *screen = filledPage({.profileId = QStringLiteral("A"), .draftId = draft});
        QuestionDialog::setNextAnswer(false);
        syncWait(screen->discard());
        QVERIFY(!screen->isClosed());
        QVERIFY(syncWait(world().dao->findDraft(draft)));
        QuestionDialog::setNextAnswer(true);
        syncWait(screen->discard());
        QVERIFY(screen->isClosed());
        QVERIFY(!syncWait(world().dao->findDraft(draft)));
        QCOMPARE(world().navigation, QStringList{"/mail/A"});
    }

    // Compose → Send with no delay: the server has the mail with its attachment bytes and the
    // draft is gone. With a delay of 60 s the mail waits in the outbox and the flush sends it
    // once the clock passes it; a server refusal at flush time fails the entry with its words.
    void sendsThroughToTheServer()
    {
        const QString file = writeFile(world().dir.filePath("notes.txt"), "attached bytes");
        const qint64 draft = world().newDraft();
        ComposeScreen *screen = filledPage({.profileId = QStringLiteral("A"), .draftId = draft});
        screen->controller()->addAttachments(ComposeAttachments::fromPaths({file}));
        syncWait(screen->send(false));
        world().settle();
        const auto sends = world().sends();
        QCOMPARE(sends.size(), 1);
        const QJsonObject body = parseJson(sends.first().body).toObject();
        QCOMPARE(body.value("subject").toString(), QStringLiteral("Hello"));
        QCOMPARE(body.value("receiveEmail").toArray().first().toString(), QStringLiteral("friend@example.net"));
        QCOMPARE(body.value("accountId").toInteger(), world().accountA);
        QVERIFY(body.value("content").toString().contains(QStringLiteral("Body text")));
        const QJsonObject attachment = body.value("attachments").toArray().first().toObject();
        QCOMPARE(QByteArray::fromBase64(attachment.value("content").toString().toLatin1()), QByteArray("attached bytes"));
        QTRY_VERIFY(!syncWait(world().dao->findDraft(draft)));
    }

    // A forward page starts with the forwarded mail's attachments, fetched through the
    // attachment cache from the server, each a chip with its progress (the inline image stays
    // in the body). Send waits while one is on its way; a failed one says so on its chip and
    // on Send, and comes with Try again; a removed one stays out; the server gets the others
    // with their bytes, the subject unchanged.
    void forwardCarriesTheAttachments()
    {
        FakeOrvale &orvale = world().server.orvale();
        const QByteArray report("%PDF-1.4 quarterly figures");
        orvale.putFile("att/report.pdf", report, "application/pdf");
        orvale.putFile("att/notes.txt", "notes bytes", "text/plain");
        orvale.putFile("att/extra.zip", "zip bytes", "application/zip");
        // The first download hangs until released, then breaks off.
        orvale.setFault("/oss/att/report.pdf", FakeOrvale::Fault::Stall, 1);
        MailRow mail;
        mail.profileId = "A";
        mail.emailId = 77;
        mail.sendEmail = "bo@example.net";
        mail.subject = "Quarterly report";
        mail.content = QStringLiteral("<p>The report is attached.</p>");
        mail.hasFullBody = true;
        syncWait(world().db->mailDao().upsertFull(mail));
        const auto attachment = [](qint64 id, const QString &key, const QString &name, qint64 size, int type = 0) {
            MailAttachment a;
            a.attId = id;
            a.emailId = 77;
            a.key = key;
            a.filename = name;
            a.size = size;
            a.type = type;
            return a;
        };
        syncWait(world().db->mailDao().upsertAttachments(
            "A", 77,
            {attachment(1, "att/report.pdf", "report.pdf", report.size()), attachment(2, "att/logo.png", "logo.png", 10, 1),
             attachment(3, "att/notes.txt", "notes.txt", 11), attachment(4, "att/extra.zip", "extra.zip", 9)}));

        ComposeScreen *screen = world().open(
            {.profileId = QStringLiteral("A"), .mode = ComposeMode::forward, .sourceMail = mail, .fresh = true});
        auto *chips = screen->findChild<AttachmentChips *>();
        QTRY_COMPARE(chips->chips().size(), 3);
        QVERIFY(chips->isVisible());
        QCOMPARE(screen->state().subject, QStringLiteral("Quarterly report"));
        QCOMPARE(chips->summaryText(), QStringLiteral("3 attachments · Total 46 B"));
        QTRY_VERIFY(chips->chips().first()->findChild<QProgressBar *>("attachment-progress"));

        // The one not yet fetched is removed; Send waits for the one on its way.
        QFrame *extra = chips->chips().last();
        QCOMPARE(extra->objectName(), QStringLiteral("attachment-chip-extra.zip"));
        QTest::mouseClick(extra->findChild<QAbstractButton *>("attachment-remove"), Qt::LeftButton);
        screen->controller()->addRecipient("friend@example.net");
        QTest::mouseClick(screen->findChild<QAbstractButton *>("compose-send"), Qt::LeftButton);
        world().settle();
        QVERIFY2(screen->state().problems.join(' ').contains("still downloading"), qPrintable(screen->state().problems.join(' ')));
        QVERIFY(world().sends().isEmpty());

        // The download breaks off: its chip says so, the next one is fetched all the same.
        world().server.releaseStalls();
        QTRY_COMPARE(screen->state().attachments.size(), 1);
        QCOMPARE(screen->state().attachments.first().filename, QStringLiteral("notes.txt"));
        QTRY_VERIFY(chips->findChild<QLabel *>("attachment-failed"));
        QTest::mouseClick(screen->findChild<QAbstractButton *>("compose-send"), Qt::LeftButton);
        world().settle();
        QVERIFY(screen->state().problems.join(' ').contains("report.pdf"));
        QVERIFY(world().sends().isEmpty());

        // Try again brings it.
        QTest::mouseClick(chips->findChild<QAbstractButton *>("attachment-retry"), Qt::LeftButton);
        QTRY_COMPARE(screen->state().attachments.size(), 2);
        QVERIFY(screen->state().forwarded.isEmpty());
        QCOMPARE(chips->chips().size(), 2);
        QTest::mouseClick(screen->findChild<QAbstractButton *>("compose-send"), Qt::LeftButton);
        QTRY_COMPARE(world().sends().size(), 1);
        const QJsonObject sent = parseJson(world().sends().first().body).toObject();
        QCOMPARE(sent.value("subject").toString(), QStringLiteral("Quarterly report"));
        QMap<QString, QByteArray> files;
        for (const QJsonValue &value : sent.value("attachments").toArray())
            files.insert(value.toObject().value("filename").toString(),
                         QByteArray::fromBase64(value.toObject().value("content").toString().toLatin1()));
        QCOMPARE(files.keys(), (QStringList{"notes.txt", "report.pdf"}));
        QCOMPARE(files.value("report.pdf"), report);
        QCOMPARE(files.value("notes.txt"), QByteArray("notes bytes"));
        // The page ends as after any send.
        QTRY_VERIFY(screen->state().subject.isEmpty() && screen->state().attachments.isEmpty());
    }

    // A draft made as the forward of a mail (the AI suggestion's forward), opened together with
    // that mail: its own text stays, and the mail's attachment is fetched as on a new forward
    // page; a draft that already holds a file of its own keeps just that.
    void forwardDraftOfAMail_data()
    {
        QTest::addColumn<bool>("ownFile");
        QTest::newRow("no file of its own") << false;
        QTest::newRow("a file of its own") << true;
    }
    void forwardDraftOfAMail()
    {
        QFETCH(bool, ownFile);
        World &w = world();
        w.server.orvale().putFile("att/plan.pdf", "%PDF-1.4 plan", "application/pdf");
        MailRow mail;
        mail.profileId = "A";
        mail.emailId = 78;
        mail.sendEmail = "bo@example.net";
        mail.subject = "The plan";
        mail.content = QStringLiteral("<p>The plan is attached.</p>");
        mail.hasFullBody = true;
        syncWait(w.db->mailDao().upsertFull(mail));
        MailAttachment plan;
        plan.attId = 1;
        plan.emailId = 78;
        plan.key = "att/plan.pdf";
        plan.filename = "plan.pdf";
        plan.size = 13;
        syncWait(w.db->mailDao().upsertAttachments("A", 78, {plan}));
        const qint64 draft = w.newDraft();
        DraftFieldChanges changes;
        changes.subject = QStringLiteral("The plan");
        changes.content = DocumentCodec::encode(Delta({DeltaOp::text(QStringLiteral("Note for Kim\n\nThe plan is attached.\n"))}));
        const QString own = writeFile(w.dir.filePath("own.txt"), "own bytes");
        if (ownFile)
            changes.attachmentPaths = QStringList{own};
        syncWait(w.dao->updateDraftFields(draft, changes));

        ComposeScreen *screen = w.open({.profileId = QStringLiteral("A"), .draftId = draft, .mode = ComposeMode::forward,
                                        .sourceMail = mail});
        QTRY_VERIFY(screen->editorController()->plainText().startsWith(QStringLiteral("Note for Kim")));
        const QString expected = ownFile ? QStringLiteral("own.txt") : QStringLiteral("plan.pdf");
        QTRY_VERIFY(screen->state().attachments.size() == 1 && screen->state().attachments.first().filename == expected);
        for (int i = 0; i < 5; ++i)
            w.settle();
        QCOMPARE(screen->state().attachments.size(), 1);
        QVERIFY(screen->state().forwarded.isEmpty());
        QVERIFY(screen->editorController()->plainText().startsWith(QStringLiteral("Note for Kim")));
        QCOMPARE(screen->findChild<AttachmentChips *>()->chips().size(), 1);
    }

    // The paperclip and the image button open the file dialog; the file chosen there becomes
    // an attachment, or an image in the body.
    void filesFromTheFileDialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::newRow("paperclip") << "ct-attach" << "notes.txt";
        QTest::newRow("image button") << "ct-image" << "picture.png";
    }
    void filesFromTheFileDialog()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        _world = std::make_unique<World>(QString(), true, noAi(), true);
        // The dialog opens in the working folder (later, in the one last chosen from): both
        // are this folder, which holds the files.
        static QTemporaryDir folder;
        QVERIFY(QDir::setCurrent(folder.path()));
        const QString path = writeFile(folder.filePath(file), file.endsWith(".png") ? pngBytes() : QByteArray("notes"));
        ComposeScreen *screen = filledPage();
        auto *trigger = screen->findChild<QAbstractButton *>(button);
        QVERIFY(trigger);
        QTest::mouseClick(trigger, Qt::LeftButton);
        QTRY_VERIFY(shownFileDialog());
        QVERIFY(chooseInFileDialog(shownFileDialog(), file));
        QTRY_VERIFY(!shownFileDialog());
        if (button == u"ct-attach") {
            QTRY_COMPARE(screen->state().attachments.size(), 1);
            QCOMPARE(screen->state().attachments.first().path, path);
            QTRY_VERIFY(screen->findChild<AttachmentChips *>()->isVisible());
        } else {
            QTRY_COMPARE(ImageInsert::countInlineImages(screen->editorController()->document()), 1);
            QVERIFY(screen->state().attachments.isEmpty());
        }
    }

    // Ctrl+Enter in the body sends the mail (the application's shortcut, answered by the page in
    // front); the body gets no new line.
    void ctrlEnterInTheBodySends()
    {
        auto *shortcuts = new MailShortcutHost(new QWidget());
        world().root->layout()->addWidget(shortcuts);
        ComposeScreen *screen = filledPage();
        QApplication::setActiveWindow(world().root.get());
        QVERIFY(QTest::qWaitForWindowActive(world().root.get()));
        auto *body = screen->findChild<DeltaTextEdit *>();
        QVERIFY(body);
        body->setFocus();
        QTest::keyClick(body, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(world().sends().size(), 1);
        const QJsonObject sent = parseJson(world().sends().first().body).toObject();
        QCOMPARE(sent.value("subject").toString(), QStringLiteral("Hello"));
        QVERIFY(!screen->editorController()->plainText().contains(QStringLiteral("Body text\n\n")));
        // The sent draft goes; the page is done before the world ends.
        const qint64 draft = screen->controller()->args().draftId;
        QTRY_VERIFY(!syncWait(world().dao->findDraft(draft)));
    }

    // A reopened draft shows its text in the first frame after it arrived, without a resize
    // or a keystroke.
    void reopenedDraftShowsItsText()
    {
        const qint64 draft = world().newDraft();
        DraftFieldChanges changes;
        changes.subject = QStringLiteral("Kept");
        changes.content = DocumentCodec::encode(Delta({DeltaOp::text(QStringLiteral("Words that were kept\n"))}));
        syncWait(world().dao->updateDraftFields(draft, changes));
        auto *entry = new ComposeEntry(composeArgsOf(QStringLiteral("/compose?draft=%1&profile=A").arg(draft)),
                                       world().recorder());
        world().root->layout()->addWidget(entry);
        world().root->resize(900, 700);
        world().root->show();
        QVERIFY(QTest::qWaitForWindowExposed(world().root.get()));
        QTRY_VERIFY(entry->screen());
        ComposeScreen *screen = entry->screen();
        QTRY_VERIFY(screen->editorController()->plainText().contains(QStringLiteral("Words that were kept")));
        auto *body = screen->findChild<DeltaTextEdit *>();
        QVERIFY(body);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY2(inkPixels(onScreen(body->viewport())) > 40, "the body's text is not on screen");
    }

    // A draft with a long table: opening it writes nothing back; a click on a painted cell
    // and typing there reach the stored draft, every other cell as it was.
    void tableDraftOpensUnchangedAndTakesTyping()
    {
        World &w = world();
        QList<QStringList> cells;
        for (int r = 0; r < 60; ++r)
            cells << QStringList{QStringLiteral("r%1").arg(r), QStringLiteral("%1").arg(r * 3), QString()};
        const MailTableModel model(cells, std::nullopt, true);
        const QString stored = DocumentCodec::encode(Delta()
                                                         .insert(QStringLiteral("Figures\n"))
                                                         .embed(QStringLiteral("x-email-table"), TableHtmlCodec::encode(model))
                                                         .insert(QStringLiteral("\nThanks\n")));
        const qint64 draft = w.newDraft();
        DraftFieldChanges changes;
        changes.subject = QStringLiteral("Figures");
        changes.content = stored;
        syncWait(w.dao->updateDraftFields(draft, changes));
        auto *entry = new ComposeEntry(composeArgsOf(QStringLiteral("/compose?draft=%1&profile=A").arg(draft)), w.recorder());
        w.root->layout()->addWidget(entry);
        w.root->resize(900, 700);
        w.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.root.get()));
        QTRY_VERIFY(entry->screen());
        QTRY_VERIFY(entry->screen()->findChild<MailTableBlock *>());
        MailTableBlock *block = entry->screen()->findChild<MailTableBlock *>();
        QTRY_VERIFY(block->isVisible());
        w.clock.advance(ComposePageLink::pushDelayMs);
        w.clock.advance(ComposeDraftSaver::quietMs);
        w.settle();
        QCOMPARE(syncWait(w.dao->findDraft(draft))->content, stored);
        QCOMPARE(entry->screen()->link()->saver()->writeCount(), 0);

        QTest::mouseClick(block->grid(), Qt::LeftButton, Qt::NoModifier, block->cellRect(30, 2).center());
        QVERIFY(block->cellEditor(30, 2) && block->cellEditor(30, 2)->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("late"));
        w.clock.advance(ComposePageLink::pushDelayMs);
        w.clock.advance(ComposeDraftSaver::quietMs);
        QTRY_COMPARE(entry->screen()->link()->saver()->writeCount(), 1);
        w.settle();
        const Delta saved = DocumentCodec::decode(syncWait(w.dao->findDraft(draft))->content);
        const auto table = std::find_if(saved.ops().begin(), saved.ops().end(), [](const DeltaOp &op) {
            return op.isEmbed() && op.embedType() == QStringLiteral("x-email-table");
        });
        QVERIFY(table != saved.ops().end());
        QCOMPARE(TableHtmlCodec::decode(table->embedText()), model.withCell(30, 2, QStringLiteral("late")));
    }

    // Without a key or a managed channel: no AI entries, the check before sending shows only
    // its local part, and nothing reaches the provider.
    void aiOffUntilConfigured()
    {
        AiWorld ai(false);
        AiSettings settings; // the check before sending on
        _world = std::make_unique<World>(QString(), true, ComposeAiContext{ai.service, settings, false});
        const qint64 draft = world().newDraft();
        ComposeScreen *screen = filledPage({.profileId = QStringLiteral("A"), .draftId = draft});
        QVERIFY(!find<QToolButton>(screen, "ct-ai"));
        QVERIFY(!find<QToolButton>(screen, "ct-ai-reply"));
        QVERIFY(!find(screen, "compose-subject-ai")->isVisibleTo(screen));
        QVERIFY(!find(screen, "tb-ai")->isVisibleTo(screen->editor()->floatingBar()));
        QVERIFY(!screen->ai()->ghost()->aiEnabled());
        startDetached(screen->send(false));
        QTRY_VERIFY(find(world().root.get(), "ai-preflight-sheet"));
        QVERIFY(!find(world().root.get(), "preflight-ask-ai"));
        QVERIFY(find(world().root.get(), "local-0") == nullptr); // subject and body are there
        QTest::mouseClick(find<QPushButton>(world().root.get(), "preflight-back"), Qt::LeftButton);
        world().settle();
        QVERIFY(world().sends().isEmpty());
        startDetached(screen->send(false));
        QTRY_VERIFY(find<QPushButton>(world().root.get(), "preflight-send"));
        QTest::mouseClick(find<QPushButton>(world().root.get(), "preflight-send"), Qt::LeftButton);
        QTRY_COMPARE(world().sends().size(), 1);
        // The page finishes (the draft goes) before the world does.
        QTRY_VERIFY(!syncWait(world().dao->findDraft(draft)));
        QVERIFY(ai.provider.peer.requests().isEmpty());
    }

    // The check before sending opens with its primary answer holding the keyboard and showing
    // it: Enter sends; Shift+Tab reaches "返回修改", which Enter presses instead.
    void preSendSheetAnswersTheKeyboard_data()
    {
        QTest::addColumn<bool>("backFirst");
        QTest::newRow("Enter at once") << false;
        QTest::newRow("Shift+Tab, then Enter") << true;
    }
    void preSendSheetAnswersTheKeyboard()
    {
        QFETCH(bool, backFirst);
        AiWorld ai(false);
        AiSettings settings; // the check before sending on
        _world = std::make_unique<World>(QString(), true, ComposeAiContext{ai.service, settings, false});
        const qint64 draft = world().newDraft();
        auto *shortcuts = new MailShortcutHost(new QWidget());
        world().root->layout()->addWidget(shortcuts);
        ComposeScreen *screen = filledPage({.profileId = QStringLiteral("A"), .draftId = draft});
        QApplication::setActiveWindow(world().root.get());
        QVERIFY(QTest::qWaitForWindowActive(world().root.get()));
        auto *body = screen->findChild<DeltaTextEdit *>();
        QVERIFY(body);
        body->setFocus(Qt::MouseFocusReason); // the person was writing
        QTest::keyClick(body, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(find<QPushButton>(world().root.get(), "preflight-send"));
        auto *send = find<QPushButton>(world().root.get(), "preflight-send");
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(send));
        // The marker: a ring in the button's text colour inside its primary fill.
        const QImage look = send->grab().toImage();
        const QColor ring = look.pixelColor(3, look.height() / 2);
        const QColor fill = look.pixelColor(8, look.height() / 2);
        const ThemeData &theme = KitTheme::theme();
        const auto near = [](const QColor &a, const QColor &b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 90;
        };
        QVERIFY2(near(fill, theme.color(ColorRole::primary)), qPrintable(fill.name()));
        QVERIFY2(near(ring, theme.color(ColorRole::onPrimary)), qPrintable(ring.name()));
        if (backFirst) {
            QTest::keyClick(send, Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("preflight-back"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_VERIFY(!find(world().root.get(), "ai-preflight-sheet"));
            world().settle();
            QVERIFY(world().sends().isEmpty());
            QVERIFY(syncWait(world().dao->findDraft(draft)));
            return;
        }
        QTest::keyClick(send, Qt::Key_Return);
        QTRY_COMPARE(world().sends().size(), 1);
        QTRY_VERIFY(!syncWait(world().dao->findDraft(draft)));
    }

    // A tone at the caret opens the draft sheet; the streamed draft goes in at the caret.
    void draftFromTheToolbar()
    {
        AiWorld ai;
        ai.provider.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"各位好，", "评审改到周五。"})));
        _world = std::make_unique<World>(QString(), true, ai.context());
        ComposeScreen *screen = filledPage();
        DeltaController *editor = screen->editorController();
        editor->setSelection(editor->length() - 1, editor->length() - 1);
        QVERIFY(find(screen, "compose-subject-ai")->isVisibleTo(screen));
        find<QAction>(screen, "ct-ai-formal")->trigger();
        QTRY_VERIFY(find(world().root.get(), "ai-draft-sheet"));
        QVERIFY(find(world().root.get(), "draft-use-subject"));
        find<QPlainTextEdit>(world().root.get(), "draft-points")->setPlainText(QStringLiteral("评审改期"));
        QTest::mouseClick(find<QPushButton>(world().root.get(), "draft-generate"), Qt::LeftButton);
        auto *insert = find<QPushButton>(world().root.get(), "draft-insert");
        QTRY_VERIFY(insert->isEnabled());
        QTest::mouseClick(insert, Qt::LeftButton);
        QTRY_COMPARE(editor->plainText(), QStringLiteral("Body text各位好，评审改到周五。\n"));
        const auto requests = ai.provider.peer.requests();
        QCOMPARE(requests.size(), 1);
        QVERIFY(QString::fromUtf8(requests.first().body).contains(QStringLiteral("评审改期")));
    }

    // The header's polish action opens the polish sheet; the streamed answer replaces the
    // user's own text and leaves the quoted mail below it as it was. Turned off in the AI
    // settings, the header does not offer it.
    void polishTheWholeMessage()
    {
        AiWorld ai;
        ai.provider.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"Dear team, ", "see you Friday."})));
        _world = std::make_unique<World>(QString(), true, ai.context());
        ComposeScreen *screen = filledPage();
        DeltaController *editor = screen->editorController();
        Delta document;
        document.insert(QStringLiteral("hi team fri ok\n"));
        document.insert(QStringLiteral("Earlier mail"))
            .insert(QStringLiteral("\n"), {{"blockquote", true}, {"mail-quote", true}});
        editor->setDocument(document);
        auto *polish = find<QAbstractButton>(screen, "compose-polish");
        QVERIFY(polish);
        QCOMPARE(polish->toolTip(), QStringLiteral("Polish the whole message"));
        QTest::mouseClick(polish, Qt::LeftButton);
        QTRY_VERIFY(find(world().root.get(), "ai-polish-sheet"));
        QTest::mouseClick(find<QPushButton>(world().root.get(), "polish-generate"), Qt::LeftButton);
        auto *replace = find<QPushButton>(world().root.get(), "polish-replace");
        QTRY_VERIFY(replace->isVisibleTo(world().root.get()) && replace->isEnabled());
        QTest::mouseClick(replace, Qt::LeftButton);
        QTRY_COMPARE(editor->plainText(), QStringLiteral("Dear team, see you Friday.\nEarlier mail\n"));
        const auto requests = ai.provider.peer.requests();
        QCOMPARE(requests.size(), 1);
        const QString asked = QString::fromUtf8(requests.first().body);
        QVERIFY(asked.contains(QStringLiteral("hi team fri ok")));
        QVERIFY(!asked.contains(QStringLiteral("Earlier mail")));

        // Escape, pressed where the focus is, closes the sheet after Generate as before it, and
        // the page stays open.
        world().root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(world().root.get()));
        for (const bool generated : {false, true}) {
            QTest::mouseClick(polish, Qt::LeftButton);
            QTRY_VERIFY(find(world().root.get(), "ai-polish-sheet"));
            if (generated) {
                QTest::mouseClick(find<QPushButton>(world().root.get(), "polish-generate"), Qt::LeftButton);
                auto *again = find<QPushButton>(world().root.get(), "polish-replace");
                QTRY_VERIFY(again->isVisibleTo(world().root.get()) && again->isEnabled());
            }
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            QTest::keyClick(focused, Qt::Key_Escape);
            QTRY_VERIFY(!find(world().root.get(), "ai-polish-sheet"));
            QVERIFY(polish->isVisible());
        }

        // Polishing switched off: no header action.
        _world.reset();
        AiSettings off;
        off.preflightEnabled = false;
        off.polishEnabled = false;
        _world = std::make_unique<World>(QString(), true, ComposeAiContext{ai.service, off, true});
        QVERIFY(!find(filledPage(), "compose-polish"));
    }

    // A role that may only write to internal mailboxes: the footer says so and its info icon
    // explains that the server refuses external addresses; other quotas show no icon.
    void internalOnlyQuotaExplained_data()
    {
        QTest::addColumn<bool>("internal");
        QTest::addColumn<QString>("footer");
        QTest::newRow("internal only") << true << "Internal mailboxes only";
        QTest::newRow("per day") << false << "Today 3/10";
    }

    void internalOnlyQuotaExplained()
    {
        QFETCH(bool, internal);
        QFETCH(QString, footer);
        SendQuota quota;
        quota.known = true;
        quota.internal = internal;
        quota.day = true;
        quota.used = 3;
        quota.limit = 10;
        world().services->loadQuota = [quota](QString) -> QCoro::Task<std::optional<SendQuota>> { co_return quota; };
        ComposeScreen *screen = filledPage();
        QTRY_COMPARE(screen->footerText(), footer);
        QWidget *info = find(screen, "compose-footer-info");
        QVERIFY(info);
        QCOMPARE(info->isVisibleTo(screen), internal);
        if (internal)
            QCOMPARE(info->toolTip(), QStringLiteral("Your quota only allows sending to internal mailboxes; "
                                                     "external addresses will be rejected by the server"));
    }

    // The text under the rewrite changed while the sheet was open: nothing is replaced.
    void rewriteOfAChangedText()
    {
        AiWorld ai;
        ai.provider.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"Kind regards"})));
        _world = std::make_unique<World>(QString(), true, ai.context());
        ComposeScreen *screen = filledPage();
        DeltaController *editor = screen->editorController();
        editor->setSelection(0, 4);
        find<QAction>(screen, "ct-ai-polish")->trigger();
        QTRY_VERIFY(find(world().root.get(), "ai-rewrite-sheet"));
        QCOMPARE(find<QLabel>(world().root.get(), "ai-original")->text(), QStringLiteral("Body"));
        QTest::mouseClick(find<QPushButton>(world().root.get(), "rewrite-generate"), Qt::LeftButton);
        QTRY_VERIFY(find<QPushButton>(world().root.get(), "ai-replace")->isVisibleTo(world().root.get()));
        editor->replaceText(0, 0, QStringLiteral("My "));
        QTest::mouseClick(find<QPushButton>(world().root.get(), "ai-replace"), Qt::LeftButton);
        QTRY_COMPARE(world().shownMessage(), QStringLiteral("The original selection is gone — select the text again"));
        QCOMPARE(editor->plainText(), QStringLiteral("My Body text\n"));
    }

    void queuedSendWaitsForItsTime_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("sent at flush") << false;
        QTest::newRow("refused at flush") << true;
    }

    void queuedSendWaitsForItsTime()
    {
        QFETCH(bool, refused);
        world().services->sendDelay = std::chrono::seconds(60);
        ComposeScreen *screen = filledPage();
        QVERIFY(find(screen, "compose-send-now"));
        syncWait(screen->send(false));
        world().settle();
        QVERIFY(world().sends().isEmpty());
        const QDateTime due = world().clock.nowUtc().addSecs(60);
        QCOMPARE(syncWait(world().repo->flush({"A"})), 0); // not due yet
        QVERIFY(world().sends().isEmpty());
        world().clock.advance(61'000);
        const auto entry = syncWait(world().dao->nextPending("A"));
        QVERIFY(entry);
        QCOMPARE(entry->scheduledAt, due);
        if (refused)
            world().server.orvale().setFault("/email/send", FakeOrvale::Fault::ServerErrorEnvelope, 1);
        syncWait(world().repo->flush({"A"}));
        QCOMPARE(world().sends().size(), 1);
        const auto after = syncWait(world().dao->findById(entry->id));
        if (refused) {
            QVERIFY(after);
            QCOMPARE(after->status, QStringLiteral("failed"));
            QVERIFY(after->lastError && !after->lastError->isEmpty());
        } else {
            QVERIFY(!after);
        }
    }

    // Send pressed and the answer goes wrong: the page says where the mail is, the outbox
    // holds it as the page says (a cut answer or a page that is not the server's may come
    // after the server stored the mail: "unknown", never sent again on its own), and the
    // draft stays.
    void failedSendSaysWhereTheMailIs_data()
    {
        QTest::addColumn<int>("fault"); // -1: the server is down
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("entryStatus"); // empty: nothing queued
        QTest::addColumn<int>("copies");
        using F = FakeOrvale::Fault;
        const QString unknown = QStringLiteral("Send result unknown — the server may already have it.");
        QTest::newRow("reset after storing") << int(F::ResetAfterStoring) << unknown << "unknown" << 1;
        QTest::newRow("200 html page") << int(F::HtmlOkPage) << unknown << "unknown" << 0;
        QTest::newRow("503 html page") << int(F::HtmlUnavailablePage) << unknown << "unknown" << 0;
        QTest::newRow("server down") << -1 << QStringLiteral("No network — saved to Outbox and will retry automatically")
                                     << "pending" << 0;
        QTest::newRow("refused") << int(F::ServerErrorEnvelope)
                                 << QStringLiteral("Your message is still in the editor") << "" << 0;
    }

    void failedSendSaysWhereTheMailIs()
    {
        QFETCH(int, fault);
        QFETCH(QString, line);
        QFETCH(QString, entryStatus);
        QFETCH(int, copies);
        ComposeScreen *screen = filledPage();
        const auto draft = screen->state().draftId;
        QVERIFY(draft);
        FakeOrvale &orvale = world().server.orvale();
        const quint16 port = world().server.port();
        if (fault < 0)
            world().server.stop();
        else
            orvale.setFault("/email/send", FakeOrvale::Fault(fault), 1);
        QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(world().shownMessage().contains(line), 20000);
        QVERIFY(!world().shownMessage().contains(QStringLiteral("Exception(")));
        QTRY_VERIFY(!screen->state().busy);
        QVERIFY(find<QLabel>(screen, "compose-problems-text")->isVisible());
        QCOMPARE(screen->state().subject, QStringLiteral("Hello"));
        QVERIFY(syncWait(world().dao->findDraft(*draft)));

        const auto entries = outboxOf(*world().db);
        QCOMPARE(entries.size(), entryStatus.isEmpty() ? 0 : 1);
        if (!entryStatus.isEmpty()) {
            QCOMPARE(entries.first().status, entryStatus);
            QCOMPARE(entries.first().attempts, entryStatus == u"unknown" ? 1 : 0);
        }
        int stored = 0;
        for (const auto &m : orvale.mails())
            stored += m.type == 1 && m.subject == u"Hello" ? 1 : 0;
        QCOMPARE(stored, copies);
        if (entryStatus == u"unknown") {
            // The flush leaves it to the user.
            world().clock.advance(60'000);
            QCOMPARE(syncWait(world().repo->flush({"A"})), 0);
            QCOMPARE(world().sends().size(), 1);
        }
        if (entryStatus.isEmpty())
            return;

        // Send again on the page: it goes to the waiting entry, never a second mail.
        if (fault < 0)
            QVERIFY(world().server.start(port));
        QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
        const auto storedNow = [&] {
            int count = 0;
            for (const auto &m : orvale.mails())
                count += m.type == 1 && m.subject == u"Hello" ? 1 : 0;
            return count;
        };
        if (entryStatus == u"pending") {
            // Sent from its entry: the page ends as after a direct send.
            QTRY_COMPARE_WITH_TIMEOUT(storedNow(), 1, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(screen->state().subject.isEmpty(), 20000);
            QVERIFY(!syncWait(world().dao->findDraft(*draft)));
            QVERIFY(outboxOf(*world().db).isEmpty());
        } else {
            // The server may have it: the page says where it is and sends nothing.
            QTRY_VERIFY_WITH_TIMEOUT(world().shownMessage().contains(QStringLiteral("Already in the Outbox")), 20000);
            QTRY_VERIFY(!screen->state().busy);
            QCOMPARE(storedNow(), copies);
            QCOMPARE(outboxOf(*world().db).size(), 1);
        }
    }

    // The outbox delivers the mail a failed Send left there, and Send is pressed on its page at
    // that very moment (before the page has ended): nothing more is sent; the page ends as
    // after a direct send, and its draft and the entry are gone.
    void sendAsTheOutboxDeliversMakesNoSecondCopy()
    {
        ComposeScreen *screen = filledPage();
        const auto draft = screen->state().draftId;
        QVERIFY(draft);
        FakeOrvale &orvale = world().server.orvale();
        const quint16 port = world().server.port();
        world().server.stop();
        QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(world().shownMessage().contains(QStringLiteral("No network")), 20000);
        QTRY_VERIFY(!screen->state().busy);
        QVERIFY(world().server.start(port));

        int pressed = 0;
        QObject guard;
        QObject::connect(world().repo.get(), &SendRepository::entrySent, &guard, [&] {
            ++pressed;
            QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
        });
        QCOMPARE(syncWait(world().repo->flush({"A"})), 1);
        QCOMPARE(pressed, 1);
        QTRY_VERIFY_WITH_TIMEOUT(screen->state().subject.isEmpty() && !screen->state().busy, 20000);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        int stored = 0;
        for (const auto &m : orvale.mails())
            stored += m.type == 1 && m.subject == u"Hello" ? 1 : 0;
        QCOMPARE(stored, 1);
        QVERIFY(!syncWait(world().dao->findDraft(*draft)));
        QVERIFY(outboxOf(*world().db).isEmpty());
    }

    // A failed Send left the mail in the outbox; after a restart its draft is opened again and
    // sent: the waiting entry goes out, once, and neither it nor the draft stays behind.
    void reopenedDraftWhoseMailWaitsInTheOutboxGoesOutOnce()
    {
        QTemporaryDir keep;
        const QString database = keep.filePath("restart.sqlite");
        qint64 draft = 0;
        {
            World first(database);
            ComposeScreen *screen = first.open({.profileId = QStringLiteral("A"), .draftId = first.newDraft()});
            screen->controller()->addRecipient("friend@example.net");
            screen->controller()->setSubject("Hello");
            screen->editorController()->replaceText(0, 0, QStringLiteral("Body text"));
            first.server.stop();
            QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(first.shownMessage().contains(QStringLiteral("No network")), 20000);
            QTRY_VERIFY(!screen->state().busy);
            draft = screen->state().draftId.value_or(0);
            QVERIFY(draft > 0);
            QCOMPARE(outboxOf(*first.db).size(), 1);
        }

        World reopened(database);
        ComposeScreen *screen = reopened.open({.profileId = QStringLiteral("A"), .draftId = draft});
        QTRY_COMPARE(screen->state().subject, QStringLiteral("Hello"));
        QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(screen->state().subject.isEmpty() && !screen->state().busy, 20000);
        QVERIFY(outboxOf(*reopened.db).isEmpty());
        QVERIFY(!syncWait(reopened.dao->findDraft(draft)));
        QCOMPARE(syncWait(reopened.repo->flush({"A"})), 0);
        QCOMPARE(reopened.sends().size(), 1);
    }

    // Send pressed, the server stores the mail, and the process is killed before the answer:
    // after a restart the outbox shows the mail as "unknown" with the text that says so, and
    // the draft is still there; nothing is sent again on its own.
    void sendNowKilledIsUnknownAfterRestart()
    {
#ifdef Q_OS_UNIX
        const QString database = world().dir.filePath("killed-send.sqlite");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    LettraTest::childArguments({"--send-and-wait", database}));
        QVERIFY(child.waitForStarted());
        QByteArray out;
        while (!out.contains('\n') && child.waitForReadyRead(30'000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.startsWith("sending "), child.readAllStandardError().constData());
        const qint64 draft = out.mid(8).trimmed().toLongLong();
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());

        World reopened(database);
        QCOMPARE(syncWait(reopened.repo->recoverStuck()), 1);
        const auto entries = outboxOf(*reopened.db);
        QCOMPARE(entries.size(), 1);
        const DbOutboxEntry entry = entries.first();
        QCOMPARE(entry.status, LocalDao::statusUnknown);
        QCOMPARE(entry.lastError, std::optional<QString>(LocalDao::interruptedSendNote));
        const QDateTime now = reopened.clock.nowUtc();
        QCOMPARE(OutboxStatusX::label(OutboxStatusX::of(entry, now), false, entry, now), QStringLiteral("Result unknown"));
        const auto payload = SendRepository::decodePayload(entry.payloadJson);
        QVERIFY(payload);
        QCOMPARE(payload->subject, QStringLiteral("Maybe sent"));
        QVERIFY(draft > 0);
        QVERIFY(syncWait(reopened.dao->findDraft(draft)));
        reopened.clock.advance(60'000);
        QCOMPARE(syncWait(reopened.repo->flush({"A"})), 0);
        QVERIFY(reopened.sends().isEmpty());
#else
        QSKIP("needs SIGKILL");
#endif
    }

    // The client is killed at each step around a direct send's answer: before it (the server
    // stored the mail and holds the answer), right after it, once the outbox mark is gone, and
    // once the draft is gone. After the restart the server holds one copy whatever the step: a
    // page that comes back with its draft says the result is unknown and its Send sends
    // nothing, and the outbox sends nothing on its own.
    void aSendKilledAroundItsAnswerGoesOutOnce_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("draftComesBack");
        QTest::newRow("before the answer") << QStringLiteral("before-answer") << true;
        QTest::newRow("after the answer") << QStringLiteral("after-answer") << true;
        QTest::newRow("after the outbox mark is cleared") << QStringLiteral("mark-cleared") << false;
        QTest::newRow("after the draft is deleted") << QStringLiteral("draft-deleted") << false;
    }

    void aSendKilledAroundItsAnswerGoesOutOnce()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, step);
        QFETCH(bool, draftComesBack);
        FakeOrvaleServer peer;
        QVERIFY(peer.start());
        const QString token = seedWorldUser(peer.orvale());
        const RemotePeer remote{peer.apiBase(), token};
        if (step == u"before-answer")
            peer.orvale().setFault("/email/send", FakeOrvale::Fault::StallAfterStoring, 1);
        const auto copies = [&peer] {
            int stored = 0;
            for (const auto &m : peer.orvale().mails())
                stored += m.type == 1 && m.subject == u"Killed around the answer" ? 1 : 0;
            return stored;
        };

        const QString database = world().dir.filePath(QStringLiteral("killed-%1.sqlite").arg(step));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    LettraTest::childArguments({"--send-and-kill", database, peer.apiBase(), token, step}));
        QVERIFY(child.waitForStarted());
        QByteArray out;
        while (!out.contains('\n') && child.waitForReadyRead(30'000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.startsWith("draft "), child.readAllStandardError().constData());
        const qint64 draft = out.mid(6).trimmed().toLongLong();
        QVERIFY(draft > 0);
        if (step == u"before-answer") {
            QTRY_VERIFY_WITH_TIMEOUT(!peer.orvale().requestsTo("/email/send").isEmpty(), 30'000);
            ::kill(pid_t(child.processId()), SIGKILL);
        }
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        peer.releaseStalls();
        QCOMPARE(copies(), 1);

        World reopened(database, true, noAi(), false, remote);
        syncWait(reopened.repo->recoverStuck());
        QCOMPARE(syncWait(reopened.dao->findDraft(draft)).has_value(), draftComesBack);
        const auto entries = outboxOf(*reopened.db);
        if (draftComesBack) {
            // The mark waits as "unknown", tied to the draft that came back with its page.
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.first().status, LocalDao::statusUnknown);
            QCOMPARE(entries.first().draftId, std::optional<qint64>(draft));
            const auto openPage = syncWait(reopened.db->database().read([](SqliteConnection &c) {
                return c.scalar<qint64>(QStringLiteral("SELECT draft_id FROM compose_pages"));
            }));
            QCOMPARE(openPage, std::optional<qint64>(draft));
            ComposeScreen *screen = reopened.open({.profileId = QStringLiteral("A"), .draftId = draft});
            QTRY_COMPARE(screen->state().subject, QStringLiteral("Killed around the answer"));
            QTRY_VERIFY(reopened.shownMessage().contains(QStringLiteral("Send result unknown")));
            QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(reopened.shownMessage().contains(QStringLiteral("Already in the Outbox")), 20'000);
            QTRY_VERIFY(!screen->state().busy);
            QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
            reopened.settle();
            QTRY_VERIFY(!screen->state().busy);
        } else {
            QVERIFY(entries.isEmpty());
        }
        reopened.clock.advance(60'000);
        QCOMPARE(syncWait(reopened.repo->flush({"A"})), 0);
        QCOMPARE(copies(), 1);
        QCOMPARE(peer.orvale().requestsTo("/email/send").size(), 1);
#else
        QSKIP("needs SIGKILL");
#endif
    }

    // A mail the previous release left in the outbox after a failed Send, with the draft it
    // kept: the file (schema 7, which had no tie between them) opens at schema 8 with the two
    // tied, so the mail goes out once, whether the outbox delivers it first (the draft goes with
    // it) or the draft is reopened and sent (its Send sends that entry).
    void mailLeftInTheOutboxByTheLastReleaseGoesOutOnce_data()
    {
        QTest::addColumn<bool>("reopenFirst");
        QTest::newRow("delivered by the outbox") << false;
        QTest::newRow("draft reopened and sent") << true;
    }

    void mailLeftInTheOutboxByTheLastReleaseGoesOutOnce()
    {
        QFETCH(bool, reopenFirst);
        QTemporaryDir keep;
        // The rows as a page writes them: a Send without network leaves the mail in the outbox
        // and keeps the draft.
        DbDraft kept;
        DbOutboxEntry waiting;
        {
            World first(keep.filePath("now.sqlite"));
            const qint64 draft = first.newDraft();
            ComposeScreen *screen = first.open({.profileId = QStringLiteral("A"), .draftId = draft});
            screen->controller()->addRecipient("friend@example.net");
            screen->controller()->setSubject("Left in the outbox");
            screen->editorController()->replaceText(0, 0, QStringLiteral("Written before the upgrade"));
            first.server.stop();
            QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(first.shownMessage().contains(QStringLiteral("No network")), 20'000);
            QTRY_VERIFY(!screen->state().busy);
            kept = *syncWait(first.dao->findDraft(draft));
            const auto entries = outboxOf(*first.db);
            QCOMPARE(entries.size(), 1);
            waiting = entries.first();
            QCOMPARE(waiting.status, LocalDao::statusPending);
        }
        // The previous release's file: schema 7, the draft with its page open, the entry with
        // no tie (there was no column for one).
        const QString database = keep.filePath("orvale.sqlite");
        db_fixtures::createVersionFile(database, 7);
        {
            SqliteConnection c(database);
            c.execute("INSERT INTO drafts (id, profile_id, account_email, recipients_json, subject, content,"
                      " attachment_paths_json, updated_at, uid, rev) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      kept.id, kept.profileId, kept.accountEmail, kept.recipientsJson, kept.subject, kept.content,
                      kept.attachmentPathsJson, kept.updatedAt.toSecsSinceEpoch(), kept.uid, kept.rev);
            c.execute("INSERT INTO compose_pages (draft_id, opened_at) VALUES (?, ?)", kept.id,
                      kept.updatedAt.toSecsSinceEpoch());
            c.execute("INSERT INTO outbox_entries (profile_id, payload_json, status, attempts, created_at)"
                      " VALUES (?, ?, 'pending', 0, ?)",
                      waiting.profileId, waiting.payloadJson, waiting.createdAt.toSecsSinceEpoch());
            // Another draft to the same person with the same subject but other words stays alone.
            c.execute("INSERT INTO drafts (profile_id, account_email, recipients_json, subject, content, updated_at, uid)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?)",
                      kept.profileId, kept.accountEmail, kept.recipientsJson, kept.subject,
                      DocumentCodec::encode(DocumentCodec::fromPlainText(QStringLiteral("Next week's words"))),
                      kept.updatedAt.toSecsSinceEpoch(), newDraftUid());
        }

        World w(database);
        const int version = syncWait(w.db->database().read([](SqliteConnection &c) { return c.userVersion(); }));
        QCOMPARE(version, 8);
        auto entries = outboxOf(*w.db);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().draftId, std::optional<qint64>(kept.id));
        const auto other = syncWait(w.dao->listAllDrafts());
        QCOMPARE(other.size(), 2);

        if (reopenFirst) {
            ComposeScreen *screen = w.open({.profileId = QStringLiteral("A"), .draftId = kept.id});
            QTRY_COMPARE(screen->state().subject, QStringLiteral("Left in the outbox"));
            QTRY_COMPARE(screen->state().outboxEntryId, std::optional<qint64>(entries.first().id));
            QTest::mouseClick(find<QAbstractButton>(screen, "compose-send"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(screen->state().subject.isEmpty() && !screen->state().busy, 20'000);
        }
        w.clock.advance(60'000);
        QCOMPARE(syncWait(w.repo->flush({"A"})), reopenFirst ? 0 : 1);
        QCOMPARE(syncWait(w.repo->flush({"A"})), 0);
        QCOMPARE(w.sends().size(), 1);
        int stored = 0;
        for (const auto &m : w.server.orvale().mails())
            stored += m.type == 1 && m.subject == u"Left in the outbox" ? 1 : 0;
        QCOMPARE(stored, 1);
        QVERIFY(outboxOf(*w.db).isEmpty());
        QVERIFY(!syncWait(w.dao->findDraft(kept.id)));
        // The other draft is untouched.
        const auto left = syncWait(w.dao->listAllDrafts());
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first().id != kept.id);
    }

    // A new page has no draft row until it holds something: opening and closing a blank page
    // leaves nothing, and the first autosave makes the row with the content in it.
    void newPageGetsItsRowWithItsFirstContent()
    {
        World &w = world();
        ComposeScreen *blank = w.open({.profileId = QStringLiteral("A"), .fresh = true});
        w.clock.advance(60'000);
        w.settle();
        QVERIFY(syncWait(w.dao->listAllDrafts()).isEmpty());
        QVERIFY(!find(blank, "compose-discard")); // nothing to discard yet
        syncWait(blank->leave());
        w.settle();
        QVERIFY(syncWait(w.dao->listAllDrafts()).isEmpty());
        delete blank;

        ComposeScreen *screen = w.open({.profileId = QStringLiteral("A"), .fresh = true});
        QTest::keyClicks(screen->findChild<QLineEdit *>("compose-subject"), "First words");
        w.clock.advance(ComposePageLink::pushDelayMs);
        w.clock.advance(ComposeDraftSaver::quietMs);
        QTRY_VERIFY(screen->state().draftId.value_or(0) > 0);
        w.settle();
        const auto drafts = syncWait(w.dao->listAllDrafts());
        QCOMPARE(drafts.size(), 1);
        QCOMPARE(drafts.first().id, *screen->state().draftId);
        QCOMPARE(drafts.first().subject, QStringLiteral("First words"));
        const auto openPages = [&w] {
            return syncWait(w.db->database().read([](SqliteConnection &c) {
                return c.scalar<qint64>(QStringLiteral("SELECT COUNT(*) FROM compose_pages")).value_or(0);
            }));
        };
        QCOMPARE(openPages(), qint64(1)); // the page is open on it
        QVERIFY(find(screen, "compose-discard"));

        // Leaving keeps the row (and only it); the page's open record goes.
        syncWait(screen->leave());
        w.settle();
        QCOMPARE(syncWait(w.dao->listAllDrafts()).size(), 1);
        QCOMPARE(openPages(), qint64(0));
    }

    // A full disk while typing: a notice that stays on the page, the text kept in the page,
    // tries at the next edit and on a timer, and the text written once there is room (also
    // when the page never had a draft row, as when the disk was full when it opened).
    void fullDiskWhileTyping()
    {
        FullDiskVfs::install();
        World &w = world();
        ComposeScreen *screen = w.open({.profileId = QStringLiteral("A"), .fresh = true});
        FullDiskVfs::setFull(true);
        QTest::keyClicks(screen->findChild<QLineEdit *>("compose-subject"), "Written while full");
        w.clock.advance(ComposePageLink::pushDelayMs);
        w.clock.advance(ComposeDraftSaver::quietMs);
        QTRY_VERIFY(FullDiskVfs::refusedWrites() > 0);
        w.settle();
        w.clock.advance(ComposeDraftSaver::retryMs);
        QTRY_VERIFY(!screen->saveProblemText().isEmpty());
        QVERIFY2(screen->saveProblemText().contains(QStringLiteral("the disk is full")), qPrintable(screen->saveProblemText()));
        QVERIFY(find(screen, "compose-save-problem")->isVisible());
        QCOMPARE(screen->state().subject, QStringLiteral("Written while full"));
        FullDiskVfs::setFull(false);
        QVERIFY(syncWait(w.dao->listAllDrafts()).isEmpty());
        FullDiskVfs::setFull(true);

        // The next edit tries again (still full: the notice stays).
        const int refused = FullDiskVfs::refusedWrites();
        QTest::keyClicks(screen->findChild<QLineEdit *>("compose-subject"), "!");
        w.clock.advance(ComposePageLink::pushDelayMs);
        w.clock.advance(ComposeDraftSaver::quietMs);
        QTRY_VERIFY(FullDiskVfs::refusedWrites() > refused);
        w.settle();
        w.clock.advance(ComposeDraftSaver::retryMs);
        w.settle();
        QVERIFY(!screen->saveProblemText().isEmpty());

        // Room again: the timer writes the text without another edit and the notice goes.
        FullDiskVfs::setFull(false);
        w.clock.advance(ComposeDraftSaver::failedRetryMs);
        QTRY_VERIFY(screen->saveProblemText().isEmpty());
        w.settle();
        const auto drafts = syncWait(w.dao->listAllDrafts());
        QCOMPARE(drafts.size(), 1);
        QCOMPARE(drafts.first().subject, QStringLiteral("Written while full!"));
        QCOMPARE(screen->state().draftId, std::optional<qint64>(drafts.first().id));
    }

    // Leaving a page whose text could not be written asks first; staying keeps the page.
    void leavingWithUnsavedTextAsks()
    {
        FullDiskVfs::install();
        World &w = world();
        const qint64 draft = w.newDraft();
        ComposeScreen *screen = w.open({.profileId = QStringLiteral("A"), .draftId = draft});
        w.settle();
        FullDiskVfs::Scope full;
        QTest::keyClicks(screen->findChild<QLineEdit *>("compose-subject"), "Keep me");
        w.clock.advance(ComposePageLink::pushDelayMs);
        w.settle();
        QuestionDialog::setNextAnswer(false);
        auto leaving = screen->leave();
        QTRY_VERIFY(FullDiskVfs::refusedWrites() > 0);
        w.settle();
        w.clock.advance(ComposeDraftSaver::retryMs);
        syncWait(std::move(leaving));
        QVERIFY(QuestionDialog::lastQuestion().text.contains(QStringLiteral("couldn't be saved")));
        QVERIFY(w.navigation.isEmpty()); // stayed
        QVERIFY(!screen->isLeaving());
        QCOMPARE(screen->state().subject, QStringLiteral("Keep me"));
    }

    // A client killed before the first autosave leaves no empty "(no subject)" draft.
    void aKillBeforeTheFirstAutosave()
    {
#ifdef Q_OS_UNIX
        const QString database = world().dir.filePath("killed-new.sqlite");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    LettraTest::childArguments({"--type-new-page", database}));
        QVERIFY(child.waitForStarted());
        QByteArray out;
        while (!out.contains("typed") && child.waitForReadyRead(30'000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.contains("typed"), child.readAllStandardError().constData());
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        AppDatabase db(database);
        QVERIFY(syncWait(db.localDao().listAllDrafts()).isEmpty());
#else
        QSKIP("needs SIGKILL");
#endif
    }

    // A page filled in a child process that is killed with SIGKILL after the autosave comes
    // back whole in a new page opened through openComposeDraft.
    void draftSurvivesAKilledProcess()
    {
#ifdef Q_OS_UNIX
        const QString database = world().dir.filePath("killed.sqlite");
        const QString attachment = writeFile(world().dir.filePath("kept.pdf"), "%PDF-1.4 kept");
        qint64 draft = 0;
        {
            AppDatabase db(database);
            draft = syncWait(db.localDao().createComposeDraft("A"));
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    LettraTest::childArguments(
                        {"--fill-draft", database, attachment, QString::number(draft)}));
        QVERIFY(child.waitForStarted());
        QByteArray out;
        while (!out.contains("saved") && child.waitForReadyRead(30'000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.contains("saved"), child.readAllStandardError().constData());
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());

        World reopened(database);
        QString location;
        ScreenNavigation nav;
        nav.location = [] { return QStringLiteral("/drafts"); };
        nav.go = [&location](const QString &to) { location = to; };
        openComposeDraft(nav, draft, "A");
        QCOMPARE(composeDraftIdOf(location), draft);
        auto *entry = new ComposeEntry(composeArgsOf(location), reopened.recorder());
        reopened.root->layout()->addWidget(entry);
        reopened.root->resize(900, 700);
        reopened.root->show();
        QTRY_VERIFY(entry->screen());
        QTRY_COMPARE(entry->screen()->state().subject, QStringLiteral("Survives"));
        ComposeScreen *screen = entry->screen();
        const ComposeState s = screen->state();
        QCOMPARE(s.recipients, QStringList{"friend@example.net"});
        QCOMPARE(s.sender->account.email, QStringLiteral("alias@example.com"));
        QCOMPARE(s.attachments.size(), 1);
        QCOMPARE(s.attachments.first().path, attachment);
        QTRY_VERIFY(screen->editorController()->plainText().contains(QStringLiteral("Body words")));
        const Delta body = screen->editorController()->document();
        QCOMPARE(ImageInsert::countInlineImages(body), 1);
        const bool hasTable = std::any_of(body.ops().begin(), body.ops().end(), [](const DeltaOp &op) {
            return op.isEmbed() && op.embedType() == QStringLiteral("x-email-table");
        });
        QVERIFY(hasTable);
#else
        QSKIP("needs SIGKILL");
#endif
    }
};

LETTRA_TEST_CUSTOM_MAIN(tst_compose_screen)
{
    // Qt's own file dialog, which the tests fill in; a steady caret, so frames compare.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    QApplication::setCursorFlashTime(0);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == u"--fill-draft")
        return fillDraftAndWait(args.at(2), args.at(3), args.at(4).toLongLong());
    if (args.size() == 3 && args.at(1) == u"--send-and-wait")
        return sendAndWait(args.at(2));
    if (args.size() == 6 && args.at(1) == u"--send-and-kill")
        return sendAndKillAt(args.at(2), args.at(3), args.at(4), args.at(5));
    if (args.size() == 3 && args.at(1) == u"--type-new-page")
        return typeIntoNewPageAndWait(args.at(2));
    TestComposeScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_compose_screen.moc"
