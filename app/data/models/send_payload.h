#pragma once

#include "core/util/enum_text.h"
#include "platform/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

// The kind of an outgoing mail; each value carries the "sendType" wire text.
enum class SendKind { normal, reply, forward };

template<>
struct EnumNames<SendKind> {
    static constexpr const char *type = "SendKind";
    static constexpr std::array<const char *, 3> names{"normal", "reply", "forward"};
};

// The wire text of a kind ("normal", "reply", "forward").
QString sendKindWire(SendKind kind);
// The first kind whose wire text equals `wire`; normal when none does.
SendKind sendKindFromWire(const QString &wire);

// The problems the local send check can find, in check order.
enum class SendValidationError { sender, noRecipient, badRecipient, emptyContent, tooManyAttachments,
                                 tooManyInlineImages, tooLarge };

template<>
struct EnumNames<SendValidationError> {
    static constexpr const char *type = "SendValidationError";
    static constexpr std::array<const char *, 7> names{"sender", "noRecipient", "badRecipient", "emptyContent",
                                                       "tooManyAttachments", "tooManyInlineImages", "tooLarge"};
};

// The short text reported for a problem ("发件邮箱不可用", ...).
QString sendValidationErrorText(SendValidationError error);
QStringList sendValidationErrorTexts(const QList<SendValidationError> &errors);

// One file to attach: it points at a local file whose bytes are read only when sending.
struct SendAttachment {
    QString path;
    QString filename;
    qint64 size = 0;
    QString contentType;

    // {"content": "", "filename", "size", "contentType", "type"} in this order.
    OrderedJson toJson() const;

    bool operator==(const SendAttachment &) const = default;
};

// One outgoing mail exactly as the client hands it to an instance.
struct SendPayload {
    static constexpr int maxAttachments = 10;
    static constexpr int maxInlineImages = 10;
    static constexpr qint64 maxAttachmentBytes = 20971520; // 20 MiB

    qint64 accountId = 0;               // 0 when no sender is chosen
    QString sendEmail;
    QString name;
    QStringList receiveEmail;           // as typed
    QString subject;
    QString text;
    QString content;                    // HTML
    SendKind sendType = SendKind::normal;
    qint64 emailId = 0;                 // the answered mail for a reply in the same thread
    QList<SendAttachment> attachments;

    // The send body's keys in order; "attachments" only when there is at least one.
    OrderedJson toJson() const;
    // The problems that keep the payload from being sent, in check order; empty when it may go.
    QList<SendValidationError> validate() const;
    qint64 attachmentBytes() const;
    // Inline data images in `content` (src = "data:image..." in any case and quoting).
    int inlineImageCount() const;

    bool operator==(const SendPayload &) const = default;
};

// The loose recipient test of the send check: an "@" after the first character and not last,
// and after it a part with a "." and no blank.
bool isLooseEmailAddress(const QString &address);
