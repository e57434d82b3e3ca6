// The theme packs' colour maths, the themes built from their palettes, the catalogue's texts and
// palettes, and the backdrop painters (determinism, sizes at their limits, pixel probes).
#include "support/lettra_test_main.h"
#include "themes/pack_palette.h"
#include "themes/pack_random.h"
#include "themes/palette_pack.h"
#include "themes/packs/dianlu_pack.h"
#include "themes/packs/kelvara_pack.h"
#include "themes/packs/qinghua_pack.h"
#include "themes/packs/saibo_pack.h"
#include "themes/packs/shenkong_pack.h"
#include "themes/packs/xingye_pack.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

using namespace tavrin;

// QVariant can hold a custom enum only once its type is declared to the meta-type system, and
// QtTest keeps its data columns in variants. Without these two lines the addColumn and QFETCH
// calls for Brightness and ColorRole would not compile.
Q_DECLARE_METATYPE(Brightness)
Q_DECLARE_METATYPE(ColorRole)

namespace {
// Goes through fromRgba because the plain QColor(QRgb) constructor drops the alpha byte and makes
// the colour opaque. The mixColor test needs the alpha: 0x80102030 must stay half transparent.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

// Scans the catalogue in order and shares ownership of the first pack whose id matches. An unknown
// id gives null, and many tests here dereference the result at once, so the ids they pass must be
// in the catalogue.
std::shared_ptr<const PalettePack> packById(const QString &id)
{
    for (const auto &pack : packCatalogue())
        if (pack->id() == id)
            return pack;
    return nullptr;
}

// Draws one pack's backdrop the way the probes below need it: background and painter come from the
// same brightness, and the logical size equals the pixel size, so fractions of the size map
// straight to pixel coordinates.
QImage render(const PalettePack &pack, Brightness brightness, const QSize &size)
{
    // A QImage of a given size starts with uninitialised pixels and is not filled here. Every
    // pixel therefore has to come from paintBackdrop, which is given the palette's background;
    // pixels left out would upset the image comparisons.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    paintBackdrop(painter, QSizeF(size), pack.palette(brightness).background, *pack.painter(brightness));
    return image;
}

// The image is `base` everywhere.
bool onlyBase(const QImage &image, const QColor &base)
{
    // Compares exact ARGB values, alpha included, and stops at the first pixel that differs. It
    // suits opaque base colours, which the premultiplied format stores without loss. An image with
    // no pixels counts as all base.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != base.rgba())
                return false;
    return true;
}

// `over` at `alpha` composed over the opaque `under`, as 8-bit channels.
QColor over(const QColor &under, const QColor &color, double alpha)
{
    // Alpha is rounded to a whole 255th before mixing, as it would be in an 8-bit colour. An alpha
    // of 0.28 becomes 71/255, about 0.2784, and that small shift can move a channel by one.
    const double a = std::lround(alpha * 255) / 255.0;
    auto mix = [a](int u, int c) { return int(std::lround(u * (1 - a) + c * a)); };
    return QColor(mix(under.red(), color.red()), mix(under.green(), color.green()), mix(under.blue(), color.blue()));
}

// Each channel may differ by up to the tolerance, that value included, so the differences are not
// added up. Alpha is ignored, which suits the opaque pictures compared here.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without the suffix runs once per row, so the two names must stay in step. The
// class has no fields: each test looks up its packs and renders its images itself, and no test
// depends on another having run.
class TestThemePacks : public QObject {
    Q_OBJECT
private slots:
    // --- colour maths ------------------------------------------------------------------

    void contrastRatio_data()
    {
        // The names given to addColumn must match the QFETCH names in the test exactly, and so
        // must the types. Values are streamed into a row in the order the columns were added.
        QTest::addColumn<QRgb>("a");
        QTest::addColumn<QRgb>("b");
        QTest::addColumn<double>("ratio");
        // Both extremes of luminance give the largest possible ratio: (1 + 0.05) / (0 + 0.05) =
        // 21.
        QTest::newRow("white on black") << QRgb(0xFFFFFFFF) << QRgb(0xFF000000) << 21.0;
        QTest::newRow("black on white (order free)") << QRgb(0xFF000000) << QRgb(0xFFFFFFFF) << 21.0;
        QTest::newRow("same colour") << QRgb(0xFF1F4E9C) << QRgb(0xFF1F4E9C) << 1.0;
        // WCAG's own example figure: #777777 on white is about 4.48.
        QTest::newRow("#777 on white") << QRgb(0xFF777777) << QRgb(0xFFFFFFFF) << 4.478;
    }
    void contrastRatio()
    {
        QFETCH(QRgb, a);
        QFETCH(QRgb, b);
        QFETCH(double, ratio);
        // The tavrin:: qualifier is needed because inside the class the slot of the same name
        // hides the free function. The fixed tolerance of 0.001 allows for the expected figures
        // being rounded to three decimals.
        QVERIFY2(std::abs(tavrin::contrastRatio(argb(a), argb(b)) - ratio) < 0.001,
                 qPrintable(QString::number(tavrin::contrastRatio(argb(a), argb(b)), 'f', 4)));
    }

    void mixColorEndsAndMiddle_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<QRgb>("expected");
        QTest::newRow("t = 0 gives a") << 0.0 << QRgb(0x80102030);
        QTest::newRow("t = 1 gives b") << 1.0 << QRgb(0xFFF0E0D0);
        // Half of the way from 0x80 to 0xFF is 191.5, which has to round up to 0xC0. The colour
        // channels meet in the middle exactly, for example red (0x10 + 0xF0) / 2 = 0x80. Alpha is
        // mixed like the other channels and does not weight them.
        QTest::newRow("t = 0.5, every channel incl. alpha") << 0.5 << QRgb(0xC0808080);
    }
    void mixColorEndsAndMiddle()
    {
        QFETCH(double, t);
        QFETCH(QRgb, expected);
        QCOMPARE(mixColor(argb(0x80102030), argb(0xFFF0E0D0), t).rgba(), expected);
    }

    void onColorPicksTheStrongerAndBlackOnTheTie()
    {
        // A white fill gets black text and a black fill white text. The next two fills are real
        // palette accents, one dark and one light, to cover colours away from the extremes.
        QCOMPARE(_onColor(argb(0xFFFFFFFF)).rgba(), QRgb(0xFF000000));
        QCOMPARE(_onColor(argb(0xFF000000)).rgba(), QRgb(0xFFFFFFFF));
        QCOMPARE(_onColor(argb(0xFF1F4E9C)).rgba(), QRgb(0xFFFFFFFF));
        QCOMPARE(_onColor(argb(0xFF4FE3C1)).rgba(), QRgb(0xFF000000));
        // The luminance where black and white contrast equally: (L + 0.05)² = 0.0525. Find the
        // double nearest to it at which both ratios compare equal, then check the tie and its
        // neighbour below (white wins there).
        double tie = std::sqrt(0.0525) - 0.05;
        bool found = false;
        // Tries the computed root itself and up to eight neighbouring doubles on either side,
        // since sqrt and the subtraction each round and may miss the exact tie by a few steps.
        for (int step = -8; step <= 8 && !found; ++step) {
            double l = tie;
            // Each nextafter call moves to the adjacent double, down for a negative step and up
            // for a positive one. Step 0 leaves the root as it is.
            for (int i = 0; i < std::abs(step); ++i)
                l = std::nextafter(l, step < 0 ? 0.0 : 1.0);
            // The comparison is exact on purpose: the tie rule applies only when both ratios are
            // the same double, so a tolerance here would accept values where one colour already
            // wins.
            if ((l + 0.05) / 0.05 == 1.05 / (l + 0.05)) {
                tie = l;
                found = true;
            }
        }
        // Without an exact tie the two checks below would merely test luminances close to it and
        // prove nothing about the rule for equal ratios, so the test stops here.
        QVERIFY(found);
        QCOMPARE(onColorForLuminance(tie).rgba(), QRgb(0xFF000000));
        // One double lower the fill is darker by the smallest possible amount, which is enough to
        // hand the choice to white. Together with the line above this pins the switch to a single
        // value.
        QCOMPARE(onColorForLuminance(std::nextafter(tie, 0.0)).rgba(), QRgb(0xFFFFFFFF));
    }

    void packLinkColor_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<QRgb>("expected");
        // The first two rows already reach 4.5:1 against their own background, so the accent must
        // come back unchanged, even at 4.66:1.
        QTest::newRow("accent already 7.5:1: the accent") << "qinghua" << Brightness::light << QRgb(0xFF1F4E9C);
        QTest::newRow("dark accent 4.66:1: the accent") << "shenkong" << Brightness::dark << QRgb(0xFF6C63FF);
        // The expected values fit steps that cover 8% of the remaining distance to the foreground.
        // Green goes from 0x8F (143) towards 0x23 (35): 143 to 134 to 126, which is 0x7E.
        QTest::newRow("3.71:1, two steps to the foreground") << "jiguang" << Brightness::light << QRgb(0xFF0F7E6F);
        // A single 8% step from #0066FF towards #111820 takes blue from 255 to 237 (0xED) and
        // green from 102 to 96 (0x60).
        QTest::newRow("4.46:1, one step") << "dianlu" << Brightness::light << QRgb(0xFF0160ED);
    }
    void packLinkColor()
    {
        QFETCH(QString, pack);
        QFETCH(Brightness, brightness);
        QFETCH(QRgb, expected);
        const auto p = packById(pack);
        QVERIFY(p);
        const QColor link = tavrin::packLinkColor(p->palette(brightness), brightness);
        QCOMPARE(link.rgba(), expected);
        // Checked apart from the table, so a row whose expected colour was entered wrongly cannot
        // pass with a link below 4.5:1 on its own background.
        QVERIFY(tavrin::contrastRatio(link, p->palette(brightness).background) >= 4.5);
    }

    void packLinkColorStopsAfterTwentySteps()
    {
        // Grey on grey, moving towards white, never reaches 4.5:1: the colour after the 20th
        // step (#E6E6E6, 3.16:1), neither the 19th (#E4E4E4) nor a 21st.
        const PackPalette grey{argb(0xFF808080), argb(0xFF000000), argb(0xFF7F7F7F), argb(0xFF000000), argb(0xFF000000), 8};
        // The expected value also depends on rounding to whole channels after each step. The first
        // step takes 127 to 137, and the last ones go 226, 228, 230 (0xE6). Carrying fractions
        // through all twenty 8% steps would end near 230.85, which rounds to 0xE7.
        QCOMPARE(tavrin::packLinkColor(grey, Brightness::dark).rgba(), QRgb(0xFFE6E6E6));
        // Light moves towards the foreground instead.
        const PackPalette towardsForeground{argb(0xFFFFFFFF), argb(0xFF000000), argb(0xFFFFFFFF), argb(0xFF000000),
                                            argb(0xFF000000), 8};
        const QColor link = tavrin::packLinkColor(towardsForeground, Brightness::light);
        // A white accent moving towards a black foreground must stay a neutral grey. #777777 on
        // white gives only about 4.48:1, so a grey that reaches 4.5:1 has to be darker than that,
        // well under 0x80.
        QVERIFY(link.red() == link.green() && link.green() == link.blue() && link.red() < 0x80);
    }

    void splitMix64MatchesTheReference()
    {
        // Reference outputs of SplitMix64 from seed 0.
        PackRandom random(0);
        // The backdrops' random layouts can only stay the same across platforms if the raw 64-bit
        // sequence does, so the first three outputs are pinned bit for bit.
        QCOMPARE(random.next(), 0xE220A8397B1DCDAFULL);
        QCOMPARE(random.next(), 0x6E789E6AA1B965F4ULL);
        QCOMPARE(random.next(), 0x06C45D188009454FULL);
        // Two generators with the same seed run side by side, one read as doubles and one as raw
        // integers, to show how a double is made from a raw value.
        PackRandom a(20976), b(20976);
        for (int i = 0; i < 1000; ++i) {
            const double x = a.rnd();
            QVERIFY(x >= 0 && x < 1);
            // Shifting right by 11 keeps the top 53 bits, as many as a double can hold exactly,
            // and the divisor is 2 to the power 53. The largest result is therefore (2^53 - 1) /
            // 2^53, which is still below 1.
            QCOMPARE(x, double(b.next() >> 11) / 9007199254740992.0);
        }
        // rndInt(4) must equal the floor of four times the next double, so 0.75 gives 3 and 4 is
        // never reached. It must also use up exactly one draw, or the two sequences would drift
        // apart within the 200 rounds.
        PackRandom ints(3354), doubles(3354);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(ints.rndInt(4), int(std::floor(doubles.rnd() * 4)));
    }

    // --- themes from palettes -------------------------------------------------------

    void buildPackThemeReplacesTheTableRoles_data()
    {
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<ColorRole>("role");
        QTest::addColumn<uint>("expected");
        // The qinghua accent itself becomes the primary colour, and the same value returns as
        // surfaceTint further down. A change to the pack's palette has to be carried through to
        // all rows derived from it.
        QTest::newRow("light primary") << Brightness::light << ColorRole::primary << 0xFF1F4E9Cu;
        QTest::newRow("light onPrimary") << Brightness::light << ColorRole::onPrimary << 0xFFFFFFFFu;
        // This value fits the background moved 14% towards the accent: red 250 - 0.14 × 219 = 219
        // (0xDB). The dark row for the same role fits 38% instead: red 16 + 0.38 × 111 = 58
        // (0x3A).
        QTest::newRow("light primaryContainer") << Brightness::light << ColorRole::primaryContainer << 0xFFDBE0E7u;
        QTest::newRow("light onPrimaryContainer") << Brightness::light << ColorRole::onPrimaryContainer << 0xFF1E4282u;
        QTest::newRow("light secondary") << Brightness::light << ColorRole::secondary << 0xFF8AA9D6u;
        QTest::newRow("light onSecondary") << Brightness::light << ColorRole::onSecondary << 0xFF000000u;
        QTest::newRow("light secondaryContainer") << Brightness::light << ColorRole::secondaryContainer << 0xFFEAEDEFu;
        QTest::newRow("light onSecondaryContainer") << Brightness::light << ColorRole::onSecondaryContainer << 0xFF6983ACu;
        QTest::newRow("light tertiary") << Brightness::light << ColorRole::tertiary << 0xFF3C6BB0u;
        QTest::newRow("light onTertiary") << Brightness::light << ColorRole::onTertiary << 0xFFFFFFFFu;
        QTest::newRow("light surface") << Brightness::light << ColorRole::surface << 0xFFFAF8F3u;
        QTest::newRow("light onSurface") << Brightness::light << ColorRole::onSurface << 0xFF1B2A4Au;
        // Fits the foreground moved 32% towards the background: red 27 + 0.32 × 223 = 98 (0x62).
        // The dark row fits the same share: 232 - 0.32 × 216 = 163 (0xA3).
        QTest::newRow("light onSurfaceVariant") << Brightness::light << ColorRole::onSurfaceVariant << 0xFF626C80u;
        // The five container levels move step by step from the background towards the foreground,
        // so they darken in the light theme and lighten in the dark one. The lowest fits 1% (red
        // 250 to 248) and the highest 11% (red 250 to 225, 0xE1).
        QTest::newRow("light surfaceContainerLowest") << Brightness::light << ColorRole::surfaceContainerLowest << 0xFFF8F6F1u;
        QTest::newRow("light surfaceContainerLow") << Brightness::light << ColorRole::surfaceContainerLow << 0xFFF2F1EDu;
        QTest::newRow("light surfaceContainer") << Brightness::light << ColorRole::surfaceContainer << 0xFFEEEDEAu;
        QTest::newRow("light surfaceContainerHigh") << Brightness::light << ColorRole::surfaceContainerHigh << 0xFFE8E8E5u;
        QTest::newRow("light surfaceContainerHighest") << Brightness::light << ColorRole::surfaceContainerHighest << 0xFFE1E1E0u;
        QTest::newRow("light outline") << Brightness::light << ColorRole::outline << 0xFF7F8796u;
        QTest::newRow("light outlineVariant") << Brightness::light << ColorRole::outlineVariant << 0xFFC0C2C7u;
        // The inverse pair is the surface pair swapped: the foreground becomes the surface and the
        // background the text on it.
        QTest::newRow("light inverseSurface") << Brightness::light << ColorRole::inverseSurface << 0xFF1B2A4Au;
        QTest::newRow("light onInverseSurface") << Brightness::light << ColorRole::onInverseSurface << 0xFFFAF8F3u;
        QTest::newRow("light surfaceTint") << Brightness::light << ColorRole::surfaceTint << 0xFF1F4E9Cu;
        // The four error roles are not palette colours. They are reds that stay recognisable as
        // errors next to the blue accent, with one set for each brightness.
        QTest::newRow("light error") << Brightness::light << ColorRole::error << 0xFFB3261Eu;
        QTest::newRow("light onError") << Brightness::light << ColorRole::onError << 0xFFFFFFFFu;
        QTest::newRow("light errorContainer") << Brightness::light << ColorRole::errorContainer << 0xFFF9DEDCu;
        QTest::newRow("light onErrorContainer") << Brightness::light << ColorRole::onErrorContainer << 0xFF410E0Bu;
        QTest::newRow("dark primary") << Brightness::dark << ColorRole::primary << 0xFF7FA8E0u;
        QTest::newRow("dark onPrimary") << Brightness::dark << ColorRole::onPrimary << 0xFF000000u;
        QTest::newRow("dark primaryContainer") << Brightness::dark << ColorRole::primaryContainer << 0xFF3A4E6Cu;
        QTest::newRow("dark onPrimaryContainer") << Brightness::dark << ColorRole::onPrimaryContainer << 0xFFC5D8F1u;
        QTest::newRow("dark secondary") << Brightness::dark << ColorRole::secondary << 0xFF3A4A6Bu;
        QTest::newRow("dark onSecondary") << Brightness::dark << ColorRole::onSecondary << 0xFFFFFFFFu;
        QTest::newRow("dark secondaryContainer") << Brightness::dark << ColorRole::secondaryContainer << 0xFF202A40u;
        QTest::newRow("dark onSecondaryContainer") << Brightness::dark << ColorRole::onSecondaryContainer << 0xFFA6AEBCu;
        QTest::newRow("dark tertiary") << Brightness::dark << ColorRole::tertiary << 0xFFA9C4EAu;
        QTest::newRow("dark onTertiary") << Brightness::dark << ColorRole::onTertiary << 0xFF000000u;
        QTest::newRow("dark surface") << Brightness::dark << ColorRole::surface << 0xFF101725u;
        QTest::newRow("dark onSurface") << Brightness::dark << ColorRole::onSurface << 0xFFE8E4DAu;
        QTest::newRow("dark onSurfaceVariant") << Brightness::dark << ColorRole::onSurfaceVariant << 0xFFA3A2A0u;
        QTest::newRow("dark surfaceContainerLowest") << Brightness::dark << ColorRole::surfaceContainerLowest << 0xFF121927u;
        QTest::newRow("dark surfaceContainerLow") << Brightness::dark << ColorRole::surfaceContainerLow << 0xFF181E2Bu;
        QTest::newRow("dark surfaceContainer") << Brightness::dark << ColorRole::surfaceContainer << 0xFF1C222Fu;
        QTest::newRow("dark surfaceContainerHigh") << Brightness::dark << ColorRole::surfaceContainerHigh << 0xFF212733u;
        QTest::newRow("dark surfaceContainerHighest") << Brightness::dark << ColorRole::surfaceContainerHighest << 0xFF282E39u;
        QTest::newRow("dark outline") << Brightness::dark << ColorRole::outline << 0xFF878889u;
        QTest::newRow("dark outlineVariant") << Brightness::dark << ColorRole::outlineVariant << 0xFF484C54u;
        QTest::newRow("dark inverseSurface") << Brightness::dark << ColorRole::inverseSurface << 0xFFE8E4DAu;
        QTest::newRow("dark onInverseSurface") << Brightness::dark << ColorRole::onInverseSurface << 0xFF101725u;
        QTest::newRow("dark surfaceTint") << Brightness::dark << ColorRole::surfaceTint << 0xFF7FA8E0u;
        QTest::newRow("dark error") << Brightness::dark << ColorRole::error << 0xFFF2B8B5u;
        QTest::newRow("dark onError") << Brightness::dark << ColorRole::onError << 0xFF601410u;
        QTest::newRow("dark errorContainer") << Brightness::dark << ColorRole::errorContainer << 0xFF8C1D18u;
        QTest::newRow("dark onErrorContainer") << Brightness::dark << ColorRole::onErrorContainer << 0xFFF9DEDCu;
    }
    void buildPackThemeReplacesTheTableRoles()
    {
        QFETCH(Brightness, brightness);
        QFETCH(ColorRole, role);
        QFETCH(uint, expected);
        const auto pack = packById(QStringLiteral("qinghua"));
        // The theme is copied out of the pointer that build returns, so it stays valid after that
        // temporary pointer is gone at the end of the statement.
        const ThemeData theme = *pack->build(brightness);
        QCOMPARE(theme.brightness(), brightness);
        // Compared as hexadecimal text so that a failure shows the channels as AARRGGBB, which can
        // be checked against the table, instead of two large decimal numbers.
        QCOMPARE(QString::number(theme.color(role).rgba(), 16).toUpper(), QString::number(expected, 16).toUpper());
    }

    void buildPackThemeComponentsAndLink()
    {
        // Kelvara has the smallest corner radius in the catalogue. Cards and popups take the 2 as
        // it is, dialogs come out at 10, and buttons, chips and inputs must be fully square.
        const auto kelvara = packById(QStringLiteral("kelvara")); // corner radius 2
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            const ThemeData theme = *kelvara->build(brightness);
            const ComponentStyle &c = theme.components();
            QCOMPARE(c.buttonRadius, 0.0);
            QCOMPARE(c.chipRadius, 0.0);
            QCOMPARE(c.inputRadius, 0.0);
            QCOMPARE(c.cardRadius, 2.0);
            QCOMPARE(c.popupRadius, 2.0);
            QCOMPARE(c.dialogRadius, 10.0);
            QCOMPARE(c.pageOpacity, 0.8);
            QCOMPARE(c.appBarOpacity, 0.78);
            QCOMPARE(c.cardOpacity, 0.92);
            QCOMPARE(c.cardBorderOpacity, 0.6);
            QCOMPARE(c.dialogOpacity, 0.97);
            QCOMPARE(c.popupOpacity, 0.98);
            QCOMPARE(c.dividerOpacity, 0.5);
            // QVERIFY leaves the test when it fails, so the line below never dereferences an empty
            // optional.
            QVERIFY(theme.mailBodyTokens().has_value());
            QCOMPARE(theme.mailBodyTokens()->link->rgba(),
                     tavrin::packLinkColor(kelvara->palette(brightness), brightness).rgba());
        }
        // A link colour that had to move is what the mail body gets.
        const auto jiguang = packById(QStringLiteral("jiguang"));
        // This is the same value as in the jiguang row of the link colour test. The unchanged
        // accent would be #0F8F7B, so the check fails if the theme hands the accent straight to
        // the mail body.
        QCOMPARE(jiguang->build(Brightness::light)->mailBodyTokens()->link->rgba(), QRgb(0xFF0F7E6F));
        // Roles outside the table keep the seed scheme's values.
        QVERIFY(jiguang->build(Brightness::light)->color(ColorRole::tertiaryContainer).isValid());
    }

    // --- catalogue ----------------------------------------------------------------------

    void catalogueTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("families");
        // All four lists follow the catalogue's order, so a pack that is added or moved needs its
        // entry at the same index in each of them.
        const QStringList zhNames{"青花瓷", "水墨", "极光", "霓虹电路", "赛博朋克", "深空", "柯瓦拉", "星夜"};
        const QStringList zhFamilies{"东方 · 器物", "东方 · 器物", "科技 · 光", "科技 · 电",
                                     "科幻 · 都市", "科幻 · 宇宙", "艺术 · 构成", "艺术 · 油画"};
        const QStringList enNames{"Blue & White", "Ink Wash", "Aurora", "Neon Circuit", "Cyberpunk", "Deep Space",
                                  "Kelvara", "Starry Night"};
        const QStringList enFamilies{"East · vessels", "East · vessels", "Tech · light", "Tech · electric",
                                     "Sci-fi · city", "Sci-fi · cosmos", "Art · composition", "Art · oil"};
        QTest::newRow("zh") << "zh" << zhNames << zhFamilies;
        // Language tags are accepted with an underscore or a hyphen, and regional or script
        // variants of zh get the same Chinese texts. The ja row shows that another language falls
        // back to English.
        QTest::newRow("zh_TW") << "zh_TW" << zhNames << zhFamilies;
        QTest::newRow("zh-Hant") << "zh-Hant" << zhNames << zhFamilies;
        QTest::newRow("en") << "en" << enNames << enFamilies;
        QTest::newRow("ja") << "ja" << enNames << enFamilies;
    }
    void catalogueTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, families);
        QStringList gotNames, gotFamilies, ids;
        // One pass fills the three lists, so the same index describes the same pack in each.
        for (const auto &pack : packCatalogue()) {
            gotNames << pack->name(locale);
            gotFamilies << pack->family(locale);
            ids << pack->id();
        }
        // The ids are compared first: if the order has changed, the failure shows it here and not
        // as a puzzling mismatch of names. The parentheses around the list keep the macro from
        // splitting it at its commas.
        QCOMPARE(ids, (QStringList{"qinghua", "shuimo", "jiguang", "dianlu", "saibo", "shenkong", "kelvara", "xingye"}));
        QCOMPARE(gotNames, names);
        QCOMPARE(gotFamilies, families);
    }

    void cataloguePalettes_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<Brightness>("brightness");
        QTest::addColumn<QList<QRgb>>("colours");
        QTest::addColumn<double>("radius");
        // Adds one row and builds its label from the id and brightness, so a failure names both.
        // The five colours are given as background, foreground, accent, secondary, tertiary, the
        // order in which the test reads them back.
        const auto row = [](const char *id, Brightness b, QList<QRgb> colours, double r) {
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(id), b == Brightness::dark ? "dark" : "light")))
                << QString::fromLatin1(id) << b << colours << r;
        };
        const auto L = Brightness::light, D = Brightness::dark;
        row("qinghua", L, {0xFFFAF8F3, 0xFF1B2A4A, 0xFF1F4E9C, 0xFF8AA9D6, 0xFF3C6BB0}, 8);
        row("qinghua", D, {0xFF101725, 0xFFE8E4DA, 0xFF7FA8E0, 0xFF3A4A6B, 0xFFA9C4EA}, 8);
        row("shuimo", L, {0xFFF4F3EF, 0xFF1F1F1F, 0xFF2B2B2B, 0xFFA8211C, 0xFF8C8C86}, 12);
        row("shuimo", D, {0xFF14161A, 0xFFD8D5CE, 0xFFC9C6BF, 0xFFE4574E, 0xFF5A5F66}, 12);
        row("jiguang", L, {0xFFF2F7F8, 0xFF14232A, 0xFF0F8F7B, 0xFF4FE3C1, 0xFF7A6BFF}, 16);
        row("jiguang", D, {0xFF0B1220, 0xFFDCE9EC, 0xFF4FE3C1, 0xFF7A6BFF, 0xFF2A6B72}, 16);
        row("dianlu", L, {0xFFF3F6FA, 0xFF111820, 0xFF0066FF, 0xFFFF2D95, 0xFF00C2B2}, 4);
        row("dianlu", D, {0xFF080B12, 0xFFD6E4F0, 0xFF00E5FF, 0xFFFF2D95, 0xFF1E3A5F}, 4);
        row("saibo", L, {0xFFF7F1F7, 0xFF1B0E1F, 0xFFC2185B, 0xFF05D9E8, 0xFF7B1FA2}, 4);
        row("saibo", D, {0xFF0D0221, 0xFFE7D9EA, 0xFFFF2A6D, 0xFF05D9E8, 0xFF6C2D8C}, 4);
        row("shenkong", L, {0xFFEEF2FA, 0xFF141633, 0xFF4B44C9, 0xFF22D3EE, 0xFF7C6EE6}, 18);
        row("shenkong", D, {0xFF05070F, 0xFFDDE0F5, 0xFF6C63FF, 0xFF22D3EE, 0xFF2A2C5C}, 18);
        row("kelvara", L, {0xFFF7F7F5, 0xFF151515, 0xFFD7263D, 0xFF1B4FBF, 0xFFF4C300}, 2);
        row("kelvara", D, {0xFF141414, 0xFFEDEDEB, 0xFFE4485C, 0xFF5C86E0, 0xFFF4C300}, 2);
        row("xingye", L, {0xFFEEF2F7, 0xFF15243B, 0xFF1E4B7A, 0xFFE8B93A, 0xFF6AAED6}, 14);
        row("xingye", D, {0xFF0B1B33, 0xFFDCE6F2, 0xFFF2C230, 0xFF6AAED6, 0xFF3A6A8C}, 14);
    }
    void cataloguePalettes()
    {
        QFETCH(QString, pack);
        QFETCH(Brightness, brightness);
        QFETCH(QList<QRgb>, colours);
        QFETCH(double, radius);
        // The palette is copied into a local because the pointer from packById is a temporary that
        // ends with this statement.
        const PackPalette p = packById(pack)->palette(brightness);
        const QList<QRgb> got{p.background.rgba(), p.foreground.rgba(), p.accent.rgba(), p.secondary.rgba(),
                              p.tertiary.rgba()};
        QCOMPARE(got, colours);
        QCOMPARE(p.cornerRadius, radius);
    }

    void backdropKeys()
    {
        QStringList keys;
        // Both keys of a pack go into one string, dark before light. A pack with no keys therefore
        // shows up as a bare "|", and a key present for only one brightness would be seen as well.
        for (const auto &pack : packCatalogue())
            keys << pack->backdropKey(Brightness::dark) + QLatin1Char('|') + pack->backdropKey(Brightness::light);
        QCOMPARE(keys, (QStringList{"|", "|", "|", "|", "saibo-backdrop-dark|saibo-backdrop-light",
                                    "shenkong-backdrop-dark|shenkong-backdrop-light",
                                    "kelvara-backdrop-dark|kelvara-backdrop-light",
                                    "xingye-backdrop-dark|xingye-backdrop-light"}));
    }

    // --- painters -------------------------------------------------------------------

    void paintersAreDeterministicAndDrawOnlyOnAnArea()
    {
        for (const auto &pack : packCatalogue()) {
            for (Brightness b : {Brightness::light, Brightness::dark}) {
                const QString what = pack->id() + (b == Brightness::dark ? " dark" : " light");
                // Two renders must match pixel for pixel, so a painter that places shapes at
                // random has to start from the same seed on each call and carry nothing over from
                // the last one.
                const QImage first = render(*pack, b, QSize(800, 600));
                const QImage second = render(*pack, b, QSize(800, 600));
                QVERIFY2(first == second, qPrintable(what));
                // Guards the comparison above from passing for the wrong reason, since two blank
                // backdrops would also be equal.
                QVERIFY2(!onlyBase(first, pack->palette(b).background), qPrintable(what + " drew nothing"));
                // A size with either side at zero has no area, even if the other side is 64, so
                // each of the three cases must leave the picture alone.
                for (const QSizeF empty : {QSizeF(0, 0), QSizeF(64, 0), QSizeF(0, 64)}) {
                    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
                    image.fill(pack->palette(b).background);
                    QPainter painter(&image);
                    // Calls the pack's painter directly and not through paintBackdrop, so the
                    // result shows what the painter does with an empty size by itself. The image
                    // is 64 by 64, which leaves room for stray marks to show.
                    pack->painter(b)->paint(painter, empty);
                    // Ends painting before the pixels are read, so that all drawing has reached
                    // the image.
                    painter.end();
                    QVERIFY2(onlyBase(image, pack->palette(b).background), qPrintable(what + " painted on an empty area"));
                }
            }
        }
    }

    void kelvaraAccentBlockProbe()
    {
        const auto pack = packById(QStringLiteral("kelvara"));
        const PackPalette light = pack->palette(Brightness::light);
        const QImage image = render(*pack, Brightness::light, QSize(1000, 800));
        // Centre of the accent block (0.76 W, 0, 0.24 W, 0.15 H).
        const QColor probe = image.pixelColor(880, 60);
        // With alpha 71/255 the red channel goes from 247 towards 215 and ends at 238, green at
        // 189 and blue at 194. The tolerance of 1 below covers a raster engine that rounds
        // differently.
        const QColor expected = over(light.background, light.accent, 0.28);
        QVERIFY2(near(probe, expected, 1), qPrintable(probe.name() + " vs " + expected.name()));
    }

    void kelvaraLineThickness_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("thickness");
        // The rows fit 1.2% of the shorter side, held between 2 and 9. A side of 166 gives 1.992
        // and is raised to 2, 400 gives 4.8, 750 gives exactly 9, and 1500 would give 18 but is
        // cut to 9.
        QTest::newRow("shorter side 100: 2") << QSize(160, 100) << 2.0;
        QTest::newRow("shorter side 166: 2") << QSize(300, 166) << 2.0;
        QTest::newRow("shorter side 400: 4.8") << QSize(600, 400) << 4.8;
        QTest::newRow("shorter side 750: 9") << QSize(1000, 750) << 9.0;
        QTest::newRow("shorter side 1500: 9") << QSize(2000, 1500) << 9.0;
    }
    void kelvaraLineThickness()
    {
        QFETCH(QSize, size);
        QFETCH(double, thickness);
        QCOMPARE(tavrin::kelvaraLineThickness(QSizeF(size)), thickness);
        // Measured in the picture: the full-width line at 0.28 H is the only shape in the
        // column at 0.45 W above half the height; add up each pixel's share of the line colour.
        const auto pack = packById(QStringLiteral("kelvara"));
        const PackPalette light = pack->palette(Brightness::light);
        const QImage image = render(*pack, Brightness::light, size);
        // The colour of a pixel that the line covers completely, used below as the measure for a
        // share of 1.
        const QColor full = over(light.background, light.foreground, 0.3);
        const int x = int(0.45 * size.width());
        double covered = 0;
        // The line's edges may fall inside a pixel, so counting coloured rows would be too coarse.
        // Each row adds how far its red has moved from the background towards the full line
        // colour. A row moved half of that distance counts as 0.5, so a 4.8 line adds up to about
        // 4.8.
        for (int y = 0; y < size.height() / 2; ++y)
            covered += double(light.background.red() - image.pixelColor(x, y).red()) /
                       (light.background.red() - full.red());
        // The red channel has only some 68 levels between background and line, so each edge row
        // carries a rounding error. The margin of 0.2 absorbs it and still tells 4.8 from 5.
        QVERIFY2(std::abs(covered - thickness) < 0.2, qPrintable(QString::number(covered)));
    }

    void dianluNarrowAreaKeepsEverythingAtSix()
    {
        const auto pack = packById(QStringLiteral("dianlu"));
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            const QColor base = pack->palette(b).background;
            // 12 wide: every x is 6, so marks stay within the widest pad (3.1) and glow (2.1).
            const QImage narrow = render(*pack, b, QSize(12, 400));
            int marked = 0;
            for (int y = 0; y < narrow.height(); ++y)
                for (int x = 0; x < narrow.width(); ++x) {
                    if (narrow.pixel(x, y) == base.rgba())
                        continue;
                    ++marked;
                    // A reach of 3.1 around 6 covers 2.9 to 9.1, which touches the pixels from 2
                    // to 9.
                    QVERIFY2(x >= 2 && x <= 9, qPrintable(QStringLiteral("mark at x = %1").arg(x)));
                }
            // Without this, a backdrop that drew nothing would pass, because the position check
            // runs only for marked pixels.
            QVERIFY(marked > 0);
            // The same limit with the axes swapped: on an area 12 high the marks must stay around
            // y = 6.
            const QImage low = render(*pack, b, QSize(400, 12));
            for (int y = 0; y < low.height(); ++y)
                for (int x = 0; x < low.width(); ++x)
                    if (low.pixel(x, y) != base.rgba())
                        QVERIFY2(y >= 2 && y <= 9, qPrintable(QStringLiteral("mark at y = %1").arg(y)));
        }
    }

    void scalesAtTheirLimits_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("value");
        // The vine rows fit a tenth of the shorter side, held between 4 and 46. The sides 39 and
        // 461 sit just past the limits: 3.9 is raised to 4 and 46.1 is cut to 46.
        QTest::newRow("qinghua vine, shorter side 20") << "qinghua" << QSizeF(300, 20) << 4.0;
        QTest::newRow("qinghua vine, shorter side 39") << "qinghua" << QSizeF(39, 300) << 4.0;
        QTest::newRow("qinghua vine, shorter side 200") << "qinghua" << QSizeF(300, 200) << 20.0;
        QTest::newRow("qinghua vine, shorter side 461") << "qinghua" << QSizeF(800, 461) << 46.0;
        QTest::newRow("qinghua vine, shorter side 1080") << "qinghua" << QSizeF(1920, 1080) << 46.0;
        // These rows fit the shorter side divided by 520 with a floor of 0.5. A side of 260 lands
        // exactly on the floor, and 100 would give about 0.19 without it.
        QTest::newRow("shenkong e, 100") << "shenkong" << QSizeF(100, 400) << 0.5;
        QTest::newRow("shenkong e, 260") << "shenkong" << QSizeF(400, 260) << 0.5;
        QTest::newRow("shenkong e, 1040") << "shenkong" << QSizeF(1920, 1040) << 2.0;
        // Also fits the shorter side over 520, but with a floor of 0.35, which 182 meets exactly.
        QTest::newRow("xingye b, 100") << "xingye" << QSizeF(100, 100) << 0.35;
        QTest::newRow("xingye b, 182") << "xingye" << QSizeF(182, 900) << 0.35;
        QTest::newRow("xingye b, 520") << "xingye" << QSizeF(800, 520) << 1.0;
        // Fits 0.42 of the height with a minimum of 1: heights 1 and 2 would give 0.42 and 0.84,
        // while 100 gives 42.
        QTest::newRow("saibo sun, height 1") << "saibo" << QSizeF(400, 1) << 1.0;
        QTest::newRow("saibo sun, height 2") << "saibo" << QSizeF(400, 2) << 1.0;
        QTest::newRow("saibo sun, height 100") << "saibo" << QSizeF(400, 100) << 42.0;
    }
    void scalesAtTheirLimits()
    {
        QFETCH(QString, what);
        QFETCH(QSizeF, size);
        QFETCH(double, value);
        double got = 0;
        // The name picks the function to call, and the last branch takes any name not listed
        // before it. A row for a further pack needs its own branch, or it would be measured with
        // saiboSunRadius.
        if (what == "qinghua")
            got = qinghuaVineRadius(size);
        else if (what == "shenkong")
            got = shenkongScale(size);
        else if (what == "xingye")
            got = xingyeScale(size);
        else
            got = saiboSunRadius(size);
        QVERIFY2(std::abs(got - value) < 1e-9, qPrintable(QString::number(got)));
    }
};

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file:
// its generated code has to be compiled in this same unit, after the class definition.
LETTRA_TEST_MAIN(tst_theme_packs, TestThemePacks)
#include "tst_theme_packs.moc"
