#pragma once

#include "extension/ai_transport.h"
#include "extension/theme_data.h"

#include <QColor>
#include <QString>

// The colour of an AI channel's tone: the primary colour, amber, the error colour, or muted.
QColor channelToneColor(const ThemeData &theme, AiChannelTone tone);
// The icon a tone shows when none is given.
QString channelToneIcon(AiChannelTone tone);
