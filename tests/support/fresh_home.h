#pragma once

#include <QByteArray>
#include <QtGlobal>

// Points the process's home, its XDG folders and the add-on's service addresses at `path`
// (the services at a closed local port), so that a real main window started afterwards reads
// and writes nothing of the user's own and reaches no outside service. Header-only, so that
// the benchmarks can use it without linking the test support.
inline void pointHomeAt(const QByteArray &path)
{
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/config");
    qputenv("XDG_DATA_HOME", path + "/data");
    qputenv("XDG_CACHE_HOME", path + "/cache");
    qputenv("XDG_DOCUMENTS_DIR", path + "/Documents");
    qputenv("TAVRIN_PRO_SERVICE_URL", "http://127.0.0.1:9");
    qputenv("TAVRIN_PRO_SSO_URL", "http://127.0.0.1:9");
}
