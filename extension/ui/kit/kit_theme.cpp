#include "extension/ui/kit/kit_theme.h"

#include "extension/ui/kit/kit_style_sheets.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextEdit>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {
// The text inputs the kit draws outlined.
bool isKitInput(const QObject *object)
{
    return qobject_cast<const QLineEdit *>(object) || qobject_cast<const QTextEdit *>(object) ||
           qobject_cast<const QPlainTextEdit *>(object);
}

constexpr int largestInputRadius = 48;

// Which theme a widget was last brought up to.
constexpr const char *followedProperty = "_kitFollowed";

QString radiusOf(const ThemeData &theme)
{
    return QString::number(std::clamp<long>(std::lround(theme.components().inputRadius), 0, largestInputRadius));
}

// Brings widgets up to a new palette without re-polishing the process. Qt does not hand an
// application palette on to widgets under a style sheet (every widget, with an application
// sheet), so each is told on its own: those on screen as the theme arrives, hidden ones when
// they are next shown. A widget keeps the palette entries set on it explicitly. Text inputs
// take their outline from the palette when polished, so they are polished again, also keeping
// what was set on them. A change of theme thus costs what is on screen, not how many widgets
// exist.
class ThemeFollower : public QObject {
public:
    static ThemeFollower *instance()
    {
        static auto *self = new ThemeFollower();
        return self;
    }
    // Every input takes the radius of `theme` before the application sheet polishes it.
    void markInputs(const ThemeData &theme)
    {
        take(theme);
        for (QWidget *widget : QApplication::allWidgets())
            if (isKitInput(widget)) {
                widget->setProperty("kitRadius", _radius);
                select(widget);
            }
    }
    void follow(const ThemeData &theme)
    {
        ++_generation;
        take(theme);
        for (QWidget *widget : QApplication::allWidgets())
            if (widget->isVisible())
                catchUp(widget);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Polish && watched->isWidgetType()) {
            // Polished now, so drawn with the theme in effect: nothing to catch up on. An
            // input takes the current radius before the style polishes it.
            if (isKitInput(watched)) {
                watched->setProperty("kitRadius", _radius);
                select(static_cast<QWidget *>(watched));
            }
            if (_generation > 0)
                watched->setProperty(followedProperty, _generation);
        } else if (type == QEvent::Show && _generation > 0 && watched->isWidgetType() &&
                   watched->property(followedProperty).toULongLong() != _generation) {
            catchUp(static_cast<QWidget *>(watched));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ThemeFollower()
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(this);
    }
    void catchUp(QWidget *widget)
    {
        widget->setProperty(followedProperty, _generation);
        if (widget->testAttribute(Qt::WA_StyleSheet)) {
            QEvent paletteChange(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(widget, &paletteChange);
        }
        if (isKitInput(widget))
            repolishInput(widget);
    }
public:
    void repolishInput(QWidget *input)
    {
        input->setProperty("kitRadius", _radius);
        if (!input->testAttribute(Qt::WA_WState_Polished))
            return;
        // Polishing drops palette entries set on the input after it was polished; those the
        // input's rule does not set come back.
        const QPalette own = input->palette();
        QStyle *style = input->style();
        style->unpolish(input);
        style->polish(input);
        QPalette palette = input->palette();
        bool kept = false;
        for (int group = 0; group < QPalette::NColorGroups; ++group)
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = QPalette::ColorGroup(group);
                const auto r = QPalette::ColorRole(role);
                if (!own.isBrushSet(g, r) || ruleRoles.contains(r) || r == input->foregroundRole() ||
                    r == input->backgroundRole() || palette.brush(g, r) == own.brush(g, r))
                    continue;
                palette.setBrush(g, r, own.brush(g, r));
                kept = true;
            }
        if (kept)
            input->setPalette(palette);
        select(input);
        input->update();
    }

private:
    void take(const ThemeData &theme)
    {
        _radius = radiusOf(theme);
        _selection = KitStyleSheets::inputSelection(theme);
    }
    // Inputs select in the primary colour at 35 %.
    void select(QWidget *input) const
    {
        QPalette palette = input->palette();
        if (palette.isBrushSet(QPalette::Active, QPalette::Highlight) && palette.color(QPalette::Active, QPalette::Highlight) == _selection)
            return;
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Highlight, _selection);
        input->setPalette(palette);
    }

    // The entries the inputs' rule sets (its text colour and its transparent background).
    const QList<QPalette::ColorRole> ruleRoles{QPalette::WindowText, QPalette::Text,   QPalette::ButtonText,
                                              QPalette::PlaceholderText, QPalette::Base, QPalette::Button,
                                              QPalette::Window};
    quint64 _generation = 0;
    QString _radius = QStringLiteral("8");
    QColor _selection;
};
// Tooltips are windows of their own with a palette of their own (Qt's tooltip palette, taken
// by each new tooltip), drawn on the window colour in the window text colour under the
// application sheet: that palette carries the tooltip colours of the theme in those roles.
// A tooltip open during a change is polished again, since the style sheet keeps the palette
// a widget had when it was polished and draws from it.
void followInTooltips(const ThemeData &theme)
{
    QPalette palette = KitTheme::paletteFor(theme);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, palette.color(group, QPalette::ToolTipBase));
        palette.setColor(group, QPalette::WindowText, palette.color(group, QPalette::ToolTipText));
    }
    QList<QWidget *> open;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->inherits("QTipLabel") && window->testAttribute(Qt::WA_WState_Polished))
            open.append(window);
    for (QWidget *tip : std::as_const(open))
        tip->style()->unpolish(tip);
    QToolTip::setPalette(palette);
    for (QWidget *tip : std::as_const(open)) {
        tip->style()->polish(tip);
        tip->update();
    }
}
} // namespace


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
    const bool sheetChanged = !self->_installed || self->_extra != extraStyleSheet;
    self->_installed = true;
    self->_theme = theme;
    self->_extra = extraStyleSheet;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::setPalette(paletteFor(theme));
        followInTooltips(theme);
        ThemeFollower *follower = ThemeFollower::instance();
        if (sheetChanged) {
            // The sheet's text is the same for every theme: only the first install (or new
            // extra rules) polishes the process.
            follower->markInputs(theme);
            app->setStyleSheet(styleSheetFor(theme) + extraStyleSheet);
        } else {
            follower->follow(theme);
        }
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

QColor KitStyleSheets::inputSelection(const ThemeData &c)
{
    // At the 8-bit opacity a style sheet's rgba() gives.
    const QColor primary = withOpacity(c.color(ColorRole::primary), 0.35);
    return QColor(primary.red(), primary.green(), primary.blue(), primary.alpha());
}

QString KitTheme::styleSheetFor(const ThemeData &)
{
    // One text for every theme: the colours live in the palette.
    return KitStyleSheets::application();
}

QString KitStyleSheets::application()
{
    // Colours come from the application palette (resolved when a widget is polished). Buttons
    // and the message bar carry their own sheets (see buttons.cpp, message_bar.cpp).
    QString css;
    // Tooltips take their colours from the tooltip palette (see followInTooltips).
    css += QStringLiteral("QToolTip { border: none; padding: 4px 8px; }\n");
    // Outlined, dense text inputs with rounded corners.
    css += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit { border: 1px solid palette(mid); padding: 6px 8px;"
                          " background: transparent; color: palette(text); }\n"
                          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid palette(highlight); }\n");
    for (int r = 0; r <= largestInputRadius; ++r)
        css += QStringLiteral("QLineEdit[kitRadius=\"%1\"], QPlainTextEdit[kitRadius=\"%1\"], QTextEdit[kitRadius=\"%1\"]"
                              " { border-radius: %1px; }\n")
                   .arg(r);
    // An input over a translucent page that must hide what is behind it.
    css += QStringLiteral("QLineEdit[kitOpaque=\"true\"], QPlainTextEdit[kitOpaque=\"true\"], QTextEdit[kitOpaque=\"true\"]"
                          " { background: palette(window); }\n");
    // Scroll areas draw nothing of their own: the page behind shows through.
    css += QStringLiteral("QScrollArea[kitTransparent=\"true\"], QScrollArea[kitTransparent=\"true\"] > QWidget > QWidget"
                          " { background: transparent; border: none; }\n");
    return css;
}

QString KitStyleSheets::button(const QString &variant, const ThemeData &c)
{
    using R = ColorRole;
    auto col = [&](R role, qreal opacity = 1.0) { return cssColor(withOpacity(c.color(role), opacity)); };
    const ComponentStyle &shape = c.components();
    const QString base = QStringLiteral("border-radius: %1px; padding: 8px 20px; min-height: 20px;").arg(shape.buttonRadius);
    QString css;
    if (variant == QLatin1String("filled"))
        css = QStringLiteral("QPushButton[kitButton=\"filled\"] { background: %1; color: %2; border: none; %3 }\n"
                             "QPushButton[kitButton=\"filled\"]:hover { background: %4; }\n"
                             "QPushButton[kitButton=\"filled\"]:pressed { background: %5; }\n")
                  .arg(col(R::primary), col(R::onPrimary), base,
                       cssColor(c.color(R::primary).lighter((c.brightness() == Brightness::dark) ? 108 : 115)),
                       cssColor(c.color(R::primary).darker(115)));
    else if (variant == QLatin1String("tonal"))
        css = QStringLiteral("QPushButton[kitButton=\"tonal\"] { background: %1; color: %2; border: none; %3 }\n"
                             "QPushButton[kitButton=\"tonal\"]:hover { background: %4; }\n")
                  .arg(col(R::secondaryContainer), col(R::onSecondaryContainer), base,
                       cssColor(c.color(R::secondaryContainer).darker(106)));
    else if (variant == QLatin1String("outlined"))
        css = QStringLiteral("QPushButton[kitButton=\"outlined\"] { background: transparent; color: %1; border: 1px solid %2; %3 }\n"
                             "QPushButton[kitButton=\"outlined\"]:hover { background: %4; }\n")
                  .arg(col(R::primary), col(R::outline), base, col(R::primary, 0.08));
    else
        css = QStringLiteral("QPushButton[kitButton=\"text\"] { background: transparent; color: %1; border: none; %2 }\n"
                             "QPushButton[kitButton=\"text\"]:hover { background: %3; }\n")
                  .arg(col(R::primary), base, col(R::primary, 0.08));
    css += QStringLiteral("QPushButton[kitButton]:disabled { background: %1; color: %2; border: none; }\n")
               .arg(col(R::onSurface, 0.12), col(R::onSurface, 0.38));
    return css;
}

QString KitStyleSheets::messageBar(const ThemeData &c)
{
    using R = ColorRole;
    auto col = [&](R role) { return cssColor(c.color(role)); };
    return QStringLiteral("QFrame#kitMessageBar { background: %1; border-radius: 6px; }\n"
                          "QFrame#kitMessageBar QLabel { color: %2; }\n"
                          "QFrame#kitMessageBar QLabel[error=\"true\"] { color: %4; }\n"
                          "QFrame#kitMessageBar QPushButton { background: transparent; color: %3; border: none; padding: 6px 12px; }\n")
        .arg(col(R::inverseSurface), col(R::onInverseSurface), col(R::inversePrimary), col(R::errorContainer));
}

void KitStyleSheets::setInputOpaque(QWidget *input, bool opaque)
{
    if (input->property("kitOpaque").toBool() == opaque)
        return;
    input->setProperty("kitOpaque", opaque);
    ThemeFollower::instance()->repolishInput(input);
}
