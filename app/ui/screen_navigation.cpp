#include "ui/screen_navigation.h"

#include <QUrlQuery>

QString ScreenNavigation::queryValue(const QString &key) const
{
    return QUrlQuery(QUrl(currentLocation())).queryItemValue(key, QUrl::FullyDecoded);
}
