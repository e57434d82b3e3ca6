/*
 * Turns a byte count, a file name or an attachment into the short text or icon name shown for it.
 * iconOfName() first settles the MIME type, then the kind, then the icon.
 */
#include "features/attachment/attachment_format.h"

#include "features/attachment/attachment_mime.h"
#include "features/attachment/attachment_preview.h"
#include "platform/text/text_bounds.h"

#include <cmath>

namespace {
// `value` rounded to `places` decimals, halves up, as text with exactly that many decimals.
QString roundedHalfUp(double value, int places)
{
    const double factor = std::pow(10.0, places);
    // Scaling moves the last wanted decimal to the units place: 1.25 with one place becomes 12.5,
    // plus 0.5 is 13, which gives "1.3".
    const double rounded = std::floor(value * factor + 0.5) / factor;
    return QString::number(rounded, 'f', places);
}
} // namespace

QString formatAttachmentSize(qint64 bytes)
{
    constexpr double kib = 1024.0;
    if (bytes <= 0)
        return QString();
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    // The unit is chosen before rounding, so 1048575 bytes are still in the KB range and show as
    // "1024 KB".
    if (bytes < 1024 * 1024)
        return roundedHalfUp(double(bytes) / kib, 0) + QStringLiteral(" KB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return roundedHalfUp(double(bytes) / (kib * kib), 1) + QStringLiteral(" MB");
    return roundedHalfUp(double(bytes) / (kib * kib * kib), 2) + QStringLiteral(" GB");
}

QString iconOfName(const QString &fileName, const std::optional<QString> &mimeType)
{
    const QString effective = AttachmentMime::ofFilename(fileName, mimeType);
    return iconOfKind(AttachmentMime::kindOf(effective, fileName));
}

QString shownAttachmentName(const MailAttachment &attachment)
{
    return TextBounds::boundLine(attachment.displayName());
}
