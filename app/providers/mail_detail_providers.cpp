/*
 * Feeds the detail pane and the multi-selection of the mail lists. Two database streams follow a
 * single mail and its attachments, and a stack of holders decides which mail counts as previewed.
 * The selection methods compute a new MailSelection from the current state and set it, some
 * through a helper for results that may select nothing. The selected rows join that selection with
 * the rows a list has loaded, so their counts and references cover what the list shows now.
 */
#include "providers/mail_detail_providers.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "providers/core_providers.h"
#include "providers/mail_list_providers.h"

#include <QSet>

const StreamProviderFamily<std::optional<MailRow>, MailRef> mailDetailProvider{
    "mailDetailProvider", [](Ref &ref, const MailRef &mail) {
        return ref.watch(databaseProvider)->mailDao().watch(mail.profileId, mail.emailId);
    }};

const StreamProviderFamily<QList<MailAttachment>, MailRef> mailAttachmentsProvider{
    "mailAttachmentsProvider", [](Ref &ref, const MailRef &mail) {
        return ref.watch(databaseProvider)->mailDao().watchAttachments(mail.profileId, mail.emailId);
    }};

// ---- previewed mail ----

std::optional<MailRef> PreviewedMailController::build(Ref &)
{
    // An empty holder list and no previewed mail belong together: publish derives the state from
    // the list, so both are reset here.
    _holders.clear();
    return std::nullopt;
}

void PreviewedMailController::hold(const void *holder, const MailRef &mail)
{
    if (isDisposed())
        return;
    if (!_holders.isEmpty() && _holders.last().first == holder && _holders.last().second == mail && state() == mail)
        return;
    // Dropping the old entry first keeps one entry per holder and moves it to the newest place.
    // With A:m1, B:m2, hold(A, m3) leaves B:m2, A:m3 and previews m3; release(A) then goes back to
    // m2.
    _holders.removeIf([holder](const auto &entry) { return entry.first == holder; });
    _holders.append({holder, mail});
    publish();
}

void PreviewedMailController::release(const void *holder)
{
    if (isDisposed())
        return;
    if (_holders.removeIf([holder](const auto &entry) { return entry.first == holder; }) > 0)
        publish();
}

void PreviewedMailController::publish()
{
    const std::optional<MailRef> next = _holders.isEmpty() ? std::nullopt : std::optional(_holders.last().second);
    // Lists of unread mail are rebuilt when this state changes, so an equal value is not set
    // again, for instance when a holder below the last one lets go.
    if (next != state())
        setState(next);
}

const NotifierProvider<PreviewedMailController> previewedMailProvider{"previewedMailProvider"};

// ---- selection ----

MailSelection MailSelectionController::build(Ref &)
{
    return MailSelection();
}

void MailSelectionController::setOrEmpty(const MailSelection &next)
{
    // The replacement carries nothing but the current scope; whatever else next still holds is
    // dropped.
    setState(next.isActive() ? next : MailSelection(state().scope()));
}

void MailSelectionController::enter(const QString &scope)
{
    if (state().scope() != scope)
        setState(MailSelection(scope));
}

void MailSelectionController::selectOnly(const MailRef &mail)
{
    setState(state().only(mail));
}

void MailSelectionController::toggle(const MailRef &mail)
{
    setOrEmpty(state().toggle(mail));
}

void MailSelectionController::extendTo(int position, const QList<MailRef> &refs)
{
    setState(state().extendTo(position, refs));
}

void MailSelectionController::rightClick(int position, const QList<MailRef> &refs)
{
    // A position outside the list changes nothing; refs[position] below needs it in range.
    if (position < 0 || position >= refs.size())
        return;
    const auto current = state();
    if (current.positions(refs).contains(position))
        return;
    setState(current.only(refs[position]));
}

void MailSelectionController::beginBand(int position, const MailRef &mail)
{
    setState(state().beginBand(position, mail));
}

void MailSelectionController::updateBand(int start, int length)
{
    setOrEmpty(state().bandAt(start, length));
}

void MailSelectionController::endBand(const QList<MailRef> &refs)
{
    setOrEmpty(state().normalize(refs));
}

void MailSelectionController::selectAll(const QList<MailRef> &refs)
{
    setState(state().all(refs));
}

void MailSelectionController::clear()
{
    const auto current = state();
    if (current.isActive())
        setState(MailSelection(current.scope()));
}

const NotifierProvider<MailSelectionController> mailSelectionProvider{"mailSelectionProvider"};

// ---- selected rows ----

int SelectedMails::unread() const
{
    return int(std::count_if(rows.begin(), rows.end(), [](const MailRow &r) { return r.unread == 0; }));
}

int SelectedMails::instances() const
{
    // Rows of profiles a, a and b give 2.
    QSet<QString> ids;
    for (const auto &row : rows)
        ids.insert(row.profileId);
    return int(ids.size());
}

int SelectedMails::withAttachments() const
{
    return int(std::count_if(rows.begin(), rows.end(),
                             [](const MailRow &r) { return r.hasFullBody && r.attachmentCount > 0; }));
}

std::optional<std::pair<QDateTime, QDateTime>> SelectedMails::span() const
{
    // The first dated row sets both ends and later ones widen them: 10:00, none, 08:00, 12:00
    // gives 08:00 to 12:00. Without a dated row the result stays empty.
    std::optional<std::pair<QDateTime, QDateTime>> result;
    for (const auto &row : rows) {
        if (!row.createTime)
            continue;
        if (!result)
            result = std::pair(*row.createTime, *row.createTime);
        else
            result = std::pair(std::min(result->first, *row.createTime), std::max(result->second, *row.createTime));
    }
    return result;
}

QList<MailRef> SelectedMails::refs() const
{
    return refsOf(rows);
}

const ProviderFamily<SelectedMails, MailListQuery> selectedRowsProvider{
    "selectedRowsProvider", [](Ref &ref, const MailListQuery &query) {
        const auto selection = ref.watch(mailSelectionProvider);
        const auto rows = ref.watch(mailListProvider(query)).valueOr({});
        SelectedMails result;
        // Set before the early return, so the list's size is known with nothing selected too.
        result.total = int(rows.size());
        if (!selection.isActive() || rows.isEmpty())
            return result;
        const QList<MailRef> refs = refsOf(rows);
        // The positions index refs, which has one entry per row in the same order, so they fit
        // rows as well.
        result.positions = selection.positions(refs);
        for (int i : result.positions)
            result.rows << rows[i];
        return result;
    }};

QString selectionScopeForQuery(const MailListQuery &query, const std::optional<QString> &listNode)
{
    return selectionScopeOf(listNode, enumName(query.folder), query.unreadOnly, mailboxSetKey(query.boxes));
}
