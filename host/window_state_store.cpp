#include "window_state_store.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcPlacementStore, "lettra.host.placement")

namespace {

const QString groupName = QStringLiteral("WindowState");

// A stored number counts only when it is a whole number that fits 32 bits (signed or not);
// it is then taken as the 32-bit pattern, like a DWORD.
std::optional<quint32> readDword(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(groupName + QLatin1Char('/') + key);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (!ok || number < std::numeric_limits<qint32>::min() || number > qint64(std::numeric_limits<quint32>::max()))
        return std::nullopt;
    return quint32(number);
}

} // namespace

FileWindowStateStore::FileWindowStateStore(QString path) : _path(std::move(path)) {}

QString FileWindowStateStore::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("window-state.ini"));
}

StoredWindowState FileWindowStateStore::read() const
{
    StoredWindowState state;
    if (!QFileInfo::exists(_path))
        return state;
    QSettings settings(_path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        qCWarning(lcPlacementStore) << "window placement file unreadable, using defaults:" << _path;
        return state;
    }
    if (auto v = readDword(settings, QStringLiteral("X")))
        state.x = qint32(*v);
    if (auto v = readDword(settings, QStringLiteral("Y")))
        state.y = qint32(*v);
    state.w = readDword(settings, QStringLiteral("W"));
    state.h = readDword(settings, QStringLiteral("H"));
    state.max = readDword(settings, QStringLiteral("Max"));
    return state;
}

bool FileWindowStateStore::write(qint32 x, qint32 y, quint32 w, quint32 h, bool maximized)
{
    const QString folder = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcPlacementStore) << "cannot create the folder for the window placement:" << folder;
        return false;
    }
    QSettings settings(_path, QSettings::IniFormat);
    settings.beginGroup(groupName);
    settings.setValue(QStringLiteral("X"), x);
    settings.setValue(QStringLiteral("Y"), y);
    settings.setValue(QStringLiteral("W"), w);
    settings.setValue(QStringLiteral("H"), h);
    settings.setValue(QStringLiteral("Max"), maximized ? 1 : 0);
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qCWarning(lcPlacementStore) << "cannot write the window placement:" << _path;
        return false;
    }
    return true;
}

#ifdef Q_OS_WIN
namespace {
const wchar_t registryKey[] = L"Software\\Ardelon\\TavrinMailPro\\WindowState";

std::optional<quint32> queryDword(HKEY key, const wchar_t *name)
{
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_DWORD || size != sizeof(DWORD))
        return std::nullopt;
    return quint32(value);
}
} // namespace

StoredWindowState RegistryWindowStateStore::read() const
{
    StoredWindowState state;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, registryKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return state;
    if (auto v = queryDword(key, L"X"))
        state.x = qint32(*v);
    if (auto v = queryDword(key, L"Y"))
        state.y = qint32(*v);
    state.w = queryDword(key, L"W");
    state.h = queryDword(key, L"H");
    state.max = queryDword(key, L"Max");
    RegCloseKey(key);
    return state;
}

bool RegistryWindowStateStore::write(qint32 x, qint32 y, quint32 w, quint32 h, bool maximized)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, registryKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        qCWarning(lcPlacementStore) << "cannot open the window placement registry key";
        return false;
    }
    auto setDword = [key](const wchar_t *name, DWORD value) {
        if (RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value)) != ERROR_SUCCESS)
            qCWarning(lcPlacementStore) << "cannot write a window placement value";
    };
    setDword(L"X", DWORD(quint32(x)));
    setDword(L"Y", DWORD(quint32(y)));
    setDword(L"W", DWORD(w));
    setDword(L"H", DWORD(h));
    setDword(L"Max", maximized ? 1 : 0);
    RegCloseKey(key);
    return true;
}
#endif

std::unique_ptr<WindowStateStore> WindowStateStore::createDefault()
{
#ifdef Q_OS_WIN
    return std::make_unique<RegistryWindowStateStore>();
#else
    return std::make_unique<FileWindowStateStore>(FileWindowStateStore::defaultPath());
#endif
}
