#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QPoint;
class QTextEdit;
class QWidget;

// One selection over a reading page: its selectable labels (subject, header, notices) and its
// body. A drag that starts in one of them and goes on into another selects everything between
// in reading order (top to bottom, then left to right): the part it started in selects as it
// always does, the parts passed over whole, and the body up to the pointer. Copy (the key or
// the page's menu) then takes the whole selection, one part a line. A press anywhere starts
// a new selection.
class SelectionArea : public QObject {
    Q_OBJECT
public:
    SelectionArea(QWidget *root, QTextEdit *body, QObject *parent = nullptr);

    // Looks for the selectable labels below the root again (after the page was rebuilt).
    void refresh();
    // The selected text of every part, in reading order, one part a line.
    QString selectedText() const;
    // Whether the selection runs over more than one part.
    bool spansParts() const { return _spanning; }
    // Puts the selected text on the clipboard.
    void copy() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> parts() const;
    QWidget *partAt(const QPoint &globalPos) const;
    QWidget *partOf(QObject *watched) const;
    void extendTo(const QPoint &globalPos);
    void clearExcept(const QWidget *keep);

    QPointer<QWidget> _root;
    QPointer<QTextEdit> _body;
    // The same body and its viewport, told apart from the other parts without a cast: a body
    // being destroyed is no text edit any more while its children's events still come here.
    QPointer<QWidget> _bodyWidget;
    QPointer<QWidget> _bodyViewport;
    QList<QPointer<QLabel>> _watched;
    QPointer<QWidget> _anchor;
    bool _dragging = false;
    bool _spanning = false;
};
