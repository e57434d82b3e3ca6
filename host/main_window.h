#pragma once

#include <QWidget>

class EngineView;

// The top-level window: created hidden at 1280×720, titled with the product name, and shown
// when the engine has drawn its first frame.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    void setEngineView(EngineView *view);
    EngineView *engineView() const { return _engine; }
    void showAtFirstFrame();

signals:
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    EngineView *_engine = nullptr;
};
