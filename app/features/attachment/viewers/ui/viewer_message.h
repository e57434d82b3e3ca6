#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QWidget>

class QLabel;

// The centred message of the viewers: an icon at size 48 and the text centred below it.
// The colours follow the theme unless fixed ones are given (the dark canvas of the image and
// video pages).
class ViewerMessage : public QWidget {
    Q_OBJECT
public:
    ViewerMessage(const QString &icon, const QString &text, QWidget *parent = nullptr);
    ViewerMessage(const QString &icon, const QString &text, ThemeColor iconColor, ThemeColor textColor,
                  QWidget *parent = nullptr);

    const QString &iconName() const { return _icon; }
    QString text() const;

private:
    QString _icon;
    QLabel *_text;
};

// The standard failure views every viewer shares: "tooLarge" (file_present, "can't be
// previewed in-app") and, for any other failure text, "gone" (error_outline, "no longer on
// disk"). Players and readers with failures of their own check for them before calling this.
ViewerMessage *standardFailureView(const QString &failure, bool chinese, QWidget *parent = nullptr);
ViewerMessage *standardFailureView(const QString &failure, bool chinese, ThemeColor iconColor, ThemeColor textColor,
                                   QWidget *parent = nullptr);
