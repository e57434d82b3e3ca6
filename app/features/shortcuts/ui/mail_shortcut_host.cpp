/*
 * Binds the shortcut table to the window and carries out what each key asks for. Every QShortcut
 * ends in trigger, which starts a compose page, navigates, hides the window or begins a deletion.
 * Reply, forward and delete read the mail from the current location at the moment of the key
 * press. Deletion runs as a detached coroutine that looks the mail up, asks for confirmation and
 * then removes it, so the host may be gone before it ends.
 */
#include "features/shortcuts/ui/mail_shortcut_host.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/error/app_exception.h"
#include "core/error/error_texts.h"
#include "extension/ui/kit/question_dialog.h"
#include "data/repositories/email_repository.h"
#include "extension/ui/kit/message_bar.h"
#include "features/compose/ui/compose_launch.h"
#include "features/compose/ui/compose_screen.h"
#include "features/shell/routes.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "providers/core_providers.h"

#include <QPointer>
#include <QShortcut>

MailShortcutHost::MailShortcutHost(QWidget *child, QWidget *parent) : PassThroughHost(child, parent)
{
    QList<MailShortcut> entries = mailShortcutsFor();
    // Send answers the Enter of the number pad as well; the page in front decides (trigger).
    entries.append({QKeySequence(Qt::CTRL | Qt::Key_Enter), MailIntent::send});
    for (const MailShortcut &entry : entries) {
        auto *shortcut = new QShortcut(entry.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        // A copy, because entry refers to the loop's element and the connection outlives the loop.
        const MailIntent intent = entry.intent;
        connect(shortcut, &QShortcut::activated, this, [this, intent] { trigger(intent); });
        _shortcuts.append(shortcut);
    }
}

void MailShortcutHost::setNavigation(ScreenNavigation navigation, std::function<void()> hideWindow)
{
    _nav = std::move(navigation);
    _hideWindow = std::move(hideWindow);
}

void MailShortcutHost::trigger(MailIntent intent)
{
    switch (intent) {
    case MailIntent::newMail:
        if (ProviderScope *scope = ProviderScope::of(this))
            openNewCompose(_nav, *scope);
        return;
    case MailIntent::reply:
    case MailIntent::forward: {
        const auto mail = currentMailRef(_nav.currentLocation());
        if (!mail)
            return;
        openMailCompose(_nav, mail->emailId, intent == MailIntent::reply ? ComposeMode::reply : ComposeMode::forward,
                        mail->profileId);
        return;
    }
    case MailIntent::deleteMail:
        deleteCurrentMail();
        return;
    case MailIntent::send:
        // The compose page in front sends when it can.
        if (ComposeScreen *compose = ComposeScreen::shownIn(window()))
            compose->sendFromShortcut();
        return;
    case MailIntent::openSettings:
        _nav.goTo(Routes::settings);
        return;
    case MailIntent::hideWindow:
        // An empty std::function would throw when called, so the key does nothing until a callback
        // has been set.
        if (_hideWindow) {
            try {
                _hideWindow();
            } catch (...) {
                // the window channel's failures are swallowed
            }
        }
        return;
    }
}

namespace {
// Parameters are taken by value because the coroutine runs on after its caller has returned. The
// shared pointers keep the database and the repository alive across the waits, and the QPointer
// turns null if the host is destroyed, which is why host is checked again after each wait that it
// is used after.
QCoro::Task<void> deleteMail(QPointer<MailShortcutHost> host, MailRef mail, std::shared_ptr<AppDatabase> database,
                             std::shared_ptr<EmailRepository> emails)
{
    std::optional<MailRow> row;
    try {
        auto finding = database->mailDao().find(mail.profileId, mail.emailId);
        row = co_await finding;
    } catch (...) {
        DebugLog::write(QStringLiteral("删除快捷键读不到邮件：") + describeCurrentError());
        co_return;
    }
    // The mail may be missing from the database, or the host may have closed during the lookup;
    // either way no question is asked.
    if (!row || !host)
        co_return;
    const bool zh = localizationsOf(host).isChinese();
    // A subject of blanks only would leave empty quotation marks in the question, so a placeholder
    // takes its place.
    const QString subject = row->subject.trimmed().isEmpty() ? QStringLiteral("(无主题)") : row->subject;
    QuestionRequest question;
    question.text = zh ? QStringLiteral("删除「") + subject + QStringLiteral("」？")
                       : QStringLiteral("Delete \"") + subject + QStringLiteral("\"?");
    question.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    question.confirmLabel = zh ? QStringLiteral("确定") : QStringLiteral("Confirm");
    auto asking = QuestionDialog::ask(host, question);
    const bool yes = co_await asking;
    if (!yes || !host)
        co_return;
    // Looked up before the removal, while the host is known to exist. A failure can then still be
    // reported if the host goes away meanwhile, provided the message area itself is still there.
    QPointer<MessageArea> area(MessageArea::of(host));
    try {
        auto removing = emails->remove({mail});
        co_await removing;
    } catch (const AppException &e) {
        // An AppException carries a message that is put into the user's language; other errors are
        // shown as describeCurrentError words them.
        if (area)
            area->show(MessageBarRequest{ErrorTexts::inLanguage(e.message(), zh), std::nullopt, 4000});
    } catch (...) {
        const QString text = describeCurrentError();
        if (area)
            area->show(MessageBarRequest{text, std::nullopt, 4000});
    }
}
} // namespace

void MailShortcutHost::deleteCurrentMail()
{
    const auto mail = currentMailRef(_nav.currentLocation());
    ProviderScope *scope = ProviderScope::of(this);
    if (!mail || !scope)
        return;
    // The mail is fixed here, so confirming later deletes the mail that was current at the key
    // press, even if the location has changed since.
    startDetached(deleteMail(QPointer<MailShortcutHost>(this), *mail, scope->read(databaseProvider),
                             scope->read(emailRepositoryProvider)));
}
