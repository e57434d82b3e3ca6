#pragma once

#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// A failed preference write. The stored values are unchanged when it is thrown.
class PreferenceWriteError : public std::runtime_error {
public:
    explicit PreferenceWriteError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The key-value preference store underneath PrefsStore: typed values (bool, int, double, text,
// text list) by key. A read of a key holding another type gives nothing. Writes are durable
// when they return, and throw PreferenceWriteError when they cannot be made.
class PreferenceBackend {
public:
    virtual ~PreferenceBackend() = default;

    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;
    bool contains(const QString &key) const { return value(key).has_value(); }

    void setBool(const QString &key, bool value) { write(key, QJsonValue(value)); }
    void setInt(const QString &key, qint64 value) { write(key, QJsonValue(value)); }
    void setDouble(const QString &key, double value) { write(key, QJsonValue(value)); }
    void setString(const QString &key, const QString &value) { write(key, QJsonValue(value)); }
    void setStringList(const QString &key, const QStringList &value);
    virtual void remove(const QString &key) = 0;

    virtual QStringList keys() const = 0;
    virtual std::optional<QJsonValue> value(const QString &key) const = 0;

protected:
    virtual void write(const QString &key, const QJsonValue &value) = 0;
};

// Preferences kept in one JSON file, replaced atomically on every write.
class JsonFilePreferenceBackend final : public PreferenceBackend {
public:
    // Loads the file; a missing file is an empty store. A file that is not a JSON object is kept
    // aside as "<name>.corrupt" and the store starts empty. Throws PreferenceWriteError when the
    // folder cannot be created.
    explicit JsonFilePreferenceBackend(QString path);

    void remove(const QString &key) override;
    QStringList keys() const override { return _values.keys(); }
    std::optional<QJsonValue> value(const QString &key) const override;
    const QString &path() const { return _path; }

protected:
    void write(const QString &key, const QJsonValue &value) override;

private:
    void flush(const QHash<QString, QJsonValue> &values) const;

    QString _path;
    QHash<QString, QJsonValue> _values;
};

// Preferences in memory, for tests: can be told to fail the next writes.
class MemoryPreferenceBackend final : public PreferenceBackend {
public:
    void remove(const QString &key) override;
    QStringList keys() const override { return _values.keys(); }
    std::optional<QJsonValue> value(const QString &key) const override;

    void failWrites(bool fail, const QString &message = QStringLiteral("preference write failed"))
    {
        _fail = fail;
        _failMessage = message;
    }
    int writeCount() const { return _writes; }

protected:
    void write(const QString &key, const QJsonValue &value) override;

private:
    QHash<QString, QJsonValue> _values;
    bool _fail = false;
    QString _failMessage;
    int _writes = 0;
};
