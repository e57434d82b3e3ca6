/*
 * Answers layout questions for the shell from a location, a layout flag or a few counts, and
 * builds the sidebar's label texts. Location rules look at the parsed path, so query keys such as
 * "sel" do not affect them. No function keeps state, so the shell can ask again at each refresh.
 */
#include "features/shell/shell_rules.h"

#include "features/shell/routes.h"

#include <QUrl>

namespace {
QStringList segmentsOf(const QString &location)
{
    return QUrl(location).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
}
} // namespace

bool isDetailRoute(const QString &location)
{
    const QStringList s = segmentsOf(location);
    if (s.size() < 2)
        return false;
    // The last segment must be an integer, so "/mail/all" is a list. "/mail/p1/42" has the three
    // segments a mail detail needs, while "/mail/42" has two and is the list of a profile named
    // 42.
    bool ok = false;
    s.last().toLongLong(&ok);
    if (!ok)
        return false;
    if (s.first() == QLatin1String("mail"))
        return s.size() == 3;
    return (s.first() == QLatin1String("starred") || s.first() == QLatin1String("outbox")) && s.size() == 2;
}

bool isSettingsBranch(const QString &location)
{
    const QString path = QUrl(location).path();
    // The slash in the prefix keeps a path such as "/settingsx" out of the branch.
    return path == QLatin1String("/settings") || path.startsWith(QLatin1String("/settings/"));
}

bool showsComposeFab(const QString &location, bool compact)
{
    if (isComposeRoute(location))
        return false;
    if (!compact && isDetailRoute(location))
        return false;
    return !isSettingsBranch(location);
}

int bottomTabOfBranch(int branch)
{
    return branch == 2 ? 1 : 0;
}

QString instanceNameKey(const Profile &profile)
{
    return profile.displayName().trimmed().toLower();
}

QSet<QString> duplicatedInstanceNames(const QList<Profile> &profiles)
{
    // Display names "Work", " work " and "Home" give only "work". Profiles without a name are not
    // counted as sharing one.
    QSet<QString> seen, shared;
    for (const Profile &p : profiles) {
        const QString key = instanceNameKey(p);
        if (key.isEmpty())
            continue;
        if (seen.contains(key))
            shared.insert(key);
        seen.insert(key);
    }
    return shared;
}

QString sidebarInstanceLabel(const Profile &profile, bool nameShared)
{
    const QString email = profile.email.trimmed();
    const QString name = profile.displayName().trimmed();
    if (nameShared && !email.isEmpty() && email.compare(name, Qt::CaseInsensitive) != 0)
        return name + QStringLiteral(" · ") + email;
    return profile.displayName();
}

std::optional<QString> sidebarCountsSemantics(std::optional<qint64> total, int unread, bool chinese)
{
    if (!total) {
        if (unread <= 0)
            return std::nullopt;
        return chinese ? QStringLiteral("未读 %1").arg(unread) : QStringLiteral("%1 unread").arg(unread);
    }
    // A total of 0 with unread mail still gives a text; only two zeros give none.
    if (*total <= 0 && unread <= 0)
        return std::nullopt;
    return chinese ? QStringLiteral("共 %1 封，其中 %2 封未读").arg(*total).arg(unread)
                   : QStringLiteral("%1 messages, %2 unread").arg(*total).arg(unread);
}

QString signedInInstancesText(qsizetype count, bool chinese)
{
    if (chinese)
        return QString::number(count) + QStringLiteral(" 个实例");
    return QString::number(count) + (count == 1 ? QStringLiteral(" instance") : QStringLiteral(" instances"));
}
