/*
 * Maps a channel's tone to a colour and to an icon name through two parallel switches.
 */
#include "extension/ui/kit/channel_tone.h"

QColor channelToneColor(const ThemeData &theme, AiChannelTone tone)
{
    switch (tone) {
    case AiChannelTone::positive:
        return theme.color(ColorRole::primary);
    case AiChannelTone::warning:
        // Amber is fixed here instead of coming from a theme role: a light shade on dark themes, a
        // darker one otherwise.
        return theme.brightness() == Brightness::dark ? QColor(0xFF, 0xC4, 0x6B) : QColor(0xB2, 0x6A, 0x00);
    case AiChannelTone::critical:
        return theme.color(ColorRole::error);
    case AiChannelTone::neutral:
        // Neutral shares the final return; without a default label the compiler can warn about a
        // tone added later.
        break;
    }
    return theme.color(ColorRole::onSurfaceVariant);
}

QString channelToneIcon(AiChannelTone tone)
{
    switch (tone) {
    case AiChannelTone::positive:
        return QStringLiteral("check_circle");
    case AiChannelTone::warning:
        return QStringLiteral("warning_amber");
    case AiChannelTone::critical:
        return QStringLiteral("error_outline");
    case AiChannelTone::neutral:
        break;
    }
    return QStringLiteral("info_outline");
}
