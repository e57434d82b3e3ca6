/*
 * Autosaves a compose page by writing the difference between its newest snapshot and the one last
 * stored. A scheduled snapshot waits as pending until a timer or a flush starts a pass; passes run
 * one at a time and loop until nothing is pending. Disposing instead writes one last snapshot
 * after the running pass, and abandoning ends all further writes. The coroutines share ownership
 * of the state rather than using the saver, so they can finish after it is destroyed.
 */
#include "features/compose/compose_draft_saver.h"

#include "features/compose/html/document_codec.h"

#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/sqlite/database_guard.h"

#include <QHash>

namespace {

// Keeps hashing cheap for long bodies: of 200 characters only the first 64 and the last 64 count.
// Bodies of equal length that differ only in between hash alike, and the full comparison in
// operator== tells them apart.
QString bodyEdges(const QString &body)
{
    if (body.size() <= 128)
        return body;
    return body.left(64) + body.right(64);
}

// An untouched slot means "leave the column alone". A field the user cleared differs from before,
// so its slot holds an empty value and the column is emptied.
template<typename T>
void takeIfChanged(std::optional<T> &slot, const T &before, const T &after)
{
    if (before != after)
        slot = after;
}

} // namespace

bool ComposeDraftSnapshot::isEmpty() const
{
    return accountEmail.isEmpty() && recipients.isEmpty() && subject.trimmed().isEmpty()
        && body.trimmed().isEmpty() && attachments.isEmpty();
}

ComposeDraftSnapshot ComposeDraftSnapshot::copyWith(const QString &newBody, const QString &newSubject) const
{
    ComposeDraftSnapshot copy = *this;
    copy.body = newBody;
    copy.subject = newSubject;
    return copy;
}

QString ComposeDraftSnapshot::toString() const
{
    return QStringLiteral("ComposeDraftSnapshot(subject: \"") + subject + QStringLiteral("\", recipients: ")
        + recipients + QStringLiteral(", body: ") + QString::number(body.size())
        + QStringLiteral(" chars, attachments: ") + QString::number(attachments.size()) + QLatin1Char(')');
}

size_t qHash(const ComposeDraftSnapshot &s, size_t seed) noexcept
{
    return qHashMulti(seed, s.accountEmail, s.recipients, s.subject, s.body.size(), bodyEdges(s.body),
                      qHashRange(s.attachments.begin(), s.attachments.end()));
}

DraftFieldChanges DraftColumnPatch::toChanges() const
{
    DraftFieldChanges changes;
    changes.accountEmail = accountEmail;
    changes.attachmentPaths = attachmentPaths;
    changes.content = content;
    changes.recipientsJson = recipientsJson;
    changes.subject = subject;
    return changes;
}

std::optional<DraftColumnPatch> changedDraftColumns(const std::optional<ComposeDraftSnapshot> &previous,
                                                    const ComposeDraftSnapshot &next)
{
    // With nothing known to be stored, all columns are written, empty ones included. The values
    // follow the field order of DraftColumnPatch; four of them are strings, so a swapped pair
    // would still compile.
    if (!previous)
        return DraftColumnPatch{next.accountEmail, next.recipients, next.subject, next.body, next.attachments};
    if (*previous == next)
        return std::nullopt;
    DraftColumnPatch patch;
    takeIfChanged(patch.accountEmail, previous->accountEmail, next.accountEmail);
    takeIfChanged(patch.recipientsJson, previous->recipients, next.recipients);
    takeIfChanged(patch.subject, previous->subject, next.subject);
    takeIfChanged(patch.content, previous->body, next.body);
    takeIfChanged(patch.attachmentPaths, previous->attachments, next.attachments);
    return patch;
}

DraftFieldWriter draftFieldWriterOf(std::shared_ptr<LocalDao> dao)
{
    return [dao](qint64 draftId, DraftFieldChanges changes) { return dao->updateDraftFields(draftId, changes); };
}

DraftRowMaker draftRowMakerOf(std::shared_ptr<LocalDao> dao, std::function<QString()> profileId)
{
    DraftRowMaker maker;
    maker.create = [dao, profileId](ComposeDraftSnapshot snapshot) -> QCoro::Task<qint64> {
        // A missing callback counts as an empty profile. The exception reaches the awaiting write,
        // which handles it like any other failed write, so the text stays pending during autosave.
        const QString profile = profileId ? profileId() : QString();
        if (profile.isEmpty())
            throw std::runtime_error("no profile to keep the draft under");
        // One insert holding everything, so no row ever exists without its content.
        DraftValues values;
        values.profileId = profile;
        values.accountEmail = snapshot.accountEmail;
        values.recipientsJson = snapshot.recipients;
        values.subject = snapshot.subject;
        values.content = snapshot.body;
        values.attachmentPaths = snapshot.attachments;
        auto create = dao->saveDraft(std::nullopt, values);
        const qint64 id = co_await create;
        // The row exists by now. Letting this error out would make the caller take the creation
        // for failed, and its retry would insert a second row.
        try {
            auto open = dao->markComposeOpen(id);
            co_await open;
        } catch (...) {
            // The page works without its open record.
        }
        co_return id;
    };
    maker.remove = [dao](qint64 draftId) -> QCoro::Task<void> {
        auto remove = dao->deleteDraft(draftId);
        co_await remove;
    };
    return maker;
}

// Coroutines and timer callbacks work on this state, not on the saver. `pending` is the newest
// snapshot not yet taken by a write, and `saved` is the one the next write is compared with.
struct ComposeDraftSaver::State {
    DraftFieldWriter writer;
    DraftRowMaker rows;
    // Zero or less means that the page has no row yet.
    qint64 draftId = 0;
    Clock *clock = nullptr;
    std::optional<ComposeDraftSnapshot> pending;
    std::optional<ComposeDraftSnapshot> saved;
    Subscription timer;
    // When the oldest unwritten change came in; it limits how long steady typing can postpone a
    // write.
    std::optional<qint64> firstPendingMs;
    std::shared_ptr<Completer<bool>> running; // the write pass in progress
    Completer<bool> finalDone;
    // `disposed` refuses new snapshots but still lets the final write run; `stopped` also forbids
    // starting writes and is never taken back.
    bool disposed = false;
    bool stopped = false;
    int writes = 0;
    int skips = 0;
    Health health;
    std::function<void(qint64)> onCreated;
    std::function<void(const Health &)> onHealth;

    // Whether writes can happen at all: into a row, or into a row made on the first write.
    bool canWrite() const { return draftId > 0 || bool(rows); }
    // Calls the listener only on a real change, and after storing the value, so a listener that
    // asks for the health gets the new one.
    void setHealth(const Health &next)
    {
        if (health == next)
            return;
        health = next;
        if (onHealth)
            onHealth(health);
    }
};

// Whether a page holding `snapshot` is worth a new draft row: something the user wrote or
// chose to send (the sender alone is not).
static bool worthARow(const ComposeDraftSnapshot &snapshot)
{
    return !snapshot.subject.trimmed().isEmpty() || !snapshot.recipients.isEmpty() || !snapshot.attachments.isEmpty()
        || !DocumentCodec::isEmptyDelta(snapshot.body);
}

// Writes one snapshot: a new row holding it when the page has none (a blank snapshot needs no
// row), else the changed columns. Answers the rows changed (0: the row is gone).
static QCoro::Task<int> writeSnapshot(std::shared_ptr<ComposeDraftSaver::State> s, ComposeDraftSnapshot snapshot,
                                      DraftColumnPatch patch)
{
    // Counts attempts, so failed writes and blank snapshots that make no row are included.
    ++s->writes;
    if (s->draftId > 0) {
        auto write = s->writer(s->draftId, patch.toChanges());
        co_return co_await write;
    }
    // Answers 1 although nothing was written, because 0 would tell the callers that the row is
    // gone and stop the saver.
    if (!worthARow(snapshot))
        co_return 1;
    // Creation uses the whole snapshot and not the patch. If a sender was chosen first and a
    // subject typed later, the patch holds just the subject, but the new row needs both.
    auto create = s->rows.create(snapshot);
    const qint64 id = co_await create;
    if (s->stopped) {
        // Abandoned (discarded) while the row was made: it goes again.
        if (s->rows.remove) {
            try {
                auto remove = s->rows.remove(id);
                co_await remove;
            } catch (...) {
                DebugLog::write(QStringLiteral("撰写页已放弃，新草稿 ") + QString::number(id) + QStringLiteral(" 没能删掉：")
                                + describeCurrentError());
            }
        }
        co_return 1;
    }
    // Set before the callback runs, so that the listener and later writes find the row in place.
    s->draftId = id;
    if (s->onCreated)
        s->onCreated(id);
    co_return 1;
}

// One write pass: writes pending snapshots until none is left.
static QCoro::Task<void> drainPass(std::shared_ptr<ComposeDraftSaver::State> s);
static QCoro::Task<void> flushState(std::shared_ptr<ComposeDraftSaver::State> s);
static QCoro::Task<void> finalWrite(std::shared_ptr<ComposeDraftSaver::State> s, ComposeDraftSnapshot snapshot);

static QCoro::Task<void> drainPass(std::shared_ptr<ComposeDraftSaver::State> s)
{
    // Allows one quick retry; a successful write allows it again for the next snapshot of the same
    // pass.
    bool retrying = false;
    for (;;) {
        if (s->stopped)
            co_return;
        if (!s->pending) {
            s->firstPendingMs.reset();
            co_return;
        }
        // The snapshot is taken out before the write is awaited, so a change arriving meanwhile
        // becomes the new pending one and the loop writes it next.
        const ComposeDraftSnapshot snapshot = *s->pending;
        s->pending.reset();
        const auto patch = changedDraftColumns(s->saved, snapshot);
        if (!patch) {
            s->saved = snapshot;
            ++s->skips;
            continue;
        }
        int rows = 0;
        // The error is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the retry has to sleep.
        std::exception_ptr failure;
        try {
            auto write = writeSnapshot(s, snapshot, *patch);
            rows = co_await write;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (s->stopped)
                co_return;
            // The text is never dropped: a newer pending snapshot holds it, else this one.
            if (!s->pending)
                s->pending = snapshot;
            if (!retrying) {
                retrying = true;
                auto pause = s->clock->sleep(ComposeDraftSaver::retryMs);
                co_await pause;
                // The next round takes whatever is pending then, which may be newer than the
                // snapshot that failed.
                continue;
            }
            DebugLog::write(QStringLiteral("草稿自动保存失败，稍后重试：") + describeError(failure));
            s->setHealth({true, isDiskFull(failure)});
            // Try again later even when nothing changes; a change tries sooner.
            std::weak_ptr<ComposeDraftSaver::State> weak = s;
            // Unchanged text waits 15 s. If a newer snapshot arrived during the attempt, this
            // timer replaces the one its change had set, so it uses the usual 1.5 s.
            const qint64 wait = *s->pending == snapshot ? ComposeDraftSaver::failedRetryMs : ComposeDraftSaver::quietMs;
            s->timer = s->clock->schedule(wait, [weak] {
                if (auto state = weak.lock())
                    startDetached(flushState(state));
            });
            co_return;
        }
        retrying = false;
        // No row was changed, so the draft was deleted elsewhere. Stopping here keeps later
        // changes from being written to an id that no longer exists.
        if (rows == 0) {
            s->stopped = true;
            s->pending.reset();
            co_return;
        }
        s->saved = snapshot;
        // With a newer snapshot waiting, the newest content is not stored yet, so the report of
        // good health waits for the round that empties the queue.
        if (!s->pending)
            s->setHealth({});
    }
}

static QCoro::Task<void> flushState(std::shared_ptr<ComposeDraftSaver::State> s)
{
    // This flush takes over the work of the waiting timer.
    s->timer.cancel();
    if (!s->canWrite() || s->stopped)
        co_return;
    // A loop and not a single check: several callers may wait for the same pass, and the first one
    // to resume can start another before the next gets its turn.
    while (s->running) {
        auto running = s->running;
        auto wait = running->future();
        co_await wait;
    }
    if (s->stopped || !s->pending)
        co_return;
    auto pass = std::make_shared<Completer<bool>>();
    // Nothing is awaited between the check above and this assignment, so two flushes cannot both
    // start a pass.
    s->running = pass;
    std::exception_ptr error;
    try {
        auto work = drainPass(s);
        co_await work;
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before completing, since woken waiters look at `running` again and must not find the
    // finished pass. It is completed after an error too, or they would wait forever; the error
    // itself goes only to the caller of this flush.
    if (s->running == pass)
        s->running.reset();
    pass->complete(true);
    if (error)
        std::rethrow_exception(error);
}

// Makes a single attempt without a retry. Whether it writes, finds nothing changed or fails, it
// completes `finalDone`.
static QCoro::Task<void> finalWrite(std::shared_ptr<ComposeDraftSaver::State> s, ComposeDraftSnapshot snapshot)
{
    try {
        // A running write may change what the row holds: diff against its result.
        while (s->running) {
            auto running = s->running;
            auto wait = running->future();
            co_await wait;
        }
        // The pass just waited for may have found the row gone, or the saver may have been
        // abandoned meanwhile.
        if (!s->stopped) {
            if (const auto patch = changedDraftColumns(s->saved, snapshot)) {
                auto write = writeSnapshot(s, snapshot, *patch);
                const int rows = co_await write;
                if (rows == 0)
                    s->stopped = true;
                else
                    s->saved = snapshot;
            }
        }
    } catch (...) {
        // The last write of a closing page: nothing to tell anyone.
    }
    s->finalDone.complete(true);
}

ComposeDraftSaver::ComposeDraftSaver(DraftFieldWriter writer, qint64 draftId, Clock &clock, DraftRowMaker rows)
    : _state(std::make_shared<State>())
{
    _state->writer = std::move(writer);
    _state->rows = std::move(rows);
    _state->draftId = draftId;
    // Only the address is kept, so the clock has to outlive the state, including writes that
    // continue after the saver is gone.
    _state->clock = &clock;
}

// After `dispose` the final write goes on with its own share of the state. Without it, destruction
// counts as abandoning, and a pending snapshot is dropped unwritten.
ComposeDraftSaver::~ComposeDraftSaver()
{
    _state->timer.cancel();
    if (!_state->disposed)
        abandon();
}

qint64 ComposeDraftSaver::draftId() const { return _state->draftId; }

void ComposeDraftSaver::schedule(const ComposeDraftSnapshot &snapshot)
{
    auto &s = *_state;
    if (!s.canWrite() || s.disposed || s.stopped)
        return;
    const auto &against = s.pending ? s.pending : s.saved;
    if (against && *against == snapshot) {
        ++s.skips;
        return;
    }
    s.pending = snapshot;
    const qint64 now = s.clock->nowMs();
    if (!s.firstPendingMs)
        s.firstPendingMs = now;
    // While writes fail, every change tries again after the quiet time (not at once).
    const qint64 delay = now - *s.firstPendingMs < longestWaitMs || s.health.failing ? quietMs : 0;
    std::weak_ptr<State> weak = _state;
    s.timer = s.clock->schedule(delay, [weak] {
        if (auto state = weak.lock())
            startDetached(flushState(state));
    });
}

QCoro::Task<void> ComposeDraftSaver::flush()
{
    return flushState(_state);
}

void ComposeDraftSaver::markSaved(const ComposeDraftSnapshot &snapshot)
{
    auto &s = *_state;
    if (s.disposed || s.stopped || s.saved || s.pending)
        return;
    // Gives the first comparison a base: the first write then carries only the columns that differ
    // from the loaded draft instead of all of them.
    s.saved = snapshot;
}

void ComposeDraftSaver::dispose(const ComposeDraftSnapshot &finalSnapshot)
{
    auto &s = *_state;
    if (s.disposed) {
        s.finalDone.complete(true);
        return;
    }
    s.disposed = true;
    s.timer.cancel();
    if (!s.canWrite() || s.stopped) {
        s.finalDone.complete(true);
        return;
    }
    s.pending.reset();
    // Passes the shared state, so the saver may be destroyed right after this call.
    startDetached(finalWrite(_state, finalSnapshot));
}

void ComposeDraftSaver::abandon()
{
    auto &s = *_state;
    s.disposed = true;
    // Also read by a row creation still under way, which then removes its new row if it has a
    // remover. A column write already sent is not undone.
    s.stopped = true;
    s.timer.cancel();
    s.pending.reset();
    s.firstPendingMs.reset();
    s.finalDone.complete(true);
}

QCoro::Task<void> ComposeDraftSaver::finalWriteDone() const
{
    // Stays unfinished until `dispose` or `abandon` has been called, so awaiting it earlier waits
    // for one of them.
    auto done = _state->finalDone.future();
    co_await done;
}

int ComposeDraftSaver::writeCount() const { return _state->writes; }
int ComposeDraftSaver::skipCount() const { return _state->skips; }
bool ComposeDraftSaver::isStopped() const { return _state->stopped; }
bool ComposeDraftSaver::isDisposed() const { return _state->disposed; }
std::optional<ComposeDraftSnapshot> ComposeDraftSaver::saved() const { return _state->saved; }

void ComposeDraftSaver::setOnCreated(std::function<void(qint64)> onCreated) { _state->onCreated = std::move(onCreated); }
void ComposeDraftSaver::setOnHealth(std::function<void(const Health &)> onHealth) { _state->onHealth = std::move(onHealth); }
ComposeDraftSaver::Health ComposeDraftSaver::health() const { return _state->health; }

void ComposeDraftSaver::adoptDraftId(qint64 draftId)
{
    // The first row wins: an id offered to a page that already has one is ignored, as is zero or a
    // negative id.
    if (draftId > 0 && _state->draftId <= 0)
        _state->draftId = draftId;
}

bool ComposeDraftSaver::hasUnsaved() const
{
    const auto &s = *_state;
    if (!s.pending)
        return false;
    // Pending content that would cause no write does not count: a snapshot equal to the stored
    // one, or a blank one on a page without a row, such as a chosen sender alone.
    return !(s.saved && *s.saved == *s.pending) && !(s.draftId <= 0 && !worthARow(*s.pending));
}
