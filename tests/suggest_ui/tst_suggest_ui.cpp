// The suggestion panel, dock, page and row menu offscreen, and the whole road against the fake
// AI provider and the fake orvale server: the entry is offered only with a usable setup, the
// dock opens in the mail detail, the answer streams and parses, and picking reply stores a
// compose draft with the reply above the quote.
#include "lists_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/tables/drafts_table.h"
#include "core/storage/ai_api_key_store.h"
#include "core/storage/prefs_store.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/ai/ai_providers.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_stream_view.h"
#include "features/ai/ui/mail_row_menu.h"
#include "features/compose/html/document_codec.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/suggest/suggest_dock.h"
#include "features/suggest/suggest_flow.h"
#include "features/suggest/ui/suggest_flow_open.h"
#include "features/suggest/ui/suggest_view.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/stores/secure_store.h"
#include "providers/core_providers.h"
#include "support/fake_ai_provider.h"
#include "support/lettra_test_main.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

// Upper limit handed to syncWait for storage and database work; it bounds a hang and does not slow
// a passing test.
constexpr int kWait = 20000;

// The replyDraft text matters to endToEnd, which expects the stored draft to begin with it. The
// two actions give the pick tests two different buttons to click.
const QString answer = QStringLiteral(
    R"({"summary":"Asks for comments","points":["Due Thursday"],"actions":[)"
    R"({"action":"reply","reason":"Waiting for you"},{"action":"star","reason":"Review again"}],)"
    R"("replyDraft":"Thursday works for me."})");

// Builds a readable result without running a task. The snapshot's input keeps its default, so a
// test that needs input details has to set them itself.
std::shared_ptr<const SuggestSnapshot> snapshotOf(QList<SuggestionChoice> choices, const QString &summary = QStringLiteral("S"))
{
    auto snapshot = std::make_shared<SuggestSnapshot>();
    snapshot->result = SuggestionParseResult::parsed(Suggestion{summary, {}, std::move(choices)});
    return snapshot;
}

// The full body is present, so a panel on this row goes straight to the task; PanelHost sets no
// fetch callback in its configuration.
MailRow plainRow()
{
    MailRow row;
    row.profileId = QStringLiteral("p");
    row.emailId = 9;
    row.subject = QStringLiteral("Plan");
    row.text = QStringLiteral("Please comment.");
    row.hasFullBody = true;
    return row;
}

// A panel on its own; `start` answers with the scripted pieces (or refuses) and counts calls.
struct PanelHost {
    QWidget root;
    int starts = 0;
    QList<SuggestionChoice> picks;
    QList<std::shared_ptr<const SuggestSnapshot>> results;
    // Read afresh each time the task starts, so a test can swap the pieces between a first run and
    // a retry.
    QStringList pieces{answer};

    // Set before a view is made, since the labels follow the active language; topPickAndColumns
    // looks for the Chinese tooltip text.
    PanelHost() { setActiveLanguage(&root, QStringLiteral("zh")); }

    // With a null snapshot the panel starts a run by itself; with a snapshot it shows that result
    // and starts nothing. The view is a child of root, which deletes it, so callers must not.
    SuggestView *make(std::shared_ptr<const SuggestSnapshot> snapshot = {}, int width = 600, bool fullPage = false)
    {
        SuggestView::Config config;
        config.mail = plainRow();
        config.start = [this](QString, QStringList) -> QCoro::Task<AiStart> {
            ++starts;
            co_return AiStart::running(managedAiStream(chunks(pieces)));
        };
        config.onPick = [this](const SuggestionChoice &choice) { picks << choice; };
        config.onResult = [this](std::shared_ptr<const SuggestSnapshot> s) { results << s; };
        config.initialSnapshot = std::move(snapshot);
        config.fullPage = fullPage;
        auto *view = new SuggestView(std::move(config), &root);
        // Root is made larger than the view and has no layout, so the view keeps exactly the
        // requested width. The column tests depend on this at 719 and 720.
        root.resize(width + 40, 400);
        view->resize(width, 360);
        root.show();
        view->show();
        return view;
    }

    // The list is copied into the generator's frame, so changing `pieces` during a run does not
    // disturb the stream already going. The pause lets make() return before the first piece comes.
    static QCoro::AsyncGenerator<QString> chunks(QStringList pieces)
    {
        for (const QString &piece : pieces) {
            auto pausing = Clock::system().sleep(1);
            co_await pausing;
            QString value = piece;
            co_yield value;
        }
    }
};

// Searches the whole tree below root by object name and returns null when there is no match.
// Callers therefore check or wait for the button before they click it.
QAbstractButton *button(QWidget *root, const QString &key)
{
    return root->findChild<QAbstractButton *>(key);
}

// An application world with the own-key AI pointed at the fake provider (or not configured).
struct SuggestWorld {
    // Declared before the world, so the provider is still there while the world that talks to it
    // is torn down.
    FakeAiProvider ai;
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::unique_ptr<ListsWorld> world;
    ListsWorld::Member member;
    // Declared last and so destroyed first: the screens parented to it go while the world and its
    // scope still exist.
    QWidget host;

    explicit SuggestWorld(bool configured)
    {
        // A local copy lets the override capture the shared pointer itself, so its lifetime does
        // not hang on this struct.
        auto store = secure;
        // The overrides go in with the constructor so that they are in place before a provider is
        // first read. The API key store is backed by memory, and the AI transport is null, which
        // leaves the user's own key as the way to the provider.
        world = std::make_unique<ListsWorld>(std::vector<Override>{
            aiSettingsStoreProvider.overrideWith([store](Ref &ref) {
                return std::make_shared<AiSettingsStore>(ref.watch(prefsStoreProvider),
                                                         std::make_shared<AiApiKeyStore>([store] { return store; }));
            }),
            aiTransportProvider.overrideWithValue(std::shared_ptr<AiTransport>())});
        member = world->addMember(QStringLiteral("me@example.com"));
        // When not configured, nothing is saved and the settings load with their defaults, which
        // notConfiguredOffersNothing relies on.
        if (configured) {
            auto settingsStore = world->scope->read(aiSettingsStoreProvider);
            AiSettings settings;
            settings.baseUrl = ai.baseV1();
            settings.model = QStringLiteral("gpt-test");
            settings.aiSource = AiSource::byok;
            // Settings and key are stored by separate calls, and both are waited for, so a later
            // read cannot see one without the other.
            syncWait(settingsStore->save(settings), kWait);
            syncWait(settingsStore->setApiKey(QStringLiteral("sk-test-0123456789abcdef")), kWait);
        }
        // The scope is attached before a screen is built, because the screens are given just this
        // widget as parent and no scope of their own.
        world->scope->attachTo(&host);
        setActiveLanguage(&host, QStringLiteral("en"));
        MessageArea::install(&host);
        host.resize(720, 700);
        host.show();
    }
    Ref ref() { return world->scope->ref(); }
    // Serves a mail from the fake server, then fills in the fields the tests look for later: the
    // text ends up in the request and the quote, the sender in the draft's recipients.
    MailRow mail()
    {
        const qint64 id = world->serveMail(member, member.accountId);
        MailRow row = ListsWorld::row(member, id, member.accountId);
        row.subject = QStringLiteral("Roadmap");
        row.name = QStringLiteral("Chen");
        row.sendEmail = QStringLiteral("chen@example.com");
        row.text = QStringLiteral("Could you comment on the roadmap?");
        row.hasFullBody = true;
        row.mailboxEmail = QStringLiteral("me@example.com");
        // Caching comes after the edits; done earlier, the local database would hold the row
        // without its body and sender.
        world->cache({row});
        return row;
    }
    // offeredFor() answers at once from the settings loaded so far, so tests wait here first.
    // Otherwise an absent entry could just mean that loading had not finished.
    bool settingsLoaded()
    {
        return world->waitFor([this] { return world->scope->read(aiSettingsProvider).hasValue(); });
    }
};

} // namespace

// Slots that need only the panel use PanelHost; those that touch settings, mail, the screen or the
// database build a full SuggestWorld.
class TestSuggestUi : public QObject {
    Q_OBJECT
private slots:
    void keptResultShowsAtOnce()
    {
        PanelHost host;
        // The width is the two-column threshold itself, so the choices appear as tiles and the top
        // badge is a label that can be found. A narrower dock would show the rail, which puts it
        // in a tooltip.
        SuggestView *view = host.make(snapshotOf({{MailAction::reply, QStringLiteral("r"), {}, {}},
                                                  {MailAction::none, {}, {}, {}}}),
                                      SuggestView::twoColumnWidth);
        QVERIFY(button(view, QStringLiteral("ai-suggest-choice-reply")));
        QVERIFY(view->findChild<QLabel *>(QStringLiteral("ai-suggest-top")));
        QVERIFY(button(view, QStringLiteral("ai-suggest-again")));
        // Gives a run started by mistake time to show up in the counters. Showing a kept result
        // must neither call the task nor report the result back through onResult.
        QTest::qWait(20);
        QCOMPARE(host.starts, 0);
        QVERIFY(host.results.isEmpty());
        // Re-analysing finishes with a new result, which is reported once.
        button(view, QStringLiteral("ai-suggest-again"))->click();
        QTRY_COMPARE(host.results.size(), 1);
        QCOMPARE(host.starts, 1);
        QCOMPARE(host.results.first()->result.suggestion.summary, QStringLiteral("Asks for comments"));
    }

    // Clicks three choices, star, reply, and reply after a new analysis, and expects just the
    // first to reach onPick. Running the analysis again does not open the panel for another pick.
    void onlyTheFirstPickCounts()
    {
        PanelHost host;
        SuggestView *view = host.make();
        QTRY_VERIFY(button(view, QStringLiteral("ai-suggest-choice-reply")));
        button(view, QStringLiteral("ai-suggest-choice-star"))->click();
        QTRY_VERIFY(button(view, QStringLiteral("ai-suggest-choice-reply")));
        button(view, QStringLiteral("ai-suggest-choice-reply"))->click();
        button(view, QStringLiteral("ai-suggest-again"))->click();
        // The reply button alone proves little, as it could be left from the first run. The start
        // count and the done stage show that the second run has finished.
        QTRY_VERIFY(button(view, QStringLiteral("ai-suggest-choice-reply")) && host.starts == 2
                    && view->session()->stage() == SuggestStage::done);
        button(view, QStringLiteral("ai-suggest-choice-reply"))->click();
        QCOMPARE(host.picks.size(), 1);
        QCOMPARE(host.picks.first().action, MailAction::star);
    }

    // 719 and 720 sit on either side of the threshold. The 900 row shows that a full page stays in
    // one column however wide it is.
    void topPickAndColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("fullPage");
        QTest::addColumn<bool>("onlyNone");
        QTest::addColumn<bool>("twoColumns");
        QTest::newRow("720 dock, only none") << 720 << false << true << true;
        QTest::newRow("719 dock") << 719 << false << false << false;
        QTest::newRow("wide page") << 900 << true << false << false;
    }

    void topPickAndColumns()
    {
        QFETCH(int, width);
        QFETCH(bool, fullPage);
        QFETCH(bool, onlyNone);
        QFETCH(bool, twoColumns);
        PanelHost host;
        // With onlyNone the list is just "none", which must not be marked as a top pick; otherwise
        // "remind" is put in front and becomes the first choice.
        QList<SuggestionChoice> choices{{MailAction::none, QStringLiteral("nothing"), {}, {}}};
        if (!onlyNone)
            choices.prepend({MailAction::remind, {}, {}, {}});
        SuggestView *view = host.make(snapshotOf(choices), width, fullPage);
        QTRY_COMPARE(view->twoColumns(), twoColumns);
        // Three layouts follow from the two flags: a dock at 720 has tiles and a divider, a dock
        // at 719 has the rail, and a page at 900 has tiles without a divider.
        const bool rail = !fullPage && !twoColumns;
        QCOMPARE(bool(view->findChild<QWidget *>(QStringLiteral("ai-suggest-rail"))), rail);
        // Tiles carry the "Top pick" badge; the rail names it in the first button's tooltip.
        if (rail)
            QCOMPARE(button(view, QStringLiteral("ai-suggest-choice-") + enumName(choices.first().action))
                         ->toolTip()
                         .startsWith(QStringLiteral("最推荐")),
                     !onlyNone);
        else
            QCOMPARE(bool(view->findChild<QLabel *>(QStringLiteral("ai-suggest-top"))), !onlyNone);
        QCOMPARE(bool(view->findChild<QWidget *>(QStringLiteral("ai-suggest-divider"))), twoColumns);
    }

    void failures()
    {
        // An unreadable answer: the raw text and Retry.
        PanelHost host;
        host.pieces = {QStringLiteral("I am not sure what to do.")};
        SuggestView *view = host.make();
        QTRY_VERIFY(view->findChild<QWidget *>(QStringLiteral("ai-suggest-raw")));
        QVERIFY(button(view, QStringLiteral("ai-suggest-retry")));
        QVERIFY(view->findChild<QWidget *>(QStringLiteral("ai-suggest-raw"))
                    ->findChild<QLabel *>()
                    ->text()
                    .contains(QStringLiteral("not sure")));
        // An empty answer: the run's notice through the stream view, and Retry, which runs again.
        PanelHost empty;
        empty.pieces = {QStringLiteral(" ")};
        SuggestView *failed = empty.make();
        // The view is looked up before it is asked for its notice, because the stream view may not
        // exist yet on the first tries.
        QTRY_VERIFY(failed->findChild<AiStreamView *>() && failed->findChild<AiStreamView *>()->showsNotice());
        QVERIFY(!failed->findChild<QWidget *>(QStringLiteral("ai-suggest-raw")));
        // The scripted task reads the pieces when it starts, so the retry gets a good answer. The
        // count of two is the blank run plus this one.
        empty.pieces = {answer};
        button(failed, QStringLiteral("ai-suggest-retry"))->click();
        QTRY_VERIFY(button(failed, QStringLiteral("ai-suggest-choice-reply")));
        QCOMPARE(empty.starts, 2);
    }

    // The second argument selects the language, true for Chinese. With no attachments, no stripped
    // quote and no truncation, the text is the first line alone.
    void infoText()
    {
        SuggestInput input;
        input.includedChars = 120;
        QCOMPARE(SuggestView::infoTextOf(input, false), QStringLiteral("Read: subject, sender, body (120 chars)"));
        input.attachmentCount = 2;
        input.quoteStripped = true;
        input.truncated = true;
        // Appears twice in the expected text: once as the original length and once in the note
        // that the body was cut to its start and end.
        input.bodyChars = 9000;
        QCOMPARE(SuggestView::infoTextOf(input, true),
                 QStringLiteral("已阅读：主题、发件人、正文 120 字\n＋ 2 个附件名 · 引用部分已裁剪 · 原文 9000 字 · "
                                "正文过长，已取开头和结尾（原文 9000 字）"));
    }

    void rowMenuEntries()
    {
        MailRow read = plainRow();
        // One means read here, so the single-row menu offers "Mark unread".
        read.unread = 1;
        MailRow unread = plainRow();
        unread.emailId = 10;
        unread.unread = 0;
        // Takes over the menu and deletes it: the menus are built with a null parent, so nothing
        // else would free them.
        auto names = [](QMenu *menu) {
            QStringList out;
            for (QAction *action : menu->actions())
                out << action->objectName() + QLatin1Char('=') + action->text();
            delete menu;
            return out;
        };
        // The last two arguments are the language (false for English) and whether the AI entry may
        // be offered. The batch calls below also pass true for the latter and still get no AI
        // entry.
        QCOMPARE(names(MailRowMenu::build(nullptr, read, {}, false, true)),
                 QStringList({"row-menu-read=Mark unread", "row-menu-star=Star", "row-menu-suggest=AI suggestions",
                              "row-menu-delete=Delete"}));
        // A batch: the count suffix, no AI entry, and "Mark read" while one row is unread.
        QCOMPARE(names(MailRowMenu::build(nullptr, read, {read, unread}, false, true)),
                 QStringList({"row-menu-read=Mark read (2 selected)", "row-menu-star=Star (2 selected)",
                              "row-menu-delete=Delete (2 selected)"}));
        QCOMPARE(names(MailRowMenu::build(nullptr, read, {read, unread}, true, true)).first(),
                 QStringLiteral("row-menu-read=标记已读（已选 2 封）"));
    }

    // Without a position (a long press) the entries open as a bottom sheet of rows; a tapped
    // row closes it and runs its entry.
    void longPressMenuIsASheet()
    {
        SuggestWorld w(true);
        QVERIFY(w.settingsLoaded());
        w.host.resize(400, 700);
        const MailRow row = w.mail();
        int suggested = 0;
        startDetached(MailRowMenu::show(&w.host, w.ref(), row, [&](const MailRow &) { ++suggested; }));
        QTRY_VERIFY(BottomSheet::openOver(&w.host));
        QVERIFY(!w.host.findChild<QMenu *>(QStringLiteral("mailRowMenu")));
        // A guarded pointer, because the sheet is destroyed when a row is tapped; it turns null
        // then, which is what the wait after the click looks for.
        QPointer<BottomSheet> sheet = BottomSheet::openOver(&w.host);
        QStringList rows;
        // The sheet may hold other buttons, so only those with the row-menu prefix are collected.
        // They come in child order, which lets the comparison check the order of the entries too.
        for (const QPushButton *entry : sheet->findChildren<QPushButton *>())
            if (entry->objectName().startsWith(QLatin1String("sheet-row-menu-")))
                rows << entry->objectName();
        QCOMPARE(rows, QStringList({"sheet-row-menu-read", "sheet-row-menu-star", "sheet-row-menu-suggest", "sheet-row-menu-delete"}));
        QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("sheet-row-menu-suggest")), Qt::LeftButton);
        QTRY_VERIFY(sheet.isNull());
        QTRY_COMPARE(suggested, 1);
    }

    // The boundary is the host's width: at 600 the flow asks for the dock, one pixel less and it
    // opens the page.
    void flowChoosesDockOrPage_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dock");
        QTest::newRow("600") << 600 << true;
        QTest::newRow("599") << 599 << false;
    }

    void flowChoosesDockOrPage()
    {
        QFETCH(int, width);
        QFETCH(bool, dock);
        SuggestWorld w(true);
        QVERIFY(w.settingsLoaded());
        w.host.resize(width, 600);
        const MailRow row = w.mail();
        const MailRef ref{row.profileId, row.emailId};
        startDetached(SuggestFlow::open(&w.host, w.ref(), row));
        if (dock) {
            // For the dock, open() leaves just a request naming the mail. No detail screen exists
            // in this test to consume it, so it stays readable.
            QTRY_COMPARE(w.world->scope->read(suggestDockRequestProvider), std::optional<MailRef>(ref));
            QVERIFY(!w.host.findChild<QWidget *>(QStringLiteral("ai-suggest-page")));
            return;
        }
        QTRY_VERIFY(w.host.findChild<QWidget *>(QStringLiteral("ai-suggest-page")));
        // The page route must leave no request behind, or a detail screen opened later could open
        // a dock nobody asked for.
        QCOMPARE(w.world->scope->read(suggestDockRequestProvider), std::nullopt);
        // Leaving the page without a pick runs nothing.
        button(&w.host, QStringLiteral("ai-suggest-page-back"))->click();
        QTRY_VERIFY(!w.host.findChild<QWidget *>(QStringLiteral("ai-suggest-page")));
    }

    void endToEnd()
    {
        SuggestWorld w(true);
        // The cut after 40 characters falls right behind `"points":`, so the first event holds
        // incomplete JSON and the answer can be parsed only once both pieces are joined.
        w.ai.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({answer.left(40), answer.mid(40)})));
        QVERIFY(w.settingsLoaded());
        const MailRow row = w.mail();
        QVERIFY(SuggestFlow::offeredFor(w.ref(), row));
        auto *detail = new MailDetailScreen(row.profileId, row.emailId, true, [] {}, {}, &w.host);
        detail->resize(w.host.size());
        detail->show();
        QTRY_VERIFY(button(detail, QStringLiteral("ai-suggest-detail")));
        button(detail, QStringLiteral("ai-suggest-detail"))->click();
        QTRY_VERIFY(detail->suggestDock());
        QVERIFY(w.world->scope->read(suggestDockStateProvider).isOpenFor({row.profileId, row.emailId}));
        // The panel's name carries profile and mail id, which ties the open dock to this mail and
        // not merely to some mail.
        QCOMPARE(detail->suggestDock()->findChild<SuggestView *>()->objectName(),
                 QStringLiteral("ai-suggest-dock-%1#%2").arg(row.profileId).arg(row.emailId));
        QTRY_VERIFY(button(detail, QStringLiteral("ai-suggest-choice-reply")));
        // The result is kept for the dock.
        QVERIFY(w.world->scope->read(suggestDockStateProvider).snapshot);
        // Exactly one request: opening the dock and keeping its result must not start a second
        // run.
        QCOMPARE(w.ai.peer.requests().size(), 1);
        QVERIFY(w.ai.peer.requests().first().body.contains("Could you comment on the roadmap?"));
        button(detail, QStringLiteral("ai-suggest-choice-reply"))->click();
        QTRY_VERIFY(!detail->suggestDock());
        QList<DbDraft> drafts;
        // The draft is stored some time after the dock closes, so the database is polled until one
        // appears.
        QVERIFY(w.world->waitFor([&] {
            drafts = syncWait(w.world->data->database->localDao().listAllDrafts(), kWait);
            return !drafts.isEmpty();
        }));
        const QString body = DocumentCodec::decode(drafts.first().content).plainText();
        // The line break after the reply shows that it stands above the quote as its own block;
        // the original text is then looked for further down.
        QVERIFY2(body.startsWith(QStringLiteral("Thursday works for me.\n")), qPrintable(body));
        QVERIFY(body.contains(QStringLiteral("Could you comment on the roadmap?")));
        QCOMPARE(drafts.first().recipientsJson, QStringLiteral("[\"chen@example.com\"]"));
    }

    // Over a translucent page (a theme pack's backdrop behind it) the suggestions dock is
    // filled with the page colour at full strength: nothing behind the page shows through it.
    void dockHidesWhatIsBehindThePage()
    {
        SuggestWorld w(true);
        w.ai.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({answer})));
        QVERIFY(w.settingsLoaded());
        const MailRow row = w.mail();
        w.host.setAutoFillBackground(true);
        QPalette backdrop = w.host.palette();
        // Red stands in for the backdrop, so whatever shows through shifts the colour. Were the
        // surface white, 0.6 opacity over red would give green and blue of 153 instead of 255.
        backdrop.setColor(QPalette::Window, Qt::red);
        w.host.setPalette(backdrop);
        auto *detail = new MailDetailScreen(row.profileId, row.emailId, true, [] {}, {}, &w.host);
        detail->setAutoFillBackground(true);
        QPalette translucent = detail->palette();
        const QColor surface = KitTheme::theme().color(ColorRole::surface);
        // This is the page's own fill. A dock that simply took over this palette would be
        // translucent too, and the pixel check would fail.
        translucent.setColor(QPalette::Window, withOpacity(surface, 0.6));
        detail->setPalette(translucent);
        detail->resize(w.host.size());
        detail->show();
        QTRY_VERIFY(button(detail, QStringLiteral("ai-suggest-detail")));
        button(detail, QStringLiteral("ai-suggest-detail"))->click();
        QTRY_VERIFY(detail->suggestDock() && detail->suggestDock()->isVisible());
        QWidget *dock = detail->suggestDock();
        // In the dock's left margin, beside the panel, half way down.
        const QPoint margin = dock->mapTo(&w.host, QPoint(4, dock->height() / 2));
        // The host is grabbed and not the dock, since an image of the dock alone would lack what
        // lies behind it. The match must be exact, with no tolerance for a faint tint.
        QCOMPARE(w.host.grab().toImage().pixelColor(margin), surface);
    }

    void notConfiguredOffersNothing()
    {
        SuggestWorld w(false);
        // Loading has to finish here as well, so that the refusal below comes from the absent
        // setup and not from settings still on their way.
        QVERIFY(w.settingsLoaded());
        const MailRow row = w.mail();
        QVERIFY(!SuggestFlow::offeredFor(w.ref(), row));
        auto *detail = new MailDetailScreen(row.profileId, row.emailId, true, [] {}, {}, &w.host);
        detail->resize(w.host.size());
        detail->show();
        // The reply button shows that the detail's actions have been built; before that, the
        // absence of the AI button would prove nothing.
        QTRY_VERIFY(button(detail, QStringLiteral("detail-reply")));
        QVERIFY(!button(detail, QStringLiteral("ai-suggest-detail")));
        // Leaves time for a stray request to reach the fake provider before the list is checked.
        QTest::qWait(20);
        QVERIFY(w.ai.peer.requests().isEmpty());
    }
};

LETTRA_TEST_MAIN(tst_suggest_ui, TestSuggestUi)
#include "tst_suggest_ui.moc"
