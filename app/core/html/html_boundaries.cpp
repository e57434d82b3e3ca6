#include "core/html/html_boundaries.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The tokenizer's white space in tags (a NUL or other byte is part of a name).
bool isTagSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

template<size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements without content or end tag.
constexpr std::array<std::string_view, 18> kVoid{"area",  "base",   "basefont", "bgsound", "br",    "col",
                                                  "embed", "frame",  "hr",       "img",     "input", "keygen",
                                                  "link",  "meta",   "param",    "source",  "track", "wbr"};

// Elements whose content the tokenizer reads as text up to their own end tag.
constexpr std::array<std::string_view, 7> kRawText{"style",   "title",    "textarea", "xmp",
                                                   "iframe",  "noembed", "noframes"};

// Elements after which the parser's state is not followed here: scripting and its escapes,
// templates, select and foreign content modes, frames, forms (whose end tag leaves pending
// white space to the next node), and document-level tags.
constexpr std::array<std::string_view, 15> kStop{"script", "noscript", "plaintext", "template", "select", "form",
                                                 "svg",    "math",     "frameset",  "html",     "body",
                                                 "image",  "isindex",  "menuitem",  "listing"};

// The parts of a table, which the parser only takes under their proper parent.
constexpr std::array<std::string_view, 9> kTableParts{"caption", "col",   "colgroup", "tbody", "thead",
                                                      "tfoot",   "tr",    "td",       "th"};

// Open elements whose content is table structure: anything else there is moved out of the
// table by the parser, and the stack it keeps then differs from plain nesting.
constexpr std::array<std::string_view, 6> kTableModes{"table", "tbody", "thead", "tfoot", "tr", "colgroup"};

// Elements the parser treats specially when opened inside one of the same name.
constexpr std::array<std::string_view, 3> kNoNesting{"a", "button", "nobr"};

class Scanner {
public:
    explicit Scanner(QByteArrayView source) : _s(source) {}

    QList<qsizetype> run()
    {
        QList<qsizetype> boundaries;
        qsizetype i = 0;
        const qsizetype n = _s.size();
        while (i < n) {
            const char *found = static_cast<const char *>(memchr(_s.data() + i, '<', size_t(n - i)));
            if (!found)
                break;
            i = found - _s.data();
            if (i + 1 >= n)
                break;
            const char next = _s[i + 1];
            const bool tag = next == '!' || next == '/' || next == '?' || isAsciiLetter(next);
            if (!tag) {
                ++i;  // a lone "<" is text
                continue;
            }
            if (inTableMode() && !isBlank(_textFrom, i))
                break;
            const bool cutHere = _cutBeforeNextTag;
            qsizetype end = -1;
            bool insertsNode = false;
            if (next == '!') {
                end = comment(i, insertsNode);
            } else if (next == '/') {
                end = endTag(i);
            } else if (isAsciiLetter(next)) {
                end = startTag(i, insertsNode);
                insertsNode = insertsNode && end >= 0;
            } else {
                end = -1;  // "<?": a bogus comment, not followed
            }
            if (end < 0)
                break;
            // The cut goes before a tag that adds a node after the construct that emptied the
            // stack: text the parser still holds (it may have ignored an end tag in between)
            // then stays whole in the piece that ends with it, as in one parse.
            if (cutHere && insertsNode)
                boundaries.append(i);
            i = end;
            _textFrom = end;
            _cutBeforeNextTag = _open.empty();
        }
        return boundaries;
    }

private:
    bool tableOpen() const
    {
        return std::find(_open.begin(), _open.end(), QByteArrayView("table")) != _open.end();
    }

    // Table structure is expected here (outside a table the parser drops table parts, and
    // their content is ordinary content).
    bool inTableMode() const
    {
        return !_open.empty()
               && isOneOf(std::string_view(_open.back().constData(), size_t(_open.back().size())), kTableModes)
               && tableOpen();
    }

    bool isBlank(qsizetype from, qsizetype to) const
    {
        for (qsizetype k = from; k < to; ++k) {
            if (!isTagSpace(_s[k]))
                return false;
        }
        return true;
    }

    // Whether a table part may open here: under its proper parent, or with no table open at all
    // (then the parser drops it).
    bool tablePartFits(std::string_view part) const
    {
        if (!tableOpen())
            return true;
        const std::string_view top(_open.back().constData(), size_t(_open.back().size()));
        if (part == "td" || part == "th")
            return top == "tr";
        if (part == "tr")
            return top == "table" || top == "tbody" || top == "thead" || top == "tfoot";
        if (part == "col")
            return top == "table" || top == "colgroup";
        return top == "table";
    }

    // "<!--" … "-->" (a node) or a doctype (dropped inside body); returns the offset after it,
    // or -1 for anything else.
    qsizetype comment(qsizetype at, bool &insertsNode) const
    {
        if (!_s.sliced(at).startsWith(QByteArrayView("<!--"))) {
            static constexpr std::string_view kDoctype = "<!doctype";
            if (at + qsizetype(kDoctype.size()) > _s.size())
                return -1;
            for (size_t k = 0; k < kDoctype.size(); ++k) {
                if (lowerAscii(_s[at + qsizetype(k)]) != kDoctype[k])
                    return -1;
            }
            // Its first ">" ends it, quoted or not.
            const qsizetype close = QByteArrayView(_s).indexOf('>', at);
            return close < 0 ? -1 : close + 1;
        }
        insertsNode = true;
        const qsizetype body = at + 4;
        // "<!-->", "<!--->" close at once; such comments are not followed.
        if (body < _s.size() && (_s[body] == '>' || (_s[body] == '-' && body + 1 < _s.size() && _s[body + 1] == '>')))
            return -1;
        const qsizetype close = QByteArrayView(_s).indexOf(QByteArrayView("-->"), body);
        if (close < 0)
            return -1;
        // "--!>" also ends a comment.
        const qsizetype bang = QByteArrayView(_s.data(), close).indexOf(QByteArrayView("--!>"), body);
        if (bang >= 0)
            return -1;
        return close + 3;
    }

    // Reads a tag name from `at` (lower case ASCII); returns the offset after it.
    qsizetype tagName(qsizetype at, QByteArray &name) const
    {
        name.clear();
        qsizetype i = at;
        while (i < _s.size() && !isTagSpace(_s[i]) && _s[i] != '/' && _s[i] != '>')
            name.append(lowerAscii(_s[i++]));
        return i;
    }

    // Skips the attributes of a tag; returns the offset after its ">", or -1 at the end of input.
    qsizetype skipAttributes(qsizetype i) const
    {
        const qsizetype n = _s.size();
        while (i < n) {
            const char c = _s[i];
            if (c == '>')
                return i + 1;
            if (isTagSpace(c) || c == '/') {
                ++i;
                continue;
            }
            // An attribute name: its first character may be "="; then up to a separator.
            ++i;
            while (i < n && !isTagSpace(_s[i]) && _s[i] != '/' && _s[i] != '>' && _s[i] != '=')
                ++i;
            while (i < n && isTagSpace(_s[i]))
                ++i;
            if (i >= n || _s[i] != '=')
                continue;
            ++i;
            while (i < n && isTagSpace(_s[i]))
                ++i;
            if (i >= n)
                return -1;
            if (_s[i] == '"' || _s[i] == '\'') {
                const char *close = static_cast<const char *>(memchr(_s.data() + i + 1, _s[i], size_t(n - i - 1)));
                if (!close)
                    return -1;
                i = close - _s.data() + 1;
            } else {
                while (i < n && !isTagSpace(_s[i]) && _s[i] != '>')
                    ++i;
            }
        }
        return -1;
    }

    // `insertsNode`: whether the parser adds an element for it at the top level (it drops
    // table parts outside a table).
    qsizetype startTag(qsizetype at, bool &insertsNode)
    {
        QByteArray name;
        const qsizetype afterName = tagName(at + 1, name);
        const qsizetype end = skipAttributes(afterName);
        if (end < 0)
            return -1;
        const std::string_view view(name.constData(), size_t(name.size()));
        if (isOneOf(view, kStop))
            return -1;
        if (view == "head")
            return end;  // dropped inside body
        if (isOneOf(view, kNoNesting) && std::find(_open.begin(), _open.end(), name) != _open.end())
            return -1;
        if (isOneOf(view, kTableParts) ? !tablePartFits(view) : inTableMode() && view != "style")
            return -1;
        insertsNode = !isOneOf(view, kTableParts) && view != "frame";
        if (isOneOf(view, kVoid))
            return end;
        if (isOneOf(view, kRawText))
            return rawTextEnd(end, name);
        _open.push_back(name);
        return end;
    }

    // The content of a raw-text element runs to "</name" followed by white space, "/" or ">".
    qsizetype rawTextEnd(qsizetype from, const QByteArray &name) const
    {
        const qsizetype n = _s.size();
        qsizetype i = from;
        while (i < n) {
            const char *found = static_cast<const char *>(memchr(_s.data() + i, '<', size_t(n - i)));
            if (!found)
                return -1;
            i = found - _s.data();
            const qsizetype after = i + 2 + name.size();
            if (after < n && _s[i + 1] == '/') {
                bool same = true;
                for (qsizetype k = 0; same && k < name.size(); ++k)
                    same = lowerAscii(_s[i + 2 + k]) == name[k];
                if (same && (isTagSpace(_s[after]) || _s[after] == '/' || _s[after] == '>'))
                    return skipAttributes(after);
            }
            ++i;
        }
        return -1;
    }

    qsizetype endTag(qsizetype at)
    {
        if (at + 2 >= _s.size())
            return -1;
        // "</>" is not followed: the parser here runs it into the next tag's name.
        if (!isAsciiLetter(_s[at + 2]))
            return -1;  // "</>" or a bogus comment
        QByteArray name;
        const qsizetype end = skipAttributes(tagName(at + 2, name));
        if (end < 0)
            return -1;
        if (name == "head")
            return end;  // dropped inside body
        // Only an end tag that closes the innermost open element is followed.
        if (_open.empty() || _open.back() != name)
            return -1;
        _open.pop_back();
        return end;
    }

    QByteArrayView _s;
    std::vector<QByteArray> _open;
    bool _cutBeforeNextTag = false;
    qsizetype _textFrom = 0;  // where the text before the next tag starts
};

} // namespace

QList<qsizetype> htmlTopLevelBoundaries(QByteArrayView utf8)
{
    return Scanner(utf8).run();
}
