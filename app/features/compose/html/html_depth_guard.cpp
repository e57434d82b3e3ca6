#include "features/compose/html/html_depth_guard.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiLetter(c) || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == ':' || u == '_';
}

struct TagScan {
    qsizetype end = 0;
    quint64 name = 0;  // hash of the lower-cased tag name; 0: no name
    bool closing = false;
    bool markup = false;
};

// FNV-1a over the lower-cased name: tags are compared by this hash, so the scan allocates
// nothing per tag.
quint64 nameHash(QStringView name)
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

QSet<quint64> hashSet(std::initializer_list<const char16_t *> names)
{
    QSet<quint64> set;
    for (const char16_t *name : names)
        set.insert(nameHash(QStringView(name)));
    return set;
}

bool isVoidName(quint64 name)
{
    static const QSet<quint64> names = hashSet({u"area", u"base", u"basefont", u"bgsound", u"br", u"col", u"embed",
                                                u"frame", u"hr", u"img", u"input", u"keygen", u"link", u"meta",
                                                u"param", u"source", u"track", u"wbr"});
    return names.contains(name);
}

bool isLineBreakName(quint64 name)
{
    static const QSet<quint64> names = hashSet(
        {u"address", u"article", u"aside", u"blockquote", u"br", u"center", u"dd", u"div", u"dl", u"dt",
         u"fieldset", u"figcaption", u"figure", u"footer", u"form", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6",
         u"header", u"hr", u"li", u"main", u"nav", u"ol", u"p", u"pre", u"section", u"table", u"tbody", u"td",
         u"tfoot", u"th", u"thead", u"tr", u"ul"});
    return names.contains(name);
}


qsizetype afterNext(const QString &text, QChar c, qsizetype from)
{
    const qsizetype at = text.indexOf(c, from);
    return at < 0 ? text.size() : at + 1;
}

// The position after the ">" that ends a comment whose content starts at `from`.
qsizetype commentEnd(const QString &text, qsizetype from)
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

TagScan scanTag(const QString &text, qsizetype pos)
{
    const qsizetype n = text.size();
    TagScan scan;
    if (pos + 1 >= n) {
        scan.end = n;
        return scan;
    }
    const QChar next = text.at(pos + 1);
    if (next == u'!') {
        scan.markup = true;
        if (QStringView(text).mid(pos).startsWith(u"<!--")) {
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
    if (nameStart >= n || !isAsciiLetter(text.at(nameStart))) {
        scan.end = pos + 1;
        scan.closing = false;
        return scan;
    }
    qsizetype i = nameStart + 1;
    while (i < n && isNameChar(text.at(i)))
        ++i;
    scan.name = nameHash(QStringView(text).mid(nameStart, i - nameStart));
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

// The deepest nesting of the text; stops early once it passes `stopAbove`.
int measureDepth(const QString &html, int stopAbove)
{
    std::vector<quint64> open;
    QHash<quint64, int> openCount;
    int deepest = 0;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lt = html.indexOf(u'<', pos);
        if (lt < 0)
            break;
        const TagScan scan = scanTag(html, lt);
        pos = qMax(scan.end, lt + 1);
        if (scan.markup || scan.name == 0 || isVoidName(scan.name))
            continue;
        if (scan.closing) {
            auto it = openCount.find(scan.name);
            if (it == openCount.end() || *it == 0)
                continue;  // nothing of that name is open: a parser ignores it too
            while (!open.empty()) {
                const quint64 top = open.back();
                open.pop_back();
                --openCount[top];
                if (top == scan.name)
                    break;
            }
            continue;
        }
        ++openCount[scan.name];
        open.push_back(scan.name);
        deepest = qMax(deepest, int(open.size()));
        if (deepest > stopAbove)
            break;
    }
    return deepest;
}

QString tidy(const QString &text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(u'\r', u'\n');
    QStringList kept;
    for (QStringView line : QStringView(normalised).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed.toString());
    }
    return kept.join(u'\n');
}

} // namespace

bool HtmlDepthGuard::exceedsLimit(const QString &html)
{
    return measureDepth(html, kMaxDepth) > kMaxDepth;
}

int HtmlDepthGuard::maxNestingDepth(const QString &html)
{
    return measureDepth(html, INT_MAX);
}

QString HtmlDepthGuard::decodeEntities(QStringView text)
{
    static const QRegularExpression entity(
        QStringLiteral("&(?:([a-zA-Z][a-zA-Z0-9]*)|#[xX]([0-9a-fA-F]+)|#(\\d+));"));
    if (!text.contains(u'&'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        QString replacement;
        if (match.hasCaptured(1)) {
            const QStringView name = match.capturedView(1);
            if (name == u"amp") replacement = QStringLiteral("&");
            else if (name == u"lt") replacement = QStringLiteral("<");
            else if (name == u"gt") replacement = QStringLiteral(">");
            else if (name == u"quot") replacement = QStringLiteral("\"");
            else if (name == u"apos") replacement = QStringLiteral("'");
            else if (name == u"nbsp") replacement = QStringLiteral(" ");
        } else {
            const bool hex = match.hasCaptured(2);
            const QStringView digits = hex ? match.capturedView(2) : match.capturedView(3);
            bool ok = false;
            const qulonglong value = digits.size() <= 12 ? digits.toULongLong(&ok, hex ? 16 : 10) : 0;
            if (ok && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                const char32_t codePoint = char32_t(value);
                replacement = QString::fromUcs4(&codePoint, 1);
            }
        }
        out += replacement.isNull() ? match.capturedView(0).toString() : replacement;
    }
    out += text.mid(last);
    return out;
}

QString HtmlDepthGuard::plainText(const QString &html)
{
    QString out;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lt = html.indexOf(u'<', pos);
        if (lt < 0) {
            out += decodeEntities(QStringView(html).mid(pos));
            break;
        }
        out += decodeEntities(QStringView(html).mid(pos, lt - pos));
        const TagScan scan = scanTag(html, lt);
        if (!scan.markup && scan.name == 0)
            out += u'<';
        else if (!scan.markup && isLineBreakName(scan.name))
            out += u'\n';
        pos = qMax(scan.end, lt + 1);
    }
    return tidy(out);
}

QString HtmlDepthGuard::plainTextEscaped(const QString &html)
{
    QString text = plainText(html);
    if (text.trimmed().isEmpty())
        return {};
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}
