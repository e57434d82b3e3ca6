#pragma once

#include <QString>

#include <exception>
#include <memory>
#include <optional>

class AppDatabase;
class PrefsStore;
class TokenStore;

// Why the local database could not be used at start-up. Its text form is the message, the
// full-width colon "：" and the error's text.
struct BootstrapFailure {
    QString message; // "本地数据打不开"
    std::exception_ptr error;

    QString errorText() const;
    QString toString() const;
};

// The result of one start-up run. The run the application is built on owns the database, the
// token store and the preference store for the life of the process.
struct BootstrapData {
    std::shared_ptr<AppDatabase> database; // never absent after a run
    std::shared_ptr<TokenStore> tokenStore;
    std::shared_ptr<PrefsStore> prefsStore;
    std::optional<BootstrapFailure> failure; // set when the database failed to open
    // The file was too large to be read whole before the first frame: its quick_check is left
    // to the application, which runs it in the background once the window shows.
    bool quickCheckPending = false;
};
