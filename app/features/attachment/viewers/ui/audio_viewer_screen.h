#pragma once

#include "features/attachment/audio_playback.h"
#include "features/attachment/viewers/ui/viewer_page.h"

#include <functional>
#include <memory>

class IconButton;
class QLabel;
class QPushButton;
class QSlider;

// "--:--" for zero or less; "m:ss", or "h:mm:ss" from an hour on.
QString playbackTimeText(qint64 ms);

// The position slider shared by the audio and video pages: 0 to the duration in ms (1 below
// 1 ms), draggable only with a duration; while dragged, reported positions are ignored.
class PlaybackSlider : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackSlider(QWidget *parent = nullptr);

    void setDuration(qint64 ms);
    // A reported position; ignored while dragging.
    void setPosition(qint64 ms);
    // The drag position while dragging, else the reported position.
    qint64 shownPosition() const;
    bool isDragging() const { return _dragging; }
    QSlider *slider() const { return _slider; }

signals:
    void shownPositionChanged(qint64 ms);
    // The user let go at `ms`.
    void released(qint64 ms);

private:
    void apply();

    QSlider *_slider;
    qint64 _duration = 0;
    qint64 _position = 0;
    bool _dragging = false;
    std::optional<qint64> _dragPosition;
};

// A downloaded audio file: play and pause, a position slider with elapsed and total time, and
// four speeds. Nothing plays by itself; a file that cannot be played says so.
class AudioViewerScreen : public ViewerPage {
    Q_OBJECT
public:
    using PlaybackFactory = std::function<std::unique_ptr<SonalitePlayback>()>;
    static constexpr double kRates[] = {0.5, 1.0, 1.5, 2.0};

    // Without a factory the page plays through Qt Multimedia.
    explicit AudioViewerScreen(ViewerArgs args, PlaybackFactory factory = {}, QWidget *parent = nullptr);
    ~AudioViewerScreen() override;

    PlaybackState state() const { return _state; }
    double rate() const { return _rate; }
    const QString &failure() const { return _failure; }
    QString elapsedText() const;
    QString durationText() const;
    IconButton *playButton() const { return _play; }
    PlaybackSlider *positionSlider() const { return _slider; }
    // The chip of a rate ("0.5x" … "2.0x"); null when the controls are not shown.
    QPushButton *rateChip(double rate) const;

    void toggle();
    void chooseRate(double rate);

protected:
    void start() override;

private:
    void fail(const QString &failure);
    void buildControls();
    void refresh();

    PlaybackFactory _factory;
    std::unique_ptr<SonalitePlayback> _playback;
    PlaybackState _state = PlaybackState::loading;
    qint64 _position = 0;
    qint64 _duration = 0;
    double _rate = 1.0;
    QString _failure;
    IconButton *_play = nullptr;
    PlaybackSlider *_slider = nullptr;
    QLabel *_elapsed = nullptr;
    QLabel *_total = nullptr;
    QList<QPushButton *> _chips;
};
