#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>

#include <optional>
#include <stdexcept>

// A failed secure-store operation. Its message names the operation and the error, never a value.
class SecureStoreError : public std::runtime_error {
public:
    explicit SecureStoreError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The operating system's credential store: secrets by key. Every operation may fail with
// SecureStoreError; implementations never fall back to plain-text storage.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The desktop keyring through qtkeychain (Secret Service or KWallet on Linux, the credential
// manager on Windows). On a machine without a keyring every call fails cleanly.
//
// qtkeychain chooses its back-end once per process, at its first job, and the libraries under
// it keep what they found then; a job run while no keyring was there could leave the process
// without one until it restarts. So on Linux every call first asks the session bus whether a
// keyring is there (the Secret Service, one the bus can start, or KWallet) and fails at once
// when none is, without a job: a keyring started or unlocked later is used at the next call.
class KeychainSecureStore final : public SecureStore {
public:
    // Why no keyring can answer now, or nothing when one can.
    using KeyringProbe = std::function<std::optional<QString>()>;

    explicit KeychainSecureStore(QString service = QStringLiteral("com.ardelon.tavrinmailpro"), int timeoutMs = 15000,
                                 KeyringProbe probe = {});
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // The session bus's answer (always "there" off Linux, or with QTKEYCHAIN_BACKEND set).
    static std::optional<QString> keyringMissing();

private:
    // Throws SecureStoreError naming `operation` when no keyring can answer.
    void requireKeyring(const QString &operation) const;

    QString _service;
    int _timeoutMs;
    KeyringProbe _probe;
};

// Secrets in memory, for tests and for runs that must not touch the keyring.
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    int readCount() const { return _reads; }
    int writeCount() const { return _writes; }
    const QHash<QString, QString> &values() const { return _values; }

private:
    QHash<QString, QString> _values;
    int _reads = 0;
    int _writes = 0;
};

// A store whose every operation fails, for tests of degraded runs.
class FailingSecureStore final : public SecureStore {
public:
    explicit FailingSecureStore(QString message = QStringLiteral("secure store unavailable")) : _message(std::move(message)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    int callCount() const { return _calls; }

private:
    QString _message;
    int _calls = 0;
};
