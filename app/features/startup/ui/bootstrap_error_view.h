#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The screen shown when the start-up run itself failed: what happened, the error text
// (selectable, monospace) and a retry button. Its texts are Chinese only.
class BootstrapErrorView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxContentWidth = 560;

    BootstrapErrorView(const QString &errorText, std::function<void()> onRetry, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return _title; }
    QLabel *explanationLabel() const { return _explanation; }
    QLabel *errorLabel() const { return _error; }
    QPushButton *retryButton() const { return _retry; }

private:
    QLabel *_title;
    QLabel *_explanation;
    QLabel *_error;
    QPushButton *_retry;
};
