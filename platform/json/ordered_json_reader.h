#pragma once

#include "platform/json/json.h"

#include <QByteArray>

// Reads JSON text into an OrderedJson, keeping every object's members in the order of the
// text (a repeated key keeps its first place and takes the last value). Nesting deeper than
// `maxDepth` and any syntax error throw JsonParseError naming the byte offset.
OrderedJson readOrderedJson(const QByteArray &text, int maxDepth = 256);
