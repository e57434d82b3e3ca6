#pragma once

#include "core/storage/desktop_shell.h"

#include <QPointer>

class QWidget;

// The system folder picker as a modal dialog over the main window.
class DialogFolderPicker : public FolderPicker {
public:
    explicit DialogFolderPicker(QWidget *parent = nullptr);
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;

private:
    QPointer<QWidget> _parent;
};
