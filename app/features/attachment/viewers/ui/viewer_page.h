#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class ElidedLabel;
class IconButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// What every viewer page is given: the local path of the downloaded file, the display name
// and whether it sits embedded in another screen. It reads the file itself.
struct ViewerArgs {
    QString path;
    QString title;
    bool embedded = false;
};

// The app bar of a full viewer page: back, the title at size 16 on one line cut with an
// ellipsis, an optional narrow strip under it (the PDF page count) and actions on the right.
class ViewerAppBar : public QWidget {
    Q_OBJECT
public:
    ViewerAppBar(const QString &title, bool dark, QWidget *parent = nullptr);

    QString title() const;
    void setStrip(const QString &text); // hidden when empty
    QString strip() const;
    void addAction(QWidget *action);
    IconButton *backButton() const { return _back; }

signals:
    void backPressed();

private:
    IconButton *_back;
    ElidedLabel *_title;
    QLabel *_strip;
    QHBoxLayout *_actions;
};

// The frame shared by every viewer page. Not embedded: the app bar above the content, with a
// back button that asks for the page to close. Embedded: the content alone (on a black box for
// the dark canvas of the image and video pages), so the host screen can place it in a pane.
//
// A page reads its file in start(), which runs once after its first frame; every state change
// after an asynchronous step checks that the page still lives (QPointer). Texts are chosen
// with chinese(), which knows the language once the page sits in the window.
class ViewerPage : public QWidget {
    Q_OBJECT
public:
    enum class Canvas { themed, dark };

    explicit ViewerPage(ViewerArgs args, Canvas canvas = Canvas::themed, QWidget *parent = nullptr);

    const QString &path() const { return _args.path; }
    const QString &title() const { return _args.title; }
    bool embedded() const { return _args.embedded; }
    // Null when embedded.
    ViewerAppBar *appBar() const { return _bar; }
    QWidget *content() const { return _content; }
    // Whether start() has run (tests wait for it).
    bool started() const { return _started; }
    // Whether a read started by start() is still running on a worker (the office pages).
    virtual bool isLoading() const { return false; }
    // Started and done loading: the page shows its content or its failure.
    bool settled() const { return _started && !isLoading(); }

    // Opens `page` over the whole window of `context` and completes when it closes (its back
    // button or Escape); the page follows the window's size.
    static QCoro::Task<void> openFull(QWidget *context, ViewerPage *page);

signals:
    void closeRequested();
    // A full-window page was closed (it is deleted right after).
    void closed();

protected:
    // Reads and shows the file; runs once after the first frame.
    virtual void start() {}
    // Replaces the content below the app bar; the old content is retired.
    void setContent(QWidget *content);
    bool chinese() const;
    // A centred progress indicator, the content while loading.
    static QWidget *loadingView();

    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    ViewerArgs _args;
    Canvas _canvas;
    ViewerAppBar *_bar = nullptr;
    QVBoxLayout *_column;
    QWidget *_content = nullptr;
    bool _scheduled = false;
    bool _started = false;
};
