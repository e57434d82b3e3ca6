/*
 * Turns a combo box's activated signal, which Qt emits for user interaction, into picked() with
 * the entry's value. Changes made by code run with signals blocked, and pick() announces its
 * choice itself.
 */
#include "extension/ui/kit/drop_down.h"

#include "extension/ui/kit/kit_theme.h"

#include <QSignalBlocker>

DropDown::DropDown(QWidget *parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("kitDropDown"));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("QComboBox { border: none; background: transparent; padding: 4px 4px 4px 8px; color: %1; }"
                                     "QComboBox:hover { background: %2; border-radius: 8px; }"
                                     "QComboBox::drop-down { border: none; width: 20px; }")
                          .arg(cssColor(theme.color(ColorRole::onSurface)),
                               cssColor(withOpacity(theme.color(ColorRole::onSurfaceVariant), 0.08))));
    });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { emit picked(itemData(index)); });
}

void DropDown::addEntry(const QString &text, const QVariant &value)
{
    // The first entry added to an empty combo box becomes the current one, which would otherwise
    // be signalled.
    const QSignalBlocker quiet(this);
    addItem(text, value);
}

bool DropDown::setCurrentValue(const QVariant &value)
{
    const int index = findData(value);
    // findData gives -1 for an unknown value; the current entry then stays.
    if (index < 0)
        return false;
    const QSignalBlocker quiet(this);
    setCurrentIndex(index);
    return true;
}

void DropDown::pick(const QVariant &value)
{
    // setCurrentIndex does not emit activated, hence the emit here. Picking the entry already
    // shown is announced again.
    if (setCurrentValue(value))
        emit picked(value);
}
