#pragma once

#include <QWidget>

class IconButton;
class QHBoxLayout;
class QLabel;

// The top bar of a full page: an optional back button, the title (with an optional second
// line in small muted text) and actions on the right. 56 logical pixels high.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle); // hidden when empty
    void setBackVisible(bool visible);
    void addAction(QWidget *action);

    IconButton *backButton() const { return _back; }
    QLabel *titleLabel() const { return _title; }
    QLabel *subtitleLabel() const { return _subtitle; }

signals:
    void backPressed();

private:
    IconButton *_back;
    QLabel *_title;
    QLabel *_subtitle;
    QHBoxLayout *_actions;
};
