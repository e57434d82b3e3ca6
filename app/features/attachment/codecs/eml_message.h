#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One address of a mail file's From, To or Cc; either field may be empty, never both.
struct EmlAddress {
    QString address;
    QString name;

    // The address when there is no name, the name alone when there is no address, else
    // "name <address>".
    QString display() const;

    bool operator==(const EmlAddress &) const = default;
};

// One attachment of a mail file: its name (possibly empty) and decoded size in bytes
// (estimated for Base64).
struct EmlAttachment {
    QString filename;
    qint64 size = 0;

    bool operator==(const EmlAttachment &) const = default;
};

// A parsed mail file, for the attached-message viewer.
struct EmlMessage {
    QString subject;
    QList<EmlAddress> from;
    QList<EmlAddress> to;
    QList<EmlAddress> cc;
    std::optional<QDateTime> date;      // UTC
    std::optional<QString> html;
    std::optional<QString> text;
    QList<EmlAttachment> attachments;   // in the order the parts occur
};
