#pragma once

#include "platform/json/json.h"

#include <QHashFunctions>
#include <QJsonValue>
#include <QString>

#include <optional>

// A named phrase the user keeps per sending mailbox. JSON form: {"id", "name", "text"}.
struct WritingSnippet {
    QString id;
    QString name;
    QString text;

    bool operator==(const WritingSnippet &) const = default;
    // The phrase itself is left out.
    QString toString() const;
    OrderedJson toJson() const;
    // A snippet when `value` is an object whose "id", "name" and "text" are all strings (taken
    // as they are; extra keys ignored); none for anything else.
    static std::optional<WritingSnippet> fromJson(const QJsonValue &value);
};

size_t qHash(const WritingSnippet &snippet, size_t seed = 0);
