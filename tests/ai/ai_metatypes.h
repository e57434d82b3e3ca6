#pragma once

// The AI tests' table types, declared once for the test files compiled together.

#include "features/ai/ai_provider.h"

#include <QMetaType>

Q_DECLARE_METATYPE(AiApiFormat)
