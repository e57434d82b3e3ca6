#include "host_texts.h"

namespace HostTexts {

HostLanguage languageFor(const QLocale &locale)
{
    return locale.language() == QLocale::Chinese ? HostLanguage::Chinese : HostLanguage::English;
}

HostLanguage userLanguage()
{
    // The first UI language the user prefers decides; the formatting locale does not.
    const QStringList languages = QLocale::system().uiLanguages();
    if (!languages.isEmpty())
        return languageFor(QLocale(languages.first()));
    return languageFor(QLocale::system());
}

QString openMenuText(HostLanguage language)
{
    return language == HostLanguage::Chinese ? QStringLiteral("打开主窗口") : QStringLiteral("Open Tavrin Mail Pro");
}

QString quitMenuText(HostLanguage language)
{
    return language == HostLanguage::Chinese ? QStringLiteral("退出 Tavrin Mail Pro") : QStringLiteral("Quit Tavrin Mail Pro");
}

QString trayTooltip(int unreadCount, HostLanguage language)
{
    const QString name = QString::fromLatin1(productName);
    if (unreadCount <= 0)
        return name;
    const QString count = QString::number(unreadCount);
    if (language == HostLanguage::Chinese)
        return name + QStringLiteral(" — ") + count + QStringLiteral(" 封未读");
    return name + QStringLiteral(" — ") + count + QStringLiteral(" unread");
}

} // namespace HostTexts
