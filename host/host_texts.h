#pragma once

#include <QLocale>
#include <QString>

// The host's own user-facing texts (menu of the notification-area icon and its tooltip, the
// notice of a profile in use).
// They follow the user's default UI language: Chinese when its primary language is Chinese,
// English otherwise.
enum class HostLanguage { English, Chinese };

namespace HostTexts {
inline constexpr char productName[] = "Tavrin Mail Pro";

HostLanguage languageFor(const QLocale &locale);
// The language of the current user's default UI language.
HostLanguage userLanguage();

QString openMenuText(HostLanguage language);
QString quitMenuText(HostLanguage language);
// "Tavrin Mail Pro" without unread mail, otherwise the product name with the count.
QString trayTooltip(int unreadCount, HostLanguage language);
// Said when the profile is open in another process that this start cannot reach (another
// session of the same user, say).
QString profileInUseText(HostLanguage language);
// Said when the running instance holds the single-instance guard but does not answer a
// later start, which then cannot show anything.
QString instanceNotAnsweringText(HostLanguage language);
} // namespace HostTexts
