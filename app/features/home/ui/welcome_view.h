#pragma once

#include "ui/screen_navigation.h"

#include <QWidget>

class QPushButton;

// What a new user sees before adding an instance: what the application does and a button
// that leads to the settings, where instances are added.
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(ScreenNavigation navigation, QWidget *parent = nullptr);
    QPushButton *addButton() const { return _add; }

protected:
    // Built when first shown: the language is known once the view sits in the window.
    void showEvent(QShowEvent *event) override;

private:
    void build();

    ScreenNavigation _nav;
    QPushButton *_add = nullptr;
};
