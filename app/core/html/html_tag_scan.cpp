#include "core/html/html_tag_scan.h"

#include <QSet>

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
        case EndBang:
            if (c == '-') state = EndDash;
            else if (c == '>') return i + 1;
            else state = Comment;
            break;
        }
    }
    return text.size();
}

QSet<quint64> hashSet(std::initializer_list<const char16_t *> names)
{
    QSet<quint64> set;
    for (const char16_t *name : names)
        set.insert(htmlTagNameHash(QStringView(name)));
    return set;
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
    return hash | 1;  // never 0
}

bool isVoidTagNameHash(quint64 name)
{
    static const QSet<quint64> names = hashSet({u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed",
                                                u"frame", u"hr", u"img", u"input", u"keygen", u"link", u"meta",
                                                u"param", u"source", u"track", u"wbr"});
    return names.contains(name);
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

void HtmlNestingMeter::take(const HtmlTagScan &tag)
{
    if (tag.markup || tag.name == 0 || isVoidTagNameHash(tag.name))
        return;
    if (tag.closing) {
        auto it = _openCount.find(tag.name);
        if (it == _openCount.end() || *it == 0)
            return;  // nothing of that name is open: a parser ignores it too
        while (!_open.empty()) {
            const quint64 top = _open.back();
            _open.pop_back();
            --_openCount[top];
            if (top == tag.name)
                break;
        }
        return;
    }
    ++_openCount[tag.name];
    _open.push_back(tag.name);
    _deepest = qMax(_deepest, int(_open.size()));
}
