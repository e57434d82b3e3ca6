/*
 * A new mode, a new theme pair, a replaced brightness source and, in system mode, a platform theme
 * change all end in apply(). It picks a theme, covers the shown windows with copies of their
 * present pixels if the theme differs, installs the new one and announces it. One reusable
 * animation drives the opacity of all covers, and endFade() removes them when it finishes or
 * before another fade begins. The platform palette has to be read before the first install, which
 * the constructor's order ensures.
 */
#include "core/theme/ui/app_theme_controller.h"

#include "core/theme/app_theme.h"
#include "extension/ui/kit/kit_theme.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QPainter>
#include <QSettings>
#include <QVariantAnimation>
#include <QWidget>

namespace {
// A picture of a window's old frame laid over the window, fading out. It takes no input, so
// the window underneath works as usual while it fades.
class ThemeFadeOverlay : public QWidget {
public:
    // The window becomes the parent, so it deletes the overlay if it is destroyed during the fade.
    // The geometry is taken once, from the window's size at this moment.
    ThemeFadeOverlay(const QImage &frame, QWidget *window) : QWidget(window), _frame(frame)
    {
        setObjectName(QStringLiteral("themeFade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
    }
    void setOpacity(qreal opacity)
    {
        _opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(_opacity);
        // Drawing into rect() maps the frame's device pixels onto the overlay's logical size,
        // whatever the scale factor.
        painter.drawImage(rect(), _frame);
    }

private:
    QImage _frame;
    qreal _opacity = 1.0;
};

// The windows a person sees: shown, not minimised, not a popup or a tooltip.
QList<QWidget *> shownWindows()
{
    QList<QWidget *> windows;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = top->windowType();
        if (!top->isVisible() || top->isMinimized() || type == Qt::Popup || type == Qt::ToolTip ||
            type == Qt::SplashScreen || top->width() <= 0 || top->height() <= 0)
            continue;
        windows << top;
    }
    return windows;
}

// What `window` shows now: the last frame drawn into its backing store, copied as it is (far
// cheaper than painting the window again), or a fresh picture where there is none.
QImage shownFrame(QWidget *window)
{
    QBackingStore *store = window->backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    // The cast below is valid only for a raster backing store; other paint devices take the grab()
    // path.
    if (device && device->devType() == QInternal::Image) {
        const auto *image = static_cast<const QImage *>(device);
        const qreal ratio = window->devicePixelRatioF();
        // The store counts device pixels: an 800x600 window at ratio 1.5 needs a 1200x900 area.
        const QRect area(QPoint(0, 0), (QSizeF(window->size()) * ratio).toSize());
        // A store smaller than the window, or not allocated yet, would give an incomplete picture,
        // so it is not used.
        if (!image->isNull() && image->rect().contains(area)) {
            // copy() detaches the pixels from the store, which later repaints overwrite in place.
            QImage frame = image->copy(area);
            frame.setDevicePixelRatio(ratio);
            return frame;
        }
    }
    return window->grab().toImage();
}

// The platform's own palette, taken before the application installs its theme over it.
Brightness platformPaletteBrightness()
{
    // The static fixes the answer at the first call. A later read would see the palette of the
    // installed theme and report the application's own brightness as the system's.
    static const Brightness captured = [] {
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        return window.lightness() < 128 ? Brightness::dark : Brightness::light;
    }();
    return captured;
}
} // namespace

AppThemeController *AppThemeController::instance()
{
    // Created on first use and never deleted. The first call belongs after the application object
    // exists, because the constructor installs its event filter only then.
    static AppThemeController *controller = new AppThemeController();
    return controller;
}

AppThemeController::AppThemeController() : _light(AppTheme::light()), _dark(AppTheme::dark())
{
    // Called for its side effect: it captures the palette before apply() below replaces it.
    platformPaletteBrightness();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    apply();
}

Brightness AppThemeController::systemBrightness()
{
#ifdef Q_OS_WIN
    const QSettings personalize(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
                                QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    // A stored 0 means dark and any other number light; when the value is absent, the captured
    // palette decides.
    if (light.isValid())
        return light.toInt() == 0 ? Brightness::dark : Brightness::light;
#endif
    return platformPaletteBrightness();
}

void AppThemeController::setMode(ThemeMode mode)
{
    _mode = mode;
    apply();
}

void AppThemeController::setThemes(const ThemeData &light, const ThemeData &dark)
{
    _light = light;
    _dark = dark;
    apply();
}

Brightness AppThemeController::activeBrightness() const
{
    switch (_mode) {
    case ThemeMode::light: return Brightness::light;
    case ThemeMode::dark: return Brightness::dark;
    case ThemeMode::system: break;
    }
    // Evaluated anew on each call, so a change in the system is picked up without any cached state
    // to reset.
    return _systemSource ? _systemSource() : systemBrightness();
}

void AppThemeController::setSystemBrightnessSource(std::function<Brightness()> source)
{
    _systemSource = std::move(source);
    apply();
}

void AppThemeController::systemAppearanceChanged()
{
    if (_mode == ThemeMode::system)
        apply();
}

bool AppThemeController::eventFilter(QObject *watched, QEvent *event)
{
    // Windows announces a changed light/dark preference as a theme change.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ThemeChange)
        systemAppearanceChanged();
    return QObject::eventFilter(watched, event);
}

void AppThemeController::setTransitionDuration(int milliseconds)
{
    // Negative values become 0, which makes apply() skip the covers. A fade already running keeps
    // its duration.
    _transitionMs = std::max(milliseconds, 0);
}

void AppThemeController::apply()
{
    const Brightness brightness = activeBrightness();
    const ThemeData &target = brightness == Brightness::dark ? _dark : _light;
    // Compared with the installed theme rather than the mode, so going from system to dark on a
    // dark system causes no fade. The first call has no old theme and counts as changed, but does
    // not fade either.
    const bool changed = !_installed || !(target == _target);
    _target = target;
    // The old frame goes over the windows before anything is restyled, then the new theme is
    // installed in one pass underneath it.
    if (changed && _installed && _transitionMs > 0)
        coverWithOldFrame();
    // Runs even when the theme is unchanged, and the signal follows each time, so listeners must
    // expect repeated announcements of the same brightness.
    KitTheme::install(_target);
    _installed = true;
    emit applied(brightness);
}

void AppThemeController::coverWithOldFrame()
{
    // A change during a fade starts from what is on screen now: the new theme's frame.
    endFade();
    for (QWidget *window : shownWindows()) {
        auto *overlay = new ThemeFadeOverlay(shownFrame(window), window);
        overlay->show();
        // The cover must lie above the window's other children to hide their restyling.
        overlay->raise();
        _overlays << overlay;
    }
    if (_overlays.isEmpty())
        return;
    // Built once and reused, so its connections are made only once; the controller owns it.
    if (!_transition) {
        _transition = new QVariantAnimation(this);
        _transition->setEasingCurve(QEasingCurve::Linear);
        _transition->setStartValue(1.0);
        _transition->setEndValue(0.0);
        connect(_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            for (const QPointer<QWidget> &overlay : std::as_const(_overlays))
                if (overlay)
                    static_cast<ThemeFadeOverlay *>(overlay.data())->setOpacity(value.toDouble());
        });
        connect(_transition, &QVariantAnimation::finished, this, [this] { endFade(); });
    }
    _transition->setDuration(_transitionMs);
    _transition->start();
}

void AppThemeController::endFade()
{
    if (_transition)
        _transition->stop();
    for (const QPointer<QWidget> &overlay : std::as_const(_overlays))
        delete overlay.data();
    _overlays.clear();
}

QList<QWidget *> AppThemeController::fadeOverlays() const
{
    QList<QWidget *> overlays;
    for (const QPointer<QWidget> &overlay : _overlays)
        if (overlay)
            overlays << overlay.data();
    return overlays;
}

ThemeData lerpTheme(const ThemeData &from, const ThemeData &to, double t)
{
    ThemeData out(to.brightness());
    for (int i = 0; i < colorRoleCount; ++i) {
        const auto role = ColorRole(i);
        // When the interpolation gives no colour, the role takes the target's colour, so no role
        // stays unset.
        out.setColor(role, lerpColor(from.color(role), to.color(role), t).value_or(to.color(role)));
    }
    out.setComponents(to.components());
    const auto &a = from.mailBodyTokens();
    const auto &b = to.mailBodyTokens();
    // Either side alone is enough to create the tokens; the side without them contributes an empty
    // link colour.
    if (a || b)
        out.setMailBodyTokens(MailBodyTokens{lerpColor(a ? a->link : std::nullopt, b ? b->link : std::nullopt, t)});
    return out;
}
