#pragma once

// The placement values the host tests put in their QTest tables, declared once: the test files
// compiled together in one unity batch must not declare a metatype twice.

#include "window_placement.h"

#include <QMetaType>

Q_DECLARE_METATYPE(StoredWindowState)
