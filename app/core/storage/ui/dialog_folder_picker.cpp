/*
 * Runs Qt's blocking directory dialog and turns the empty path it returns on cancel into nullopt,
 * so callers never receive an empty folder.
 */
#include "core/storage/ui/dialog_folder_picker.h"

#include <QFileDialog>
#include <QWidget>

DialogFolderPicker::DialogFolderPicker(QWidget *parent) : _parent(parent) {}

QCoro::Task<std::optional<QString>> DialogFolderPicker::pickFolder(QString title)
{
    const QString folder = QFileDialog::getExistingDirectory(_parent.data(), title);
    if (folder.isEmpty())
        co_return std::nullopt;
    co_return folder;
}
