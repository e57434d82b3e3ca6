/*
 * Keeps one colour table for the process and hands it to Qt in two forms, a palette and a style
 * sheet, before signalling the change. Widgets that need a colour of their own go through watch,
 * which applies the current table at once and again on each signal; bindColor is a watch that
 * writes one palette entry. The table is stored before the signal goes out, so callbacks that read
 * colors() get the new values.
 */
#include "platform/ui/kit/kit_theme.h"

#include <QApplication>
#include <QWidget>

KitTheme *KitTheme::instance()
{
    static KitTheme *theme = new KitTheme();
    return theme;
}

// The reference points into the shared object, so a caller that holds it sees later installs; copy
// the table to keep the old colours.
const ThemeColors &KitTheme::colors()
{
    return instance()->_colors;
}

void KitTheme::install(const ThemeColors &colors, const QString &extraStyleSheet)
{
    KitTheme *self = instance();
    // The _installed flag lets the first call through even when its table equals the baseline the
    // member starts with; without it the palette and style sheet would stay unset.
    if (self->_installed && self->_colors == colors && self->_extra == extraStyleSheet)
        return;
    self->_installed = true;
    self->_colors = colors;
    self->_extra = extraStyleSheet;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::setPalette(paletteFor(colors));
        // The extra rules come last, so they win over kit rules of equal specificity.
        app->setStyleSheet(styleSheetFor(colors) + extraStyleSheet);
    }
    emit self->changed();
}

void KitTheme::watch(QWidget *context, std::function<void(const ThemeColors &)> apply)
{
    apply(colors());
    // With `context` as receiver, Qt drops the connection when that widget is destroyed. The
    // lambda reads colors() on each signal instead of capturing a table that would go stale.
    QObject::connect(instance(), &KitTheme::changed, context, [apply = std::move(apply)] { apply(colors()); });
}

void KitTheme::bindColor(QWidget *target, ThemeColor color, QPalette::ColorRole paletteRole, qreal opacity)
{
    watch(target, [target, color, paletteRole, opacity](const ThemeColors &c) {
        QColor value = color.resolve(c);
        // Opacity scales the colour's own alpha: 0.5 at opacity 0.5 gives 0.25. The value is
        // resolved afresh on each change, so repeated changes do not fade it further.
        value.setAlphaF(value.alphaF() * opacity);
        QPalette p = target->palette();
        p.setColor(paletteRole, value);
        target->setPalette(p);
    });
}

QPalette KitTheme::paletteFor(const ThemeColors &c)
{
    using R = ColorRole;
    QPalette p;
    p.setColor(QPalette::Window, c[R::Surface]);
    p.setColor(QPalette::WindowText, c[R::OnSurface]);
    // Input fields stay lighter than the window in both modes. In the baseline dark table the
    // Lowest step (0C0E13) is darker than Surface (121318), so the Low step (1A1B21) is taken
    // instead.
    p.setColor(QPalette::Base, c.isDark() ? c[R::SurfaceContainerLow] : c[R::SurfaceContainerLowest]);
    p.setColor(QPalette::AlternateBase, c[R::SurfaceContainer]);
    p.setColor(QPalette::Text, c[R::OnSurface]);
    p.setColor(QPalette::Button, c[R::SurfaceContainerHigh]);
    p.setColor(QPalette::ButtonText, c[R::OnSurface]);
    p.setColor(QPalette::BrightText, c[R::Error]);
    p.setColor(QPalette::Highlight, c[R::Primary]);
    p.setColor(QPalette::HighlightedText, c[R::OnPrimary]);
    p.setColor(QPalette::PlaceholderText, c[R::OnSurfaceVariant]);
    p.setColor(QPalette::ToolTipBase, c[R::InverseSurface]);
    p.setColor(QPalette::ToolTipText, c[R::OnInverseSurface]);
    p.setColor(QPalette::Link, c[R::Primary]);
    p.setColor(QPalette::LinkVisited, c[R::Tertiary]);
    p.setColor(QPalette::Light, c[R::SurfaceContainerHighest]);
    p.setColor(QPalette::Midlight, c[R::OutlineVariant]);
    p.setColor(QPalette::Mid, c[R::Outline]);
    p.setColor(QPalette::Dark, c[R::Outline]);
    p.setColor(QPalette::Shadow, c[R::Shadow]);
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // disabled entries must follow the general ones or be overwritten.
    const QColor disabledText = c.withOpacity(R::OnSurface, 0.38);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

QString KitTheme::styleSheetFor(const ThemeColors &c)
{
    using R = ColorRole;
    // Turns a role into style-sheet text: Primary at 0.08 in the baseline light table gives
    // "rgba(46, 92, 184, 20)".
    auto col = [&](R role, qreal opacity = 1.0) { return cssColor(c.withOpacity(role, opacity)); };
    QString css;
    css += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px 8px; }\n")
               .arg(col(R::InverseSurface), col(R::OnInverseSurface));
    // Buttons: filled, tonal, outlined and text variants chosen by the "kitButton" property.
    const QString base = QStringLiteral("border-radius: 18px; padding: 8px 20px; min-height: 20px;");
    // A pressed button is normally hovered too, and both rules weigh the same, so the pressed rule
    // has to come second. The factors are percentages of HSV value: light baseline Primary has
    // 184, hover lifts it to about 212 and pressing lowers it to about 160.
    css += QStringLiteral("QPushButton[kitButton=\"filled\"] { background: %1; color: %2; border: none; %3 }\n"
                          "QPushButton[kitButton=\"filled\"]:hover { background: %4; }\n"
                          "QPushButton[kitButton=\"filled\"]:pressed { background: %5; }\n")
               .arg(col(R::Primary), col(R::OnPrimary), base, cssColor(c[R::Primary].lighter(c.isDark() ? 108 : 115)),
                    cssColor(c[R::Primary].darker(115)));
    css += QStringLiteral("QPushButton[kitButton=\"tonal\"] { background: %1; color: %2; border: none; %3 }\n"
                          "QPushButton[kitButton=\"tonal\"]:hover { background: %4; }\n")
               .arg(col(R::SecondaryContainer), col(R::OnSecondaryContainer), base,
                    cssColor(c[R::SecondaryContainer].darker(106)));
    css += QStringLiteral("QPushButton[kitButton=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; %3 }\n"
                          "QPushButton[kitButton=\"outlined\"]:hover { background: %4; }\n")
               .arg(col(R::Primary), col(R::Outline), base, col(R::Primary, 0.08));
    css += QStringLiteral("QPushButton[kitButton=\"text\"] { background: transparent; color: %1; border: none; %2 }\n"
                          "QPushButton[kitButton=\"text\"]:hover { background: %3; }\n")
               .arg(col(R::Primary), base, col(R::Primary, 0.08));
    // Matches each variant and weighs as much as their hover rules, so it must stay after them to
    // win. It also removes the outlined variant's border, while radius and padding still come from
    // the variant's rule.
    css += QStringLiteral("QPushButton[kitButton]:disabled { background: %1; color: %2; border: none; }\n")
               .arg(col(R::OnSurface, 0.12), col(R::OnSurface, 0.38));
    // Message bar (floating snack bar).
    css += QStringLiteral("QFrame#kitMessageBar { background: %1; border-radius: 6px; }\n"
                          "QFrame#kitMessageBar QLabel { color: %2; }\n"
                          "QFrame#kitMessageBar QPushButton { background: transparent; color: %3; border: none; padding: 6px 12px; }\n")
               .arg(col(R::InverseSurface), col(R::OnInverseSurface), col(R::InversePrimary));
    // Outlined, dense text inputs with rounded corners.
    css += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { border: 1px solid %1; border-radius: 8px; padding: 6px 8px;"
                          " background: transparent; color: %2; selection-background-color: %3; }\n"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %4; }\n")
               .arg(col(R::Outline), col(R::OnSurface), col(R::Primary, 0.35), col(R::Primary));
    // Scroll areas draw nothing of their own: the page behind shows through.
    css += QStringLiteral("QScrollArea[kitTransparent=\"true\"], QScrollArea[kitTransparent=\"true\"] > QWidget > QWidget"
                          " { background: transparent; border: none; }\n");
    return css;
}
