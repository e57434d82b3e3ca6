#pragma once

#include "sync/draft_sync_transport.h"
#include "sync/draft_wire.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tavrin {

class DraftSyncStore;

enum class DraftAttachmentFailure { tooLarge, notFound, io, hashMismatch };

QString draftAttachmentFailureName(DraftAttachmentFailure failure);
// "DraftAttachmentFailure." + the name.
QString draftAttachmentFailureText(DraftAttachmentFailure failure);

// A failed transfer; the message is a Chinese sentence ending with the attachment's name.
class DraftAttachmentException : public std::runtime_error {
public:
    DraftAttachmentException(DraftAttachmentFailure failure, QString message, bool retryable,
                             std::optional<DraftSyncFailure> syncFailure = std::nullopt, bool refusedByService = false);

    DraftAttachmentFailure failure() const { return _failure; }
    const QString &message() const { return _message; }
    // A later attempt may succeed without anything done by the user.
    bool retryable() const { return _retryable; }
    // The service's failure this one wraps (the engine reacts to `auth` through it).
    std::optional<DraftSyncFailure> syncFailure() const { return _syncFailure; }
    // The wrapped `auth` failure was the service's refusal of this device.
    bool refusedByService() const { return _refusedByService; }
    // The wrapped `auth` failure with this one's message, as the engine handles it.
    DraftSyncException signInFailure() const;
    // "DraftAttachmentException(<name>: <message>[, 可重试][, sync: <name>])".
    QString toString() const;

private:
    DraftAttachmentFailure _failure;
    QString _message;
    bool _retryable;
    std::optional<DraftSyncFailure> _syncFailure;
    bool _refusedByService = false;
};

// Moves draft attachments to and from the service under the SHA-256 of their content, and
// records every content it has seen in the index's attachment map. Uploads send only what the
// service is not known to hold; downloads land in the draft-sync attachment folder under the
// content's hash (written as "<hash>.part" first) and only once size and digest match. Hashing
// runs on a worker thread over a copy of the bytes.
//
// Size caps are given per call in bytes; 0 or less means none. Runs inside the engine's single
// work chain, one transfer at a time.
class DraftAttachmentCache {
public:
    // `folder` is where downloads go (draftSyncAttachmentFolder() when empty); it must be the
    // folder the core's draft store accepts attachment paths from.
    DraftAttachmentCache(std::shared_ptr<DraftSyncTransport> transport, std::shared_ptr<DraftSyncStore> store,
                         QString folder = {});

    const QString &folder() const { return _folder; }

    // The meta of the file at `path`, uploading its content unless the index knows the service
    // holds it. Throws DraftAttachmentException.
    QCoro::Task<DraftAttachmentMeta> ensureUploaded(qint64 maxBytes, QString mime, QString name, QString path);
    // The path of a file in the attachment folder holding exactly the content `key` (downloaded
    // unless one is there already). `expectedSize` below 1: not checked. Throws
    // DraftAttachmentException.
    QCoro::Task<QString> ensureDownloaded(qint64 maxBytes, QString mime, QString name, QString key, qint64 expectedSize);

    // The lowercase hex SHA-256 of `bytes`, computed on a worker thread.
    static QCoro::Task<QString> sha256Hex(QByteArray bytes);

private:
    std::shared_ptr<DraftSyncTransport> _transport;
    std::shared_ptr<DraftSyncStore> _store;
    QString _folder;
};

} // namespace tavrin
