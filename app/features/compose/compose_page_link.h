#pragma once

#include "features/compose/compose_draft_saver.h"
#include "features/compose/compose_state.h"

#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class Clock;
class ComposeController;
class DeltaController;
class LocalDao;

// Keeps a compose page's body editor, its compose state and its draft row in step:
// - editor changes go into the state 250 ms after the last one; every content change that is
//   not the page loading a body (or the AI replacing it) is the user's edit, caret moves are not;
// - bodies the state holder replaces (a restored draft, a reset) are loaded into the editor;
// - every new state goes to the draft saver as a snapshot once the baseline is marked: for a
//   fresh page at its first state (its initial content written at once), for a reopened draft
//   once the stored draft has arrived;
// - `dispose` hands the saver the editor's content as the last write;
// - a fresh page has no draft row until it holds content: the saver makes the row with that
//   content at its first write and the state holder learns its id;
// - the saver's health (failing writes, a full disk) is passed on for the page to show.
// Engine code: no widgets; the compose screen owns one per page.
class ComposePageLink : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 pushDelayMs = 250;

    struct Inputs {
        DeltaController *editor = nullptr;
        std::shared_ptr<ComposeController> controller;
        std::shared_ptr<LocalDao> dao; // none: no autosave
        Clock *clock = nullptr;
        bool freshPage = false;
    };

    explicit ComposePageLink(Inputs inputs, QObject *parent = nullptr);
    ~ComposePageLink() override;

    // A new compose state: loads a replaced body, marks the baseline, schedules the autosave.
    void onState(const ComposeState &state);
    // Pushes a pending body change now.
    void flushBody();
    // Set while the AI replaces the user's text: those changes are not the user's edit.
    void setReplacing(bool replacing) { _replacing = replacing; }

    bool saverEnabled() const;
    ComposeDraftSaver *saver();
    // The page's row id, 0 while it has none.
    qint64 draftRowId() const;
    ComposeDraftSaver::Health saveHealth() const;
    // Content not yet on disk (after a flush: the writes failed).
    bool hasUnsaved() const;
    // Writes the pending snapshot now.
    QCoro::Task<void> flushSaver();
    void abandonSaver();
    // The last write: the last snapshot with this subject and the editor's body now.
    void dispose(const QString &subjectText);

    int knownRevision() const { return _knownRevision; }
    bool baselineMarked() const { return _baselineMarked; }
    bool pushPending() const { return _pushPending; }

    static ComposeDraftSnapshot snapshotOf(const ComposeState &state);

signals:
    void saveHealthChanged();

private:
    void onEditorChanged(bool content);
    void pushBody();
    void adoptBody(const ComposeState &state);
    void maybeMarkBaseline(const ComposeState &state);
    void scheduleAutosave(const ComposeState &state);

    QPointer<DeltaController> _editor;
    std::shared_ptr<ComposeController> _controller;
    std::shared_ptr<LocalDao> _dao;
    Clock *_clock;
    qint64 _draftId = 0;
    bool _freshPage = false;
    bool _rowOnFirstWrite = false; // a fresh page: the saver makes the row
    Subscription _push;
    bool _pushPending = false;
    int _knownRevision = -1;
    bool _adopting = false;
    bool _replacing = false;
    bool _pendingUserEdit = false;
    bool _baselineMarked = false;
    bool _disposed = false;
    std::unique_ptr<ComposeDraftSaver> _saver;
    std::optional<ComposeDraftSnapshot> _lastSnapshot;
};
