#pragma once

#include "features/compose/editor/delta_controller.h"

#include <QString>

#include <optional>

// Links over the body: address checks, linking a selection or a typed address, removal.
namespace LinkInsert {

// The trimmed address without white space or control characters, with "https://" (or
// "https:" before "//") when it has no scheme; only http, https, mailto and tel pass.
std::optional<QString> normalize(const QString &text);
// Links the selection, or inserts the address at the caret and links it; the linked text
// ends selected.
void apply(DeltaController &controller, DeltaController::Selection selection, const QString &address);
// Removes "link" from a non-empty selection.
void clear(DeltaController &controller, DeltaController::Selection selection);

} // namespace LinkInsert
