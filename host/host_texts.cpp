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

QString profileInUseText(HostLanguage language)
{
    if (language == HostLanguage::Chinese)
        return QStringLiteral("Tavrin Mail Pro 已在另一个会话中运行，并打开着同一份本地数据。"
                              "请先在那里退出，再从这里启动。");
    return QStringLiteral("Tavrin Mail Pro is already running in another session with the same local data. "
                          "Quit it there, then start it here.");
}

QString instanceNotAnsweringText(HostLanguage language)
{
    if (language == HostLanguage::Chinese)
        return QStringLiteral("Tavrin Mail Pro 没能启动：另一个 Tavrin Mail Pro 进程占着启动锁，却不应答。"
                              "请结束那个进程（或重新登录系统）后再试。");
    return QStringLiteral("Tavrin Mail Pro could not start: another Tavrin Mail Pro process holds the start-up "
                          "lock but does not answer. End that process (or sign out of the desktop) and try again.");
}

} // namespace HostTexts
