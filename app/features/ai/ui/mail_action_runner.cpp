/*
 * Turns a chosen mail action into repository, reminder and compose calls. execute() and
 * executeBatch() prepare the delete question if one is needed and hand everything to run(), which
 * dispatches on the action and catches what the steps throw. Reply and forward go through
 * openDraft(), reminders through remind(), and deletion through confirm() and then deleteMails().
 * The screen travels through the waits as a guarded pointer: once it is gone, messages and page
 * changes are dropped, while a draft or reminder already being stored is still kept.
 */
#include "features/ai/ui/mail_action_runner.h"

#include "router.h"
#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/reminder_dao.h"
#include "core/notify/notification_service.h"
#include "core/util/time_utils.h"
#include "platform/async/clock.h"
#include "data/repositories/email_repository.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/ai/suggest_draft.h"
#include "features/compose/ui/compose_launch.h"
#include "features/mail_list/mail_row_look.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "providers/core_providers.h"
#include "providers/mail_list_providers.h"
#include "providers/notification_providers.h"
#include "providers/profile_providers.h"
#include "features/shell/routes.h"
#include "ui/screen_navigation.h"

#include <QPointer>
#include <QWidget>

namespace {

MailActionRunner::RemindPicker &remindPicker()
{
    // One picker for the whole process, empty until setRemindPicker() fills it.
    static MailActionRunner::RemindPicker picker;
    return picker;
}

void toast(const QPointer<QWidget> &context, const QString &text)
{
    if (!context)
        return;
    if (auto *area = MessageArea::of(context))
        area->show({text});
}

// The texts the runner composes follow the language preference; the buttons the screen's.
const AppLocalizations &preferenceTexts(const Ref &ref)
{
    // A language provider that yields null or throws must not stop the action, so both cases end
    // at the Chinese texts.
    try {
        if (const AppLocalizations *l10n = ref.read(l10nProvider))
            return *l10n;
    } catch (...) {
    }
    return lookupAppLocalizations(QStringLiteral("zh"));
}

QCoro::Task<bool> confirm(QPointer<QWidget> context, QString question)
{
    if (!context)
        co_return false;
    const bool zh = localizationsOf(context).isChinese();
    QuestionRequest request;
    request.text = question;
    request.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    request.confirmLabel = zh ? QStringLiteral("确定") : QStringLiteral("Confirm");
    request.destructive = true;
    auto asking = QuestionDialog::ask(context, request);
    const bool yes = co_await asking;
    // A yes counts only while the screen still exists, so closing it with the question open
    // deletes nothing.
    co_return yes && context;
}

// Deletes the mails, then withdraws the scheduled reminders of those that had stored ones.
// The reminders are read first (the deletion removes their rows) and withdrawn only after the
// deletion succeeded, so a failed deletion leaves every reminder working.
QCoro::Task<void> deleteMails(Ref ref, QList<MailRef> refs)
{
    auto database = ref.read(databaseProvider);
    auto emails = ref.read(emailRepositoryProvider);
    QList<MailRef> reminded;
    for (const MailRef &mail : refs) {
        auto reading = database->reminderDao().forMail(mail.profileId, mail.emailId);
        const QList<DbReminder> reminders = co_await reading;
        if (!reminders.isEmpty())
            reminded << mail;
    }
    auto removing = emails->remove(refs);
    co_await removing;
    auto service = ref.read(notificationServiceProvider);
    for (const MailRef &mail : reminded) {
        auto withdrawing = service->cancelReminder(mail.profileId, mail.emailId);
        co_await withdrawing;
    }
}

// Stores the draft and opens compose on it; the draft of a forward (`forwardOf` the mail's id)
// opens as the forward page of that mail, which brings the mail's attachments.
QCoro::Task<void> openDraft(QPointer<QWidget> context, Ref ref, QString profileId, SuggestDraft draft,
                            qint64 forwardOf = 0)
{
    auto database = ref.read(databaseProvider);
    ComposeDraftInit init;
    init.accountEmail = draft.accountEmail;
    init.recipientsJson = draft.recipientsJson;
    init.subject = draft.subject;
    init.content = draft.content;
    auto creating = database->localDao().createComposeDraft(profileId, init);
    const qint64 draftId = co_await creating;
    // By now the draft is stored, even if the screen has gone in the meantime; only the opening is
    // dropped. An id of 0 or less isn't opened either.
    if (!context || draftId <= 0)
        co_return;
    if (AppRouter *router = RouterView::routerOf(context)) {
        if (forwardOf > 0)
            openForwardDraft(screenNavigationOf(router), draftId, forwardOf, profileId);
        else
            openComposeDraft(screenNavigationOf(router), draftId, profileId);
    }
}

QCoro::Task<void> remind(QPointer<QWidget> context, Ref ref, MailRow row)
{
    // Copied, so that installing another picker during the wait doesn't touch the one in use.
    const MailActionRunner::RemindPicker picker = remindPicker();
    if (!picker || !context)
        co_return;
    auto picking = picker(context);
    const std::optional<QDateTime> chosen = co_await picking;
    // The screen can be closed while the picker is open, so context is tested again here.
    // Cancelling ends the action without a message.
    if (!chosen || !context)
        co_return;
    const AppLocalizations &texts = preferenceTexts(ref);
    const bool zh = texts.isChinese();
    Clock *clock = ref.read(syncClockProvider);
    const QDateTime now = clock ? clock->nowUtc() : QDateTime::currentDateTimeUtc();
    // QDateTime compares instants whatever their zones: 09:00 at UTC+8 equals 01:00 UTC. A time
    // equal to now is refused as well.
    if (*chosen <= now) {
        toast(context, zh ? QStringLiteral("这个时间已经过去了") : QStringLiteral("That time has already passed"));
        co_return;
    }
    const QDateTime at = chosen->toUTC();
    const QString sender = row.name.isEmpty() ? row.sendEmail : row.name;
    auto database = ref.read(databaseProvider);
    auto storing = database->reminderDao().insert(row.profileId, row.emailId, row.subject, sender, at, now);
    co_await storing;
    // Scheduling follows the insert, so an insert that throws schedules nothing. It comes before
    // the test of context, so the reminder is set up even if the screen closed during the storing;
    // only the message is lost.
    const bool willNotify = ref.read(notificationServiceProvider)->scheduleReminder(row.emailId, row.profileId, at, sender, row.subject);
    if (!context)
        co_return;
    // The stored reminder isn't undone in this case; the message just tells the user not to expect
    // a pop-up.
    if (!willNotify) {
        toast(context, zh ? QStringLiteral("提醒已保存，但这台电脑上的通知不可用，到时不会弹出")
                          : QStringLiteral("Reminder saved, but notifications aren't available on this computer, so it won't pop up"));
        co_return;
    }
    const QString time = TimeUtils::formatDetailTime(*chosen);
    toast(context, zh ? QStringLiteral("会在 %1 提醒你").arg(time) : QStringLiteral("We'll remind you at %1").arg(time));
}

// Runs the action on `refs`; a failure becomes a message.
QCoro::Task<void> run(QPointer<QWidget> context, Ref ref, MailAction action, QList<MailRow> rows, bool batch,
                      SuggestionChoice choice, QString question, std::function<void()> onDeleted)
{
    const QList<MailRef> refs = refsOf(rows);
    if (refs.isEmpty())
        co_return;
    // Filled by the catch block and reported after it, so every action shares one place that turns
    // an exception into a message.
    std::exception_ptr failure;
    try {
        auto emails = ref.read(emailRepositoryProvider);
        switch (action) {
        case MailAction::reply:
        case MailAction::forward: {
            // Reply and forward work on a single mail; in a batch they end without doing anything,
            // and so does remind below.
            if (batch)
                break;
            const MailRow &row = rows.first();
            const QString base = ref.read(ossBaseProvider(row.profileId));
            SuggestDraft draft;
            if (action == MailAction::reply) {
                const AppLocalizations &texts = preferenceTexts(ref);
                draft = SuggestDraft::reply(choice.replyDraft, base,
                                            [&texts](const QString &subject) { return texts.replySubject(subject); },
                                            row, texts.wrote());
            } else {
                // A blank forward note gives way to the suggestion's reason. A note of two spaces
                // with the reason " Invoice " yields "Invoice".
                const QString note = choice.forwardNote.trimmed().isEmpty() ? choice.reason.trimmed()
                                                                            : choice.forwardNote.trimmed();
                draft = SuggestDraft::forward(note, base, row);
            }
            // The mail's id is passed for a forward only; with 0, openDraft() takes the plain
            // compose page.
            auto opening = openDraft(context, ref, row.profileId, draft,
                                     action == MailAction::forward ? row.emailId : 0);
            co_await opening;
            break;
        }
        case MailAction::remind: {
            if (batch)
                break;
            auto reminding = remind(context, ref, rows.first());
            co_await reminding;
            break;
        }
        case MailAction::markRead:
        case MailAction::markUnread: {
            auto marking = emails->markRead(refs, action == MailAction::markRead);
            co_await marking;
            break;
        }
        case MailAction::star:
        case MailAction::unstar: {
            const bool star = action == MailAction::star;
            if (!batch) {
                auto starring = emails->setStar(refs.first(), star);
                co_await starring;
            } else {
                auto starring = emails->setStarAll(refs, star);
                co_await starring;
            }
            break;
        }
        case MailAction::remove: {
            auto asking = confirm(context, question);
            const bool yes = co_await asking;
            // Declining leaves the coroutine here, so onDeleted isn't called. It isn't called
            // after a deletion that throws either, because control then jumps to the catch block.
            if (!yes)
                co_return;
            auto deleting = deleteMails(ref, refs);
            co_await deleting;
            if (onDeleted)
                onDeleted();
            break;
        }
        case MailAction::none:
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the screen there is neither a message area nor a language to word the failure in, so
    // it is dropped.
    if (failure && context)
        toast(context, failureText(failure, localizationsOf(context).isChinese()));
}
} // namespace

namespace MailActionRunner {

void setRemindPicker(RemindPicker picker)
{
    // Replaces the earlier picker; an empty one turns the remind action off.
    remindPicker() = std::move(picker);
}

QString deleteQuestion(const MailRow &row, bool zh)
{
    const QString subject = MailRowLook::subjectText(row);
    // The subject is inserted in a single pass, so one that itself contains %1 appears unchanged.
    return zh ? QStringLiteral("删除「%1」？").arg(subject) : QStringLiteral("Delete \"%1\"?").arg(subject);
}

QCoro::Task<void> execute(QWidget *context, Ref ref, MailRow row, SuggestionChoice choice, std::function<void()> onDeleted)
{
    // Taken before the first wait: the raw pointer would dangle if the screen were destroyed
    // meanwhile, whereas the guard turns null.
    QPointer<QWidget> guard(context);
    // Read out before choice is moved into run(). The order in which arguments are evaluated isn't
    // fixed, so reading choice.action inside that call could happen after the move.
    const MailAction action = choice.action;
    const QString question =
        action == MailAction::remove ? deleteQuestion(row, preferenceTexts(ref).isChinese()) : QString();
    auto work = run(guard, ref, action, {row}, false, std::move(choice), question, std::move(onDeleted));
    co_await work;
}

QCoro::Task<void> executeBatch(QWidget *context, Ref ref, MailAction action, QList<MailRow> rows,
                               std::function<void()> onDeleted)
{
    QPointer<QWidget> guard(context);
    if (rows.isEmpty())
        co_return;
    // One question covers the whole selection and states its size, so 3 rows are confirmed once,
    // as 3.
    const QString question =
        action == MailAction::remove ? preferenceTexts(ref).selectionDeleteConfirm(int(rows.size())) : QString();
    // The choice carries only the action; its texts can stay empty because run() skips reply and
    // forward in a batch.
    auto work = run(guard, ref, action, rows, true, SuggestionChoice{action, {}, {}, {}}, question, std::move(onDeleted));
    co_await work;
}

} // namespace MailActionRunner
