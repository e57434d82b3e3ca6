#pragma once

#include "core/model/mail_attachment.h"
#include "core/storage/attachment_cache.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class MailPanes;
class ProviderWatcher;

class QVBoxLayout;

// The page at "/attachment-cache": every attachment with a downloaded copy (all instances,
// newest first) with the cache's size, one copy or all of them deleted (the mail and the server
// copy stay), and on a wide window the chosen attachment previewed beside the list.
class AttachmentCacheScreen : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // The embedded viewer of an attachment with its local path, or null (a file card then).
        std::function<QWidget *(const MailAttachment &attachment)> preview;
        // "Open with another app", and a tap on a narrow window.
        std::function<void(const MailAttachment &attachment, QWidget *context)> actions;
    };
    static Hooks defaultHooks();

    explicit AttachmentCacheScreen(Hooks hooks = defaultHooks(), QWidget *parent = nullptr);

    // "<profile id>:<attachment id>".
    static QString keyOf(const MailAttachment &attachment);

    bool isLoaded() const { return _attachments.has_value(); }
    QList<MailAttachment> attachments() const { return _attachments.value_or(QList<MailAttachment>{}); }
    std::optional<CacheUsage> usage() const { return _usage; }
    bool isBusy() const { return _busy; }
    bool isWide() const { return _wide; }
    std::optional<QString> selectedKey() const { return _selected; }
    QToolButton *clearAllButton() const { return _clearAll; }
    // "<n> files · <size>", empty before the usage is known.
    QString usageText() const;
    // The preview pane's attachment key, or none while it shows "Pick an attachment".
    std::optional<QString> previewedKey() const { return _previewed; }

    // A row tap: selects on a wide window, opens the actions on a narrow one.
    void tap(const QString &key);
    // Deletes the cached copy at once (ignored while another delete runs).
    void deleteCopy(const QString &key);
    // Asks, then deletes every cached copy.
    void clearAll();

signals:
    void reloaded();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void showList();
    void showPreview();
    std::optional<MailAttachment> attachmentOf(const QString &key) const;
    QCoro::Task<void> reload();
    void run(std::function<QCoro::Task<void>()> action);

    Hooks _hooks;
    ProviderWatcher *_watcher = nullptr;
    std::optional<QList<MailAttachment>> _attachments;
    std::optional<CacheUsage> _usage;
    bool _busy = false;
    bool _wide = false;
    bool _built = false;
    std::optional<QString> _selected;
    std::optional<QString> _previewed;
    QWidget *_content = nullptr;
    QWidget *_listHost = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    MailPanes *_panes = nullptr;
    QPointer<QToolButton> _clearAll;
};
