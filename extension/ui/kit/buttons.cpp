#include "extension/ui/kit/buttons.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>

namespace {
// A kit button carries its variant's rules as its own small style sheet (with any rules the
// screen adds after them), so a change of theme restyles the button alone; a hidden button
// catches up when it is next shown. The sheet is set when the button is first polished, so
// until then it reads the palette as any widget does.
class KitButton : public QPushButton {
public:
    KitButton(const QString &variant, const QString &label, QWidget *parent) : QPushButton(label, parent), _variant(variant)
    {
        setProperty("kitButton", variant);
        connect(KitTheme::instance(), &KitTheme::changed, this, [this] {
            if (!_styled)
                return;
            if (isVisible())
                restyle();
            else
                _stale = true;
        });
    }
    void setExtraStyleSheet(const QString &extra)
    {
        _extra = extra;
        if (_styled)
            restyle();
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Polish && !_styled)
            restyle();
        return QPushButton::event(event);
    }
    void showEvent(QShowEvent *event) override
    {
        if (_stale)
            restyle();
        QPushButton::showEvent(event);
    }
    // The focus marker: a ring inside the button's shape while it has the keyboard's focus
    // after a key moved it, and always on a default button, which Enter presses.
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        if (!hasFocus() || !isEnabled() || !(isDefault() || window()->testAttribute(Qt::WA_KeyboardFocusChange)))
            return;
        const ThemeData &theme = KitTheme::theme();
        const bool filled = _variant == QLatin1String("filled");
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(theme.color(filled ? ColorRole::onPrimary : ColorRole::primary), 2));
        const qreal inset = filled ? 3 : 1;
        const qreal radius = std::max<qreal>(0, theme.components().buttonRadius - inset);
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
    }

private:
    void restyle()
    {
        _styled = true;
        _stale = false;
        QString sheet = KitStyleSheets::button(_variant, KitTheme::theme());
        if (!_extra.isEmpty())
            sheet += _extra.contains(u'{') ? _extra : QStringLiteral("QPushButton[kitButton] { %1 }").arg(_extra);
        setStyleSheet(sheet);
    }

    QString _variant;
    QString _extra;
    bool _styled = false;
    bool _stale = false;
};

const char *variantName(ButtonVariant variant)
{
    switch (variant) {
    case ButtonVariant::filled: return "filled";
    case ButtonVariant::tonal: return "tonal";
    case ButtonVariant::outlined: return "outlined";
    case ButtonVariant::text: return "text";
    }
    return "text";
}

ColorRole contentRole(ButtonVariant variant)
{
    switch (variant) {
    case ButtonVariant::filled: return ColorRole::onPrimary;
    case ButtonVariant::tonal: return ColorRole::onSecondaryContainer;
    case ButtonVariant::outlined:
    case ButtonVariant::text: break;
    }
    return ColorRole::primary;
}
} // namespace

QPushButton *makeButton(ButtonVariant variant, const QString &label, const QString &icon, QWidget *parent)
{
    auto *button = new KitButton(QString::fromLatin1(variantName(variant)), label, parent);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    applyTextStyle(button, TextStyle::labelLarge);
    if (!icon.isEmpty())
        Icons::bindButtonIcon(button, icon, contentRole(variant), 18);
    return button;
}

IconButton::IconButton(const QString &icon, const QString &tooltip, ThemeColor color, int iconSize, QWidget *parent)
    : QToolButton(parent)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(iconSize + 16, iconSize + 16);
    setIconSize(QSize(iconSize, iconSize));
    KitTheme::watch(this, [this, icon, color, iconSize](const ThemeData &theme) {
        setIcon(Icons::icon(icon, color.resolve(theme), iconSize));
    });
}

void setButtonStyleSheet(QPushButton *button, const QString &sheet)
{
    if (auto *kit = dynamic_cast<KitButton *>(button))
        kit->setExtraStyleSheet(sheet);
    else
        button->setStyleSheet(sheet);
}
