#pragma once

#include <QString>

#include <cstddef>
#include <functional>

// The identity of one cached mail across instances.
struct MailRef {
    QString profileId;
    qint64 emailId = 0;

    // "MailRef(profile#42)".
    QString toString() const;

    bool operator==(const MailRef &) const = default;
};

size_t qHash(const MailRef &ref, size_t seed = 0) noexcept;

template<>
struct std::hash<MailRef> {
    size_t operator()(const MailRef &ref) const noexcept { return qHash(ref); }
};
