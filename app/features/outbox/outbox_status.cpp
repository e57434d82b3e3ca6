/*
 * Derives what the outbox shows for an entry: first a status, from the stored status text and a
 * passed-in time, then the label, colour role and icon that go with it. Scheduling rests on a
 * single test, isScheduled, which both the status and the countdown use, so the two agree when
 * given the same time. The second namespace builds the Chinese or English texts and joins the
 * optional parts of a line. Nothing here keeps state or reads the clock.
 */
#include "features/outbox/outbox_status.h"

#include "core/error/error_texts.h"

#include <algorithm>

namespace OutboxStatusX {

// The comparison is strict, so an entry due exactly at `now` no longer counts as scheduled. The
// scheduledAt test must stay ahead of the dereference, because an entry may have no time.
bool isScheduled(const DbOutboxEntry &entry, const QDateTime &now)
{
    return entry.status == QStringLiteral("pending") && entry.scheduledAt && *entry.scheduledAt > now;
}

OutboxStatus of(const DbOutboxEntry &entry, const QDateTime &now)
{
    if (entry.status == QStringLiteral("sending"))
        return OutboxStatus::sending;
    if (entry.status == QStringLiteral("failed"))
        return OutboxStatus::failed;
    if (entry.status == QStringLiteral("unknown"))
        return OutboxStatus::unknown;
    return isScheduled(entry, now) ? OutboxStatus::scheduled : OutboxStatus::pending;
}

// Passing isScheduled first guarantees that scheduledAt holds a value and lies ahead, so a
// returned number is above zero.
std::optional<qint64> remainingMs(const DbOutboxEntry &entry, const QDateTime &now)
{
    if (!isScheduled(entry, now))
        return std::nullopt;
    return now.msecsTo(*entry.scheduledAt);
}

QString countdownLabel(std::optional<qint64> remaining, bool zh)
{
    // Whole seconds, cut down: 10,999 ms becomes 10 and already reads as seconds. No value counts
    // as 0.
    const qint64 s = remaining ? *remaining / 1000 : 0;
    if (s > 10) {
        // Adding 59 before the division rounds up: 11 s gives 70 / 60 = 1 min, 60 s gives 119 / 60
        // = 1, and 61 s gives 120 / 60 = 2.
        const qint64 m = (s + 59) / 60;
        return zh ? QStringLiteral("%1 分钟后发送").arg(m) : QStringLiteral("Sends in %1 min").arg(m);
    }
    // At most 10 gets here, so only the lower bound can change the value: a negative remainder
    // shows as 0.
    const qint64 clamped = std::clamp<qint64>(s, 0, 10);
    return zh ? QStringLiteral("%1 秒后发送").arg(clamped) : QStringLiteral("Sends in %1s").arg(clamped);
}

QString label(OutboxStatus status, bool zh, const DbOutboxEntry &entry, const QDateTime &now)
{
    switch (status) {
    case OutboxStatus::scheduled:
        // When `now` has reached the time since the status was taken, remainingMs has no value and
        // the label reads "Sends in 0s".
        return countdownLabel(remainingMs(entry, now), zh);
    case OutboxStatus::pending:
        return zh ? QStringLiteral("待发送") : QStringLiteral("Queued");
    case OutboxStatus::sending:
        return zh ? QStringLiteral("发送中") : QStringLiteral("Sending");
    case OutboxStatus::failed:
        return zh ? QStringLiteral("发送失败") : QStringLiteral("Failed");
    case OutboxStatus::unknown:
        return zh ? QStringLiteral("结果未知") : QStringLiteral("Result unknown");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // checks enum switches can point out a new status without a label.
    return {};
}

ColorRole color(OutboxStatus status)
{
    switch (status) {
    case OutboxStatus::scheduled:
        return ColorRole::secondary;
    case OutboxStatus::pending:
    case OutboxStatus::sending:
        return ColorRole::primary;
    case OutboxStatus::failed:
        return ColorRole::error;
    case OutboxStatus::unknown:
        return ColorRole::tertiary;
    }
    return ColorRole::primary;
}

QString iconName(OutboxStatus status)
{
    switch (status) {
    case OutboxStatus::scheduled:
    case OutboxStatus::pending:
        return QStringLiteral("schedule");
    case OutboxStatus::sending:
        return QStringLiteral("sync");
    case OutboxStatus::failed:
        return QStringLiteral("error_outline");
    case OutboxStatus::unknown:
        return QStringLiteral("help_outline");
    }
    return QStringLiteral("schedule");
}

QList<DbOutboxEntry> withUnrecorded(QList<DbOutboxEntry> entries, const QHash<qint64, QString> &reasons)
{
    // Leaving before the loop spares the deep copy that non-const iteration forces on a shared
    // QList.
    if (reasons.isEmpty())
        return entries;
    for (DbOutboxEntry &entry : entries) {
        const auto it = reasons.constFind(entry.id);
        // The stored status is tested, so scheduled entries take the reason too, while failed ones
        // keep their own. A match replaces any earlier lastError, in this by-value list only.
        if (it != reasons.cend() && entry.status == QStringLiteral("pending"))
            entry.lastError = it.value();
    }
    return entries;
}

} // namespace OutboxStatusX

namespace OutboxTexts {

QString corrupted(bool zh)
{
    return zh ? QStringLiteral("草稿已损坏，无法重发") : QStringLiteral("Draft is corrupted and can't be resent");
}

QString noSubject(bool zh)
{
    return zh ? QStringLiteral("（无主题）") : QStringLiteral("(no subject)");
}

QString empty(bool zh)
{
    return zh ? QStringLiteral("发件箱是空的") : QStringLiteral("Outbox is empty");
}

QString hint(bool zh)
{
    return zh ? QStringLiteral("这里排队的邮件只存在本机，会按顺序一封一封发出。重试会真的再发一次 —— 服务端无法识别重复投递。")
              : QStringLiteral("Messages here are queued on this device and sent one at a time. Retrying sends a real "
                               "message — the server has no way to tell a duplicate.");
}

QString mayHaveGone(bool zh)
{
    return zh ? QStringLiteral("这封信可能在服务端已经发出去了。确认收件人收到之前，先别重发。")
              : QStringLiteral("This message may already have been sent. Confirm the recipient didn't get it before "
                               "resending.");
}

QString title(const std::optional<SendPayload> &payload, bool zh)
{
    if (!payload)
        return corrupted(zh);
    const QString subject = payload->subject.trimmed();
    // Trimming serves the blank test alone; a subject with text is shown with its outer spaces.
    return subject.isEmpty() ? noSubject(zh) : payload->subject;
}

QString addressedTo(const QStringList &recipients, bool zh)
{
    return (zh ? QStringLiteral("收件人 ") : QStringLiteral("Addressed to ")) + recipients.join(QStringLiteral(", "));
}

QString summary(const std::optional<SendPayload> &payload, bool zh)
{
    if (!payload)
        return {};
    const QString first = payload->receiveEmail.isEmpty() ? QString() : addressedTo(payload->receiveEmail, zh);
    if (payload->attachments.isEmpty())
        return first;
    const qsizetype n = payload->attachments.size();
    const QString second = zh ? QStringLiteral("%1 个附件").arg(n) : QStringLiteral("%1 attachments").arg(n);
    // The separator appears only when both parts exist: without recipients, two attachments give
    // just "2 attachments".
    return first.isEmpty() ? second : first + QStringLiteral(" · ") + second;
}

QString reason(const QString &error, bool zh)
{
    return (zh ? QStringLiteral("失败原因：") : QStringLiteral("Reason: ")) + ErrorTexts::inLanguage(error, zh);
}

QString attempts(qint64 count, bool zh)
{
    return zh ? QStringLiteral("已尝试 %1 次").arg(count) : QStringLiteral("Tried %1 time(s)").arg(count);
}

QString queueCount(int count, bool zh)
{
    return zh ? QStringLiteral("发送队列 %1 封").arg(count) : QStringLiteral("%1 queued").arg(count);
}

QString queueLine(int count, const std::optional<QDateTime> &nextAt, const QDateTime &now, bool zh)
{
    QString text = queueCount(count, zh);
    if (nextAt) {
        // Whole seconds without a switch to minutes: 30,900 ms shows 30, a time already past shows
        // 0, and two hours ahead shows 3600.
        const qint64 s = std::clamp<qint64>(now.msecsTo(*nextAt) / 1000, 0, 3600);
        text += QStringLiteral(" · ") + (zh ? QStringLiteral("%1 秒后发送").arg(s) : QStringLiteral("sending in %1s").arg(s));
    }
    return text;
}

QString flushResult(int sent, bool zh)
{
    if (sent > 0)
        return zh ? QStringLiteral("已发出 %1 封").arg(sent) : QStringLiteral("Sent %1").arg(sent);
    return zh ? QStringLiteral("没有发出邮件，请查看各条的状态") : QStringLiteral("Nothing was sent — see each entry's status");
}

QString sent(bool zh)
{
    return zh ? QStringLiteral("已发出") : QStringLiteral("Sent");
}

QString failed(bool zh)
{
    return zh ? QStringLiteral("发送失败") : QStringLiteral("Failed");
}

} // namespace OutboxTexts
