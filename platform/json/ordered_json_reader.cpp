/*
 * A recursive descent parser that builds an OrderedJson directly from UTF-8 bytes. One cursor,
 * `_i`, is shared by all the methods: each reads its part, leaves the cursor just behind it, and
 * the caller carries on from there. document() starts the process, readValue() picks a reader by
 * the first byte, and the object and array readers call it again for their contents. There is no
 * recovery: the first error throws out of the whole parse.
 */
#include "platform/json/ordered_json_reader.h"
#include "platform/text/hex_digit.h"

#include <QString>

#include <cmath>

namespace {
// Holds a pointer into the caller's bytes, not a copy, so the QByteArray must outlive the reader
// and stay unchanged. The cursor does not go back to the start, so one reader serves one document.
class Reader {
public:
    Reader(const QByteArray &text, int maxDepth) : _s(text.constData()), _n(text.size()), _maxDepth(maxDepth) {}

    OrderedJson document()
    {
        skipSpace();
        OrderedJson value = readValue(0);
        skipSpace();
        // Catches a second value or leftover text: for "1 2" the cursor stands at 2 of 3 here, and
        // the error names offset 2.
        if (_i != _n)
            fail("unexpected text after the value");
        return value;
    }

private:
    // Reports wherever the cursor stands, so callers decide what the offset means by moving the
    // cursor before or after a check. Being noreturn, it can end functions that must return a
    // value.
    [[noreturn]] void fail(const char *what) const
    {
        throw JsonParseError(QStringLiteral("JSON: %1 at offset %2").arg(QString::fromLatin1(what)).arg(_i));
    }

    void skipSpace()
    {
        while (_i < _n && (_s[_i] == ' ' || _s[_i] == '\t' || _s[_i] == '\n' || _s[_i] == '\r'))
            ++_i;
    }

    bool take(const char *word)
    {
        const qsizetype length = qsizetype(qstrlen(word));
        // The length is compared first so that the text comparison stays within the remaining
        // bytes. What follows the word is not looked at: in "truex" the word is taken and the x is
        // refused by the caller's next check.
        if (_n - _i >= length && qstrncmp(_s + _i, word, size_t(length)) == 0) {
            _i += length;
            return true;
        }
        return false;
    }

    OrderedJson readValue(int depth)
    {
        if (_i >= _n)
            fail("unexpected end");
        const char c = _s[_i];
        if (c == '{' || c == '[') {
            // `depth` counts the containers already open, so a limit of 1 accepts "[1]" but
            // refuses "[[1]]" at the inner bracket. The limit also bounds the recursion, and with
            // it the stack.
            if (depth >= _maxDepth)
                fail("nesting too deep");
            return c == '{' ? readObject(depth + 1) : readArray(depth + 1);
        }
        if (c == '"')
            return OrderedJson(readString());
        if (take("true"))
            return OrderedJson(true);
        if (take("false"))
            return OrderedJson(false);
        if (take("null"))
            return OrderedJson();
        // Whatever matches nothing above ends up here, so the number reader is also what rejects
        // stray characters.
        return readNumber();
    }

    OrderedJson readObject(int depth)
    {
        ++_i; // {
        OrderedJson::Object members;
        skipSpace();
        if (_i < _n && _s[_i] == '}') {
            ++_i;
            return OrderedJson(std::move(members));
        }
        // The empty object was dealt with above, so each round demands a member name, and a comma
        // directly before '}' is an error.
        for (;;) {
            skipSpace();
            if (_i >= _n || _s[_i] != '"')
                fail("expected a member name");
            QString key = readString();
            skipSpace();
            if (_i >= _n || _s[_i] != ':')
                fail("expected ':'");
            ++_i;
            skipSpace();
            OrderedJson value = readValue(depth);
            bool replaced = false;
            // For {"a":1,"b":2,"a":3} the third member overwrites the first, giving a=3, b=2. The
            // key is moved away only after this search, which still needs it.
            for (auto &member : members)
                if (member.first == key) {
                    member.second = std::move(value);
                    replaced = true;
                    break;
                }
            if (!replaced)
                members.emplace_back(std::move(key), std::move(value));
            skipSpace();
            if (_i < _n && _s[_i] == ',') {
                ++_i;
                continue;
            }
            if (_i < _n && _s[_i] == '}') {
                ++_i;
                return OrderedJson(std::move(members));
            }
            fail("expected ',' or '}'");
        }
    }

    OrderedJson readArray(int depth)
    {
        ++_i; // [
        OrderedJson::Array items;
        skipSpace();
        if (_i < _n && _s[_i] == ']') {
            ++_i;
            return OrderedJson(std::move(items));
        }
        for (;;) {
            skipSpace();
            // After a comma a value must follow: in "[1,]" the ']' falls through to readNumber()
            // and fails there.
            items.push_back(readValue(depth));
            skipSpace();
            if (_i < _n && _s[_i] == ',') {
                ++_i;
                continue;
            }
            if (_i < _n && _s[_i] == ']') {
                ++_i;
                return OrderedJson(std::move(items));
            }
            fail("expected ',' or ']'");
        }
    }

    char16_t readHex4()
    {
        if (_n - _i < 4)
            fail("short \\u escape");
        int value = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigitValue(_s[_i + k]);
            if (d < 0)
                fail("bad \\u escape");
            value = value * 16 + d;
        }
        // Moved only once all four digits are valid, so an error names the offset of the first
        // digit. The result is one UTF-16 unit; a character above U+FFFF arrives as two escapes
        // whose units end up side by side in the string.
        _i += 4;
        return char16_t(value);
    }

    // Collects unescaped bytes as runs and decodes each run in one go. A run ends only at a quote
    // or a backslash, which are ASCII and cannot occur inside a multi-byte UTF-8 sequence, so no
    // character is split.
    QString readString()
    {
        ++_i; // opening quote
        QString out;
        qsizetype runStart = _i;
        const auto flush = [&] {
            if (_i > runStart)
                out += QString::fromUtf8(_s + runStart, _i - runStart);
        };
        while (_i < _n) {
            const char c = _s[_i];
            if (c == '"') {
                flush();
                ++_i;
                return out;
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative and be
            // taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                fail("control character in a string");
            if (c != '\\') {
                ++_i;
                continue;
            }
            // Before the cursor moves on, because the run is copied up to `_i` and would otherwise
            // include the backslash.
            flush();
            ++_i;
            if (_i >= _n)
                fail("unexpected end in an escape");
            const char e = _s[_i++];
            switch (e) {
            case '"': out += QLatin1Char('"'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '/': out += QLatin1Char('/'); break;
            case 'b': out += QLatin1Char('\b'); break;
            case 'f': out += QLatin1Char('\f'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'u': out += QChar(readHex4()); break;
            default: fail("bad escape");
            }
            runStart = _i;
        }
        fail("unterminated string");
    }

    OrderedJson readNumber()
    {
        const qsizetype start = _i;
        // Cleared by a fraction or an exponent, so "1.0" and "1e3" become doubles even though
        // their values are whole.
        bool integral = true;
        if (_i < _n && _s[_i] == '-')
            ++_i;
        const qsizetype digits = _i;
        while (_i < _n && _s[_i] >= '0' && _s[_i] <= '9')
            ++_i;
        if (_i == digits)
            fail("unexpected character");
        if (_i < _n && _s[_i] == '.') {
            integral = false;
            ++_i;
            const qsizetype fraction = _i;
            while (_i < _n && _s[_i] >= '0' && _s[_i] <= '9')
                ++_i;
            if (_i == fraction)
                fail("bad number");
        }
        if (_i < _n && (_s[_i] == 'e' || _s[_i] == 'E')) {
            integral = false;
            ++_i;
            if (_i < _n && (_s[_i] == '+' || _s[_i] == '-'))
                ++_i;
            const qsizetype exponent = _i;
            while (_i < _n && _s[_i] >= '0' && _s[_i] <= '9')
                ++_i;
            if (_i == exponent)
                fail("bad number");
        }
        const QByteArray text(_s + start, _i - start);
        bool ok = false;
        // An integer outside the qint64 range is not an error: 9223372036854775808 fails here and
        // is read as a double below, with the rounding that brings.
        if (integral) {
            const qint64 value = text.toLongLong(&ok);
            if (ok)
                return OrderedJson(value);
        }
        const double value = text.toDouble(&ok);
        // Refuses a number too large for a double, such as 1e999, instead of storing infinity.
        if (!ok || !std::isfinite(value))
            fail("bad number");
        return OrderedJson(value);
    }

    const char *_s;
    qsizetype _n;
    qsizetype _i = 0;
    int _maxDepth;
};
} // namespace

OrderedJson readOrderedJson(const QByteArray &text, int maxDepth)
{
    return Reader(text, maxDepth).document();
}
