#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QMargins>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;

// A highlighted note: a tinted rounded box with an icon and a text.
class SettingsNote : public QWidget {
    Q_OBJECT
public:
    SettingsNote(const QString &text, const QString &icon, std::optional<ThemeColor> color = std::nullopt,
                 QMargins inset = QMargins(16, 0, 16, 16), QWidget *parent = nullptr);

    QLabel *label() const { return _label; }
    QFrame *box() const { return _box; }

private:
    QFrame *_box;
    QLabel *_label;
};
