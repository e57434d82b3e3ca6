#pragma once

#include <QString>

#include <optional>

class AppExtensionRegistry;

// The application's name: the add-on's display name when one is registered, else the core's.
namespace AppBrand {
QString coreName(); // "Tavrin Mail"
std::optional<QString> extensionName(const AppExtensionRegistry &registry);
std::optional<QString> extensionName();
QString windowName(const AppExtensionRegistry &registry);
QString windowName();
// Same in both interface languages.
QString displayName();
} // namespace AppBrand
