#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QJsonObject;

class PreferenceBackend;

namespace tavrin {

// Sender addresses are compared lower-case with plus addressing dropped ("Foo+news@X.com" is
// "foo@x.com"); domains lower-case without leading "@"/"." and trailing ".".
QString normalizeAddress(const QString &address);
QString normalizeDomain(const QString &domain);
// The text after the last "@", or empty.
QString domainOf(const QString &address);

// Which new-mail notifications the user silenced: senders, domains (with their subdomains),
// and optionally everything that carries no verification code.
class DndRules {
public:
    DndRules() = default;
    DndRules(QStringList mutedSenders, QStringList mutedDomains, bool codeOnly);

    const QStringList &mutedSenders() const { return _senders; }
    const QStringList &mutedDomains() const { return _domains; }
    bool codeOnly() const { return _codeOnly; }
    bool isActive() const { return _codeOnly || !_senders.isEmpty() || !_domains.isEmpty(); }

    bool isMuted(const QString &sender) const;
    bool blocks(bool hasCode, const QString &sender) const;

    // Whether `input` names a sender ("a@b", plus addressing allowed) or a domain ("b.com" or
    // "@b.com"); "@", "a@" and "." name nothing.
    static bool isValidInput(const QString &input);
    // A sender input mutes that sender, a domain input the domain; nothing changes for input
    // that names nothing or an entry already there.
    DndRules withMuted(const QString &input) const;
    DndRules withoutMuted(const QString &input) const;
    DndRules withCodeOnly(bool codeOnly) const { return DndRules(_senders, _domains, codeOnly); }

    // {"mutedSenders": […], "mutedDomains": […], "codeOnly": bool}, keys in that order.
    QByteArray toJson() const;
    static DndRules fromJson(const QJsonObject &object);
    QString toString() const;

    bool operator==(const DndRules &) const = default;

private:
    QStringList _senders;
    QStringList _domains;
    bool _codeOnly = false;
};

// The rules the notification policy reads synchronously; empty until start-up fills it.
class DndRulesCache {
public:
    static DndRules current();
    static void set(DndRules rules);
};

// The rules in the preference "tm_pro_dnd_rules" (written straight to the preference store,
// absent while no rule is active).
class DndRulesStore {
public:
    static inline const QString kKey = QStringLiteral("tm_pro_dnd_rules");

    explicit DndRulesStore(std::shared_ptr<PreferenceBackend> backend) : _backend(std::move(backend)) {}

    // Never fails: unreadable or malformed rules count as none (and are logged).
    DndRules read() const;
    // Throws PreferenceWriteError.
    void write(const DndRules &rules) const;

private:
    std::shared_ptr<PreferenceBackend> _backend;
};

} // namespace tavrin
