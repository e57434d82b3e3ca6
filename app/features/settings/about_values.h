#pragma once

#include "core/version/app_version.h"

#include <QList>
#include <QString>

// What the About section shows of the running version.
namespace AboutValues {
// "Version 1.2.0+7", "Version 1.2.0" for build 0, "Version unknown" without a version text.
QString versionLine(const AppVersion &version, bool zh);

// One row of the "Version" group.
struct VersionRow {
    QString key; // element key, "about-build" …
    QString label;
    QString value;
    QString icon;
    bool operator==(const VersionRow &) const = default;
};
// The rows that have a value: build (above 0), channel, commit, build time (local time). Empty
// without a version text (the group is then left out).
QList<VersionRow> versionRows(const AppVersion &version, bool zh);
} // namespace AboutValues
