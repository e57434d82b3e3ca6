#pragma once

#include <QString>

#include <functional>

// How an extension's screens leave or replace themselves in the application's router (pushing
// goes through AppExtensionRegistry::pushLocation): the application sets it once its router
// exists; before that every call does nothing.
struct ExtensionNavigation {
    std::function<bool()> canPop;
    std::function<void()> pop;
    // Replaces the current location.
    std::function<void(const QString &)> go;
};
