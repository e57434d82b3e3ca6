/*
 * Turns the app's version data into display text: one headline and a list of detail rows. An empty
 * version text counts as an unknown version in both functions, whatever the other fields hold.
 * Nothing is stored, so the result depends on the arguments alone, apart from the time formatting.
 */
#include "features/settings/about_values.h"

#include "core/util/time_utils.h"

namespace AboutValues {

QString versionLine(const AppVersion &version, bool zh)
{
    if (version.version().isEmpty())
        return zh ? QStringLiteral("版本未知") : QStringLiteral("Version unknown");
    return (zh ? QStringLiteral("版本 ") : QStringLiteral("Version ")) + version.display();
}

QList<VersionRow> versionRows(const AppVersion &version, bool zh)
{
    // Rows are appended in display order and skipped one by one: build 7 with a commit but no
    // channel or build time gives about-build, then about-commit.
    QList<VersionRow> rows;
    if (version.version().isEmpty())
        return rows;
    if (version.build() > 0)
        rows.append({QStringLiteral("about-build"), zh ? QStringLiteral("构建号") : QStringLiteral("Build"),
                     QString::number(version.build()), QStringLiteral("tag")});
    if (!version.channel().isEmpty())
        rows.append({QStringLiteral("about-channel"), zh ? QStringLiteral("渠道") : QStringLiteral("Channel"), version.channel(),
                     QStringLiteral("alt_route")});
    if (!version.commit().isEmpty())
        rows.append({QStringLiteral("about-commit"), zh ? QStringLiteral("提交") : QStringLiteral("Commit"), version.commit(),
                     QStringLiteral("commit")});
    if (version.builtAt())
        rows.append({QStringLiteral("about-built-at"), zh ? QStringLiteral("构建时间") : QStringLiteral("Built at"),
                     TimeUtils::formatDetailTime(version.builtAt()), QStringLiteral("schedule")});
    return rows;
}

} // namespace AboutValues
