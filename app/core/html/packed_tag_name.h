#pragma once

#include <QtGlobal>

#include <array>
#include <string_view>
#include <utility>

// Tag names of up to ten ASCII letters and digits packed into a number, six bits a character
// (every element name the mail renderer and its layout bounds know is one), so that a name is
// looked up with a few operations on numbers instead of comparisons of strings.
namespace PackedTagName {

// The packed name, letters lowered; 0 when the name is empty, longer than ten characters or holds
// anything but ASCII letters and digits (then it is none of the known names).
template<typename Char>
constexpr quint64 ofChars(std::basic_string_view<Char> name)
{
    if (name.empty() || name.size() > 10)
        return 0;
    quint64 packed = 0;
    for (const Char c : name) {
        quint64 code = 0;
        if (c >= Char('a') && c <= Char('z'))
            code = quint64(c - Char('a')) + 1;
        else if (c >= Char('A') && c <= Char('Z'))
            code = quint64(c - Char('A')) + 1;
        else if (c >= Char('0') && c <= Char('9'))
            code = quint64(c - Char('0')) + 27;
        else
            return 0;
        packed = packed << 6 | code;
    }
    return packed;
}

constexpr quint64 of(std::u16string_view name)
{
    return ofChars(name);
}

// The same for a name in Latin-1 or ASCII bytes.
constexpr quint64 of(std::string_view name)
{
    return ofChars(name);
}

inline quint64 of(const char16_t *data, qsizetype size)
{
    return of(std::u16string_view(data, size_t(size)));
}

// A small open-addressed table from packed names to values, filled once: a lookup hashes the
// number and compares a slot or two.
template <typename Value, size_t Slots = 512>
class Table {
public:
    static_assert((Slots & (Slots - 1)) == 0, "a power of two");

    void insert(quint64 key, Value value)
    {
        if (key == 0)
            return;
        for (size_t slot = indexOf(key);; slot = (slot + 1) & (Slots - 1)) {
            if (_keys[slot] == 0 || _keys[slot] == key) {
                _keys[slot] = key;
                _values[slot] = value;
                return;
            }
        }
    }

    // The value of `key`, or `fallback` when it has none.
    Value value(quint64 key, Value fallback) const { return find(key, fallback); }

    const Value &find(quint64 key, const Value &fallback) const
    {
        if (key == 0)
            return fallback;
        for (size_t slot = indexOf(key);; slot = (slot + 1) & (Slots - 1)) {
            if (_keys[slot] == key)
                return _values[slot];
            if (_keys[slot] == 0)
                return fallback;
        }
    }

private:
    static size_t indexOf(quint64 key) { return size_t((key * 0x9E3779B97F4A7C15ULL) >> 40) & (Slots - 1); }

    std::array<quint64, Slots> _keys{};
    std::array<Value, Slots> _values{};
};

} // namespace PackedTagName
