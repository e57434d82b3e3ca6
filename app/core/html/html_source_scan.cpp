/*
 * Finds the tags in HTML source in the order the tokenizer would read them, without building a
 * tree, for UTF-16 and UTF-8 text alike. The scanner's next() looks for a "<" from _pos, lets
 * scanSourceTag find where the tag ends, and hands the tag to followForeign, which keeps the stack
 * _open of svg and math elements and what is open inside them. That answer decides whether a start
 * tag such as style or script switches _mode, so that the next call first skips its text. CDATA
 * ranges and the places where svg or math elements end early pile up while scanning, so they are
 * complete only once next() has returned false. Attributes are not kept: htmlSourceAttributes
 * reads a tag again when they are wanted.
 */
#include "core/html/html_source_scan.h"

#include "core/util/unit_search.h"

#include <initializer_list>

namespace {

char16_t code(QChar c)
{
    return c.unicode();
}

char16_t code(char c)
{
    // Through unsigned char first: where char is signed, the byte 0xC3 would otherwise widen to
    // 0xFFC3 instead of 0x00C3. Bytes of multi-byte UTF-8 characters thus stay in 0x80 to 0xFF and
    // match none of the ASCII characters tested here.
    return char16_t(static_cast<unsigned char>(c));
}

qsizetype find(QStringView t, char c, qsizetype from)
{
    return indexOfUnit(t, code(c), from);
}

qsizetype find(QByteArrayView t, char c, qsizetype from)
{
    return t.indexOf(c, from);
}

// The text must be ASCII: this overload reads it as Latin-1 and the one for bytes compares it raw,
// which agree only below 0x80.
qsizetype find(QStringView t, const char *text, qsizetype from)
{
    return t.indexOf(QLatin1StringView(text), from);
}

qsizetype find(QByteArrayView t, const char *text, qsizetype from)
{
    return t.indexOf(QByteArrayView(text), from);
}

template<typename View>
bool startsAt(View t, qsizetype at, const char *text)
{
    // Case counts here, unlike in sameSourceName. Text that runs out before the pattern does is no
    // match, so callers need not check the length first.
    for (qsizetype k = 0; text[k]; ++k) {
        if (at + k >= t.size() || code(t[at + k]) != char16_t(text[k]))
            return false;
    }
    return true;
}

bool isSourceAlpha(char16_t u)
{
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// White space inside tags (a carriage return reaches the tokenizer as a line feed).
bool isSourceSpace(char16_t u)
{
    return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
}

template<typename View>
bool sameSourceName(View name, QLatin1StringView lower)
{
    if (name.size() != lower.size())
        return false;
    // Only `name` is folded, so `lower` must be lower case already. Folding is limited to A to Z,
    // as HTML does for tag names: the Kelvin sign (U+212A) does not become a "k".
    for (qsizetype k = 0; k < name.size(); ++k) {
        char16_t u = code(name[k]);
        if (u >= 'A' && u <= 'Z')
            u = char16_t(u - 'A' + 'a');
        if (u != char16_t(lower[k].unicode()))
            return false;
    }
    return true;
}

// The tag whose name starts at `nameFrom`: its end (after the ">"), or -1 when the text ends
// first (the tokenizer then emits nothing). The name's end is stored in `nameEnd`; with
// `attributes`, the attributes are collected.
template<typename View>
qsizetype scanSourceTag(View t, qsizetype nameFrom, qsizetype &nameEnd, QList<BasicHtmlSourceAttribute<View>> *attributes,
                        bool *selfClosing = nullptr)
{
    // The loop below moves one character at a time. A state that must hand its character on to
    // another one does --i, which the loop's ++i cancels, so the same character is read again in
    // the new state.
    enum State { TagName, BeforeName, Name, AfterName, BeforeValue, DoubleQuoted, SingleQuoted, Unquoted,
                 AfterQuoted, SelfClosing };
    const qsizetype n = t.size();
    State state = TagName;
    nameEnd = n;
    qsizetype nameStart = 0;
    qsizetype valueStart = 0;
    auto beginAttribute = [&](qsizetype at) {
        nameStart = at;
        // The name starts as an empty view at its own position and is set by endName. The views
        // point into the text, which callers rely on to turn a name back into an offset.
        if (attributes)
            attributes->append({t.sliced(at, 0), {}, 0});
    };
    auto endName = [&](qsizetype at) {
        if (attributes && !attributes->isEmpty())
            attributes->last().name = t.sliced(nameStart, at - nameStart);
    };
    auto endValue = [&](qsizetype at, char16_t quote) {
        if (attributes && !attributes->isEmpty()) {
            attributes->last().value = t.sliced(valueStart, at - valueStart);
            attributes->last().quote = quote;
        }
    };
    for (qsizetype i = nameFrom; i < n; ++i) {
        const char16_t c = code(t[i]);
        const bool space = isSourceSpace(c);
        switch (state) {
        case TagName:
            if (space || c == u'/' || c == u'>')
                nameEnd = i;
            if (space)
                state = BeforeName;
            else if (c == u'/')
                state = SelfClosing;
            else if (c == u'>')
                return i + 1;
            break;
        case BeforeName:
            if (space)
                break;
            if (c == u'/' || c == u'>') {
                --i;  // reconsumed after the (missing) name
                state = AfterName;
                break;
            }
            // Even a "=" starts a name here, so "<a =x>" has one attribute, named "=x", and no
            // value.
            beginAttribute(i);
            state = Name;
            break;
        case Name:
            if (space || c == u'/' || c == u'>') {
                endName(i);
                --i;
                state = AfterName;
            } else if (c == u'=') {
                endName(i);
                state = BeforeValue;
            }
            break;
        case AfterName:
            if (space)
                break;
            if (c == u'/')
                state = SelfClosing;
            else if (c == u'=')
                state = BeforeValue;
            else if (c == u'>')
                return i + 1;
            else {
                beginAttribute(i);
                state = Name;
            }
            break;
        case BeforeValue:
            if (space)
                break;
            if (c == u'"') {
                valueStart = i + 1;
                state = DoubleQuoted;
            } else if (c == u'\'') {
                valueStart = i + 1;
                state = SingleQuoted;
            } else if (c == u'>') {
                return i + 1;
            } else {
                valueStart = i;
                state = Unquoted;
            }
            break;
        case DoubleQuoted:
        case SingleQuoted: {
            // Straight to the closing quote: values (styles, addresses) are most of a tag.
            const char quote = state == DoubleQuoted ? '"' : '\'';
            // `c` is the first character after the opening quote. If it is the closing quote
            // already, the value is empty (valueStart equals i); otherwise the search may start
            // one further on.
            if (c != char16_t(quote)) {
                const qsizetype close = find(t, quote, i + 1);
                if (close < 0) {
                    // Moves to the last character so that the loop ends and -1 is returned: a tag
                    // whose quote stays open has no end, whatever ">" follows.
                    i = n - 1;  // open to the end
                    break;
                }
                i = close;
            }
            endValue(i, char16_t(quote));
            state = AfterQuoted;
            break;
        }
        case Unquoted:
            // A "/" does not end an unquoted value: in "<a href=x/>" the value is "x/" and the tag
            // is not self-closing.
            if (space || c == u'>') {
                endValue(i, 0);
                if (c == u'>')
                    return i + 1;
                state = BeforeName;
            }
            break;
        case AfterQuoted:
            if (space)
                state = BeforeName;
            else if (c == u'/')
                state = SelfClosing;
            else if (c == u'>')
                return i + 1;
            else {
                // No space is needed after a closing quote: in a="1"b="2" the "b" is read again as
                // the start of the next name.
                --i;
                state = BeforeName;
            }
            break;
        case SelfClosing:
            if (c == u'>') {
                if (selfClosing)
                    *selfClosing = true;
                return i + 1;
            }
            // A "/" without a ">" right after it counts as a separator, so "<a/b>" has the
            // attribute "b" and "<br/ >" is not self-closing. In "<a//>" the second "/" goes
            // through BeforeName and AfterName back to this state, and the ">" then makes the tag
            // self-closing.
            --i;
            state = BeforeName;
            break;
        }
    }
    return -1;
}

// The end of the comment whose "<!--" stands at `at` (after its "-->", "--!>", "<!-->" or
// "<!--->"), or -1 when it runs to the end of the text.
template<typename View>
qsizetype sourceCommentEnd(View t, qsizetype at)
{
    const qsizetype n = t.size();
    const qsizetype from = at + 4;
    // With "<!--" at 0, `from` is 4: "<!-->" ends at 5 and "<!--->" at 6. Both are checked before
    // the search below, which wants two dashes after the opening ones and would run on to a later
    // "-->".
    if (from < n && code(t[from]) == u'>')
        return from + 1;
    if (startsAt(t, from, "->"))
        return from + 2;
    for (qsizetype k = find(t, "--", from); k >= 0; k = find(t, "--", k + 1)) {
        qsizetype after = k + 2;
        // Further dashes belong to the ending, so "--->" closes the comment as well as "-->".
        while (after < n && code(t[after]) == u'-')
            ++after;
        if (after < n && code(t[after]) == u'>')
            return after + 1;
        if (startsAt(t, after, "!>"))
            return after + 2;
    }
    return -1;
}

// After the first ">" from `from` (a doctype or bogus comment ends there), or -1.
template<typename View>
qsizetype sourceAfterGt(View t, qsizetype from)
{
    const qsizetype gt = find(t, '>', from);
    return gt < 0 ? -1 : gt + 1;
}

// Whether an end tag of `name` starts at `at` ("</name" before white space, "/" or ">").
template<typename View>
bool sourceEndTagAt(View t, qsizetype at, QLatin1StringView name)
{
    const qsizetype after = at + 2 + name.size();
    // The character after the name must exist and end the name: "</style" at the very end of the
    // text, or "</styles>", closes nothing. The check also keeps the slice below inside the text.
    if (after >= t.size() || !startsAt(t, at, "</"))
        return false;
    const char16_t c = code(t[after]);
    return (isSourceSpace(c) || c == u'/' || c == u'>') && sameSourceName(t.sliced(at + 2, name.size()), name);
}

// What may follow a tag name: white space, "/" or ">".
bool isTagEnd(char16_t c)
{
    return isSourceSpace(c) || c == u'/' || c == u'>';
}

// The letters from `at`, and where they end.
template<typename View>
View sourceLettersAt(View t, qsizetype at, qsizetype &end)
{
    end = at;
    while (end < t.size() && isSourceAlpha(code(t[end])))
        ++end;
    return t.sliced(at, end - at);
}

// Where the script's end tag starts, reading from `from` as the tokenizer's script data states do
// (an "</script" inside "<!--<script>…" ends the inner escape, not the script); -1 when none.
template<typename View>
qsizetype sourceScriptEnd(View t, qsizetype from)
{
    // Escaped is the text after "<!--", Double the text after a "<script" inside that. In
    // "<!--<script>x</script>y</script>" the "<script" at 4 enters Double, the "</script" at 13
    // only goes back to Escaped, and the one at 23 is returned.
    enum State { Data, Escaped, EscapedDash, EscapedDashDash, Double, DoubleDash, DoubleDashDash };
    const QLatin1StringView script("script");
    const qsizetype n = t.size();
    State state = Data;
    qsizetype i = from;
    while (i < n) {
        const char16_t c = code(t[i]);
        switch (state) {
        case Data:
            if (c != u'<') {
                ++i;
                break;
            }
            if (sourceEndTagAt(t, i, script))
                return i;
            if (startsAt(t, i, "<!--")) {
                // "<!--" enters the escaped text in its dash-dash state ("<!-->" leaves it again).
                state = EscapedDashDash;
                i += 4;
                break;
            }
            ++i;
            break;
        case Escaped:
        case EscapedDash:
        case EscapedDashDash:
            if (c == u'-') {
                // Two dashes or more stay in the dash-dash state, so "--->" leaves the escape too.
                // A "--!>" does not, although it ends an ordinary comment: the "!" goes back to
                // Escaped.
                state = state == Escaped ? EscapedDash : EscapedDashDash;
                ++i;
                break;
            }
            if (c == u'>' && state == EscapedDashDash) {
                state = Data;
                ++i;
                break;
            }
            if (c == u'<') {
                if (sourceEndTagAt(t, i, script))
                    return i;
                qsizetype end = 0;
                const View letters = sourceLettersAt(t, i + 1, end);
                if (!letters.isEmpty()) {
                    // The letters must be exactly "script" and be followed by a tag end.
                    // "<scripts>" or "<b>" leaves the text singly escaped, where the next
                    // "</script>" still ends the script.
                    if (end < n && isTagEnd(code(t[end]))
                        && sameSourceName(letters, script))
                        state = Double;
                    else
                        state = Escaped;
                    i = end;  // the character after the letters is read in the new state
                    break;
                }
                state = Escaped;
                ++i;
                break;
            }
            state = Escaped;
            ++i;
            break;
        case Double:
        case DoubleDash:
        case DoubleDashDash:
            if (c == u'-') {
                state = state == Double ? DoubleDash : DoubleDashDash;
                ++i;
                break;
            }
            if (c == u'>' && state == DoubleDashDash) {
                state = Data;
                ++i;
                break;
            }
            if (c == u'<') {
                state = Double;
                if (i + 1 < n && code(t[i + 1]) == u'/') {
                    qsizetype end = 0;
                    const View letters = sourceLettersAt(t, i + 2, end);
                    if (!letters.isEmpty() && end < n && isTagEnd(code(t[end]))
                        && sameSourceName(letters, script))
                        state = Escaped;
                    i = std::max(end, i + 2);
                    break;
                }
                ++i;
                break;
            }
            state = Double;
            ++i;
            break;
        }
    }
    return -1;
}

} // namespace

template<typename View>
bool BasicHtmlSourceTag<View>::is(QLatin1StringView lowerName) const
{
    return sameSourceName(name, lowerName);
}

namespace {
// Elements whose text runs to the first end tag of the same name. Script is missing because its
// end depends on the escapes sourceScriptEnd follows, and plaintext because nothing ends it.
const QLatin1StringView kRawTextElements[] = {
    QLatin1StringView("style"),   QLatin1StringView("xmp"),      QLatin1StringView("iframe"),
    QLatin1StringView("noembed"), QLatin1StringView("noframes"), QLatin1StringView("title"),
    QLatin1StringView("textarea")};
} // namespace

template<typename View>
BasicHtmlSourceScanner<View>::BasicHtmlSourceScanner(View text, QLatin1StringView inside) : _text(text)
{
    // `inside` is compared exactly, so it must be given in lower case. Inside plaintext no tag can
    // follow, so the scanner starts out finished. _rawName takes the table's entry rather than
    // `inside`, and so does not depend on the caller's string.
    if (inside == QLatin1StringView("script")) {
        _mode = Mode::Script;
    } else if (inside == QLatin1StringView("plaintext")) {
        _mode = Mode::Done;
    } else {
        for (const QLatin1StringView name : kRawTextElements) {
            if (inside == name) {
                _mode = Mode::RawText;
                _rawName = name;
            }
        }
    }
}

template<typename View>
bool BasicHtmlSourceScanner<View>::next(Tag &tag)
{
    const qsizetype n = _text.size();
    while (_mode != Mode::Done) {
        if (_mode == Mode::RawText || _mode == Mode::Script) {
            qsizetype end = -1;
            if (_mode == Mode::Script) {
                end = sourceScriptEnd(_text, _pos);
            } else {
                for (qsizetype k = find(_text, "</", _pos); k >= 0; k = find(_text, "</", k + 2)) {
                    if (sourceEndTagAt(_text, k, _rawName)) {
                        end = k;
                        break;
                    }
                }
            }
            // Raw text that is not closed runs to the end of the source: whatever looks like a tag
            // in it is not reported.
            if (end < 0) {
                _mode = Mode::Done;
                return false;
            }
            _pos = end;  // the end tag is read as a tag in the data state
            _mode = Mode::Data;
        }
        const qsizetype at = find(_text, '<', _pos);
        if (at < 0 || at + 1 >= n) {
            _mode = Mode::Done;
            return false;
        }
        const char16_t next = code(_text[at + 1]);
        qsizetype end = -1;
        if (isSourceAlpha(next) || (next == u'/' && at + 2 < n && isSourceAlpha(code(_text[at + 2])))) {
            const bool closing = next == u'/';
            const qsizetype nameFrom = at + (closing ? 2 : 1);
            qsizetype nameEnd = 0;
            bool selfClosing = false;
            end = scanSourceTag<View>(_text, nameFrom, nameEnd, nullptr, &selfClosing);
            if (end < 0) {
                _mode = Mode::Done;
                return false;
            }
            tag.start = at;
            tag.end = end;
            // A view into the scanned text, as are the names kept in _open, so that text must
            // outlive both the scanner and the tags it gives out.
            tag.name = _text.sliced(nameFrom, nameEnd - nameFrom);
            tag.closing = closing;
            tag.foreign = false;
            _pos = end;
            // Must run for end tags too, since it also closes elements on the stack. In
            // "<svg><style><a>" it claims the style tag, so the "<a>" is found as a tag; outside
            // svg the same "<a>" would be skipped as style text.
            if (followForeign(tag, selfClosing)) {
                tag.foreign = true;  // an SVG or MathML element: no raw text
            } else if (!closing) {
                // selfClosing plays no part here: in HTML "<script/>" opens a script like
                // "<script>".
                if (tag.is(QLatin1StringView("script"))) {
                    _mode = Mode::Script;
                } else if (tag.is(QLatin1StringView("plaintext"))) {
                    _mode = Mode::Done;
                } else {
                    for (const QLatin1StringView name : kRawTextElements) {
                        if (tag.is(name)) {
                            _mode = Mode::RawText;
                            _rawName = name;
                            break;
                        }
                    }
                }
            }
            return true;
        }
        // Must come before the plain "<!" case, which would stop at the first ">". In
        // "<svg><![CDATA[a>b]]>" the section starts at 5 and its text at 14, and {5, 20} is
        // stored; read as HTML it would end at 16. An unclosed section runs to the end of the
        // text, so the stored range need not end in "]]>".
        if (next == u'!' && readsForeign() && startsAt(_text, at, "<![CDATA[")) {
            // Text in foreign content, up to "]]>".
            const qsizetype close = find(_text, "]]>", at + 9);
            end = close < 0 ? n : close + 3;
            _cdata.append({at, end});
        } else if (next == u'!') {
            end = startsAt(_text, at, "<!--") ? sourceCommentEnd(_text, at) : sourceAfterGt(_text, at + 2);
        } else if (next == u'?') {
            end = sourceAfterGt(_text, at + 2);
        } else if (next == u'/') {
            // "</>" is dropped; "</" before anything but a letter opens a bogus comment.
            end = at + 2 < n && code(_text[at + 2]) == u'>' ? at + 3 : sourceAfterGt(_text, at + 2);
        } else {
            // Only this one character is passed over, so in "<<a>" the second "<" still opens a
            // tag.
            end = at + 1;  // a "<" that opens nothing is text
        }
        if (end < 0) {
            _mode = Mode::Done;
            return false;
        }
        _pos = end;
    }
    return false;
}

namespace {

template<typename View>
bool sameSourceNames(View a, View b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype k = 0; k < a.size(); ++k) {
        // Both names come from the source, so both are folded: "</G>" closes a "<g>".
        char16_t u = code(a[k]);
        char16_t v = code(b[k]);
        if (u >= 'A' && u <= 'Z')
            u = char16_t(u - 'A' + 'a');
        if (v >= 'A' && v <= 'Z')
            v = char16_t(v - 'A' + 'a');
        if (u != v)
            return false;
    }
    return true;
}

template<typename Tag>
bool isAnyOf(const Tag &tag, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (tag.is(QLatin1StringView(name)))
            return true;
    }
    return false;
}

// Elements that hold nothing in HTML, or whose content the tokenizer reads as text: an
// integration point's HTML content leaves them open in no way that matters here.
template<typename Tag>
bool opensNothing(const Tag &tag)
{
    return isAnyOf(tag, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                         "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr", "style",
                         "script", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

// The start tags that end foreign content (the tree builder's list; "font" only with a colour,
// face or size).
template<typename View>
bool breaksOutOfForeign(View text, const BasicHtmlSourceTag<View> &tag)
{
    if (isAnyOf(tag, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                      "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                      "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike",
                      "sub", "sup", "table", "tt", "u", "ul", "var"}))
        return true;
    if (!tag.is(QLatin1StringView("font")))
        return false;
    for (const BasicHtmlSourceAttribute<View> &attribute : htmlSourceAttributes(text, tag)) {
        if (sameSourceName(attribute.name, QLatin1StringView("color"))
            || sameSourceName(attribute.name, QLatin1StringView("face"))
            || sameSourceName(attribute.name, QLatin1StringView("size")))
            return true;
    }
    return false;
}

// An annotation-xml element whose encoding makes it an HTML integration point.
template<typename View>
bool isHtmlAnnotation(View text, const BasicHtmlSourceTag<View> &tag)
{
    for (const BasicHtmlSourceAttribute<View> &attribute : htmlSourceAttributes(text, tag)) {
        if (!sameSourceName(attribute.name, QLatin1StringView("encoding")))
            continue;
        // The first encoding attribute decides, since the tokenizer drops later ones of the same
        // name. The value must match whole, in any case: surrounding spaces would make it fail.
        return sameSourceName(attribute.value, QLatin1StringView("text/html"))
               || sameSourceName(attribute.value, QLatin1StringView("application/xhtml+xml"));
    }
    return false;
}

} // namespace

template<typename View>
bool BasicHtmlSourceScanner<View>::readsForeign() const
{
    // Only the innermost open element counts. Directly inside foreignObject this is still true, as
    // that element is SVG itself, so a CDATA section there is text; inside a div within it, it is
    // false.
    return !_open.empty() && _open.back().space != Space::Html;
}

template<typename View>
bool BasicHtmlSourceScanner<View>::followForeign(const Tag &tag, bool selfClosing)
{
    // Deeper nesting is refused before any parse (HtmlDepthGuard); past this, elements are not
    // followed.
    constexpr size_t kMaxOpen = 4096;
    const bool root = !tag.closing && (tag.is(QLatin1StringView("svg")) || tag.is(QLatin1StringView("math")));
    // Nothing is tracked until the first svg or math start tag, so ordinary HTML elements outside
    // them cost no stack.
    if (_open.empty() && !root)
        return false;
    // Closes foreign elements down to an HTML element, an integration point or the empty stack. In
    // "<svg><g><p>" the p at 8 closes g and svg and records {8, true}. For
    // "<math><annotation-xml><svg><p>" both roots end at the same place, svg recorded first, and
    // that order has to be kept for the inserted end tags to nest.
    auto popToHtml = [this, &tag] {
        while (!_open.empty() && _open.back().space != Space::Html && !_open.back().htmlPoint && !_open.back().textPoint) {
            if (_open.back().root)
                _rootEnds.append({tag.start, _open.back().space == Space::Svg});
            _open.pop_back();
        }
    };
    if (tag.closing) {
        // "</br>" and "</p>" end foreign content just as the start tags in breaksOutOfForeign do.
        if (readsForeign() && (tag.is(QLatin1StringView("br")) || tag.is(QLatin1StringView("p")))) {
            popToHtml();
            return false;
        }
        // The nearest element of that name is closed with everything opened inside it; an end tag
        // that matches nothing changes nothing. No root end is recorded, because an svg closed by
        // its own end tag already has one in the source.
        for (size_t k = _open.size(); k-- > 0;) {
            if (sameSourceNames(_open[k].name, tag.name)) {
                _open.resize(k);
                break;
            }
        }
        return false;
    }
    // Runs at most twice: after popToHtml the stack is empty or its top is an HTML element or an
    // integration point, and there a tag that breaks out is read by the HTML rules, which return.
    while (true) {
        bool htmlRules = true;
        if (!_open.empty()) {
            const Open &top = _open.back();
            if (top.space == Space::Html)
                htmlRules = true;
            else if (top.textPoint)
                htmlRules = !tag.is(QLatin1StringView("mglyph")) && !tag.is(QLatin1StringView("malignmark"));
            else if (top.space == Space::MathMl && sameSourceName(top.name, QLatin1StringView("annotation-xml"))
                     && tag.is(QLatin1StringView("svg")))
                htmlRules = true;
            else
                htmlRules = top.htmlPoint;
        }
        if (htmlRules) {
            if (root) {
                const bool svg = tag.is(QLatin1StringView("svg"));
                // A self-closing root holds nothing and is not pushed, but its end is noted right
                // after the tag: "<svg/>" at 0 gives {6, true}.
                if (selfClosing)
                    _rootEnds.append({tag.end, svg});
                else if (_open.size() < kMaxOpen)
                    _open.push_back({tag.name, svg ? Space::Svg : Space::MathMl, false, false, true});
            } else if (!_open.empty() && !opensNothing(tag) && _open.size() < kMaxOpen) {
                // Reached only inside an integration point. In "<svg><desc><div>" the div has to
                // be on the stack so that its content is read as HTML until "</div>" or "</desc>"
                // closes it.
                _open.push_back({tag.name, Space::Html});
            }
            return false;
        }
        if (breaksOutOfForeign(_text, tag)) {
            popToHtml();
            continue;  // read again by the rules that hold now
        }
        // A foreign element takes the namespace of the one around it, so an svg directly inside an
        // svg comes here too instead of being pushed as a new root.
        Open open{tag.name, _open.back().space};
        if (open.space == Space::Svg) {
            // The title tag itself is foreign and starts no raw text, but its content follows the
            // HTML rules: in "<svg><title><style>" the style is an HTML element again, and next()
            // goes on to read its text as raw.
            open.htmlPoint = isAnyOf(tag, {"foreignobject", "desc", "title"});
        } else {
            open.textPoint = isAnyOf(tag, {"mi", "mo", "mn", "ms", "mtext"});
            open.htmlPoint = tag.is(QLatin1StringView("annotation-xml")) && isHtmlAnnotation(_text, tag);
        }
        if (!selfClosing && _open.size() < kMaxOpen)
            _open.push_back(open);
        return true;
    }
}

template<typename View>
QList<BasicHtmlSourceAttribute<View>> htmlSourceAttributes(View text, const BasicHtmlSourceTag<View> &tag)
{
    QList<BasicHtmlSourceAttribute<View>> attributes;
    qsizetype nameEnd = 0;
    // `tag` must come from a scan of this same text. Cutting the text at tag.end keeps the second
    // reading to the tag alone. Attributes are listed in source order with duplicates kept, so the
    // count is what was written, not what a parser would retain.
    scanSourceTag<View>(text.first(tag.end), tag.start + (tag.closing ? 2 : 1), nameEnd, &attributes);
    return attributes;
}

// The template bodies stand in this file, so other files can link only against the types
// instantiated here. Another kind of view would need its own code() and find() overloads as well
// as lines here.
template struct BasicHtmlSourceTag<QStringView>;
template struct BasicHtmlSourceTag<QByteArrayView>;
template class BasicHtmlSourceScanner<QStringView>;
template class BasicHtmlSourceScanner<QByteArrayView>;
template QList<HtmlSourceAttribute> htmlSourceAttributes(QStringView, const HtmlSourceTag &);
template QList<Utf8SourceAttribute> htmlSourceAttributes(QByteArrayView, const Utf8SourceTag &);
