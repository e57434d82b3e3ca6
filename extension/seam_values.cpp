// Text forms and small rules of the seam's value types.
#include "extension/ai_transport.h"
#include "extension/draft_store.h"
#include "extension/local_mail.h"
#include "extension/mail_store.h"
#include "extension/notification_candidate.h"
#include "extension/push.h"
#include "extension/roam_config.h"
#include "extension/settings_section.h"
#include "extension/theme_data.h"
#include "extension/theme_pack.h"

#include <QUrl>

namespace {
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Builds the list as text: ids 3 and 7 give "[3, 7]", and an empty list gives "[]".
QString idList(const QList<qint64> &ids)
{
    QStringList parts;
    for (auto id : ids)
        parts << QString::number(id);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

QString LocalMail::toString() const
{
    // All five values become strings first, so that a single arg call fills the places in one
    // pass. With chained calls a subject containing "%4" would itself be filled in by a later
    // value.
    return QStringLiteral("LocalMail(%1/%2, \"%3\", unread=%4, full=%5)")
        .arg(profileId, QString::number(emailId), subject, QString::number(unread), boolText(full));
}

QString profileIdOf(const MailStoreEvent &event)
{
    // The generic lambda is compiled for each kind of event, so every alternative of the variant
    // must have a profileId of the same type; one without it does not compile.
    return std::visit([](const auto &e) { return e.profileId; }, event);
}

QString toString(const MailStoreEvent &event)
{
    if (const auto *e = std::get_if<MailUpserted>(&event))
        return QStringLiteral("MailUpserted(%1, %2)").arg(e->profileId, idList(e->mailIds));
    if (const auto *e = std::get_if<MailDeleted>(&event))
        return QStringLiteral("MailDeleted(%1, %2)").arg(e->profileId, idList(e->mailIds));
    // What is left is taken to be a reset. std::get throws std::bad_variant_access for any other
    // alternative, so a new event kind needs its own branch above this line.
    return QStringLiteral("MailStoreReset(%1)").arg(std::get<MailStoreReset>(event).profileId);
}

QString DraftSnapshot::toString() const
{
    // Only the first 8 characters of the profile key are shown; a shorter key appears whole.
    return QStringLiteral("DraftSnapshot(%1/%2, rev=%3, deleted=%4)")
        .arg(profileKey.left(8), uid, QString::number(rev), boolText(deleted));
}

QString DraftProfileRef::toString() const
{
    return QStringLiteral("DraftProfileRef(%1, %2, %3, %4)").arg(profileId, profileKey.left(8), email, hostRoot);
}

OrderedJson RoamConfigItem::toJson() const
{
    // The data is written out as it is, whether or not the item is marked secret.
    return OrderedJson::object({{QStringLiteral("key"), key},
                                {QStringLiteral("group"), group},
                                {QStringLiteral("secret"), secret},
                                {QStringLiteral("data"), OrderedJson::fromQJson(data)}});
}

QString RoamConfigItem::toString() const
{
    // Shows the secret flag but leaves the data out, so the value itself does not appear in this
    // text.
    return QStringLiteral("RoamConfigItem(%1, %2, secret=%3)").arg(key, group, boolText(secret));
}

std::optional<QString> roamInstanceKey(const QString &baseAddress, const QString &emailAddress)
{
    const QString address = emailAddress.trimmed().toLower();
    if (address.isEmpty())
        return std::nullopt;
    QString base = baseAddress.trimmed();
    if (base.isEmpty())
        return std::nullopt;
    // The scheme has to be added before parsing: QUrl would read the "host" of "host:8080" as the
    // scheme.
    if (!base.contains(QStringLiteral("://")))
        base.prepend(QStringLiteral("https://"));
    // Strict mode makes a malformed base invalid, where the tolerant default would try to repair
    // it.
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return std::nullopt;
    // A port that is the scheme's default is dropped, so https with :443 and https without a port
    // give the same key, while https with :80 keeps ":80". port(-1) answers -1 when the base names
    // no port.
    const int defaultPort = scheme == QStringLiteral("https") ? 443 : 80;
    const int port = url.port(-1);
    const QString portPart = (port != -1 && port != defaultPort) ? QStringLiteral(":%1").arg(port) : QString();
    return scheme + QStringLiteral("://") + url.host().toLower() + portPart + QLatin1Char('|') + address;
}

QString NotificationCandidate::toString() const
{
    return QStringLiteral("NotificationCandidate(%1/%2, %3, \"%4\", hasCode=%5)")
        .arg(profileId, QString::number(emailId), sender, subject, boolText(hasCode));
}

bool ManagedPushConfig::usable() const
{
    // Trimming serves the test only and the stored texts stay as they are. expiresAt is not
    // consulted here.
    return !relayUrl.trimmed().isEmpty() && !instanceId.trimmed().isEmpty() && !deviceCode.trimmed().isEmpty();
}

AiTransportException::AiTransportException(const QString &message, const QString &code)
    : std::runtime_error(QStringLiteral("AiTransportException(%1)").arg(message).toStdString()), _message(message),
      _code(code)
{
}

QString AiTransportException::toString() const
{
    return QStringLiteral("AiTransportException(%1)").arg(_message);
}

QString toString(AiChannelTone tone)
{
    switch (tone) {
    case AiChannelTone::neutral:
        return QStringLiteral("AiChannelTone.neutral");
    case AiChannelTone::positive:
        return QStringLiteral("AiChannelTone.positive");
    case AiChannelTone::warning:
        return QStringLiteral("AiChannelTone.warning");
    case AiChannelTone::critical:
        return QStringLiteral("AiChannelTone.critical");
    }
    // Reached only by a value outside the four enumerators. The switch has no default, so a
    // compiler can still warn when a new tone lacks a case.
    return QStringLiteral("AiChannelTone.neutral");
}

QString ThemePack::toString() const
{
    return QStringLiteral("ThemePack(%1)").arg(id());
}

QString SettingsSection::toString() const
{
    return QStringLiteral("SettingsSection(%1, \"%2\")").arg(id, title);
}
