#pragma once

#include "features/attachment/audio_playback.h"
#include "features/attachment/viewers/ui/viewer_page.h"
#include "platform/async/subscription.h"

#include <functional>
#include <memory>

class Clock;
class IconButton;
class PlaybackSlider;
class QLabel;

// A downloaded video on black with a control bar along the bottom that hides itself 3 s after
// the last touch while the video plays. Never offered here (no video player on the target
// platform), complete for where one exists.
class VideoViewerScreen : public ViewerPage {
    Q_OBJECT
public:
    using ControllerFactory = std::function<std::unique_ptr<VideoController>(const QString &path)>;
    static constexpr qint64 kHideAfterMs = 3000;

    // Without a factory the page plays through Qt Multimedia.
    VideoViewerScreen(ViewerArgs args, Clock &clock, ControllerFactory factory = {}, QWidget *parent = nullptr);
    ~VideoViewerScreen() override;

    const QString &failure() const { return _failure; }
    bool controlsVisible() const { return _controlsVisible; }
    bool isReady() const { return _controller != nullptr; }
    IconButton *playButton() const { return _play; }
    PlaybackSlider *positionSlider() const { return _slider; }

    void togglePlay();
    // A tap on the picture.
    void toggleControls();

protected:
    void start() override;

private:
    void fail(const QString &failure);
    void buildPlayer();
    void refresh();
    void scheduleHide();
    void setControlsVisible(bool visible);

    Clock &_clock;
    ControllerFactory _factory;
    std::unique_ptr<VideoController> _controller;
    QString _failure;
    bool _controlsVisible = true;
    Subscription _hideTimer;
    QWidget *_picture = nullptr;
    QWidget *_controls = nullptr;
    IconButton *_play = nullptr;
    PlaybackSlider *_slider = nullptr;
    QLabel *_elapsed = nullptr;
    QLabel *_total = nullptr;
};
