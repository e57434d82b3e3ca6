/*
 * Draws a card from a stored model and turns clicks into signals, leaving their effect to the
 * owner. setContent builds the model and setExpanded flips the fold; both can lead to rebuild,
 * which empties the layout, then fills it through buildHeader and, when expanded, buildDetails. An
 * animated fold goes on through applyFold, which moves the chevron and the height of the details.
 * The steps share the target state in _expanded, so it has to be set before rebuild or applyFold
 * runs. The rebuilt signal tells the owner to measure the card again.
 */
#include "features/mail_detail/ui/external_resource_banner.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/measured_label.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>

#include <cmath>
#include <functional>

namespace {
// Filled by position in paletteFor, so the order of the fields matters: with five fields of one
// type, a swap would still compile and mix the colours up.
struct Palette {
    QColor background;
    QColor accent;
    QColor title;
    QColor subtitle;
    QColor border;
};

// Neutral leaves the switch and takes the return at the end. Its border is transparent, not
// missing: the card's style sheet draws one pixel for any tone, so a change of tone does not shift
// the content.
Palette paletteFor(ExternalResourceBannerModel::Tone tone, const ThemeData &theme)
{
    const bool dark = theme.brightness() == Brightness::dark;
    switch (tone) {
    case ExternalResourceBannerModel::Tone::Error:
        return {withOpacity(theme.color(ColorRole::errorContainer), 0.45), theme.color(ColorRole::error),
                theme.color(ColorRole::onErrorContainer), withOpacity(theme.color(ColorRole::onErrorContainer), 0.85),
                withOpacity(theme.color(ColorRole::error), 0.25)};
    case ExternalResourceBannerModel::Tone::Warning: {
        // These colours are fixed for dark and light instead of coming from theme roles. The same
        // background and title values are written again in buildDetails for a pixel note with
        // nothing loaded, so change both places together.
        const QColor accent = dark ? QColor(0xFF, 0xC4, 0x6B) : QColor(0xB2, 0x6A, 0x00);
        const QColor title = dark ? QColor(0xFF, 0xE0, 0xAE) : QColor(0x5B, 0x3D, 0x00);
        return {dark ? QColor(0x3A, 0x2A, 0x0C) : QColor(0xFF, 0xF4, 0xE0), accent, title, withOpacity(title, 0.85),
                withOpacity(accent, 0.35)};
    }
    case ExternalResourceBannerModel::Tone::Neutral:
        break;
    }
    return {theme.color(ColorRole::surfaceContainerHighest), theme.color(ColorRole::primary),
            theme.color(ColorRole::onSurface), theme.color(ColorRole::onSurfaceVariant), QColor(Qt::transparent)};
}

// The text is forced to plain because QLabel otherwise guesses the format, and text such as a
// resource's address could then be shown as markup. A null parent is fine: adding the label to a
// layout gives it one.
QLabel *label(const QString &text, TextStyle style, const QColor &color, int weight = -1, QWidget *parent = nullptr)
{
    auto *widget = new MeasuredLabel(text, parent);
    widget->setWordWrap(true);
    widget->setTextFormat(Qt::PlainText);
    applyTextStyle(widget, style, weight);
    // Read after applyTextStyle, so what the style put in the palette is kept and just the text
    // colour is replaced.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
    return widget;
}

QLabel *tag(const QString &text, const QColor &color)
{
    auto *widget = new QLabel(text);
    widget->setTextFormat(Qt::PlainText);
    applyTextStyle(widget, TextStyle::labelSmall);
    widget->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border-radius:4px;padding:1px 6px;}")
                              .arg(cssColor(color), cssColor(withOpacity(color, 0.12))));
    return widget;
}

QLabel *icon(const QString &name, int size, const QColor &color)
{
    auto *widget = new QLabel;
    widget->setPixmap(Icons::pixmap(name, size, color));
    widget->setFixedSize(size, size);
    return widget;
}

QPushButton *textButton(const QString &text, const QColor &color, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:4px 8px;font-weight:600;}")
                              .arg(cssColor(color)));
    return button;
}
} // namespace

namespace {
// The fold button: a downward chevron turned by the banner's fold (half a turn when open).
class FoldChevron : public QToolButton {
public:
    // Takes a function, not a number: the angle is read afresh at every paint, so the banner
    // changes its own value and calls update() without handing anything over.
    FoldChevron(std::function<qreal()> turn, QColor color) : _turn(std::move(turn)), _color(color)
    {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QToolButton::paintEvent(event); // the hover and press background
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the middle before the rotation, so the arrow turns in place. Drawn
        // from -10 to 10, the 20-pixel picture is centred on that origin; a turn of 0.5 gives 90
        // degrees.
        painter.translate(rect().center() + QPointF(0.5, 0.5));
        painter.rotate(180.0 * _turn());
        const QPixmap chevron = Icons::pixmap(QStringLiteral("expand_more"), 20, _color, devicePixelRatioF());
        painter.drawPixmap(QPointF(-10, -10), chevron);
    }

private:
    std::function<qreal()> _turn;
    QColor _color;
};
} // namespace

ExternalResourceBanner::ExternalResourceBanner(QWidget *parent)
    : QFrame(parent), _layout(new QVBoxLayout(this)), _fold(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("external-resource-banner"));
    _layout->setContentsMargins(12, 10, 12, 10);
    _layout->setSpacing(8);
    setVisible(false);
    // The animation runs from 0 to 1 for opening and folding alike; applyFold mirrors the value
    // when the card folds.
    _fold->setStartValue(0.0);
    _fold->setEndValue(1.0);
    _fold->setDuration(foldMs);
    _fold->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_fold, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { applyFold(value.toReal()); });
    // Reached when a slide runs to its end. Calling stop() midway does not emit finished, so code
    // that stops the fold has to bring the card to its final state itself.
    connect(_fold, &QVariantAnimation::finished, this, [this] {
        if (_expanded) {
            applyFold(1.0);
            // Lifts the cap used for the slide. Left in place, it would cut off details that grow
            // taller later, for example when a narrower card wraps more lines.
            if (_details)
                _details->setMaximumHeight(QWIDGETSIZE_MAX);
            emit rebuilt();
        } else {
            rebuild(); // the details go once they have slid shut
        }
    });
    // Colours are written into the widgets as they are built, so a new theme needs a rebuild; the
    // stored model is enough for that.
    KitTheme::watch(this, [this](const ThemeData &) { rebuild(); });
}

// With 200 pixels of details and a progress of 0.25, opening caps them at 50 and folding at 150.
// Either pointer may be null: the details are missing while folded, and both while the card has no
// header.
void ExternalResourceBanner::applyFold(qreal progress)
{
    const qreal open = _expanded ? progress : 1.0 - progress;
    _turn = open;
    if (_chevron)
        _chevron->update();
    if (_details)
        _details->setMaximumHeight(int(std::lround(_detailsHeight * open)));
    emit rebuilt();
}

void ExternalResourceBanner::setContent(const QList<ExternalResource> &resources, const ExternalResourcePolicy &policy,
                                        bool quietTrackingPixels, bool offerAllowDomain,
                                        const ExternalLoadFailure &failureOf)
{
    // New content shows the fold as it ends.
    _fold->stop();
    const AppLocalizations &l10n = localizationsOf(this);
    // Two separate language answers go in: the app's own localisation and the default QLocale.
    // They can differ.
    _model = buildExternalResourceBanner(resources, policy, quietTrackingPixels, offerAllowDomain, l10n.isChinese(),
                                         QLocale().language() == QLocale::Chinese, failureOf);
    rebuild();
}

void ExternalResourceBanner::setExpanded(bool expanded, bool animated)
{
    // A repeated call for the same state also leaves a running slide alone.
    if (_expanded == expanded)
        return;
    _expanded = expanded;
    _fold->stop();
    if (!animated) {
        rebuild();
        return;
    }
    // Expanding builds the details at once and lets them slide open; folding keeps them until
    // they have slid shut.
    if (expanded)
        rebuild();
    if (_details) {
        // The 24 is the card's left and right margins, 12 each: a card 600 wide measures its
        // details at 576. Change it along with the margins set in the constructor.
        const int width = qMax(0, this->width() - 24);
        // The slide needs a real height to scale. Wrapped text depends on the width, so that is
        // asked first, with the size hint as the fallback when the answer is not positive.
        _detailsHeight = _details->hasHeightForWidth() ? _details->heightForWidth(width) : _details->sizeHint().height();
        if (_detailsHeight <= 0)
            _detailsHeight = _details->sizeHint().height();
    }
    // Nobody would see the slide on a hidden card, so it goes straight to the end state. Expanding
    // has rebuilt already; folding still has to remove the details.
    if (!isVisible()) {
        if (!expanded)
            rebuild();
        return;
    }
    _fold->start();
    // Details just built have no height cap yet. Applying the first step now closes them before
    // they are painted, so they do not flash at full height.
    applyFold(0.0);
}

void ExternalResourceBanner::rebuild()
{
    // Every mail with remote content shows the card, most with a header of the same shape: that
    // header stays (building and polishing its widgets again was the larger part of opening a
    // mail's page after the body's first layout), the rest is built anew.
    const QString shape = _model.visible ? headerShape() : QString();
    const bool keepHeader = _header && shape == _headerShape;
    // Runs from the last item down, because takeAt moves the later items up and a forward loop
    // would skip some.
    for (int i = _layout->count() - 1; i >= 0; --i) {
        QLayoutItem *item = _layout->itemAt(i);
        if (keepHeader && item->widget() == _header)
            continue;
        _layout->takeAt(i);
        if (QWidget *widget = item->widget()) {
            // Deletion is deferred because the widget may hold the very button whose click led
            // here, as when the fold button expands the card. Its handler and the values it
            // captured have to outlive the call.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    _details = nullptr;
    // These pointed into the header just removed. applyFold and the text update below test some of
    // them for null, so a stale one would be used after its widget is gone.
    if (!keepHeader) {
        _header = nullptr;
        _title = nullptr;
        _subtitle = nullptr;
        _mainAction = nullptr;
        _chevron = nullptr;
        _headerShape.clear();
    }
    setVisible(_model.visible);
    if (!_model.visible) {
        emit rebuilt();
        return;
    }
    const Palette palette = paletteFor(_model.tone, KitTheme::theme());
    // The selector names the card's object name, so the background and border do not spread to the
    // frames and labels inside it.
    const QString sheet = QStringLiteral("#external-resource-banner{background:%1;border:1px solid %2;border-radius:12px;}")
                              .arg(cssColor(palette.background), cssColor(palette.border));
    // Setting a style sheet makes Qt polish the card and its children again, even for the same
    // text, so an equal one is skipped.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    if (keepHeader) {
        _title->setText(_model.title);
        _subtitle->setText(_model.subtitle);
        if (_mainAction)
            _mainAction->setText(_model.mainActionLabel);
    } else {
        _header = buildHeader();
        _headerShape = shape;
        _layout->addWidget(_header);
        _header->show();  // at once, so the height below counts it
    }
    if (_expanded) {
        _details = buildDetails();
        _layout->addWidget(_details);
        _details->show();
    }
    _turn = _expanded ? 1.0 : 0.0;
    if (_chevron)
        _chevron->update();
    // A theme change can rebuild in the middle of a slide. The lines above have just put the
    // chevron at its end position, so the current step is applied again. When folding, the details
    // are already gone and just the chevron goes on turning.
    if (_fold->state() == QAbstractAnimation::Running)
        applyFold(_fold->currentValue().toReal());
    // Lays out now instead of on a later event, so that a listener to rebuilt measures the new
    // content.
    _layout->activate();
    emit rebuilt();
}

// Whatever buildHeader fixes at build time, apart from the texts rebuild sets, has to be part of
// this key, or a kept header would go stale. Expanding turns the third part from 0 to 1 and forces
// a new header for its tooltip; a new title alone does not. Background and border are left out
// because they belong to the card's own style sheet.
QString ExternalResourceBanner::headerShape() const
{
    const Palette palette = paletteFor(_model.tone, KitTheme::theme());
    return QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
        .arg(int(_model.tone))
        .arg(int(_model.mainAction))
        .arg(int(_expanded))
        .arg(int(localizationsOf(this).isChinese()))
        .arg(cssColor(palette.accent), cssColor(palette.title), cssColor(palette.subtitle));
}

// Also fills the title, subtitle, action and chevron pointers that rebuild uses later. The action
// pointer is not set when the model has no main action, so it relies on rebuild having cleared it.
QWidget *ExternalResourceBanner::buildHeader()
{
    const Palette palette = paletteFor(_model.tone, KitTheme::theme());
    const bool chinese = localizationsOf(this).isChinese();
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const QString toneIcon = _model.tone == ExternalResourceBannerModel::Tone::Error     ? QStringLiteral("visibility_off")
                             : _model.tone == ExternalResourceBannerModel::Tone::Warning ? QStringLiteral("warning")
                                                                                          : QStringLiteral("verified_user");
    row->addWidget(icon(toneIcon, 20, palette.accent), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = label(_model.title, TextStyle::titleSmall, palette.title, QFont::DemiBold);
    _title->setObjectName(QStringLiteral("banner-title"));
    _subtitle = label(_model.subtitle, TextStyle::bodySmall, palette.subtitle);
    _subtitle->setObjectName(QStringLiteral("banner-subtitle"));
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    if (_model.mainAction != ExternalResourceBannerModel::MainAction::None) {
        QPushButton *action = textButton(_model.mainActionLabel, palette.accent, QStringLiteral("banner-main-action"));
        _mainAction = action;
        // Fixed when the button is made. That holds for a kept header because the main action is
        // part of headerShape.
        const bool showImages = _model.mainAction == ExternalResourceBannerModel::MainAction::ShowImages;
        connect(action, &QPushButton::clicked, this, [this, showImages] {
            if (showImages)
                emit enableAllRequested();
            else
                emit blockAllRequested();
        });
        row->addWidget(action, 0, Qt::AlignVCenter);
    }
    auto *fold = new FoldChevron([this] { return _turn; }, palette.accent);
    fold->setObjectName(QStringLiteral("banner-fold"));
    fold->setAutoRaise(true);
    fold->setCheckable(true);
    fold->setChecked(_expanded);
    _chevron = fold;
    const QString tooltip = _expanded ? (chinese ? QStringLiteral("收起明细") : QStringLiteral("Hide details"))
                                      : (chinese ? QStringLiteral("查看明细") : QStringLiteral("Show details"));
    fold->setToolTip(tooltip);
    fold->setAccessibleName(tooltip);
    // The target comes from _expanded, not from the button's checked state. As _expanded changes
    // when a slide starts, a click during the slide reverses it.
    connect(fold, &QToolButton::clicked, this, [this] { setExpanded(!_expanded, true); });
    row->addWidget(fold, 0, Qt::AlignVCenter);
    return header;
}

// Reads everything from the model and keeps no pointers to the inner widgets, so any change of
// content means building it anew. The result has no parent until rebuild adds it to the layout.
QWidget *ExternalResourceBanner::buildDetails()
{
    const ThemeData &theme = KitTheme::theme();
    const Palette palette = paletteFor(_model.tone, theme);
    auto *details = new QWidget;
    details->setObjectName(QStringLiteral("banner-details"));
    auto *column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (!_model.warning.isEmpty())
        column->addWidget(label(_model.warning, TextStyle::bodySmall, palette.subtitle));
    if (_model.pixelNote) {
        const auto &note = *_model.pixelNote;
        const bool loaded = note.loaded > 0;
        const bool dark = theme.brightness() == Brightness::dark;
        // One loaded pixel is enough to switch the note from the amber warning colours to the
        // error colours.
        const QColor background = loaded ? withOpacity(theme.color(ColorRole::errorContainer), 0.5)
                                         : (dark ? QColor(0x3A, 0x2A, 0x0C) : QColor(0xFF, 0xF4, 0xE0));
        const QColor text = loaded ? theme.color(ColorRole::onErrorContainer)
                                   : (dark ? QColor(0xFF, 0xE0, 0xAE) : QColor(0x5B, 0x3D, 0x00));
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("tracking-pixel-note"));
        box->setStyleSheet(QStringLiteral("#tracking-pixel-note{background:%1;border-radius:8px;}").arg(cssColor(background)));
        auto *lines = new QVBoxLayout(box);
        lines->setContentsMargins(10, 8, 10, 8);
        lines->addWidget(label(note.title, TextStyle::bodySmall, text, QFont::Bold));
        lines->addWidget(label(note.explanation, TextStyle::bodySmall, text));
        lines->addWidget(label(note.from, TextStyle::labelSmall, text));
        if (!note.loadedLine.isEmpty())
            lines->addWidget(label(note.loadedLine, TextStyle::bodySmall, text, QFont::Bold));
        lines->addWidget(label(note.footer, TextStyle::labelSmall, text));
        column->addWidget(box);
    }
    for (qsizetype i = 0; i < _model.sections.size(); ++i) {
        const auto &section = _model.sections.at(i);
        auto *head = new QHBoxLayout;
        head->setSpacing(6);
        head->addWidget(icon(QStringLiteral("public"), 16, palette.accent));
        QLabel *domain = label(section.domain, TextStyle::bodyMedium, palette.title, QFont::Bold);
        domain->setWordWrap(false);
        head->addWidget(domain);
        head->addWidget(label(section.countText, TextStyle::labelSmall, palette.subtitle));
        head->addStretch(1);
        // A domain on the allow list gets the tag even if the model also offers the button, so the
        // two do not appear together.
        if (section.allowListed) {
            head->addWidget(tag(localizationsOf(this).isChinese() ? QStringLiteral("白名单") : QStringLiteral("Allow list"),
                                palette.accent));
        } else if (section.offerAlwaysShow) {
            QPushButton *always = textButton(localizationsOf(this).isChinese() ? QStringLiteral("总是显示")
                                                                                 : QStringLiteral("Always show"),
                                             palette.accent, QStringLiteral("banner-always-show"));
            always->setToolTip(section.alwaysShowTooltip);
            // A copy, because section refers into the model, and the owner may answer the signal
            // with setContent, which replaces the model while the click is still being handled.
            const QString name = section.domain;
            connect(always, &QPushButton::clicked, this, [this, name] { emit allowDomainRequested(name); });
            head->addWidget(always);
        }
        column->addLayout(head);
        for (const auto &rowModel : section.rows) {
            auto *row = new QHBoxLayout;
            // The indent of 22 is the section icon's 16 plus the heading's spacing of 6, which
            // puts the row icons under the start of the domain name.
            row->setContentsMargins(22, 0, 0, 0);
            row->addWidget(icon(rowModel.iconName, 16, palette.subtitle), 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(1);
            auto *labels = new QHBoxLayout;
            labels->addWidget(label(rowModel.kindLabel, TextStyle::labelMedium, palette.title));
            if (rowModel.viaProxy)
                labels->addWidget(tag(localizationsOf(this).isChinese() ? QStringLiteral("经代理") : QStringLiteral("via proxy"),
                                      palette.accent));
            if (rowModel.failed) {
                QWidget *failed = tag(localizationsOf(this).isChinese() ? QStringLiteral("加载失败") : QStringLiteral("Failed"),
                                      KitTheme::theme().color(ColorRole::error));
                failed->setObjectName(QStringLiteral("banner-row-failed"));
                labels->addWidget(failed);
            }
            if (rowModel.resource.count > 1)
                labels->addWidget(tag(QStringLiteral("×%1").arg(rowModel.resource.count), palette.accent));
            labels->addStretch(1);
            texts->addLayout(labels);
            QLabel *url = label(rowModel.resource.url, TextStyle::labelSmall, palette.subtitle);
            // Keeps a very long address to about three lines: with a line height of 15 the cap is
            // 47 pixels. The font is read after label() has styled it, so the metrics fit the text
            // shown.
            url->setMaximumHeight(QFontMetrics(url->font()).height() * 3 + 2);
            texts->addWidget(url);
            if (!rowModel.reason.isEmpty())
                texts->addWidget(label(rowModel.reason, TextStyle::labelSmall, palette.subtitle));
            row->addLayout(texts, 1);
            if (rowModel.loadable) {
                QPushButton *action = textButton(rowModel.actionLabel, palette.accent, QStringLiteral("banner-row-action"));
                // Address and blocked state are copied for the same reason as the domain name
                // above. They stay in step with the model because the details are rebuilt with
                // each new content.
                const QString address = rowModel.resource.url;
                const bool blocked = rowModel.blocked;
                connect(action, &QPushButton::clicked, this, [this, address, blocked] {
                    if (blocked)
                        emit enableRequested(address);
                    else
                        emit blockRequested(address);
                });
                row->addWidget(action, 0, Qt::AlignTop);
            } else {
                // A resource that cannot be loaded gets a lock and a plain label where the button
                // would be, so no signal can come from this row; the reason is repeated as a
                // tooltip.
                auto *locked = new QWidget;
                auto *lockedRow = new QHBoxLayout(locked);
                lockedRow->setContentsMargins(0, 0, 0, 0);
                lockedRow->addWidget(icon(QStringLiteral("lock"), 14, palette.subtitle));
                lockedRow->addWidget(label(rowModel.actionLabel, TextStyle::labelSmall, palette.subtitle));
                locked->setToolTip(rowModel.reason);
                row->addWidget(locked, 0, Qt::AlignTop);
            }
            column->addLayout(row);
        }
        // Dividers go between sections, not after the last: three domains get two lines.
        if (i + 1 < _model.sections.size()) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(withOpacity(palette.subtitle, 0.3))));
            column->addWidget(divider);
        }
    }
    return details;
}
