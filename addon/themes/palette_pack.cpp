/*
 * Implements what the packs share and lists them in one catalogue. Names, themes and backdrop keys
 * are worked out on each call from what the concrete pack returns for its texts, palette and id,
 * so nothing is cached here.
 */
#include "palette_pack.h"

#include "copy_for.h"
#include "packs/dianlu_pack.h"
#include "packs/jiguang_pack.h"
#include "packs/kelvara_pack.h"
#include "packs/qinghua_pack.h"
#include "packs/saibo_pack.h"
#include "packs/shenkong_pack.h"
#include "packs/shuimo_pack.h"
#include "packs/xingye_pack.h"

#include <QLocale>

namespace tavrin {

namespace {
// True when the language code of `locale` ("zh", "zh_TW", "zh-Hant", ...) is Chinese.
bool isChineseLanguage(const QString &locale)
{
    // QLocale does the parsing, so region and script suffixes don't matter; a name it can't parse
    // becomes the C locale.
    return isChineseLocale(QLocale(locale));
}
} // namespace

QString PalettePack::name(const QString &locale) const
{
    const PackTexts t = texts();
    return isChineseLanguage(locale) ? t.nameChinese : t.nameEnglish;
}

QString PalettePack::family(const QString &locale) const
{
    const PackTexts t = texts();
    return isChineseLanguage(locale) ? t.familyChinese : t.familyEnglish;
}

std::optional<ThemeData> PalettePack::build(Brightness brightness) const
{
    return buildPackTheme(brightness, palette(brightness));
}

QString PalettePack::backdropKey(Brightness brightness) const
{
    if (!keyedBackdrop())
        return QString();
    // For example, "saibo-backdrop-dark"; the two brightnesses must give different keys, since the
    // key names a view fixed to one of them.
    return id() + (brightness == Brightness::dark ? QStringLiteral("-backdrop-dark") : QStringLiteral("-backdrop-light"));
}

const QList<std::shared_ptr<const PalettePack>> &packCatalogue()
{
    // Built on the first call and then shared by all callers; the order here is also the order of
    // themePacksWithBackdrops.
    static const QList<std::shared_ptr<const PalettePack>> packs{
        std::make_shared<QinghuaPack>(), std::make_shared<ShuimoPack>(),   std::make_shared<JiguangPack>(),
        std::make_shared<DianluPack>(),  std::make_shared<SaiboPack>(),    std::make_shared<ShenkongPack>(),
        std::make_shared<KelvaraPack>(), std::make_shared<XingyePack>(),
    };
    return packs;
}

} // namespace tavrin
