#pragma once

#include <QString>

#include <exception>
#include <typeinfo>

namespace tavrin {

// The type of an error for log lines: its (mangled) type name, never its message, which may
// carry what a server sent.
inline QString typeOf(const std::exception &error)
{
    return QString::fromLatin1(typeid(error).name());
}

// The same for a caught error of any kind ("unknown" for one that is not a std::exception).
inline QString typeOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return typeOf(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace tavrin
