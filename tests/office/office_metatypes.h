#pragma once

// The office tests' table types, declared once for the test files compiled together.

#include "features/attachment/codecs/parse_result.h"

#include <QMetaType>

Q_DECLARE_METATYPE(ParseFailure)
