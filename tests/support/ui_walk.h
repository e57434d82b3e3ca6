#pragma once

// What a person does with dialogs and sees on screen, for widget tests on the offscreen
// platform (header only: the tests that include it link Qt Widgets).

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

// The file dialog on screen (Qt's own widget dialog), or null.
inline QFileDialog *shownFileDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Types `name` (a file of the folder the dialog shows) into the dialog's file name field and
// presses Enter for Open, as a person does. The completion list that typing may bring up (once the
// folder has been read) is closed with Escape first. True once the dialog has closed.
inline bool chooseInFileDialog(QFileDialog *dialog, const QString &fileName)
{
    if (!dialog)
        return false;
    QPointer<QFileDialog> shown(dialog);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!name || !buttons)
        return false;
    name->setFocus();
    QTest::keyClicks(name, fileName);
    for (int attempt = 0; attempt < 100 && shown && shown->isVisible(); ++attempt) {
        QTest::qWait(20);
        QAbstractItemView *popup = name->completer() ? name->completer()->popup() : nullptr;
        if (popup && popup->isVisible()) {
            // The completion list offers the file: a click takes it.
            QAbstractItemModel *model = popup->model();
            for (int row = 0; model && row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                if (index.data().toString() == fileName) {
                    QTest::mouseClick(popup->viewport(), Qt::LeftButton, Qt::NoModifier, popup->visualRect(index).center());
                    break;
                }
            }
            if (popup->isVisible())
                QTest::keyClick(popup, Qt::Key_Escape);
            continue;
        }
        QPushButton *open = buttons->button(QDialogButtonBox::Open);
        if (open && open->isEnabled())
            QTest::keyClick(name, Qt::Key_Return); // the default button: Open
    }
    return !shown || !shown->isVisible();
}

// What the window last put on screen in `widget`'s place (the offscreen platform keeps it).
inline QImage onScreen(QWidget *widget)
{
    QWidget *window = widget->window();
    QScreen *screen = window->screen();
    if (!screen || !window->windowHandle())
        return {};
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    QImage image = screen->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height()).toImage();
    return image.convertToFormat(QImage::Format_RGB32);
}

// How many pixels of `image` stand out from its background (the colour of its last pixel):
// text or pictures drawn there.
inline int inkPixels(const QImage &image)
{
    if (image.isNull())
        return 0;
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(background)), std::abs(qGreen(p) - qGreen(background)),
                          std::abs(qBlue(p) - qBlue(background))}) > 64)
                ++ink;
        }
    }
    return ink;
}
