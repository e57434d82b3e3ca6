/*
 * Checks a picture file, decodes it and shows it in a zoomable view, or a failure message in its
 * place. start() stops at the first step that fails, so _view is set only after a successful
 * decode and _failure only after a failed check or decode.
 */
#include "features/attachment/viewers/ui/local_image_viewer_screen.h"

#include "extension/ui/kit/plain_text.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/ui/zoom_image_view.h"
#include "features/attachment/viewers/viewer_file.h"

#include <QImageReader>
#include <QLabel>

namespace {
const QColor lightGrey(255, 255, 255, 178);
}

LocalImageViewerScreen::LocalImageViewerScreen(ViewerArgs args, QWidget *parent)
    : ViewerPage(std::move(args), Canvas::dark, parent)
{
    setObjectName(QStringLiteral("local-image-viewer"));
}

QImage LocalImageViewerScreen::decode(const QString &path)
{
    // The limit is static in Qt, so it holds for each QImageReader in the process, and it must be
    // set before read(). At 4 bytes a pixel, 8000 x 8000 needs 244 MiB and passes; 10000 x 10000
    // needs 381 MiB and gives a null image.
    QImageReader::setAllocationLimit(kImageAllocationLimitMb);
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo taken sideways stands upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    return image;
}

void LocalImageViewerScreen::start()
{
    if (std::optional<QString> failure = viewerFileFailure(path())) {
        _failure = *failure;
        setContent(standardFailureView(_failure, chinese(), lightGrey, lightGrey));
        return;
    }
    const QImage image = decode(path());
    if (image.isNull()) {
        _failure = QStringLiteral("undecodable");
        // Chinese in both languages of the interface.
        QLabel *label = plainLabel(QStringLiteral("图片打不开"));
        label->setObjectName(QStringLiteral("image-undecodable"));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 178); background: black;"));
        setContent(label);
        return;
    }
    _view = new ZoomImageView(image);
    setContent(_view);
}
