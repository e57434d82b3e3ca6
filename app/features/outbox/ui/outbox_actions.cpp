/*
 * Runs the send, retry and delete actions of an outbox entry as coroutines, and builds the menu
 * that starts them. A chosen item goes through trigger, which starts the matching action detached
 * with a copy of the entry; the action may ask a question, then calls the repository and, for the
 * two sends, reports the outcome. Widgets and the scope can vanish while an action is suspended,
 * so what is needed afterwards is read beforehand or held in a QPointer.
 */
#include "features/outbox/ui/outbox_actions.h"

#include "data/repositories/send_repository.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/outbox/outbox_status.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/state/provider_scope.h"
#include "providers/core_providers.h"

#include <QMenu>

namespace {
bool chineseOf(const QWidget *context)
{
    return context && localizationsOf(context).isChinese();
}

// The area can be destroyed during a send; its QPointer is then null and the message is dropped.
void report(const QPointer<MessageArea> &area, const QString &text)
{
    if (area)
        area->show(MessageBarRequest{text});
}

std::shared_ptr<SendRepository> repositoryOf(ProviderScope *scope)
{
    return scope ? scope->read(sendRepositoryProvider) : nullptr;
}
} // namespace

namespace OutboxActions {

QCoro::Task<bool> confirm(QWidget *context, const QString &message, const QString &actionLabel, bool destructive)
{
    const bool zh = chineseOf(context);
    QuestionRequest request;
    // The request takes its own copies before the first suspension, so the temporaries that
    // callers pass by reference need not outlive the call.
    request.text = message;
    request.confirmLabel = actionLabel;
    request.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    request.destructive = destructive;
    auto ask = QuestionDialog::ask(context, request);
    co_return co_await ask;
}

QCoro::Task<void> sendNow(QWidget *context, ProviderScope *scope, DbOutboxEntry entry)
{
    // Language and message area are taken before the wait, since `context` is a raw pointer and
    // may dangle once the send resumes.
    const bool zh = chineseOf(context);
    QPointer<MessageArea> area = MessageArea::of(context);
    auto repository = repositoryOf(scope);
    if (!repository)
        co_return;
    bool sent = false;
    try {
        auto send = repository->sendDueNow(entry.id);
        sent = co_await send;
    } catch (...) {
        sent = false; // the reason is stored on the entry
    }
    report(area, sent ? OutboxTexts::sent(zh) : OutboxTexts::failed(zh));
}

QCoro::Task<void> retry(QWidget *context, ProviderScope *scope, DbOutboxEntry entry)
{
    const bool zh = chineseOf(context);
    QPointer<QWidget> page(context);
    QPointer<MessageArea> area = MessageArea::of(context);
    auto repository = repositoryOf(scope);
    if (!repository)
        co_return;
    // The stored status decides, as it was when the menu was built. Other entries are sent without
    // a question.
    if (entry.status == QStringLiteral("unknown")) {
        auto ask = confirm(context, OutboxTexts::mayHaveGone(zh), zh ? QStringLiteral("重试") : QStringLiteral("Retry"), false);
        const bool yes = co_await ask;
        // A page that closed while the question was open counts as a refusal, so nothing is sent.
        if (!yes || !page)
            co_return;
    }
    // Stays false when the repository throws, so an exception and a plain false both end in the
    // same "Failed" message.
    bool sent = false;
    try {
        auto send = repository->retry(entry.id);
        sent = co_await send;
    } catch (...) {
        sent = false;
    }
    if (page)
        report(area, sent ? OutboxTexts::sent(zh) : OutboxTexts::failed(zh));
}

QCoro::Task<void> discard(QWidget *context, ProviderScope *scope, DbOutboxEntry entry)
{
    const bool zh = chineseOf(context);
    // The scope may go away while the question is open. It is tracked here and the repository is
    // fetched only after a yes; the page is not used after the answer, so it needs no guard.
    QPointer<ProviderScope> owner(scope);
    auto ask = confirm(context,
                       zh ? QStringLiteral("删掉这封还没发出去的信？内容会一起丢掉。")
                          : QStringLiteral("Delete this unsent message? Its contents will be lost."),
                       zh ? QStringLiteral("删除") : QStringLiteral("Delete"), true);
    const bool yes = co_await ask;
    if (!yes || !owner)
        co_return;
    auto repository = repositoryOf(owner);
    auto remove = repository->discard(entry.id);
    co_await remove;
}

} // namespace OutboxActions

OutboxEntryMenu::OutboxEntryMenu(const DbOutboxEntry &entry, const QDateTime &now, bool zh, QWidget *page,
                                 QWidget *parent)
    : IconButton(QStringLiteral("more_vert"), zh ? QStringLiteral("更多") : QStringLiteral("More"),
                 ColorRole::onSurfaceVariant, 20, parent),
      _entry(entry), _page(page)
{
    setObjectName(QStringLiteral("outboxEntryMenu"));
    _menu = new QMenu(this);
    // Fixed at construction: the items do not change when the scheduled time passes, only when a
    // new menu is built.
    const OutboxStatus status = OutboxStatusX::of(entry, now);
    auto add = [this](const QString &key, const QString &label) {
        QAction *action = _menu->addAction(label);
        // The object name carries the key, which itemKeys reads back; the visible label depends on
        // the language and cannot serve for that.
        action->setObjectName(key);
        connect(action, &QAction::triggered, this, [this, key] { trigger(key); });
    };
    if (status == OutboxStatus::scheduled)
        add(QStringLiteral("sendNow"), zh ? QStringLiteral("立即发送") : QStringLiteral("Send now"));
    // Leaves pending, failed and unknown entries. A scheduled one has "Send now" in this place,
    // and one being sent gets neither.
    if (status != OutboxStatus::scheduled && entry.status != QStringLiteral("sending"))
        add(QStringLiteral("retry"), zh ? QStringLiteral("重试") : QStringLiteral("Retry"));
    add(QStringLiteral("discard"), zh ? QStringLiteral("删除") : QStringLiteral("Delete"));
    setPopupMode(QToolButton::InstantPopup);
    // Hides the arrow that a tool button draws once it has a menu, leaving just the three dots.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    setMenu(_menu);
}

QStringList OutboxEntryMenu::itemKeys() const
{
    QStringList keys;
    for (const QAction *action : _menu->actions())
        keys << action->objectName();
    return keys;
}

void OutboxEntryMenu::trigger(const QString &key)
{
    // Keys without an item in this menu stop here. The last branch below relies on it: without
    // this check, an unknown key, or "retry" on a scheduled entry, would still start an action,
    // and the unknown one would be a delete.
    if (!itemKeys().contains(key))
        return;
    ProviderScope *scope = ProviderScope::of(this);
    // The button itself stands in when the page is gone, so the action still gets a live widget to
    // start from.
    QWidget *page = _page ? _page.data() : this;
    if (key == QStringLiteral("sendNow"))
        startDetached(OutboxActions::sendNow(page, scope, _entry));
    else if (key == QStringLiteral("retry"))
        startDetached(OutboxActions::retry(page, scope, _entry));
    else
        startDetached(OutboxActions::discard(page, scope, _entry));
}
