/*
 * Sends diagnostic lines to a Qt logging category and copies each into every live DebugLogCapture,
 * and turns exceptions into text for such lines. Captures add and remove themselves in a shared
 * list, and one mutex guards both that list and the appending of lines.
 */
#include "platform/diag/debug_log.h"

#include "platform/async/errors.h"
#include "platform/json/json.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QMutex>

#include <vector>

namespace {
Q_LOGGING_CATEGORY(lcDebugLog, "lettra.log", QtInfoMsg)

QMutex &captureMutex()
{
    static QMutex mutex;
    return mutex;
}

std::vector<DebugLogCapture *> &captures()
{
    static std::vector<DebugLogCapture *> list;
    return list;
}
} // namespace

void DebugLog::write(const QString &line)
{
    qCInfo(lcDebugLog).noquote() << line;
    QMutexLocker lock(&captureMutex());
    for (auto *capture : captures())
        capture->_lines.append(line);
}

DebugLogCapture::DebugLogCapture()
{
    QMutexLocker lock(&captureMutex());
    captures().push_back(this);
}

DebugLogCapture::~DebugLogCapture()
{
    QMutexLocker lock(&captureMutex());
    auto &list = captures();
    // Removes by pointer, so captures need not be destroyed in reverse order of creation.
    std::erase(list, this);
}

bool DebugLogCapture::contains(const QString &part) const
{
    for (const auto &line : _lines)
        if (line.contains(part))
            return true;
    return false;
}

QString describeError(std::exception_ptr error)
{
    // Rethrowing a null pointer is undefined, so it is answered first. describeCurrentError() gets
    // here when called outside a catch block.
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const SecureStoreError &e) {
        return e.message();
    } catch (const PreferenceWriteError &e) {
        return e.message();
    } catch (const JsonParseError &e) {
        return e.message();
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString describeCurrentError()
{
    return describeError(std::current_exception());
}
