/*
 * Keeps the shortcut table, writes its keys into tooltips and menu texts, and works out which mail
 * a location stands for. The texts are looked up in the table, so a changed key shows up in them
 * without further edits. The location parser tries the path first and the "sel" parameter second,
 * and needs both a positive id and a profile.
 */
#include "features/shortcuts/mail_shortcuts.h"

#include "features/shell/routes.h"

#include <QUrl>
#include <QUrlQuery>

QList<MailShortcut> mailShortcutsFor()
{
    return {
        {QKeySequence(Qt::CTRL | Qt::Key_N), MailIntent::newMail},
        {QKeySequence(Qt::CTRL | Qt::Key_R), MailIntent::reply},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), MailIntent::forward},
        {QKeySequence(Qt::CTRL | Qt::Key_D), MailIntent::deleteMail},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), MailIntent::send},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), MailIntent::openSettings},
        {QKeySequence(Qt::CTRL | Qt::Key_W), MailIntent::hideWindow},
    };
}

QString shortcutText(MailIntent intent)
{
    // The first entry with the intent wins, so a second key for the same intent would work without
    // being named in texts.
    for (const MailShortcut &shortcut : mailShortcutsFor())
        if (shortcut.intent == intent)
            return shortcut.keys.toString(QKeySequence::NativeText);
    return {};
}

QString withShortcutHint(const QString &label, MailIntent intent)
{
    const QString keys = shortcutText(intent);
    return keys.isEmpty() ? label : label + QStringLiteral(" (") + keys + QLatin1Char(')');
}

QString withMenuShortcut(const QString &label, MailIntent intent)
{
    const QString keys = shortcutText(intent);
    return keys.isEmpty() ? label : label + QLatin1Char('\t') + keys;
}

namespace {
// "42" gives 42, while "0", "-3", "12a" and an empty text give none.
std::optional<qint64> wholeAboveZero(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n <= 0)
        return std::nullopt;
    return n;
}
} // namespace

std::optional<MailRef> currentMailRef(const QString &location)
{
    const QUrl url(location);
    const QUrlQuery query(url);
    const QString p = query.queryItemValue(QStringLiteral("profile"), QUrl::FullyDecoded);
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);

    std::optional<qint64> id;
    QString profile;
    // The profile in the path comes first; the query's "profile" fills in when the segment does
    // not parse as one.
    if (segments.size() == 3 && segments[0] == QLatin1String("mail")) {
        id = wholeAboveZero(segments[2]);
        profile = Routes::parseProfileId(segments[1]).value_or(p);
    } else if (segments.size() == 2 && segments[0] == QLatin1String("starred")) {
        id = wholeAboveZero(segments[1]);
        profile = p;
    }
    // A detail path with a bad id or no profile is not rejected here but goes on to the "sel"
    // check.
    if (id && !profile.isEmpty())
        return MailRef{profile, *id};

    const auto selected = wholeAboveZero(query.queryItemValue(QStringLiteral("sel"), QUrl::FullyDecoded));
    if (!selected)
        return std::nullopt;
    // /starred?sel=5&profile=p1 has a single segment, so the profile comes from the query and the
    // result is p1 with mail 5.
    profile = segments.size() >= 2 ? Routes::parseProfileId(segments[1]).value_or(p) : p;
    if (profile.isEmpty())
        return std::nullopt;
    return MailRef{profile, *selected};
}
