/*
 * Turns gateway error codes and other paired texts into one language, Chinese or English. The
 * choice is made once, when an object is built from a locale, and kept as a single flag. From then
 * on pick() selects one half of each pair, and messageFor() looks up the pair of a code and hands
 * it to pick(), so both languages of a message sit side by side and are edited together.
 */
#include "ai_channel_copy.h"

#include "copy_for.h"

#include <QHash>

#include <utility>

namespace tavrin {

AiChannelCopy AiChannelCopy::forLocale(const QLocale &locale)
{
    // QLocale already folds the deprecated codes ("iw", "in", …) into today's languages.
    return AiChannelCopy(isChineseLocale(locale));
}

// Both arguments must be UTF-8, since the Chinese literals are decoded here too; a null pointer
// gives an empty text.
QString AiChannelCopy::pick(const char *english, const char *chinese) const
{
    return QString::fromUtf8(_chinese ? chinese : english);
}

QString AiChannelCopy::messageFor(const QString &code) const
{
    using Texts = std::pair<const char *, const char *>;
    // Built on the first call and shared by all later ones. The pairs hold bare pointers, which
    // stay valid because they point to string literals; a text built at run time must not be put
    // here.
    static const QHash<QString, Texts> messages{
        {QStringLiteral("bad_input"), {"The request was not valid — try rephrasing", "这次请求有误，换个说法再试"}},
        {QStringLiteral("input_too_large"),
         {"The content is too long — shorten it and try again", "这次的内容太长了，缩短一点再试"}},
        {QStringLiteral("task_unknown"), {"This feature is not supported yet", "这个功能暂时还不支持"}},
        {QStringLiteral("unauthorized"),
         {"Device authorization is invalid — please sign in again", "设备授权失效，请重新登录账号"}},
        {QStringLiteral("clock_skew"),
         {"Your system clock is off — fix the time and try again", "系统时间不准（和网络差得太多），校准时间后再试"}},
        {QStringLiteral("device_revoked"),
         {"This device was removed — please sign in again", "这台设备已被移除授权，请重新登录账号"}},
        {QStringLiteral("rate_limited"), {"Too many requests — wait a few seconds and retry", "请求太频繁，稍等几秒再试"}},
        {QStringLiteral("upstream_error"),
         {"The service is unavailable, try again later (not charged)", "服务暂时不可用，请稍后重试（这次不计费）"}},
        {QStringLiteral("upstream_timeout"),
         {"The model did not respond, try again later (not charged)", "模型没有响应，请稍后重试（这次不计费）"}},
        {QStringLiteral("deadline"), {"Generation timed out — please retry", "这次生成超时了，请重试"}},
        {QStringLiteral("duplicate_request"),
         {"The previous generation is still running — wait for it", "上一次生成还没结束，等它结束再试"}},
        {QStringLiteral("already_settled"),
         {"This request was already handled — start a new one", "这次请求已经处理过，换一条重新发起"}},
        {QStringLiteral("not_implemented"), {"This feature is not available yet", "这个功能还没上线，稍后再试"}},
        {QStringLiteral("internal_error"), {"Channel temporarily unavailable — try again later", "通道暂时不可用，稍后再试"}},
        {QStringLiteral("http_error"), {"Channel temporarily unavailable — try again later", "通道暂时不可用，稍后再试"}},
        {QStringLiteral("network"), {"The network is unstable — try again later", "网络不太稳，稍后再试"}},
        {QStringLiteral("connection_closed"),
         {"Connection lost — the result may be incomplete", "连接中断了，这次生成可能不完整，请重试"}},
        {QStringLiteral("first_delta_timeout"),
         {"The model never started answering — please retry", "模型一直没开始回答，已断开，请重试"}},
        {QStringLiteral("idle_timeout"), {"The model stopped responding — please retry", "模型卡住不吐字了，已断开，请重试"}},
        {QStringLiteral("signature_failed"),
         {"Device credentials are unusable — please sign in again", "设备凭证不可用，请重新登录账号"}},
        {QStringLiteral("storage_unavailable"),
         {"Cannot read device credentials (keychain unavailable) — sign in again",
          "读不到设备凭证（系统钥匙串不可用），请重新登录账号"}},
        {QStringLiteral("canceled"), {"Cancelled", "已取消"}},
    };
    // The match is exact, including case, so "Network" would not find "network" and would take the
    // fallback.
    const auto found = messages.constFind(code);
    // The fallback needs the "internal_error" entry to exist: without it value() returns a pair of
    // null pointers, and the user would see an empty message.
    const Texts texts = found != messages.cend() ? *found : messages.value(QStringLiteral("internal_error"));
    return pick(texts.first, texts.second);
}

} // namespace tavrin
