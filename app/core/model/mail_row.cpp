#include "core/model/mail_row.h"

#include "core/util/charset.h"
#include "core/util/json_utils.h"
#include "core/util/time_utils.h"
#include "platform/text/text_bounds.h"

#include <QRegularExpression>

MailRow MailRow::fromJson(const QJsonValue &value, const std::optional<QString> &mailboxEmail, const QString &profileId)
{
    using namespace JsonUtils;
    const QJsonObject json = value.toObject();
    MailRow r;
    r.emailId = intValue(json, QStringLiteral("emailId"));
    r.profileId = profileId;
    r.sendEmail = string(json, QStringLiteral("sendEmail"));
    r.name = string(json, QStringLiteral("name"));
    r.subject = string(json, QStringLiteral("subject"));
    r.code = string(json, QStringLiteral("code"));
    r.toEmail = string(json, QStringLiteral("toEmail"));
    r.toName = string(json, QStringLiteral("toName"));
    r.type = int(intValue(json, QStringLiteral("type")));
    r.status = int(intValue(json, QStringLiteral("status")));
    r.message = stringOrNull(json, QStringLiteral("message"));
    r.unread = int(intValue(json, QStringLiteral("unread")));
    r.isDel = int(intValue(json, QStringLiteral("isDel")));
    r.isStar = int(intValue(json, QStringLiteral("isStar")));
    r.accountId = intValue(json, QStringLiteral("accountId"));
    r.userId = intValue(json, QStringLiteral("userId"));
    r.content = stringOrNull(json, QStringLiteral("content"));
    r.text = stringOrNull(json, QStringLiteral("text"));
    r.recipient = Recipient::listFromJson(json.value(QStringLiteral("recipient")));
    r.cc = Recipient::listFromJson(json.value(QStringLiteral("cc")));
    r.bcc = Recipient::listFromJson(json.value(QStringLiteral("bcc")));
    r.inReplyTo = stringOrNull(json, QStringLiteral("inReplyTo"));
    r.relation = stringOrNull(json, QStringLiteral("relation"));
    r.messageId = stringOrNull(json, QStringLiteral("messageId"));
    r.resendEmailId = stringOrNull(json, QStringLiteral("resendEmailId"));
    r.createTime = TimeUtils::parseServerTime(json.value(QStringLiteral("createTime")));
    for (const auto &entry : mapList(json))
        r.attList.append(MailAttachment::fromJson(entry));
    r.attachmentCount = int(r.attList.size());
    r.hasFullBody = json.contains(QStringLiteral("content")) || json.value(QStringLiteral("attList")).isArray();
    r.mailboxEmail = mailboxEmail;
    r.starKnown = json.contains(QStringLiteral("isStar"));
    return r;
}

MailRow MailRow::copyWith(const Changes &changes) const
{
    MailRow copy = *this;
    if (changes.accountId)
        copy.accountId = *changes.accountId;
    if (changes.attachmentCount)
        copy.attachmentCount = *changes.attachmentCount;
    if (changes.hasFullBody)
        copy.hasFullBody = *changes.hasFullBody;
    if (changes.mailboxEmail)
        copy.mailboxEmail = *changes.mailboxEmail;
    return copy;
}

namespace {
// A few hundred characters are more than any row shows: the whole text of a large or hostile
// mail cost the list its paints. Of a body no more than the start is read.
constexpr qsizetype kPreviewUnits = TextBounds::kLineUnits;
constexpr qsizetype kPreviewTextChars = 64 * 1024;
constexpr qsizetype kPreviewHtmlChars = 256 * 1024;
} // namespace

// One bounded line (TextBounds::boundLine), white space collapsed.
QString MailRow::preview() const
{
    using TextBounds::Spaces;
    if (text) {
        // A text made from HTML with its style block kept (by an older client among others)
        // starts with the CSS: never shown. Only the start is copied (a copy of the whole text
        // of a large mail is paid in page faults).
        const QStringView start = QStringView(*text).trimmed();
        const QString trimmed = withoutLeadingCss(start.first(std::min(start.size(), kPreviewTextChars)).toString());
        if (!trimmed.isEmpty())
            return TextBounds::boundLine(trimmed, kPreviewUnits, Spaces::Collapse);
    }
    if (content && !content->isEmpty()) {
        // What a row shows comes from the start of the HTML: no more than that is read.
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        QString html = withoutHiddenHtml(content->left(kPreviewHtmlChars));
        html.replace(tag, QStringLiteral(" "));
        html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        return TextBounds::boundLine(html, kPreviewUnits, Spaces::Collapse);
    }
    return QString();
}

QString MailRow::displaySender() const
{
    return name.isEmpty() ? sendEmail : name;
}

std::optional<QString> MailRow::bounceMessage() const
{
    return JsonUtils::bounceMessage(message);
}

QString MailRow::toString() const
{
    return QStringLiteral("MailRow(") + profileId + QLatin1Char('#') + QString::number(emailId) + QStringLiteral(", \"")
        + subject + QStringLiteral("\")");
}
