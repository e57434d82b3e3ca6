#pragma once

#include <QFrame>

#include <functional>

class QLabel;

// The small red card that stands in for a part of the screen that failed to build: the
// crash log's heading and the one-line summary of the error.
class ErrorCard : public QFrame {
    Q_OBJECT
public:
    explicit ErrorCard(const QString &errorText, QWidget *parent = nullptr);

    QLabel *label() const { return _label; }

private:
    QLabel *_label;
};

// Builds a view with `factory`. When that throws, the error goes to the crash log (tag
// "PlumeError", at `where`) and an ErrorCard with the error's text stands in for the view.
QWidget *buildViewGuarded(const QString &where, const std::function<QWidget *()> &factory);
