/*
 * Builds the full set of roaming texts for one language and turns counts, device ids and failures
 * into finished sentences. One table in build() holds the English and Chinese of each text side by
 * side; chinese() and english() each keep one built set and hand out copies. Texts with a {name}
 * part are templates that the member functions pass through fill(). roamFailureText() works on a
 * set the caller has already chosen, so its answer is in that set's language.
 */
#include "roam/roam_copy.h"

#include "copy_for.h"

#include <QStringList>

#include <algorithm>

namespace tavrin {
namespace {

// Fills the fields one by one. A field without a line here would stay an empty string in both
// languages with no compile error, so a new field of RoamCopy needs its pick() line too.
RoamCopy build(bool chinese)
{
    // English comes first and Chinese second; both are plain char pointers, so swapped arguments
    // would compile. Decoding as UTF-8 is needed for the Chinese and also for signs such as "·"
    // and "…" in the English texts.
    const auto pick = [chinese](const char *english, const char *chineseText) {
        return QString::fromUtf8(chinese ? chineseText : english);
    };
    RoamCopy copy;
    copy.title = pick("Config roaming", "配置漫游");
    copy.intro = pick("When enabled, app preferences and mail-instance settings sync to your other devices end-to-end encrypted. The service only stores ciphertext; it cannot read your instance addresses, signatures, phrases or credentials.", "开启后，应用偏好与邮箱实例配置会端到端加密同步到你的其他设备；服务端只存密文，读不到你的实例地址、签名、常用语与凭据。");
    copy.enableTitle = pick("Enable config roaming", "开启配置漫游");
    copy.enableSubtitle = pick("End-to-end encrypted; no re-configuring on a new device", "端到端加密，换设备不用重新配置");
    copy.enabledNotice = pick("Config roaming is on", "配置漫游已开启");
    copy.signInFirst = pick("Sign in to your Pro account before enabling config roaming", "请先登录 Pro 账号，再开启配置漫游");
    copy.syncNow = pick("Sync now", "立即同步");
    copy.lastSync = pick("Last sync", "上次同步");
    copy.neverSynced = pick("Never synced yet", "还没有成功同步过");
    copy.statsTitle = pick("Instances and items", "实例与条目");
    copy.pendingUploads = pick("pending uploads", "待上传");
    copy.decryptFailures = pick("decrypt failures", "解密失败");
    copy.corruptRows = pick("corrupt local rows", "本机坏行");
    copy.devicesLeftBehind = pick("devices left behind", "掉队设备");
    copy.failureAuth = pick("Sign in to your Pro account again", "需要重新登录 Pro 账号");
    copy.failureNetwork = pick("Cannot reach the config roaming service; check your network", "连不上配置漫游服务，请检查网络后重试");
    copy.failureRateLimited = pick("Too many requests; try again shortly", "请求太频繁，请稍后再试");
    copy.failureQuota = pick("Config storage is full", "配置空间已满");
    copy.failureItemLimit = pick("Config item exceeded the size or count limit", "配置条目超过大小或数量上限");
    copy.failureVersion = pick("This app does not support the config roaming protocol version", "配置漫游协议版本不支持，请升级 App");
    copy.failureEpochConflict = pick("The key epoch changed on another device; try again", "密钥版本已被其他设备更新，请重试");
    copy.failureKeyEpochChanged = pick("The key generation changed on another device; re-pair this device or restore with your recovery code", "密钥代次已变，请重新配对或用恢复码恢复");
    copy.failureRecoveryExists = pick("The cloud already holds config roaming keys; restore or reset first", "云端已有配置漫游密钥，请先恢复或重置");
    // Has the same wording as failureUnavailable below, but as a separate field, so a change to
    // one does not reach the other.
    copy.failureGeneric = pick("Config roaming is temporarily unavailable; try again later", "配置漫游暂时不可用，请稍后重试");
    copy.failureUnavailable = pick("Config roaming is temporarily unavailable; try again later", "配置漫游暂时不可用，请稍后重试");
    copy.statusOff = pick("Off", "未开启");
    // The names in braces must match the keys syncedLine() passes, in both languages. A misspelt
    // one is not reported: fill() skips it and the braces reach the screen.
    copy.statusSynced = pick("Synced · instances {instances} · items {items}", "已同步 · 实例 {instances} · 条目 {items}");
    copy.statusLocked = pick("Locked · restore with a recovery code or pair with an unlocked device", "未解锁 · 用恢复码恢复，或从已解锁的设备配对");
    copy.secretsHint = pick("Instance sign-ins (tokens) and BYOK keys sync end-to-end encrypted too; nothing to set up per item.", "登录态（实例 token）与 BYOK Key 也会端到端加密同步，无需逐项设置。");
    copy.statsLine = pick("Instances {instances} · items {items} · key epoch {epoch}", "实例 {instances} · 条目 {items} · 密钥版本 {epoch}");
    // Quotes a menu path, so renaming those menu entries means editing this text in both
    // languages.
    copy.instancesNote = pick("{count} mail instances came with roaming and live under Settings → Instances (the main screen and sidebar list signed-in instances only). Sign-in state syncs with the config, so no re-signing in.", "漫游过来的 {count} 个邮箱实例在「设置 → 实例」里（主界面与侧栏只列已登录实例）；登录态随配置一起同步，不用逐个重新登录。");
    copy.recoveryTitle = pick("Recovery code", "恢复码");
    copy.recoveryWarning = pick("The recovery code is shown only once. Save it: if you lose it and every device, the cloud copy cannot be decrypted.", "恢复码只在生成时显示一次。请抄下来保存好；丢了且设备全丢，云端配置将无法解开。");
    copy.recoverySaved = pick("I have saved the recovery code", "我已保存好恢复码");
    copy.recoveryInputLabel = pick("Recovery code", "输入恢复码");
    // A pattern and not words, so both languages get the same five groups of four characters.
    copy.recoveryInputHint = pick("XXXX-XXXX-XXXX-XXXX-XXXX", "XXXX-XXXX-XXXX-XXXX-XXXX");
    copy.restoreTitle = pick("Restore this device with a recovery code", "用恢复码恢复本机");
    copy.restoreSubtitle = pick("Enter the recovery code from another device", "输入另一台设备上的恢复码");
    copy.replaceKeysTitle = pick("Replace this device key with a recovery code", "用恢复码重置本机密钥");
    copy.replaceKeysSubtitle = pick("Replaces this device key; the old one cannot be restored", "用恢复码覆盖本机密钥，旧密钥不可恢复");
    copy.restoreAction = pick("Restore", "恢复");
    copy.replaceKeysConfirmTitle = pick("Replace this device key?", "覆盖本机密钥？");
    copy.replaceKeysConfirmBody = pick("This device already has config keys. Continuing replaces them with the keys from the recovery code; the current key cannot be restored.", "本机已有配置密钥。继续会用恢复码里的密钥覆盖它，本机当前密钥将无法恢复。确定继续吗？");
    copy.restoreDone = pick("This device key was restored from the recovery code", "已用恢复码恢复本机密钥");
    copy.restoreFailed = pick("The recovery code is wrong, or the cloud key wrap is damaged", "恢复码不正确，或云端密钥包裹已损坏");
    copy.resetTitle = pick("Reset cloud config", "重置云端配置");
    copy.resetQuestion = pick("Erase the encrypted cloud config?", "确定要清空云端的加密配置吗？");
    copy.resetSubtitle = pick("Only cloud ciphertext and keys are deleted; local config and mail stay.", "只删除云端密文与密钥，本机配置和邮件都不动。");
    copy.resetKeysNotCleared = pick("Local keys were not cleared; please try again", "本机密钥未清除，请重试");
    copy.switchDeviceTitle = pick("New device", "换新设备");
    // The length of 6 digits is written out here, in receiveSubtitle and in sasTitle, each in both
    // languages. Changing the code length means editing all of them.
    copy.switchDeviceIntro = pick("Config syncs as ciphertext; keys move by pairing or a recovery code. Send only when the 6-digit code matches on both screens.", "配置以密文同步，钥匙靠设备配对或恢复码搬过去。两台设备上的 6 位数字一致才发送。");
    copy.pairingTitle = pick("Device pairing", "设备配对");
    copy.receiveTitle = pick("Receive config from another device", "从其他设备接收配置");
    copy.receiveSubtitle = pick("Compare the 6-digit code with the other device", "与另一台设备比对 6 位数字");
    copy.offerTitle = pick("A device is requesting access", "有设备请求接入");
    copy.offerSubtitle = pick("Send this device’s existing key to a new device", "把这台设备已有的密钥传给新设备");
    copy.pairingWaiting = pick("Waiting for the other device…", "等待另一台设备确认…");
    copy.pairingNoneWaiting = pick("No device is waiting to pair", "没有等待接入的设备");
    copy.pairingChooseDevice = pick("Choose the device to pair", "选择要接入的设备");
    copy.pairingDone = pick("Pairing complete", "配对完成");
    copy.pairingFailed = pick("Pairing did not complete", "配对没有完成");
    copy.pairingCancelled = pick("Pairing cancelled", "配对已取消");
    copy.pairingExpired = pick("The pairing expired; start a new one", "配对已过期，请重新发起");
    copy.sasTitle = pick("Check that the 6-digit code matches on both screens", "请核对两台设备上的 6 位数字是否一致");
    copy.sasWarning = pick("Cancel if they differ — this is the only protection against a hijacked relay.", "数字不一致就取消 —— 这是唯一能挡住中转被劫持的一步。");
    copy.sasConfirm = pick("Match, send", "一致，发送");
    copy.cancel = pick("Cancel", "取消");
    copy.confirm = pick("Confirm", "确定");
    copy.close = pick("Close", "关闭");
    copy.keychainUnavailable = pick("This device keychain is unavailable; config roaming cannot store keys safely", "本机密钥库不可用，配置漫游无法安全存储密钥");
    copy.lockedHint = pick("No keys on this device yet: restore with a recovery code or pair with an unlocked device.", "本机还没有配置密钥：用恢复码恢复，或从已解锁的设备配对。");
    copy.statusSyncing = pick("Syncing", "同步中");
    copy.rotateTitle = pick("Generate a new recovery code (rotate keys)", "重新生成恢复码（轮换密钥）");
    copy.rotateSubtitle = pick("Rotating replaces this device key. Other paired devices do not get the new key automatically; they must re-pair (or restore with the new recovery code) before they can sync again.", "轮换会换掉本机密钥。其它已配对设备不会自动拿到新密钥，需要重新配对（或用新恢复码恢复）才能继续同步。");
    copy.rotateConfirmTitle = pick("Generate a new recovery code?", "重新生成恢复码？");
    // The line breaks and the four bullets are part of the string, so the widget showing it has to
    // keep line breaks or the points run together.
    copy.rotateConfirmBody = pick("Rotating gives this device a new encryption key and a new recovery code:\n\n• The old recovery code stops working immediately;\n• The new recovery code is shown only once — save it yourself;\n• Other paired devices must re-pair (or restore with the new recovery code) before they can sync again;\n• Rotation cannot be undone, except by restoring from a recovery code or re-pairing.", "轮换会为本机换一套加密密钥，并生成一串新的恢复码：\n\n• 旧恢复码立即失效；\n• 新恢复码只显示一次，请自行保存好；\n• 其它已配对设备需要重新配对（或用新恢复码恢复）后才能继续同步；\n• 轮换不可逆，除非用恢复码恢复或重新配对。");
    copy.rotateConfirmAction = pick("Generate new code", "生成新恢复码");
    copy.rotateDone = pick("New recovery code generated; other devices must re-pair or restore with it", "恢复码已重新生成；其它设备需要重新配对或用新恢复码恢复");
    copy.commitFailedTitle = pick("The new key is not saved on this device yet", "新密钥还没保存到本机");
    copy.commitFailedBody = pick("The cloud key was updated, but this device could not save it. Retry saving; until it succeeds this device still uses the old key.", "云端密钥已更新，本机还没保存成功。请重试保存；保存成功之前，本机仍使用旧密钥。");
    copy.commitPendingLine = pick("The cloud key was updated; this device still needs to save it", "云端密钥已更新，本机待保存");
    copy.commitPendingSubtitle = pick("The rotation already took effect in the cloud, but this device still uses the old key. Tap to retry saving (same material — do not rotate again).", "轮换已在云端生效，本机仍是旧密钥。点此重试保存（用同一份材料，不要重新轮换）。");
    copy.commitRetry = pick("Retry saving", "重试保存");
    copy.rotateSkippedTitle = pick("These devices must re-pair", "这些设备需要重新配对");
    // The one template whose value is a list of ids and not a number.
    copy.rotateSkippedBody = pick("These devices did not receive the new key wrap and must re-pair: {devices}", "以下设备没有新密钥包裹，需要重新配对：{devices}");
    copy.rotateIncomplete = pick("Keys were rotated, but migrating old items did not finish; the cloud may still hold old-format ciphertext until later syncs rewrite it.", "密钥已轮换，但旧条目迁移未完成；云端可能暂时残留旧版密文，本机条目会在后续同步中按新密钥重推。");
    copy.advancedTitle = pick("Advanced", "高级");
    copy.advancedSubtitle = pick("Diagnostics and destructive actions", "诊断与危险操作");
    copy.diagnosticsHeading = pick("Diagnostics", "诊断");
    return copy;
}

// `text` with the first occurrence of each placeholder replaced, in order.
QString fill(QString text, std::initializer_list<std::pair<const char *, QString>> values)
{
    // Each pass searches the already changed text from its start, so a value containing a later
    // placeholder would itself be replaced. The callers here avoid that: they pass decimal numbers
    // or, for device ids, a single pair with no later pass.
    for (const auto &[name, value] : values) {
        const QString placeholder = QLatin1Char('{') + QLatin1String(name) + QLatin1Char('}');
        const qsizetype at = text.indexOf(placeholder);
        // indexOf() gives -1 for a name the text does not contain, and the pair is skipped. For
        // "items {items}" and 17, the 7 characters at position 6 are replaced, giving "items 17".
        if (at >= 0)
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

// An id of exactly 12 characters stays whole, while one of 13 becomes 8 characters plus the
// ellipsis. The result is for display only: ids that share their first 8 characters can look the
// same.
QString shortDeviceId(const QString &id)
{
    return id.size() > 12 ? id.left(8) + QStringLiteral("…") : id;
}

} // namespace

// The set is built on the first call and then kept; C++ runs that initialisation once even if
// several threads arrive together. Returning a copy costs little, because QString shares its data
// until one side is changed.
RoamCopy RoamCopy::chinese()
{
    static const RoamCopy copy = build(true);
    return copy;
}

// Has its own static, so asking for one language does not build the other.
RoamCopy RoamCopy::english()
{
    static const RoamCopy copy = build(false);
    return copy;
}

// The language is decided at the call. After a locale change the caller has to ask again, because
// a set already handed out keeps its texts.
RoamCopy RoamCopy::forLocale(const QLocale &locale)
{
    return isChineseLocale(locale) ? chinese() : english();
}

// QString::number() writes plain digits without group separators whatever the locale, so 1200
// items read "1200".
QString RoamCopy::syncedLine(qint64 instances, qint64 items) const
{
    return fill(statusSynced, {{"instances", QString::number(instances)}, {"items", QString::number(items)}});
}

QString RoamCopy::instancesItemsLine(qint64 epoch, qint64 instances, qint64 items) const
{
    // The pairs are found by name, so their order here need not follow the sentence. For epoch 3,
    // 2 instances and 17 items the English line is "Instances 2 · items 17 · key epoch 3".
    return fill(statsLine, {{"instances", QString::number(instances)}, {"items", QString::number(items)},
                            {"epoch", QString::number(epoch)}});
}

QString RoamCopy::instancesNoteText(qint64 count) const
{
    return fill(instancesNote, {{"count", QString::number(count)}});
}

// The ids are joined before they go in, so one placeholder serves any number of devices.
QString RoamCopy::rotateSkippedText(const QSet<QString> &deviceIds) const
{
    return fill(rotateSkippedBody, {{"devices", shortDeviceIds(deviceIds)}});
}

QString shortDeviceIds(const QSet<QString> &deviceIds)
{
    // A QSet has no defined order, so the ids are copied to a list and sorted; otherwise the same
    // set could read differently from one call to the next.
    QStringList ids(deviceIds.begin(), deviceIds.end());
    std::sort(ids.begin(), ids.end());
    // Shortening comes after sorting, so the order follows the full ids even where two look alike
    // once cut. The loop variable is a reference, which changes the list in place.
    for (QString &id : ids)
        id = shortDeviceId(id);
    // An empty set gives an empty string, and a single id gets no separator.
    return ids.join(QStringLiteral(", "));
}

// Several failures share a sentence, so the returned text cannot be used to tell them apart;
// decide on the RoamFailure value instead.
QString roamFailureText(const RoamCopy &copy, std::optional<RoamFailure> failure)
{
    if (!failure)
        return copy.failureGeneric;
    // There is no default branch, so a compiler that checks enum switches can warn when
    // RoamFailure gains a value that has no text here.
    switch (*failure) {
    case RoamFailure::network: return copy.failureNetwork;
    case RoamFailure::auth: return copy.failureAuth;
    case RoamFailure::quotaExceeded: return copy.failureQuota;
    // Both cases use one sentence, which names the size limit and the count limit together.
    case RoamFailure::itemTooLarge:
    case RoamFailure::tooManyItems: return copy.failureItemLimit;
    case RoamFailure::epochConflict: return copy.failureEpochConflict;
    case RoamFailure::recoveryExists: return copy.failureRecoveryExists;
    case RoamFailure::keyEpochChanged: return copy.failureKeyEpochChanged;
    case RoamFailure::unsupportedVersion: return copy.failureVersion;
    // A pairing that is missing or in conflict reads as not completed. An expired one has its own
    // text, which asks the user to start a new one.
    case RoamFailure::pairingNotFound:
    case RoamFailure::pairingConflict: return copy.pairingFailed;
    case RoamFailure::pairingExpired: return copy.pairingExpired;
    case RoamFailure::rateLimited: return copy.failureRateLimited;
    case RoamFailure::unavailable: return copy.failureUnavailable;
    case RoamFailure::badRequest:
    case RoamFailure::server: return copy.failureGeneric;
    }
    // Reached only for a value outside the cases above, such as a number cast to the enum.
    return copy.failureGeneric;
}

} // namespace tavrin
