#include "platform/stores/secure_store.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QPointer>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace {

// Runs a keychain job to its end, or gives up after the time-out (a keyring that never
// answers must not hang the caller).
QCoro::Task<void> runJob(QKeychain::Job *job, int timeoutMs, QString what)
{
    // The callers read the error and text from the job after this returns, so it must not delete
    // itself on finishing; they delete it.
    job->setAutoDelete(false);
    // Without a usable keyring the job must fail rather than store the secret as plain text.
    job->setInsecureFallback(false);
    // Becomes null if the job is destroyed during the wait, so the time-out branch never touches a
    // dead object.
    QPointer<QKeychain::Job> guard(job);
    job->start();
    auto waiting = qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(timeoutMs));
    auto finished = co_await waiting;
    // Empty means the time ran out. The job is not cancelled, so a write reported as failed here
    // may still reach the keyring later.
    if (!finished) {
        // The keyring may still answer (a person typing a new keyring's password in its prompt):
        // its library then calls back into the job, so the job is left to delete itself once it
        // ends. Deleted now, the late answer crashed the client.
        if (guard)
            guard->setAutoDelete(true);
        throw SecureStoreError(QStringLiteral("%1: the secure store did not answer").arg(what));
    }
}

} // namespace

// An empty probe is replaced by the session bus check, because calling an empty std::function
// would throw std::bad_function_call.
KeychainSecureStore::KeychainSecureStore(QString service, int timeoutMs, KeyringProbe probe)
    : _service(std::move(service)), _timeoutMs(timeoutMs), _probe(probe ? std::move(probe) : KeyringProbe(&keyringMissing))
{
}

std::optional<QString> KeychainSecureStore::keyringMissing()
{
#if defined(Q_OS_LINUX)
    // A back-end named by the user is taken as it is.
    if (!qEnvironmentVariableIsEmpty("QTKEYCHAIN_BACKEND"))
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return QStringLiteral("no session bus to reach a keyring on");
    static const QStringList keyrings{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                                      QStringLiteral("org.kde.kwalletd5")};
    for (const QString &name : keyrings) {
        // An invalid reply counts as "not registered", so a bus error moves on to the next name.
        const QDBusReply<bool> registered = names->isServiceRegistered(name);
        if (registered.isValid() && registered.value())
            return std::nullopt;
    }
    // A keyring that is not running still counts when the bus can start it on demand.
    const QDBusReply<QStringList> activatable = names->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid()) {
        for (const QString &name : keyrings) {
            if (activatable.value().contains(name))
                return std::nullopt;
        }
    }
    return QStringLiteral("no keyring is running (a Secret Service such as gnome-keyring, or KWallet)");
#else
    return std::nullopt;
#endif
}

void KeychainSecureStore::requireKeyring(const QString &operation) const
{
    // Probed anew on each call and not cached, so the answer can change between calls. The message
    // reads, for example, "read failed: no session bus to reach a keyring on".
    if (const std::optional<QString> missing = _probe())
        throw SecureStoreError(QStringLiteral("%1 failed: %2").arg(operation, *missing));
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    // Comes before the job is created, so a throw here leaves no job to clean up.
    requireKeyring(QStringLiteral("read"));
    auto *job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    auto running = runJob(job, _timeoutMs, QStringLiteral("read"));
    // On a time-out this throws, and the lines below, deleteLater() included, are skipped:
    // runJob() has then left the job to delete itself.
    co_await running;
    const auto error = job->error();
    const QString text = job->textData();
    const QString errorText = job->errorString();
    job->deleteLater();
    // A key that was never stored is an ordinary empty result, not a failure.
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        throw SecureStoreError(QStringLiteral("read failed: %1").arg(errorText));
    co_return text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    requireKeyring(QStringLiteral("write"));
    auto *job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    auto running = runJob(job, _timeoutMs, QStringLiteral("write"));
    co_await running;
    const auto error = job->error();
    const QString errorText = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError)
        throw SecureStoreError(QStringLiteral("write failed: %1").arg(errorText));
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    requireKeyring(QStringLiteral("delete"));
    auto *job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    auto running = runJob(job, _timeoutMs, QStringLiteral("delete"));
    co_await running;
    const auto error = job->error();
    const QString errorText = job->errorString();
    job->deleteLater();
    // Deleting a missing entry succeeds, so a remove can be repeated.
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw SecureStoreError(QStringLiteral("delete failed: %1").arg(errorText));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    // Reads of missing keys count too.
    ++_reads;
    const auto it = _values.constFind(key);
    if (it == _values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value)
{
    ++_writes;
    _values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key)
{
    // Removals share the write counter, whether or not the key was there.
    ++_writes;
    _values.remove(key);
    co_return;
}

QCoro::Task<std::optional<QString>> FailingSecureStore::read(QString)
{
    ++_calls;
    throw SecureStoreError(QStringLiteral("read failed: %1").arg(_message));
    // Never reached, but a co_return makes this function a coroutine: the exception is kept in the
    // task and thrown at co_await, as with the real store, instead of at the call.
    co_return std::nullopt;
}

QCoro::Task<void> FailingSecureStore::write(QString, QString)
{
    ++_calls;
    throw SecureStoreError(QStringLiteral("write failed: %1").arg(_message));
    co_return;
}

QCoro::Task<void> FailingSecureStore::remove(QString)
{
    ++_calls;
    throw SecureStoreError(QStringLiteral("delete failed: %1").arg(_message));
    co_return;
}
