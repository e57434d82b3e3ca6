/*
 * Builds the small widgets that a push settings page is put together from: tinted notices, values
 * with a copy button, tappable rows, a collapsible block and step dots. Callers push state in
 * through constructors and setters, and each widget then updates its own labels or repaints.
 * Colours are chosen as theme roles and resolved through KitTheme, so notice boxes and dots
 * register a watcher instead of storing a colour. A relay check result is turned into a plain
 * column of notices, built afresh on each call.
 */
#include "features/settings/ui/push/push_views.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/settings/push_relay_facts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
// The info tone leaves the switch and takes the final return, which also covers a value outside
// the enum. With no default label, a compiler can still warn when a new tone is not handled here.
ColorRole containerOf(PushTone tone)
{
    switch (tone) {
    case PushTone::ok:
        return ColorRole::primaryContainer;
    case PushTone::warn:
        return ColorRole::errorContainer;
    case PushTone::info:
        break;
    }
    return ColorRole::surfaceContainerHighest;
}

// Must stay paired with containerOf(): each tone's text and icon colour is the counterpart of its
// fill, so changing one mapping alone can cost contrast.
ColorRole foregroundOf(PushTone tone)
{
    switch (tone) {
    case PushTone::ok:
        return ColorRole::onPrimaryContainer;
    case PushTone::warn:
        return ColorRole::onErrorContainer;
    case PushTone::info:
        break;
    }
    return ColorRole::onSurfaceVariant;
}

// Blends each channel linearly, alpha included: t = 0 gives a, t = 1 gives b, and red 0.2 towards
// 0.8 at t = 0.5 gives 0.5. Callers keep t within 0 to 1.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
} // namespace

// ---- PushNotice ---------------------------------------------------------------------------------

PushNotice::PushNotice(const QString &icon, const QString &text, PushTone tone, QWidget *parent)
    : QWidget(parent), _icon(icon), _tone(tone)
{
    setObjectName(QStringLiteral("push-notice"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("pushNoticeBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(box);
    const ColorRole fill = containerOf(tone);
    // The role is captured rather than a colour, so each theme passed in yields its own fill. The
    // selector names the box because QLabel is itself a QFrame; a bare QFrame rule would also give
    // the text label a background and rounded corners.
    KitTheme::watch(box, [box, fill](const ThemeData &c) {
        box->setStyleSheet(QStringLiteral("QFrame#pushNoticeBox { background: %1; border-radius: 12px; }")
                               .arg(cssColor(c.color(fill))));
    });
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    // Top alignment keeps the icon beside the first line when the text wraps.
    row->addWidget(new IconView(icon, 20, foregroundOf(tone), box), 0, Qt::AlignTop);
    _label = plainLabel(text, box, 1.4);
    _label->setWordWrap(true);
    applyTextStyle(_label, TextStyle::bodyMedium);
    KitTheme::bindColor(_label, foregroundOf(tone));
    row->addWidget(_label, 1, Qt::AlignTop);
}

QString PushNotice::text() const
{
    return plainTextOf(_label);
}

// ---- PushCopyRow --------------------------------------------------------------------------------

PushCopyRow::PushCopyRow(const QString &label, const QString &emptyText, const QString &copyLabel,
                         std::function<void(QString)> onCopy, bool secret, QWidget *parent)
    : QWidget(parent), _label(label), _emptyText(emptyText), _secret(secret)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(4);
    auto *title = plainLabel(label, this);
    applyTextStyle(title, TextStyle::labelMedium);
    KitTheme::bindColor(title, ColorRole::onSurfaceVariant);
    column->addWidget(title);
    auto *line = new QHBoxLayout();
    line->setSpacing(6);
    _shown = plainLabel(QString(), this);
    _shown->setObjectName(QStringLiteral("push-copy-value"));
    _shown->setFont(monospaceFont(13));
    _shown->setWordWrap(true);
    _shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Caps the value at two lines plus 4 pixels, so a line spacing of 17 gives 38. The font has to
    // be set before this, as its metrics are read here. A longer value is cut off on screen only;
    // copying still passes all of it.
    _shown->setMaximumHeight(_shown->fontMetrics().lineSpacing() * 2 + 4);
    line->addWidget(_shown, 1);
    // Only a secret row gets the eye button, which is why refresh() tests the pointer before using
    // it.
    if (secret) {
        _eye = new IconButton(QStringLiteral("visibility"), label, ColorRole::onSurfaceVariant, 18, this);
        _eye->setObjectName(QStringLiteral("push-copy-eye"));
        connect(_eye, &IconButton::clicked, this, [this] {
            _revealed = !_revealed;
            refresh();
        });
        line->addWidget(_eye);
    }
    _copy = makeButton(ButtonVariant::text, copyLabel, QStringLiteral("content_copy"), this);
    _copy->setObjectName(QStringLiteral("push-copy-button"));
    // Reads _value at the time of the click, so the handler gets the current, unmasked value even
    // while bullets are shown. The test matters because calling an empty std::function throws.
    connect(_copy, &QPushButton::clicked, this, [this, onCopy = std::move(onCopy)] {
        if (onCopy)
            onCopy(_value);
    });
    line->addWidget(_copy);
    column->addLayout(line);
    _empty = plainLabel(emptyText, this);
    _empty->setWordWrap(true);
    applyTextStyle(_empty, TextStyle::bodySmall);
    KitTheme::bindColor(_empty, ColorRole::onSurfaceVariant);
    column->addWidget(_empty);
    // No value is set yet, so this first pass shows the empty text and hides the value and its
    // buttons.
    refresh();
}

void PushCopyRow::setValue(const QString &value)
{
    if (value == _value)
        return;
    _value = value;
    refresh();
}

QString PushCopyRow::shownText() const
{
    if (_value.isEmpty())
        return _emptyText;
    // One bullet stands for each UTF-16 unit, so a hidden "abcd" shows as four bullets. Non-secret
    // rows ignore the reveal state.
    return _secret && !_revealed ? QString(_value.size(), QChar(0x2022)) : _value;
}

// Brings all child widgets in line with _value and _revealed; whoever changes either must call it.
// Exactly one of the value label and the empty-text label is left visible.
void PushCopyRow::refresh()
{
    const bool has = !_value.isEmpty();
    setPlainText(_shown, has ? shownText() : QString());
    _shown->setVisible(has);
    _copy->setVisible(has);
    _empty->setVisible(!has);
    if (_eye) {
        _eye->setVisible(has);
        // The icon shows what a click will do next, not the present state.
        Icons::bindButtonIcon(_eye, _revealed ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                              ColorRole::onSurfaceVariant, 18);
    }
}

// ---- PushSelfCheckResult ------------------------------------------------------------------------

QWidget *pushSelfCheckResult(const RelayVerifyResult &verification, bool zh, const std::optional<RelayHealth> &health)
{
    // Created without a parent, so the caller has to place it in a layout or otherwise take
    // ownership.
    auto *column = new QWidget();
    column->setObjectName(QStringLiteral("push-check-result"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Picks the language and the icon in one place. The tail is appended untranslated, which suits
    // values such as a formatted time.
    const auto add = [&](PushTone tone, const char *en, const char *cn, const QString &tail = {}) {
        const QString icon = tone == PushTone::ok     ? QStringLiteral("check_circle")
                             : tone == PushTone::warn ? QStringLiteral("error")
                                                      : QStringLiteral("info");
        layout->addWidget(new PushNotice(icon, QString::fromUtf8(zh ? cn : en) + tail, tone, column));
    };
    // Without a health answer nothing is said about the relay itself, neither good nor bad.
    if (health) {
        add(PushTone::ok, "Relay reachable", "中转连上了");
        if (health->pushConfigured)
            add(PushTone::ok, "The relay has its push service configured", "推送中转配好了推送服务");
        else
            add(PushTone::warn, "The relay has no push service configured yet, so nothing can be delivered.",
                "推送中转还没有配好推送服务，推送发不出去。");
    }
    // The verdicts have three states, so they are compared with explicit optionals: testing !code
    // would catch a missing verdict rather than a false one. A wrong code and a wrong URL each add
    // their own warning, while the success notice needs both to be true. A true code with no URL
    // verdict adds nothing.
    const std::optional<bool> code = PushRelay::pairingVerdict(verification);
    if (code == std::optional<bool>(false))
        add(PushTone::warn, "Wrong device pairing code — this slot's code was rotated; get a fresh one",
            "设备配对码不对 —— 这个实例位的设备码轮换过了，去重新要一个");
    if (verification.urlOk == std::optional<bool>(false))
        add(PushTone::warn, "Wrong URL — it must include the /<slot>/webhook part", "地址填错了 —— 要带上 /<实例位>/webhook 这一段");
    else if (code == std::optional<bool>(true) && verification.urlOk == std::optional<bool>(true))
        add(PushTone::ok, "Device pairing code and URL both check out", "设备配对码与地址都对上了");
    // A missing time and an empty one both count as no event received.
    if (verification.lastEventAt && !verification.lastEventAt->isEmpty())
        add(PushTone::ok, "Last push received: ", "最近一次收到推送：", formatRelayTime(*verification.lastEventAt));
    else
        add(PushTone::info,
            "Config looks fine, but this slot has never actually received an event — remember to save it in the instance "
            "admin and turn the switch on.",
            "配置看着没问题，但这个位还没有真的收到过来信 —— 记得去实例后台保存并打开开关。");
    return column;
}

// ---- PushExpandable -----------------------------------------------------------------------------

PushRow::PushRow(const QString &icon, ColorRole iconColor, const QString &title, const QString &subtitle,
                 const QString &trailingIcon, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent)
{
    setAccessibleName(title);
    // Focus policy doubles as the mark of a tappable row: paintEvent() reads NoFocus as "no
    // handler" and draws no hover tint. It is set before onTap is moved into the connection below,
    // which leaves the parameter unusable.
    setFocusPolicy(onTap ? Qt::StrongFocus : Qt::NoFocus);
    if (onTap) {
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 10, 4, 10);
    row->setSpacing(14);
    row->addWidget(new IconView(icon, 22, iconColor, this), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *label = plainLabel(title, this);
    label->setWordWrap(true);
    applyTextStyle(label, TextStyle::titleSmall);
    texts->addWidget(label);
    if (!subtitle.isEmpty()) {
        _subtitle = plainLabel(subtitle, this);
        _subtitle->setWordWrap(true);
        applyTextStyle(_subtitle, TextStyle::bodySmall);
        KitTheme::bindColor(_subtitle, ColorRole::onSurfaceVariant);
        texts->addWidget(_subtitle);
    }
    row->addLayout(texts, 1);
    if (!trailingIcon.isEmpty())
        row->addWidget(new IconView(trailingIcon, 20, ColorRole::onSurfaceVariant, this), 0, Qt::AlignVCenter);
    // Mouse events over the icon and labels go to the row itself. Only children that exist by now
    // are covered, so this loop has to stay last.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString PushRow::subtitle() const
{
    return _subtitle ? plainTextOf(_subtitle) : QString();
}

QSize PushRow::sizeHint() const
{
    return layout()->sizeHint();
}

void PushRow::paintEvent(QPaintEvent *)
{
    // The icon and labels paint themselves; this adds just a faint rounded tint behind them while
    // the pointer is over an enabled, tappable row.
    if (!underMouse() || !isEnabled() || focusPolicy() == Qt::NoFocus)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(KitTheme::theme().color(ColorRole::onSurface), 0.05));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// ---- PushExpandable -----------------------------------------------------------------------------

PushExpandable::PushExpandable(const QString &title, const QString &icon, QWidget *body, QWidget *parent)
    : QWidget(parent), _body(body)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The handler does nothing but must not be null, or PushRow would give the header no keyboard
    // focus, hand cursor or hover tint. The opening and closing hangs on the toggled signal
    // connected below.
    _header = new PushRow(icon, ColorRole::onSurfaceVariant, title, {}, QStringLiteral("expand_more"), [] {}, this);
    _header->setCheckable(true);
    column->addWidget(_header);
    body->setParent(this);
    // Hidden to match the header, which starts unchecked. From here on the header's checked state
    // is the single record of open or closed.
    body->setVisible(false);
    column->addWidget(body);
    connect(_header, &QAbstractButton::toggled, body, &QWidget::setVisible);
}

bool PushExpandable::isExpanded() const
{
    return _header->isChecked();
}

// ---- PushDot ------------------------------------------------------------------------------------

PushDot::PushDot(int step, QWidget *parent) : QAbstractButton(parent), _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("push-dot-%1").arg(step));
    setCursor(Qt::PointingHandCursor);
    // The box stays at 20 pixels while the circle inside varies between 10 and 16, so neighbouring
    // dots do not shift.
    setFixedSize(20, 20);
    _animation->setDuration(150);
    // One animation drives two values packed into a point: x is the circle's diameter and y its
    // fill from 0 to 1. setState() must pack its start and end values the same way.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const QPointF point = value.toPointF();
        _width = point.x();
        _fill = point.y();
        update();
    });
    KitTheme::watch(this, [this](const ThemeData &) { update(); });
}

void PushDot::setState(bool current, bool done)
{
    // Repeating the same state returns early, so a running animation is not restarted.
    if (current == _current && done == _done)
        return;
    _current = current;
    _done = done;
    setAccessibleDescription(done ? QStringLiteral("done") : QString());
    _animation->stop();
    // Starts from the values now on screen, so a change midway continues without a jump.
    _animation->setStartValue(QPointF(_width, _fill));
    // A step going from current to merely done runs from (16, 1) to (10, 1): it shrinks but stays
    // filled. An untouched step ends at (10, 0).
    _animation->setEndValue(QPointF(current ? 16 : 10, current || done ? 1 : 0));
    // A dot that is not visible takes its end values at once instead of animating unseen.
    if (isVisible())
        _animation->start();
    else {
        _width = current ? 16 : 10;
        _fill = current || done ? 1 : 0;
        update();
    }
}

void PushDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = KitTheme::theme();
    const QColor color = mix(theme.color(ColorRole::surfaceContainerHighest), theme.color(ColorRole::primary), _fill);
    // Centres the circle in the widget: a diameter of 16 in the 20-pixel box leaves 2 on each
    // side, and 10 leaves 5.
    const QRectF dot(QPointF((width() - _width) / 2, (height() - _width) / 2), QSizeF(_width, _width));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(dot);
    if (_done) {
        // The tick scales with the circle, at 11 pixels for a diameter of 16 and 7 for 10, and
        // never drops below 6.
        const int glyph = qMax(6, qRound(_width * 0.7));
        const QPixmap check = Icons::pixmap(QStringLiteral("check"), glyph, theme.color(ColorRole::onPrimary), devicePixelRatioF());
        painter.drawPixmap(QPointF(dot.center().x() - glyph / 2.0, dot.center().y() - glyph / 2.0), check);
    }
}
