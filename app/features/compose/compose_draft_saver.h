#pragma once

#include "core/db/daos/local_dao.h"

#include "platform/async/clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What a compose page holds, in the form of the drafts row.
struct ComposeDraftSnapshot {
    QString accountEmail{}; // the sender's address, empty without a sender
    QString recipients{};   // encodeRecipientAddresses of the effective recipients
    QString subject{};      // as typed
    QString body{};         // editor document, stored form
    QStringList attachments{};

    // No sender, no recipients, blank subject and body, no attachments.
    bool isEmpty() const;
    ComposeDraftSnapshot copyWith(const QString &newBody, const QString &newSubject) const;
    // For logs: subject, recipients, body length and the attachment count, never the body.
    QString toString() const;
    bool operator==(const ComposeDraftSnapshot &) const = default;
};

// Looks only at the body's length and its first and last 64 characters.
size_t qHash(const ComposeDraftSnapshot &snapshot, size_t seed = 0) noexcept;

// The changed columns of a drafts row; none means unchanged.
struct DraftColumnPatch {
    std::optional<QString> accountEmail{};
    std::optional<QString> recipientsJson{};
    std::optional<QString> subject{};
    std::optional<QString> content{};
    std::optional<QStringList> attachmentPaths{};

    DraftFieldChanges toChanges() const;
    bool operator==(const DraftColumnPatch &) const = default;
};

// Every column without a previous snapshot; none for equal snapshots; else the columns whose
// value differs.
std::optional<DraftColumnPatch> changedDraftColumns(const std::optional<ComposeDraftSnapshot> &previous,
                                                    const ComposeDraftSnapshot &next);

// Writes the changed columns of one draft row; answers the rows changed (0: the row is gone).
using DraftFieldWriter = std::function<QCoro::Task<int>(qint64 draftId, DraftFieldChanges changes)>;
DraftFieldWriter draftFieldWriterOf(std::shared_ptr<LocalDao> dao);

// Creating the row of a page that has none yet: the row is made holding the snapshot (with the
// page's open record) in one step, so no empty row is ever left behind; and removing a row made
// for a page that was abandoned meanwhile.
struct DraftRowMaker {
    std::function<QCoro::Task<qint64>(ComposeDraftSnapshot snapshot)> create;
    std::function<QCoro::Task<void>(qint64 draftId)> remove;
    explicit operator bool() const { return bool(create); }
};
// Rows of `profileId()` (asked at creation; an empty answer fails the creation).
DraftRowMaker draftRowMakerOf(std::shared_ptr<LocalDao> dao, std::function<QString()> profileId);

// Saves a compose page's content into its draft row while the page is open: a snapshot is
// written 1.5 s after the last change, and at the latest at the first change 30 s after the
// oldest unwritten one. Only changed columns are written; a vanished row stops the saver (the
// row is never recreated). The saver's state outlives it while a write runs, so the final write
// of `dispose` completes on its own.
//
// A page without a row (draft id 0) and with a row maker gets its row at the first write of
// content: the row is created holding that content; a blank page (a sender alone, an empty
// document) makes no row.
//
// A failed write is retried once after 200 ms. When that fails too (a full disk, say), the
// text is kept as the pending snapshot and the saver reports itself failing: it tries again at
// the next change and every 15 s, and reports itself healthy after the first write that works.
class ComposeDraftSaver {
public:
    static constexpr qint64 quietMs = 1500;
    static constexpr qint64 longestWaitMs = 30'000;
    static constexpr qint64 retryMs = 200;
    static constexpr qint64 failedRetryMs = 15'000;

    // Whether the newest content is on disk: failing after a write and its retry failed.
    struct Health {
        bool failing = false;
        bool diskFull = false; // the last failure was a full disk
        bool operator==(const Health &) const = default;
    };

    ComposeDraftSaver(DraftFieldWriter writer, qint64 draftId, Clock &clock = Clock::system(),
                      DraftRowMaker rows = {});
    ~ComposeDraftSaver();
    ComposeDraftSaver(const ComposeDraftSaver &) = delete;
    ComposeDraftSaver &operator=(const ComposeDraftSaver &) = delete;

    qint64 draftId() const;
    void schedule(const ComposeDraftSnapshot &snapshot);
    // Writes the pending snapshot now (after any running write).
    QCoro::Task<void> flush();
    // The row is known to hold `snapshot`; only before anything was saved or scheduled.
    void markSaved(const ComposeDraftSnapshot &snapshot);
    // Takes no more snapshots and writes `finalSnapshot` once, after any running write, against
    // what that write stored. Not awaited; `finalWriteDone` completes when it ends.
    void dispose(const ComposeDraftSnapshot &finalSnapshot);
    // Takes and writes nothing more.
    void abandon();
    QCoro::Task<void> finalWriteDone() const;

    // Called when the saver made the page's row (not for a row made for an abandoned page).
    void setOnCreated(std::function<void(qint64 draftId)> onCreated);
    // Called when the health changes.
    void setOnHealth(std::function<void(const Health &)> onHealth);
    Health health() const;
    // The row was made elsewhere (a full save of the page): write into it from now on.
    void adoptDraftId(qint64 draftId);
    // Content scheduled that is not written yet.
    bool hasUnsaved() const;

    int writeCount() const;
    int skipCount() const;
    bool isStopped() const;
    bool isDisposed() const;
    std::optional<ComposeDraftSnapshot> saved() const;

    struct State; // shared with the running writes

private:
    std::shared_ptr<State> _state;
};
