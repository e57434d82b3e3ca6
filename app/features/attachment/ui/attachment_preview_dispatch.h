#pragma once

#include "features/attachment/attachment_kind.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;
class ViewerPage;
struct MailAttachment;

// The viewer page of an attachment's kind, given the local path, the display name and whether
// it is embedded; null for kinds without a viewer (archive, other). The text page gets the
// kind too, since Markdown renders differently from plain text.
ViewerPage *buildAttachmentPreview(const MailAttachment &attachment, const QString &path, const QString &title,
                                   bool embedded = false);
ViewerPage *buildAttachmentPreviewOfKind(AttachmentKind kind, const QString &path, const QString &title,
                                         bool embedded = false);

// Opens the full page of the attachment over the window of `context` and completes when it is
// closed. Throws StateError "附件预览：AttachmentKind.<kind> 还没有 viewer（见
// AttachmentViewers.implemented）" when no page exists: callers test canPreview first.
QCoro::Task<void> openAttachmentPreview(QWidget *context, MailAttachment attachment, QString path, QString title);
