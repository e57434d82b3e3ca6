#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>

#include <optional>

class ElidedLabel;
class QLabel;

// The small pill that names the managed AI channel: a hub icon and the label on one line,
// cut with an ellipsis, at most 220 pixels wide, in a muted tint of the on-surface-variant
// colour ("ai-source-chip").
class AiSourceChip : public QFrame {
    Q_OBJECT
public:
    explicit AiSourceChip(const QString &label, QWidget *parent = nullptr);
    QString label() const;
    // The whole label's width, at most 220.
    QSize sizeHint() const override;

private:
    ElidedLabel *_label;
};

// The header of every AI sheet and panel: the title ("ai-panel-title") and, when the managed
// channel is the active AI source, its chip beside it.
class AiPanelHeader : public QWidget {
    Q_OBJECT
public:
    AiPanelHeader(const QString &title, const std::optional<QString> &sourceLabel, QWidget *parent = nullptr);
    QString title() const;
    // The chip, or null without a source label.
    AiSourceChip *chip() const { return _chip; }

private:
    QLabel *_title;
    AiSourceChip *_chip = nullptr;
};
