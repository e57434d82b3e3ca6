#include "providers/bootstrap_providers.h"

#include "platform/async/errors.h"

const Provider<std::shared_ptr<const BootstrapData>> bootstrapProvider{
    "bootstrap", [](Ref &) -> std::shared_ptr<const BootstrapData> {
        throw StateError(QStringLiteral("bootstrap is only available below the bootstrap gate"));
    }};

const Provider<std::function<void()>> bootstrapRetryProvider{"bootstrapRetry",
                                                             [](Ref &) { return std::function<void()>([] {}); }};
