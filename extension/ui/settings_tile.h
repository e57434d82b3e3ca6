#pragma once

#include <QAbstractButton>

#include <functional>

class QLabel;

// One settings row: icon, title, optional subtitle and trailing view; the whole row runs the
// tap action when one is given (and is then focusable and announced as a button).
class SettingsTile : public QAbstractButton {
    Q_OBJECT
public:
    SettingsTile(const QString &title, const QString &icon, const QString &subtitle = {}, QWidget *trailing = nullptr,
                 std::function<void()> onTap = {}, QWidget *parent = nullptr);

    bool isTappable() const { return static_cast<bool>(_onTap); }
    QLabel *titleLabel() const { return _title; }
    QLabel *subtitleLabel() const { return _subtitle; }
    QWidget *trailing() const { return _trailing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    std::function<void()> _onTap;
    QLabel *_title;
    QLabel *_subtitle = nullptr;
    QWidget *_trailing;
};
