#include "bootstrap/bootstrap.h"

#include "core/db/app_database.h"
#include "core/db/database_check.h"
#include "core/storage/settings_change_signal.h"

#include "platform/diag/debug_log.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/database_guard.h"

#include <QFileInfo>

namespace {
std::shared_ptr<AppDatabase> createDefaultDatabase()
{
    return std::make_shared<AppDatabase>();
}
} // namespace

QCoro::Task<std::shared_ptr<const BootstrapData>> bootstrap(BootstrapOptions options)
{
    auto createDatabase = options.createDatabase ? options.createDatabase : std::function(createDefaultDatabase);
    auto data = std::make_shared<BootstrapData>();

    // 1-3. Open and probe the database; housekeeping failures are only logged.
    std::shared_ptr<AppDatabase> database;
    QString databasePath;
    std::exception_ptr openError;
    std::exception_ptr afterOpenError;
    try {
        database = createDatabase();
        databasePath = database->path();
        // A new run looks at the files afresh. An existing file that is damaged must not start
        // as a fresh or half-empty database: its files are checked before it opens, the probe
        // checks it after.
        DatabaseGuard::allow(databasePath);
        checkDatabaseFiles(databasePath);
        const bool checkNow = QFileInfo(databasePath).size() <= options.quickCheckAtStartMaxBytes;
        co_await database->database().read([checkNow](SqliteConnection &connection) {
            connection.exec(QStringLiteral("SELECT 1"));
            if (checkNow)
                quickCheckDatabase(connection);
        });
        data->quickCheckPending = !checkNow;
        if (options.afterOpen) {
            try {
                co_await options.afterOpen(database);
            } catch (...) {
                afterOpenError = std::current_exception();
            }
        }
    } catch (...) {
        openError = std::current_exception();
    }
    if (afterOpenError)
        DebugLog::write(QStringLiteral("撰写页标记清理失败（不影响启动）：") + describeError(afterOpenError));
    if (openError) {
        data->failure = BootstrapFailure{QStringLiteral("本地数据打不开"), openError};
        data->quickCheckPending = false;
        database.reset();
    }

    // 4-5. One change signal for both stores.
    auto signal = std::make_shared<SettingsChangeSignal>();
    data->tokenStore = std::make_shared<TokenStore>(signal, options.secureStore);

    // 6. The preference store, with a second attempt whose failure fails the run.
    auto loader = options.loadPreferences ? options.loadPreferences : PrefsStore::BackendLoader(PrefsStore::loadDefaultBackend);
    std::exception_ptr prefsError;
    try {
        data->prefsStore = co_await PrefsStore::open(signal, loader);
    } catch (...) {
        prefsError = std::current_exception();
    }
    if (prefsError) {
        DebugLog::write(QStringLiteral("偏好设置打不开，本次运行不落盘：") + describeError(prefsError));
        data->prefsStore = std::make_shared<PrefsStore>(loader(), signal);
    }

    // 7. The data always carries a database object. After a failure the file is refused to
    // every database object, so nothing (such as the add-on's services) writes a fresh database
    // over a damaged one or replays its log before the user decided what to do with it.
    if (openError && !databasePath.isEmpty())
        DatabaseGuard::refuse(databasePath, openError);
    data->database = database ? database : createDatabase();
    co_return std::shared_ptr<const BootstrapData>(std::move(data));
}
