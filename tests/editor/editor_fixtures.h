#pragma once

#include "features/compose/editor/delta.h"

// An editor document written as the stored JSON operation list; a fixture that is no
// document stops the test run.
Delta doc(const char *json);

// Any operation list written as JSON, without the document's checks or ending rule
// (converters and inserts take lists that are not documents too).
Delta ops(const char *json);
