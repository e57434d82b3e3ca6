/*
 * Holds what was learned about one instance and converts it to and from JSON, to changed copies
 * and to display text. One table of keys and member pointers drives the probe states in both JSON
 * directions, while the other fields are read and written by hand. Updates never alter the object
 * they are called on: copyWith and withFlag copy it, change the copy and return that. The send
 * verdict comes from canSend alone, and both text forms use it.
 */
#include "core/model/instance_capabilities.h"

#include "core/util/json_utils.h"
#include "core/util/time_utils.h"

#include <QJsonArray>

namespace {

// The switch has no default, so a compiler can warn when a new state lacks a text. The return
// after it serves only a value outside the enum.
QString stateText(ProbeState state)
{
    switch (state) {
    case ProbeState::unknown: return QStringLiteral("未探测");
    case ProbeState::available: return QStringLiteral("可用");
    case ProbeState::absent: return QStringLiteral("不支持");
    case ProbeState::denied: return QStringLiteral("无权限");
    }
    return QStringLiteral("未探测");
}

// Accepts true, or a number equal to 1, whether stored as integer or double. Other numbers, texts,
// null and a missing key all read as false, so a restriction counts as set only when stated
// plainly.
bool readFlag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    return JsonUtils::isInteger(value) ? value.toInteger() == 1 : (value.isDouble() && value.toDouble() == 1.0);
}

// An empty change keeps the field. For r2Domain and probedAt, T is itself an optional: an outer
// optional holding an empty inner one clears the field, while an empty outer one leaves it alone.
template<typename T>
void take(T &field, const std::optional<T> &change)
{
    if (change)
        field = *change;
}

// Pairs a JSON key with the member it fills, so that reading and writing cannot disagree on a
// name.
struct StateField {
    const char *key;
    ProbeState InstanceCapabilities::*field;
};

// The order here is the order in which toJson inserts the keys. A new probe state needs a row
// here, or it is neither saved nor restored.
constexpr StateField stateFields[] = {
    {"hasStar", &InstanceCapabilities::hasStar},
    {"hasAccountQuery", &InstanceCapabilities::hasAccountQuery},
    {"hasSend", &InstanceCapabilities::hasSend},
    {"hasLatest", &InstanceCapabilities::hasLatest},
    {"hasFullFlag", &InstanceCapabilities::hasFullFlag},
    {"hasAttListEndpoint", &InstanceCapabilities::hasAttListEndpoint},
    {"hasAutoRefresh", &InstanceCapabilities::hasAutoRefresh},
    {"hasR2Domain", &InstanceCapabilities::hasR2Domain},
    {"hasAccountAdd", &InstanceCapabilities::hasAccountAdd},
    {"hasAccountDelete", &InstanceCapabilities::hasAccountDelete},
    {"hasAccountRename", &InstanceCapabilities::hasAccountRename},
};

// Maps a flag to its member for both stateOf and withFlag, so reading and setting always reach the
// same field. States without a flag, such as hasFullFlag or hasR2Domain, cannot be reached this
// way.
ProbeState InstanceCapabilities::*fieldOf(CapabilityFlag flag)
{
    switch (flag) {
    case CapabilityFlag::star: return &InstanceCapabilities::hasStar;
    case CapabilityFlag::accountQuery: return &InstanceCapabilities::hasAccountQuery;
    case CapabilityFlag::send: return &InstanceCapabilities::hasSend;
    case CapabilityFlag::latest: return &InstanceCapabilities::hasLatest;
    case CapabilityFlag::accountAdd: return &InstanceCapabilities::hasAccountAdd;
    case CapabilityFlag::accountDelete: return &InstanceCapabilities::hasAccountDelete;
    case CapabilityFlag::accountRename: return &InstanceCapabilities::hasAccountRename;
    }
    return &InstanceCapabilities::hasStar;
}

} // namespace

// Null and a missing key are turned into an empty text first; other values go through their text
// form.
ProbeState parseProbeState(const QJsonValue &value)
{
    const QString text = (value.isNull() || value.isUndefined()) ? QString() : JsonUtils::textOf(value);
    return enumParse<ProbeState>(text);
}

InstanceCapabilities InstanceCapabilities::fromJson(const QJsonValue &value)
{
    InstanceCapabilities c;
    // Anything but an object returns the defaults, with every state unknown and every flag false.
    if (!value.isObject())
        return c;
    const QJsonObject json = value.toObject();
    for (const auto &f : stateFields)
        c.*(f.field) = parseProbeState(json.value(QLatin1String(f.key)));
    c.sendDisabledByConfig = readFlag(json.value(QStringLiteral("sendDisabledByConfig")));
    c.registerDisabledByConfig = readFlag(json.value(QStringLiteral("registerDisabledByConfig")));
    c.addMailboxDisabledByConfig = readFlag(json.value(QStringLiteral("addMailboxDisabledByConfig")));
    c.serverTitle = JsonUtils::string(json, QStringLiteral("serverTitle"));
    // Null and a missing key leave the domain unset, which differs from a domain that is present
    // but empty.
    const QJsonValue r2 = json.value(QStringLiteral("r2Domain"));
    if (!r2.isNull() && !r2.isUndefined())
        c.r2Domain = JsonUtils::textOf(r2);
    c.domainList = JsonUtils::stringList(json, QStringLiteral("domainList"));
    // Without a time text, probedAt stays unset rather than holding a parsed empty date.
    const QString probedAt = JsonUtils::string(json, QStringLiteral("probedAt"));
    if (!probedAt.isEmpty())
        c.probedAt = TimeUtils::parseIso8601(probedAt);
    return c;
}

OrderedJson InstanceCapabilities::toJson() const
{
    OrderedJson out = OrderedJson::object();
    for (const auto &f : stateFields)
        out.insert(QLatin1String(f.key), enumName(this->*(f.field)));
    out.insert(QStringLiteral("sendDisabledByConfig"), sendDisabledByConfig);
    out.insert(QStringLiteral("registerDisabledByConfig"), registerDisabledByConfig);
    out.insert(QStringLiteral("addMailboxDisabledByConfig"), addMailboxDisabledByConfig);
    out.insert(QStringLiteral("serverTitle"), serverTitle);
    // An unset domain is written as null, so the key is present either way and fromJson reads it
    // back as unset.
    out.insert(QStringLiteral("r2Domain"), r2Domain ? OrderedJson(*r2Domain) : OrderedJson());
    OrderedJson::Array domains;
    for (const auto &d : domainList)
        domains.emplace_back(d);
    out.insert(QStringLiteral("domainList"), OrderedJson(std::move(domains)));
    // A date that is set but invalid is written as null too, like an unset one.
    out.insert(QStringLiteral("probedAt"),
               probedAt && probedAt->isValid() ? OrderedJson(TimeUtils::toIso8601(*probedAt)) : OrderedJson());
    return out;
}

// Each line hands one field to take. A field added to the struct must be added to Changes and
// here, or callers cannot replace it and its old value is carried over.
InstanceCapabilities InstanceCapabilities::copyWith(const Changes &c) const
{
    InstanceCapabilities out = *this;
    take(out.hasStar, c.hasStar);
    take(out.hasAccountQuery, c.hasAccountQuery);
    take(out.hasSend, c.hasSend);
    take(out.hasLatest, c.hasLatest);
    take(out.hasFullFlag, c.hasFullFlag);
    take(out.hasAutoRefresh, c.hasAutoRefresh);
    take(out.hasR2Domain, c.hasR2Domain);
    take(out.hasAccountAdd, c.hasAccountAdd);
    take(out.hasAccountDelete, c.hasAccountDelete);
    take(out.hasAccountRename, c.hasAccountRename);
    take(out.sendDisabledByConfig, c.sendDisabledByConfig);
    take(out.registerDisabledByConfig, c.registerDisabledByConfig);
    take(out.addMailboxDisabledByConfig, c.addMailboxDisabledByConfig);
    take(out.serverTitle, c.serverTitle);
    take(out.r2Domain, c.r2Domain);
    take(out.domainList, c.domainList);
    take(out.probedAt, c.probedAt);
    return out;
}

ProbeState InstanceCapabilities::stateOf(CapabilityFlag flag) const
{
    return this->*fieldOf(flag);
}

// Works on a copy, so storing the new state is up to the caller.
InstanceCapabilities InstanceCapabilities::withFlag(CapabilityFlag flag, ProbeState state) const
{
    InstanceCapabilities out = *this;
    out.*fieldOf(flag) = state;
    return out;
}

// An unknown state counts as usable: before any probe, with the configuration flag false, the
// result is true. Only a definite absent or denied, or the configuration, closes sending.
bool InstanceCapabilities::canSend() const
{
    return !sendDisabledByConfig && hasSend != ProbeState::absent && hasSend != ProbeState::denied;
}

// The send part is the verdict of canSend, not the raw probe state: hasSend available with
// sendDisabledByConfig set prints send=false.
QString InstanceCapabilities::toString() const
{
    return QStringLiteral("InstanceCapabilities(star=") + enumText(hasStar) + QStringLiteral(", send=")
        + (canSend() ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", latest=") + enumText(hasLatest)
        + QStringLiteral(", r2=") + enumText(hasR2Domain) + QLatin1Char(')');
}

// Some rows are not the plain probe state. The configuration switch wins over the probe for
// account:add, send shows the verdict of canSend, and r2Domain shows the domain itself when
// available. In every other state that last row names the /api/oss/ route instead.
QList<QPair<QString, QString>> InstanceCapabilities::toDiagnosticRows() const
{
    return {
        {QStringLiteral("star"), stateText(hasStar)},
        {QStringLiteral("account:query"), stateText(hasAccountQuery)},
        {QStringLiteral("account:add"),
         addMailboxDisabledByConfig ? QStringLiteral("实例已关闭") : stateText(hasAccountAdd)},
        {QStringLiteral("account:delete"), stateText(hasAccountDelete)},
        {QStringLiteral("account:rename"), stateText(hasAccountRename)},
        {QStringLiteral("send"), canSend() ? QStringLiteral("可用") : QStringLiteral("不可用")},
        {QStringLiteral("latest"), stateText(hasLatest)},
        {QStringLiteral("full"), stateText(hasFullFlag)},
        {QStringLiteral("attList"), stateText(hasAttListEndpoint)},
        {QStringLiteral("autoRefresh"), stateText(hasAutoRefresh)},
        {QStringLiteral("r2Domain"),
         hasR2Domain == ProbeState::available ? r2Domain.value_or(QString()) : QStringLiteral("缺失（走 /api/oss/）")},
    };
}
