#include "platform/stores/secure_store.h"

#include <QCoroSignal>
#include <QPointer>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace {

// Runs a keychain job to its end, or gives up after the time-out (a keyring that never
// answers must not hang the caller).
QCoro::Task<void> runJob(QKeychain::Job *job, int timeoutMs, QString what)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    QPointer<QKeychain::Job> guard(job);
    job->start();
    auto waiting = qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(timeoutMs));
    auto finished = co_await waiting;
    if (!finished) {
        if (guard)
            guard->deleteLater();
        throw SecureStoreError(QStringLiteral("%1: the secure store did not answer").arg(what));
    }
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service, int timeoutMs) : _service(std::move(service)), _timeoutMs(timeoutMs) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    auto running = runJob(job, _timeoutMs, QStringLiteral("read"));
    co_await running;
    const auto error = job->error();
    const QString text = job->textData();
    const QString errorText = job->errorString();
    job->deleteLater();
    if (error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (error != QKeychain::NoError)
        throw SecureStoreError(QStringLiteral("read failed: %1").arg(errorText));
    co_return text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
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
    auto *job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    auto running = runJob(job, _timeoutMs, QStringLiteral("delete"));
    co_await running;
    const auto error = job->error();
    const QString errorText = job->errorString();
    job->deleteLater();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw SecureStoreError(QStringLiteral("delete failed: %1").arg(errorText));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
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
    ++_writes;
    _values.remove(key);
    co_return;
}

QCoro::Task<std::optional<QString>> FailingSecureStore::read(QString)
{
    ++_calls;
    throw SecureStoreError(QStringLiteral("read failed: %1").arg(_message));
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
