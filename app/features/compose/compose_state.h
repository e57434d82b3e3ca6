#pragma once

#include "data/models/send_payload.h"
#include "data/models/send_quota.h"
#include "features/compose/compose_args.h"
#include "features/compose/compose_sender.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class AppLocalizations;

struct RecipientSuggestion {
    QString address;
    QString name;
    bool operator==(const RecipientSuggestion &) const = default;
};

// An attachment of the forwarded mail while the page brings it from the attachment cache (a
// download when it is not there yet). Once its file is there it becomes one of the page's
// attachments.
struct ForwardedAttachment {
    qint64 attId = 0;
    QString filename;
    qint64 size = 0;                 // as the mail lists it
    std::optional<double> progress{}; // share fetched; none before the first bytes
    std::optional<QString> error{};   // the fetch failed; the chip offers to try again

    bool operator==(const ForwardedAttachment &) const = default;
};

// Everything one compose page shows. A value: the controller replaces it with changed copies.
struct ComposeState {
    ComposeArgs args{};
    const AppLocalizations *l10n = nullptr; // the language when the controller was built
    QString profileId{};                    // resolved for the page; empty for none
    QString profileName{};
    std::optional<SenderOption> sender{};
    QList<SenderGroup> senderGroups{};
    QStringList recipients{};  // committed chips, in order
    QString recipientInput{};  // typed, not yet a chip
    QString subject{};         // as typed
    QString body{};            // editor document, stored form
    int bodyRevision = 0;      // +1 whenever the controller itself replaces the body
    QList<SendAttachment> attachments{};
    QList<ForwardedAttachment> forwarded{}; // still being fetched, or failed
    std::optional<qint64> draftId{};
    // The outbox entry an earlier, failed send of this page's mail waits in: Send goes to it
    // rather than making a second mail.
    std::optional<qint64> outboxEntryId{};
    bool busy = false;                // a send or an outbox write runs
    std::optional<double> progress{}; // of a direct send; only until the next change
    QStringList problems{};
    std::optional<QString> notice{};  // shown once, then consumed
    bool noticeIsError = false;
    SendQuota quota{};
    QList<RecipientSuggestion> recipientSuggestions{};
    bool dirty = false; // holds content worth keeping as a draft

    // The chips, then the addresses split from the typed text, without repeats ignoring case.
    QStringList effectiveRecipients() const;
    // Why Send must wait for the forwarded mail's attachments: one is still being fetched or
    // could not be fetched; none when every one is attached or removed.
    std::optional<QString> forwardedAttachmentsProblem() const;
    // Why sending is impossible, or none.
    std::optional<QString> sendDisabledReason() const;
    bool canSendNow() const { return !busy && !sendDisabledReason(); }
    // The empty page: empty body document, blank subject, no recipients, no attachments.
    bool isEmptyPage() const;
    // The profile sending talks to: the sender's, else the resolved one.
    QString sendingProfileId() const;
    bool isChinese() const;
    // The text in the state's language.
    QString tr(const char *english, const char *chinese) const;

    // A copy for the next change: progress does not carry over.
    ComposeState next() const;

    bool operator==(const ComposeState &) const = default;
};
