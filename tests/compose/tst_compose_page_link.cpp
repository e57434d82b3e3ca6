// The link between a compose page's editor, its state and its draft row: which editor changes
// are the user's edit, what is written when, and the last write at teardown.
#include "features/compose/compose_page_link.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "features/compose/compose_controller.h"
#include "features/compose/compose_quote.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/html/document_codec.h"
#include "l10n/app_localizations.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "support/lettra_test_main.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// init() hands this object's address to the localization provider, so it must outlive each
// provider scope; at namespace scope it lives until the program ends.
const AppLocalizationsEn enLink;

// One profile with one account. The id "p1" has to match the current profile set in init(), and
// the account's address is the one a stored draft is expected to carry as its accountEmail.
QList<SenderGroup> linkSenderGroups()
{
    Profile p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("One");
    MailboxAccount a;
    a.accountId = 1;
    a.email = QStringLiteral("me@one.test");
    return {SenderGroup{p, {a}}};
}

// The words "the original words" stand in both the plain text and the HTML, so a search for them
// finds the quote whichever of the two it was built from. The profile must be "p1", the one that
// linkSenderGroups() can send from.
MailRow answeredMail()
{
    MailRow mail;
    mail.emailId = 42;
    mail.profileId = QStringLiteral("p1");
    mail.sendEmail = QStringLiteral("x@x.test");
    mail.subject = QStringLiteral("Plans");
    mail.text = QStringLiteral("the original words");
    mail.content = QStringLiteral("<p>the original words</p>");
    return mail;
}

// One compose page without widgets: its controller, an editor controller and the link.
struct Page {
    // The order of these members matters, since they are destroyed from the last to the first: the
    // subscription, then the link, then the editor, then the controller. The link was given a raw
    // pointer to the editor, and the subscription's callback reaches the link through a raw Page
    // pointer, so neither may outlast its target.
    std::shared_ptr<ComposeController> controller;
    std::unique_ptr<DeltaController> editor;
    std::unique_ptr<ComposePageLink> link;
    Subscription watching;

    ComposeState state() const { return controller->state(); }
    // Inserts in front of the newline that ends the document, replacing nothing. With "My words\n"
    // the length is 9, so the text goes in at 8, directly after the last word.
    void type(const QString &text)
    {
        const int at = editor->length() - 1;
        editor->replaceText(at, 0, text);
    }
};

} // namespace

// Drives the link by hand instead of in real time: a test opens a page, changes the editor or the
// controller, steps the fake clock and then calls settle() so that database work can finish.
// Advancing the clock alone makes a write due, but its result is looked at after settling. Each
// test, and each data row, runs between its own init() and cleanup(), with a new database and
// provider scope.
class TestComposePageLink : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _seq = 0;
    // Shared by all tests and not reset in init(), so the time runs on from one test to the next.
    // Tests therefore step it by intervals and do not rely on an absolute time.
    FakeClock _clock;
    std::shared_ptr<AppDatabase> _db;
    std::unique_ptr<ProviderScope> _scope;
    // Held by pointer so that a Page keeps its address when the vector grows; open() returns a
    // reference to it and the state callback captures its raw pointer.
    std::vector<std::unique_ptr<Page>> _pages;

    LocalDao &dao() { return _db->localDao(); }

    // One round waits for an empty read on the database and then delivers the queued events. It is
    // repeated because handling a result in one round can start further work that is delivered in
    // a later one. The clock does not move here, so timers do not come due through settling.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            syncWait(_db->database().read([](SqliteConnection &) {}));
            drainEvents();
        }
    }

    // Builds a page in the order its parts depend on each other: controller and editor first, then
    // the link that joins them, then the subscription that forwards state changes. On return the
    // opening reads and writes have had time to finish.
    Page &open(const ComposeArgs &args)
    {
        auto page = std::make_unique<Page>();
        page->controller = _scope->read(composeControllerProvider(args).notifier);
        page->editor = std::make_unique<DeltaController>();
        const auto services = _scope->read(composeServicesProvider);
        page->link = std::make_unique<ComposePageLink>(
            ComposePageLink::Inputs{page->editor.get(), page->controller, services->dao, &_clock, args.fresh});
        // Stays valid after the move into _pages, since moving a unique_ptr does not move the Page
        // it owns.
        Page *raw = page.get();
        page->watching = _scope->listen(composeControllerProvider(args),
                                        [raw](const ComposeState &s) { raw->link->onState(s); });
        // Hands over the state the controller already has; the subscription above serves for the
        // changes that follow.
        page->link->onState(page->controller->state());
        _pages.push_back(std::move(page));
        settle();
        return *raw;
    }

    qint64 newDraft() { return syncWait(dao().createComposeDraft(QStringLiteral("p1"))); }

    // Reads the draft back from the database, so that tests compare what was stored and not what
    // the controller holds in memory.
    DbDraft row(qint64 id) { return syncWait(dao().findDraft(id)).value(); }

private slots:
    void init()
    {
        // Counted up before the path is built, giving db1, db2 and so on under the shared
        // temporary directory, so rows from an earlier test cannot show up in a later one.
        ++_seq;
        _db = std::make_shared<AppDatabase>(_dir.filePath(QStringLiteral("db%1/orvale.sqlite").arg(_seq)));
        auto services = std::make_shared<ComposeServices>();
        // The aliasing constructor: the pointer leads to the DAO but shares ownership of the whole
        // database, which therefore stays alive as long as someone holds the services.
        services->dao = std::shared_ptr<LocalDao>(_db, &_db->localDao());
        services->sendDelay = std::chrono::milliseconds(0);
        services->loadQuota = [](QString) -> QCoro::Task<std::optional<SendQuota>> { co_return std::nullopt; };
        services->clock = &_clock;
        _scope = std::make_unique<ProviderScope>(std::vector<Override>{
            l10nProvider.overrideWithValue(&enLink),
            currentProfileIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("p1"))),
            composeSendersProvider.overrideWithValue(linkSenderGroups()),
            composeServicesProvider.overrideWithValue(std::shared_ptr<const ComposeServices>(services)),
            composeProfileInfoProvider.overrideWith(
                [](Ref &, const QString &) { return ComposeProfileInfo{QStringLiteral("One"), QString()}; }),
        });
    }

    void cleanup()
    {
        // Pages go first because they hold subscriptions and controllers from the scope. The
        // events left over are drained while the database still exists, and only then is this
        // class's own reference to it dropped.
        _pages.clear();
        _scope.reset();
        drainEvents();
        _db.reset();
        drainEvents();
    }

    // Every content change is the user's edit, an overtype of one selected character included;
    // a caret move alone is not (it still pushes the body).
    void whichChangesAreTheUsersEdit_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("dirty");
        QTest::newRow("typing") << "type" << true;
        QTest::newRow("overtyping one selected character") << "overtype" << true;
        QTest::newRow("a caret move") << "caret" << false;
    }

    void whichChangesAreTheUsersEdit()
    {
        QFETCH(QString, change);
        QFETCH(bool, dirty);
        const qint64 id = newDraft();
        Page &page = open({.profileId = QStringLiteral("p1"), .draftId = id, .mode = ComposeMode::reply,
                           .sourceMail = answeredMail(), .fresh = true});
        QVERIFY(!page.state().dirty);
        QVERIFY(page.editor->plainText().contains(QStringLiteral("the original words")));
        // The overtype row replaces the "o" of "original" with "O", so the text length stays the
        // same; a comparison of lengths alone would miss this edit.
        const int word = page.editor->plainText().indexOf(QStringLiteral("original"));
        if (change == u"type") {
            page.editor->replaceText(0, 0, QStringLiteral("Thanks"));
        } else if (change == u"overtype") {
            page.editor->setSelection(word, word + 1);
            page.editor->replaceText(word, 1, QStringLiteral("O"));
        } else {
            page.editor->setSelection(word, word);
        }
        // Stops one millisecond short of the push delay and then adds the last one, which pins the
        // delay from both sides: too early a push fails the first check, too late a push the
        // second.
        _clock.advance(ComposePageLink::pushDelayMs - 1);
        QCOMPARE(page.state().dirty, false); // nothing before the quiet time
        _clock.advance(1);
        QCOMPARE(page.state().dirty, dirty);
        QCOMPARE(page.state().body, DocumentCodec::encode(page.editor->document()));
    }

    // A fresh reply's recipients, subject and quote are in its new row right after it opens;
    // the caret waits at the start of the document.
    void freshReplyIsWrittenAtOnce()
    {
        const qint64 id = newDraft();
        Page &page = open({.profileId = QStringLiteral("p1"), .draftId = id, .mode = ComposeMode::reply,
                           .sourceMail = answeredMail(), .fresh = true});
        QCOMPARE(page.editor->selection(), (DeltaController::Selection{0, 0}));
        // The clock has not been advanced since the page opened, so this content cannot have come
        // from a write that waits for the quiet time.
        const DbDraft stored = row(id);
        QCOMPARE(stored.subject, QStringLiteral("Re: Plans"));
        QVERIFY(stored.recipientsJson.contains(QStringLiteral("x@x.test")));
        QCOMPARE(stored.accountEmail, QStringLiteral("me@one.test"));
        QVERIFY(DocumentCodec::decode(stored.content).plainText().contains(QStringLiteral("the original words")));
    }

    // Steady typing writes at the latest every 30 s, not on every pause below 1.5 s.
    void aCharacterASecondForAMinuteWritesTwice()
    {
        Page &page = open({.profileId = QStringLiteral("p1"), .draftId = newDraft(), .fresh = true});
        // Opening a fresh page can already have written, so the checks below count from here.
        const int before = page.link->saver()->writeCount();
        // Characters come 1 s apart, less than the 1.5 s quiet time, so that wait keeps starting
        // over and the 30 s limit forces the write. The next character opens a second 30 s span,
        // which has not run out when the loop ends after 60 s.
        for (int second = 0; second < 60; ++second) {
            page.type(QStringLiteral("a"));
            _clock.advance(1000);
            settle();
        }
        QCOMPARE(page.link->saver()->writeCount() - before, 1); // 30 s after the oldest unwritten change
        _clock.advance(ComposeDraftSaver::quietMs);
        settle();
        QCOMPARE(page.link->saver()->writeCount() - before, 2); // 1.5 s after the last
    }

    // Only the changed column is written: a content written elsewhere survives a subject edit.
    void aSubjectEditWritesOnlyTheSubject()
    {
        const qint64 id = newDraft();
        Page &page = open({.profileId = QStringLiteral("p1"), .draftId = id, .fresh = true});
        settle();
        DraftFieldChanges elsewhere;
        elsewhere.content = DocumentCodec::encode(DocumentCodec::fromPlainText(QStringLiteral("written elsewhere")));
        // Goes straight to the DAO, so the controller still holds the old body. Writing the whole
        // row on the subject edit would put that old body back. The 1 is the number of rows
        // updated.
        QCOMPARE(syncWait(dao().updateDraftFields(id, elsewhere)), 1);
        page.controller->setSubject(QStringLiteral("New subject"));
        _clock.advance(ComposeDraftSaver::quietMs);
        settle();
        const DbDraft stored = row(id);
        QCOMPARE(stored.subject, QStringLiteral("New subject"));
        QCOMPARE(stored.content, *elsewhere.content);
    }

    // A reopened draft writes nothing until its content has arrived and been shown; the caret
    // goes to the end of the user's own text.
    void aReopenedDraftIsShownNotRewritten()
    {
        const qint64 id = newDraft();
        DraftFieldChanges stored;
        stored.subject = QStringLiteral("Kept");
        stored.content = DocumentCodec::encode(DocumentCodec::fromPlainText(QStringLiteral("My words")));
        QCOMPARE(syncWait(dao().updateDraftFields(id, stored)), 1);
        Page &page = open({.profileId = QStringLiteral("p1"), .draftId = id});
        QCOMPARE(page.state().subject, QStringLiteral("Kept"));
        QCOMPARE(page.editor->plainText(), QStringLiteral("My words\n"));
        QVERIFY(page.link->baselineMarked());
        QCOMPARE(page.editor->selection().extent, ComposeQuote::userEnd(page.editor->document()));
        // The longest wait also covers the shorter quiet time, so a write scheduled by either rule
        // would have come due by now.
        _clock.advance(ComposeDraftSaver::longestWaitMs);
        settle();
        QCOMPARE(page.link->saver()->writeCount(), 0);
    }

    // Tearing the page down with a push still pending stores the latest text and subject.
    void teardownStoresThePendingEdit()
    {
        const qint64 id = newDraft();
        Page &page = open({.profileId = QStringLiteral("p1"), .draftId = id, .fresh = true});
        page.type(QStringLiteral("last words"));
        // Shows that the typed text has not reached the state yet. The clock stays still from here
        // on, so the teardown itself has to fetch the text from the editor.
        QVERIFY(page.link->pushPending());
        // The subject is passed in because it was never set on the controller; the row can get it
        // from this argument alone.
        page.link->dispose(QStringLiteral("Typed subject"));
        // The row may be read only once the final write is done, as dispose() does not wait for
        // it.
        syncWait(page.link->saver()->finalWriteDone());
        const DbDraft stored = row(id);
        QCOMPARE(stored.subject, QStringLiteral("Typed subject"));
        QVERIFY(DocumentCodec::decode(stored.content).plainText().contains(QStringLiteral("last words")));
    }
};

LETTRA_TEST_MAIN(tst_compose_page_link, TestComposePageLink)
#include "tst_compose_page_link.moc"
