/*
 * Plays a video file through a controller, with controls that hide during playback. start() checks
 * the file, makes the controller and initialises it in a detached coroutine; on success the screen
 * takes it over and buildPlayer() creates the widgets, otherwise fail() shows a message. From then
 * on the controller's value drives the display: refresh() copies it into the slider, times and
 * play button, while the button and slider send commands back to the controller. Playing, seeking
 * and showing the controls share one hide timer.
 */
#include "features/attachment/viewers/ui/video_viewer_screen.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/plain_text.h"
#include "features/attachment/viewers/ui/audio_viewer_screen.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/viewer_file.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// White at about 70% opacity (178 of 255), used by the failure views on the dark canvas.
const QColor lightGrey(255, 255, 255, 178);

// Draws the controller's latest picture in a box of the video's aspect ratio (a square while
// no size is known); a click toggles the controls.
class VideoPicture : public QWidget {
public:
    VideoPicture(VideoController *controller, std::function<void()> onTap, QWidget *parent)
        : QWidget(parent), _controller(controller), _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("video-picture"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const VideoValue value = _controller->value();
        const double ratio = value.aspectRatio > 0 ? value.aspectRatio : 1.0;
        // Fits the width first, then the height if that is too tall. In 800x600 a ratio of 16:9
        // gives 800x450 with 75 above and below; an unknown size gives 800x800, cut to 600x600
        // with 100 at each side.
        QSizeF box(width(), width() / ratio);
        if (box.height() > height())
            box = QSizeF(height() * ratio, height());
        const QRectF target((width() - box.width()) / 2, (height() - box.height()) / 2, box.width(), box.height());
        const QImage frame = _controller->frame();
        if (!frame.isNull())
            painter.drawImage(target, frame);
    }
    void mouseReleaseEvent(QMouseEvent *) override { _onTap(); }

private:
    VideoController *_controller;
    std::function<void()> _onTap;
};
} // namespace

VideoViewerScreen::VideoViewerScreen(ViewerArgs args, Clock &clock, ControllerFactory factory, QWidget *parent)
    : ViewerPage(std::move(args), Canvas::dark, parent), _clock(clock), _factory(std::move(factory))
{
    setObjectName(QStringLiteral("video-viewer"));
    if (!_factory) {
        // The clock is captured by reference and must outlive the screen.
        _factory = [&clock](const QString &path) { return std::make_unique<QtVideoController>(path, clock); };
    }
}

VideoViewerScreen::~VideoViewerScreen()
{
    // Members are destroyed before the QObject base drops its connections, so a signal sent while
    // the controller goes down could otherwise reach a half-destroyed screen.
    _hideTimer.cancel();
    if (_controller)
        disconnect(_controller.get(), nullptr, this, nullptr);
}

void VideoViewerScreen::start()
{
    if (std::optional<QString> failure = viewerFileFailure(path())) {
        fail(*failure);
        return;
    }
    // The lambda captures nothing and takes parameters, because a coroutine copies parameters into
    // its own frame, while captures would vanish with the lambda when start() returns. The holder
    // keeps the controller alive during the wait even if the page is deleted.
    auto run = [](QPointer<VideoViewerScreen> self, std::shared_ptr<std::unique_ptr<VideoController>> holder) -> QCoro::Task<void> {
        bool ready = false;
        try {
            auto initializing = (*holder)->initialize();
            co_await initializing;
            ready = true;
        } catch (...) {
        }
        if (!self)
            co_return; // the controller goes with the holder
        // _controller stays null after a failure, and the holder destroys the unused controller
        // when the coroutine ends.
        if (!ready) {
            self->fail(ViewerFailure::failed);
            co_return;
        }
        // Must come before buildPlayer(), which dereferences _controller.
        self->_controller = std::move(*holder);
        self->buildPlayer();
    };
    std::unique_ptr<VideoController> controller;
    // A factory that throws ends the same way as one that returns null.
    try {
        controller = _factory(path());
    } catch (...) {
    }
    if (!controller) {
        fail(ViewerFailure::failed);
        return;
    }
    startDetached(run(QPointer<VideoViewerScreen>(this),
                      std::make_shared<std::unique_ptr<VideoController>>(std::move(controller))));
}

void VideoViewerScreen::fail(const QString &failure)
{
    _failure = failure;
    const bool zh = chinese();
    // A playback failure has its own video message; other reasons, which come from the file check,
    // use the standard view.
    if (failure == ViewerFailure::failed)
        setContent(new ViewerMessage(QStringLiteral("videocam_off"),
                                     zh ? QStringLiteral("这个视频放不了") : QStringLiteral("Couldn't play this video"),
                                     lightGrey, QColor(Qt::white)));
    else
        setContent(standardFailureView(failure, zh, lightGrey, QColor(Qt::white)));
}

void VideoViewerScreen::buildPlayer()
{
    const bool zh = chinese();
    auto *stage = new QWidget;
    auto *column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _picture = new VideoPicture(_controller.get(), [this] { toggleControls(); }, stage);
    column->addWidget(_picture, 1);
    _controls = new QWidget(stage);
    _controls->setObjectName(QStringLiteral("video-controls"));
    // Without this the palette's Window brush, the gradient below, would not be painted.
    _controls->setAutoFillBackground(true);
    QPalette palette = _controls->palette();
    QLinearGradient fade(0, 0, 0, 1);
    // Object mode makes 0 to 1 span the widget's own height, so the fade from clear to dark
    // follows any resize.
    fade.setCoordinateMode(QGradient::ObjectMode);
    fade.setColorAt(0, QColor(0, 0, 0, 0));
    fade.setColorAt(1, QColor(0, 0, 0, 200));
    palette.setBrush(QPalette::Window, fade);
    palette.setColor(QPalette::WindowText, Qt::white);
    _controls->setPalette(palette);
    auto *row = new QHBoxLayout(_controls);
    row->setContentsMargins(8, 16, 12, 8);
    _play = new IconButton(QStringLiteral("play_arrow"), zh ? QStringLiteral("播放") : QStringLiteral("Play"),
                           QColor(Qt::white), 28, _controls);
    _play->setObjectName(QStringLiteral("video-play"));
    connect(_play, &IconButton::clicked, this, &VideoViewerScreen::togglePlay);
    row->addWidget(_play);
    _elapsed = plainLabel(QString(), _controls);
    _total = plainLabel(QString(), _controls);
    for (QLabel *label : {_elapsed, _total}) {
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: white;"));
    }
    row->addWidget(_elapsed);
    // Created after the play button and both labels: refresh() tests just the slider and relies on
    // the others existing by then.
    _slider = new PlaybackSlider(_controls);
    connect(_slider, &PlaybackSlider::shownPositionChanged, this, [this](qint64) { refresh(); });
    connect(_slider, &PlaybackSlider::released, this, [this](qint64 ms) {
        if (_controller)
            _controller->seek(ms);
        scheduleHide();
        refresh();
    });
    row->addWidget(_slider, 1);
    row->addWidget(_total);
    column->addWidget(_controls);
    // The same signal covers state and picture, so both the controls and the frame are brought up
    // to date.
    connect(_controller.get(), &VideoController::valueChanged, this, [this] {
        refresh();
        if (_picture)
            _picture->update();
    });
    setContent(stage);
    setControlsVisible(true);
    scheduleHide();
    refresh();
}

void VideoViewerScreen::refresh()
{
    if (!_controller || !_slider)
        return;
    const bool zh = chinese();
    const VideoValue value = _controller->value();
    _slider->setDuration(value.durationMs);
    _slider->setPosition(value.positionMs);
    // Read back from the slider instead of value.positionMs, so that the label agrees with the
    // position the slider shows.
    setPlainText(_elapsed, playbackTimeText(_slider->shownPosition()));
    setPlainText(_total, playbackTimeText(value.durationMs));
    _play->setIcon(Icons::icon(value.playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), Qt::white, 28));
    const QString tip = value.playing ? (zh ? QStringLiteral("暂停") : QStringLiteral("Pause"))
                                      : (zh ? QStringLiteral("播放") : QStringLiteral("Play"));
    _play->setToolTip(tip);
    _play->setAccessibleName(tip);
}

void VideoViewerScreen::togglePlay()
{
    if (!_controller)
        return;
    // Pausing cancels the countdown and brings the controls back, so they stay up while paused.
    // Playing starts a new countdown.
    if (_controller->value().playing) {
        _controller->pause();
        _hideTimer.cancel();
        setControlsVisible(true);
    } else {
        _controller->play();
        scheduleHide();
    }
    refresh();
}

void VideoViewerScreen::toggleControls()
{
    setControlsVisible(!_controlsVisible);
    // Hiding may leave a countdown pending; it would just hide the controls again, and showing
    // them replaces it.
    if (_controlsVisible)
        scheduleHide();
}

void VideoViewerScreen::scheduleHide()
{
    // Cancelling first leaves one pending timer, so a new action restarts the full delay.
    _hideTimer.cancel();
    QPointer<VideoViewerScreen> self(this);
    _hideTimer = _clock.schedule(kHideAfterMs, [self] {
        // Playback is checked when the timer fires, not when it is set, so a video that is not
        // playing by then keeps its controls.
        if (self && self->_controller && self->_controller->value().playing)
            self->setControlsVisible(false);
    });
}

void VideoViewerScreen::setControlsVisible(bool visible)
{
    _controlsVisible = visible;
    // _controls is null until buildPlayer() has run; the flag is kept either way.
    if (_controls)
        _controls->setVisible(visible);
}
