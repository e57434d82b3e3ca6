#include "extension/ui/kit/icons.h"

#include "extension/ui/kit/kit_theme.h"

#include <QAbstractButton>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>

namespace {
// Built into the widget library from the Debian font package; the system copy is the fallback.
const char *const fontFiles[] = {
    ":/lettra/icons/MaterialIcons-Regular.ttf",
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
};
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
    static const QRegularExpression line(QStringLiteral("\"([a-z0-9_]+)\"\\s*:\\s*([0-9a-fA-F]+)"));
    auto it = line.globalMatch(QString::fromUtf8(text));
    while (it.hasNext()) {
        const auto m = it.next();
        bool ok = false;
        const uint value = m.captured(2).toUInt(&ok, 16);
        if (ok && value > 0)
            map.insert(m.captured(1), char32_t(value));
    }
    return map;
}

const IconFont &iconFont()
{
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
    if (glyph == 0 && key.endsWith(outlined))
        return iconFont().codepoints.value(key.chopped(outlined.size()), 0);
    return glyph;
}

bool Icons::isAvailable()
{
    return !iconFont().family.isEmpty() && !iconFont().codepoints.isEmpty();
}

QFont Icons::font(int pixelSize)
{
    QFont f(iconFont().family);
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QPixmap Icons::pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    const char32_t glyph = codepoint(name);
    if (glyph == 0)
        return pm;
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
    return pm;
}

QIcon Icons::icon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    icon.addPixmap(pixmap(name, size, color, 1.0));
    icon.addPixmap(pixmap(name, size, color, 2.0));
    return icon;
}

void Icons::bindButtonIcon(QAbstractButton *button, const QString &name, ColorRole role, int size)
{
    button->setIconSize(QSize(size, size));
    KitTheme::watch(button, [button, name, role, size](const ThemeData &c) { button->setIcon(icon(name, c.color(role), size)); });
}

IconView::IconView(QString name, int size, ThemeColor color, QWidget *parent)
    : QWidget(parent), _name(std::move(name)), _size(size), _color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    connect(KitTheme::instance(), &KitTheme::changed, this, qOverload<>(&QWidget::update));
}

void IconView::setName(const QString &name)
{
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
    const char32_t glyph = Icons::codepoint(_name);
    if (glyph == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(Icons::font(_size));
    painter.setPen(currentColor());
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
}
