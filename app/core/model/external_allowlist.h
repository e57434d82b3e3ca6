#pragma once

#include <QString>

#include <optional>

// The stored form of a remote-content allow-list pattern typed or clicked by the user (a
// domain, a "*." wildcard, a whole URL), or none when it cannot be one. A pattern is lower
// case, of a-z 0-9 . * _ -, holds a ".", no "..", and something besides "*" and ".".
std::optional<QString> normalizeDomainPattern(const QString &input);

#include <QList>
#include <QRegularExpression>
#include <QStringList>

// The hosts whose remote content is always shown. Built from stored patterns (each normalised
// again, duplicates and unusable ones dropped); "*" stands for any run of characters.
class DomainAllowList {
public:
    DomainAllowList() = default;
    explicit DomainAllowList(const QStringList &patterns);

    const QStringList &patterns() const { return _patterns; }
    bool isEmpty() const { return _patterns.isEmpty(); }
    // True when some pattern matches the whole host (case and surrounding blanks ignored).
    bool allows(const QString &host) const;

private:
    QStringList _patterns;
    QList<QRegularExpression> _matchers;
};
