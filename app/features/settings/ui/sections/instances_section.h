#pragma once

#include "core/model/profile.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/settings_bodies.h"
#include "ui/screen_navigation.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class IconButton;
class ProviderWatcher;
class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;
class SettingsGroup;

// One instance of the settings list: avatar in the instance colour, name with the current and
// needs-sign-in marks, sync state and address, a "Sign in" button when needed and the menu.
class InstanceTile : public QWidget {
    Q_OBJECT
public:
    struct Look {
        Profile profile;
        bool current = false;
        QString status;
        bool zh = false;
    };
    InstanceTile(const Look &look, std::function<void(const QString &action)> onAction, QWidget *parent = nullptr);

    QString profileId() const { return _id; }
    QString titleText() const;
    QString subtitleText() const;
    bool showsCurrentMark() const { return _currentMark != nullptr; }
    bool showsErrorMark() const { return _errorMark != nullptr; }
    QPushButton *signInButton() const { return _signIn; }
    // The menu's actions in order (their object names are "instance-menu-" and the action).
    QStringList menuActions() const;
    QMenu *menu() const { return _menu; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString _id;
    std::function<void(const QString &)> _onAction;
    QLabel *_title;
    QLabel *_subtitle;
    QWidget *_currentMark = nullptr;
    QWidget *_errorMark = nullptr;
    QPushButton *_signIn = nullptr;
    QMenu *_menu;
};

// The body of the Instances entry: every instance with its state and actions, and a tile that
// opens the add-instance page, which the section shows in its place while the frame says so.
class InstancesSection : public QWidget {
    Q_OBJECT
public:
    InstancesSection(SettingsFrameCallbacks frame, ScreenNavigation navigation, QWidget *parent = nullptr);

    void setAdding(bool adding);
    bool isAdding() const { return _adding; }
    AddInstanceSection *addInstanceSection() const { return _addPage; }
    QList<InstanceTile *> tiles() const;
    InstanceTile *tileOf(const QString &profileId) const;
    QWidget *addTile() const { return _addTile; }

    // Runs a tile's action ("activate", "relogin", "rename", "clear-attachments", "signout",
    // "delete", "detail"); what the menu and the row do.
    void runAction(const QString &profileId, const QString &action);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void showDetails(const Profile &profile);

    SettingsFrameCallbacks _frame;
    ScreenNavigation _nav;
    ProviderWatcher *_watcher = nullptr;
    bool _adding = false;
    QWidget *_listPage = nullptr;
    QVBoxLayout *_groupHolder = nullptr;
    QPointer<AddInstanceSection> _addPage;
    QWidget *_addTile = nullptr;
    QString _shownSignature;
    QHash<QString, Profile> _profiles;
    QList<QPointer<InstanceTile>> _tiles;
};
