/*
 * Converts an outgoing mail to its JSON body and checks it locally. `validate` gathers problems
 * instead of stopping at the first, using the address test, the byte sum and the inline image
 * count. Nothing here opens an attachment's file or uses the network.
 */
#include "data/models/send_payload.h"

#include <QRegularExpression>

QString sendKindWire(SendKind kind)
{
    return enumName(kind);
}

SendKind sendKindFromWire(const QString &wire)
{
    // The comparison is exact and case-sensitive: "reply" gives reply, while "Reply" falls through
    // to normal.
    for (auto kind : enumValues<SendKind>())
        if (sendKindWire(kind) == wire)
            return kind;
    return SendKind::normal;
}

QString sendValidationErrorText(SendValidationError error)
{
    switch (error) {
    case SendValidationError::sender: return QStringLiteral("发件邮箱不可用");
    case SendValidationError::noRecipient: return QStringLiteral("请至少填写一个收件人");
    case SendValidationError::badRecipient: return QStringLiteral("收件人地址格式不正确");
    case SendValidationError::emptyContent: return QStringLiteral("正文不能为空");
    case SendValidationError::tooManyAttachments: return QStringLiteral("附件最多 10 个");
    case SendValidationError::tooManyInlineImages: return QStringLiteral("正文内嵌图片最多 10 张");
    case SendValidationError::tooLarge: return QStringLiteral("附件总量超出上限");
    }
    // Reached only for a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new enumerator has no text.
    return QString();
}

QStringList sendValidationErrorTexts(const QList<SendValidationError> &errors)
{
    QStringList out;
    for (auto e : errors)
        out.append(sendValidationErrorText(e));
    return out;
}

OrderedJson SendAttachment::toJson() const
{
    // The MIME text goes out twice, under "contentType" and "type"; the local `path` stays out of
    // the body.
    return OrderedJson::object({
        {QStringLiteral("content"), QString()},
        {QStringLiteral("filename"), filename},
        {QStringLiteral("size"), size},
        {QStringLiteral("contentType"), contentType},
        {QStringLiteral("type"), contentType},
    });
}

OrderedJson SendPayload::toJson() const
{
    OrderedJson::Array recipients;
    for (const auto &r : receiveEmail)
        recipients.emplace_back(r);
    OrderedJson out = OrderedJson::object({
        {QStringLiteral("accountId"), accountId},
        {QStringLiteral("name"), name},
        {QStringLiteral("sendEmail"), sendEmail},
        {QStringLiteral("receiveEmail"), OrderedJson(std::move(recipients))},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("content"), content},
        {QStringLiteral("text"), text},
        {QStringLiteral("sendType"), sendKindWire(sendType)},
        {QStringLiteral("emailId"), emailId},
    });
    if (!attachments.isEmpty()) {
        OrderedJson::Array list;
        for (const auto &a : attachments)
            list.push_back(a.toJson());
        out.insert(QStringLiteral("attachments"), OrderedJson(std::move(list)));
    }
    return out;
}

bool isLooseEmailAddress(const QString &address)
{
    const auto at = address.indexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        return false;
    const QStringView domain = QStringView(address).mid(at + 1);
    return !domain.contains(QLatin1Char(' ')) && domain.contains(QLatin1Char('.'));
}

QList<SendValidationError> SendPayload::validate() const
{
    QList<SendValidationError> problems;
    // Both parts are needed, and the default account id of 0 fails here.
    if (accountId < 1 || sendEmail.isEmpty())
        problems.append(SendValidationError::sender);
    // Blank entries are dropped first, so a list of blanks counts as having no recipient. The
    // trimmed copies serve the check only.
    QStringList recipients;
    for (const auto &r : receiveEmail) {
        const QString trimmed = r.trimmed();
        if (!trimmed.isEmpty())
            recipients.append(trimmed);
    }
    if (recipients.isEmpty()) {
        problems.append(SendValidationError::noRecipient);
    } else {
        for (const auto &r : recipients) {
            if (!isLooseEmailAddress(r)) {
                problems.append(SendValidationError::badRecipient);
                // One bad address is enough: the problem is listed once, however many addresses
                // fail.
                break;
            }
        }
    }
    if (content.trimmed().isEmpty())
        problems.append(SendValidationError::emptyContent);
    // The limits are inclusive: 10 attachments pass and 11 do not, and the same holds for images
    // and bytes.
    if (attachments.size() > maxAttachments)
        problems.append(SendValidationError::tooManyAttachments);
    if (inlineImageCount() > maxInlineImages)
        problems.append(SendValidationError::tooManyInlineImages);
    if (attachmentBytes() > maxAttachmentBytes)
        problems.append(SendValidationError::tooLarge);
    return problems;
}

qint64 SendPayload::attachmentBytes() const
{
    qint64 total = 0;
    // Adds up the recorded sizes, which are not compared with the files on disk.
    for (const auto &a : attachments)
        total += a.size;
    return total;
}

int SendPayload::inlineImageCount() const
{
    // Static, so the pattern is compiled once. It searches plain text without parsing the HTML:
    // SRC = 'data:image/png counts, while an image with an http source does not.
    static const QRegularExpression pattern(QStringLiteral("src\\s*=\\s*[\"']data:image"),
                                            QRegularExpression::CaseInsensitiveOption);
    int count = 0;
    auto it = pattern.globalMatch(content);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}
