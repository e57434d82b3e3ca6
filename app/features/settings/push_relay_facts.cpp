/*
 * Judges how far the push relay setup has come and builds the texts that go with it. A step's
 * proof is kept as a small JSON witness tied to a fingerprint of the inputs: witnessValue writes
 * it, witnessFields reads it back, and witnessValid compares the stored fingerprint with that of
 * the present inputs. Whether a witness holds and how the chain check ended then come back to
 * pageDone as facts. Everything here is computed from the arguments, without stored state.
 */
#include "features/settings/push_relay_facts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<bool> pageDone(PushPage page, const PushFacts &facts, std::optional<bool> chainVerdict, bool chainWitnessValid)
{
    switch (page) {
    case PushPage::status:
        // Missing support reads as none, not false; the instance step likewise has no false
        // answer.
        return facts.supported ? std::optional<bool>(true) : std::nullopt;
    case PushPage::threeValues:
        return facts.hasThreeValues() && facts.deviceIdMatchesSlot;
    case PushPage::enable:
        return facts.enabled;
    case PushPage::registration:
        return facts.registeredCount > 0;
    case PushPage::instance:
        if (facts.webhookWitnessValid || (facts.lastRelayEvent && !facts.lastRelayEvent->isEmpty()))
            return true;
        return std::nullopt;
    case PushPage::check:
        // A verdict for the current inputs wins even when it is false; the witness counts only
        // while there is none.
        if (chainVerdict)
            return chainVerdict;
        return chainWitnessValid ? std::optional<bool>(true) : std::nullopt;
    case PushPage::limits:
        return true;
    }
    return std::nullopt;
}

namespace PushRelay {

QString inputsFingerprint(const QString &relay, const QString &slot, const QString &code)
{
    // Only outer blanks go: "r/ ", " s1" and "42" give "r/|s1|42". A changed slash therefore
    // changes the fingerprint and ends the validity of older witnesses.
    return relay.trimmed() + QLatin1Char('|') + slot.trimmed() + QLatin1Char('|') + code.trimmed();
}

QString witnessValue(const QString &fingerprint, const QDateTime &at, const QString &evidence)
{
    // Written by hand so the members keep their order.
    const auto quoted = [](const QString &text) {
        // QJsonDocument takes only an array or object at the top, so the text is wrapped in an
        // array for escaping, and the brackets are cut off again: ["a"] leaves "a" with its
        // quotes.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    const QString stamp = at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return QStringLiteral("{\"fp\":") + quoted(fingerprint) + QStringLiteral(",\"at\":") + quoted(stamp) +
           QStringLiteral(",\"event\":") + quoted(evidence) + QLatin1Char('}');
}

QHash<QString, QString> witnessFields(const QString &witness)
{
    QHash<QString, QString> fields;
    // An empty or unreadable witness gives no fields instead of an error, so the readers below get
    // an empty text for any member they ask for.
    if (witness.isEmpty())
        return fields;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(witness.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fields;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue value = it.value();
        // Stays empty for null, the one kind of value without a branch below.
        QString text;
        if (value.isString())
            text = value.toString();
        else if (value.isBool())
            text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (value.isDouble())
            text = QString::number(value.toDouble());
        else if (value.isObject())
            text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        else if (value.isArray())
            text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        fields.insert(it.key(), text);
    }
    return fields;
}

bool witnessValid(const QString &witness, const QString &fingerprint)
{
    const QString fp = witnessFields(witness).value(QStringLiteral("fp"));
    // A witness without "fp" reads as an empty text; the first test keeps that from matching an
    // empty fingerprint.
    return !fp.isEmpty() && fp == fingerprint;
}

QString witnessStamp(const QString &witness)
{
    return witnessFields(witness).value(QStringLiteral("at"));
}

QString witnessEvidence(const QString &witness)
{
    return witnessFields(witness).value(QStringLiteral("event"));
}

QString webhookUrlPreview(const QString &relayInput, const QString &slotInput,
                          const std::optional<RelayVerifyResult> &lastVerification)
{
    QString relay = relayInput.trimmed();
    // Drops all trailing slashes, so a relay made only of them counts as empty below.
    while (relay.endsWith(QLatin1Char('/')))
        relay.chop(1);
    const QString slot = slotInput.trimmed();
    if (relay.isEmpty() || slot.isEmpty())
        return lastVerification ? lastVerification->webhookUrl : QString();
    const QString suffix = QLatin1Char('/') + slot + QStringLiteral("/webhook");
    // Accepts a full webhook address pasted as the relay: with slot "s1", both "r/" and
    // "r/s1/webhook/" give "r/s1/webhook".
    if (relay.endsWith(suffix))
        return relay;
    return relay + suffix;
}

std::optional<bool> pairingVerdict(const RelayVerifyResult &verification)
{
    // Tests whether codeOk is present, not whether it is true: a codeOk of false is returned as
    // the verdict even if secretOk is true.
    return verification.codeOk ? verification.codeOk : verification.secretOk;
}

bool chainPasses(const RelayVerifyResult &verification, const RelayHealth &health)
{
    // A relay that gives no urlOk passes this part; only an explicit false fails it.
    return verification.pairingAccepted() && verification.urlOk != std::optional<bool>(false) && health.pushConfigured;
}

bool refusesPlainHttp(const QString &relayAddress, bool provisioning)
{
    return RelayClient::refusesPlainHttp(relayAddress.trimmed(), provisioning);
}

} // namespace PushRelay

QString formatRelayTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(trimmed, Qt::ISODate);
    // Hands back the original text, outer blanks included, rather than the trimmed copy.
    if (!time.isValid())
        return text;
    const QDateTime local = time.toLocalTime();
    // The year is added as a plain number because "yyyy" would pad it to four digits.
    return QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm"));
}
