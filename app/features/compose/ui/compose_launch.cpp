#include "features/compose/ui/compose_launch.h"

#include "features/shell/routes.h"
#include "ui/screen_navigation.h"

QString composeReturnOf(const QString &currentLocation)
{
    const Location current = Location::parse(currentLocation);
    if (current.path == Routes::compose) {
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
