#pragma once

#include <QFrame>
#include <QList>
#include <QString>

class QVBoxLayout;

// What a settings group shows above its card; every part is optional.
struct SettingsGroupHeader {
    QString title;
    QString icon;
    QString description;
    QWidget *trailing = nullptr;
};

// A titled group card: an optional header row and description, then a rounded card holding
// the children at full width with a divider between each two neighbours.
class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    SettingsGroup(const SettingsGroupHeader &header, const QList<QWidget *> &children, QWidget *parent = nullptr);
    explicit SettingsGroup(const QList<QWidget *> &children, QWidget *parent = nullptr);

    void addChild(QWidget *child);
    bool hasHeaderRow() const { return _headerRow != nullptr; }
    QWidget *headerRow() const { return _headerRow; }
    QFrame *card() const { return _card; }
    int childCount() const { return int(_children.size()); }
    int dividerCount() const;

private:
    QWidget *_headerRow = nullptr;
    QFrame *_card;
    QVBoxLayout *_cardLayout;
    QList<QWidget *> _children;
};
