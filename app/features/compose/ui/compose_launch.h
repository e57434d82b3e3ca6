#pragma once

#include "features/compose/compose_mode.h"

#include <QString>

struct ScreenNavigation;

// Opening a compose page: every launch sets the "/compose" location (never pushes), with a
// "from" key naming where to return when the page closes.

// Where a compose page opened now returns to: the current "from" when the current location is
// a compose page with one, else the current location.
QString composeReturnOf(const QString &currentLocation);
// `location` with its "from" key set to composeReturnOf(current), written last.
QString composeLocationAt(const QString &location, const QString &currentLocation);

void openComposeAt(const ScreenNavigation &navigation, const QString &location);
// Reply, reply all or forward of one mail: "profile", "email", "mode", then "from".
void openMailCompose(const ScreenNavigation &navigation, qint64 mailId, ComposeMode mode, const QString &profileId);
