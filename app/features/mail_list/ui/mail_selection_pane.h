#pragma once

#include "features/ai/mail_action.h"
#include "providers/mail_detail_providers.h"

#include <functional>

#include <QFrame>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The reading pane's place while several mails of a list are selected (two-pane layout): the
// count, the selection's figures, the selected mails (a tap takes one out) and the batch
// actions. Chosen mails that left the list count 0 here: a note says so and only clearing
// stays enabled.
class MailSelectionPane : public QWidget {
    Q_OBJECT
public:
    // `onSelectAll` selects every loaded row of the list.
    MailSelectionPane(SelectedMails selected, std::function<void()> onSelectAll, QWidget *parent = nullptr);

    void setSelected(SelectedMails selected);
    const SelectedMails &selected() const { return _selected; }

    QLabel *title() const { return _title; }
    // The chips' texts in order.
    QStringList statTexts() const;
    QPushButton *selectAllButton() const { return _selectAll; }
    QPushButton *readButton() const { return _read; }
    QPushButton *starButton() const { return _star; }
    QPushButton *deleteButton() const { return _delete; }
    QPushButton *clearButton() const { return _clear; }
    // The preview entries' widgets (one per selected row), or the note.
    QWidget *previewArea() const { return _preview; }

private:
    void rebuild();
    void rebuildPreview(bool zh);

    SelectedMails _selected;
    std::function<void()> _onSelectAll;
    QLabel *_title;
    QPushButton *_selectAll;
    QWidget *_stats;
    QWidget *_preview;
    QVBoxLayout *_previewLayout;
    QPushButton *_read;
    QPushButton *_star;
    QPushButton *_delete;
    QPushButton *_clear;
};

// The same actions as icon buttons over the bottom of a narrow list.
class MailSelectionBar : public QFrame {
    Q_OBJECT
public:
    MailSelectionBar(SelectedMails selected, std::function<void()> onSelectAll, QWidget *parent = nullptr);

    void setSelected(SelectedMails selected);
    QLabel *title() const { return _title; }
    QToolButton *selectAllButton() const { return _selectAll; }
    QToolButton *readButton() const { return _read; }
    QToolButton *starButton() const { return _star; }
    QToolButton *deleteButton() const { return _delete; }
    QToolButton *clearButton() const { return _clear; }

private:
    void rebuild();

    SelectedMails _selected;
    std::function<void()> _onSelectAll;
    QLabel *_title;
    QToolButton *_selectAll;
    QToolButton *_read;
    QToolButton *_star;
    QToolButton *_delete;
    QToolButton *_clear;
};

class MailListView;
class MailPanes;
class ProviderWatcher;

// Shows the selection pane in place of the reading pane while the multi-selection applies to
// the list of `query` (none: a list without selection), and drops it otherwise.
void updateSelectionPane(MailPanes *panes, QPointer<MailSelectionPane> &pane, ProviderWatcher &watcher,
                         const std::optional<MailListQuery> &query, const std::optional<QString> &listNode, MailListView *list);

// Runs a batch action on the selected rows over `context`; a confirmed deletion clears the
// selection, read and star keep it.
void runSelectionAction(QWidget *context, MailAction action, const QList<MailRow> &rows);
