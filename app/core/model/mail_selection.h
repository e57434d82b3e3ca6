#pragma once

#include "core/model/mail_ref.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The multi-selection of one mail list. It follows mails, not positions: the chosen mails are
// kept by MailRef, so a sync that inserts mail above them, or a read mark that drops rows out
// of an unread-only list, never moves the selection onto mails the user did not pick. Only an
// open rubber band is positional (while the user drags); endBand turns it into mails.
//
// Positions are always derived from the list's current references (`refs`: one per row, in
// list order); a chosen mail that is no longer listed has no position and is not a selected
// row. The value is immutable: every operation returns a new selection with the same scope.
class MailSelection {
public:
    MailSelection() = default;
    explicit MailSelection(std::optional<QString> scope) : _scope(std::move(scope)) {}

    const std::optional<QString> &scope() const { return _scope; }
    const QSet<MailRef> &chosen() const { return _chosen; }
    std::optional<int> band() const { return _band; }
    int bandLength() const { return _bandLength; }
    const std::optional<MailRef> &anchor() const { return _anchor; }

    // Some mail is chosen, or a band with a length above 0 is open.
    bool isActive() const;
    // The selected positions in a list, ascending and without duplicates: the rows of chosen
    // mails plus the open band's rows (a band running past the end is shifted back so that it
    // ends at the last row).
    QList<int> positions(const QList<MailRef> &refs) const;
    // The selected mails in list order (those at `positions`).
    QList<MailRef> selectedRefs(const QList<MailRef> &refs) const;

    // Exactly that mail, which becomes the anchor.
    MailSelection only(const MailRef &ref) const;
    // Adds or removes one mail; an open band is dropped; the anchor stays.
    MailSelection toggle(const MailRef &ref) const;
    // The rows from the anchor's row to `position`; when the anchor is not listed any more,
    // only the mail at `position` (which becomes the anchor).
    MailSelection extendTo(int position, const QList<MailRef> &refs) const;
    // Every listed mail; the anchor stays.
    MailSelection all(const QList<MailRef> &refs) const;
    // An open band over `length` rows from `start`; nothing chosen; the anchor is the given one,
    // else the current one.
    MailSelection bandAt(int start, int length, std::optional<MailRef> anchor = std::nullopt) const;
    // A band of one row at `position`, anchored at its mail.
    MailSelection beginBand(int position, const MailRef &ref) const;
    // The band's and the chosen rows as chosen mails; no band; the anchor stays.
    MailSelection normalize(const QList<MailRef> &refs) const;

    bool operator==(const MailSelection &other) const;
    // "MailSelection(scope: s, cells: n, band: b+L)"
    QString toString() const;

private:
    std::optional<QString> _scope;
    QSet<MailRef> _chosen;
    std::optional<int> _band;
    int _bandLength = 0;
    std::optional<MailRef> _anchor;
};

size_t qHash(const MailSelection &selection, size_t seed = 0) noexcept;

// The scope key of a list: list node (or "all"), folder name, "unread" or "all", and the
// mailbox set key, joined with "|".
QString selectionScopeOf(const std::optional<QString> &listNode, const QString &folderName, bool unreadOnly,
                         const QString &mailboxSetKey);
// The selection is active and belongs to the list with that scope key.
bool selectionAppliesTo(const MailSelection &selection, const QString &scope);
