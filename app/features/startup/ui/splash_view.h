#pragma once

#include <QWidget>

// Shown while the application starts.
class SplashView : public QWidget {
    Q_OBJECT
public:
    explicit SplashView(QWidget *parent = nullptr);
};
