#include "features/ai/ui/mail_action_runner.h"

#include "core/db/app_database.h"
#include "core/db/daos/reminder_dao.h"
#include "core/notify/notification_service.h"
#include "data/repositories/email_repository.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/mail_list/mail_row_look.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "providers/core_providers.h"
#include "providers/notification_providers.h"

#include <QPointer>
#include <QWidget>

namespace {
void toast(const QPointer<QWidget> &context, const QString &text)
{
    if (!context)
        return;
    if (auto *area = MessageArea::of(context))
        area->show({text});
}

QList<MailRef> refsOf(const QList<MailRow> &rows)
{
    QList<MailRef> refs;
    refs.reserve(rows.size());
    for (const MailRow &row : rows)
        refs << MailRef{row.profileId, row.emailId};
    return refs;
}

// The texts the runner composes follow the language preference; the buttons the screen's.
bool preferenceChinese(const Ref &ref)
{
    try {
        const AppLocalizations *l10n = ref.read(l10nProvider);
        return !l10n || l10n->isChinese();
    } catch (...) {
        return true;
    }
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
    co_return yes && context;
}

// Withdraws the scheduled reminder of a mail that has stored reminders.
QCoro::Task<void> cancelReminders(Ref ref, MailRef mail)
{
    auto database = ref.read(databaseProvider);
    auto service = ref.read(notificationServiceProvider);
    auto reading = database->reminderDao().forMail(mail.profileId, mail.emailId);
    const QList<DbReminder> reminders = co_await reading;
    if (reminders.isEmpty())
        co_return;
    auto cancelling = service->cancelReminder(mail.profileId, mail.emailId);
    co_await cancelling;
}

// Runs read, star and delete steps on `refs`; failures become a message.
QCoro::Task<void> run(QPointer<QWidget> context, Ref ref, MailAction action, QList<MailRef> refs, bool batch,
                      QString question, std::function<void()> onDeleted)
{
    if (refs.isEmpty())
        co_return;
    std::exception_ptr failure;
    try {
        auto emails = ref.read(emailRepositoryProvider);
        switch (action) {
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
            if (!yes)
                co_return;
            // Scheduled reminders are withdrawn first; the repository's deletion removes the
            // mails' reminder rows with them.
            for (const MailRef &mail : refs) {
                auto withdrawing = cancelReminders(ref, mail);
                co_await withdrawing;
            }
            auto removing = emails->remove(refs);
            co_await removing;
            if (onDeleted)
                onDeleted();
            break;
        }
        default:
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        toast(context, failureText(failure));
}
} // namespace

namespace MailActionRunner {

QString deleteQuestion(const MailRow &row, bool zh)
{
    const QString subject = MailRowLook::subjectText(row);
    return zh ? QStringLiteral("删除「%1」？").arg(subject) : QStringLiteral("Delete \"%1\"?").arg(subject);
}

QCoro::Task<void> execute(QWidget *context, Ref ref, MailRow row, SuggestionChoice choice, std::function<void()> onDeleted)
{
    QPointer<QWidget> guard(context);
    const QString question = choice.action == MailAction::remove ? deleteQuestion(row, preferenceChinese(ref)) : QString();
    auto work = run(guard, ref, choice.action, {MailRef{row.profileId, row.emailId}}, false, question, std::move(onDeleted));
    co_await work;
}

QCoro::Task<void> executeBatch(QWidget *context, Ref ref, MailAction action, QList<MailRow> rows,
                               std::function<void()> onDeleted)
{
    QPointer<QWidget> guard(context);
    if (rows.isEmpty())
        co_return;
    QString question;
    if (action == MailAction::remove) {
        const bool zh = preferenceChinese(ref);
        question = lookupAppLocalizations(zh ? QStringLiteral("zh") : QStringLiteral("en"))
                       .selectionDeleteConfirm(int(rows.size()));
    }
    auto work = run(guard, ref, action, refsOf(rows), true, question, std::move(onDeleted));
    co_await work;
}

} // namespace MailActionRunner
