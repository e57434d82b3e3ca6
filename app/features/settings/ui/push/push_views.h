#pragma once

#include "core/push/relay_client.h"
#include "extension/theme_data.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;
class IconButton;

enum class PushTone { ok, warn, info };

// A rounded box in the tone's colours with an icon and a text.
class PushNotice : public QWidget {
    Q_OBJECT
public:
    PushNotice(const QString &icon, const QString &text, PushTone tone, QWidget *parent = nullptr);

    QString text() const;
    PushTone tone() const { return _tone; }
    QString iconName() const { return _icon; }

private:
    QString _icon;
    PushTone _tone;
    QLabel *_label;
};

// A labelled value with a copy button; a secret value shows one "•" per character until the
// eye button reveals it. An empty value shows only the empty text.
class PushCopyRow : public QWidget {
    Q_OBJECT
public:
    PushCopyRow(const QString &label, const QString &emptyText, const QString &copyLabel,
                std::function<void(QString)> onCopy, bool secret, QWidget *parent = nullptr);

    void setValue(const QString &value);
    QString value() const { return _value; }
    // What the row shows now (the dots while a secret is hidden).
    QString shownText() const;
    bool isRevealed() const { return _revealed; }
    QPushButton *copyButton() const { return _copy; }
    IconButton *eyeButton() const { return _eye; }

private:
    void refresh();

    QString _label;
    QString _emptyText;
    bool _secret;
    bool _revealed = false;
    QString _value;
    QLabel *_shown;
    QLabel *_empty;
    QPushButton *_copy;
    IconButton *_eye = nullptr;
};

// The notices of one chain check: relay reachable and its push service, the pairing code and
// the address, the last push received.
QWidget *pushSelfCheckResult(const RelayVerifyResult &verification, bool zh, const std::optional<RelayHealth> &health);

// A row of the relay page: an icon in a theme colour, a title, an optional subtitle and an
// optional trailing icon; tappable when given an action.
class PushRow : public QAbstractButton {
    Q_OBJECT
public:
    PushRow(const QString &icon, ColorRole iconColor, const QString &title, const QString &subtitle = {},
            const QString &trailingIcon = {}, std::function<void()> onTap = {}, QWidget *parent = nullptr);

    QString subtitle() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_subtitle = nullptr;
};

// A collapsed entry (icon, title, chevron) that folds its body out on a tap.
class PushExpandable : public QWidget {
    Q_OBJECT
public:
    PushExpandable(const QString &title, const QString &icon, QWidget *body, QWidget *parent = nullptr);

    QAbstractButton *header() const { return _header; }
    bool isExpanded() const;

private:
    QAbstractButton *_header;
    QWidget *_body;
};

// One progress dot: wider and filled while current, filled with a check mark when done;
// size and colour changes animate over 150 ms. A click reports the step.
class PushDot : public QAbstractButton {
    Q_OBJECT
public:
    explicit PushDot(int step, QWidget *parent = nullptr);

    void setState(bool current, bool done);
    bool isCurrent() const { return _current; }
    bool isDone() const { return _done; }
    QSize sizeHint() const override { return QSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _current = false;
    bool _done = false;
    qreal _width = 10;
    qreal _fill = 0; // 0 neutral .. 1 primary
    QVariantAnimation *_animation;
};
