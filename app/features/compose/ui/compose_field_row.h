#pragma once

#include <QLayout>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;

// One labelled row of the compose page (sender, recipients, subject): the label in a column
// 64 wide, the field taking the rest (at least 30 high), an optional trailing control. With a
// tap action the whole row reacts to clicks, its empty parts included.
class ComposeFieldRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 64;
    static constexpr int minHeight = 30;

    ComposeFieldRow(const QString &label, QWidget *field, QWidget *trailing = nullptr,
                    std::function<void()> onTap = {}, QWidget *parent = nullptr);

    QLabel *label() const { return _label; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *_label;
    std::function<void()> _onTap;
};

// Lays its items out left to right, wrapping onto new lines (the recipient chips and input).
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> _items;
    int _gap;
};
