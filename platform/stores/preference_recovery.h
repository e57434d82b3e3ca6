#pragma once

#include <QString>

#include <optional>

// Preferences that could not be read at load are kept aside in a file of their own (see
// JsonFilePreferenceBackend); the application tells the user once where they went.
namespace PreferenceRecovery {
// Records the file the unreadable preferences were kept in.
void noteKeptAside(const QString &file);
// The file noted last, once; then nothing until another is noted.
std::optional<QString> takeKeptAside();
} // namespace PreferenceRecovery
