/*
 * Checks size and colour text and turns size keys into CSS; the size functions share one ladder,
 * so a key that clampFontSize returns is one fontSizeCss can resolve.
 */
#include "features/compose/editor/text_styles.h"

#include <QRegularExpression>

#include <array>
#include <cmath>
#include <limits>

namespace {
struct Step {
    const char16_t *key;
    double pixels;
};
constexpr std::array<Step, 4> kLadder{{{u"14", 14}, {u"16", 16}, {u"19", 19}, {u"24", 24}}};
} // namespace

std::optional<QString> clampFontSize(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    const bool isNaN = text.trimmed().compare(u"NaN", Qt::CaseInsensitive) == 0;
    if (isNaN)
        return QStringLiteral("16");
    if (!ok || value <= 0)
        return std::nullopt;
    QString kept = QStringLiteral("16");
    double best = std::numeric_limits<double>::infinity();
    for (const Step &step : kLadder) {
        const double difference = std::abs(step.pixels - value);
        // The strict comparison keeps the earlier step on a tie: 17.5 lies 1.5 from both 16 and 19
        // and yields "16". An infinite value never beats the infinite start, so the initial "16"
        // stays.
        if (difference < best) {
            best = difference;
            kept = QString::fromUtf16(step.key);
        }
    }
    return kept;
}

std::optional<QString> fontSizeCss(const std::optional<QString> &key)
{
    if (!key)
        return std::nullopt;
    for (const Step &step : kLadder) {
        if (*key == QStringView(step.key))
            return QString::number(std::lround(step.pixels)) + QStringLiteral("px");
    }
    return std::nullopt;
}

std::optional<QString> safeHexColor(const std::optional<QString> &text)
{
    static const QRegularExpression hexColor(QStringLiteral("^#[0-9a-f]{6}$"));
    if (!text)
        return std::nullopt;
    // Lower-casing first lets "#1A73E8" match the pattern and come back as "#1a73e8".
    const QString lower = text->toLower();
    return hexColor.match(lower).hasMatch() ? std::optional<QString>(lower) : std::nullopt;
}
