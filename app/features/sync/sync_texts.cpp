/*
 * Turns the outcome and state of mail sync into Chinese or English text, and folds attachment
 * counts into a sync item. The functions keep no state, and in most of them the order of the
 * checks decides which message wins. withAttachmentStats() sets the stage and counts that
 * rowSubtitle() prints, so it belongs before it.
 */
#include "features/sync/sync_texts.h"

#include "core/error/app_exception.h"
#include "instance/sync_engine.h"

#include <QStringList>

namespace SyncTexts {

// More waiting mail is reported first, whatever else happened. After that, 0 mails with 2 skipped
// asks for a new sign-in, 0 with none skipped means nothing is left, and 3 mails with 2 skipped
// gives the normal count.
QString batchSummary(const SyncBatchResult &result, bool zh)
{
    if (result.truncated)
        return zh ? QStringLiteral("已同步 %1 封，还有更多待同步（再点一次继续）").arg(result.mails)
                  : QStringLiteral("Synced %1; more are waiting (tap again to continue)").arg(result.mails);
    if (result.mails == 0 && result.skipped > 0)
        return zh ? QStringLiteral("这台实例现在收不了信（还没登录或会话已失效），请先重新登录。")
                  : QStringLiteral("This instance can't receive mail right now (not signed in, or the session is gone). "
                                   "Sign in again first.");
    if (result.mails == 0)
        return zh ? QStringLiteral("没有待同步的邮件了") : QStringLiteral("Nothing left to sync");
    return zh ? QStringLiteral("已同步 %1 封正文、%2 个附件").arg(result.bodies).arg(result.attachments)
              : QStringLiteral("Synced %1 bodies and %2 attachments").arg(result.bodies).arg(result.attachments);
}

QString cannotSync(bool zh)
{
    return zh ? QStringLiteral("这个实例现在没法收信（还没登录或会话已失效），请先重新登录。")
              : QStringLiteral("This instance can't sync (not signed in, or the session is gone). Sign in again first.");
}

QString stageLabel(SyncStage stage, bool zh)
{
    switch (stage) {
    case SyncStage::synced: return zh ? QStringLiteral("已同步") : QStringLiteral("Synced");
    case SyncStage::syncing: return zh ? QStringLiteral("正在同步") : QStringLiteral("Syncing");
    case SyncStage::pendingBody: return zh ? QStringLiteral("缺正文") : QStringLiteral("No body");
    case SyncStage::pendingAttachment: return zh ? QStringLiteral("缺附件") : QStringLiteral("No attachment");
    }
    // Reached only for a value outside the enum; rowSubtitle() drops the empty text.
    return {};
}

QString rowSubtitle(const SyncItem &item, bool zh)
{
    QStringList parts{stageLabel(item.stage, zh)};
    if (item.attachmentTotal >= 1) {
        // Counts what is present: 3 in total with 1 missing gives "2/3 attachments".
        const int done = item.attachmentTotal - item.attachmentMissing;
        parts << (zh ? QStringLiteral("附件 %1/%2").arg(done).arg(item.attachmentTotal)
                     : QStringLiteral("%1/%2 attachments").arg(done).arg(item.attachmentTotal));
    }
    parts << (item.row.name.isEmpty() ? item.row.sendEmail : item.row.name);
    // Empty parts are removed before joining, so a missing sender leaves no dangling separator.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

// A lost sign-in outranks a running sync, which outranks a stop; the countdown appears only when
// none of these holds and a next run is known.
QString statusLabel(const SyncOverview &overview, const QDateTime &now, bool zh)
{
    if (overview.needsSignIn)
        return zh ? QStringLiteral("登录已失效，请重新登录") : QStringLiteral("Session expired, sign in again");
    if (overview.syncing)
        return zh ? QStringLiteral("同步中…") : QStringLiteral("Syncing…");
    if (overview.stopped)
        return zh ? QStringLiteral("已停止") : QStringLiteral("Stopped");
    const std::optional<qint64> seconds = overview.secondsToNextRun(now);
    if (!seconds)
        return zh ? QStringLiteral("等待中") : QStringLiteral("Waiting");
    return zh ? QStringLiteral("等待中 · %1 秒后").arg(*seconds) : QStringLiteral("Waiting · next in %1s").arg(*seconds);
}

// Errors are matched by their exact text, so a reworded message at its source must be changed here
// too. Anything unmatched is returned as it is, even in English.
QString lastErrorText(const QString &error, bool zh)
{
    if (zh)
        return error;
    if (error == SyncEngine::diskFullMessage())
        return QStringLiteral("The disk is full, so new mail can't be stored on this computer");
    if (error == NetworkException::defaultMessage())
        return QStringLiteral("No network");
    if (error == QStringLiteral("未登录"))
        return QStringLiteral("Not signed in");
    return error;
}
} // namespace SyncTexts

// Without stats the item is returned unchanged.
SyncItem withAttachmentStats(SyncItem item, const std::optional<AttachmentStats> &stats)
{
    if (!stats)
        return item;
    item.attachmentTotal = stats->total;
    item.attachmentMissing = stats->missing;
    // A running sync keeps its stage. Otherwise a missing body outranks missing attachments: with
    // a full body, 1 missing of 3 gives pendingAttachment, and 0 of 0 gives synced.
    if (item.stage != SyncStage::syncing) {
        if (item.row.hasFullBody)
            item.stage = stats->missing < 1 ? SyncStage::synced : SyncStage::pendingAttachment;
        else
            item.stage = SyncStage::pendingBody;
    }
    return item;
}
