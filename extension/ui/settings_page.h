#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// A settings page: a vertically scrolling list of blocks. Wider than 792, each block stands
// centred in a column exactly `contentWidth` wide; otherwise blocks take the full width.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int centreAbove = 792;

    explicit SettingsPage(const QList<QWidget *> &children, QMargins inset = QMargins(0, 8, 0, 40),
                          int contentWidth = 760, QWidget *parent = nullptr);

    void addChild(QWidget *child);
    bool isCentred() const { return _centred; }
    int contentWidth() const { return _contentWidth; }
    QWidget *column() const { return _column; }
    QScrollArea *scrollArea() const { return _scroll; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateColumn();

    int _contentWidth;
    bool _centred = false;
    QScrollArea *_scroll;
    QVBoxLayout *_outer;
    QHBoxLayout *_row;
    QWidget *_column;
    QVBoxLayout *_columnLayout;
};
