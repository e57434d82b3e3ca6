#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class AttachmentLauncher;
class MessageArea;
class QWidget;

// The texts shared by the sheet and the saved notice.
namespace AttachmentTexts {
QString cannotOpen(bool chinese);
QString confirmRun(bool chinese, const QString &name);
} // namespace AttachmentTexts

// Opens a file with the system's program for it. A program or script (by its path and MIME
// type) is opened only after the user confirms over `owner`; nullopt when the user declined
// (nothing starts), else whether the system opened it.
QCoro::Task<std::optional<bool>> openAttachmentFile(QWidget *owner, std::shared_ptr<AttachmentLauncher> launcher,
                                                    QString path, QString mimeType, QString name, bool chinese);

// The notice after "Save as": "Saved to <path>" for 10 s with "Show in Explorer" and "Open";
// failures of either come back as short notices on the same message area.
namespace AttachmentSavedToast {
inline constexpr int kDurationMs = 10000;
// Does nothing without a message area.
void show(bool chinese, MessageArea *area, const QString &mimeType, const QString &savedPath,
          std::shared_ptr<AttachmentLauncher> launcher, QWidget *owner);
QString revealLabel(bool chinese);
} // namespace AttachmentSavedToast
