#pragma once

#include "features/settings/settings_entries.h"
#include "ui/screen_navigation.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class AppBar;
class AppExtensionRegistry;
class InstancesSection;
class ProviderWatcher;
class QLabel;
class QShortcut;
class QStackedWidget;
class QVBoxLayout;

// "/settings": the list of settings entries in four bands and the body of one entry. Wide
// (from 1024 px): the list on the left and a slot per entry on the right, each built when its
// entry is first current and then kept, so a half-typed form survives switching away. Narrow:
// the list, then the body as a page of its own; back (Esc, Alt+Left, the mouse's back button,
// the bar's arrow) steps out of the push sub-page, then the add-instance page, then the body.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(ScreenNavigation navigation, QWidget *parent = nullptr);

    // The registry the extension sections come from (the process-wide one when not set).
    void setExtensionRegistry(const AppExtensionRegistry *registry);

    const SettingsFrameState &frameState() const { return _state; }
    QList<SettingsEntry> entries() const;
    QString currentKey() const { return _currentKey; }
    bool isWide() const { return _wide; }
    // The body built for an entry (the one shown in the narrow layout), or null.
    QWidget *bodyOf(const QString &key) const;
    QString titleText() const;

    void select(const QString &key);
    void back();
    void openAddInstance();
    void addDone();
    void openPush();
    void closeSubPage();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refresh();
    void buildWide();
    void buildNarrow();
    void fillWideList(const QList<SettingsEntry> &entries, bool zh);
    void syncWideBodies(const QList<SettingsEntry> &entries);
    void showNarrow(const QList<SettingsEntry> &entries, int current, bool zh);
    QWidget *buildBody(const SettingsEntry &entry);
    QWidget *buildPushPage(std::function<void()> onClose);
    void stepBack();

    ScreenNavigation _nav;
    const AppExtensionRegistry *_registry = nullptr;
    ProviderWatcher *_watcher = nullptr;
    SettingsFrameState _state;
    QString _currentKey;
    bool _built = false;
    bool _wide = false;
    QWidget *_root = nullptr;
    QList<QShortcut *> _backKeys;

    // Wide layout.
    QVBoxLayout *_listLayout = nullptr;
    QLabel *_title = nullptr;
    QLabel *_listTitle = nullptr;
    QWidget *_subBack = nullptr;
    QStackedWidget *_layers = nullptr;
    QStackedWidget *_bodies = nullptr;
    QHash<QString, QPointer<QWidget>> _slots;
    QPointer<QWidget> _subPage;

    // Narrow layout.
    AppBar *_bar = nullptr;
    QVBoxLayout *_narrowLayout = nullptr;
    QPointer<QWidget> _narrowPage;
    QString _narrowShown; // what the narrow page shows: "list", an entry key, or "push:" + key
    QPointer<QWidget> _narrowBody;
};
