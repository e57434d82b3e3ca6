#include "core/html/html_parse_guard.h"

#include "core/html/html_source_scan.h"

#include <cstring>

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

// Where attributes past the bound stand in the tags the tokenizer reads: from the first one too
// many to the ">" that ends the tag (kept). An attribute takes at least two characters, so only
// longer tags are read for theirs.
QList<std::pair<qsizetype, qsizetype>> attributesPastTheBound(QByteArrayView source, QLatin1StringView context)
{
    QList<std::pair<qsizetype, qsizetype>> dropped;
    if (source.size() <= 2 * kMaxParsedAttributes)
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

// Drops the attributes past the bound and renames every foreign tag outside what is dropped.
GuardedHtml guard(QByteArrayView source, QLatin1StringView context)
{
    GuardedHtml result;
    QByteArray out;
    qsizetype copied = 0;
    const qsizetype n = source.size();
    const char *data = source.data();
    const QList<std::pair<qsizetype, qsizetype>> dropped = attributesPastTheBound(source, context);
    auto begin = [&] {
        if (!result.changed) {
            result.changed = true;
            out.reserve(n + 64);
        }
    };
    qsizetype nextDrop = 0;
    qsizetype i = 0;
    while (i < n) {
        const void *found = std::memchr(data + i, '<', size_t(n - i));
        if (!found)
            break;
        i = static_cast<const char *>(found) - data;
        while (nextDrop < dropped.size() && dropped.at(nextDrop).first <= i) {
            const auto [from, to] = dropped.at(nextDrop++);
            begin();
            out.append(source.sliced(copied, from - copied));
            copied = to;
            result.droppedAttributes = true;
        }
        if (i < copied) {
            i = copied;
            continue;
        }
        if (const qsizetype length = foreignTagAt(source, i)) {
            begin();
            out.append(source.sliced(copied, i + length - copied));
            out.append(kMark, kMarkSize);
            copied = i + length;
            result.renamedForeign = true;
        }
        ++i;
    }
    for (; nextDrop < dropped.size(); ++nextDrop) {
        const auto [from, to] = dropped.at(nextDrop);
        begin();
        out.append(source.sliced(copied, from - copied));
        copied = to;
        result.droppedAttributes = true;
    }
    if (result.changed) {
        out.append(source.sliced(copied));
        result.bytes = std::move(out);
    }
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
