#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTimer>

class QTextDocument;

// Lays a document out in short steps, the window going on in between.
//
// After a change of width Qt's text layout lays out what shows and then the rest on a timer of
// its own, in steps that double up to 200,000 characters each: a long mail (a newsletter of
// nested tables, a hundred thousand short lines) held the window from a quarter of a second to
// seconds per step, after every resize. The pacer takes those steps over: it keeps Qt's timer
// from running them and asks for the layout a little further at a time, for at most a few
// milliseconds per turn of the event loop.
//
// Anything that asks Qt for the whole document's size or a frame's place still lays everything
// out at once: while pacing() a view reads the size laid out so far (laidOutSize) instead.
class TextLayoutPacer : public QObject {
    Q_OBJECT
public:
    explicit TextLayoutPacer(QTextDocument *document, QObject *parent = nullptr);
    ~TextLayoutPacer() override;

    // The milliseconds of layout one turn of the event loop takes at most (past the step that
    // runs over it: one table at the document's top level is laid out whole).
    static constexpr int kStepMs = 8;

    // The document is laid out again from its start (its width changed): paced from there.
    void restart();
    // Lays out for up to `budgetMs` now; true when the whole document is laid out.
    bool layOut(int budgetMs);
    // Whether the document's layout is still being finished in steps.
    bool pacing() const { return _pacing; }
    // The size of what is laid out since the last restart (as far as the blocks asked for and
    // Qt's last report reach).
    QSizeF laidOutSize() const { return _laidOutSize; }
    // Whether the character at `position` is laid out (asking for its place costs no layout).
    bool isLaidOut(int position) const { return !_pacing || position < _laidTo; }

signals:
    // A step was taken and more are to come.
    void stepped();
    // The whole document is laid out.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchLayout();
    bool isLazyLayoutTimer(int timerId) const;
    void queueStep();
    void step();

    QPointer<QTextDocument> _document;
    QPointer<QObject> _layout;
    int _laidTo = 0;  // positions before it are laid out
    bool _pacing = false;
    QTimer _stepTimer;
    QSizeF _laidOutSize;
};
