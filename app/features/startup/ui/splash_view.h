#pragma once

#include <QWidget>

class CircularProgress;

// Shown while the application starts: a 28×28 circular progress indicator, centred.
class SplashView : public QWidget {
    Q_OBJECT
public:
    explicit SplashView(QWidget *parent = nullptr);

    CircularProgress *progress() const { return _progress; }

private:
    CircularProgress *_progress;
};
