/*
 * Serves the shared texts from one static table and decides which language they are read in. A
 * text call scans the table by key, and the virtual pick of the language's subclass selects the
 * column. Language choice first reduces a locale name to its bare code, then checks that against
 * supported(). lookupAppLocalizations does not fall back, so callers with an arbitrary locale
 * should pass it through AppLanguage::resolve first.
 */
#include "l10n/app_localizations.h"

#include "platform/async/errors.h"

#include <QLocale>

const QList<AppLocalizations::Entry> &AppLocalizations::entries()
{
    // Every user-facing text that is shared between screens, in both languages.
    static const QList<Entry> table = {
        {QStringLiteral("aiApiFormatOpenai"), QStringLiteral("OpenAI-compatible"), QStringLiteral("OpenAI 兼容")},
        {QStringLiteral("aiApiFormatAnthropic"), QStringLiteral("Anthropic"), QStringLiteral("Anthropic")},
        {QStringLiteral("aiApiFormatNewapi"), QStringLiteral("New API"), QStringLiteral("New API")},
        {QStringLiteral("selectionDeleteConfirm"), QStringLiteral("Delete the %1 selected messages? This cannot be undone."),
         QStringLiteral("删除选中的 %1 封邮件？此操作不可恢复。")},
        {QStringLiteral("replySubject"), QStringLiteral("Re: %1"), QStringLiteral("答复 %1")},
        {QStringLiteral("wrote"), QStringLiteral("wrote:"), QStringLiteral("写道：")},
        {QStringLiteral("appName"), QStringLiteral("Tavrin Mail"), QStringLiteral("Tavrin Mail")},
        {QStringLiteral("githubStarAction"), QStringLiteral("Star on GitHub"), QStringLiteral("去 GitHub 点个 Star")},
        {QStringLiteral("githubOpenFailed"), QStringLiteral("Couldn't open the GitHub page"), QStringLiteral("打不开 GitHub 页面")},
        {QStringLiteral("saveAsTitle"), QStringLiteral("Save as"), QStringLiteral("另存为")},
        {QStringLiteral("starred"), QStringLiteral("Starred"), QStringLiteral("星标")},
        {QStringLiteral("attachmentCache"), QStringLiteral("Attachment cache"), QStringLiteral("附件缓存")},
        {QStringLiteral("unreadMail"), QStringLiteral("Unread"), QStringLiteral("未读邮件")},
        {QStringLiteral("inbox"), QStringLiteral("Inbox"), QStringLiteral("收件箱")},
        {QStringLiteral("sent"), QStringLiteral("Sent"), QStringLiteral("已发送")},
        {QStringLiteral("outbox"), QStringLiteral("Outbox"), QStringLiteral("发件箱")},
        {QStringLiteral("drafts"), QStringLiteral("Drafts"), QStringLiteral("草稿箱")},
        {QStringLiteral("sectionFailedToRender"), QStringLiteral("This section failed to render"),
         QStringLiteral("这一块界面没加载出来")},
    };
    return table;
}

QString AppLocalizations::text(const QString &key) const
{
    // The first match wins, so a second entry with the same key would never be shown.
    for (const auto &entry : entries())
        if (entry.key == key)
            return pick(entry);
    return key;
}

QString AppLocalizations::selectionDeleteConfirm(int count) const
{
    return text(QStringLiteral("selectionDeleteConfirm")).arg(count);
}

QString AppLocalizations::replySubject(const QString &subject) const
{
    // Plain concatenation: a subject holding "%1" must stay as typed.
    QString pattern = text(QStringLiteral("replySubject"));
    // The replacement does not scan the inserted subject again: "Save %1" gives "Re: Save %1" in
    // English, whereas arg() on a later step could fill that place.
    return pattern.replace(QStringLiteral("%1"), subject);
}

QStringList AppLanguage::supported()
{
    // The order matters: resolve uses the first element as its fallback. A code added here also
    // needs a branch in lookupAppLocalizations, or a resolved language would throw there.
    return {QStringLiteral("en"), QStringLiteral("zh")};
}

QString AppLanguage::languageCodeOf(const QString &localeName)
{
    // Both separators are cut and the case is lowered before any comparison, so " EN_us " becomes
    // "en". An empty name stays empty and counts as unsupported.
    QString code = localeName.trimmed().section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    static const QList<std::pair<QString, QString>> replaced = {
        {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    for (const auto &[old, current] : replaced)
        if (code == old)
            return current;
    return code;
}

bool AppLanguage::isSupported(const QString &localeName)
{
    return supported().contains(languageCodeOf(localeName));
}

QString AppLanguage::resolve(const std::optional<QString> &chosen, const QStringList &systemLanguages)
{
    // A choice that is present but unsupported does not fall through to the system list: "fr" with
    // a system list of "zh-CN" gives "en". Without a choice, "fr-FR" then "zh-CN" gives "zh".
    if (chosen)
        return isSupported(*chosen) ? languageCodeOf(*chosen) : supported().first();
    for (const auto &language : systemLanguages)
        if (isSupported(language))
            return languageCodeOf(language);
    return supported().first();
}

QString AppLanguage::resolveForSystem(const std::optional<QString> &chosen)
{
    return resolve(chosen, QLocale::system().uiLanguages());
}

const AppLocalizations &lookupAppLocalizations(const QString &localeName)
{
    // Both catalogues are static, so the returned references stay valid after the call and callers
    // may keep their address.
    static const AppLocalizationsEn en;
    static const AppLocalizationsZh zh;
    const QString code = AppLanguage::languageCodeOf(localeName);
    if (code == QStringLiteral("en"))
        return en;
    if (code == QStringLiteral("zh"))
        return zh;
    throw StateError(QStringLiteral("no text catalogue for the locale \"%1\"").arg(localeName));
}
