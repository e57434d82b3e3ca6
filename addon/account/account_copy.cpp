/*
 * Builds the account page's texts in Chinese or English and sorts login devices into kinds with a
 * label, an icon and an OS line. The language is fixed when an AccountCopy is made, and its
 * methods pick between two wordings by that one flag. A device goes through its platform id first,
 * with the name refining the result; the name decides alone when the platform is not recognised.
 * The resulting kind is then the row number in the label and icon tables, while the OS line feeds
 * the subtitle under a device.
 */
#include "account/account_copy.h"

#include "copy_for.h"

#include <QStringList>

#include <algorithm>

namespace tavrin {

AccountCopy AccountCopy::forLocale(const QLocale &locale)
{
    return AccountCopy(isChineseLocale(locale));
}

QString AccountCopy::serviceUnavailable() const
{
    return pick(QStringLiteral("The account service is temporarily unavailable — try again later"),
                QStringLiteral("账号服务暂时不可用，稍后再试"));
}

// Without a delay from the server the wait stays vague. Otherwise seconds are rounded up to
// minutes and held between 1 and 60: 61 gives (61 + 59) / 60 = 2, 0 gives 1, and 7200 gives 60
// instead of 120.
QString AccountCopy::rateLimited(std::optional<int> retryAfterSeconds) const
{
    QString wait;
    if (!retryAfterSeconds) {
        wait = pick(QStringLiteral("a little later"), QStringLiteral("过一阵"));
    } else {
        // Widened to 64 bits first, so that adding 59 cannot overflow for a delay near the top of
        // the int range.
        const qint64 seconds = *retryAfterSeconds;
        const qint64 minutes = std::clamp<qint64>((seconds + 59) / 60, 1, 60);
        wait = pick(QStringLiteral("about %1 minute(s)"), QStringLiteral("约 %1 分钟")).arg(minutes);
    }
    return _zh ? QStringLiteral("操作太频繁了，请") + wait + QStringLiteral("后再试。反复点也算次数。")
               : QStringLiteral("Too many attempts — try again in ") + wait +
                     QStringLiteral(". Retrying again and again counts as more attempts.");
}

// Only rate_limited needs a number in its text, so it leaves before the table is searched. A code
// with no row, the empty one included, ends in the general sentence, so the raw code never reaches
// the user.
QString AccountCopy::errorFor(const QString &code, std::optional<int> retryAfterSeconds) const
{
    struct Row {
        const char *code;
        const char *zh;
        const char *en;
    };
    static const Row rows[] = {
        {"session_expired", "账号登录已过期，请重新登录", "Your account session expired — sign in again"},
        {"bad_input", "请求格式被拒绝了（App 与服务端版本可能不一致）",
         "The request was rejected (app/server version mismatch)"},
        {"sso_unconfigured", "账号服务还没配置好", "The account service is not configured yet"},
        {"sso_unavailable", "账号服务暂时连不上，稍后再试", "The account service is unreachable — try again later"},
        {"network", "网络不太稳，稍后再试", "Network trouble — try again later"},
        {"bad_response", "服务端返回的结果不完整，请稍后再试",
         "The server returned an incomplete result — try again later"},
        {"keychain_unavailable", "系统钥匙串不可用，设备凭证存不进去：解锁钥匙串或重开 App 后再试",
         "The system keychain is unavailable, so the device credentials cannot be saved — unlock it (or restart "
         "the app) and try again"},
        {"device_removed", "这台设备已从账号下线，请在账户页恢复后重新登录",
         "This device was removed from the account — restore it on the account page, then sign in again"},
        {"authorization_denied", "登录被取消或拒绝了。", "Sign-in was cancelled or denied."},
        {"state_mismatch", "登录回调与本次登录对不上，请重新登录。",
         "The sign-in callback does not match this attempt — please start again."},
        {"invalid_grant", "这次登录已失效，请重新登录", "This sign-in attempt has expired — sign in again"},
    };
    if (code == QLatin1String("rate_limited"))
        return rateLimited(retryAfterSeconds);
    for (const Row &row : rows) {
        // Codes are compared as Latin-1 and must stay plain ASCII, while the sentences hold
        // Chinese and have to be decoded as UTF-8.
        if (code == QLatin1String(row.code))
            return _zh ? QString::fromUtf8(row.zh) : QString::fromUtf8(row.en);
    }
    return serviceUnavailable();
}

QString AccountCopy::lastSeen(const QString &timeText) const
{
    return pick(QStringLiteral("last used "), QStringLiteral("最近使用 ")) + timeText;
}

// An empty OS line, which ssoOsLineForDevice gives for a device without a version, drops the
// separator too, so the subtitle never starts with a dot.
QString AccountCopy::deviceSubtitle(const QString &osLine, const QString &lastSeenText) const
{
    if (osLine.isEmpty())
        return lastSeen(lastSeenText);
    return osLine + QStringLiteral(" · ") + lastSeen(lastSeenText);
}

QString AccountCopy::removedDevicesTitle(int count) const
{
    return _zh ? QStringLiteral("已下线 %1 台").arg(count) : QStringLiteral("Removed (%1)").arg(count);
}

namespace {

// The callers pass lower-cased text, so upper case needs no test. Digits, hyphens, spaces and
// Chinese characters all count as word borders.
bool isLowerAscii(QChar c)
{
    return c >= QLatin1Char('a') && c <= QLatin1Char('z');
}

// Plain substring search: a short word also matches inside a longer one. Where that would mislead,
// containsWord is used instead.
bool containsAny(const QString &text, const QStringList &words)
{
    return std::any_of(words.begin(), words.end(), [&](const QString &word) { return text.contains(word); });
}

// Some occurrence of `word` with no lower-case ASCII letter directly before or after it.
bool containsWord(const QString &text, const QString &word)
{
    // A rejected hit does not end the search, which goes on one character later: in "kiosk ios"
    // the hit at 1 fails because of the k before it, and the one at 6 is accepted.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        const bool before = at > 0 && isLowerAscii(text.at(at - 1));
        const bool after = end < text.size() && isLowerAscii(text.at(end));
        if (!before && !after)
            return true;
    }
    return false;
}

// The two short words must stand alone, so "tab s9" is a tablet but "table" and "thinkpad" are
// not. "ipad" does not match here either, and callers that care test it themselves.
bool isTabletName(const QString &text)
{
    return text.contains(QLatin1String("tablet")) || containsWord(text, QStringLiteral("tab")) ||
           containsWord(text, QStringLiteral("pad"));
}

// "win" with no letter before it, ending the text or followed by a digit or a hyphen.
bool hasWinToken(const QString &text)
{
    const QString word = QStringLiteral("win");
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        // Keeps "darwin" from being taken for Windows; a later occurrence may still match.
        if (at > 0 && isLowerAscii(text.at(at - 1)))
            continue;
        const qsizetype end = at + word.size();
        if (end == text.size())
            return true;
        // "win11" and "win-7" pass here, "winter" does not. The full word "windows" fails as well
        // and is tested separately by the caller.
        const QChar next = text.at(end);
        if ((next >= QLatin1Char('0') && next <= QLatin1Char('9')) || next == QLatin1Char('-'))
            return true;
    }
    return false;
}

const QStringList &macDesktopWords()
{
    static const QStringList words{QStringLiteral("imac"),     QStringLiteral("mac mini"),   QStringLiteral("macmini"),
                                   QStringLiteral("mac pro"),  QStringLiteral("macpro"),     QStringLiteral("mac studio"),
                                   QStringLiteral("macstudio")};
    return words;
}

const QStringList &windowsLaptopWords()
{
    static const QStringList words{QStringLiteral("surface"), QStringLiteral("thinkpad"), QStringLiteral("xps"),
                                   QStringLiteral("legion")};
    return words;
}

} // namespace

// The platform outranks the name, so a Linux machine called "iphone" stays a Linux machine. Both
// are trimmed and lower-cased first, which the word tests rely on. An empty or unlisted platform
// leaves the decision to ssoDeviceKindFromName.
SsoDeviceKind ssoDeviceKindForDevice(const QString &name, const QString &platform)
{
    const QString p = platform.trimmed().toLower();
    const QString n = name.trimmed().toLower();
    if (p == QLatin1String("macos")) {
        // Laptop words are tested before desktop words, and a Mac whose name says nothing counts
        // as a MacBook. The name-only path decides the other way: there a bare "mac" is a desktop.
        if (containsAny(n, {QStringLiteral("mbp"), QStringLiteral("macbook"), QStringLiteral("book")}))
            return SsoDeviceKind::macbook;
        return containsAny(n, macDesktopWords()) ? SsoDeviceKind::macDesktop : SsoDeviceKind::macbook;
    }
    // Tablets can report plain "ios" too, so the name has to tell them apart. ssoOsLineForDevice
    // depends on this to write iPadOS for them.
    if (p == QLatin1String("ios"))
        return containsAny(n, {QStringLiteral("ipad"), QStringLiteral("pad"), QStringLiteral("tablet")}) ? SsoDeviceKind::ipad
                                                                                                     : SsoDeviceKind::iphone;
    if (p == QLatin1String("ipados"))
        return SsoDeviceKind::ipad;
    if (p == QLatin1String("android"))
        return isTabletName(n) ? SsoDeviceKind::androidTablet : SsoDeviceKind::androidPhone;
    if (p == QLatin1String("windows"))
        return containsAny(n, QStringList{QStringLiteral("laptop")} + windowsLaptopWords()) ? SsoDeviceKind::windowsLaptop
                                                                                            : SsoDeviceKind::windowsDesktop;
    if (p == QLatin1String("chromeos"))
        return SsoDeviceKind::chromebook;
    if (p == QLatin1String("linux"))
        return SsoDeviceKind::linuxDesktop;
    if (p == QLatin1String("web"))
        return SsoDeviceKind::web;
    // Listed so that the name is not consulted: a device called "pixel" would otherwise come out
    // as an Android phone.
    if (p == QLatin1String("fuchsia"))
        return SsoDeviceKind::unknown;
    return ssoDeviceKindFromName(name);
}

// The first matching test wins, so the order is part of the logic: narrow words have to come
// before the wider ones that they contain or appear with.
SsoDeviceKind ssoDeviceKindFromName(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n.isEmpty())
        return SsoDeviceKind::unknown;
    // Comes first because a browser login often names its machine as well: "browser on mac" is
    // web, not a Mac.
    if (containsAny(n, {QStringLiteral("web"), QStringLiteral("browser"), QStringLiteral("浏览器"), QStringLiteral("官网")}))
        return SsoDeviceKind::web;
    static const QStringList androidWords{
        QStringLiteral("android"), QStringLiteral("galaxy"),   QStringLiteral("pixel"),  QStringLiteral("samsung"),
        QStringLiteral("oneplus"), QStringLiteral("xiaomi"),   QStringLiteral("redmi"),  QStringLiteral("huawei"),
        QStringLiteral("honor"),   QStringLiteral("oppo"),     QStringLiteral("vivo"),   QStringLiteral("motorola"),
        QStringLiteral("nothing")};
    // Worked out early because two tests need it: the tablet test to choose the brand, and the
    // phone test further down.
    const bool android = containsAny(n, androidWords);
    if (n.contains(QLatin1String("ipad")))
        return SsoDeviceKind::ipad;
    // "galaxy tab s9" is an Android tablet through "galaxy"; a name like "my pad" with no Android
    // word is taken for an iPad.
    if (isTabletName(n))
        return android ? SsoDeviceKind::androidTablet : SsoDeviceKind::ipad;
    if (n.contains(QLatin1String("iphone")) || containsWord(n, QStringLiteral("ios")))
        return SsoDeviceKind::iphone;
    if (containsAny(n, {QStringLiteral("macbook"), QStringLiteral("mbp"), QStringLiteral("mac book"), QStringLiteral("powerbook")}))
        return SsoDeviceKind::macbook;
    if (containsAny(n, macDesktopWords()))
        return SsoDeviceKind::macDesktop;
    // Tablets have already left above, so an Android word that gets this far means a phone.
    if (android)
        return SsoDeviceKind::androidPhone;
    if (containsAny(n, {QStringLiteral("chromebook"), QStringLiteral("chromeos"), QStringLiteral("chrome os")}))
        return SsoDeviceKind::chromebook;
    if (n.startsWith(QLatin1String("desktop-")) || containsWord(n, QStringLiteral("windows")) || hasWinToken(n))
        return SsoDeviceKind::windowsDesktop;
    if (n.startsWith(QLatin1String("laptop-")) || containsAny(n, windowsLaptopWords()))
        return SsoDeviceKind::windowsLaptop;
    // "arch" must stand alone, otherwise "march" or "search" would make a Linux machine.
    if (containsAny(n, {QStringLiteral("linux"), QStringLiteral("ubuntu"), QStringLiteral("debian"), QStringLiteral("fedora"),
                        QStringLiteral("centos"), QStringLiteral("manjaro")}) ||
        containsWord(n, QStringLiteral("arch")))
        return SsoDeviceKind::linuxDesktop;
    // Near the end because "mac" is also part of "macbook" and "imac", which must have had their
    // turn before.
    if (containsAny(n, {QStringLiteral("macos"), QStringLiteral("mac")}))
        return SsoDeviceKind::macDesktop;
    return SsoDeviceKind::unknown;
}

// The kind is used as an index without a range check. A new kind needs its row at the same
// position here and in ssoDeviceKindIcon, or the later kinds get the wrong text.
QString ssoDeviceKindLabel(SsoDeviceKind kind, bool chinese)
{
    static const char *const labels[][2] = {
        {"MacBook", "Mac 笔记本"},           {"Mac", "Mac 电脑"},
        {"iPhone", "iPhone"},                {"iPad", "iPad"},
        {"Windows laptop", "Windows 笔记本"}, {"Windows PC", "Windows 电脑"},
        {"Android phone", "Android 手机"},   {"Android tablet", "Android 平板"},
        {"Linux", "Linux 电脑"},             {"Chromebook", "Chromebook"},
        {"Web", "网页"},                     {"Unknown device", "未知设备"},
    };
    return QString::fromUtf8(labels[int(kind)][chinese ? 1 : 0]);
}

QString ssoDeviceKindIcon(SsoDeviceKind kind)
{
    static const char *const icons[] = {"laptop_mac",    "desktop_mac",     "phone_iphone",   "tablet_mac",
                                        "laptop_windows", "desktop_windows", "phone_android", "tablet_android",
                                        "computer",      "laptop_chromebook", "language",     "devices"};
    return QString::fromLatin1(icons[int(kind)]);
}

QString ssoOsDisplayName(const QString &platform)
{
    static const std::pair<const char *, const char *> names[] = {
        {"ios", "iOS"},         {"ipados", "iPadOS"}, {"macos", "macOS"},       {"android", "Android"},
        {"windows", "Windows"}, {"linux", "Linux"},   {"chromeos", "ChromeOS"}, {"fuchsia", "Fuchsia"}};
    const QString p = platform.trimmed().toLower();
    // Exact match after trimming and lower-casing, so " MacOS " gives "macOS". "web" has no entry,
    // and a web login therefore shows its version alone.
    for (const auto &[id, display] : names) {
        if (p == QLatin1String(id))
            return QString::fromLatin1(display);
    }
    return {};
}

QString ssoOsLineForDevice(const QString &name, const QString &osVersion, const QString &platform)
{
    const QString version = osVersion.trimmed();
    if (version.isEmpty())
        return {};
    // The kind is asked first because an iPad may report "ios": name "My iPad", platform "ios" and
    // version "17.4" give "iPadOS 17.4", where the platform alone would give "iOS 17.4".
    const QString os = ssoDeviceKindForDevice(name, platform) == SsoDeviceKind::ipad ? QStringLiteral("iPadOS")
                                                                                     : ssoOsDisplayName(platform);
    return os.isEmpty() ? version : os + QLatin1Char(' ') + version;
}

} // namespace tavrin
