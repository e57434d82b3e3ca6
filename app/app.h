#pragma once

#include "extension/view_builder.h"

#include <QPointer>
#include <QWidget>

class EngineView;
class ThemeData;
class IconBadgeHost;
class ProviderScope;

// The application view, built inside the application scope opened by the bootstrap gate. It
// puts the theme into effect, gives the window its message area, and wraps the router's
// screen in the application-wide hosts, outermost first: IconBadgeHost, WindowTitleHost,
// UpdateHost, MailShortcutHost, ExternalLinkHost, NotificationHost. An active theme pack's
// backdrop, when it has one, is drawn behind all of them; it follows the chosen pack, and a
// keyed backdrop (a non-empty object name) is built anew when the brightness changes.
class MailApp : public QWidget {
    Q_OBJECT
public:
    explicit MailApp(EngineView *engine, QWidget *parent = nullptr);

    // The outermost host (the chain of hosts with the screen inside).
    IconBadgeHost *hosts() const { return _hosts; }
    // The screen inside the innermost host.
    QWidget *screen() const { return _screen; }
    // The backdrop layer, or null when no theme pack gives one.
    QWidget *backdrop() const { return _backdrop; }

    // The hosts alone, or a stack of `backdrop` (filling, ignoring pointer input) with the
    // hosts on top when a backdrop builder is given.
    static QWidget *withBackdrop(QWidget *hosts, const ViewBuilder &backdrop, QWidget **backdropView = nullptr);

    // Puts `backdrop`'s view (or none) behind the hosts, replacing the one shown.
    void setBackdrop(const ViewBuilder &backdrop);

    // Fills `page` with `theme`'s page colour: the surface at the page opacity (translucent
    // over a theme pack's backdrop).
    static void paintAsPage(QWidget *page, const ThemeData &theme);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Applies the theme mode, the theme pack's themes and the chosen language, now and on
    // every change.
    void followPreferences(ProviderScope &scope);
    QWidget *buildScreen();
    void brightnessApplied();

    QPointer<EngineView> _engine;
    IconBadgeHost *_hosts = nullptr;
    QWidget *_screen = nullptr;
    QWidget *_backdrop = nullptr;
    QWidget *_layers = nullptr;
    ViewBuilder _backdropBuilder;
    int _backdropBrightness = -1;
};
