#include "core/html/html_parse_guard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// Inserted after a renamed "svg" or "math": letters and hyphens only, so it stays part of
// whatever name or value it stands in and changes no tokenizer state.
constexpr char kMark[] = "-lettra-foreign";
constexpr qsizetype kMarkSize = qsizetype(sizeof(kMark) - 1);

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// White space inside tags (a carriage return reaches the tokenizer as a line feed).
bool isTagSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The tokenizer's states inside a tag, as far as they decide where an attribute starts and
// where the tag ends.
enum State : int {
    Slash,            // "</" read; the next character starts the name
    TagName,
    BeforeAttrName,
    AttrName,
    AfterAttrName,
    BeforeAttrValue,
    DoubleQuoted,
    SingleQuoted,
    Unquoted,
    AfterQuoted,
    SelfClosing,
    StateCount,
};

// The next state for `c`, or -1 when the tag ends; `starts` is set when `c` begins an attribute.
int step(int state, char c, bool &starts)
{
    starts = false;
    const bool space = isTagSpace(c);
    switch (state) {
    case Slash:
        return TagName;
    case TagName:
        return space ? BeforeAttrName : c == '/' ? SelfClosing : c == '>' ? -1 : TagName;
    case BeforeAttrName:
    case AfterQuoted:
    case SelfClosing:
        if (space)
            return BeforeAttrName;
        if (c == '/')
            return SelfClosing;
        if (c == '>')
            return -1;
        starts = true;
        return AttrName;
    case AttrName:
        return space ? AfterAttrName : c == '/' ? SelfClosing : c == '=' ? BeforeAttrValue : c == '>' ? -1 : AttrName;
    case AfterAttrName:
        if (space)
            return AfterAttrName;
        if (c == '/')
            return SelfClosing;
        if (c == '=')
            return BeforeAttrValue;
        if (c == '>')
            return -1;
        starts = true;
        return AttrName;
    case BeforeAttrValue:
        return space ? BeforeAttrValue : c == '"' ? DoubleQuoted : c == '\'' ? SingleQuoted : c == '>' ? -1 : Unquoted;
    case DoubleQuoted:
        return c == '"' ? AfterQuoted : DoubleQuoted;
    case SingleQuoted:
        return c == '\'' ? AfterQuoted : SingleQuoted;
    case Unquoted:
        return space ? BeforeAttrName : c == '>' ? -1 : Unquoted;
    }
    return -1;
}

// The length of "<svg" or "</math" (…) at `at` when a tag of that name starts there, else 0.
qsizetype foreignTagAt(QByteArrayView s, qsizetype at)
{
    qsizetype name = at + 1;
    if (name < s.size() && s[name] == '/')
        ++name;
    for (const char *candidate : {"svg", "math"}) {
        const qsizetype size = qsizetype(std::strlen(candidate));
        if (name + size > s.size())
            continue;
        bool same = true;
        for (qsizetype k = 0; same && k < size; ++k)
            same = lowerAscii(s[name + k]) == candidate[k];
        if (!same)
            continue;
        const qsizetype after = name + size;
        if (after == s.size() || isTagSpace(s[after]) || s[after] == '/' || s[after] == '>')
            return after - at;
    }
    return 0;
}

class Guard {
public:
    explicit Guard(QByteArrayView source) : _s(source) {}

    GuardedHtml run()
    {
        const qsizetype n = _s.size();
        const char *data = _s.data();
        qsizetype i = 0;
        while (i < n) {
            if (_active == 0) {
                const void *found = std::memchr(data + i, '<', size_t(n - i));
                if (!found)
                    break;
                i = static_cast<const char *>(found) - data;
            } else if ((_active & (_active - 1)) == 0) {
                // One reading only (most of the time): characters that change nothing in its
                // state are passed over together.
                i = skipInert(std::countr_zero(_active), i);
                if (i >= n)
                    break;
            }
            const char c = data[i];
            if (_active != 0 && advance(c, i))
                continue;  // attributes were dropped; `i` moved to where the tag ends
            if (c == '<')
                i = openAt(i);
            else
                ++i;
        }
        if (_result.changed) {
            _out.append(_s.sliced(_copied));
            _result.bytes = std::move(_out);
        }
        return std::move(_result);
    }

private:
    // The first position from `i` whose character may change a reading in `state`, or opens a
    // tag.
    qsizetype skipInert(int state, qsizetype i) const
    {
        const qsizetype n = _s.size();
        const char *data = _s.data();
        auto skipWhile = [&](auto inert) {
            while (i < n && inert(data[i]))
                ++i;
            return i;
        };
        // A quoted value: the nearer of its closing quote and the next "<".
        auto nearer = [&](char quote) {
            const char *end = static_cast<const char *>(std::memchr(data + i, quote, size_t(n - i)));
            const qsizetype stop = end ? end - data : n;
            const char *open = static_cast<const char *>(std::memchr(data + i, '<', size_t(stop - i)));
            return open ? open - data : stop;
        };
        switch (state) {
        case DoubleQuoted:
            return nearer('"');
        case SingleQuoted:
            return nearer('\'');
        case TagName:
            return skipWhile([](char c) { return !isTagSpace(c) && c != '/' && c != '>' && c != '<'; });
        case AttrName:
            return skipWhile([](char c) { return !isTagSpace(c) && c != '/' && c != '>' && c != '=' && c != '<'; });
        case Unquoted:
            return skipWhile([](char c) { return !isTagSpace(c) && c != '>' && c != '<'; });
        default:
            return i;
        }
    }

    // Moves every reading over `c` at `i`. When one starts an attribute past the bound, the
    // source from there to that reading's end of the tag is dropped (the other readings do not
    // see it, as the parser will not), `i` is set to the tag's ">" and true is returned.
    bool advance(char c, qsizetype &i)
    {
        quint32 next = 0;
        std::array<int, StateCount> nextAttributes;
        for (quint32 left = _active; left != 0; left &= left - 1) {
            const int state = std::countr_zero(left);
            bool starts = false;
            const int to = step(state, c, starts);
            if (to < 0)
                continue;
            const int attributes = _attributes[size_t(state)] + (starts ? 1 : 0);
            if (starts && attributes > kMaxParsedAttributes) {
                dropTagRest(i, state);
                return true;
            }
            const quint32 bit = 1u << to;
            nextAttributes[size_t(to)] = (next & bit) ? std::max(nextAttributes[size_t(to)], attributes) : attributes;
            next |= bit;
        }
        for (quint32 left = next; left != 0; left &= left - 1) {
            const int state = std::countr_zero(left);
            _attributes[size_t(state)] = nextAttributes[size_t(state)];
        }
        _active = next;
        return false;
    }

    // The reading in `state` begins one attribute too many at `i`: drop up to the ">" that ends
    // the tag in that reading (kept), or to the end of the source.
    void dropTagRest(qsizetype &i, int state)
    {
        const qsizetype n = _s.size();
        qsizetype end = i;
        int at = state;
        qsizetype dropped = 0;
        while (end < n) {
            bool starts = false;
            const int to = step(at, _s[end], starts);
            if (to < 0)
                break;
            dropped += starts ? 1 : 0;
            at = to;
            ++end;
        }
        keepUpTo(i);
        _copied = end;
        _result.droppedAttributes += dropped;
        // The readings stay as they were before the dropped text: the one that dropped reads the
        // ">" next in the state it had, which ends the tag.
        i = end;
        if (end == n)
            _active = 0;
    }

    // A "<" at `i`: renames a foreign tag there and starts a reading of the tag that may open.
    qsizetype openAt(qsizetype i)
    {
        const qsizetype n = _s.size();
        if (const qsizetype length = foreignTagAt(_s, i)) {
            keepUpTo(i + length);
            _out.append(kMark, kMarkSize);
            _result.renamedForeign = true;
        }
        if (i + 1 < n) {
            const char next = _s[i + 1];
            int state = -1;
            if (isAsciiLetter(next))
                state = TagName;
            else if (next == '/' && i + 2 < n && isAsciiLetter(_s[i + 2]))
                state = Slash;
            if (state >= 0 && !(_active & (1u << state))) {
                _active |= 1u << state;
                _attributes[size_t(state)] = 0;
            }
        }
        return i + 1;
    }

    // Copies the source up to `at` into the output, which starts on the first change.
    void keepUpTo(qsizetype at)
    {
        if (!_result.changed) {
            _result.changed = true;
            _out.reserve(_s.size() + 64);
        }
        if (at > _copied) {
            _out.append(_s.sliced(_copied, at - _copied));
            _copied = at;
        }
    }

    QByteArrayView _s;
    quint32 _active = 0;                        // one bit per state a reading is in
    std::array<int, StateCount> _attributes{};  // attributes started, by state
    QByteArray _out;
    qsizetype _copied = 0;
    GuardedHtml _result;
};

} // namespace

GuardedHtml guardHtmlForParser(QByteArrayView utf8)
{
    return Guard(utf8).run();
}

bool isRenamedForeignTag(QStringView name, QString &original)
{
    if (!name.endsWith(QLatin1StringView(kMark, kMarkSize)))
        return false;
    const QStringView base = name.chopped(kMarkSize);
    if (base == u"svg" || base == u"math") {
        original = base.toString();
        return true;
    }
    return false;
}

QString restoreForeignNames(const QString &text)
{
    const QLatin1StringView mark(kMark, kMarkSize);
    qsizetype at = text.indexOf(mark);
    if (at < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (at >= 0) {
        // Only a mark right after "<svg", "</svg", "<math" or "</math" (any case) is ours.
        bool ours = false;
        for (const char16_t *name : {u"svg", u"math"}) {
            const QStringView tag(name);
            const qsizetype nameAt = at - tag.size();
            if (nameAt < 1 || QStringView(text).sliced(nameAt, tag.size()).compare(tag, Qt::CaseInsensitive) != 0)
                continue;
            const QChar before = text.at(nameAt - 1);
            ours = before == u'<' || (before == u'/' && nameAt >= 2 && text.at(nameAt - 2) == u'<');
            if (ours)
                break;
        }
        if (ours) {
            out += QStringView(text).sliced(copied, at - copied);
            copied = at + mark.size();
        }
        at = text.indexOf(mark, at + mark.size());
    }
    out += QStringView(text).sliced(copied);
    return out;
}
