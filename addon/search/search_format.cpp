/*
 * Turns a hit's time into a short Chinese label and a profile id into a colour slot, both computed
 * from the arguments alone: the current time is passed in, so no clock is read.
 */
#include "search/search_format.h"

#include <QCryptographicHash>

namespace tavrin {

namespace {

QString dateText(const QDateTime &time, const QDateTime &now)
{
    const QDate date = time.toLocalTime().date();
    const QString monthDay = QStringLiteral("%1-%2").arg(date.month(), 2, 10, QLatin1Char('0')).arg(date.day(), 2, 10, QLatin1Char('0'));
    // Both years are taken in local time: 31 December 2024 seen on 8 January 2025 gives
    // "2024-12-31".
    if (date.year() != now.toLocalTime().date().year())
        return QString::number(date.year()) + QLatin1Char('-') + monthDay;
    return monthDay;
}

} // namespace

QString formatRelative(const std::optional<QDateTime> &time, const QDateTime &now)
{
    if (!time || !time->isValid())
        return QString();
    const qint64 seconds = time->secsTo(now);
    if (seconds >= 0) {
        if (seconds < 60)
            return QStringLiteral("刚刚");
        // Divisions round down: 3599 seconds read as 59 minutes, 3600 as 1 hour.
        if (seconds < 60 * 60)
            return QString::number(seconds / 60) + QStringLiteral(" 分钟前");
        if (seconds < 24 * 60 * 60)
            return QString::number(seconds / 3600) + QStringLiteral(" 小时前");
        if (seconds < 7 * 24 * 60 * 60)
            return QString::number(seconds / 86400) + QStringLiteral(" 天前");
    }
    return dateText(*time, now);
}

int profileColorIndex(const QString &profileId, int colorCount)
{
    if (colorCount <= 0)
        return 0;
    // The first bytes of a digest: the same on every run and platform (unlike qHash's seed).
    const QByteArray digest = QCryptographicHash::hash(profileId.toUtf8(), QCryptographicHash::Sha1);
    // Going through uchar keeps bytes from 0x80 up from sign-extending over the higher ones, and
    // the unsigned remainder cannot be negative.
    const quint32 h = (quint32(uchar(digest.at(0))) << 24) | (quint32(uchar(digest.at(1))) << 16) |
                      (quint32(uchar(digest.at(2))) << 8) | quint32(uchar(digest.at(3)));
    return int(h % quint32(colorCount));
}

} // namespace tavrin
