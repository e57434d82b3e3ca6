#pragma once

#include "core/model/profile.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The shell's layout rules, read from the location alone.

// A mail or outbox detail page: "/mail/<profile>/<id>", "/starred/<id>" or "/outbox/<id>".
bool isDetailRoute(const QString &location);
// "/settings" or a location below it.
bool isSettingsBranch(const QString &location);
// Whether the floating compose button may show: never on the compose page or in the settings;
// on a detail page only in the compact layout.
bool showsComposeFab(const QString &location, bool compact);
// The bottom bar's tab of a shell branch (0 mail, 1 starred, 2 settings): the mail tab for the
// mail and the starred branch, the settings tab for the settings.
int bottomTabOfBranch(int branch);

// A profile's name key: its display name trimmed and lower-cased.
QString instanceNameKey(const Profile &profile);
// The name keys that more than one profile uses.
QSet<QString> duplicatedInstanceNames(const QList<Profile> &profiles);
// The instance row's label: the display name, followed by " · " and the e-mail address when
// the name is shared with another instance and the address differs from it.
QString sidebarInstanceLabel(const Profile &profile, bool nameShared);
// What assistive technology hears for a row's counts, or none: "未读 3" / "3 unread" without a
// total; "共 12 封，其中 0 封未读" / "12 messages, 0 unread" with one.
std::optional<QString> sidebarCountsSemantics(std::optional<qint64> total, int unread, bool chinese);
// The number of signed-in instances under the application's name, in the sidebar and the home
// menu alike: "1 instance" / "2 instances", "1 个实例".
QString signedInInstancesText(qsizetype count, bool chinese);
