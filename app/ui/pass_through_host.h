#pragma once

#include <QWidget>

// A host that shows its child unchanged, filling itself; hosts add behaviour around a screen
// without drawing anything of their own.
class PassThroughHost : public QWidget {
    Q_OBJECT
public:
    explicit PassThroughHost(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return _child; }

private:
    QWidget *_child;
};
