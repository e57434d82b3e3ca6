#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QMargins>
#include <QWidget>

#include <optional>

class QLabel;

// A small explanatory text under a settings block, optionally led by an icon.
class SettingsHint : public QWidget {
    Q_OBJECT
public:
    explicit SettingsHint(const QString &text, const QString &icon = {}, QMargins inset = QMargins(20, 0, 20, 12),
                          std::optional<ThemeColor> color = std::nullopt, QWidget *parent = nullptr);

    QLabel *label() const { return _label; }

private:
    QLabel *_label;
};
