/*
 * Describes the fixed destinations as constant entries and decides how opening one changes the
 * current page. A location string is parsed into path and query, isSelectedBy() compares it with
 * an entry, homeNavFor() turns the result into a HomeNav, and openHomeEntry() carries that out on
 * the router before clearing the active profile. instanceNavFor() applies the same kind of rule to
 * one instance's mail list.
 */
#include "features/home/home_entries.h"

#include "features/mail_list/mail_list_location.h"
#include "features/shell/app_router.h"
#include "features/shell/routes.h"
#include "l10n/app_localizations.h"
#include "providers/sync_controller.h"

namespace {

// "/mail/all" with "folder" and, for unread only, "unread" = "1".
QString listOf(MailFolder folder, bool unreadOnly)
{
    QList<std::pair<QString, QString>> query{{QStringLiteral("folder"), enumName(folder)}};
    if (unreadOnly)
        query.append({QStringLiteral("unread"), QStringLiteral("1")});
    return locationOf(Routes::mailAll, query);
}

QString pathOf(const QString &location)
{
    // Drops the query, so comparisons made through this helper ignore folder and unread flags.
    return Location::parse(location).path;
}

} // namespace

bool HomeEntry::isSelectedBy(const QString &current) const
{
    const Location parsed = Location::parse(current);
    const QString own = pathOf(location);
    // The slash is added before the prefix test so that only real sub-pages count: for
    // "/mail/all", "/mail/all/7" matches but "/mail/allx" does not.
    if (parsed.path != own && !parsed.path.startsWith(own + QLatin1Char('/')))
        return false;
    // Unread, inbox and sent share one path, so only the folder and the unread flag tell them
    // apart. Entries without a folder of their own keep the default, receive, which also matches a
    // location that names no folder.
    if (folderOf(parsed.value(QStringLiteral("folder"))) != folder)
        return false;
    return unreadOfUri(parsed) == unreadOnly;
}

namespace HomeEntries {

const HomeEntry &starred()
{
    static const HomeEntry entry{QStringLiteral("starred"), QStringLiteral("star_border"), QStringLiteral("star"),
                                 QStringLiteral("starred"), Routes::starred};
    return entry;
}

const HomeEntry &attachmentCache()
{
    static const HomeEntry entry{QStringLiteral("attachmentCache"), QStringLiteral("attach_file"),
                                 QStringLiteral("attach_file"), QStringLiteral("attachmentCache"),
                                 Routes::attachmentCache};
    return entry;
}

const HomeEntry &unread()
{
    // The folder and the flag are given twice: in the location for the page that opens, and as
    // fields for isSelectedBy(), which reads only the path from the entry's location. Both must
    // agree or the entry is not marked as current on its own page.
    static const HomeEntry entry{QStringLiteral("unread"), QStringLiteral("mark_email_unread_outlined"),
                                 QStringLiteral("mark_email_unread"), QStringLiteral("unreadMail"),
                                 listOf(MailFolder::receive, true), MailFolder::receive, true};
    return entry;
}

const HomeEntry &inbox()
{
    // The folder and flag fields are left at their defaults, receive and false, which match the
    // location built here.
    static const HomeEntry entry{QStringLiteral("inbox"), QStringLiteral("inbox_outlined"), QStringLiteral("inbox"),
                                 QStringLiteral("inbox"), listOf(MailFolder::receive, false)};
    return entry;
}

const HomeEntry &sent()
{
    static const HomeEntry entry{QStringLiteral("sent"), QStringLiteral("send_outlined"), QStringLiteral("send"),
                                 QStringLiteral("sent"), listOf(MailFolder::send, false), MailFolder::send};
    return entry;
}

const HomeEntry &outbox()
{
    static const HomeEntry entry{QStringLiteral("outbox"), QStringLiteral("outbox_outlined"), QStringLiteral("outbox"),
                                 QStringLiteral("outbox"), Routes::outbox};
    return entry;
}

const HomeEntry &drafts()
{
    static const HomeEntry entry{QStringLiteral("drafts"), QStringLiteral("drafts_outlined"), QStringLiteral("drafts"),
                                 QStringLiteral("drafts"), Routes::drafts};
    return entry;
}

const QList<HomeEntry> &all()
{
    // Function-local statics are built on first use, so the entries exist before the list copies
    // them. The order here is the order of the tiles in the home grid.
    static const QList<HomeEntry> list{starred(), attachmentCache(), unread(), inbox(), sent(), outbox(), drafts()};
    return list;
}

const QList<HomeEntry> &topActions()
{
    static const QList<HomeEntry> list{starred(), attachmentCache()};
    return list;
}

const QList<HomeEntry> &mailGroup()
{
    static const QList<HomeEntry> list{unread(), inbox(), sent(), outbox(), drafts()};
    return list;
}

} // namespace HomeEntries

QString homeEntryLabel(const HomeEntry &entry, const AppLocalizations &l10n)
{
    static const QStringList known{QStringLiteral("unreadMail"), QStringLiteral("inbox"), QStringLiteral("sent"),
                                   QStringLiteral("outbox"), QStringLiteral("drafts"), QStringLiteral("starred"),
                                   QStringLiteral("attachmentCache")};
    return known.contains(entry.labelKey) ? l10n.text(entry.labelKey) : entry.labelKey;
}

// Checks selection first, so push matters only for a destination that is not current. For the
// inbox entry, "/mail/all" gives none and "/mail/all/7" gives backToRoot, while
// "/mail/all?unread=1" has the same path but another flag and so gives go or push.
HomeNav homeNavFor(const HomeEntry &entry, const QString &location, bool push)
{
    if (entry.isSelectedBy(location))
        return pathOf(location) == pathOf(entry.location) ? HomeNav::none : HomeNav::backToRoot;
    if (!push)
        return HomeNav::go;
    // Starred mail is switched to even when the caller asks for push.
    return entry.id == QLatin1String("starred") ? HomeNav::go : HomeNav::push;
}

void openHomeEntry(AppRouter &router, const ActiveProfileSetter &setActiveProfile, const HomeEntry &entry,
                   const QString &location, bool push)
{
    switch (homeNavFor(entry, location, push)) {
    case HomeNav::none:
        break;
    case HomeNav::go:
    case HomeNav::backToRoot:
        router.go(entry.location);
        break;
    case HomeNav::push:
        router.push(entry.location);
        break;
    }
    // Runs after the switch and also for HomeNav::none, so choosing the destination already shown
    // still clears the active profile. An empty setter skips the step.
    if (setActiveProfile)
        setActiveProfile(std::nullopt);
}

void openHomeEntry(const Ref &ref, const HomeEntry &entry, const QString &location, bool push)
{
    const auto router = ref.read(routerProvider);
    const auto sync = ref.read(syncControllerProvider.notifier);
    openHomeEntry(*router, [sync](std::optional<QString> id) { sync->setActiveProfile(std::move(id)); }, entry,
                  location, push);
}

HomeNav instanceNavFor(const QString &location, const QString &profileId, bool push)
{
    // Being on a deeper page of the instance still counts as current; only the path comparison
    // separates the list itself (none) from such a page (backToRoot).
    if (instanceNodeOf(location) == profileId)
        return pathOf(location) == pathOf(Routes::mailOf(profileId)) ? HomeNav::none : HomeNav::backToRoot;
    return push ? HomeNav::push : HomeNav::go;
}
