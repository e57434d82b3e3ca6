/*
 * Two flows cross here. Editor signals start a delayed push that encodes the document into the
 * controller. States given to onState travel the other way: a body with a new revision is loaded
 * into the editor, and a snapshot of the state goes to the saver, which is built on first use.
 * Flags keep the flows apart, so that loading a body does not count as the user's typing. Once
 * dispose has run, editor signals and new states are ignored.
 */
#include "features/compose/compose_page_link.h"

#include "features/compose/compose_controller.h"
#include "features/compose/compose_quote.h"
#include "features/compose/compose_text.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/html/document_codec.h"

#include "platform/async/clock.h"
#include "platform/async/task.h"

#include <QTimer>

ComposePageLink::ComposePageLink(Inputs inputs, QObject *parent)
    : QObject(parent),
      _editor(inputs.editor),
      _controller(std::move(inputs.controller)),
      _dao(std::move(inputs.dao)),
      _clock(inputs.clock ? inputs.clock : &Clock::system()),
      _draftId(_controller ? _controller->args().draftId : 0),
      _freshPage(inputs.freshPage || (_controller && _controller->args().fresh))
{
    // Decided once, at construction: a page whose state has no sending profile yet stays without
    // autosave, even if a sender is chosen later.
    _rowOnFirstWrite = _freshPage && _draftId <= 0 && _dao && _controller
        && !_controller->state().sendingProfileId().isEmpty();
    if (_editor) {
        connect(_editor, &DeltaController::contentChanged, this, [this] { onEditorChanged(true); });
        connect(_editor, &DeltaController::selectionChanged, this, [this] { onEditorChanged(false); });
    }
}

ComposePageLink::~ComposePageLink() = default;

// Both cases need the dao, since _rowOnFirstWrite is only set when there is one.
bool ComposePageLink::saverEnabled() const { return (_draftId > 0 && _dao) || _rowOnFirstWrite; }

ComposeDraftSaver *ComposePageLink::saver()
{
    if (!saverEnabled())
        return nullptr;
    // Built on the first call. The const getters below read _saver directly, so asking for the row
    // id or the health never creates a saver.
    if (!_saver) {
        DraftRowMaker rows;
        if (_rowOnFirstWrite) {
            // The saver's callbacks hold the controller weakly and so do not prolong its life.
            // Once it is gone, the profile id comes back empty.
            std::weak_ptr<ComposeController> weak = _controller;
            rows = draftRowMakerOf(_dao, [weak] {
                const auto controller = weak.lock();
                return controller ? controller->state().sendingProfileId() : QString();
            });
        }
        _saver = std::make_unique<ComposeDraftSaver>(draftFieldWriterOf(_dao), _draftId, *_clock, std::move(rows));
        QPointer<ComposePageLink> self(this);
        std::weak_ptr<ComposeController> weak = _controller;
        _saver->setOnCreated([weak](qint64 id) {
            if (const auto controller = weak.lock(); controller && !controller->isDisposed())
                controller->adoptDraftId(id);
        });
        _saver->setOnHealth([self](const ComposeDraftSaver::Health &) {
            if (self)
                emit self->saveHealthChanged();
        });
    }
    return _saver.get();
}

// The saver's id wins as soon as a saver exists, because a fresh page gets its id there while
// _draftId keeps its first value. Negative ids read as 0.
qint64 ComposePageLink::draftRowId() const { return _saver ? std::max<qint64>(_saver->draftId(), 0) : std::max<qint64>(_draftId, 0); }

ComposeDraftSaver::Health ComposePageLink::saveHealth() const
{
    return _saver ? _saver->health() : ComposeDraftSaver::Health{};
}

bool ComposePageLink::hasUnsaved() const { return _saver && _saver->hasUnsaved(); }

// Attachments are reduced to their paths, so states that differ only in other attachment details
// give equal snapshots and cause no write. Without a sender the account address is empty.
ComposeDraftSnapshot ComposePageLink::snapshotOf(const ComposeState &state)
{
    ComposeDraftSnapshot snapshot;
    snapshot.accountEmail = state.sender ? state.sender->account.email : QString();
    snapshot.recipients = encodeRecipientAddresses(state.effectiveRecipients());
    snapshot.subject = state.subject;
    snapshot.body = state.body;
    for (const SendAttachment &attachment : state.attachments)
        snapshot.attachments << attachment.path;
    return snapshot;
}

void ComposePageLink::onEditorChanged(bool content)
{
    if (_disposed)
        return;
    // The flag stays set until the next push. A key at 0 ms followed by a caret move at 100 ms
    // gives one push at 350 ms that still counts as the user's edit.
    if (content && !_adopting && !_replacing)
        _pendingUserEdit = true;
    _pushPending = true;
    _push = _clock->schedule(pushDelayMs, [this] {
        _pushPending = false;
        pushBody();
    });
}

void ComposePageLink::pushBody()
{
    if (!_editor || !_controller || _controller->isDisposed())
        return;
    // Taken and cleared before setBody, so an edit signalled while that call runs is kept for the
    // next push.
    const bool userEdit = _pendingUserEdit;
    _pendingUserEdit = false;
    // Before the first state _knownRevision is -1, which is sent as 0.
    _controller->setBody(DocumentCodec::encode(_editor->document()), _knownRevision < 0 ? 0 : _knownRevision,
                         userEdit);
}

void ComposePageLink::flushBody()
{
    if (!_pushPending)
        return;
    // Clearing the flag and cancelling the timer keeps the same change from being pushed a second
    // time.
    _pushPending = false;
    _push.cancel();
    pushBody();
}

void ComposePageLink::onState(const ComposeState &state)
{
    if (_disposed)
        return;
    // A row the state holder made itself (a full save) is the one the saver writes.
    if (_saver && state.draftId && *state.draftId > 0)
        _saver->adoptDraftId(*state.draftId);
    // Must come before scheduleAutosave: it stores this state's snapshot, which that call then
    // finds equal and does not schedule again.
    maybeMarkBaseline(state);
    if (state.bodyRevision != _knownRevision)
        adoptBody(state);
    scheduleAutosave(state);
}

void ComposePageLink::adoptBody(const ComposeState &state)
{
    _knownRevision = state.bodyRevision;
    if (!_editor || DocumentCodec::isEmptyDelta(state.body))
        return;
    const Delta document = DocumentCodec::decode(state.body);
    // Revision 0 puts the caret at the start. Later revisions put it at the end of the user's own
    // text: in "Hi", "---" with the second line marked as quoted, that is offset 2, just after
    // "Hi".
    const int caret = state.bodyRevision == 0 ? 0 : ComposeQuote::userEnd(document);
    // Covers the signals raised by the two calls below: they still start a push, but not as a user
    // edit. Both ways out must reset it, or later typing would no longer count as the user's.
    _adopting = true;
    try {
        _editor->setDocument(document);
        _editor->setSelection(caret, caret);
    } catch (...) {
        _adopting = false;
        throw;
    }
    _adopting = false;
}

void ComposePageLink::maybeMarkBaseline(const ComposeState &state)
{
    if (_baselineMarked || !saverEnabled())
        return;
    // A reopened draft waits for its stored content.
    if (!_freshPage && state.bodyRevision == 0)
        return;
    // Passed once per page. Content that is already stored, or an empty fresh page, is only
    // recorded as saved, so nothing is written until something changes.
    _baselineMarked = true;
    const ComposeDraftSnapshot snapshot = snapshotOf(state);
    _lastSnapshot = snapshot;
    if (_freshPage && !snapshot.isEmpty()) {
        // What the page opened with (a reply's recipients, subject and quote) goes into the
        // new row at once.
        saver()->schedule(snapshot);
        // The flush waits for the event loop, so the current state is handled to its end first. By
        // then the page may be disposed, hence the check.
        QPointer<ComposePageLink> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && !self->_disposed)
                startDetached(self->flushSaver());
        });
    } else {
        saver()->markSaved(snapshot);
    }
}

void ComposePageLink::scheduleAutosave(const ComposeState &state)
{
    // Before the baseline the row holds what the page has not shown yet: nothing to write.
    if (!_baselineMarked || !saverEnabled())
        return;
    const ComposeDraftSnapshot snapshot = snapshotOf(state);
    // States that change nothing a snapshot holds end here, so they do not schedule a write.
    if (_lastSnapshot && *_lastSnapshot == snapshot)
        return;
    _lastSnapshot = snapshot;
    saver()->schedule(snapshot);
}

QCoro::Task<void> ComposePageLink::flushSaver()
{
    ComposeDraftSaver *s = saver();
    if (!s)
        co_return;
    auto flush = s->flush();
    co_await flush;
}

void ComposePageLink::abandonSaver()
{
    if (ComposeDraftSaver *s = saver())
        s->abandon();
}

void ComposePageLink::dispose(const QString &subjectText)
{
    if (_disposed)
        return;
    // Set first, so that nothing below can start another push. The pending push is dropped rather
    // than run, because the body is read straight from the editor further down.
    _disposed = true;
    _pushPending = false;
    _push.cancel();
    if (!saverEnabled() || !_editor)
        return;
    try {
        // Sender, recipients and attachments come from the last snapshot, or from an empty one if
        // no state was recorded. Body and subject are replaced.
        const ComposeDraftSnapshot last = _lastSnapshot.value_or(ComposeDraftSnapshot{});
        saver()->dispose(last.copyWith(DocumentCodec::encode(_editor->document()), subjectText));
    } catch (...) {
        // The row keeps its last autosaved content.
    }
}
