#pragma once

#include <QComboBox>
#include <QVariant>

// A drop-down list without underline or frame: the chosen entry's text and an arrow, as a
// settings row's trailing control. Entries carry a value; `picked` tells of a user's choice
// (not of setCurrentValue).
class DropDown : public QComboBox {
    Q_OBJECT
public:
    explicit DropDown(QWidget *parent = nullptr);

    void addEntry(const QString &text, const QVariant &value);
    // Shows the entry with `value` without announcing it; false when no entry has it.
    bool setCurrentValue(const QVariant &value);
    QVariant currentValue() const { return currentData(); }
    // Picks the entry with `value` as a user would (announced by `picked`).
    void pick(const QVariant &value);

signals:
    void picked(const QVariant &value);
};
