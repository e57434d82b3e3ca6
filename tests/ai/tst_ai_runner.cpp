// The mail action runner on a scope over a temporary database and the fake orvale server:
// suggestion drafts, reminders through a scripted picker, deletion with reminders, failures
// shown once. Screens are offscreen widgets; confirmations are scripted.
#include "lists_world.h"
#include "recording_notification_client.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/reminder_dao.h"
#include "core/db/tables/drafts_table.h"
#include "core/notify/notification_service.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/ai/ui/mail_action_runner.h"
#include "features/compose/html/document_codec.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "providers/core_providers.h"
#include "providers/notification_providers.h"
#include "support/lettra_test_main.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Passed as the limit to every syncWait in this file, so a coroutine that hangs ends in a failing
// test instead of a stuck run.
constexpr int kWait = 20000;

// A world whose notifications are recorded; the preference language as given.
struct RunnerWorld {
    // Also held by the provider override, so a test can set failInit or read shown and cancelled
    // on the very object the notification service talks to.
    std::shared_ptr<RecordingNotificationClient> client = std::make_shared<RecordingNotificationClient>();
    std::unique_ptr<ListsWorld> world;
    ListsWorld::Member member;
    qint64 account = 0;
    // Declared last and therefore destroyed first: the widget attached to the scope goes away
    // while the world that owns the scope still exists.
    QWidget root;

    // The order matters: the world comes first because the scope, clock and preference store
    // belong to it, and the message area is installed before any action can report something. A
    // language other than "en" reaches the widget through setActiveLanguage but is not written to
    // the preference store.
    explicit RunnerWorld(const QString &language = QStringLiteral("zh"))
    {
        // A local copy, because a plain lambda capture cannot name a member. Captured by value, it
        // keeps the client alive for as long as the override exists.
        auto recording = client;
        world = std::make_unique<ListsWorld>(std::vector<Override>{notificationClientProvider.overrideWith(
            [recording](Ref &) -> std::shared_ptr<NotificationClient> { return recording; })});
        if (language == QStringLiteral("en"))
            world->prefsBackend->setString(QStringLiteral("tm_locale"), QStringLiteral("en"));
        member = world->addMember(QStringLiteral("me@example.com"));
        account = member.accountId;
        world->scope->attachTo(&root);
        setActiveLanguage(&root, language);
        MessageArea::install(&root, world->clock);
        root.resize(800, 600);
        root.show();
    }
    Ref ref() { return world->scope->ref(); }
    AppDatabase &db() { return *world->data->database; }
    // A mail on the server and in the cache.
    MailRow mail(const QString &subject = QStringLiteral("周会"))
    {
        // The id comes from the server, so a later delete addresses a mail that exists there as
        // well as in the cache.
        const qint64 id = world->serveMail(member, account);
        MailRow row = ListsWorld::row(member, id, account);
        row.subject = subject;
        row.name = QStringLiteral("Ann");
        row.text = QStringLiteral("original body");
        // Becomes the account address of the drafts made from this row; the reply test checks for
        // it.
        row.mailboxEmail = QStringLiteral("me@example.com");
        world->cache({row});
        return row;
    }
    // Returns once the action's coroutine has finished, so a test can check drafts, messages and
    // stored rows on the next line. The row is a copy, and onDeleted may stay empty when a test
    // does not care about it.
    void run(MailRow row, SuggestionChoice choice, std::function<void()> onDeleted = {})
    {
        syncWait(MailActionRunner::execute(&root, ref(), row, choice, std::move(onDeleted)), kWait);
    }
    // An empty result means that no bar is showing, which is how the tests check that an action
    // stayed silent.
    QString message() const
    {
        MessageBar *bar = MessageArea::of(&root)->current();
        return bar ? bar->text() : QString();
    }
};

// The reason comes before the draft and the note, so a forward with a note has to pass {} for the
// draft.
SuggestionChoice choiceOf(MailAction action, const QString &reason = {}, const QString &draft = {}, const QString &note = {})
{
    return SuggestionChoice{action, reason, draft, note};
}

} // namespace

// The slots build their own worlds and share no database or server. What they do share is static:
// the remind picker and the scripted answer of QuestionDialog.
class TestAiRunner : public QObject {
    Q_OBJECT

private slots:
    // The picker is set through a static call and would outlive the test that set it; an empty
    // function clears it after each slot.
    void cleanup() { MailActionRunner::setRemindPicker({}); }

    void replyAndForwardDrafts()
    {
        RunnerWorld w;
        const MailRow row = w.mail(QStringLiteral("Re: 周会"));
        w.run(row, choiceOf(MailAction::reply));
        // The note is blank, so the reason is used as the text instead and trimmed: " please check
        // " becomes "please check" above the forwarded mail.
        w.run(row, choiceOf(MailAction::forward, QStringLiteral(" please check "), {}, QStringLiteral("   ")));
        const QList<DbDraft> drafts = syncWait(w.db().localDao().listAllDrafts(), kWait);
        QCOMPARE(drafts.size(), 2);
        // The test does not rely on the order of listAllDrafts. It finds the reply by its subject
        // prefix, then takes the other entry by comparing addresses, which works because at()
        // returns references into the same unchanged list.
        const DbDraft &reply = drafts.at(0).subject.startsWith(QStringLiteral("答复")) ? drafts.at(0) : drafts.at(1);
        const DbDraft &forward = &reply == &drafts.at(0) ? drafts.at(1) : drafts.at(0);
        // The old "Re: " is removed before the new prefix goes on, so prefixes do not pile up. The
        // forward below keeps its subject as it was.
        QCOMPARE(reply.subject, QStringLiteral("答复 周会"));
        QCOMPARE(reply.recipientsJson, QStringLiteral("[\"sender@example.com\"]"));
        QCOMPARE(reply.accountEmail, QStringLiteral("me@example.com"));
        const QString quote = DocumentCodec::decode(reply.content).plainText();
        QVERIFY(quote.startsWith(QLatin1Char('\n'))); // the quote alone: its empty first line
        QVERIFY(quote.contains(QStringLiteral("写道：")));
        QCOMPARE(forward.subject, QStringLiteral("Re: 周会"));
        QCOMPARE(forward.recipientsJson, QString());
        QVERIFY(DocumentCodec::decode(forward.content).plainText().startsWith(QStringLiteral("please check\n")));

        RunnerWorld english(QStringLiteral("en"));
        english.run(english.mail(), choiceOf(MailAction::reply, {}, QStringLiteral("Sure.")));
        const QList<DbDraft> englishDrafts = syncWait(english.db().localDao().listAllDrafts(), kWait);
        QCOMPARE(englishDrafts.first().subject, QStringLiteral("Re: 周会"));
        // The first line break ends the draft text and the second is the empty first line of the
        // quote, hence two after "Sure.".
        QVERIFY(DocumentCodec::decode(englishDrafts.first().content).plainText().startsWith(QStringLiteral("Sure.\n\n")));
    }

    void deleteQuestions()
    {
        MailRow row;
        QCOMPARE(MailActionRunner::deleteQuestion(row, true), QStringLiteral("删除「(无主题)」？"));
        // The flag picks the wording of the question, but the placeholder for a missing subject is
        // the same in both.
        QCOMPARE(MailActionRunner::deleteQuestion(row, false), QStringLiteral("Delete \"(无主题)\"?"));
        RunnerWorld w(QStringLiteral("en"));
        // The answer must be set before the action asks. With "no" the batch stops, yet the
        // question text is still recorded and can be checked; a batch gives a count even for a
        // single mail instead of its subject.
        QuestionDialog::setNextAnswer(false);
        syncWait(MailActionRunner::executeBatch(&w.root, w.ref(), MailAction::remove, {w.mail()}), kWait);
        QCOMPARE(QuestionDialog::lastQuestion().text, QStringLiteral("Delete the 1 selected messages? This cannot be undone."));
    }

    void reminders()
    {
        RunnerWorld w;
        const MailRow row = w.mail();
        // Taken from the world's clock, since that is the clock the test moves forward further
        // down.
        const QDateTime now = w.world->clock.nowUtc();
        // A time already past stores nothing.
        MailActionRunner::setRemindPicker([now](QWidget *) -> QCoro::Task<std::optional<QDateTime>> { co_return now.addSecs(-60); });
        w.run(row, choiceOf(MailAction::remind));
        QCOMPARE(w.message(), QStringLiteral("这个时间已经过去了"));
        QVERIFY(syncWait(w.db().reminderDao().forMail(row.profileId, row.emailId), kWait).isEmpty());
        // A cancelled picker does nothing.
        MailActionRunner::setRemindPicker([](QWidget *) -> QCoro::Task<std::optional<QDateTime>> { co_return std::nullopt; });
        // The message of the first step could still be showing, and the check for silence below
        // would then read that one.
        MessageArea::of(&w.root)->hideCurrent();
        w.run(row, choiceOf(MailAction::remind));
        QCOMPARE(w.message(), QString());
        // A time ahead is stored and scheduled.
        const QDateTime at = now.addSecs(3600).toLocalTime();
        MailActionRunner::setRemindPicker([at](QWidget *) -> QCoro::Task<std::optional<QDateTime>> { co_return at; });
        w.run(row, choiceOf(MailAction::remind));
        QCOMPARE(w.message(), QStringLiteral("会在 %1 提醒你").arg(at.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
        const QList<DbReminder> stored = syncWait(w.db().reminderDao().forMail(row.profileId, row.emailId), kWait);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().sender, QStringLiteral("Ann"));
        // One second past the due time of 3600. QTRY_COMPARE keeps the event loop running until
        // the notification has arrived.
        w.world->clock.advanceSeconds(3601);
        QTRY_COMPARE(w.client->shown.size(), 1);

        // Without notifications: stored, and the user is told it will not pop up.
        RunnerWorld silent(QStringLiteral("en"));
        // Has to be set before init(), which is the call that is meant to fail.
        silent.client->failInit = true;
        syncWait(silent.ref().read(notificationServiceProvider)->init(), kWait);
        const QDateTime later = silent.world->clock.nowUtc().addSecs(600);
        MailActionRunner::setRemindPicker([later](QWidget *) -> QCoro::Task<std::optional<QDateTime>> { co_return later; });
        const MailRow other = silent.mail();
        silent.run(other, choiceOf(MailAction::remind));
        QCOMPARE(silent.message(),
                 QStringLiteral("Reminder saved, but notifications aren't available on this computer, so it won't pop up"));
        QCOMPARE(syncWait(silent.db().reminderDao().forMail(other.profileId, other.emailId), kWait).size(), 1);
    }

    // A failed delete leaves the reminder working; a successful one withdraws it.
    void deleteWithReminder()
    {
        RunnerWorld w;
        const MailRow row = w.mail();
        const QDateTime at = w.world->clock.nowUtc().addSecs(3600);
        MailActionRunner::setRemindPicker([at](QWidget *) -> QCoro::Task<std::optional<QDateTime>> { co_return at; });
        w.run(row, choiceOf(MailAction::remind));
        QCOMPARE(syncWait(w.db().reminderDao().forMail(row.profileId, row.emailId), kWait).size(), 1);

        w.world->server.stop();
        // The user agrees here, so what stops the delete is the stopped server and not a declined
        // question.
        QuestionDialog::setNextAnswer(true);
        bool deleted = false;
        w.run(row, choiceOf(MailAction::remove), [&] { deleted = true; });
        QVERIFY(!deleted);
        QVERIFY(!w.message().isEmpty());
        QVERIFY(w.client->cancelled.isEmpty());
        QCOMPARE(syncWait(w.db().reminderDao().forMail(row.profileId, row.emailId), kWait).size(), 1);
        // Reaching the due time shows that the reminder is still scheduled, not just still stored.
        w.world->clock.advanceSeconds(3601);
        QTRY_COMPARE(w.client->shown.size(), 1);

        RunnerWorld ok;
        const MailRow kept = ok.mail();
        const QDateTime soon = ok.world->clock.nowUtc().addSecs(3600);
        MailActionRunner::setRemindPicker([soon](QWidget *) -> QCoro::Task<std::optional<QDateTime>> { co_return soon; });
        ok.run(kept, choiceOf(MailAction::remind));
        QuestionDialog::setNextAnswer(true);
        // The flag is still false from the failed delete above, so a true value can only come from
        // this run.
        ok.run(kept, choiceOf(MailAction::remove), [&] { deleted = true; });
        QVERIFY(deleted);
        QCOMPARE(QuestionDialog::lastQuestion().text, QStringLiteral("删除「周会」？"));
        // The cancelled id is computed from profile and mail id, so it can be found again without
        // being stored in the test.
        QCOMPARE(ok.client->cancelled, QList<int>{NotificationService::reminderId(kept.profileId, kept.emailId)});
        QVERIFY(!syncWait(ok.db().mailDao().find(kept.profileId, kept.emailId), kWait));
    }

    void failingStarShowsOnce()
    {
        RunnerWorld w;
        const MailRow row = w.mail();
        w.world->server.stop();
        // Connected before the run so that it counts every message; a second report of the same
        // failure would make it 2.
        QSignalSpy shown(MessageArea::of(&w.root), &MessageArea::messageShown);
        w.run(row, choiceOf(MailAction::star));
        QCOMPARE(shown.count(), 1);
        const std::optional<MailRow> stored = syncWait(w.db().mailDao().find(row.profileId, row.emailId), kWait);
        QVERIFY(stored);
        // After the failure the cached row must not claim a star that the server did not accept.
        QCOMPARE(stored->isStar, 0);
        // Nothing to do: nothing happens.
        w.run(row, choiceOf(MailAction::none));
        // Reply is not something a batch carries out, so this call and the one before it leave the
        // count at 1.
        syncWait(MailActionRunner::executeBatch(&w.root, w.ref(), MailAction::reply, {row}), kWait);
        QCOMPARE(shown.count(), 1);
    }
};

LETTRA_TEST_MAIN(tst_ai_runner, TestAiRunner)
#include "tst_ai_runner.moc"
