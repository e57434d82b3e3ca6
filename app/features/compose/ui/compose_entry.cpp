/*
 * Decides what the compose page shows while the answered mail is fetched: a progress circle, a
 * failure page with a button, or the ComposeScreen itself. The first show event runs start(),
 * which puts up the first content and leaves the provider calls to the next turn of the event
 * loop. ensureFull() then fetches the mail, sets _mail, _loading and _loadFailed, and calls
 * showContent() again, which reads those fields and swaps the one widget in the layout. Timers and
 * detached work hold weak pointers, since the page can be deleted while they wait.
 */
#include "features/compose/ui/compose_entry.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "data/repositories/email_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/compose/compose_controller.h"
#include "features/compose/ui/compose_screen.h"
#include "l10n/app_localizations.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_providers.h"

#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

ComposeEntry::ComposeEntry(ComposeRouteArgs route, ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent), _route(std::move(route)), _navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("composeEntry"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // Ids of 0 or less all become 0, so later code tests just _draftId > 0. A route with draft id
    // -1 gives _draftId 0 and _fresh true.
    _draftId = _route.draftId > 0 ? _route.draftId : 0;
    _fresh = _draftId == 0;
}

ComposeEntry::~ComposeEntry()
{
    if (_draftId <= 0 || !_watcher)
        return;
    // The page in front is no longer this one (after the frame; errors ignored).
    QPointer<ProviderScope> scope = &_watcher->scope();
    const qint64 id = _draftId;
    // Posted on qApp rather than on this widget, whose own timers would be dropped with it before
    // they could fire.
    QTimer::singleShot(0, qApp, [scope, id] {
        if (!scope)
            return;
        try {
            scope->read(activeComposeDraftIdProvider.notifier)->clear(id);
        } catch (...) {
        }
    });
}

void ComposeEntry::setRouteState(const RouteState &state)
{
    _route = composeArgsOf(state.location);
    // Only "from" changed: the screen keeps its page and returns to the new place.
    if (_screen)
        _screen->setReturnLocation(_route.from);
}

void ComposeEntry::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it becomes visible again; the flag keeps a second
    // watcher and a second load from starting.
    if (!_started) {
        _started = true;
        start();
    }
}

void ComposeEntry::start()
{
    _watcher = new ProviderWatcher(this);
    // The lookup needs both parts of the mail's key. A route with emailId 42 but an empty profile
    // id skips the load and goes straight to the compose screen.
    if (_route.emailId > 0 && !_route.profileId.isEmpty())
        _loading = true;
    showContent();
    QPointer<ComposeEntry> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // A new page has no draft row until it holds something: its autosave makes the row
        // with the first content, so a page closed (or a client killed) before that leaves no
        // empty draft behind.
        if (self->_draftId > 0) {
            ProviderScope &scope = self->_watcher->scope();
            scope.read(activeComposeDraftIdProvider.notifier)->publish(self->_draftId);
            const auto dao = scope.read(composeServicesProvider)->dao;
            // The lambda gets its values as parameters, not captures: the temporary closure is
            // gone at the end of this statement, while the coroutine frame keeps its own copies of
            // the parameters.
            startDetached([](std::shared_ptr<LocalDao> dao, qint64 id) -> QCoro::Task<void> {
                try {
                    auto mark = dao->markComposeOpen(id);
                    co_await mark;
                } catch (...) {
                    // The page works without its open record.
                }
            }(dao, self->_draftId));
        }
        if (self->_loading)
            startDetached(self->ensureFull());
    });
}

QCoro::Task<void> ComposeEntry::ensureFull()
{
    QPointer<ComposeEntry> self(this);
    ProviderScope &scope = _watcher->scope();
    const auto emails = scope.read(emailRepositoryProvider);
    const auto database = scope.read(databaseProvider);
    const MailRef ref{_route.profileId, _route.emailId};
    std::optional<MailRow> mail;
    bool failed = false;
    try {
        auto full = emails->ensureFull(ref);
        co_await full;
        // The row is read once ensureFull() has finished. A row that is missing without an
        // exception leaves failed false, so the screen then opens with no source mail.
        auto find = database->mailDao().find(ref.profileId, ref.emailId);
        mail = co_await find;
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (mail)
        _mail = mail;
    _loading = false;
    _loadFailed = failed;
    showContent();
}

// Loading wins over failure, and a failure counts just while no mail is held. The last branch
// makes a new ComposeScreen without looking for an existing one, so call this when the loading
// state has changed, not as a plain refresh.
void ComposeEntry::showContent()
{
    QWidget *next = nullptr;
    const AppLocalizations &l10n = *_watcher->scope().read(l10nProvider);
    const bool zh = l10n.isChinese();
    if (_loading) {
        if (_content && _content->objectName() == u"compose-loading")
            return;
        next = new QWidget(this);
        next->setObjectName(QStringLiteral("compose-loading"));
        auto *column = new QVBoxLayout(next);
        column->addWidget(new CircularProgress(28, 3, next), 0, Qt::AlignCenter);
    } else if (_loadFailed && !_mail) {
        next = new QWidget(this);
        next->setObjectName(QStringLiteral("compose-load-failed"));
        auto *column = new QVBoxLayout(next);
        column->addStretch(1);
        auto *text = plainLabel(zh ? QStringLiteral("无法读取原邮件") : QStringLiteral("Can't load the original message"), next);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto *button = makeButton(ButtonVariant::filled, zh ? QStringLiteral("写邮件") : QStringLiteral("Compose"),
                                  QString(), next);
        button->setObjectName(QStringLiteral("compose-without-original"));
        connect(button, &QPushButton::clicked, this, [this] {
            _loadFailed = false;
            showContent();
        });
        column->addWidget(button, 0, Qt::AlignCenter);
        column->addStretch(1);
    } else {
        ComposeArgs args;
        if (!_route.profileId.isEmpty())
            args.profileId = _route.profileId;
        args.accountId = _route.accountId;
        args.draftId = _draftId;
        args.mode = _route.mode;
        args.sourceMail = _mail;
        args.fresh = _fresh;
        _screen = new ComposeScreen(args, _route.from, _fresh, _navigation, this);
        next = _screen;
    }
    if (_content) {
        _layout->removeWidget(_content);
        _content->hide();
        // Deleted later because this can run inside the click handler of a button that the old
        // content owns.
        _content->deleteLater();
    }
    _content = next;
    _layout->addWidget(next);
    next->show();
}
