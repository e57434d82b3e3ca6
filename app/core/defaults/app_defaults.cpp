/*
 * Supplies the polling intervals, decides whether a promotion can be shown, and estimates when a
 * sign-in ends from the last known activity.
 */
#include "core/defaults/app_defaults.h"

#include "l10n/app_localizations.h"

#include <QUrl>

#include <cstdlib>

QList<std::chrono::seconds> AppDefaults::pollChoices()
{
    using std::chrono::seconds;
    // Ascending order matters: nearestPollChoice settles ties by taking the earlier entry.
    return {seconds(60), seconds(120), seconds(180), seconds(300), seconds(600),
            seconds(900), seconds(1200), seconds(1800), seconds(2700), seconds(3600)};
}

std::chrono::seconds AppDefaults::nearestPollChoice(std::chrono::milliseconds duration)
{
    std::chrono::seconds best = pollMin;
    auto distance = [&](std::chrono::seconds choice) {
        return std::llabs(std::chrono::milliseconds(choice).count() - duration.count());
    };
    // The strict comparison keeps the shorter choice on a tie: 90 s is 30 s from both 60 and 120
    // and gives 60, while 90,001 ms gives 120.
    for (const auto choice : pollChoices())
        if (distance(choice) < distance(best))
            best = choice;
    return best;
}

PromoConfig PromoConfig::current()
{
    return PromoConfig{};
}

bool PromoConfig::visibleFor(const QString &localeName) const
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
        return false;
    // Every language other than Chinese uses the English texts.
    const bool zh = AppLanguage::languageCodeOf(localeName) == QStringLiteral("zh");
    const QString title = zh ? titleZh : titleEn;
    const QString body = zh ? bodyZh : bodyEn;
    const QString action = zh ? actionZh : actionEn;
    return !title.trimmed().isEmpty() && !body.trimmed().isEmpty() && !action.trimmed().isEmpty();
}

SessionExpiry SessionExpiry::estimate(bool signedIn, const std::optional<QDateTime> &lastActive,
                                      const std::optional<QDateTime> &lastSync, const Clock &clock)
{
    if (!signedIn)
        return {};
    // Missing or invalid times are skipped; if none remains, the result has no expiry.
    std::optional<QDateTime> latest;
    for (const auto &time : {lastActive, lastSync})
        if (time && time->isValid() && (!latest || *time > *latest))
            latest = time;
    if (!latest)
        return {};
    // Activity on 10 March at 12:00 UTC expires on 9 April at 12:00, and soon turns true after 2
    // April at 12:00 and stays true past the expiry.
    const QDateTime expiresAt = latest->toUTC().addSecs(30LL * 24 * 3600);
    const bool soon = clock.nowUtc() > expiresAt.addSecs(-7LL * 24 * 3600);
    return SessionExpiry{expiresAt, soon};
}
