#pragma once

#include "core/model/mail_attachment.h"
#include "core/model/mail_list_query.h"
#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/model/mail_selection.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/stream_provider.h"

#include <QDateTime>
#include <QList>

#include <optional>
#include <utility>

// One stored mail and its attachments, following the database.
extern const StreamProviderFamily<std::optional<MailRow>, MailRef> mailDetailProvider;
extern const StreamProviderFamily<QList<MailAttachment>, MailRef> mailAttachmentsProvider;

// The mail shown in the detail pane. Every detail view holds its mail under its own key while
// it shows it; the most recent holder still present wins, and when it lets go the one before
// it is current again.
class PreviewedMailController : public Notifier<std::optional<MailRef>> {
public:
    std::optional<MailRef> build(Ref &ref) override;

    void hold(const void *holder, const MailRef &mail);
    void release(const void *holder);

private:
    void publish();
    QList<std::pair<const void *, MailRef>> _holders; // oldest first
};
extern const NotifierProvider<PreviewedMailController> previewedMailProvider;

// The one multi-selection of the mail lists (see MailSelection: it keeps mails, not
// positions). Operations take the rows' references where positions must be turned into mails.
// An operation whose result selects nothing leaves the empty selection of the current scope.
class MailSelectionController : public Notifier<MailSelection> {
public:
    MailSelection build(Ref &ref) override;

    // Switches to the list with that scope key; the selection empties when the key differs.
    void enter(const QString &scope);
    void selectOnly(const MailRef &mail);
    void toggle(const MailRef &mail);
    void extendTo(int position, const QList<MailRef> &refs);
    // Prepares a row for its context menu: a row inside the selection keeps the selection,
    // any other row becomes the only selected one.
    void rightClick(int position, const QList<MailRef> &refs);
    void beginBand(int position, const MailRef &mail);
    void updateBand(int start, int length);
    // The band's rows become chosen mails.
    void endBand(const QList<MailRef> &refs);
    void selectAll(const QList<MailRef> &refs);
    void clear();

private:
    void setOrEmpty(const MailSelection &next);
};
extern const NotifierProvider<MailSelectionController> mailSelectionProvider;

// The selected rows of one list: only mails the user chose that the list shows now.
struct SelectedMails {
    QList<MailRow> rows; // list order
    QList<int> positions; // ascending
    int total = 0;        // rows in the list

    int count() const { return int(rows.size()); }
    // Rows whose unread field is 0 (the server's "unread").
    int unread() const;
    // Distinct profiles among the rows.
    int instances() const;
    // Rows with their full body and at least one attachment.
    int withAttachments() const;
    // The earliest and latest creation time among the rows that have one.
    std::optional<std::pair<QDateTime, QDateTime>> span() const;
    QList<MailRef> refs() const;

    bool operator==(const SelectedMails &) const = default;
};
extern const ProviderFamily<SelectedMails, MailListQuery> selectedRowsProvider;

// The selection scope key of a list (see selectionScopeOf).
QString selectionScopeForQuery(const MailListQuery &query, const std::optional<QString> &listNode = std::nullopt);
