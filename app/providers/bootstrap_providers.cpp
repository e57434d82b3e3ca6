/*
 * Declares two placeholders for the bootstrap gate to override: the start-up result throws when
 * read without an override, while the retry action quietly does nothing.
 */
#include "providers/bootstrap_providers.h"

#include "platform/async/errors.h"

const Provider<std::shared_ptr<const BootstrapData>> bootstrapProvider{
    "bootstrap", [](Ref &) -> std::shared_ptr<const BootstrapData> {
        throw StateError(QStringLiteral("bootstrapProvider 必须被 override —— 见 lib/bootstrap"));
    }};

const Provider<std::function<void()>> bootstrapRetryProvider{"bootstrapRetry",
                                                             [](Ref &) { return std::function<void()>([] {}); }};
