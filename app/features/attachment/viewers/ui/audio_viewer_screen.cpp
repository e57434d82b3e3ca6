/*
 * Plays one audio file in a viewer page with a seek slider, time labels, a play button and rate
 * chips. Starting checks the file, creates the playback object, connects its signals, builds the
 * controls and then loads the file in a detached coroutine. Playback signals and user actions
 * update the position, duration, state and rate held by the page, and refresh() copies these into
 * the widgets. A failure replaces the controls with a message and turns refresh() and toggle()
 * into no-ops. While the user drags the slider, its own drag position takes precedence over the
 * one reported by playback.
 */
#include "features/attachment/viewers/ui/audio_viewer_screen.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/viewer_file.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <climits>

// Zero and negative times both become dashes, so an elapsed time of 0 shows them as well.
// Fractions of a second are cut off: 65,999 ms gives "1:05", and 3,725,000 ms gives "1:02:05".
QString playbackTimeText(qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("--:--");
    const qint64 seconds = ms / 1000;
    const qint64 h = seconds / 3600;
    // Minutes wrap at 60 because the hours are shown separately: 3725 s is 62 minutes, shown as 1
    // hour and 02.
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// A drag runs from press to release. Moves only announce the shown position; the target to seek to
// is announced once, on release.
PlaybackSlider::PlaybackSlider(QWidget *parent) : QWidget(parent), _slider(new QSlider(Qt::Horizontal, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_slider);
    _slider->setObjectName(QStringLiteral("playback-slider"));
    _slider->setAccessibleName(QStringLiteral("Position"));
    _slider->setTracking(true);
    connect(_slider, &QSlider::sliderPressed, this, [this] {
        // Without a known duration there is nothing to seek in, so no drag begins, and the move
        // and release handlers then ignore their signals.
        if (_duration < 1)
            return;
        _dragging = true;
        _dragPosition = _slider->value();
    });
    connect(_slider, &QSlider::sliderMoved, this, [this](int value) {
        if (!_dragging)
            return;
        _dragPosition = value;
        emit shownPositionChanged(value);
    });
    connect(_slider, &QSlider::sliderReleased, this, [this] {
        if (!_dragging)
            return;
        const qint64 at = _dragPosition.value_or(_slider->value());
        // The drag state ends before apply(), which leaves the handle alone during a drag, and the
        // signal goes out last so that listeners already read the new position.
        _dragging = false;
        _dragPosition.reset();
        _position = at;
        apply();
        emit released(at);
    });
    apply();
}

void PlaybackSlider::setDuration(qint64 ms)
{
    _duration = ms;
    apply();
}

void PlaybackSlider::setPosition(qint64 ms)
{
    // Reports from playback are dropped during a drag; otherwise they would pull the handle away
    // from the pointer.
    if (_dragging)
        return;
    _position = ms;
    apply();
}

qint64 PlaybackSlider::shownPosition() const
{
    return _dragging && _dragPosition ? *_dragPosition : _position;
}

void PlaybackSlider::apply()
{
    // An unknown duration still gets a range of 0 to 1, with the slider disabled.
    const qint64 upper = _duration < 1 ? 1 : _duration;
    // Keeps range and value changes made here from being emitted as slider signals.
    const QSignalBlocker blocker(_slider);
    _slider->setEnabled(_duration >= 1);
    // QSlider works in int, so a longer duration is cut to INT_MAX milliseconds.
    _slider->setRange(0, int(qMin<qint64>(upper, INT_MAX)));
    if (!_dragging)
        _slider->setValue(int(qBound<qint64>(0, _position, upper)));
}

AudioViewerScreen::AudioViewerScreen(ViewerArgs args, PlaybackFactory factory, QWidget *parent)
    : ViewerPage(std::move(args), Canvas::themed, parent), _factory(std::move(factory))
{
    setObjectName(QStringLiteral("audio-viewer"));
    // A caller may pass an empty factory to get Qt Multimedia playback on the system clock.
    if (!_factory)
        _factory = [] { return std::make_unique<QtMultimediaPlayback>(Clock::system()); };
}

AudioViewerScreen::~AudioViewerScreen()
{
    if (_playback) {
        // Disconnected before dispose() so that signals raised while shutting down can't reach
        // handlers of a page that is being destroyed.
        disconnect(_playback.get(), nullptr, this, nullptr);
        _playback->dispose();
    }
}

void AudioViewerScreen::start()
{
    if (std::optional<QString> failure = viewerFileFailure(path())) {
        fail(*failure);
        return;
    }
    // A factory that throws leaves the pointer null and ends in the same failure as one that
    // returns null.
    try {
        _playback = _factory();
    } catch (...) {
    }
    if (!_playback) {
        fail(ViewerFailure::failed);
        return;
    }
    // Connected before loading starts, so a duration or state reported during the load isn't
    // missed. The handlers test the slider because fail() clears it.
    SonalitePlayback *playback = _playback.get();
    connect(playback, &SonalitePlayback::positionChanged, this, [this](qint64 ms) {
        _position = ms;
        if (_slider)
            _slider->setPosition(ms);
        refresh();
    });
    connect(playback, &SonalitePlayback::durationChanged, this, [this](qint64 ms) {
        _duration = ms;
        refresh();
    });
    connect(playback, &SonalitePlayback::stateChanged, this, [this](PlaybackState state) {
        _state = state;
        refresh();
    });
    connect(playback, &SonalitePlayback::completed, this, [this] {
        _state = PlaybackState::completed;
        // Moves the position to the full duration, so the handle and the elapsed time end there
        // even if the last position report came earlier.
        _position = _duration;
        if (_slider)
            _slider->setPosition(_position);
        refresh();
    });
    buildControls();
    // The lambda captures nothing because its closure is gone once start() returns, while the
    // coroutine may still be suspended. What it needs is passed as parameters, which live in the
    // coroutine frame.
    auto run = [](QPointer<AudioViewerScreen> self, SonalitePlayback *playback, QString path) -> QCoro::Task<void> {
        bool loaded = false;
        try {
            auto loading = playback->load(path);
            co_await loading;
            loaded = true;
        } catch (...) {
        }
        // The page may have been destroyed during the load; the QPointer is then null and the
        // result is dropped.
        if (!self)
            co_return;
        if (!loaded) {
            self->fail(ViewerFailure::failed);
            co_return;
        }
        // Leaving the loading state is what lets refresh() enable the play button.
        self->_state = PlaybackState::paused;
        self->refresh();
    };
    startDetached(run(QPointer<AudioViewerScreen>(this), playback, path()));
}

// Sets the failure and clears the widget pointers before replacing the content, so later playback
// signals don't touch the old controls. Just the playback failure has its own message here; the
// other kinds use the shared view.
void AudioViewerScreen::fail(const QString &failure)
{
    _failure = failure;
    _play = nullptr;
    _slider = nullptr;
    _elapsed = nullptr;
    _total = nullptr;
    _chips.clear();
    const bool zh = chinese();
    if (failure == ViewerFailure::failed)
        setContent(new ViewerMessage(QStringLiteral("volume_off"), zh ? QStringLiteral("这台机器放不了这个文件")
                                                                      : QStringLiteral("Couldn't play this file on this system")));
    else
        setContent(standardFailureView(failure, zh));
}

void AudioViewerScreen::buildControls()
{
    const bool zh = chinese();
    auto *outer = new QWidget;
    auto *center = new QHBoxLayout(outer);
    auto *columnBox = new QWidget(outer);
    columnBox->setMaximumWidth(520);
    center->addWidget(columnBox);
    auto *column = new QVBoxLayout(columnBox);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new IconView(QStringLiteral("audiotrack"), 72, ColorRole::primary), 0, Qt::AlignHCenter);
    QLabel *name = plainLabel(title());
    name->setObjectName(QStringLiteral("audio-title"));
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignCenter);
    applyTextStyle(name, TextStyle::titleMedium);
    KitTheme::bindColor(name, ColorRole::onSurface);
    // Limits a wrapped title to two lines of its font plus 2 pixels, so the style has to be
    // applied before this is measured.
    name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 2);
    column->addWidget(name);
    _slider = new PlaybackSlider(columnBox);
    // Dragging updates the elapsed label without seeking; playback seeks once, when the handle is
    // released.
    connect(_slider, &PlaybackSlider::shownPositionChanged, this, [this](qint64) { refresh(); });
    connect(_slider, &PlaybackSlider::released, this, [this](qint64 ms) {
        _position = ms;
        if (_playback)
            _playback->seek(ms);
        refresh();
    });
    column->addWidget(_slider);
    auto *times = new QHBoxLayout();
    _elapsed = plainLabel(QString(), columnBox);
    _elapsed->setObjectName(QStringLiteral("audio-elapsed"));
    _total = plainLabel(QString(), columnBox);
    _total->setObjectName(QStringLiteral("audio-total"));
    for (QLabel *label : {_elapsed, _total}) {
        applyTextStyle(label, TextStyle::bodySmall);
        KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    }
    times->addWidget(_elapsed);
    times->addStretch(1);
    times->addWidget(_total);
    column->addLayout(times);
    _play = new IconButton(QStringLiteral("play_arrow"), zh ? QStringLiteral("播放") : QStringLiteral("Play"),
                           ColorRole::onPrimary, 36, columnBox);
    _play->setObjectName(QStringLiteral("audio-play"));
    _play->setFixedSize(64, 64);
    KitTheme::watch(_play, [play = _play](const ThemeData &theme) {
        // The radius of 32 is half of the fixed 64 pixel size, which makes the button round.
        play->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 32px; }")
                                .arg(cssColor(theme.color(ColorRole::primary))));
    });
    connect(_play, &IconButton::clicked, this, &AudioViewerScreen::toggle);
    column->addWidget(_play, 0, Qt::AlignHCenter);
    auto *rates = new QHBoxLayout();
    rates->addStretch(1);
    QLabel *speed = plainLabel(zh ? QStringLiteral("倍速") : QStringLiteral("Speed"), columnBox);
    applyTextStyle(speed, TextStyle::bodySmall);
    KitTheme::bindColor(speed, ColorRole::onSurfaceVariant);
    rates->addWidget(speed);
    for (double rate : kRates) {
        QPushButton *chip = makeButton(ButtonVariant::outlined, QString::number(rate, 'f', 1) + u'x', {}, columnBox);
        chip->setObjectName(QStringLiteral("audio-rate"));
        chip->setCheckable(true);
        // The chosen rate is filled like a selected chip.
        KitTheme::watch(chip, [chip](const ThemeData &theme) {
            setButtonStyleSheet(chip, QStringLiteral("QPushButton[kitButton]:checked { background: %1; color: %2; border-color: %1; }")
                                    .arg(cssColor(theme.color(ColorRole::secondaryContainer)),
                                         cssColor(theme.color(ColorRole::onSecondaryContainer))));
        });
        // A click toggles a checkable button by itself. The refresh() in chooseRate() then sets
        // the checks from the chosen rate, so clicking the selected chip again leaves it checked.
        connect(chip, &QPushButton::clicked, this, [this, rate] { chooseRate(rate); });
        rates->addWidget(chip);
        _chips << chip;
    }
    rates->addStretch(1);
    column->addLayout(rates);
    column->addStretch(1);
    setContent(outer);
    // Fills the labels and the button state, which are still blank after construction.
    refresh();
}

// Finds a chip by its text, so the format must match the one in buildControls(): 1.5 looks for
// "1.5x". Null when no chip has that text, or after a failure has cleared the list.
QPushButton *AudioViewerScreen::rateChip(double rate) const
{
    const QString label = QString::number(rate, 'f', 1) + u'x';
    for (QPushButton *chip : _chips)
        if (chip->text() == label)
            return chip;
    return nullptr;
}

// Follows the handle during a drag, and falls back to the last known position when there is no
// slider.
QString AudioViewerScreen::elapsedText() const
{
    return playbackTimeText(_slider ? _slider->shownPosition() : _position);
}

QString AudioViewerScreen::durationText() const
{
    return playbackTimeText(_duration);
}

// Brings the widgets in line with the page's fields. It can be called at any time, since it
// returns early before the controls exist and after a failure.
void AudioViewerScreen::refresh()
{
    if (!_failure.isEmpty() || !_slider)
        return;
    const bool zh = chinese();
    _slider->setDuration(_duration);
    setPlainText(_elapsed, elapsedText());
    setPlainText(_total, durationText());
    const bool playing = _state == PlaybackState::playing;
    _play->setIcon(Icons::icon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"),
                               KitTheme::theme().color(ColorRole::onPrimary), 36));
    const QString tip = playing ? (zh ? QStringLiteral("暂停") : QStringLiteral("Pause"))
                                : (zh ? QStringLiteral("播放") : QStringLiteral("Play"));
    _play->setToolTip(tip);
    _play->setAccessibleName(tip);
    _play->setEnabled(_state != PlaybackState::loading);
    for (QPushButton *chip : _chips)
        chip->setChecked(chip->text() == QString::number(_rate, 'f', 1) + u'x');
}

// Pauses when playing and plays otherwise. The new state isn't set here; it arrives through the
// stateChanged signal.
void AudioViewerScreen::toggle()
{
    if (!_playback || !_failure.isEmpty())
        return;
    try {
        if (_state == PlaybackState::playing) {
            _playback->pause();
        } else {
            // After completion the position stands at the end, so playback and slider both go back
            // to 0 before playing again.
            if (_state == PlaybackState::completed) {
                _playback->seek(0);
                _position = 0;
                if (_slider)
                    _slider->setPosition(0);
            }
            _playback->play();
        }
    } catch (...) {
        fail(ViewerFailure::failed);
        return;
    }
    refresh();
}

void AudioViewerScreen::chooseRate(double rate)
{
    if (!_playback)
        return;
    // Stored before the call that may throw, so refresh() marks this chip in either case.
    _rate = rate;
    try {
        _playback->setRate(rate);
    } catch (...) {
        // A refused rate stays shown as chosen.
    }
    refresh();
}
