#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

class Clock;
class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

// The state of a player as the viewers see it. `loading` is the viewer's own state before the
// file has loaded; players never report it.
enum class PlaybackState { idle, loading, playing, paused, completed };

// The audio player behind the audio page: a small interface over the platform's player, so
// the page can be driven by a fake in tests. Reports arrive as signals on the UI thread.
class SonalitePlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SonalitePlayback() override;

    // Loads the local file; playback stays where it ends, so the file can be played again.
    // Throws when the player cannot load it.
    virtual QCoro::Task<void> load(QString path) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    // Throws when the player refuses the rate.
    virtual void setRate(double rate) = 0;
    // Releases the player; nothing is reported afterwards.
    virtual void dispose() = 0;

signals:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void stateChanged(PlaybackState state);
    void completed();
};

// Failures of the players.
class PlaybackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the players wait at most for a file to load.
inline constexpr qint64 kPlayerLoadTimeoutMs = 15000;

// Loads a local file into `player` and waits: done at LoadedMedia or BufferedMedia; throws
// PlaybackError on an error, an invalid medium, no player or backend, or no load within
// kPlayerLoadTimeoutMs on `clock`.
QCoro::Task<void> loadMediaFile(QMediaPlayer *player, QString path, Clock &clock);

// Whether Qt Multimedia has a backend that can decode anything (asked once).
bool mediaBackendUsable();

// The adapter over Qt Multimedia (QMediaPlayer with a QAudioOutput). Without a usable backend
// it makes no player and every load fails.
class QtMultimediaPlayback final : public SonalitePlayback {
    Q_OBJECT
public:
    explicit QtMultimediaPlayback(Clock &clock, QObject *parent = nullptr);
    ~QtMultimediaPlayback() override;

    QCoro::Task<void> load(QString path) override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    void setRate(double rate) override;
    void dispose() override;

private:
    Clock &_clock;
    QMediaPlayer *_player = nullptr; // null without a usable backend
    QAudioOutput *_output = nullptr;
};

// The picture and the state of a video as its page shows them.
struct VideoValue {
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    bool playing = false;
    // Width / height of the picture; 0 while the player reports no size.
    double aspectRatio = 0;
};

// The video player behind the video page; a fake in tests.
class VideoController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VideoController() override;

    // Opens the file; throws when the player cannot.
    virtual QCoro::Task<void> initialize() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual VideoValue value() const = 0;
    // The latest picture; null before the first.
    virtual QImage frame() const = 0;

signals:
    void valueChanged();
};

// The controller over Qt Multimedia: frames arrive through a QVideoSink, so any widget (and an
// offscreen test) can paint them.
class QtVideoController final : public VideoController {
    Q_OBJECT
public:
    QtVideoController(QString path, Clock &clock, QObject *parent = nullptr);
    ~QtVideoController() override;

    QCoro::Task<void> initialize() override;
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    VideoValue value() const override;
    QImage frame() const override;

private:
    QString _path;
    Clock &_clock;
    QMediaPlayer *_player = nullptr; // null without a usable backend
    QAudioOutput *_output = nullptr;
    QVideoSink *_sink = nullptr;
    QImage _frame;
};
