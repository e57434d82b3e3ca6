#pragma once

#include <QFrame>

#include <exception>
#include <functional>

class QLabel;

// The small red card that stands in for a part of the screen that failed to build.
class ErrorCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int summaryLimit = 400;

    explicit ErrorCard(const QString &errorText, QWidget *parent = nullptr);

    // The first line of `errorText`, trimmed; cut to 400 characters followed by "…".
    static QString summaryOf(const QString &errorText);
    static QString headline();

    QLabel *label() const { return _label; }

private:
    QLabel *_label;
};

// Builds a view with `factory`; when that throws, reports the error to `onError` (when given)
// and returns an ErrorCard with the error's text instead.
QWidget *buildViewGuarded(const std::function<QWidget *()> &factory,
                          const std::function<void(std::exception_ptr)> &onError = {});

// The text form of a caught error.
QString errorTextOf(std::exception_ptr error);
