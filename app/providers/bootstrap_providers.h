#pragma once

#include "bootstrap/bootstrap_data.h"
#include "platform/state/provider.h"

#include <functional>
#include <memory>

// The start-up result of the run the application scope was opened for. It has no value of its
// own: the bootstrap gate overrides it; reading it elsewhere fails with a StateError.
extern const Provider<std::shared_ptr<const BootstrapData>> bootstrapProvider;

// Starts the start-up run again. Its own value does nothing; the gate overrides it.
extern const Provider<std::function<void()>> bootstrapRetryProvider;
