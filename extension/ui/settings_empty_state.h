#pragma once

#include <QMargins>
#include <QWidget>

class QLabel;

// The row a settings list shows when it has nothing to list.
class SettingsEmptyState : public QWidget {
    Q_OBJECT
public:
    SettingsEmptyState(const QString &text, const QString &icon, QMargins inset = QMargins(16, 4, 16, 16),
                       QWidget *parent = nullptr);

    QLabel *label() const { return _label; }

private:
    QLabel *_label;
};
