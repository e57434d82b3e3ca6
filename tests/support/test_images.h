#pragma once

#include <QByteArray>

// A small red PNG picture (for image inserts, pastes and embeds in tests).
QByteArray pngBytes(int width = 4, int height = 3);
