#pragma once

#include <QPointer>
#include <QWidget>

// Keeps a shown container hidden while its children are replaced, and shows it again when it
// goes out of scope. A widget put into the layout of a shown container is shown later, on its
// own, and each one shown lays the container out again (a wrapping label is measured again
// each time); put in while the container is hidden, they all show with it, in one layout.
class BuiltHidden {
public:
    explicit BuiltHidden(QWidget *container);
    ~BuiltHidden();
    BuiltHidden(const BuiltHidden &) = delete;
    BuiltHidden &operator=(const BuiltHidden &) = delete;

private:
    QPointer<QWidget> _container;  // hidden here, shown again at the end; none: was not shown
};
