#pragma once

#include "core/model/mail_attachment.h"
#include "features/compose/compose_state.h"

#include "platform/async/clock.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class LocalDao;
class SendRepository;

// The sending operations of SendRepository a compose page uses.
struct ComposeSending {
    // `leftInOutbox` hears of the outbox entry a failed send left the mail in; `draftId` is
    // the page's draft (none when the page has no row yet).
    std::function<QCoro::Task<void>(SendPayload, QString profileId, std::function<void(qint64, qint64)> progress,
                                    std::function<void(qint64 entryId)> leftInOutbox, std::optional<qint64> draftId)>
        sendNow;
    std::function<QCoro::Task<void>(SendPayload, std::chrono::milliseconds delay, QString profileId)>
        enqueueScheduled;
    std::function<QCoro::Task<void>(SendPayload, QString profileId)> enqueue;
    std::function<QCoro::Task<void>(SendPayload, QString profileId, QString lastError)> enqueueUnknownResult;
    // sendNow itself keeps the outbox: it marks the mail there before the request goes out
    // and settles the mark by the failure's route, so a failed send is not queued again.
    bool sendNowKeepsOutbox = false;
    // The outbox itself: a page whose mail waits there sends that entry again instead of a
    // new mail, and hears when it has been sent. Without it a page knows nothing of entries.
    std::shared_ptr<SendRepository> outbox;

    static ComposeSending of(std::shared_ptr<SendRepository> repository);
};

// What compose pages use of the rest of the application; tests override it with fakes.
struct ComposeServices {
    std::shared_ptr<LocalDao> dao;
    ComposeSending send;
    std::chrono::milliseconds sendDelay{60'000};
    // The signed-in user's allowance; none when the profile has no usable runtime.
    std::function<QCoro::Task<std::optional<SendQuota>>(QString profileId)> loadQuota;
    Clock *clock = &Clock::system();
    // A forward page starts with the forwarded mail's attachments: the stored list of a mail's
    // attachments, and the file of one in the attachment cache (downloaded there when it is
    // missing; the callback hears of the bytes fetched). Without them a forward starts without
    // attachments.
    std::function<QCoro::Task<QList<MailAttachment>>(QString profileId, qint64 emailId)> mailAttachments;
    std::function<QCoro::Task<QString>(MailAttachment, QString profileId, std::function<void(qint64, qint64)> progress)>
        cachedAttachment;
};
extern const Provider<std::shared_ptr<const ComposeServices>> composeServicesProvider;

// The display name and object-storage base of a profile; empty texts when it is not found.
struct ComposeProfileInfo {
    QString name;
    QString storageBase;
    bool operator==(const ComposeProfileInfo &) const = default;
};
extern const ProviderFamily<ComposeProfileInfo, QString> composeProfileInfoProvider;

// The state holder of one compose page: content, sender, draft, sending and its failures.
// After every awaited step it writes its state only while it is still the live controller of
// its entry; a closed page's send still records the recipients and removes the draft.
class ComposeController : public Notifier<ComposeState> {
public:
    explicit ComposeController(ComposeArgs args);
    ~ComposeController() override;

    ComposeState build(Ref &ref) override;
    const ComposeArgs &args() const { return _args; }

    ComposeState setSubject(const QString &subject);
    ComposeState setBody(const QString &body, int revision, bool changed);
    void setRecipientInput(const QString &input);
    // Appends the typed addresses that are addresses; returns the pieces that are not.
    QStringList commitRecipientInput();
    void addRecipient(const QString &address);
    void addRecipients(const QStringList &addresses);
    ComposeState removeRecipient(const QString &address);
    void removeRecipients(const QStringList &addresses);
    void setSender(const SenderOption &option);
    void syncSenderGroups(const QList<SenderGroup> &groups);
    void addAttachments(const QList<SendAttachment> &attachments);
    void removeAttachment(const SendAttachment &attachment);
    // An attachment of the forwarded mail that is still being fetched or failed: removing it
    // drops it (a running fetch is ignored when it ends); a failed one can be fetched again.
    void removeForwarded(qint64 attId);
    void retryForwarded(qint64 attId);
    // Puts the reason on the page's problems when the forwarded mail's attachments are not all
    // attached yet; true when Send must wait.
    bool holdForForwardedAttachments();
    // Puts what keeps the mail from being sent at all (the attachment limits, the recipients,
    // an empty body) on the page's problems; true when there is something. Send says it
    // before the check before sending, which would otherwise pass a mail that cannot go.
    bool showSendProblems();
    void clearProblems();
    void consumeNotice();

    QCoro::Task<void> refreshQuota();
    QCoro::Task<void> saveDraftOnExit();
    QCoro::Task<void> closeComposePage();
    QCoro::Task<void> discardDraft();
    // The page's draft row was made by its autosave: the page edits that row from now on.
    void adoptDraftId(qint64 draftId);

    SendPayload buildPayload() const;
    // Sends at once with a zero send delay, else queues with the delay.
    QCoro::Task<void> send();
    // Always sends at once.
    QCoro::Task<void> sendImmediately();

    // The texts of the send check's problems in this page's language.
    QStringList describe(const QList<SendValidationError> &errors, const SendPayload &payload) const;

private:
    using Alive = std::shared_ptr<bool>;
    // Static, so that a coroutine resuming after its controller was destroyed asks the token
    // before touching the controller at all.
    static bool alive(const ComposeController *self, const Alive &token) { return *token && !self->isDisposed(); }
    std::shared_ptr<const ComposeServices> services() const;
    void edit(const std::function<void(ComposeState &)> &change);

    QCoro::Task<void> restoreDraft();
    QCoro::Task<void> refreshSuggestions(QString query);
    QCoro::Task<std::optional<qint64>> saveDraft();
    QCoro::Task<void> sendChecked(bool immediately);
    // A send or an outbox write starts: busy, with the last problems and notice gone.
    void beginBusy();
    QCoro::Task<void> sendDirect(SendPayload payload);
    QCoro::Task<void> queue(SendPayload payload, std::chrono::milliseconds delay);
    QCoro::Task<void> afterFailure(std::exception_ptr failure, SendPayload payload, std::optional<qint64> waitingEntry);
    // The page's mail waits in the outbox entry: Send goes to that entry from now on, and the
    // page finishes when the outbox has sent it.
    void followEntry(qint64 entryId);
    void onEntrySent(qint64 entryId);
    // Send while the page's mail waits in the outbox; false when the entry is gone and the
    // page sends as usual.
    QCoro::Task<bool> resendWaiting(SendPayload payload, bool immediately, std::chrono::milliseconds delay);
    // What finishing a sent or queued mail needs, taken before the send starts.
    struct FinishContext {
        std::shared_ptr<LocalDao> dao;
        QString profileId;
        std::optional<qint64> draftId;
    };
    FinishContext finishContext() const;
    static QCoro::Task<void> finishCompose(ComposeController *self, Alive token, FinishContext context,
                                           QString notice, SendPayload payload);
    QCoro::Task<void> reportLimits();
    // The forwarded mail's attachments, fetched one after the other in the mail's order.
    QCoro::Task<void> fetchForwarded();
    // A draft opened as the forward of a mail: its stored content first, then the mail's
    // attachments when the draft holds none.
    QCoro::Task<void> restoreThenFetchForwarded();
    QCoro::Task<void> fetchForwardedOne(qint64 attId);
    void editForwarded(qint64 attId, const std::function<void(ForwardedAttachment &)> &change);

    ComposeArgs _args;
    QString _profileId; // resolved at build
    bool _restored = false;
    int _suggestionSeq = 0;
    Alive _alive = std::make_shared<bool>(true);
    // Holds the connection to the outbox's news while the page follows an entry.
    std::unique_ptr<QObject> _outboxWatch;
    // The forwarded mail's attachments by id, as the mail lists them.
    QHash<qint64, MailAttachment> _forwardSources;
    QString _forwardProfileId;
};

// One controller per distinct arguments, dropped when its last page goes.
extern const NotifierProviderFamily<ComposeController, ComposeArgs> composeControllerProvider;

// Attachments of stored paths whose files exist: name, current size and type by extension.
QList<SendAttachment> attachmentsOfPaths(const QStringList &paths);
