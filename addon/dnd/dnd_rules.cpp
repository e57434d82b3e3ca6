/*
 * Brings typed addresses and domains to one comparable form, matches senders against them, and
 * moves the resulting rules between memory, a process-wide cache and a preference. DndRules acts
 * as a value: an edit returns a new object and leaves the old one as it was. isMuted relies on
 * entries having the form that withMuted stores, since it normalizes the sender but compares the
 * entries as they stand. The cache and the store don't call each other, so the caller has to pass
 * what read() returns to DndRulesCache::set, and to write an edit to both.
 */
#include "dnd/dnd_rules.h"

#include "platform/diag/debug_log.h"
#include "platform/json/json.h"
#include "platform/stores/preference_backend.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <mutex>

namespace tavrin {

QString normalizeAddress(const QString &address)
{
    const QString text = address.trimmed().toLower();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return text;
    QString local = text.left(at);
    const qsizetype plus = local.indexOf(QLatin1Char('+'));
    if (plus >= 0)
        local.truncate(plus);
    return local + text.mid(at);
}

QString domainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0 || at == address.size() - 1)
        return {};
    return address.mid(at + 1);
}

QString normalizeDomain(const QString &domain)
{
    QString text = domain.trimmed().toLower();
    // Strips any mix of leading "@" and "." and then the trailing dots: "@.Shop.com." becomes
    // "shop.com". Input made of these characters alone ends up empty, which isValidInput takes as
    // naming nothing.
    qsizetype start = 0;
    while (start < text.size() && (text[start] == QLatin1Char('@') || text[start] == QLatin1Char('.')))
        ++start;
    text = text.mid(start);
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

DndRules::DndRules(QStringList mutedSenders, QStringList mutedDomains, bool codeOnly)
    : _senders(std::move(mutedSenders)), _domains(std::move(mutedDomains)), _codeOnly(codeOnly)
{
}

bool DndRules::isMuted(const QString &sender) const
{
    const QString address = normalizeAddress(sender);
    if (address.isEmpty())
        return false;
    if (_senders.contains(address))
        return true;
    const QString domain = domainOf(address);
    if (domain.isEmpty())
        return false;
    // The added dot keeps the match on label boundaries: the entry "shop.com" covers "shop.com"
    // and "mail.shop.com" but not "myshop.com".
    return std::any_of(_domains.begin(), _domains.end(), [&](const QString &entry) {
        return domain == entry || domain.endsWith(QLatin1Char('.') + entry);
    });
}

bool DndRules::blocks(bool hasCode, const QString &sender) const
{
    // Mail with a code passes this test but still goes through isMuted, so a muted sender stays
    // blocked even when the message carries a code.
    if (_codeOnly && !hasCode)
        return true;
    return isMuted(sender);
}

namespace {
// Input that starts with "@" and holds no other "@" names a domain, not a sender with an empty
// local part (which no real address has).
bool isDomainInput(const QString &text)
{
    return !text.contains(QLatin1Char('@')) || (text.startsWith(QLatin1Char('@')) && text.count(QLatin1Char('@')) == 1);
}
} // namespace

bool DndRules::isValidInput(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return false;
    if (isDomainInput(text))
        return !normalizeDomain(text).isEmpty();
    const QString address = normalizeAddress(text);
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    // Needs text on both sides of the "@", checked after normalization so that a local part
    // consisting of just a plus tag doesn't count.
    return at > 0 && at < address.size() - 1;
}

DndRules DndRules::withMuted(const QString &input) const
{
    const QString text = input.trimmed();
    if (!isValidInput(text))
        return *this;
    // Takes the list by value, so the sort works on a copy and this object stays unchanged.
    // Sorting also matters to operator==, which compares the lists in order: starting from empty
    // rules, muting a then b equals muting b then a.
    const auto added = [](QStringList list, const QString &entry) {
        list << entry;
        std::sort(list.begin(), list.end());
        return list;
    };
    if (!isDomainInput(text)) {
        const QString address = normalizeAddress(text);
        if (_senders.contains(address))
            return *this;
        return DndRules(added(_senders, address), _domains, _codeOnly);
    }
    const QString domain = normalizeDomain(text);
    if (_domains.contains(domain))
        return *this;
    return DndRules(_senders, added(_domains, domain), _codeOnly);
}

// Removing an entry that isn't there gives equal rules. The input is normalized first, so
// "@Shop.com" removes "shop.com".
DndRules DndRules::withoutMuted(const QString &input) const
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return *this;
    QStringList senders = _senders;
    QStringList domains = _domains;
    if (isDomainInput(text))
        domains.removeAll(normalizeDomain(text));
    else
        senders.removeAll(normalizeAddress(text));
    return DndRules(senders, domains, _codeOnly);
}

QByteArray DndRules::toJson() const
{
    OrderedJson senders = OrderedJson::array();
    for (const QString &s : _senders)
        senders.append(s);
    OrderedJson domains = OrderedJson::array();
    for (const QString &d : _domains)
        domains.append(d);
    return OrderedJson::object({{QStringLiteral("mutedSenders"), senders},
                                {QStringLiteral("mutedDomains"), domains},
                                {QStringLiteral("codeOnly"), _codeOnly}})
        .toJson();
}

DndRules DndRules::fromJson(const QJsonObject &object)
{
    // A missing key or a value that isn't an array gives an empty list, and items that are blank
    // or not strings are skipped, so one bad item doesn't cost the rest.
    const auto texts = [&](const QString &key) {
        QStringList out;
        const QJsonValue value = object.value(key);
        if (!value.isArray())
            return out;
        for (const QJsonValue &item : value.toArray())
            if (item.isString() && !item.toString().trimmed().isEmpty())
                out << item.toString();
        return out;
    };
    const QJsonValue code = object.value(QStringLiteral("codeOnly"));
    // Only a real JSON boolean turns this on; 1 or "true" reads as false.
    return DndRules(texts(QStringLiteral("mutedSenders")), texts(QStringLiteral("mutedDomains")),
                    code.isBool() && code.toBool());
}

QString DndRules::toString() const
{
    return QStringLiteral("DndRules(senders=[%1], domains=[%2], codeOnly=%3)")
        .arg(_senders.join(QStringLiteral(", ")), _domains.join(QStringLiteral(", ")),
             _codeOnly ? QStringLiteral("true") : QStringLiteral("false"));
}

namespace {
// Guards the object behind cached(). That function hands out a bare reference, so its callers take
// this lock first.
std::mutex cacheMutex;
DndRules &cached()
{
    static DndRules rules;
    return rules;
}
} // namespace

DndRules DndRulesCache::current()
{
    std::lock_guard lock(cacheMutex);
    // Returns a copy made under the lock, so the caller can go on using it while another thread
    // calls set().
    return cached();
}

void DndRulesCache::set(DndRules rules)
{
    std::lock_guard lock(cacheMutex);
    cached() = std::move(rules);
}

DndRules DndRulesStore::read() const
{
    const auto text = _backend->getString(kKey);
    // An absent preference is the normal state when no rule is active, so it gives default rules
    // without a log line.
    if (!text || text->isEmpty())
        return {};
    try {
        const QJsonValue value = parseJson(text->toUtf8());
        return value.isObject() ? DndRules::fromJson(value.toObject()) : DndRules();
    } catch (const JsonParseError &error) {
        DebugLog::write(QStringLiteral("免打扰规则解析失败，按「没有规则」处理：") + error.message());
        return {};
    }
}

void DndRulesStore::write(const DndRules &rules) const
{
    // Inactive rules equal the default ones, so removing the key loses nothing: read() turns its
    // absence back into the same value.
    if (rules.isActive())
        _backend->setString(kKey, QString::fromUtf8(rules.toJson()));
    else
        _backend->remove(kKey);
}

} // namespace tavrin
