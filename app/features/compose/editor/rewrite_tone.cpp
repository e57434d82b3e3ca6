/*
 * Looks up the name, label and prompt phrase of a rewrite tone in one table that is built on first
 * use. The table is indexed by the enum value, so the lookups depend on both having the same
 * order.
 */
#include "features/compose/editor/rewrite_tone.h"

namespace {
struct ToneInfo {
    const char *name;
    QString label;
    QString instruction;
};

// concise has value 3 and reads the fourth row. A new tone needs a row at the same place; the
// index is not checked.
const ToneInfo &info(RewriteTone tone)
{
    static const ToneInfo table[] = {
        {"polish", QStringLiteral("润色"), QStringLiteral("保持原样，只把语句理顺、去掉啰嗦")},
        {"formal", QStringLiteral("更正式"), QStringLiteral("更正式、更书面")},
        {"friendly", QStringLiteral("更友好"), QStringLiteral("更友好、更口语")},
        {"concise", QStringLiteral("更简洁"), QStringLiteral("更简洁，能删的都删掉")},
        {"translateEn", QStringLiteral("译成英文"), QStringLiteral("翻译成地道的英文")},
        {"translateZh", QStringLiteral("译成中文"), QStringLiteral("翻译成简体中文")},
    };
    return table[int(tone)];
}
} // namespace

// A separate list from the table above: a tone missing here still has its texts but is not listed.
const QList<RewriteTone> &allRewriteTones()
{
    static const QList<RewriteTone> tones = {RewriteTone::polish,  RewriteTone::formal,      RewriteTone::friendly,
                                             RewriteTone::concise, RewriteTone::translateEn, RewriteTone::translateZh};
    return tones;
}

QString rewriteToneName(RewriteTone tone) { return QString::fromLatin1(info(tone).name); }
QString rewriteToneLabel(RewriteTone tone) { return info(tone).label; }
QString rewriteToneInstruction(RewriteTone tone) { return info(tone).instruction; }
