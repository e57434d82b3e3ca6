/*
 * Runs one compose page: it builds the page's state, restores a draft, fetches a forwarded mail's
 * files, and takes a mail through validation to a direct send, the timed queue or the outbox.
 * State changes go through edit() or setState(), which publish a changed copy. Work that suspends
 * takes a copy of the _alive token first and tests it after the await before touching the
 * controller again. A successful send ends in finishCompose, which needs only values taken
 * beforehand, while a failed direct send goes through afterFailure, which saves the draft and
 * keeps the content on the page.
 */
#include "features/compose/compose_controller.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/mappers.h"
#include "core/error/app_exception.h"
#include "core/error/error_texts.h"
#include "data/api/my_api.h"
#include "data/models/user_info.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/send_repository.h"
#include "features/compose/compose_draft.h"
#include "features/compose/compose_text.h"
#include "features/compose/html/delta_to_email_html.h"
#include "features/compose/html/document_codec.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "l10n/app_localizations.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"

#include "platform/async/post.h"
#include "platform/async/task.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// What the page says when a mail waits in the outbox for the send delay (whole minutes, rounded up).
QString queuedNotice(const ComposeState &s, std::chrono::milliseconds delay)
{
    // Adding 59 before the integer division rounds up: 60 s gives 119 / 60 = 1 minute, 61 s gives
    // 120 / 60 = 2.
    const qint64 minutes = (std::chrono::duration_cast<std::chrono::seconds>(delay).count() + 59) / 60;
    return s.isChinese()
        ? QStringLiteral("已加入队列，%1 分钟后发送。可以在列表底部的发送队列里取消。").arg(minutes)
        : QStringLiteral("Queued — sending in %1 min. You can cancel it from the send queue bar.").arg(minutes);
}

// Gives no value when the registry or runtime is gone, disposed or without a token, which
// refreshQuota takes as "keep the quota shown". A failing request throws instead.
QCoro::Task<std::optional<SendQuota>> quotaOf(std::weak_ptr<RuntimeRegistry> weak, QString profileId)
{
    const auto registry = weak.lock();
    const auto runtime = registry ? registry->peekRuntime(profileId) : nullptr;
    if (!runtime || runtime->isDisposed() || !runtime->hasToken())
        co_return std::nullopt;
    const auto api = runtime->myApi();
    auto request = api->loginUserInfo();
    const UserInfo user = co_await request;
    co_return SendQuota::fromUserInfo(user);
}

QString messageOf(const std::exception_ptr &failure)
{
    // An exception_ptr can be examined only by rethrowing it, so the text is picked by the
    // matching handler. Anything that is not a known exception type still gets a text.
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The first recipient that fails the send check's loose address test; empty when none does.
QString firstBadRecipient(const QStringList &recipients)
{
    for (const QString &address : recipients) {
        if (!isLooseEmailAddress(address))
            return address;
    }
    return {};
}

// Both kinds of reply map to one send kind. Whether the mail is tied to the answered one is
// decided separately in buildPayload.
SendKind sendKindOf(ComposeMode mode)
{
    switch (mode) {
    case ComposeMode::reply:
    case ComposeMode::replyAll:
        return SendKind::reply;
    case ComposeMode::forward:
        return SendKind::forward;
    case ComposeMode::blank:
        break;
    }
    return SendKind::normal;
}

// The database is taken by value, so the coroutine keeps it alive until the listing has finished,
// even if the caller has let go of it.
QCoro::Task<QList<MailAttachment>> storedAttachmentsOf(std::shared_ptr<AppDatabase> database, QString profileId,
                                                      qint64 emailId)
{
    auto listing = database->mailDao().attachmentsOf(profileId, emailId);
    co_return co_await listing;
}

// The limits an addition can break; the other checks wait for Send.
QList<SendValidationError> limitErrorsOf(const QList<SendValidationError> &errors)
{
    QList<SendValidationError> limits;
    for (SendValidationError error : errors) {
        if (error == SendValidationError::tooManyAttachments || error == SendValidationError::tooLarge)
            limits << error;
    }
    return limits;
}

} // namespace

const Provider<std::shared_ptr<const ComposeServices>> composeServicesProvider{
    "composeServicesProvider", [](Ref &ref) {
        auto services = std::make_shared<ComposeServices>();
        const auto database = ref.watch(databaseProvider);
        // Shares ownership of the database while pointing at its DAO, so a coroutine holding only
        // the DAO keeps the whole database alive.
        services->dao = std::shared_ptr<LocalDao>(database, &database->localDao());
        services->send = ComposeSending::of(ref.watch(sendRepositoryProvider));
        services->sendDelay = ref.watch(sendDelayProvider);
        services->clock = ref.watch(syncClockProvider);
        // Held weakly, so the quota callback does not prolong the registry's life; quotaOf locks
        // it for each request and gives no value once it is gone.
        std::weak_ptr<RuntimeRegistry> registry = ref.watch(runtimeRegistryProvider);
        services->loadQuota = [registry](QString profileId) { return quotaOf(registry, std::move(profileId)); };
        services->mailAttachments = [database](QString profileId, qint64 emailId) {
            return storedAttachmentsOf(database, std::move(profileId), emailId);
        };
        const std::shared_ptr<AttachmentRepository> attachments = ref.watch(attachmentRepositoryProvider);
        services->cachedAttachment = [attachments](MailAttachment attachment, QString profileId,
                                                   std::function<void(qint64, qint64)> progress) {
            return attachments->ensureLocal(std::move(attachment), std::move(profileId), std::move(progress));
        };
        return std::shared_ptr<const ComposeServices>(services);
    }};

// Wraps one repository in callbacks, each holding a shared reference, so a send that has started
// keeps the repository even if the page goes away.
ComposeSending ComposeSending::of(std::shared_ptr<SendRepository> repository)
{
    ComposeSending sending;
    sending.sendNow = [repository](SendPayload payload, QString profileId, std::function<void(qint64, qint64)> progress,
                                   std::function<void(qint64)> leftInOutbox,
                                   std::optional<qint64> draftId) -> QCoro::Task<void> {
        auto request = repository->sendDirect(std::move(payload), std::move(profileId), std::move(progress),
                                              std::move(leftInOutbox), draftId);
        co_await request;
    };
    // Tells afterFailure that a failed sendNow has already dealt with the outbox, so the mail must
    // not be enqueued a second time.
    sending.sendNowKeepsOutbox = true;
    // With the repository set here, the page can follow a waiting entry and resend it; the code
    // that uses it treats null as "no outbox to follow".
    sending.outbox = repository;
    sending.enqueueScheduled = [repository](SendPayload payload, std::chrono::milliseconds delay,
                                            QString profileId) -> QCoro::Task<void> {
        auto request = repository->enqueueScheduled(std::move(payload), delay, std::move(profileId));
        co_await request;
    };
    sending.enqueue = [repository](SendPayload payload, QString profileId) -> QCoro::Task<void> {
        auto request = repository->enqueue(std::move(payload), std::move(profileId));
        co_await request;
    };
    sending.enqueueUnknownResult = [repository](SendPayload payload, QString profileId,
                                                QString lastError) -> QCoro::Task<void> {
        auto request = repository->enqueueUnknownResult(std::move(payload), std::move(profileId), std::move(lastError));
        co_await request;
    };
    return sending;
}

const ProviderFamily<ComposeProfileInfo, QString> composeProfileInfoProvider{
    "composeProfileInfoProvider", [](Ref &ref, const QString &id) {
        const auto profile = ref.watch(profileByIdProvider(id));
        if (!profile)
            return ComposeProfileInfo{};
        return ComposeProfileInfo{profile->displayName(), ref.watch(ossBaseProvider(id))};
    }};

const NotifierProviderFamily<ComposeController, ComposeArgs> composeControllerProvider{"composeControllerProvider",
                                                                                      ReleaseWhenUnwatched{}};

// Skips paths that are not files, so a draft whose attachment was deleted is restored without it.
// Empty files stay in the list with size 0.
QList<SendAttachment> attachmentsOfPaths(const QStringList &paths)
{
    static const QMimeDatabase mimes;
    QList<SendAttachment> list;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        SendAttachment attachment;
        attachment.path = path;
        // Accepts either separator, whichever comes last: in "C:\a/b.txt" the slash at index 4
        // wins and the name is "b.txt". With no separator the cut is -1 and the whole path is the
        // name.
        const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        attachment.filename = path.mid(cut + 1);
        attachment.size = info.size();
        // Matching by extension looks at the name alone and does not read the file's content.
        const QMimeType type = mimes.mimeTypeForFile(attachment.filename, QMimeDatabase::MatchExtension);
        attachment.contentType = type.isDefault() ? QStringLiteral("application/octet-stream") : type.name();
        list << attachment;
    }
    return list;
}

ComposeController::ComposeController(ComposeArgs args) : _args(std::move(args)) {}

// Copies of this shared flag outlive the controller, which is how suspended coroutines and late
// callbacks learn that `this` may no longer be used.
ComposeController::~ComposeController() { *_alive = false; }

std::shared_ptr<const ComposeServices> ComposeController::services() const
{
    return ref().read(composeServicesProvider);
}

// Applies the change to a copy and publishes it once, so observers don't see a half-made change.
// References into the earlier state should not be kept across this call.
void ComposeController::edit(const std::function<void(ComposeState &)> &change)
{
    ComposeState next = state().next();
    change(next);
    setState(std::move(next));
}

// Builds the first state synchronously from the arguments, sender list and draft factory, then
// posts the slower loads. Draft content, forwarded files, quota and suggestions arrive later as
// separate edits.
ComposeState ComposeController::build(Ref &ref)
{
    const AppLocalizations *l10n = ref.read(l10nProvider);
    _profileId = _args.resolveProfileId(ref.read(currentProfileIdProvider));
    const ComposeProfileInfo info = _profileId.isEmpty() ? ComposeProfileInfo{}
                                                         : ref.read(composeProfileInfoProvider(_profileId));
    const QList<SenderGroup> groups = ref.read(composeSendersProvider);
    const ComposeDraft draft = ComposeDraftFactory::of(
        _args, info.storageBase, [l10n](const QString &s) { return l10n->replySubject(s); }, l10n->wrote());

    ComposeState s;
    s.args = _args;
    s.l10n = l10n;
    s.profileId = _profileId;
    s.profileName = info.name;
    s.sender = initialSenderOf(groups, _profileId, _args.accountId);
    s.senderGroups = groups;
    s.recipients = draft.recipients;
    // Replying to all would otherwise send the user a copy of their own mail. The comparison
    // ignores case and outer spaces, and a sender with an empty address removes nobody.
    if (_args.mode == ComposeMode::replyAll && s.sender) {
        const QString own = s.sender->account.email.trimmed().toLower();
        if (!own.isEmpty())
            s.recipients.removeIf([&](const QString &a) { return a.trimmed().toLower() == own; });
    }
    s.subject = draft.subject;
    s.body = draft.body;

    const Alive token = _alive;
    // The loads read state() and publish through edit(), so they are posted to run after this
    // function has returned the first state. The controller may be gone by then, hence the token.
    postToMain([this, token] {
        if (!alive(this, token))
            return;
        // A forward page: the forwarded mail's files go with it. On a new page at once; on a
        // draft made for this forward (the assistant's note above the forwarded mail, opened
        // with that mail) once the draft's own content is in, unless it holds attachments of
        // its own. A draft reopened from the drafts names no mail and keeps what it was saved
        // with.
        const bool forwarding = _args.mode == ComposeMode::forward && _args.sourceMail;
        if (forwarding && _args.draftId > 0 && !_args.fresh) {
            startDetached(restoreThenFetchForwarded());
        } else {
            startDetached(restoreDraft());
            if (forwarding)
                startDetached(fetchForwarded());
        }
        startDetached(refreshQuota());
        startDetached(refreshSuggestions(QString()));
    });
    return s;
}

// Fills the page from its draft row, at most once. A missing row or a database error leaves the
// page as build() made it.
QCoro::Task<void> ComposeController::restoreDraft()
{
    if (_restored || _profileId.isEmpty() || _args.draftId <= 0)
        co_return;
    // Set before the first await, so a second call made while the row is still loading returns at
    // once and cannot overwrite what the user has typed.
    _restored = true;
    // A row created empty for this page has nothing to load. Taking over its id is enough for
    // later saves to go to the same row.
    if (_args.fresh) {
        edit([&](ComposeState &s) { s.draftId = _args.draftId; });
        co_return;
    }
    const Alive token = _alive;
    const auto dao = services()->dao;
    std::optional<DbDraft> row;
    try {
        auto find = dao->findDraft(_args.draftId);
        row = co_await find;
    } catch (...) {
        co_return;
    }
    if (!row || !alive(this, token))
        co_return;
    // The paths are resolved against the disk now, so sizes are current and files that have
    // disappeared are left out.
    const QList<SendAttachment> attachments = attachmentsOfPaths(decodeAttachmentPaths(row->attachmentPathsJson));
    // A draft whose mail waits in the outbox after a failed send: Send goes to that entry.
    const auto outbox = services()->send.outbox;
    std::optional<qint64> waiting;
    bool maybeSent = false;
    // This lookup is a side question: if it fails, the draft's content is still restored below.
    if (outbox) {
        try {
            auto finding = outbox->entryOfDraft(row->id);
            waiting = co_await finding;
            if (waiting) {
                // A send cut off by the end of the process (or one whose answer was lost) may
                // have reached the server: the page says so before anyone presses Send.
                auto reading = dao->findById(*waiting);
                const std::optional<DbOutboxEntry> entry = co_await reading;
                maybeSent = entry && entry->status == LocalDao::statusUnknown;
            }
        } catch (...) {
        }
        if (!alive(this, token))
            co_return;
    }
    // Makes a later Send resend the waiting entry rather than create another, and lets the page
    // end by itself if the outbox delivers the mail first.
    if (waiting)
        followEntry(*waiting);
    if (maybeSent) {
        edit([](ComposeState &s) {
            s.notice = s.tr("Send result unknown — the server may already have it. Check the Outbox before resending.",
                            "发送结果未知 —— 服务端可能已经收到了。请先在发件箱里确认，再决定是否重发。");
            s.noticeIsError = true;
        });
    }
    edit([&](ComposeState &s) {
        s.draftId = row->id;
        s.recipients = decodeRecipientAddresses(row->recipientsJson);
        s.subject = row->subject;
        s.body = row->content;
        // Replacing the body from here also advances its revision, as the clearing in
        // finishCompose does.
        s.bodyRevision += 1;
        s.attachments = attachments;
        // A restored draft counts as dirty from the start: closeComposePage deletes the row of a
        // page that is not dirty, so opening and closing a draft untouched would otherwise lose
        // it.
        s.dirty = true;
        // The mailbox the draft was written from, when this profile still has it.
        if (!row->accountEmail.isEmpty()) {
            // Looks only in the page's own profile, since another profile may hold a mailbox with
            // the same address. Without a match the sender chosen by build() stays.
            for (const SenderGroup &group : s.senderGroups) {
                if (group.profile.id != _profileId)
                    continue;
                for (const SenderOption &option : group.options()) {
                    if (option.account.email == row->accountEmail) {
                        s.sender = option;
                        return;
                    }
                }
            }
        }
    });
}

// Has three outcomes: a loaded quota replaces the shown one, an application error resets it to a
// default-constructed one, and a missing value leaves it alone.
QCoro::Task<void> ComposeController::refreshQuota()
{
    const QString profileId = state().sendingProfileId();
    if (profileId.isEmpty())
        co_return;
    const Alive token = _alive;
    const auto load = services()->loadQuota;
    if (!load)
        co_return;
    std::optional<SendQuota> quota;
    try {
        auto request = load(profileId);
        quota = co_await request;
    } catch (const AppException &) {
        quota = SendQuota{};
    }
    if (quota && alive(this, token))
        edit([&](ComposeState &s) { s.quota = *quota; });
}

QCoro::Task<void> ComposeController::refreshSuggestions(QString query)
{
    const QString profileId = state().sendingProfileId();
    if (profileId.isEmpty())
        co_return;
    // Numbers the lookups so that only the newest may publish. If "a" is lookup 1 and "ab" lookup
    // 2, a late answer to 1 finds _suggestionSeq at 2 and is dropped.
    const int seq = ++_suggestionSeq;
    const Alive token = _alive;
    const auto dao = services()->dao;
    try {
        // The typed text is a bound value; the data-access object escapes its wildcards.
        auto lookup = dao->suggestRecipients(profileId, query.trimmed());
        const QList<DbRecipientHistory> rows = co_await lookup;
        if (!alive(this, token) || seq != _suggestionSeq)
            co_return;
        QList<RecipientSuggestion> suggestions;
        for (const DbRecipientHistory &row : rows)
            suggestions << RecipientSuggestion{row.address, row.name};
        edit([&](ComposeState &s) { s.recipientSuggestions = suggestions; });
    } catch (...) {
    }
}

ComposeState ComposeController::setSubject(const QString &subject)
{
    edit([&](ComposeState &s) {
        s.subject = subject;
        s.dirty = true;
    });
    return state();
}

// The caller supplies the revision and says whether this is a real change. With `changed` false
// the text is stored without marking the page dirty, while an earlier dirty mark is kept.
ComposeState ComposeController::setBody(const QString &body, int revision, bool changed)
{
    edit([&](ComposeState &s) {
        s.body = body;
        s.bodyRevision = revision;
        if (changed)
            s.dirty = true;
    });
    return state();
}

void ComposeController::setRecipientInput(const QString &input)
{
    edit([&](ComposeState &s) {
        s.recipientInput = input;
        s.dirty = true;
    });
    startDetached(refreshSuggestions(input));
}

// Moves the typed text into the recipient list. Parts that don't look like addresses are returned
// to the caller, because the input field is cleared for them too. Text with no parts in it changes
// nothing.
QStringList ComposeController::commitRecipientInput()
{
    const QStringList parts = splitAddresses(state().recipientInput);
    if (parts.isEmpty())
        return {};
    QStringList invalid;
    edit([&](ComposeState &s) {
        for (const QString &part : parts) {
            if (looksLikeEmail(part))
                s.recipients << part;
            else
                invalid << part;
        }
        s.recipientInput.clear();
        s.dirty = true;
    });
    return invalid;
}

void ComposeController::addRecipient(const QString &address)
{
    addRecipients({address});
}

// Adds the addresses not yet listed, comparing without case and keeping the spelling that came
// first. If nothing new is left, no state is published and the page is not marked dirty.
void ComposeController::addRecipients(const QStringList &addresses)
{
    ComposeState next = state().next();
    QSet<QString> seen;
    for (const QString &existing : next.recipients)
        seen.insert(existing.toLower());
    bool added = false;
    for (const QString &raw : addresses) {
        const QString address = raw.trimmed();
        if (address.isEmpty() || seen.contains(address.toLower()))
            continue;
        // Recording each accepted address also catches duplicates within the same call, not just
        // those already on the page.
        seen.insert(address.toLower());
        next.recipients << address;
        added = true;
    }
    if (!added)
        return;
    next.dirty = true;
    setState(std::move(next));
}

// Matches the exact spelling, unlike removeRecipients, which ignores case.
ComposeState ComposeController::removeRecipient(const QString &address)
{
    edit([&](ComposeState &s) {
        s.recipients.removeAll(address);
        s.dirty = true;
    });
    return state();
}

void ComposeController::removeRecipients(const QStringList &addresses)
{
    QSet<QString> drop;
    for (const QString &a : addresses) {
        const QString key = a.trimmed().toLower();
        // A blank entry is left out of the set, so it can never match a recipient.
        if (!key.isEmpty())
            drop.insert(key);
    }
    ComposeState next = state().next();
    const qsizetype before = next.recipients.size();
    next.recipients.removeIf([&](const QString &a) { return drop.contains(a.toLower()); });
    // An unchanged count means nothing matched, so the page is neither republished nor marked
    // dirty.
    if (next.recipients.size() == before)
        return;
    next.dirty = true;
    setState(std::move(next));
}

void ComposeController::setSender(const SenderOption &option)
{
    // Read before the edit, since afterwards the state already names the new profile and a switch
    // could not be detected.
    const QString before = state().sendingProfileId();
    edit([&](ComposeState &s) {
        s.sender = option;
        s.dirty = true;
    });
    // Quota and recipient suggestions belong to the sending profile, so changing to another
    // mailbox of the same profile needs no reload.
    if (option.profile.id != before) {
        startDetached(refreshQuota());
        startDetached(refreshSuggestions(state().recipientInput));
    }
}

void ComposeController::syncSenderGroups(const QList<SenderGroup> &groups)
{
    if (groups == state().senderGroups)
        return;
    edit([&](ComposeState &s) {
        const auto resolved = resolveSenderIn(groups, s.sender, _profileId, _args.accountId);
        // When the new list has senders but none fits, the current choice is kept rather than
        // cleared. An empty list takes whatever resolveSenderIn returned, including no sender.
        if (groups.isEmpty() || resolved)
            s.sender = resolved;
        s.senderGroups = groups;
    });
}

void ComposeController::addAttachments(const QList<SendAttachment> &attachments)
{
    if (attachments.isEmpty())
        return;
    edit([&](ComposeState &s) {
        s.attachments << attachments;
        s.dirty = true;
        s.problems.clear();
    });
    startDetached(reportLimits());
}

void ComposeController::removeAttachment(const SendAttachment &attachment)
{
    edit([&](ComposeState &s) {
        // Attachments are identified by path, so every entry with this path goes. Old problem
        // texts are cleared because they may no longer hold.
        s.attachments.removeIf([&](const SendAttachment &a) { return a.path == attachment.path; });
        s.dirty = true;
        s.problems.clear();
    });
}

// Also serves to cancel: a download still running for this id finds its item missing when it ends
// and adds no attachment.
void ComposeController::removeForwarded(qint64 attId)
{
    edit([&](ComposeState &s) {
        s.forwarded.removeIf([&](const ForwardedAttachment &item) { return item.attId == attId; });
        s.problems.clear();
    });
}

void ComposeController::retryForwarded(qint64 attId)
{
    for (const ForwardedAttachment &item : state().forwarded) {
        // Only a failed item is started again, so a download in progress is not doubled. The loop
        // is left at once because the fetch replaces the state whose list is being walked.
        if (item.attId == attId && item.error) {
            startDetached(fetchForwardedOne(attId));
            return;
        }
    }
}

// Returns true when the send must wait for the forwarded files, having shown the reason as the
// page's only problem.
bool ComposeController::holdForForwardedAttachments()
{
    const std::optional<QString> problem = state().forwardedAttachmentsProblem();
    if (!problem)
        return false;
    edit([&](ComposeState &s) { s.problems = {*problem}; });
    return true;
}

// Changes one forwarded item by id and publishes nothing if it is gone, which makes it fit for
// late progress calls. The index found in the current list stays valid in the copy that edit()
// makes of it.
void ComposeController::editForwarded(qint64 attId, const std::function<void(ForwardedAttachment &)> &change)
{
    const QList<ForwardedAttachment> &items = state().forwarded;
    const auto at = std::find_if(items.begin(), items.end(), [&](const ForwardedAttachment &item) { return item.attId == attId; });
    if (at == items.end())
        return;
    const qsizetype index = at - items.begin();
    edit([&](ComposeState &s) { change(s.forwarded[index]); });
}

QCoro::Task<void> ComposeController::restoreThenFetchForwarded()
{
    const Alive token = _alive;
    auto restoring = restoreDraft();
    co_await restoring;
    // Attachments present after the restore are the draft's own, so the forwarded mail's files are
    // not added again on top of them.
    if (!alive(this, token) || !state().attachments.isEmpty())
        co_return;
    auto fetching = fetchForwarded();
    co_await fetching;
}

// Lists the source mail's files, shows them all as pending, then downloads them one after another.
// If the listing fails, the page simply shows no forwarded files.
QCoro::Task<void> ComposeController::fetchForwarded()
{
    const auto svc = services();
    if (!svc->mailAttachments || !svc->cachedAttachment || !_args.sourceMail)
        co_return;
    const MailRow mail = *_args.sourceMail;
    // Kept in a member because fetchForwardedOne uses it too, including for a retry long after
    // this coroutine has ended.
    _forwardProfileId = mail.profileId.isEmpty() ? _profileId : mail.profileId;
    if (_forwardProfileId.isEmpty())
        co_return;
    const Alive token = _alive;
    QList<MailAttachment> listed;
    try {
        auto listing = svc->mailAttachments(_forwardProfileId, mail.emailId);
        listed = co_await listing;
    } catch (...) {
        co_return;
    }
    if (!alive(this, token))
        co_return;
    QList<ForwardedAttachment> items;
    for (const MailAttachment &attachment : listed) {
        // Inline images stay in the forwarded body.
        if (!attachment.isDownloadable() || _forwardSources.contains(attachment.attId))
            continue;
        // Remembers the full record by id, so a retry needs no new listing and a second pass over
        // the list skips files already taken.
        _forwardSources.insert(attachment.attId, attachment);
        items << ForwardedAttachment{attachment.attId, attachment.displayName(), attachment.size};
    }
    if (items.isEmpty())
        co_return;
    // Published before the first download, so files still waiting their turn are already visible
    // and can be removed.
    edit([&](ComposeState &s) { s.forwarded << items; });
    for (const ForwardedAttachment &item : items) {
        auto fetch = fetchForwardedOne(item.attId);
        co_await fetch;
        if (!alive(this, token))
            co_return;
    }
}

// Downloads one file and turns its forwarded item into an ordinary attachment. On failure the item
// stays in the list with its error, where retryForwarded can pick it up.
QCoro::Task<void> ComposeController::fetchForwardedOne(qint64 attId)
{
    // A function rather than a stored result, because it is asked again after the download, when
    // the user may have removed the item.
    const auto listed = [this, attId] {
        for (const ForwardedAttachment &item : state().forwarded) {
            if (item.attId == attId)
                return true;
        }
        return false;
    };
    if (!listed() || !_forwardSources.contains(attId))
        co_return;
    const MailAttachment source = _forwardSources.value(attId);
    // A retry starts clean: the old error and progress go before the new download begins.
    editForwarded(attId, [](ForwardedAttachment &item) {
        item.error.reset();
        item.progress.reset();
    });
    const Alive token = _alive;
    const auto svc = services();
    // Holds the last percentage published, shared with the callback. Starting at -1 lets 0 percent
    // through as the first report.
    auto shown = std::make_shared<int>(-1);
    QString path;
    std::exception_ptr failure;
    try {
        auto fetch = svc->cachedAttachment(source, _forwardProfileId, [this, token, attId, shown](qint64 done, qint64 total) {
            // An unknown or zero total gives no share to show and would divide by zero.
            if (total <= 0 || !alive(this, token))
                return;
            // Whole percents are enough for the chip.
            const double share = std::clamp(double(done) / double(total), 0.0, 1.0);
            // Truncated to whole percents: 505 of 1000 bytes gives 50, and 509 of 1000 also gives
            // 50, so the second report publishes nothing.
            const int percent = int(share * 100);
            if (percent == *shown)
                return;
            *shown = percent;
            editForwarded(attId, [share](ForwardedAttachment &item) { item.progress = share; });
        });
        path = co_await fetch;
    } catch (...) {
        failure = std::current_exception();
    }
    // A page gone or an attachment removed meanwhile takes nothing.
    if (!alive(this, token) || !listed())
        co_return;
    const QFileInfo info(path);
    // A fetch that ended without an error but left no file counts as a failure too, so a path with
    // nothing behind it is not attached.
    if (!failure && !info.isFile())
        failure = std::make_exception_ptr(AttachmentNotAvailableException(QStringLiteral("下载内容为空")));
    if (failure) {
        const QString message = messageOf(failure);
        editForwarded(attId, [&](ForwardedAttachment &item) {
            item.progress.reset();
            item.error = message;
        });
        co_return;
    }
    SendAttachment attachment;
    attachment.path = path;
    // The name comes from the mail, since the stored file's own name may differ, while the size
    // below is measured on disk.
    attachment.filename = source.displayName();
    attachment.size = info.size();
    // The type stated by the mail is preferred; the file extension decides only when that type is
    // absent or blank.
    if (source.mimeType && !source.mimeType->trimmed().isEmpty()) {
        attachment.contentType = source.mimeType->trimmed();
    } else {
        static const QMimeDatabase mimes;
        const QMimeType type = mimes.mimeTypeForFile(attachment.filename, QMimeDatabase::MatchExtension);
        attachment.contentType = type.isDefault() ? QStringLiteral("application/octet-stream") : type.name();
    }
    // Both lists change in one edit, so no published state shows the file twice or not at all.
    edit([&](ComposeState &s) {
        s.forwarded.removeIf([&](const ForwardedAttachment &item) { return item.attId == attId; });
        if (!s.attachments.contains(attachment))
            s.attachments << attachment;
        s.problems.clear();
    });
    // Built after the edit, so the new file is counted. Only the limits on number and size are
    // reported here, since the rest of the mail may still be unwritten.
    const SendPayload payload = buildPayload();
    const QStringList limits = describe(limitErrorsOf(payload.validate()), payload);
    if (!limits.isEmpty())
        edit([&](ComposeState &s) { s.problems = limits; });
}

void ComposeController::clearProblems()
{
    if (!state().problems.isEmpty())
        edit([](ComposeState &s) { s.problems.clear(); });
}

void ComposeController::consumeNotice()
{
    // Publishes only when there is a notice to drop, so repeated calls cause no needless state
    // changes.
    if (state().notice)
        edit([](ComposeState &s) { s.notice.reset(); });
}

QCoro::Task<void> ComposeController::reportLimits()
{
    const SendPayload payload = buildPayload();
    const QStringList problems = describe(payload.validate(), payload);
    edit([&](ComposeState &s) { s.problems = problems; });
    co_return;
}

// Writes the page to its draft row and returns the row's id. A clean page, or one without a
// sending profile, is not written, and a database error is swallowed; both cases return the id
// known before.
QCoro::Task<std::optional<qint64>> ComposeController::saveDraft()
{
    const ComposeState s = state();
    const QString profileId = s.sendingProfileId();
    if (profileId.isEmpty() || !s.dirty)
        co_return s.draftId;
    DraftValues values;
    values.profileId = profileId;
    values.accountEmail = s.sender ? s.sender->account.email : QString();
    for (const SendAttachment &a : s.attachments)
        values.attachmentPaths << a.path;
    values.content = s.body;
    values.recipientsJson = encodeRecipientAddresses(s.effectiveRecipients());
    values.subject = s.subject;
    // A missing or non-positive id is passed as none, so the DAO is never given a row number that
    // means "no row".
    const std::optional<qint64> id = s.draftId && *s.draftId > 0 ? s.draftId : std::nullopt;
    const Alive token = _alive;
    const auto dao = services()->dao;
    try {
        auto save = dao->saveDraft(id, values);
        const qint64 saved = co_await save;
        // The next save then goes to the same row. The page stays dirty after saving, which
        // closeComposePage relies on to keep the row.
        if (alive(this, token))
            edit([&](ComposeState &st) { st.draftId = saved; });
        co_return saved;
    } catch (...) {
        co_return s.draftId;
    }
}

QCoro::Task<void> ComposeController::saveDraftOnExit()
{
    const ComposeState s = state();
    if (s.dirty && !s.isEmptyPage()) {
        auto save = saveDraft();
        co_await save;
    }
}

// Settles the draft row as the page closes: with content worth keeping the row is handed to the
// DAO's closeComposePage, otherwise it is deleted. Errors are swallowed, and a page without a row
// does nothing.
QCoro::Task<void> ComposeController::closeComposePage()
{
    const ComposeState s = state();
    if (!s.draftId || *s.draftId <= 0)
        co_return;
    const auto dao = services()->dao;
    try {
        if (s.dirty && !s.isEmptyPage()) {
            auto close = dao->closeComposePage(*s.draftId);
            co_await close;
        } else {
            auto remove = dao->deleteDraft(*s.draftId);
            co_await remove;
        }
    } catch (...) {
    }
}

void ComposeController::adoptDraftId(qint64 draftId)
{
    // A row the page already has wins, so a late call cannot redirect its saves to another draft.
    const auto current = state().draftId;
    if (draftId > 0 && (!current || *current <= 0))
        edit([&](ComposeState &s) { s.draftId = draftId; });
}

QCoro::Task<void> ComposeController::discardDraft()
{
    const auto draftId = state().draftId;
    if (!draftId || *draftId <= 0)
        co_return;
    const Alive token = _alive;
    const auto dao = services()->dao;
    // Not caught here: if the delete fails, the caller gets the exception and the page keeps its
    // draft id and dirty mark.
    auto remove = dao->deleteDraft(*draftId);
    co_await remove;
    if (alive(this, token)) {
        edit([](ComposeState &s) {
            s.draftId.reset();
            s.dirty = false;
        });
    }
}

// Turns the current state into the mail to be sent, without validating it, so the same payload can
// serve a check or a real send. Without a sender the account fields keep their defaults.
SendPayload ComposeController::buildPayload() const
{
    const ComposeState s = state();
    SendPayload p;
    if (s.sender) {
        p.accountId = s.sender->account.accountId;
        p.sendEmail = s.sender->account.email;
        p.name = s.sender->account.name;
    }
    p.receiveEmail = s.effectiveRecipients();
    p.subject = s.subject.trimmed();
    // A body with no real content leaves `content` unset instead of producing markup for an empty
    // document. The plain text below is derived from that same HTML, so the two versions agree.
    if (!DocumentCodec::isEmptyDelta(s.body)) {
        const Delta document = s.body.trimmed().isEmpty() ? DocumentCodec::empty() : DocumentCodec::decode(s.body);
        p.content = DeltaToEmailHtml::convert(document);
    }
    p.text = PlainText::fromHtml(p.content);
    p.sendType = sendKindOf(s.args.mode);
    // The answered mail's id is sent only when the reply leaves from the page's own profile. After
    // switching to a sender in another profile the id would not belong there, so 0 is sent, as for
    // forwards and new mails.
    const bool thread = (s.args.mode == ComposeMode::reply || s.args.mode == ComposeMode::replyAll)
        && !_profileId.isEmpty() && s.sender && s.sender->profile.id == _profileId;
    p.emailId = thread && s.args.sourceMail ? s.args.sourceMail->emailId : 0;
    p.attachments = s.attachments;
    return p;
}

QStringList ComposeController::describe(const QList<SendValidationError> &errors, const SendPayload &payload) const
{
    const ComposeState s = state();
    QStringList texts;
    for (SendValidationError error : errors) {
        switch (error) {
        case SendValidationError::sender:
            texts << s.tr("Sender address unavailable", "发件邮箱不可用");
            break;
        case SendValidationError::noRecipient:
            texts << s.tr("Add at least one recipient", "请至少填写一个收件人");
            break;
        case SendValidationError::badRecipient:
            // The error itself does not say which address is wrong, so the first failing one is
            // looked up in the payload that was validated.
            texts << s.tr("Not a valid address: ", "收件人地址格式不正确：") + firstBadRecipient(payload.receiveEmail);
            break;
        case SendValidationError::emptyContent:
            texts << s.tr("The message body can't be empty", "正文不能为空");
            break;
        case SendValidationError::tooManyAttachments:
            texts << s.tr("At most 10 attachments", "附件最多 10 个");
            break;
        case SendValidationError::tooManyInlineImages:
            texts << s.tr("At most 10 inline images", "正文内嵌图片最多 10 张");
            break;
        case SendValidationError::tooLarge:
            texts << s.tr("Attachments exceed the limit (20 MB)", "附件总量超出上限（20 MB）");
            break;
        }
    }
    return texts;
}

// Runs the checks of a send without sending. It returns true when problems were found and shown;
// otherwise the state is left untouched.
bool ComposeController::showSendProblems()
{
    const SendPayload payload = buildPayload();
    const QStringList problems = describe(payload.validate(), payload);
    if (problems.isEmpty())
        return false;
    edit([&](ComposeState &st) { st.problems = problems; });
    return true;
}

QCoro::Task<void> ComposeController::send()
{
    auto run = sendChecked(false);
    co_await run;
}

QCoro::Task<void> ComposeController::sendImmediately()
{
    auto run = sendChecked(true);
    co_await run;
}

// Both send commands come here. The order is: refuse if busy or blocked, validate, check the files
// on disk, try a waiting outbox entry, then send directly or queue.
QCoro::Task<void> ComposeController::sendChecked(bool immediately)
{
    const ComposeState s = state();
    // The last test comes last on purpose, since it writes a problem text into the state when it
    // holds the send back.
    if (s.busy || s.sendDisabledReason() || holdForForwardedAttachments())
        co_return;
    SendPayload payload = buildPayload();
    const QStringList problems = describe(payload.validate(), payload);
    if (!problems.isEmpty()) {
        edit([&](ComposeState &st) { st.problems = problems; });
        co_return;
    }
    for (SendAttachment &attachment : payload.attachments) {
        const QFileInfo info(attachment.path);
        // A file can disappear after being attached, so each is checked again just before sending.
        // The first missing one stops the send and is named.
        if (!info.isFile()) {
            const QString text = s.tr("Attachment is no longer on this device: ", "附件已不在本地：") + attachment.filename;
            edit([&](ComposeState &st) { st.problems = {text}; });
            co_return;
        }
        // The size as it is now: the send body announces exactly these bytes.
        attachment.size = info.size();
    }
    const auto delay = services()->sendDelay;
    if (s.outboxEntryId) {
        const Alive token = _alive;
        auto resend = resendWaiting(payload, immediately, delay);
        const bool handled = co_await resend;
        // False means the entry no longer exists, so the mail goes on below as a new one. In the
        // other cases resendWaiting has already shown the result.
        if (handled || !alive(this, token))
            co_return;
    }
    // A delay under one millisecond counts as none, and an explicit immediate send skips the queue
    // whatever the setting.
    if (immediately || delay < std::chrono::milliseconds(1)) {
        auto direct = sendDirect(std::move(payload));
        co_await direct;
    } else {
        auto queued = queue(std::move(payload), delay);
        co_await queued;
    }
}

// Blocks a second send, because sendChecked leaves when busy, and clears the previous attempt's
// messages. Each path that keeps the page must reset busy itself.
void ComposeController::beginBusy()
{
    edit([](ComposeState &s) {
        s.busy = true;
        s.problems.clear();
        s.notice.reset();
        s.noticeIsError = false;
    });
}

QCoro::Task<void> ComposeController::sendDirect(SendPayload payload)
{
    beginBusy();
    const Alive token = _alive;
    const auto svc = services();
    // Taken before the await, because a delivered mail must still be recorded when the page has
    // been closed meanwhile.
    FinishContext after = finishContext();
    const QString sentText = state().tr("Sent", "已发送");
    std::exception_ptr failure;
    // Shared with the callback, which fills in the entry id if the failed mail stays in the
    // outbox; afterFailure then links the draft to it.
    auto waiting = std::make_shared<std::optional<qint64>>();
    try {
        auto request = svc->send.sendNow(
            payload, after.profileId,
            [this, token](qint64 sent, qint64 total) {
                if (total > 0 && alive(this, token))
                    edit([&](ComposeState &s) { s.progress = double(sent) / double(total); });
            },
            [waiting](qint64 entryId) { *waiting = entryId; },
            after.draftId && *after.draftId > 0 ? after.draftId : std::nullopt);
        co_await request;
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is carried out and
        // dealt with below.
        failure = std::current_exception();
    }
    if (failure) {
        if (!alive(this, token))
            co_return;
        auto route = afterFailure(failure, payload, *waiting);
        co_await route;
        co_return;
    }
    // Delivered: the history and the draft follow even when the page is gone.
    auto finish = finishCompose(this, token, std::move(after), sentText, payload);
    co_await finish;
}

// Puts the mail in the outbox with a delay and then ends the page as after a send. If that fails,
// the content stays on the page and can be sent again.
QCoro::Task<void> ComposeController::queue(SendPayload payload, std::chrono::milliseconds delay)
{
    beginBusy();
    const Alive token = _alive;
    const auto svc = services();
    const ComposeState s = state();
    FinishContext after = finishContext();
    bool queued = false;
    try {
        auto enqueue = svc->send.enqueueScheduled(payload, delay, s.sendingProfileId());
        co_await enqueue;
        queued = true;
    } catch (...) {
    }
    if (!queued) {
        if (alive(this, token)) {
            edit([&](ComposeState &st) {
                st.busy = false;
                st.problems = {st.tr("Queued failed — the message is still in the editor",
                                     "加入队列失败 —— 内容还在编辑器里")};
                st.noticeIsError = true;
            });
        }
        co_return;
    }
    // Worded from the state copied before the await, as the controller may be gone by now.
    const QString notice = queuedNotice(s, delay);
    // The mail is in the outbox: the history and the draft follow even when the page is gone.
    auto finish = finishCompose(this, token, std::move(after), notice, payload);
    co_await finish;
}

// Decides what a failed send means, words it, saves the draft, ties it to a waiting outbox entry,
// and finally releases the page with a notice. The content is left in place on each route.
QCoro::Task<void> ComposeController::afterFailure(std::exception_ptr failure, SendPayload payload,
                                                  std::optional<qint64> waitingEntry)
{
    enum class Route { pending, unknown, editor };
    // A cut answer or a page that is not the server's may come after the server stored the
    // mail: such a send is "unknown", never queued to go out again on its own.
    Route route = Route::unknown;
    switch (SendRepository::routeOf(failure)) {
    case SendRepository::FailureRoute::retry:
        route = Route::pending;
        break;
    case SendRepository::FailureRoute::unknown:
        route = Route::unknown;
        break;
    case SendRepository::FailureRoute::refused:
        route = Route::editor;
        break;
    }
    QStringList problems;
    const ComposeState s = state();
    // A second look at the failure, this time for its text. The specific kinds are caught ahead of
    // the general AppException so that their own wording is used.
    try {
        std::rethrow_exception(failure);
    } catch (const SendValidationException &e) {
        problems = e.problems();
    } catch (const AuthExpiredException &) {
        problems = {s.tr("Session expired, sign in again", "登录已失效，请重新登录")};
    } catch (const AppException &e) {
        problems = {ErrorTexts::inLanguage(e.message(), s.isChinese())};
    } catch (...) {
        // Outside the application's kinds: treated as a server failure of unknown outcome.
        problems = {messageOf(failure)};
    }

    const Alive token = _alive;
    const auto svc = services();
    // Saved before anything is reported, so the content survives closing the page, and so there is
    // a row id to link the entry to.
    auto save = saveDraft();
    const std::optional<qint64> draftId = co_await save;
    // The stored link lets restoreDraft find the entry when the draft is opened again. Following
    // it makes the next Send on this page resend that entry.
    if (waitingEntry && svc->send.outbox) {
        if (draftId && *draftId > 0) {
            try {
                auto linking = svc->send.outbox->linkDraft(*waitingEntry, *draftId);
                co_await linking;
            } catch (...) {
                // Linked for this session all the same.
            }
        }
        if (alive(this, token))
            followEntry(*waitingEntry);
    }

    const QString joined = problems.join(QStringLiteral("；"));
    QString line;
    switch (route) {
    case Route::pending:
        line = s.tr("No network — saved to Outbox and will retry automatically", "网络不通，已存进发件箱，稍后自动重试");
        break;
    case Route::unknown:
        line = s.tr("Send result unknown — the server may already have it. Check the Outbox before resending.",
                    "发送结果未知 —— 服务端可能已经收到了。请先在发件箱里确认，再决定是否重发。");
        break;
    case Route::editor:
        line = s.tr("Your message is still in the editor — fix it and try again", "内容还在编辑框里，改完可以直接重试");
        break;
    }
    QString notice = joined + QLatin1Char('\n') + line;
    // Needed only when sendNow does not look after the outbox itself; otherwise the mail would be
    // stored twice. A refused mail is not stored, as it has to be changed first.
    if (route != Route::editor && !svc->send.sendNowKeepsOutbox) {
        try {
            if (route == Route::pending) {
                auto enqueue = svc->send.enqueue(payload, s.sendingProfileId());
                co_await enqueue;
            } else {
                auto enqueue = svc->send.enqueueUnknownResult(payload, s.sendingProfileId(), joined);
                co_await enqueue;
            }
        } catch (const AppException &) {
            // The outbox write failed, so the line saying the mail was saved there is dropped from
            // the notice.
            notice = joined;
        } catch (...) {
            // Whatever broke the outbox write, the page must not stay busy.
            notice = joined + QLatin1Char('\n') + messageOf(std::current_exception());
        }
    }
    if (!alive(this, token))
        co_return;
    edit([&](ComposeState &st) {
        st.busy = false;
        st.problems = problems;
        st.notice = notice;
        st.noticeIsError = true;
    });
}

// Ties the page to an outbox entry, so that Send goes to it and a delivery made by the outbox ends
// the page. Without an outbox, or with a non-positive id, nothing happens.
void ComposeController::followEntry(qint64 entryId)
{
    const auto outbox = services()->send.outbox;
    if (!outbox || entryId <= 0)
        return;
    // One connection serves for the controller's whole life, since onEntrySent compares the id
    // with the current entry. Destroying the watch object with the controller disconnects it.
    if (!_outboxWatch) {
        _outboxWatch = std::make_unique<QObject>();
        const Alive token = _alive;
        QObject::connect(outbox.get(), &SendRepository::entrySent, _outboxWatch.get(), [this, token](qint64 id) {
            if (alive(this, token))
                onEntrySent(id);
        });
    }
    edit([&](ComposeState &s) { s.outboxEntryId = entryId; });
}

void ComposeController::onEntrySent(qint64 entryId)
{
    const ComposeState s = state();
    // A send of the page's own is running: that send finishes the page.
    if (s.outboxEntryId != entryId || s.busy)
        return;
    // Delivered from the outbox: the page ends as after a direct send (the outbox has
    // removed the draft it was linked to; the page's own row goes here in any case). Busy
    // until it has ended: the content is still on the page while the history and the draft
    // are written, and a Send meanwhile would deliver it a second time.
    edit([](ComposeState &st) { st.busy = true; });
    // The context and payload are evaluated now, while the page still holds the content that
    // finishCompose will clear.
    startDetached(finishCompose(this, _alive, finishContext(), s.tr("Sent", "已发送"), buildPayload()),
                  [](std::exception_ptr) {});
}

// Tries to send through the entry already waiting in the outbox. It returns false only when there
// is no such entry any more and the caller should send anew; true means the attempt is settled or
// the page is gone.
QCoro::Task<bool> ComposeController::resendWaiting(SendPayload payload, bool immediately, std::chrono::milliseconds delay)
{
    const auto outbox = services()->send.outbox;
    const std::optional<qint64> entryId = state().outboxEntryId;
    if (!outbox || !entryId)
        co_return false;
    beginBusy();
    const Alive token = _alive;
    // The draft keeps what the page holds now, whatever becomes of the entry.
    auto save = saveDraft();
    co_await save;
    const ComposeState s = state();
    FinishContext after = finishContext();
    // The same rule as in sendChecked. A later send gets a due time in UTC: a delay of 120000 ms
    // is due two minutes from now, while an immediate one passes none.
    const bool later = !immediately && delay >= std::chrono::milliseconds(1);
    const std::optional<QDateTime> due = later ? std::optional<QDateTime>(services()->clock->nowUtc().addMSecs(delay.count()))
                                               : std::nullopt;
    SendRepository::Resend result;
    std::exception_ptr failure;
    try {
        auto resend = outbox->resendWaiting(*entryId, payload, due);
        result = co_await resend;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive(this, token))
        co_return true;
    // The entry is still followed after such an error, so pressing Send again repeats this attempt
    // rather than creating a second mail.
    if (failure) {
        edit([&](ComposeState &st) {
            st.busy = false;
            st.problems = {messageOf(failure)};
            st.notice = messageOf(failure);
            st.noticeIsError = true;
        });
        co_return true;
    }
    using Outcome = SendRepository::ResendOutcome;
    // The delivery under way may have ended while this page was busy asking: then it is sent
    // (the page heard of it while busy and left the ending to this send).
    if (result.outcome == Outcome::sending && outbox->wasSent(*entryId))
        result.outcome = Outcome::sent;
    // Ends the attempt with the content kept: busy is released and the notice shows the error, if
    // there is one, above the explaining line.
    const auto stay = [&](const QString &error, const QString &line) {
        edit([&](ComposeState &st) {
            st.busy = false;
            st.problems = error.isEmpty() ? QStringList() : QStringList{error};
            st.notice = error.isEmpty() ? line : error + QLatin1Char('\n') + line;
            st.noticeIsError = true;
        });
    };
    switch (result.outcome) {
    case Outcome::gone:
        // Busy is released as well, because the caller goes on to a fresh send that sets it again.
        edit([](ComposeState &st) {
            st.busy = false;
            st.outboxEntryId.reset();
        });
        co_return false;
    case Outcome::sent: {
        // The entry is forgotten first, so a late report of its delivery no longer matches, while
        // busy stays set until finishCompose is done.
        edit([](ComposeState &st) { st.outboxEntryId.reset(); });
        auto finish = finishCompose(this, token, std::move(after), s.tr("Sent", "已发送"), payload);
        co_await finish;
        co_return true;
    }
    // The entry now waits for its due time with the new content, so the page can end as after a
    // queued send.
    case Outcome::queued: {
        edit([](ComposeState &st) { st.outboxEntryId.reset(); });
        auto finish = finishCompose(this, token, std::move(after), queuedNotice(s, delay), payload);
        co_await finish;
        co_return true;
    }
    // The entry id is kept in this case and the next two, so a delivery by the outbox can still
    // end the page.
    case Outcome::waiting:
        stay(result.lastError, s.tr("No network — saved to Outbox and will retry automatically",
                                    "网络不通，已存进发件箱，稍后自动重试"));
        co_return true;
    case Outcome::unknown:
        stay(result.lastError, s.tr("Already in the Outbox — the server may already have it. Check the Outbox before resending.",
                                    "已在发件箱里 —— 服务端可能已经收到了。请先在发件箱里确认，再决定是否重发。"));
        co_return true;
    case Outcome::sending:
        stay(QString(), s.tr("Already in the Outbox and being sent", "已在发件箱里，正在发送"));
        co_return true;
    case Outcome::failed:
        // The entry is let go, so the corrected mail goes out as a new one on the next Send.
        edit([](ComposeState &st) { st.outboxEntryId.reset(); });
        stay(result.lastError, s.tr("Your message is still in the editor — fix it and try again",
                                    "内容还在编辑框里，改完可以直接重试"));
        co_return true;
    }
    co_return true;
}

// Collects what finishCompose needs without the controller. It must be called before the send is
// awaited, while the page and its draft id are certainly there.
ComposeController::FinishContext ComposeController::finishContext() const
{
    const ComposeState s = state();
    return {services()->dao, s.sendingProfileId(), s.draftId};
}

// Ends a page whose mail was sent or queued: it records the recipients, deletes the draft row and
// empties the page. The first two steps run even if the page has been closed.
QCoro::Task<void> ComposeController::finishCompose(ComposeController *self, Alive token, FinishContext context,
                                                   QString notice, SendPayload payload)
{
    // Uses only what was taken before the send: `self` may be gone by now.
    const auto dao = context.dao;
    const QString profileId = context.profileId;
    const auto draftId = context.draftId;
    QList<Recipient> recipients;
    for (const QString &address : payload.receiveEmail)
        recipients << Recipient{address, QString()};
    // A failure in the recipient history must not stop the draft's removal below, or a mail
    // already sent would remain as a draft. Pruning runs detached, so the page does not wait for
    // it.
    try {
        auto record = dao->recordRecipients(profileId, recipients);
        co_await record;
        startDetached(dao->pruneRecipients(profileId), [](std::exception_ptr) {});
    } catch (...) {
    }
    if (draftId && *draftId > 0) {
        try {
            auto remove = dao->deleteDraft(*draftId);
            co_await remove;
        } catch (...) {
        }
    }
    // The token is tested first, because `self` may be dangling and must not be dereferenced once
    // the flag is false.
    if (!*token || self->isDisposed())
        co_return;
    // Everything is reset in one edit. With dirty false and no draft id, a later saveDraftOnExit
    // or closeComposePage does nothing, so the sent mail is not saved again as a draft.
    self->edit([&](ComposeState &s) {
        s.busy = false;
        s.draftId.reset();
        s.outboxEntryId.reset();
        s.dirty = false;
        s.problems.clear();
        s.notice = notice;
        s.noticeIsError = false;
        s.recipients.clear();
        s.recipientInput.clear();
        s.subject.clear();
        s.body.clear();
        s.bodyRevision += 1;
        s.attachments.clear();
        s.forwarded.clear();
    });
    startDetached(self->refreshQuota());
}
