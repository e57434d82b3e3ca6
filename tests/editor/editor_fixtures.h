#pragma once

#include "features/compose/editor/delta.h"

// An editor document written as the stored JSON operation list; a fixture that is no
// document stops the test run.
Delta doc(const char *json);
