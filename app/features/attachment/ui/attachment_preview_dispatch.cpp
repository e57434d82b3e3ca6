/*
 * Picks the viewer page for an attachment by its kind and opens it as a full page. Both build
 * functions end in one switch; they differ only in whether the kind is worked out from the
 * attachment or passed in. openAttachmentPreview uses the same switch with embedding off, turns a
 * null page into an exception, and otherwise waits for the opened page.
 */
#include "features/attachment/ui/attachment_preview_dispatch.h"

#include "core/model/mail_attachment.h"
#include "features/attachment/attachment_mime.h"
#include "features/attachment/viewers/ui/audio_viewer_screen.h"
#include "features/attachment/viewers/ui/csv_viewer_screen.h"
#include "features/attachment/viewers/ui/docx_viewer_screen.h"
#include "features/attachment/viewers/ui/eml_viewer_screen.h"
#include "features/attachment/viewers/ui/local_image_viewer_screen.h"
#include "features/attachment/viewers/ui/pdf_viewer_screen.h"
#include "features/attachment/viewers/ui/pptx_viewer_screen.h"
#include "features/attachment/viewers/ui/text_viewer_screen.h"
#include "features/attachment/viewers/ui/video_viewer_screen.h"
#include "features/attachment/viewers/ui/viewer_page.h"
#include "features/attachment/viewers/ui/xlsx_viewer_screen.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"

#include <QPointer>

// Each call creates a new page and passes it no parent widget, so the caller has to take charge of
// the returned pointer.
ViewerPage *buildAttachmentPreviewOfKind(AttachmentKind kind, const QString &path, const QString &title, bool embedded)
{
    ViewerArgs args{path, title, embedded};
    // There is no default case, so a compiler that checks enum switches can report a new kind that
    // is not handled. The return after the switch covers values outside the enumerators.
    switch (kind) {
    case AttachmentKind::image:
        return new LocalImageViewerScreen(args);
    case AttachmentKind::text:
    case AttachmentKind::markdown:
        return new TextViewerScreen(args, kind);
    case AttachmentKind::csv:
        return new CsvViewerScreen(args);
    case AttachmentKind::pdf:
        return new PdfViewerScreen(args);
    case AttachmentKind::eml:
        return new EmlViewerScreen(args);
    case AttachmentKind::audio:
        return new AudioViewerScreen(args);
    case AttachmentKind::video:
        return new VideoViewerScreen(args, Clock::system());
    case AttachmentKind::docx:
        return new DocxViewerScreen(args);
    case AttachmentKind::xlsx:
        return new XlsxViewerScreen(args);
    case AttachmentKind::pptx:
        return new PptxViewerScreen(args);
    case AttachmentKind::archive:
    case AttachmentKind::other:
        return nullptr;
    }
    return nullptr;
}

ViewerPage *buildAttachmentPreview(const MailAttachment &attachment, const QString &path, const QString &title,
                                   bool embedded)
{
    return buildAttachmentPreviewOfKind(AttachmentMime::kindFor(attachment), path, title, embedded);
}

// The attachment and the strings are taken by value because the coroutine frame must own them
// across the wait. The context pointer is not used after the wait.
QCoro::Task<void> openAttachmentPreview(QWidget *context, MailAttachment attachment, QString path, QString title)
{
    const AttachmentKind kind = AttachmentMime::kindFor(attachment);
    ViewerPage *page = buildAttachmentPreviewOfKind(kind, path, title, false);
    if (!page) {
        // Thrown inside a coroutine, so it reaches whoever awaits the task and not the code that
        // merely calls the function.
        throw StateError(QStringLiteral("附件预览：") + enumText(kind)
                         + QStringLiteral(" 还没有 viewer（见 AttachmentViewers.implemented）"));
    }
    auto opening = ViewerPage::openFull(context, page);
    co_await opening;
}
