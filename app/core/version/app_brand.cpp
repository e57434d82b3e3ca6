/*
 * Chooses the name to show by asking the extension registry first and falling back to the fixed
 * core name. The overloads without an argument ask the shared registry instance anew on each call;
 * no name is cached here.
 */
#include "core/version/app_brand.h"

#include "extension/app_extension_registry.h"

QString AppBrand::coreName()
{
    return QStringLiteral("Tavrin Mail");
}

std::optional<QString> AppBrand::extensionName(const AppExtensionRegistry &registry)
{
    return registry.appDisplayName();
}

std::optional<QString> AppBrand::extensionName()
{
    return extensionName(AppExtensionRegistry::instance());
}

QString AppBrand::windowName(const AppExtensionRegistry &registry)
{
    return extensionName(registry).value_or(coreName());
}

QString AppBrand::windowName()
{
    return windowName(AppExtensionRegistry::instance());
}

QString AppBrand::displayName()
{
    return windowName();
}
