#pragma once

#include "features/compose/compose_sender.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

// The sender sheet: a search field over the mailboxes grouped by instance, a check mark on the
// current sender, a highlighted row that Arrow keys move and Enter picks (starting at the first
// listed mailbox). Escape or a click outside closes it.
class SenderSheet : public QFrame {
    Q_OBJECT
public:
    SenderSheet(QList<SenderGroup> groups, std::optional<SenderOption> current,
                std::function<void(const SenderOption &)> pick, QWidget *parent = nullptr);

    // The groups left by a search text: a group whose instance name matches keeps every
    // mailbox, else only mailboxes whose address or name matches; empty groups go.
    static QList<SenderGroup> filtered(const QList<SenderGroup> &groups, const QString &query);

    QLineEdit *search() const { return _search; }
    QList<SenderOption> listed() const { return _flat; }
    int highlight() const { return _highlight; }
    void pickHighlighted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void moveHighlight(int step);

    QList<SenderGroup> _groups;
    std::optional<SenderOption> _current;
    std::function<void(const SenderOption &)> _pick;
    QLineEdit *_search;
    QListWidget *_list;
    QLabel *_empty;
    QList<SenderOption> _flat;
    QList<int> _rowOfFlat;
    int _highlight = 0;
};

// The "From" row's field: the current sender's label and instance name; with more than one
// mailbox a drop-down arrow, and a click opens the sheet (a second click closes it). Without a
// sender an error text says why.
class SenderField : public QWidget {
    Q_OBJECT
public:
    explicit SenderField(std::function<void(const SenderOption &)> pick, QWidget *parent = nullptr);

    void setSender(const std::optional<SenderOption> &sender, const QList<SenderGroup> &groups, bool zh);
    void toggleSheet();
    SenderSheet *sheet() const { return _sheet; }
    bool canOpen() const;
    QString shownText() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    std::function<void(const SenderOption &)> _pick;
    std::optional<SenderOption> _sender;
    QList<SenderGroup> _groups;
    bool _zh = false;
    QLabel *_label;
    QLabel *_profile;
    QLabel *_error;
    QWidget *_chevron;
    QPointer<SenderSheet> _sheet;
};
