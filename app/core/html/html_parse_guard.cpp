#include "core/html/html_parse_guard.h"

#include "core/html/html_source_scan.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Inserted after a renamed "svg" or "math": letters and hyphens only, so it stays part of
// whatever name or value it stands in and changes no tokenizer state.
constexpr char kMark[] = "-lettra-foreign";
constexpr qsizetype kMarkSize = qsizetype(sizeof(kMark) - 1);

// White space inside tags (a carriage return reaches the tokenizer as a line feed).
bool isTagSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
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

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether every tag the tokenizer could read in `source` ends within `span` bytes of its "<"
// ("<" and a letter, or "</" and a letter, wherever it stands: in comments and raw text too, so
// more tags than the tokenizer reads, never fewer). Inside a tag the tokenizer's states are
// followed, so a ">" in a quoted value does not end it. This reads each tag's bytes once and
// nothing else, where HtmlSourceScanner follows comments, raw text and foreign content: bodies
// whose tags are all short (nearly all) skip that scan. False when some tag is longer, or when
// the check would read much more than the source (many "<" inside long tags).
bool everyTagWithin(QByteArrayView source, qsizetype span)
{
    enum class State { Name, BeforeAttribute, AttributeName, AfterAttributeName, BeforeValue, Quoted, Unquoted,
                       AfterQuoted, SelfClosing };
    const char *data = source.data();
    const qsizetype n = source.size();
    qsizetype budget = 2 * n + 4096;
    for (qsizetype lt = 0; lt < n; ++lt) {
        const void *found = std::memchr(data + lt, '<', size_t(n - lt));
        if (!found)
            return true;
        lt = static_cast<const char *>(found) - data;
        qsizetype i = lt + 1;
        if (i < n && data[i] == '/')
            ++i;
        if (i >= n || !isAsciiLetter(data[i]))
            continue;
        const qsizetype limit = std::min(n, lt + span);  // the ">" stands before it
        State state = State::Name;
        char quote = 0;
        bool ended = false;
        for (++i; i < limit && !ended; ++i) {
            const char c = data[i];
            const bool space = isTagSpace(c);
            // A state that reconsumes the character goes round again.
            for (bool again = true; again;) {
                again = false;
                switch (state) {
                case State::Name:
                    if (space)
                        state = State::BeforeAttribute;
                    else if (c == '/')
                        state = State::SelfClosing;
                    else if (c == '>')
                        ended = true;
                    break;
                case State::BeforeAttribute:
                    if (c == '/')
                        state = State::SelfClosing;
                    else if (c == '>')
                        ended = true;
                    else if (!space)
                        state = State::AttributeName;
                    break;
                case State::AttributeName:
                    if (space)
                        state = State::AfterAttributeName;
                    else if (c == '/')
                        state = State::SelfClosing;
                    else if (c == '>')
                        ended = true;
                    else if (c == '=')
                        state = State::BeforeValue;
                    break;
                case State::AfterAttributeName:
                    if (c == '/')
                        state = State::SelfClosing;
                    else if (c == '=')
                        state = State::BeforeValue;
                    else if (c == '>')
                        ended = true;
                    else if (!space)
                        state = State::AttributeName;
                    break;
                case State::BeforeValue:
                    if (c == '"' || c == '\'') {
                        quote = c;
                        state = State::Quoted;
                    } else if (c == '>') {
                        ended = true;
                    } else if (!space) {
                        state = State::Unquoted;
                    }
                    break;
                case State::Quoted:
                    if (c == quote) {
                        state = State::AfterQuoted;
                    } else {
                        // Most of a tag's bytes are in its quoted values (styles, addresses):
                        // straight to the closing quote, or to the end of the span.
                        const void *close = std::memchr(data + i + 1, quote, size_t(limit - i - 1));
                        i = close ? static_cast<const char *>(close) - data : limit - 1;
                        if (close)
                            state = State::AfterQuoted;
                    }
                    break;
                case State::Unquoted:
                    if (space)
                        state = State::BeforeAttribute;
                    else if (c == '>')
                        ended = true;
                    break;
                case State::AfterQuoted:
                    if (space) {
                        state = State::BeforeAttribute;
                    } else if (c == '/') {
                        state = State::SelfClosing;
                    } else if (c == '>') {
                        ended = true;
                    } else {
                        state = State::BeforeAttribute;
                        again = true;
                    }
                    break;
                case State::SelfClosing:
                    if (c == '>') {
                        ended = true;
                    } else {
                        state = State::BeforeAttribute;
                        again = true;
                    }
                    break;
                }
            }
        }
        budget -= i - lt;
        if ((!ended && limit < n) || budget < 0)
            return false;
    }
    return true;
}

// Where attributes past the bound stand in the tags the tokenizer reads: from the first one too
// many to the ">" that ends the tag (kept). An attribute takes at least two characters, so only
// longer tags are read for theirs.
QList<std::pair<qsizetype, qsizetype>> attributesPastTheBound(QByteArrayView source, QLatin1StringView context)
{
    QList<std::pair<qsizetype, qsizetype>> dropped;
    if (source.size() <= 2 * kMaxParsedAttributes || everyTagWithin(source, 2 * kMaxParsedAttributes))
        return dropped;
    Utf8SourceScanner scanner(source, context);
    Utf8SourceTag tag;
    while (scanner.next(tag)) {
        if (tag.end - tag.start <= 2 * kMaxParsedAttributes)
            continue;
        const QList<Utf8SourceAttribute> attributes = htmlSourceAttributes(source, tag);
        if (attributes.size() > kMaxParsedAttributes)
            dropped.append({attributes.at(kMaxParsedAttributes).name.data() - source.data(), tag.end - 1});
    }
    return dropped;
}

// Names whose start tag makes the tokenizer read raw text (or RCDATA, script data, plaintext)
// when the tree builder makes an HTML element of it. Inside foreign content it makes an SVG or
// MathML element and the tokenizer goes on reading markup.
bool startsRawText(QByteArrayView name)
{
    for (const char *candidate : {"style", "script", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                                  "plaintext"}) {
        const qsizetype size = qsizetype(std::strlen(candidate));
        if (name.size() != size)
            continue;
        bool same = true;
        for (qsizetype k = 0; same && k < size; ++k)
            same = lowerAscii(name[k]) == candidate[k];
        if (same)
            return true;
    }
    return false;
}

// One change of the source: [from, to) replaced by `text`.
struct SourceEdit {
    qsizetype from = 0;
    qsizetype to = 0;
    QByteArray text;
    enum Kind : quint8 { DropAttributes, RenameForeign, ForeignContent } kind = DropAttributes;
};

// What keeps the parser (which reads no foreign content) reading the source as a browser does
// inside svg and math (see HtmlSourceScanner): the start tags of raw-text elements read there are
// renamed like svg and math, so the tokenizer does not take what follows for raw text, and a
// CDATA section there becomes its text.
void foreignContentEdits(QByteArrayView source, QLatin1StringView context, std::vector<SourceEdit> &edits)
{
    Utf8SourceScanner scanner(source, context);
    Utf8SourceTag tag;
    while (scanner.next(tag)) {
        if (tag.foreign && startsRawText(tag.name)) {
            const qsizetype at = tag.name.data() - source.data() + tag.name.size();
            edits.push_back({at, at, QByteArray(kMark, kMarkSize), SourceEdit::ForeignContent});
        }
    }
    // An svg or math element that a browser ends (a tag breaking out of foreign content, or a
    // self-closing start tag) gets its end tag, which the parser reads for the renamed element.
    for (const Utf8SourceScanner::RootEnd &end : scanner.foreignRootEnds()) {
        QByteArray text = end.svg ? QByteArray("</svg") : QByteArray("</math");
        text.append(kMark, kMarkSize);
        text.append('>');
        edits.push_back({end.at, end.at, std::move(text), SourceEdit::ForeignContent});
    }
    for (const auto &[from, to] : scanner.foreignCdata()) {
        // The text between "<![CDATA[" and "]]>", written as text: nothing in it is markup.
        QByteArrayView inner = source.sliced(from + 9, to - from - 9);
        if (inner.endsWith("]]>"))
            inner.chop(3);
        QByteArray text;
        text.reserve(inner.size() + 16);
        for (const char c : inner) {
            if (c == '&')
                text.append("&amp;");
            else if (c == '<')
                text.append("&lt;");
            else
                text.append(c);
        }
        // Never empty: the "<" before the section must not join what follows into a tag.
        if (text.isEmpty())
            text = " ";
        edits.push_back({from, to, std::move(text), SourceEdit::ForeignContent});
    }
}

// Drops the attributes past the bound, renames every foreign tag outside what is dropped and
// keeps the tokenizer reading foreign content as markup.
GuardedHtml guard(QByteArrayView source, QLatin1StringView context)
{
    GuardedHtml result;
    const qsizetype n = source.size();
    const char *data = source.data();
    std::vector<SourceEdit> edits;
    for (const auto &[from, to] : attributesPastTheBound(source, context))
        edits.push_back({from, to, {}, SourceEdit::DropAttributes});
    bool foreign = false;
    for (qsizetype i = 0; i < n;) {
        const void *found = std::memchr(data + i, '<', size_t(n - i));
        if (!found)
            break;
        i = static_cast<const char *>(found) - data;
        if (const qsizetype length = foreignTagAt(source, i)) {
            edits.push_back({i + length, i + length, QByteArray(kMark, kMarkSize), SourceEdit::RenameForeign});
            foreign = true;
        }
        ++i;
    }
    if (foreign)
        foreignContentEdits(source, context, edits);
    if (edits.empty())
        return result;
    std::stable_sort(edits.begin(), edits.end(),
                     [](const SourceEdit &a, const SourceEdit &b) { return a.from < b.from; });
    QByteArray out;
    out.reserve(n + 64);
    qsizetype copied = 0;
    for (const SourceEdit &edit : edits) {
        if (edit.from < copied)
            continue;  // inside what an earlier edit replaced
        out.append(source.sliced(copied, edit.from - copied));
        out.append(edit.text);
        copied = edit.to;
        if (edit.kind == SourceEdit::DropAttributes)
            result.droppedAttributes = true;
        else
            result.renamedForeign = true;
    }
    out.append(source.sliced(copied));
    result.changed = true;
    result.bytes = std::move(out);
    return result;
}

} // namespace

GuardedHtml guardHtmlForParser(QByteArrayView utf8, QLatin1StringView context)
{
    return guard(utf8, context);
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
