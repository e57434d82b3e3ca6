#pragma once

#include "features/compose/compose_draft.h"

#include <QString>

struct MailRow;

// A compose draft made from a suggestion: the model's reply text above the quoted mail, or the
// forward note above the forwarded mail. The model's text goes in as plain paragraphs only.
struct SuggestDraft {
    QString recipientsJson; // JSON array text of the addresses, or empty
    QString subject;
    QString content;        // stored editor document
    QString accountEmail;   // the mailbox the mail arrived in: the draft's sender

    // To the sender (trimmed, when there is one), "Re: " / "答复 " subject, the AI text above
    // the reply quote.
    static SuggestDraft reply(const QString &aiText, const QString &storageBase, const ReplySubjectFn &replySubject,
                              const MailRow &row, const QString &wrote);
    // No recipients, the subject unchanged, the note above the forwarded body.
    static SuggestDraft forward(const QString &note, const QString &storageBase, const MailRow &row);

    static QString replyBody(const QString &aiText, const QString &storageBase, const MailRow &row, const QString &wrote);
    static QString forwardBody(const QString &note, const QString &storageBase, const MailRow &row);

    // Line breaks made "\n", trimmed, runs of blank lines made one, a final "\n"; empty for
    // blank text.
    static QString plainBlock(const QString &text);
    // `document` (stored) with `text` as plain paragraphs at its start.
    static QString withAiText(const QString &document, const QString &text);
};
