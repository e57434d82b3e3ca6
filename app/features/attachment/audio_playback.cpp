/*
 * Plays local audio and video files through Qt Multimedia behind the SonalitePlayback and
 * VideoController interfaces. Both classes create a player only when the media backend is usable,
 * and both load through loadMediaFile(), which waits for a LoadWatch to report success, failure or
 * a timeout. Player signals are then passed on as the interface's own. Without a backend, loading
 * fails with a PlaybackError; after that the audio controls throw too, while the video controls do
 * nothing.
 */
#include "features/attachment/audio_playback.h"

#include "platform/async/clock.h"
#include "platform/async/subscription.h"

#include <QAudioOutput>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

SonalitePlayback::~SonalitePlayback() = default;
VideoController::~VideoController() = default;

namespace {
// Collects the outcome of one load: the first of loaded, failed and timed out wins.
class LoadWatch : public QObject {
    Q_OBJECT
public:
    // The player is the parent, so the watch is deleted with it if loading is cut short.
    LoadWatch(QMediaPlayer *player, Clock &clock) : QObject(player)
    {
        connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                finish(QString());
            else if (status == QMediaPlayer::InvalidMedia)
                finish(QStringLiteral("invalid medium"));
        });
        connect(player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
            finish(text.isEmpty() ? QStringLiteral("player error") : text);
        });
        // The timer callback may run after the watch is gone, so it holds a QPointer instead of
        // `this`.
        QPointer<LoadWatch> self(this);
        _timer = clock.schedule(kPlayerLoadTimeoutMs, [self] {
            if (self)
                self->finish(QStringLiteral("no load in time"));
        });
    }

    bool isDone() const { return _done; }
    const QString &failure() const { return _failure; }

    // An empty `failure` means success. Later calls are ignored, so an error after a successful
    // load does not change the outcome.
    void finish(const QString &failure)
    {
        if (_done)
            return;
        _done = true;
        _failure = failure;
        _timer.cancel();
        // Emitted last, because the waiting coroutine may resume inside this call and read the
        // outcome.
        emit done();
    }

signals:
    void done();

private:
    Subscription _timer;
    bool _done = false;
    QString _failure;
};
} // namespace

// Failures reach the caller as a PlaybackError when the task is awaited. `path` is held by value
// for the length of the wait, but `clock` and `player` are not owned here.
QCoro::Task<void> loadMediaFile(QMediaPlayer *player, QString path, Clock &clock)
{
    if (!player || !player->isAvailable())
        throw PlaybackError("no media backend");
    player->setSource(QUrl::fromLocalFile(path));
    QPointer<LoadWatch> watch = new LoadWatch(player, clock);
    // The source is set before the watch is connected, so a status reached in between sends it no
    // signal. Without this look at the present state, such a load could wait until the timeout.
    const QMediaPlayer::MediaStatus status = player->mediaStatus();
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
        watch->finish(QString());
    else if (status == QMediaPlayer::InvalidMedia || player->error() != QMediaPlayer::NoError)
        watch->finish(QStringLiteral("invalid medium"));
    // When the outcome is already known, done() has been emitted and will not come again, so
    // waiting for it would not end.
    if (!watch->isDone())
        co_await qCoro(watch.data(), &LoadWatch::done);
    // The watch disappears with its player, so a null pointer means the player was destroyed
    // during the wait.
    if (!watch)
        throw PlaybackError("player released");
    const QString failure = watch->failure();
    // Deleted later and not at once, since this code may be running inside the watch's own signal.
    watch->deleteLater();
    if (!failure.isEmpty())
        throw PlaybackError(failure.toStdString());
}

bool mediaBackendUsable()
{
    // Qt's GStreamer backend crashes when it builds a player without GStreamer's base
    // plugins; without them (or any other backend) it offers no decoder either, so a backend
    // that cannot decode anything is not asked for a player at all.
    static const bool usable = !QMediaFormat().supportedAudioCodecs(QMediaFormat::Decode).isEmpty();
    return usable;
}

QtMultimediaPlayback::QtMultimediaPlayback(Clock &clock, QObject *parent) : SonalitePlayback(parent), _clock(clock)
{
    // The object is still usable without a backend: `_player` stays null, and the other methods
    // test for that.
    if (!mediaBackendUsable())
        return;
    _player = new QMediaPlayer(this);
    _output = new QAudioOutput(this);
    _player->setAudioOutput(_output);
    connect(_player, &QMediaPlayer::positionChanged, this, &SonalitePlayback::positionChanged);
    connect(_player, &QMediaPlayer::durationChanged, this, &SonalitePlayback::durationChanged);
    connect(_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        switch (state) {
        case QMediaPlayer::PlayingState: emit stateChanged(PlaybackState::playing); break;
        case QMediaPlayer::PausedState: emit stateChanged(PlaybackState::paused); break;
        case QMediaPlayer::StoppedState: emit stateChanged(PlaybackState::idle); break;
        }
    });
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // The end of the file is reported by its own signal, so listeners can tell it from a stop,
        // which arrives as idle.
        if (status == QMediaPlayer::EndOfMedia)
            emit completed();
    });
}

QtMultimediaPlayback::~QtMultimediaPlayback() = default;

// With no player, the error arrives through the returned task and not from this call.
QCoro::Task<void> QtMultimediaPlayback::load(QString path)
{
    return loadMediaFile(_player, std::move(path), _clock);
}

void QtMultimediaPlayback::play()
{
    if (!_player)
        throw PlaybackError("no media backend");
    _player->play();
}

void QtMultimediaPlayback::pause()
{
    if (!_player)
        throw PlaybackError("no media backend");
    _player->pause();
}

void QtMultimediaPlayback::seek(qint64 positionMs)
{
    if (!_player)
        throw PlaybackError("no media backend");
    _player->setPosition(positionMs);
}

void QtMultimediaPlayback::setRate(double rate)
{
    if (!_player)
        throw PlaybackError("no media backend");
    _player->setPlaybackRate(rate);
    // The setter returns nothing, so the rate is read back to find out whether the backend
    // accepted it.
    if (!qFuzzyCompare(_player->playbackRate(), rate))
        throw PlaybackError("rate refused");
}

// Disconnecting first keeps the stop and the cleared source from reaching listeners as state
// changes. The connections come from the constructor and are not made again, so this object sends
// no more player signals afterwards.
void QtMultimediaPlayback::dispose()
{
    if (!_player)
        return;
    disconnect(_player, nullptr, this, nullptr);
    _player->stop();
    _player->setSource(QUrl());
}

QtVideoController::QtVideoController(QString path, Clock &clock, QObject *parent)
    : VideoController(parent), _path(std::move(path)), _clock(clock)
{
    if (!mediaBackendUsable())
        return;
    _player = new QMediaPlayer(this);
    _output = new QAudioOutput(this);
    _sink = new QVideoSink(this);
    _player->setAudioOutput(_output);
    _player->setVideoSink(_sink);
    // The latest frame is kept as an image before the signal goes out, so a listener calling
    // frame() gets the new picture.
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        _frame = frame.toImage();
        emit valueChanged();
    });
    connect(_player, &QMediaPlayer::positionChanged, this, &VideoController::valueChanged);
    connect(_player, &QMediaPlayer::durationChanged, this, &VideoController::valueChanged);
    connect(_player, &QMediaPlayer::playbackStateChanged, this, &VideoController::valueChanged);
}

QtVideoController::~QtVideoController()
{
    if (!_player)
        return;
    // The sink and the player are children, deleted after this class's own members. Disconnecting
    // now prevents a late frame or the stop below from calling into a half-destroyed object.
    disconnect(_sink, nullptr, this, nullptr);
    disconnect(_player, nullptr, this, nullptr);
    _player->stop();
}

QCoro::Task<void> QtVideoController::initialize()
{
    // The path is copied and not moved, so initialize() can be called again.
    return loadMediaFile(_player, _path, _clock);
}

void QtVideoController::play()
{
    if (_player)
        _player->play();
}

void QtVideoController::pause()
{
    if (_player)
        _player->pause();
}

void QtVideoController::seek(qint64 positionMs)
{
    if (_player)
        _player->setPosition(positionMs);
}

// Gives a snapshot read from the player at the time of the call, or the default value when there
// is no player.
VideoValue QtVideoController::value() const
{
    VideoValue value;
    if (!_player)
        return value;
    value.positionMs = _player->position();
    value.durationMs = _player->duration();
    value.playing = _player->playbackState() == QMediaPlayer::PlayingState;
    const QSize size = _sink->videoSize();
    // Before a video size is known the ratio is 0, which also avoids dividing by zero; 1920 by
    // 1080 gives about 1.78.
    value.aspectRatio = size.isEmpty() ? 0 : double(size.width()) / size.height();
    return value;
}

QImage QtVideoController::frame() const
{
    return _frame;
}

#include "audio_playback.moc"
