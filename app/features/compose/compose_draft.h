#pragma once

#include "features/compose/compose_args.h"

#include <QString>
#include <QStringList>

#include <functional>

// The initial content of a compose page.
struct ComposeDraft {
    QStringList recipients{};
    QString subject{};
    QString body{}; // editor document, stored form
    bool operator==(const ComposeDraft &) const = default;
};

// "Re: x" / "答复 x" built by the caller's language; gets the subject without reply prefixes.
using ReplySubjectFn = std::function<QString(const QString &)>;

// The subject of a reply: every leading "Re:", "Re：", "回复：", "回复:", "答复：", "答复:" or
// "答复 " (any case) removed, then `prefix` applied to what is left.
QString replySubject(const QString &subject, const ReplySubjectFn &prefix);

// The sender, then "to", then "cc" (never "bcc"), trimmed; entries that are no address, equal
// the receiving mailbox's own address or repeat an earlier one (ignoring case) are skipped.
QStringList replyAllRecipients(const MailRow &mail);

namespace ComposeDraftFactory {
// The recipients, subject and quoted body a page opened with `args` starts with.
ComposeDraft of(const ComposeArgs &args, const QString &storageBase, const ReplySubjectFn &replySubjectFn,
                const QString &wroteText);
} // namespace ComposeDraftFactory
