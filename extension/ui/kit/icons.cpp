/*
 * Draws Material icons by name as glyphs of an icon font. The first use loads the font and a map
 * from names to code points, and both are kept for the life of the process. codepoint() looks a
 * name up in that map, and paintIcon() draws the glyph for pixmap() and IconView alike; an unknown
 * name draws nothing. Buttons are given new pixmaps by a theme callback, while IconView resolves
 * its colour as it paints.
 */
#include "extension/ui/kit/icons.h"

#include "extension/ui/kit/kit_theme.h"

#include <QAbstractButton>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace {
// Built into the widget library from the Debian font package; the system copy is the fallback.
const char *const fontFiles[] = {
    ":/lettra/icons/MaterialIcons-Regular.ttf",
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};
// Tried in order and apart from the font files, so the font and the map may come from different
// places.
const char *const codepointFiles[] = {
    ":/lettra/icons/codepoints.scss",
    "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss",
};

struct IconFont {
    QString family;
    QHash<QString, char32_t> codepoints;
};

// Reads the name-to-glyph map from the font package's style sheet variables:
//   "error_outline": e001,
QHash<QString, char32_t> readCodepoints(const QByteArray &text)
{
    QHash<QString, char32_t> map;
    // Matches lower-case names, which is why normalise() lowers what callers pass. The sample line
    // above gives "error_outline" and "e001", read in base 16 as 0xE001.
    static const QRegularExpression line(QStringLiteral("\"([a-z0-9_]+)\"\\s*:\\s*([0-9a-fA-F]+)"));
    auto it = line.globalMatch(QString::fromUtf8(text));
    while (it.hasNext()) {
        const auto m = it.next();
        bool ok = false;
        const uint value = m.captured(2).toUInt(&ok, 16);
        // Zero stands for an unknown name in the lookups, so it must not enter the map; a number
        // too large for uint clears ok and is skipped as well.
        if (ok && value > 0)
            map.insert(m.captured(1), char32_t(value));
    }
    return map;
}

const IconFont &iconFont()
{
    // Runs once, at the first call, and a failed load is not tried again. Qt's font database needs
    // the application object, so no icon may be asked for before that exists.
    static const IconFont loaded = [] {
        IconFont f;
        for (const char *path : fontFiles) {
            const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
            if (id >= 0) {
                const QStringList families = QFontDatabase::applicationFontFamilies(id);
                if (!families.isEmpty()) {
                    f.family = families.first();
                    break;
                }
            }
        }
        for (const char *path : codepointFiles) {
            QFile file(QString::fromUtf8(path));
            if (file.open(QIODevice::ReadOnly)) {
                f.codepoints = readCodepoints(file.readAll());
                // A file that opens but yields no entries does not end the search.
                if (!f.codepoints.isEmpty())
                    break;
            }
        }
        if (f.family.isEmpty() || f.codepoints.isEmpty())
            qWarning("Material icons font not available; icons are drawn empty");
        return f;
    }();
    return loaded;
}

QString normalise(const QString &name)
{
    // " Check-Circle " becomes "check_circle", the form of the map's keys.
    QString n = name.trimmed().toLower();
    n.replace(QLatin1Char('-'), QLatin1Char('_'));
    return n;
}
} // namespace

char32_t Icons::codepoint(const QString &name)
{
    const QString key = normalise(name);
    const char32_t glyph = iconFont().codepoints.value(key, 0);
    // The font has one style: a name of the design's outlined style ("inbox_outlined") takes
    // the glyph of its base name.
    static const QString outlined = QStringLiteral("_outlined");
    // The exact name was looked up first, so a glyph of the outlined style wins if the map has
    // one. Otherwise "inbox_outlined" loses its last 9 characters and "inbox" is looked up.
    if (glyph == 0 && key.endsWith(outlined))
        return iconFont().codepoints.value(key.chopped(outlined.size()), 0);
    return glyph;
}

namespace {
// True when `name` asks for the outlined style and the font has no glyph of that style: the
// base glyph is then drawn as its outline, so an unselected icon still reads apart from its
// filled, selected form.
bool drawnAsOutline(const QString &name)
{
    const QString key = normalise(name);
    // For "inbox_outlined" this holds when the map lacks the full name but codepoint() finds
    // "inbox". Normalising the key a second time there changes nothing.
    return key.endsWith(QLatin1String("_outlined")) && iconFont().codepoints.value(key, 0) == 0 &&
           Icons::codepoint(key) != 0;
}

// Draws the icon `name` centred in `box` (nothing when the font does not know it).
void paintIcon(QPainter &painter, const QRectF &box, const QString &name, int size, const QColor &color)
{
    const char32_t glyph = Icons::codepoint(name);
    if (glyph == 0)
        return;
    // Goes through UCS-4 because a code point above 0xFFFF takes two QChars.
    const QString text = QString::fromUcs4(&glyph, 1);
    const QFont f = Icons::font(size);
    painter.save();
    if (drawnAsOutline(name)) {
        // The glyph's own contour, stroked: a line of about a twelfth of the icon.
        const QFontMetricsF metrics(f);
        // addText wants the left end of the baseline, not a box, so the centring is done by hand.
        // In a box 24 high, a line height of 20 and an ascent of 18 put the baseline at 2 + 18 =
        // 20 from the top.
        const QPointF baseline(box.left() + (box.width() - metrics.horizontalAdvance(text)) / 2,
                               box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent());
        QPainterPath path;
        path.addText(baseline, f, text);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, std::max(1.0, size / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    } else {
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(f);
        painter.setPen(color);
        painter.drawText(box, Qt::AlignCenter, text);
    }
    painter.restore();
}
} // namespace

bool Icons::isAvailable()
{
    // Either half alone cannot draw an icon: the map gives the glyph's number, the family its
    // shape.
    return !iconFont().family.isEmpty() && !iconFont().codepoints.isEmpty();
}

QFont Icons::font(int pixelSize)
{
    QFont f(iconFont().family);
    f.setPixelSize(pixelSize);
    // Keeps Qt from taking a glyph this font lacks from some other font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QPixmap Icons::pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    // A size of 24 at a ratio of 2 allocates 48 by 48 pixels; once the ratio is set, painting
    // still counts in 24 by 24.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    // An unknown name returns a transparent pixmap of the full size, so the space an icon takes
    // does not change.
    if (codepoint(name) == 0)
        return pm;
    QPainter painter(&pm);
    paintIcon(painter, QRectF(0, 0, size, size), name, size, color);
    return pm;
}

QIcon Icons::icon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    icon.addPixmap(pixmap(name, size, color, 1.0));
    // The second pixmap has twice the pixels, for QIcon to choose on high-density screens.
    icon.addPixmap(pixmap(name, size, color, 2.0));
    return icon;
}

void Icons::bindButtonIcon(QAbstractButton *button, const QString &name, ColorRole role, int size)
{
    button->setIconSize(QSize(size, size));
    // A pixmap has its colour painted in, so a new theme needs a new icon. The captures are copies
    // because the callback can run after this function has returned.
    KitTheme::watch(button, [button, name, role, size](const ThemeData &c) { button->setIcon(icon(name, c.color(role), size)); });
}

IconView::IconView(QString name, int size, ThemeColor color, QWidget *parent)
    : QWidget(parent), _name(std::move(name)), _size(size), _color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The colour is resolved at paint time, so a repaint is enough to follow the theme.
    connect(KitTheme::instance(), &KitTheme::changed, this, qOverload<>(&QWidget::update));
}

void IconView::setName(const QString &name)
{
    // The widget's size is fixed by the constructor, so a new name needs a repaint but no new
    // layout.
    _name = name;
    update();
}

void IconView::setColor(ThemeColor color)
{
    _color = color;
    update();
}

QColor IconView::currentColor() const
{
    return _color.resolve(KitTheme::theme());
}

void IconView::paintEvent(QPaintEvent *)
{
    if (Icons::codepoint(_name) == 0)
        return;
    QPainter painter(this);
    paintIcon(painter, rect(), _name, _size, currentColor());
}
