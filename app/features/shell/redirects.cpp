/*
 * Decides whether a location must give way to another one, returning the new location or none to
 * stay. One rule set looks at start-up, the profile list and sign-in; the other rewrites a mail or
 * outbox location between its detail form and its list form with a "sel" query, depending on
 * whether panes are shown. Neither keeps state. Since a target goes through the redirects again, a
 * rule has to settle: asked about its own target, it must answer none.
 */
#include "features/shell/redirects.h"

#include "features/shell/routes.h"

namespace {

// The pointer leads into the given list, so it must not outlive that list. An absent or empty id
// finds nothing.
const Profile *findProfile(const QList<Profile> &profiles, const std::optional<QString> &id)
{
    if (!id || id->isEmpty())
        return nullptr;
    for (const auto &profile : profiles)
        if (profile.id == *id)
            return &profile;
    return nullptr;
}

// Turns "go to where we already are" into none; returning the current path as a target would keep
// the redirect chain running until its limit.
std::optional<QString> differentOrNone(const QString &target, const QString &path)
{
    if (target == path)
        return std::nullopt;
    return target;
}

} // namespace

bool extensionOwnsTopLevelPath(const QString &path, const QStringList &extensionPaths)
{
    if (path.isEmpty())
        return false;
    for (const auto &owned : extensionPaths) {
        // An empty entry would become the prefix "/" in the test below and so claim every absolute
        // path.
        if (owned.isEmpty())
            continue;
        // The added slash keeps the match on segment borders: "/account" owns "/account/login" but
        // not "/accounts".
        if (path == owned || path.startsWith(owned + QLatin1Char('/')))
            return true;
    }
    return false;
}

std::optional<QString> resolveRedirect(const RedirectContext &context, const QString &matchedPath,
                                       const std::optional<QString> &profileIdParam)
{
    // Tested before the profile list, so a failed start-up wins whatever the list holds.
    if (!context.startupSucceeded)
        return differentOrNone(Routes::startupFailure, matchedPath);
    // Only the first load waits here. A reload that still has an earlier value goes on with that
    // value, so the user is not moved while it runs.
    if (context.profiles.isLoading() && !context.profiles.hasValue())
        return std::nullopt;
    const QList<Profile> profiles = context.profiles.valueOr({});

    // Without profiles only settings, the compact home and extension paths stay open. These exits
    // come first, so the final target never equals the current path.
    if (profiles.isEmpty()) {
        if (matchedPath == Routes::settings)
            return std::nullopt;
        if (context.compact && matchedPath == Routes::home)
            return std::nullopt;
        if (extensionOwnsTopLevelPath(matchedPath, context.extensionPaths))
            return std::nullopt;
        return context.compact ? Routes::home : Routes::settings;
    }

    // One signed-in profile is enough to open the application; the others are then checked only
    // where a path names them.
    bool anySignedIn = false;
    for (const auto &profile : profiles)
        anySignedIn = anySignedIn || profile.isLoggedIn();

    if (anySignedIn) {
        if (matchedPath.startsWith(QLatin1String("/login"))) {
            const Profile *named = findProfile(profiles, profileIdParam);
            // A login page stays only for a known profile that is still signed out; an unknown id
            // or a finished sign-in leads on to the combined mail list.
            if (!named || named->isLoggedIn())
                return Routes::mailAll;
            return std::nullopt;
        }
        if (matchedPath == Routes::setup)
            return Routes::settings;
        // "all" parses to none, so "/mail/all" passes unchecked. That also lets the redirect to it
        // from the unknown-profile case settle.
        const auto profileId = Routes::parseProfileId(profileIdParam);
        if (profileId && matchedPath.startsWith(QLatin1String("/mail"))) {
            const Profile *named = findProfile(profiles, profileId);
            if (!named)
                return Routes::mailAll;
            if (named->needsLogin)
                return Routes::loginOf(named->id);
        }
        return std::nullopt;
    }

    // With nobody signed in, all paths lead to the first profile's login, which itself stays.
    return differentOrNone(Routes::loginOf(profiles.first().id), matchedPath);
}

std::optional<QString> foldSelectionAcrossBreakpoints(bool panes, const QString &location)
{
    const Location parsed = Location::parse(location);
    const QStringList segments = parsed.segments();
    if (segments.isEmpty())
        return std::nullopt;
    const QString head = QLatin1Char('/') + segments.first();
    const qsizetype n = segments.size();
    const auto unread = unreadOfUri(parsed);

    // Detail to list: "/mail/p1/42?account=3" becomes "/mail/p1?account=3&sel=42". The result has
    // one segment less, so this branch does not fold it a second time.
    if (panes) {
        if (head == QLatin1String("/mail") && n == 3) {
            const auto mailId = positiveOf(segments.at(2));
            if (!mailId)
                return std::nullopt;
            if (const auto profileId = Routes::parseProfileId(segments.at(1))) {
                return Routes::mailOf(*profileId,
                                      {.accountId = Routes::parseAccountId(parsed.value(QStringLiteral("account"))),
                                       .folder = folderOf(parsed.value(QStringLiteral("folder"))),
                                       .selectedEmailId = *mailId,
                                       .unreadOnly = unread});
            }
            // The combined list does not name the mail's owner in its path, so without a "profile"
            // query the selection would be ambiguous and the location stays as it is.
            if (segments.at(1) == QLatin1String("all")) {
                const QString profile = parsed.text(QStringLiteral("profile"));
                if (profile.isEmpty())
                    return std::nullopt;
                return paneSelectionOf(*mailId, profile, Routes::mailAll,
                                       {.folder = folderOf(parsed.value(QStringLiteral("folder"))), .unreadOnly = unread});
            }
            return std::nullopt;
        }
        if (head == Routes::starred && n == 2) {
            const auto mailId = positiveOf(segments.at(1));
            const QString profile = parsed.text(QStringLiteral("profile"));
            if (!mailId || profile.isEmpty())
                return std::nullopt;
            return paneSelectionOf(*mailId, profile, Routes::starred, {.unreadOnly = unread});
        }
        if (head == Routes::outbox && n == 2) {
            if (const auto entryId = positiveOf(segments.at(1)))
                return Routes::outboxWith(*entryId);
        }
        return std::nullopt;
    }

    // List to detail needs a positive "sel"; a list without a selection stays a list.
    const auto selected = positiveOf(parsed.value(QStringLiteral("sel")));
    if (!selected)
        return std::nullopt;
    if (head == QLatin1String("/mail") && n == 2) {
        // A concrete path segment wins over the "profile" query, which is only the fallback for
        // "all": "/mail/all?sel=42&profile=p1" becomes "/mail/all/42?profile=p1".
        const QString profile = Routes::parseProfileId(segments.at(1)).value_or(parsed.text(QStringLiteral("profile")));
        if (profile.isEmpty())
            return std::nullopt;
        return detailRouteOf(*selected, folderOf(parsed.value(QStringLiteral("folder"))), segments.at(1), profile,
                             {.accountId = Routes::parseAccountId(parsed.value(QStringLiteral("account"))),
                              .unreadOnly = unread});
    }
    if (head == Routes::starred && n == 1) {
        const QString profile = parsed.text(QStringLiteral("profile"));
        if (profile.isEmpty())
            return std::nullopt;
        return detailRouteOf(*selected, MailFolder::starred, Routes::starred, profile, {.unreadOnly = unread});
    }
    if (head == Routes::outbox && n == 1)
        return Routes::outboxDetailOf(*selected);
    return std::nullopt;
}
