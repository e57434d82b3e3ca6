#pragma once

#include "ui/screen_navigation.h"

#include <QWidget>

class ProviderWatcher;
class QVBoxLayout;

// A part of the sidebar rebuilt from providers and the current location: it refreshes when a
// watched provider changes, when the location changes in what the part shows of it
// (locationKey) and when first shown. Each refresh builds a new body (newBody) in place of the
// last one; what the body does on a tap reads the location as it is then.
class SidebarLocationView : public QWidget {
    Q_OBJECT
public:
    void setLocation(const QString &location);
    const QString &location() const { return _location; }

protected:
    SidebarLocationView(ScreenNavigation navigation, QWidget *parent);
    void showEvent(QShowEvent *event) override;
    virtual void refresh() = 0;
    // What of a location the body shows: a location with the same key keeps the body.
    virtual QString locationKey(const QString &location) const { return location; }
    // Replaces the body with an empty one and returns its layout (no margins, no spacing).
    QVBoxLayout *newBody();
    QWidget *body() const { return _body; }

    ScreenNavigation _nav;
    QString _location;
    ProviderWatcher *_watcher;

private:
    QVBoxLayout *_layout;
    QWidget *_body = nullptr;
};
