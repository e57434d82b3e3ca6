/*
 * Builds the blocks of the appearance settings: drop-downs for theme mode and language and, when
 * theme packs are registered, a gallery of palette cards. A pick is only written to its provider;
 * the next buildBlocks call reads the value back and makes new cards. As cards are replaced this
 * way, the fade state lives in the section: a card asks paletteEmphasis whenever it paints, and
 * the running animation merely requests repaints. ThemeGallery places the cards by hand, without a
 * Qt layout, and a card previews its palette in two MiniShell widgets.
 */
#include "features/settings/ui/sections/appearance_section.h"

#include "core/theme/app_theme.h"
#include "extension/theme_pack.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_tile.h"
#include "features/settings/settings_values.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/settings_providers.h"

#include <algorithm>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
// Failure handler for the detached provider writes below. No caller waits for those writes, so an
// exception ends here as a line in the debug log.
void appearanceLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("外观设置写入失败：") + describeError(failure));
}

// One palette: two miniatures (light, dark), the name and family, the selection mark.
class ThemeCard : public QAbstractButton {
public:
    // `emphasis`: how far the card shows as chosen, 0 to 1 (it changes while a choice fades).
    ThemeCard(const QString &name, const QString &family, const ThemeData &light, const ThemeData &dark, bool selected,
              std::function<qreal()> emphasis, std::function<void()> onTap)
        : _emphasis(std::move(emphasis))
    {
        // The checked state is the button's own record of `selected`. paintEvent doesn't read it
        // and goes by `_emphasis` alone, so a chosen card can be checked while its border is still
        // fading in.
        setCheckable(true);
        setChecked(selected);
        setAccessibleName(name);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(8);
        auto *minis = new QHBoxLayout();
        minis->setSpacing(6);
        minis->addWidget(new MiniShell(light, this), 1);
        minis->addWidget(new MiniShell(dark, this), 1);
        layout->addLayout(minis);
        auto *row = new QHBoxLayout();
        auto *texts = new QVBoxLayout();
        texts->setSpacing(0);
        auto *title = plainLabel(name, this);
        applyTextStyle(title, TextStyle::titleSmall);
        texts->addWidget(title);
        // The default card passes no family and so gets a single text line.
        if (!family.isEmpty()) {
            auto *small = plainLabel(family, this);
            applyTextStyle(small, TextStyle::bodySmall);
            KitTheme::bindColor(small, ColorRole::onSurfaceVariant);
            texts->addWidget(small);
        }
        row->addLayout(texts, 1);
        // The mark is decided once, at construction, and doesn't fade: a newly chosen card carries
        // it from its first paint, while border and tint still grow.
        if (selected)
            row->addWidget(new IconView(QStringLiteral("check_circle"), 18, ColorRole::primary, this), 0, Qt::AlignTop);
        layout->addLayout(row);
        connect(this, &QAbstractButton::clicked, this, [onTap] {
            if (onTap)
                onTap();
        });
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Chosen: a 2-wide primary border over a faint primary tint; else a 1-wide outline.
        const ThemeData &theme = KitTheme::theme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A missing callback counts as not chosen. The clamp keeps the colour mix and the opacity
        // below within their ranges.
        const qreal e = std::clamp(_emphasis ? _emphasis() : 0.0, 0.0, 1.0);
        const qreal width = 1 + e;
        // A pen is centred on its path, so the box is inset by half the pen width to keep the
        // whole stroke inside the widget. At e = 0.5 the pen is 1.5 wide and the inset 0.75.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        const QColor from = theme.color(ColorRole::outlineVariant);
        const QColor to = theme.color(ColorRole::primary);
        // Mixes each channel in a straight line: with red going from 0.8 to 0.2, e = 0.25 gives
        // 0.65.
        const QColor border = QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * e,
                                               from.greenF() + (to.greenF() - from.greenF()) * e,
                                               from.blueF() + (to.blueF() - from.blueF()) * e);
        p.setPen(QPen(border, width));
        // The tint grows with the border, from nothing at 0 over 0.03 at e = 0.5 to 0.06 at 1.
        p.setBrush(e > 0 ? withOpacity(to, 0.06 * e) : QColor(Qt::transparent));
        p.drawRoundedRect(box, 12, 12);
    }

private:
    std::function<qreal()> _emphasis;
};
} // namespace

// ---- MiniShell ----------------------------------------------------------------------------------

MiniShell::MiniShell(ThemeData theme, QWidget *parent) : QWidget(parent), _theme(std::move(theme))
{
    // The marks painted below use fixed offsets. At the minimum width of 60 the pale mark on the
    // right starts at x 40, exactly where the round one ends (34 + 6); a narrower widget would
    // make them overlap.
    setFixedHeight(56);
    setMinimumWidth(60);
}

void MiniShell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    // Must come before the fills: surface and rail are plain rectangles, and only the clip gives
    // them the rounded outer corners.
    p.setClipPath(clip);
    p.fillRect(box, _theme.color(ColorRole::surface));
    p.fillRect(QRectF(0, 0, 12, box.height()), _theme.color(ColorRole::surfaceContainerHighest));
    const QColor text = _theme.color(ColorRole::onSurface);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(text, 0.72));
    p.drawRoundedRect(QRectF(20, 10, 22, 3), 1.5, 1.5);
    p.setBrush(withOpacity(text, 0.45));
    p.drawRoundedRect(QRectF(20, 18, 30, 3), 1.5, 1.5);
    // With the fixed height of 56 this is 44, so the 6-high marks end at 50 and leave 6 free
    // below.
    const qreal bottom = box.height() - 12;
    p.setBrush(_theme.color(ColorRole::primary));
    p.drawRoundedRect(QRectF(20, bottom, 10, 6), 3, 3);
    QColor tertiary = _theme.color(ColorRole::tertiary);
    // A theme without a usable tertiary colour, unset or fully transparent, would leave the round
    // mark invisible, so secondary stands in.
    if (!tertiary.isValid() || tertiary.alpha() == 0)
        tertiary = _theme.color(ColorRole::secondary);
    p.setBrush(tertiary);
    p.drawEllipse(QRectF(34, bottom, 6, 6));
    p.setBrush(withOpacity(_theme.color(ColorRole::primary), 0.25));
    p.drawRoundedRect(QRectF(box.width() - 20, bottom, 14, 6), 3, 3);
}

// ---- ThemeGallery -------------------------------------------------------------------------------

ThemeGallery::ThemeGallery(const QList<QWidget *> &cards, QWidget *parent) : QWidget(parent), _cards(cards)
{
    setObjectName(QStringLiteral("appearance-gallery"));
    // The cards arrive without a parent. Taking them as children ties their lifetime to the
    // gallery, which keeps bare pointers to them in `_cards`.
    for (QWidget *card : _cards)
        card->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes a surrounding layout ask heightForWidth for the height, since the number of rows
    // depends on the width given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ThemeGallery::heightForWidth(int width) const
{
    const int columns = SettingsValues::galleryColumns(width);
    int height = 0;
    int rowHeight = 0;
    for (int i = 0; i < _cards.size(); ++i) {
        rowHeight = std::max(rowHeight, _cards[i]->sizeHint().height());
        // A row is closed at its last column or at the last card, so a partly filled last row
        // counts too.
        if (i % columns == columns - 1 || i == _cards.size() - 1) {
            // The gap of 12 goes between rows only. Two rows of 100 and 120 give 100, then 100 +
            // 132 = 232, and 256 with the 24 of outer margin.
            height += rowHeight + (height > 0 ? 12 : 0);
            rowHeight = 0;
        }
    }
    return height + 24;
}

QSize ThemeGallery::sizeHint() const
{
    return {560, heightForWidth(560)};
}

void ThemeGallery::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Cards get their geometry only here; heightForWidth just measures.
    place(width());
}

void ThemeGallery::place(int width)
{
    const int inner = width - 24;
    _columns = SettingsValues::galleryColumns(inner);
    const int cardWidth = SettingsValues::galleryCardWidth(inner, _columns);
    int y = 12;
    int rowHeight = 0;
    for (int i = 0; i < _cards.size(); ++i) {
        const int column = i % _columns;
        rowHeight = std::max(rowHeight, _cards[i]->sizeHint().height());
        // With a card width of 200, column 0 starts at x 12 and column 1 at 224. Each card keeps
        // its own preferred height, so shorter cards in a row simply end earlier.
        _cards[i]->setGeometry(12 + column * (cardWidth + 12), y, cardWidth, _cards[i]->sizeHint().height());
        if (column == _columns - 1) {
            // The next row starts below the tallest card of this one. An unfinished last row needs
            // no step, as nothing follows it.
            y += rowHeight + 12;
            rowHeight = 0;
        }
    }
}

// ---- AppearanceSection --------------------------------------------------------------------------

AppearanceSection::AppearanceSection(QWidget *parent) : WatchedSection(QStringLiteral("appearanceSection"), parent) {}

// `_shownPack` has two levels: the outer one is empty until a gallery has been built, and an inner
// none means the default palette. That is why the default card can ask with none and still match.
qreal AppearanceSection::paletteEmphasis(const std::optional<QString> &id) const
{
    if (!_shownPack)
        return 0;
    // Before the first change there is no animation, and the shown palette counts as fully chosen.
    const qreal progress = _fade ? _fade->currentValue().toReal() : 1.0;
    if (*_shownPack == id)
        return progress;
    return _fadeFrom && *_fadeFrom == id ? 1.0 - progress : 0.0;
}

void AppearanceSection::pickPalette(std::optional<QString> id)
{
    // Only stores the choice. The cards change when buildBlocks next runs and finds a value that
    // differs from `_shownPack`.
    if (watcher())
        startDetached(watcher()->scope().read(themePackProvider.notifier)->set(std::move(id)), appearanceLogFailure);
}

QList<QWidget *> AppearanceSection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    const ThemeMode mode = watcher.watch(themeModeProvider);
    const std::optional<QString> locale = watcher.watch(localeProvider);
    const std::optional<QString> pack = watcher.watch(themePackProvider);
    const auto packs = watcher.watch(registeredThemePacksProvider);
    // The handlers below outlive this call, so they hold the watcher weakly and do nothing once it
    // is gone.
    QPointer<ProviderWatcher> w(&watcher);

    auto *modes = new DropDown();
    modes->setObjectName(QStringLiteral("appearance-theme"));
    modes->addEntry(zh ? QStringLiteral("跟随系统") : QStringLiteral("System"), QStringLiteral("system"));
    modes->addEntry(zh ? QStringLiteral("浅色") : QStringLiteral("Light"), QStringLiteral("light"));
    modes->addEntry(zh ? QStringLiteral("深色") : QStringLiteral("Dark"), QStringLiteral("dark"));
    modes->setCurrentValue(themeModeName(mode));
    connect(modes, &DropDown::picked, modes, [w](const QVariant &value) {
        if (w)
            startDetached(w->scope().read(themeModeProvider.notifier)->set(themeModeFromName(value.toString())), appearanceLogFailure);
    });
    auto *languages = new DropDown();
    languages->setObjectName(QStringLiteral("appearance-language"));
    languages->addEntry(zh ? QStringLiteral("跟随系统") : QStringLiteral("Follow system"), QStringLiteral("system"));
    languages->addEntry(QStringLiteral("简体中文"), QStringLiteral("zh"));
    languages->addEntry(QStringLiteral("English"), QStringLiteral("en"));
    // Only the first two letters are compared with the entries, so a stored "zh_CN" selects "zh".
    // A missing or empty locale shows as "system".
    languages->setCurrentValue(locale && !locale->isEmpty() ? locale->left(2) : QStringLiteral("system"));
    connect(languages, &DropDown::picked, languages, [w](const QVariant &value) {
        if (!w)
            return;
        const QString code = value.toString();
        // "system" is a value of the drop-down only; it is stored as no locale at all, the same
        // state that selects it above.
        startDetached(w->scope().read(localeProvider.notifier)->set(code == QLatin1String("system") ? std::nullopt
                                                                                                     : std::optional<QString>(code)),
                      appearanceLogFailure);
    });
    QList<QWidget *> blocks{new SettingsGroup(
        SettingsGroupHeader{zh ? QStringLiteral("外观") : QStringLiteral("Appearance"), QStringLiteral("palette"), {}, nullptr},
        {new SettingsTile(zh ? QStringLiteral("主题") : QStringLiteral("Theme"), QStringLiteral("brightness_6"), {}, modes),
         new SettingsTile(zh ? QStringLiteral("语言") : QStringLiteral("Language"), QStringLiteral("translate"), {}, languages)})};
    // Without packs there is no gallery, and the fade state stays as it was.
    if (packs.isEmpty())
        return blocks;

    const QString language = zh ? QStringLiteral("zh") : QStringLiteral("en");
    // A new choice fades in over 120 ms while the one before fades out; the cards may be built
    // anew meanwhile, so the fade belongs to the section.
    if (_shownPack && *_shownPack != pack) {
        // Reached only when an earlier build showed another palette, so neither the first gallery
        // nor a rebuild for a new language or theme mode starts a fade.
        _fadeFrom = *_shownPack;
        if (!_fade) {
            _fade = new QVariantAnimation(this);
            _fade->setObjectName(QStringLiteral("palette-card-fade"));
            _fade->setDuration(paletteFadeMs);
            _fade->setStartValue(0.0);
            _fade->setEndValue(1.0);
            // Looks the cards up by object name on each step instead of keeping pointers, because
            // a rebuild may have replaced them. The names set below must therefore keep this
            // prefix.
            connect(_fade, &QVariantAnimation::valueChanged, this, [this] {
                for (QAbstractButton *card : findChildren<QAbstractButton *>())
                    if (card->objectName().startsWith(QLatin1String("appearance-palette-")))
                        card->update();
            });
        }
        // start() does nothing on a running animation, so a second choice within the 120 ms needs
        // the stop to begin again at 0.
        _fade->stop();
        _fade->start();
    }
    // Must follow the comparison above, which needs the old value. The cards read the new one when
    // they paint, as update() only schedules a paint.
    _shownPack = pack;
    QPointer<AppearanceSection> self(this);
    QList<QWidget *> cards;
    auto *defaultCard = new ThemeCard(zh ? QStringLiteral("默认") : QStringLiteral("Default"), {}, AppTheme::light(),
                                      AppTheme::dark(), !pack.has_value(),
                                      [self] { return self ? self->paletteEmphasis(std::nullopt) : 0.0; }, [self] {
                                          if (self)
                                              self->pickPalette(std::nullopt);
                                      });
    defaultCard->setObjectName(QStringLiteral("appearance-palette-default"));
    cards.append(defaultCard);
    for (const auto &entry : packs) {
        const QString id = entry->id();
        // A pack may offer just one brightness; the missing one is previewed with the app's own
        // theme. `pack == id` is false for every pack while no pack is chosen.
        auto *card = new ThemeCard(entry->name(language), entry->family(language),
                                   entry->build(Brightness::light).value_or(AppTheme::light()),
                                   entry->build(Brightness::dark).value_or(AppTheme::dark()), pack == id,
                                   [self, id] { return self ? self->paletteEmphasis(id) : 0.0; }, [self, id] {
                                       if (self)
                                           self->pickPalette(id);
                                   });
        card->setObjectName(QStringLiteral("appearance-palette-") + id);
        cards.append(card);
    }
    blocks.append(new SettingsGroup(
        SettingsGroupHeader{zh ? QStringLiteral("主题配色") : QStringLiteral("Theme palettes"), QStringLiteral("auto_awesome"),
                            zh ? QStringLiteral("选一套喜欢的配色。主题只改界面颜色，邮件正文始终是中性的可读底色。")
                               : QStringLiteral("Pick a palette. Themes recolour the interface only — mail bodies keep a "
                                                "neutral, readable background."),
                            nullptr},
        {new ThemeGallery(cards)}));
    return blocks;
}
