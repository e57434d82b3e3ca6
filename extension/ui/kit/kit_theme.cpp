#include "extension/ui/kit/kit_theme.h"

#include <QApplication>
#include <QWidget>

KitTheme *KitTheme::instance()
{
    static KitTheme *self = new KitTheme();
    return self;
}

const ThemeData &KitTheme::theme()
{
    return instance()->_theme;
}

void KitTheme::install(const ThemeData &theme, const QString &extraStyleSheet)
{
    KitTheme *self = instance();
    if (self->_installed && self->_theme == theme && self->_extra == extraStyleSheet)
        return;
    self->_installed = true;
    self->_theme = theme;
    self->_extra = extraStyleSheet;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::setPalette(paletteFor(theme));
        app->setStyleSheet(styleSheetFor(theme) + extraStyleSheet);
    }
    emit self->changed();
}

void KitTheme::watch(QWidget *context, std::function<void(const ThemeData &)> apply)
{
    apply(theme());
    QObject::connect(instance(), &KitTheme::changed, context, [apply = std::move(apply)] { apply(theme()); });
}

void KitTheme::bindColor(QWidget *target, ThemeColor color, QPalette::ColorRole paletteRole, qreal opacity)
{
    watch(target, [target, color, paletteRole, opacity](const ThemeData &c) {
        QColor value = color.resolve(c);
        value.setAlphaF(value.alphaF() * opacity);
        QPalette p = target->palette();
        p.setColor(paletteRole, value);
        target->setPalette(p);
    });
}

QPalette KitTheme::paletteFor(const ThemeData &c)
{
    using R = ColorRole;
    QPalette p;
    p.setColor(QPalette::Window, c.color(R::surface));
    p.setColor(QPalette::WindowText, c.color(R::onSurface));
    p.setColor(QPalette::Base, (c.brightness() == Brightness::dark) ? c.color(R::surfaceContainerLow) : c.color(R::surfaceContainerLowest));
    p.setColor(QPalette::AlternateBase, c.color(R::surfaceContainer));
    p.setColor(QPalette::Text, c.color(R::onSurface));
    p.setColor(QPalette::Button, c.color(R::surfaceContainerHigh));
    p.setColor(QPalette::ButtonText, c.color(R::onSurface));
    p.setColor(QPalette::BrightText, c.color(R::error));
    p.setColor(QPalette::Highlight, c.color(R::primary));
    p.setColor(QPalette::HighlightedText, c.color(R::onPrimary));
    p.setColor(QPalette::PlaceholderText, c.color(R::onSurfaceVariant));
    p.setColor(QPalette::ToolTipBase, c.color(R::inverseSurface));
    p.setColor(QPalette::ToolTipText, c.color(R::onInverseSurface));
    p.setColor(QPalette::Link, c.color(R::primary));
    p.setColor(QPalette::LinkVisited, c.color(R::tertiary));
    p.setColor(QPalette::Light, c.color(R::surfaceContainerHighest));
    p.setColor(QPalette::Midlight, c.color(R::outlineVariant));
    p.setColor(QPalette::Mid, c.color(R::outline));
    p.setColor(QPalette::Dark, c.color(R::outline));
    p.setColor(QPalette::Shadow, c.color(R::shadow));
    const QColor disabledText = withOpacity(c.color(R::onSurface), 0.38);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

QString KitTheme::styleSheetFor(const ThemeData &c)
{
    using R = ColorRole;
    auto col = [&](R role, qreal opacity = 1.0) { return cssColor(withOpacity(c.color(role), opacity)); };
    QString css;
    css += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px 8px; }\n")
               .arg(col(R::inverseSurface), col(R::onInverseSurface));
    // Buttons: filled, tonal, outlined and text variants chosen by the "kitButton" property.
    const ComponentStyle &shape = c.components();
    const QString base = QStringLiteral("border-radius: %1px; padding: 8px 20px; min-height: 20px;").arg(shape.buttonRadius);
    css += QStringLiteral("QPushButton[kitButton=\"filled\"] { background: %1; color: %2; border: none; %3 }\n"
                          "QPushButton[kitButton=\"filled\"]:hover { background: %4; }\n"
                          "QPushButton[kitButton=\"filled\"]:pressed { background: %5; }\n")
               .arg(col(R::primary), col(R::onPrimary), base, cssColor(c.color(R::primary).lighter((c.brightness() == Brightness::dark) ? 108 : 115)),
                    cssColor(c.color(R::primary).darker(115)));
    css += QStringLiteral("QPushButton[kitButton=\"tonal\"] { background: %1; color: %2; border: none; %3 }\n"
                          "QPushButton[kitButton=\"tonal\"]:hover { background: %4; }\n")
               .arg(col(R::secondaryContainer), col(R::onSecondaryContainer), base,
                    cssColor(c.color(R::secondaryContainer).darker(106)));
    css += QStringLiteral("QPushButton[kitButton=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; %3 }\n"
                          "QPushButton[kitButton=\"outlined\"]:hover { background: %4; }\n")
               .arg(col(R::primary), col(R::outline), base, col(R::primary, 0.08));
    css += QStringLiteral("QPushButton[kitButton=\"text\"] { background: transparent; color: %1; border: none; %2 }\n"
                          "QPushButton[kitButton=\"text\"]:hover { background: %3; }\n")
               .arg(col(R::primary), base, col(R::primary, 0.08));
    css += QStringLiteral("QPushButton[kitButton]:disabled { background: %1; color: %2; border: none; }\n")
               .arg(col(R::onSurface, 0.12), col(R::onSurface, 0.38));
    // Message bar (floating snack bar).
    css += QStringLiteral("QFrame#kitMessageBar { background: %1; border-radius: 6px; }\n"
                          "QFrame#kitMessageBar QLabel { color: %2; }\n"
                          "QFrame#kitMessageBar QLabel[error=\"true\"] { color: %4; }\n"
                          "QFrame#kitMessageBar QPushButton { background: transparent; color: %3; border: none; padding: 6px 12px; }\n")
               .arg(col(R::inverseSurface), col(R::onInverseSurface), col(R::inversePrimary), col(R::errorContainer));
    // Outlined, dense text inputs with rounded corners.
    css += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { border: 1px solid %1; border-radius: %5px; padding: 6px 8px;"
                          " background: transparent; color: %2; selection-background-color: %3; }\n"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %4; }\n")
               .arg(col(R::outline), col(R::onSurface), col(R::primary, 0.35), col(R::primary))
               .arg(shape.inputRadius);
    // Scroll areas draw nothing of their own: the page behind shows through.
    css += QStringLiteral("QScrollArea[kitTransparent=\"true\"], QScrollArea[kitTransparent=\"true\"] > QWidget > QWidget"
                          " { background: transparent; border: none; }\n");
    return css;
}
