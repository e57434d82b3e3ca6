#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

// The footer strip of the CSV and text pages: notes joined by " · " across the width and an
// optional button at the right end. With neither it takes no space.
class ViewerFooter : public QWidget {
    Q_OBJECT
public:
    ViewerFooter(const QStringList &notes, QWidget *button = nullptr, QWidget *parent = nullptr);

    const QStringList &notes() const { return _notes; }

private:
    QStringList _notes;
};

// The shared note texts.
namespace ViewerNotes {
QString unusualEncoding(bool chinese, const QString &label);
QString textCut(bool chinese);
} // namespace ViewerNotes
