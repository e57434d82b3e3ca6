#pragma once

#include "bootstrap/bootstrap_data.h"
#include "core/db/database_check.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class AppDatabase;

// The seams of one start-up run; every empty member takes the production default.
struct BootstrapOptions {
    // A new database object (not opened yet). Default: "orvale.sqlite" in the documents folder.
    std::function<std::shared_ptr<AppDatabase>()> createDatabase;
    // Housekeeping on the opened database (compose-page marks of vanished drafts); a failure
    // is logged and the start-up goes on. Default: nothing.
    std::function<QCoro::Task<void>(std::shared_ptr<AppDatabase>)> afterOpen;
    // Loads the key-value preference store. Default: the preferences file.
    PrefsStore::BackendLoader loadPreferences;
    // The secure store of the token store. Default: the platform's.
    TokenStore::SecureStoreResolver secureStore;
    // A database file larger than this is not quick-checked here but after the first frame
    // (BootstrapData::quickCheckPending).
    qint64 quickCheckAtStartMaxBytes = kQuickCheckAtStartMaxBytes;
};

// One start-up run: opens the database and checks it (an empty file, a damaged log or a failed
// quick_check count as a failure to open; a large file's quick_check is left pending). A
// database that cannot be opened does not stop the start: the data then carries the failure
// and a fresh database object, and the file is refused to every database object
// (DatabaseGuard) until the next run, so the damaged files stay as they are until the user
// moves them aside. Creates
// the settings change signal, the token store and the preference store. Fails only when the
// preference store cannot be opened at the second attempt, or when the replacement database
// object cannot be created.
QCoro::Task<std::shared_ptr<const BootstrapData>> bootstrap(BootstrapOptions options = {});
