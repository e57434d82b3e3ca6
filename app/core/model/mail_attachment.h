#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One attachment of a mail.
struct MailAttachment {
    qint64 attId = 0;
    QString profileId;                  // empty when read from JSON; set by the database mapper
    qint64 emailId = 0;
    QString key;                        // object-storage key or an absolute address
    QString filename;
    std::optional<QString> mimeType;
    qint64 size = 0;                    // bytes
    int type = 0;                       // 1 marks an inline part
    std::optional<QString> contentId;
    std::optional<QString> localPath;   // the cached file; never from JSON
    std::optional<QDateTime> downloadedAt; // UTC; never from JSON

    static MailAttachment fromJson(const QJsonObject &json);

    // `filename`, or "附件-<attId>" when it is empty.
    QString displayName() const;
    // The download address against an object-storage base.
    QString url(const QString &ossBase) const;
    // `profileId` when set, else the fallback when set and not empty, else null.
    std::optional<QString> ownerIdOf(const std::optional<QString> &fallback) const;
    bool isDownloaded() const;
    // Inline parts (type 1 or with a content id) are not offered for download.
    bool isDownloadable() const;
    // "MailAttachment(7, a.pdf, 1024)".
    QString toString() const;

    bool operator==(const MailAttachment &) const = default;
};
