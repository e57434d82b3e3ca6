#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// One recipient of a mail; neither field is ever null.
struct Recipient {
    QString address;
    QString name;

    // An object gives the text forms of "address" and "name"; a text gives that text as the
    // address; anything else gives empty fields.
    static Recipient fromJson(const QJsonValue &json);
    // Tolerant reader of the server's recipient lists: null, "", "[]" → none; a JSON text is
    // decoded; a text that is no JSON is one plain address; entries without an address are dropped.
    static QList<Recipient> listFromJson(const QJsonValue &json);
    static QJsonValue listToJson(const QList<Recipient> &list);

    QJsonObject toJson() const;
    // "Name <address>" when there is a name, else the address.
    QString display() const;

    bool operator==(const Recipient &) const = default;
};

size_t qHash(const Recipient &recipient, size_t seed = 0) noexcept;
