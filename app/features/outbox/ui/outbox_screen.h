#pragma once

#include "core/db/tables/outbox_entries_table.h"
#include "core/model/profile.h"
#include "router.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CircularProgress;
class IconButton;
class MailPanes;
class OutboxEntryMenu;
class OutboxPreview;
class ProviderWatcher;
class QLabel;
class QVBoxLayout;

// One outbox entry in the list: the status circle, the title (the corrupted text in the error
// colour), the summary, a status line (label, age, profile name), the reason, the tries and
// the entry menu. A tap runs `onTap`.
class OutboxTile : public QWidget {
    Q_OBJECT
public:
    struct Input {
        DbOutboxEntry entry;
        std::optional<Profile> profile;
        QDateTime now;
        bool zh = false;
        bool selected = false;
        QWidget *page = nullptr;
        std::function<void()> onTap;
    };
    explicit OutboxTile(Input input, QWidget *parent = nullptr);

    qint64 entryId() const { return _entryId; }
    bool isSelected() const { return _selected; }
    QString titleText() const;
    QString summaryText() const;
    QString statusText() const;
    // The reason and tries lines, as shown.
    QStringList noteTexts() const;
    OutboxEntryMenu *menu() const { return _menu; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 _entryId;
    bool _selected;
    std::function<void()> _onTap;
    QLabel *_title;
    QLabel *_summary;
    QLabel *_status;
    QList<QLabel *> _notes;
    OutboxEntryMenu *_menu;
};

// "/outbox": every entry of the outbox, with "Send all now" and the sync button. From 1024 px
// the list and the preview of the entry "sel" stand side by side; below it a tap opens the
// entry's own page.
class OutboxScreen : public QWidget, public RoutedPage {
    Q_OBJECT
public:
    explicit OutboxScreen(qint64 selected = 0, QWidget *parent = nullptr);

    void setRouteState(const RouteState &state) override;
    void setSelected(qint64 selected);
    qint64 selected() const { return _selected; }

    QList<OutboxTile *> tiles() const;
    OutboxTile *tileOf(qint64 entryId) const;
    IconButton *sendAllButton() const { return _sendAll; }
    bool isFlushShowing() const;
    // The detail pane's preview in the wide layout; null without one.
    OutboxPreview *preview() const;
    bool showsNoSelectionPane() const;
    bool showsEmptyView() const;
    bool isPanesLayout() const { return _panesLayout; }

    // Runs "Send all now" as the button does.
    void sendAllNow();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void buildLayout(bool panes);
    void fillList(const QList<DbOutboxEntry> &entries, const QList<Profile> &profiles, bool zh);
    void updateDetail(const QList<DbOutboxEntry> &entries, const QList<Profile> &profiles, bool zh);
    void open(qint64 entryId);

    qint64 _selected;
    ProviderWatcher *_watcher = nullptr;
    bool _built = false;
    bool _panesLayout = false;
    QWidget *_content = nullptr;
    MailPanes *_panes = nullptr;
    QWidget *_listHost = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    IconButton *_sendAll = nullptr;
    CircularProgress *_spinner = nullptr;
    QLabel *_title = nullptr;
    QPointer<OutboxPreview> _preview;
    std::optional<DbOutboxEntry> _previewEntry;
    bool _noSelection = false;
    bool _empty = false;
};
