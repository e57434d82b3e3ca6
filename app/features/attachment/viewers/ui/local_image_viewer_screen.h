#pragma once

#include "features/attachment/viewers/ui/viewer_page.h"

#include <QImage>

class ZoomImageView;

// A downloaded image on a black canvas, zoomable between "fits" and four times "covers". The
// file is checked before decoding ("gone", "tooLarge"), and the decoder may allocate at most
// kImageAllocationLimitMb, so a small file that claims a huge picture is refused.
class LocalImageViewerScreen : public ViewerPage {
    Q_OBJECT
public:
    static constexpr int kImageAllocationLimitMb = 256;

    explicit LocalImageViewerScreen(ViewerArgs args, QWidget *parent = nullptr);

    // The zoomable view once the image decoded; null before and on failure.
    ZoomImageView *imageView() const { return _view; }
    // The failure text ("gone", "tooLarge", or "undecodable"); empty while none.
    const QString &failure() const { return _failure; }

    // Decodes a local image under the allocation limit; a null image when it cannot.
    static QImage decode(const QString &path);

protected:
    void start() override;

private:
    ZoomImageView *_view = nullptr;
    QString _failure;
};
