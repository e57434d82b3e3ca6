#pragma once

#include <QWidget>

class QLabel;

// The header above a run of settings groups: an optional icon and a title in the primary colour.
class SettingsSectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSectionHeader(const QString &title, const QString &icon = {}, QWidget *parent = nullptr);

    QLabel *label() const { return _label; }

private:
    QLabel *_label;
};
