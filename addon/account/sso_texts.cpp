/*
 * Prepares the texts that describe this device to the account service. Names and versions are
 * cleaned first and shortened last, so the limit applies to the cleaned text.
 */
#include "account/sso_texts.h"

#include "account/device_identity_store.h"

#include "platform/diag/debug_log.h"

#include <QHostInfo>

namespace tavrin {
namespace {

QString withoutControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() > 0x1F && c.unicode() != 0x7F)
            out.append(c);
    }
    return out;
}

QString cut(const QString &text, qsizetype limit)
{
    // The cut can fall just after a space, so the result is trimmed again and may be shorter than
    // the limit.
    return text.size() > limit ? text.left(limit).trimmed() : text;
}

} // namespace

QString sanitizeSsoDeviceName(const QString &name)
{
    QString out = name.trimmed();
    // Endings can be stacked: "Mac.local.local." becomes "Mac.local", then "Mac". The lower-case
    // copy is only for matching; the name keeps its own case.
    while (true) {
        const QString lower = out.toLower();
        if (lower.endsWith(QLatin1String(".local.")))
            out = out.chopped(7).trimmed();
        else if (lower.endsWith(QLatin1String(".local")))
            out = out.chopped(6).trimmed();
        else
            break;
    }
    // Dropping a control character can bare a space at either end, hence the second trim.
    out = withoutControls(out).trimmed();
    return cut(out, 100);
}

QString sanitizeSsoOsVersion(const QString &version)
{
    return cut(withoutControls(version).trimmed(), 32);
}

QString defaultSsoDeviceName()
{
    const QString host = QHostInfo::localHostName();
    if (host.isEmpty()) // the system gave no host name (gethostname failed)
        DebugLog::write(QStringLiteral("读取主机名失败（回退平台名）：") + QStringLiteral("HostNameUnavailable"));
    const QString name = deviceNameFromHostname(host);
    // A host name may also come out empty after cleaning, which this covers as well.
    return name.isEmpty() ? QStringLiteral("windows") : name;
}

QString ssoPlatformText()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

} // namespace tavrin
