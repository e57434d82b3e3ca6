#pragma once

#include <QPointer>
#include <QWidget>

class AppRouter;
class IconButton;

// The back arrow at the start of a page's bar: shown while the router can go back from the
// page (a list opened from the home menu on a narrow window), hidden otherwise; a click pops.
// It finds the router of the page it sits in when it is first shown.
class PageBackArrow : public QWidget {
    Q_OBJECT
public:
    explicit PageBackArrow(QWidget *parent = nullptr);

    IconButton *button() const { return _button; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshArrow();

    IconButton *_button;
    QPointer<AppRouter> _router;
};
