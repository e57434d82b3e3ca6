#pragma once

#include "core/db/tables/outbox_entries_table.h"
#include "core/model/profile.h"
#include "data/models/send_payload.h"
#include "router.h"

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class AppBar;
class HtmlBodyView;
class OutboxEntryMenu;
class ProviderWatcher;
class QLabel;
class QVBoxLayout;

// One attachment of a queued mail: a paperclip, the file name ("Unknown" when empty) with its
// size below, and the file type's icon. Does nothing on a tap.
class PendingAttachmentRow : public QWidget {
    Q_OBJECT
public:
    PendingAttachmentRow(const SendAttachment &attachment, bool zh, QWidget *parent = nullptr);
    QString nameText() const;
    QString sizeText() const;

    // "532 B", "1.5 KB", "2.3 MB".
    static QString sizeTextOf(qint64 bytes);
    // The Material icon of a file: image, PDF, audio, video, archive or a plain file.
    static QString iconOf(const QString &fileName, const QString &contentType);

private:
    QLabel *_name;
    QLabel *_size;
};

// What a queued mail holds, read-only: title, profile and age, status chip and tries, the
// error, the "may already have gone" warning, recipients, attachments and the body in an
// HtmlBodyView (empty base, quiet tracking pixels, no "Always show" and no image taps, so
// remote content stays blocked). With a close action a close button heads it.
class OutboxPreview : public QScrollArea {
    Q_OBJECT
public:
    struct Input {
        DbOutboxEntry entry;
        std::optional<Profile> profile;
        QStringList allowedHosts;
        QDateTime now;
        bool zh = false;
        std::function<void()> onClose;
    };
    explicit OutboxPreview(Input input, QWidget *parent = nullptr);

    const DbOutboxEntry &entry() const { return _entry; }
    QString titleText() const;
    // Every text line of the preview, top to bottom (for tests).
    QStringList texts() const;
    // The body view; null for an unreadable payload.
    HtmlBodyView *bodyView() const { return _body; }
    QWidget *closeButton() const { return _close; }

private:
    DbOutboxEntry _entry;
    QWidget *_content;
    QLabel *_title = nullptr;
    HtmlBodyView *_body = nullptr;
    QWidget *_close = nullptr;
};

// "/outbox/<id>": a title bar with the entry menu (while the entry exists) and the sync
// button over the entry's preview, or "Outbox is empty" once it is gone; the page stays.
class OutboxEntryScreen : public QWidget {
    Q_OBJECT
public:
    explicit OutboxEntryScreen(qint64 entryId, QWidget *parent = nullptr);

    qint64 entryId() const { return _entryId; }
    OutboxPreview *preview() const { return _preview; }
    OutboxEntryMenu *entryMenu() const { return _menu; }
    QLabel *emptyLabel() const { return _empty; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    qint64 _entryId;
    ProviderWatcher *_watcher = nullptr;
    AppBar *_bar;
    QWidget *_menuSlot;
    QWidget *_body;
    QVBoxLayout *_bodyLayout;
    OutboxPreview *_preview = nullptr;
    OutboxEntryMenu *_menu = nullptr;
    QLabel *_empty = nullptr;
    std::optional<DbOutboxEntry> _shown;
};

// Helpers shared by the outbox pages.
namespace OutboxPage {
// The current time of the scope's clock.
QDateTime nowOf(ProviderWatcher *watcher);
std::optional<Profile> profileOf(const QList<Profile> &profiles, const QString &profileId);
// A centred outbox icon (48) with "Outbox is empty" and the hint, or the text alone.
QWidget *emptyView(bool zh, bool withHint);
} // namespace OutboxPage
