/*
 * Turns a request to write, answer, forward or reopen a mail into one location and hands it to the
 * navigation. The open functions differ in the options they fill and all end in openComposeAt(),
 * which takes the current location and has composeLocationAt() add the place to return to. Nothing
 * is kept here between calls.
 */
#include "features/compose/ui/compose_launch.h"

#include "features/compose/compose_preselect.h"
#include "features/shell/routes.h"
#include "platform/state/provider_scope.h"
#include "ui/screen_navigation.h"

QString composeReturnOf(const QString &currentLocation)
{
    const Location current = Location::parse(currentLocation);
    if (current.path == Routes::compose) {
        // Launched from "/compose?from=/x", the new page returns to "/x". Handing on the compose
        // location itself would nest one return place inside the next with each launch.
        const QString from = current.text(QStringLiteral("from"));
        if (!from.isEmpty())
            return from;
    }
    return currentLocation;
}

QString composeLocationAt(const QString &location, const QString &currentLocation)
{
    const Location target = Location::parse(location);
    QList<std::pair<QString, QString>> pairs;
    // Values are decoded here, so "%20" is a space in pairs. A "from" already in the location is
    // left out, or the key would appear twice.
    for (const auto &[key, value] : target.query.queryItems(QUrl::FullyDecoded)) {
        if (key != u"from")
            pairs.append({key, value});
    }
    pairs.append({QStringLiteral("from"), composeReturnOf(currentLocation)});
    return locationOf(target.path, pairs);
}

void openComposeAt(const ScreenNavigation &navigation, const QString &location)
{
    navigation.goTo(composeLocationAt(location, navigation.currentLocation()));
}

void openMailCompose(const ScreenNavigation &navigation, qint64 mailId, ComposeMode mode, const QString &profileId)
{
    ComposeLocationOptions options;
    options.emailId = mailId;
    options.mode = mode;
    openComposeAt(navigation, Routes::composeOf(profileId, options));
}

void openNewCompose(const ScreenNavigation &navigation, ProviderScope &scope)
{
    openNewComposeWith(navigation, scope.read(composePreselectProvider));
}

void openNewComposeWith(const ScreenNavigation &navigation, const std::optional<ComposePreselect> &preselect)
{
    ComposeLocationOptions options;
    if (preselect)
        options.accountId = preselect->accountId;
    // Without a preselection the profile id is empty and the account keeps the default of the
    // options.
    openComposeAt(navigation, Routes::composeOf(preselect ? preselect->profileId : QString(), options));
}

void openComposeDraft(const ScreenNavigation &navigation, qint64 draftId, const QString &profileId)
{
    if (draftId <= 0)
        return;
    ComposeLocationOptions options;
    options.draftId = draftId;
    openComposeAt(navigation, Routes::composeOf(profileId, options));
}

void openForwardDraft(const ScreenNavigation &navigation, qint64 draftId, qint64 mailId, const QString &profileId)
{
    if (draftId <= 0)
        return;
    ComposeLocationOptions options;
    options.draftId = draftId;
    options.emailId = mailId;
    options.mode = ComposeMode::forward;
    openComposeAt(navigation, Routes::composeOf(profileId, options));
}
