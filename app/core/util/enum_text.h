#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>

// Text forms of enumerations. An enumeration opts in by specialising EnumNames:
//
//   template<> struct EnumNames<ProbeState> {
//       static constexpr const char *type = "ProbeState";
//       static constexpr std::array<const char *, 4> names{"unknown", "available", "absent", "denied"};
//   };
//
// The enumerators must be 0, 1, 2, ... in the order of `names`.
// - enumName(v)   the value's name ("available"), the form values are stored by;
// - enumText(v)   the printed form "ProbeState.available";
// - enumParse<E>  reads a stored name back; a name that matches no value gives the first value.
template<typename E>
struct EnumNames;

template<typename E>
QString enumName(E value)
{
    const auto index = static_cast<std::size_t>(value);
    const auto &names = EnumNames<E>::names;
    return index < names.size() ? QString::fromLatin1(names[index]) : QString::fromLatin1(names[0]);
}

template<typename E>
QString enumText(E value)
{
    return QString::fromLatin1(EnumNames<E>::type) + QLatin1Char('.') + enumName(value);
}

// Sets *out to the value whose name equals `name` exactly; false (and *out untouched) when none does.
template<typename E>
bool enumTryParse(QStringView name, E *out)
{
    const auto &names = EnumNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1String(names[i])) {
            *out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

template<typename E>
E enumParse(QStringView name)
{
    E value = static_cast<E>(0);
    enumTryParse(name, &value);
    return value;
}

// All values in enumeration order.
template<typename E>
constexpr auto enumValues()
{
    std::array<E, EnumNames<E>::names.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<E>(i);
    return values;
}
