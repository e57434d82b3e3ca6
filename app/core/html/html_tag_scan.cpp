/*
 * Turns one "<" construct at a time into an end position, a name hash and flags, then feeds those
 * results to a running depth count. A caller scans at a "<", hands the result to the meter and
 * goes on from the reported end. The meter keeps a stack of open name hashes and a table of counts
 * per name, which must change together: a name's count equals its occurrences on the stack. That
 * lets an end tag with no match be dropped after one table lookup, without walking the stack.
 */
#include "core/html/html_tag_scan.h"

#include <algorithm>
#include <vector>

namespace {

bool isAsciiLetterChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiLetterChar(c) || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == ':' || u == '_';
}

qsizetype afterNext(QStringView text, QChar c, qsizetype from)
{
    const qsizetype at = text.indexOf(c, from);
    return at < 0 ? text.size() : at + 1;
}

// The position after the ">" that ends a comment whose content starts at `from`.
qsizetype commentEnd(QStringView text, qsizetype from)
{
    // The two start states let "<!-->" and "<!--->" end at once; later a ">" counts only after
    // "--" or "--!".
    enum State { Start, StartDash, Comment, EndDash, End, EndBang };
    State state = Start;
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (state) {
        case Start:
            if (c == '-') state = StartDash;
            else if (c == '>') return i + 1;
            else state = Comment;
            break;
        case StartDash:
            if (c == '-') state = End;
            else if (c == '>') return i + 1;
            else state = Comment;
            break;
        case Comment:
            if (c == '-') state = EndDash;
            break;
        case EndDash:
            state = c == '-' ? End : Comment;
            break;
        case End:
            if (c == '>') return i + 1;
            if (c == '!') state = EndBang;
            else if (c != '-') state = Comment;
            break;
        // After "--!" a dash starts a new ending: in "a--!-->" the states go End, EndBang,
        // EndDash, End, and the ">" closes.
        case EndBang:
            if (c == '-') state = EndDash;
            else if (c == '>') return i + 1;
            else state = Comment;
            break;
        }
    }
    return text.size();
}

} // namespace

quint64 htmlTagNameHash(QStringView name)
{
    quint64 hash = 14695981039346656037ull;
    for (QChar c : name) {
        char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            u = char16_t(u + 32);
        hash = (hash ^ u) * 1099511628211ull;
    }
    // Zero marks both a scan without a name and a free table slot, so no name may hash to it.
    return hash | 1;  // never 0
}

bool isVoidTagNameHash(quint64 name)
{
    // Sorted, to be searched by halves (fewer steps than hashing the hash again).
    static const std::vector<quint64> names = [] {
        std::vector<quint64> hashes;
        for (const char16_t *tag : {u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed", u"frame", u"hr",
                                    u"img", u"input", u"keygen", u"link", u"meta", u"param", u"source", u"track", u"wbr"})
            hashes.push_back(htmlTagNameHash(QStringView(tag)));
        // The tags are listed alphabetically, but their hashes are not in that order, and the
        // binary search needs them sorted.
        std::sort(hashes.begin(), hashes.end());
        return hashes;
    }();
    return std::binary_search(names.begin(), names.end(), name);
}

HtmlTagScan scanHtmlTagAt(QStringView text, qsizetype pos)
{
    const qsizetype n = text.size();
    HtmlTagScan scan;
    if (pos + 1 >= n) {
        scan.end = n;
        return scan;
    }
    const QChar next = text.at(pos + 1);
    if (next == u'!') {
        scan.markup = true;
        if (text.mid(pos).startsWith(u"<!--")) {
            const qsizetype end = commentEnd(text, pos + 4);
            scan.end = end > pos ? end : pos + 1;
        } else {
            // Quotes do not count here: the first ">" ends the construct, or the text does.
            scan.end = afterNext(text, u'>', pos);
        }
        return scan;
    }
    if (next == u'?') {
        scan.markup = true;
        scan.end = afterNext(text, u'>', pos);
        return scan;
    }
    qsizetype nameStart = pos + 1;
    if (next == u'/') {
        scan.closing = true;
        nameStart = pos + 2;
    }
    if (nameStart >= n || !isAsciiLetterChar(text.at(nameStart))) {
        scan.end = pos + 1;
        // For "</3" the flag was already set, so it is taken back along with the slash.
        scan.closing = false;
        return scan;
    }
    qsizetype i = nameStart + 1;
    while (i < n && isNameChar(text.at(i)))
        ++i;
    scan.name = htmlTagNameHash(text.mid(nameStart, i - nameStart));
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'>') {
            scan.end = i + 1;
            return scan;
        }
        // A ">" between quotes is skipped, so <a title="x>y"> ends at its last ">". A quote that
        // never closes takes the rest of the text, but the name is kept and still counts.
        if (c == u'"' || c == u'\'') {
            const qsizetype close = text.indexOf(c, i + 1);
            if (close < 0) {
                scan.end = n;
                return scan;
            }
            i = close + 1;
            continue;
        }
        ++i;
    }
    scan.end = n;
    return scan;
}

int &HtmlNestingMeter::openCountOf(quint64 name)
{
    // Runs before the lookup, so the probe loops always meet a free slot and stop. Sizes stay
    // powers of two for the mask: with 32 names in 64 slots, the next call grows the table to 128.
    // Growing invalidates references returned earlier.
    if (2 * (_used + 1) > _names.size()) {
        // Grown (or made): every used slot placed again.
        std::vector<quint64> names(std::max<size_t>(64, 2 * _names.size()), 0);
        std::vector<int> counts(names.size(), 0);
        const size_t mask = names.size() - 1;
        for (size_t k = 0; k < _names.size(); ++k) {
            if (_names[k] == 0)
                continue;
            size_t slot = size_t(_names[k] ^ (_names[k] >> 29)) & mask;
            while (names[slot] != 0)
                slot = (slot + 1) & mask;
            names[slot] = _names[k];
            counts[slot] = _counts[k];
        }
        _names = std::move(names);
        _counts = std::move(counts);
    }
    const size_t mask = _names.size() - 1;
    // Every hash has its lowest bit set, so higher bits are mixed in; otherwise each probe would
    // start at an odd slot. The rehash above and isOpen must use the same formula.
    size_t slot = size_t(name ^ (name >> 29)) & mask;
    while (_names[slot] != 0 && _names[slot] != name)
        slot = (slot + 1) & mask;
    if (_names[slot] == 0) {
        _names[slot] = name;
        ++_used;
    }
    return _counts[slot];
}

bool HtmlNestingMeter::isOpen(quint64 name) const
{
    // Before the first start tag the table has no slots, and the mask below would wrap around.
    if (_open.empty())
        return false;
    const size_t mask = _names.size() - 1;
    for (size_t slot = size_t(name ^ (name >> 29)) & mask; _names[slot] != 0; slot = (slot + 1) & mask) {
        if (_names[slot] == name)
            return _counts[slot] > 0;
    }
    return false;
}

void HtmlNestingMeter::take(const HtmlTagScan &tag)
{
    if (tag.markup || tag.name == 0 || isVoidTagNameHash(tag.name))
        return;
    if (tag.closing) {
        if (!isOpen(tag.name))
            return;  // nothing of that name is open: a parser ignores it too
        // With div, p and b open, "</div>" pops b, p and div, lowering each count. The check above
        // guarantees a match.
        while (!_open.empty()) {
            const quint64 top = _open.back();
            _open.pop_back();
            --openCountOf(top);
            if (top == tag.name)
                break;
        }
        return;
    }
    ++openCountOf(tag.name);
    _open.push_back(tag.name);
    // The peak is kept when elements close: "<div><p></p><b>" gives 2.
    _deepest = qMax(_deepest, int(_open.size()));
}
