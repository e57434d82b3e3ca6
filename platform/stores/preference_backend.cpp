/*
 * Maps typed preferences onto JSON values held by key, in one file or in memory. The getters go
 * through the virtual value() and give nothing when the key is absent or holds another JSON type.
 * The file store reads its file in the constructor and then answers from a hash; a change is
 * written to disk first and reaches the hash only afterwards. A file that does not parse to an
 * object is set aside, and its new name waits in a mutex-guarded slot until the application takes
 * it.
 */
#include "platform/stores/preference_backend.h"
#include "platform/stores/preference_recovery.h"

#include "platform/json/json.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

std::optional<bool> PreferenceBackend::getBool(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isBool())
        return std::nullopt;
    return v->toBool();
}

std::optional<qint64> PreferenceBackend::getInt(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isDouble())
        return std::nullopt;
    const double d = v->toDouble();
    // JSON has a single number type, so a stored 3.0 is accepted as 3, while 3.5 gives nothing.
    if (!std::isfinite(d) || d != std::floor(d))
        return std::nullopt;
    // Read from the JSON value again, not from `d`: doubles hold every whole number only up to
    // 2^53, so 9007199254740993 would come out of `d` as 9007199254740992.
    return v->toInteger();
}

std::optional<double> PreferenceBackend::getDouble(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isDouble())
        return std::nullopt;
    return v->toDouble();
}

std::optional<QString> PreferenceBackend::getString(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isString())
        return std::nullopt;
    return v->toString();
}

std::optional<QStringList> PreferenceBackend::getStringList(const QString &key) const
{
    const auto v = value(key);
    if (!v || !v->isArray())
        return std::nullopt;
    QStringList out;
    for (const auto &item : v->toArray()) {
        // One element of another type voids the whole list, while an empty array is a valid, empty
        // list.
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

void PreferenceBackend::setStringList(const QString &key, const QStringList &value)
{
    write(key, QJsonArray::fromStringList(value));
}

JsonFilePreferenceBackend::JsonFilePreferenceBackend(QString path) : _path(std::move(path))
{
    const QFileInfo info(_path);
    if (!QDir().mkpath(info.absolutePath()))
        throw PreferenceWriteError(QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
    QFile file(_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw PreferenceWriteError(QStringLiteral("cannot read %1: %2").arg(_path, file.errorString()));
    const QByteArray text = file.readAll();
    // Closed before the rename below, since Windows refuses to rename an open file.
    file.close();
    const QJsonValue parsed = tryParseJson(text);
    if (!parsed.isObject()) {
        // Keep the unreadable file for inspection instead of overwriting it with an empty store.
        // An earlier copy is never replaced: the next free name is taken.
        QString aside = _path + QStringLiteral(".corrupt");
        // With .corrupt and .corrupt-2 both present, the loop stops at .corrupt-3.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = _path + QStringLiteral(".corrupt-") + QString::number(n);
        // The copy is tried when the rename fails; the name is noted only if one of them worked.
        if (QFile::rename(_path, aside) || QFile::copy(_path, aside))
            PreferenceRecovery::noteKeptAside(aside);
        return;
    }
    const QJsonObject obj = parsed.toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        _values.insert(it.key(), it.value());
}

std::optional<QJsonValue> JsonFilePreferenceBackend::value(const QString &key) const
{
    const auto it = _values.constFind(key);
    if (it == _values.constEnd())
        return std::nullopt;
    return *it;
}

void JsonFilePreferenceBackend::write(const QString &key, const QJsonValue &value)
{
    // The change is made on a copy: if flush() throws, _values still matches the file on disk.
    auto next = _values;
    next.insert(key, value);
    flush(next);
    _values = std::move(next);
}

void JsonFilePreferenceBackend::remove(const QString &key)
{
    // Removing an absent key neither touches the disk nor throws.
    if (!_values.contains(key))
        return;
    auto next = _values;
    next.remove(key);
    flush(next);
    _values = std::move(next);
}

void JsonFilePreferenceBackend::flush(const QHash<QString, QJsonValue> &values) const
{
    QJsonObject obj;
    for (auto it = values.begin(); it != values.end(); ++it)
        obj.insert(it.key(), it.value());
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly))
        throw PreferenceWriteError(QStringLiteral("cannot write %1: %2").arg(_path, file.errorString()));
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the old file as it was.
    file.write(toJsonText(obj));
    if (!file.commit())
        throw PreferenceWriteError(QStringLiteral("cannot write %1: %2").arg(_path, file.errorString()));
}

std::optional<QJsonValue> MemoryPreferenceBackend::value(const QString &key) const
{
    const auto it = _values.constFind(key);
    if (it == _values.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryPreferenceBackend::write(const QString &key, const QJsonValue &value)
{
    // Checked before anything changes, so a refused write is neither counted nor stored.
    if (_fail)
        throw PreferenceWriteError(_failMessage);
    ++_writes;
    _values.insert(key, value);
}

void MemoryPreferenceBackend::remove(const QString &key)
{
    if (_fail)
        throw PreferenceWriteError(_failMessage);
    // Counts even when the key is absent, unlike the file store, which skips that write.
    ++_writes;
    _values.remove(key);
}

namespace {
QMutex g_keptAsideMutex;
// A single slot for the whole process: a second note replaces one not yet taken.
std::optional<QString> g_keptAside;
} // namespace

void PreferenceRecovery::noteKeptAside(const QString &file)
{
    QMutexLocker lock(&g_keptAsideMutex);
    g_keptAside = file;
}

std::optional<QString> PreferenceRecovery::takeKeptAside()
{
    QMutexLocker lock(&g_keptAsideMutex);
    // Reading and clearing happen under one lock, so two callers cannot both get the same name.
    return std::exchange(g_keptAside, std::nullopt);
}
