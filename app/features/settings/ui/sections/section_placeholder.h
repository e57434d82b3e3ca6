#pragma once

#include <QWidget>

// Stands for a settings body that is not built yet and names the view that will replace it.
class SectionPlaceholder : public QWidget {
    Q_OBJECT
public:
    SectionPlaceholder(const QString &title, const QString &view, QWidget *parent = nullptr);

    QString viewName() const { return _view; }

private:
    QString _view;
};
