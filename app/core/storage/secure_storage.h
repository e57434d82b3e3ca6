#pragma once

#include <memory>

class SecureStore;

// The platform's secure store, obtained once per process with its default options; every
// caller gets the same one.
std::shared_ptr<SecureStore> resolveSecureStorage();
// Replaces the process's secure store (tests, headless runs); null goes back to the platform's.
void overrideSecureStorage(std::shared_ptr<SecureStore> store);
