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

} // namespace tavrin
