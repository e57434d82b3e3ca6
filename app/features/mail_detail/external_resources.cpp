/*
 * Finds the web addresses a mail's HTML refers to, in attributes, inline styles and style
 * elements, and decides which of them are held back. A scan first reads the style rules once into
 * a table that is then only read, and visits the elements in ranges on the thread pool, each range
 * with its own scanner and caches. The scanners emit events in document order, and a merge folds
 * these into one list keyed by address, adding up counts and tracking-pixel marks. The policy
 * works apart from the scan but resolves addresses through the same helper, so with the same base
 * URL both spell an address alike.
 */
#include "features/mail_detail/external_resources.h"

#include "core/html/html_dom.h"
#include "core/html/mail_html_prepass.h"
#include "core/util/pool_run.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/css_escapes.h"
#include "features/mail_detail/display_sanitizer.h"
#include "platform/async/work_pool.h"

#include <QHash>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <string_view>

// Stylesheet, Script and Frame fall outside this set: the scan lists them, but loadable() leaves
// them out.
bool isLoadableKind(ExternalResourceKind kind)
{
    return kind == ExternalResourceKind::Image || kind == ExternalResourceKind::CssImage
           || kind == ExternalResourceKind::Media || kind == ExternalResourceKind::Font;
}

QList<ExternalResource> ExternalResourceScan::loadable() const
{
    QList<ExternalResource> list;
    for (const ExternalResource &resource : resources) {
        if (isLoadableKind(resource.kind))
            list.append(resource);
    }
    return list;
}

// A base that is invalid or has no scheme becomes an empty QUrl. Its host is then empty too, so
// relative addresses stay unresolved and no host is treated as the mail's own.
QUrl parseBaseUrl(const QString &baseUrl)
{
    const QUrl base(baseUrl.trimmed());
    return base.isValid() && !base.scheme().isEmpty() ? base : QUrl();
}

std::optional<QUrl> resolveWebUrl(const QString &text, const QUrl &base)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QUrl url(trimmed);
    if (!url.isValid())
        return std::nullopt;
    // Without a usable base a relative address keeps its empty scheme and is turned away by the
    // scheme test below.
    if (url.scheme().isEmpty() && base.isValid() && !base.scheme().isEmpty())
        url = base.resolved(url);
    const QString scheme = url.scheme().toLower();
    if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    // The fragment is dropped so that "a.svg#x" and "a.svg#y" count as one resource.
    return url.adjusted(QUrl::RemoveFragment);
}

// Recognises by a character scan the simple addresses that need no QUrl, and returns the text
// unchanged, fragment included. Nothing returned means only that the form is not a plain one, not
// that the address is invalid. The text must be trimmed already: a leading blank fails the prefix
// test.
std::optional<QString> plainWebUrl(const QString &trimmed)
{
    const QStringView text(trimmed);
    qsizetype i = 0;
    if (text.startsWith(u"https://"))
        i = 8;
    else if (text.startsWith(u"http://"))
        i = 7;
    else
        return std::nullopt;
    // The host: lower-case labels, the last one starting with a letter (never an IP address,
    // which QUrl rewrites).
    // Labels start and end with a letter or digit.
    auto alnum = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    // Start of the current host label. After the loop it marks the last label, such as "com" in
    // "cdn.example.com", and `i` stands on the first character after the host.
    qsizetype labelStart = i;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'.') {
            // Refuses an empty label, as in "a..b", and one that ends in a hyphen, as in "a-.b".
            if (i == labelStart || !alnum(text[i - 1].unicode()))
                return std::nullopt;
            labelStart = i + 1;
        } else if (!alnum(c) && c != u'-') {
            break;
        } else if (i == labelStart && c == u'-') {
            return std::nullopt;
        }
    }
    // The order of the tests matters: `labelStart >= i` catches an empty host and a trailing dot
    // before the last label is indexed.
    if (labelStart >= i || !alnum(text[i - 1].unicode()) || !(text[labelStart] >= u'a' && text[labelStart] <= u'z'))
        return std::nullopt;
    if (i < text.size() && text[i] != u'/' && text[i] != u'?' && text[i] != u'#')
        return std::nullopt;  // a port, a user or another character QUrl may rewrite
    bool fragment = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            continue;
        // Characters outside this list, such as "%", a blank, a quote or a non-ASCII letter, send
        // the address back as not plain.
        switch (c) {
        case u'-': case u'.': case u'_': case u'~': case u'/': case u'?': case u'=': case u'&':
        case u':': case u'+': case u',': case u';': case u'!': case u'$': case u'*': case u'@':
            continue;
        case u'#':
            // A second "#" is refused; the first one is let through and stays in the result.
            if (fragment)
                return std::nullopt;
            fragment = true;
            continue;
        default:
            return std::nullopt;
        }
    }
    return trimmed;
}

namespace {

// The one spelling used as the key for an address, both in the scan's merge and in the policy's
// lookups. Changing the encoding here changes which addresses compare equal.
QString urlText(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded);
}

// ---- CSS pieces used for sizing -------------------------------------------------------

struct CssRule {
    QStringList selectors;
    QHash<QString, QString> declarations;
    // Position among the rules kept from one style text, counted from 0; rules that are skipped
    // leave no gap.
    int order = 0;
};

// One step of a selector, such as "td.logo". An invalid compound stays in its selector so that the
// combinators still line up, and it matches no element.
struct SimpleCompound {
    bool valid = true;
    QString tag;  // empty or "*": any
    QStringList classes;
    QStringList ids;
};

// A selector cut at its blanks and ">" signs. "div > p a" gives the compounds div, p, a and the
// child flags true, false.
struct ParsedSelector {
    QList<SimpleCompound> compounds;
    // One entry fewer than `compounds`: entry i tells whether compound i + 1 must be a direct
    // child of compound i (true) or may be any descendant (false).
    QList<bool> childCombinators;  // between consecutive compounds
    // 10000 for an id, 100 for a class and 1 for a compound that starts with neither, added over
    // the compounds: "table.hero #logo" gives 101 + 10000 = 10101.
    int specificity = 0;
};

// Whether `text` holds `needle` (ASCII, in lower case) in any case, as QStringView::contains
// with Qt::CaseInsensitive answers. ASCII text, nearly every style, is compared lowered in place;
// a text with other characters (some fold to ASCII letters) takes Qt's search, which folds
// every character it reads.
bool containsFolded(QStringView text, QLatin1StringView needle)
{
    // One pass: a match among ASCII letters is a match whatever else the text holds; without one,
    // a text with other characters takes Qt's answer.
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    const qsizetype length = needle.size();
    // The needle must not be empty, as its first character is read here without a check.
    const char16_t first = char16_t(needle[0].unicode() | 0x20);
    // Collects the bits of the characters read. After a full pass it is 0x80 or more exactly when
    // a character outside ASCII was among them.
    char16_t any = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = chars[i];
        any |= c;
        // Upper and lower case of a letter differ in 0x20 alone: a quick look before the full one.
        if ((c | 0x20) != first || i + length > size)
            continue;
        qsizetype k = 0;
        for (; k < length; ++k) {
            const char16_t d = chars[i + k];
            if ((d >= u'A' && d <= u'Z' ? char16_t(d + 0x20) : d) != char16_t(needle[k].unicode()))
                break;
        }
        if (k == length)
            return true;
    }
    if (any >= 0x80)
        return text.contains(needle, Qt::CaseInsensitive);
    return false;
}

// A half-open stretch of a CSS text: `start` belongs to it, `end` does not.
struct Range {
    qsizetype start;
    qsizetype end;
    bool contains(qsizetype p) const { return start <= p && p < end; }
};

// Splits a declaration block at the semicolons that stand outside quotes and parentheses. In
// "background:url(data:a;b);width:1px" the first semicolon is part of the address, so two
// declarations result. Names come out in lower case, and a later declaration replaces an earlier
// one of the same name.
QHash<QString, QString> parseDeclarations(QStringView text)
{
    QHash<QString, QString> result;
    static const QRegularExpression important(QStringLiteral("\\s*!important\\s*$"),
                                              QRegularExpression::CaseInsensitiveOption);
    auto take = [&](QStringView piece) {
        const qsizetype colon = piece.indexOf(u':');
        // Drops a piece without a colon or with nothing before it, such as the empty piece after a
        // final semicolon.
        if (colon <= 0)
            return;
        const QString name = piece.left(colon).trimmed().toString().toLower();
        QString value = piece.mid(colon + 1).trimmed().toString();
        // Most values hold no "!", so this cheap look spares them the expression.
        if (value.contains(u'!')) {
            value.remove(important);
            value = value.trimmed();
        }
        if (!name.isEmpty() && !value.isEmpty())
            result.insert(name, value);
    };
    // Holds the quote character that opened the current string, or null outside strings. Only the
    // same character closes it, so an apostrophe inside double quotes changes nothing.
    QChar quote;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            // A stray ")" must not take the depth below zero, or later semicolons would no longer
            // split.
            depth = qMax(0, depth - 1);
        } else if (c == u';' && depth == 0) {
            take(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The last declaration needs no semicolon after it.
    take(text.mid(start));
    return result;
}

// Whether `name` (ASCII, in lower case) may stand as a property's name in `block`: in any case,
// after the block's start or a ";" and before a ":", blanks between. Every declaration
// parseDeclarations reads under that name is found (it may find more: a name inside quotes).
bool declaresProperty(QStringView block, QLatin1StringView name)
{
    const char16_t *chars = block.utf16();
    const qsizetype size = block.size();
    const qsizetype length = name.size();
    for (qsizetype i = 0; i + length <= size; ++i) {
        if ((chars[i] | 0x20) != char16_t(name[0].unicode()))
            continue;
        qsizetype k = 1;
        while (k < length && (chars[i + k] | 0x20) == char16_t(name[k].unicode()))
            ++k;
        if (k < length)
            continue;
        // Going back over blanks must reach a semicolon or the start of the block. In
        // "min-width:5px" it meets the hyphen, so "width" is not taken for a property there.
        qsizetype before = i - 1;
        while (before >= 0 && QChar(chars[before]).isSpace())
            --before;
        if (before >= 0 && chars[before] != u';')
            continue;
        qsizetype after = i + length;
        while (after < size && QChar(chars[after]).isSpace())
            ++after;
        if (after < size && chars[after] == u':')
            return true;
    }
    return false;
}

// Reads a style text into rules, keeping those that may set a width or height or that hold a
// url(). Rules nested in an at-rule such as @media come out as ordinary rules, whatever their
// condition. A blank text, or one over 131072 characters, gives no rules.
QList<CssRule> parseCssRules(const QString &css)
{
    QList<CssRule> rules;
    if (css.trimmed().isEmpty() || css.size() > 131072)
        return rules;
    static const QRegularExpression comments(QStringLiteral("/\\*[\\s\\S]*?\\*/"));
    QString text = css;
    if (text.contains(QLatin1StringView("/*")))
        text.remove(comments);
    // The rules are the matches of "([^{}]+)\{([^{}]*)\}" one after another, found here without
    // the expression: a prelude is a run without braces before "{", the block the run up to the
    // next brace when that is "}". (A text with surrogates takes the expression, which never
    // matches across a lone one.)
    const bool surrogates = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    static const QRegularExpression blockForm(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    QRegularExpressionMatchIterator matches;
    if (surrogates)
        matches = blockForm.globalMatch(text);
    // The preludes and blocks handed out below are views into `text`, so `text` must not change
    // from here on.
    const QStringView view(text);
    qsizetype from = 0;
    // The next rule from `from`: the prelude and the block; false when there is none.
    auto nextRule = [&](QStringView &prelude, QStringView &block) {
        if (surrogates) {
            if (!matches.hasNext())
                return false;
            const QRegularExpressionMatch match = matches.next();
            prelude = view.sliced(match.capturedStart(1), match.capturedLength(1));
            block = view.sliced(match.capturedStart(2), match.capturedLength(2));
            return true;
        }
        const auto nextBrace = [&view](qsizetype at) {
            while (at < view.size() && view.at(at) != u'{' && view.at(at) != u'}')
                ++at;
            return at;
        };
        // Traced on "@media x{.p{width:1px}}": the first "{" is followed by another "{", so the
        // search restarts behind it and finds the prelude ".p" with the block "width:1px". The "}"
        // left at the end has no prelude and is stepped over.
        while (from < view.size()) {
            const qsizetype open = nextBrace(from);
            if (open >= view.size())
                return false;
            if (open == from || view.at(open) == u'}') {
                from = open + 1;  // no prelude before this brace
                continue;
            }
            const qsizetype close = nextBrace(open + 1);
            // A block that is not closed before the end of the text is no rule.
            if (close >= view.size())
                return false;
            if (view.at(close) == u'{') {
                from = open + 1;  // the block holds a brace: a rule may start after the "{"
                continue;
            }
            prelude = view.sliced(from, open - from);
            block = view.sliced(open + 1, close - open - 1);
            from = close + 1;
            return true;
        }
        return false;
    };
    int counted = 0;  // the first 512 rules are read, kept or not
    QStringView preludeText;
    QStringView block;
    while (counted < 512 && nextRule(preludeText, block)) {
        const QString prelude = preludeText.trimmed().toString();
        // At-rules with a plain block, such as @font-face, are passed over here and do not use up
        // the limit of 512.
        if (prelude.isEmpty() || prelude.startsWith(u'@'))
            continue;
        ++counted;
        // The scan reads sizes and background images only: a block naming neither is not kept,
        // and its declarations are not read into a table.
        if (!containsFolded(block, QLatin1StringView("url(")) && !declaresProperty(block, QLatin1StringView("width"))
            && !declaresProperty(block, QLatin1StringView("height")))
            continue;
        QHash<QString, QString> declarations = parseDeclarations(block);
        if (declarations.isEmpty())
            continue;
        QStringList selectors;
        for (const QString &piece : prelude.split(u',')) {
            const QString trimmed = piece.trimmed();
            if (!trimmed.isEmpty())
                selectors.append(trimmed);
        }
        if (selectors.isEmpty())
            continue;
        rules.append({selectors, declarations, int(rules.size())});
    }
    return rules;
}

// A CSS length in pixels: "1px" gives 1, "0" needs no unit, and "50%", "auto", "2em" or an empty
// text give nothing. Nothing means unknown, which callers must keep apart from zero.
std::optional<double> cssLength(const QString &raw)
{
    static const QRegularExpression important(QStringLiteral("!important$"));
    static const QRegularExpression px(QStringLiteral("^(-?[0-9]*\\.?[0-9]+)\\s*px$"));
    QString value = raw.trimmed().toLower();
    value.remove(important);
    value = value.trimmed();
    if (value == u"0")
        return 0.0;
    const QRegularExpressionMatch match = px.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    return match.capturedView(1).toDouble();
}

// The looser form used in width and height attributes, where "1", " 1 " and "1px" all give 1. A
// percentage or a negative number gives nothing.
std::optional<double> pxAttribute(const QString &raw)
{
    static const QRegularExpression px(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)\\s*(?:px)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = px.match(raw);
    if (!match.hasMatch())
        return std::nullopt;
    return match.capturedView(1).toDouble();
}

// The known pixel size of an element or rule; a dimension that could not be read stays unset.
struct Size {
    std::optional<double> width;
    std::optional<double> height;
    bool isTrackingPixel() const
    {
        // With neither dimension known nothing points to a tracking pixel. A missing size must not
        // count as a small one, or plain images without sizes would be marked.
        if (!width && !height)
            return false;
        // An unknown dimension does not speak against a small one: 1 by unknown passes, 2 by 2
        // passes, 600 by 1 does not.
        return (!width || *width <= 2) && (!height || *height <= 2);
    }
};

// A compound of the form: tag or "*" (optional), then ".class" and "#id" parts.
SimpleCompound parseSimpleCompound(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([a-zA-Z][a-zA-Z0-9-]*|\\*)?((?:[.#][A-Za-z0-9_-]+)*)$"));
    SimpleCompound compound;
    const QRegularExpressionMatch match = form.match(text);
    // Text the form does not cover yields an invalid compound rather than an error, so
    // parseSelector can still append it in its place.
    if (!match.hasMatch()) {
        compound.valid = false;
        return compound;
    }
    compound.tag = match.captured(1);
    static const QRegularExpression part(QStringLiteral("[.#][A-Za-z0-9_-]+"));
    // For "td.a#b" the second capture is ".a#b", which is cut into the class "a" and the id "b".
    auto it = part.globalMatch(match.capturedView(2));
    while (it.hasNext()) {
        const QString piece = it.next().captured(0);
        (piece.startsWith(u'.') ? compound.classes : compound.ids).append(piece.mid(1));
    }
    return compound;
}

// Parses one selector without commas; parseCssRules has already split the list. Nothing is
// returned for a selector with a pseudo-class, an attribute test or a sibling combinator, and
// callers then treat it as matching no element. A returned selector has at least one compound.
std::optional<ParsedSelector> parseSelector(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty() || text.contains(u':') || text.contains(u'[') || text.contains(u'+') || text.contains(u'~'))
        return std::nullopt;
    static const QRegularExpression aroundChild(QStringLiteral("\\s*>\\s*"));
    QString normalised = text;
    // Blanks are put around ">" so that "a>b" and "a > b" split into the same tokens.
    normalised.replace(aroundChild, QStringLiteral(" > "));
    ParsedSelector selector;
    bool pendingChild = false;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &token : normalised.split(blanks, Qt::SkipEmptyParts)) {
        if (token == u">") {
            // A ">" before the first compound has no left side and is ignored.
            pendingChild = !selector.compounds.isEmpty();
            continue;
        }
        // The flag is stored when the right-hand compound arrives, which keeps the list one
        // shorter than the compounds even when the selector ends in ">".
        if (!selector.compounds.isEmpty())
            selector.childCombinators.append(pendingChild);
        pendingChild = false;
        selector.compounds.append(parseSimpleCompound(token));
        selector.specificity += 10000 * int(token.count(u'#')) + 100 * int(token.count(u'.'));
        if (!token.startsWith(u'.') && !token.startsWith(u'#'))
            selector.specificity += 1;
    }
    if (selector.compounds.isEmpty())
        return std::nullopt;
    return selector;
}

QStringList classesOf(const HtmlNode *element)
{
    const QString value = element->attribute(u"class");
    return value.isEmpty() ? QStringList() : value.simplified().split(u' ', Qt::SkipEmptyParts);
}

// The tag is compared in any case, ids and classes exactly. Each id and class the compound names
// must be present, and an empty tag or "*" accepts any element.
bool compoundMatches(const SimpleCompound &compound, const HtmlNode *element)
{
    if (!compound.valid)
        return false;
    if (!compound.tag.isEmpty() && compound.tag != u"*" && compound.tag.compare(element->tagName(), Qt::CaseInsensitive) != 0)
        return false;
    if (!compound.ids.isEmpty()) {
        const QString id = element->attribute(u"id");
        for (const QString &wanted : compound.ids) {
            if (id != wanted)
                return false;
        }
    }
    if (!compound.classes.isEmpty()) {
        const QStringList classes = classesOf(element);
        for (const QString &wanted : compound.classes) {
            if (!classes.contains(wanted))
                return false;
        }
    }
    return true;
}

// Gives nullptr at the top of the tree or below a non-element node, which ends the climbs in
// matchesFrom.
const HtmlNode *parentElement(const HtmlNode *node)
{
    const HtmlNode *parent = node->parent();
    return parent && parent->isElement() ? parent : nullptr;
}

// Matches compounds 0 to `index` from right to left, with `element` standing for compound `index`.
// Success at index 0 means the whole left part was found among the ancestors.
bool matchesFrom(const ParsedSelector &selector, qsizetype index, const HtmlNode *element)
{
    if (!compoundMatches(selector.compounds.at(index), element))
        return false;
    if (index == 0)
        return true;
    if (selector.childCombinators.at(index - 1)) {
        const HtmlNode *parent = parentElement(element);
        return parent && matchesFrom(selector, index - 1, parent);
    }
    // Trying just the nearest matching ancestor would miss matches. For "a > b c" the nearest b
    // around c may lie inside another b, and only that outer one may be a child of a.
    for (const HtmlNode *ancestor = parentElement(element); ancestor; ancestor = parentElement(ancestor)) {
        if (matchesFrom(selector, index - 1, ancestor))
            return true;
    }
    return false;
}

// The selector must have a compound, which parseSelector ensures. Matching starts at the last one,
// since that describes the element itself.
bool selectorMatches(const ParsedSelector &selector, const HtmlNode *element)
{
    return matchesFrom(selector, selector.compounds.size() - 1, element);
}

// ---- the scan --------------------------------------------------------------------------

// Whether a tag name is "style" in any case (most names are answered by their length).
bool isStyleName(const QString &name)
{
    // A name of another length may still fold to it ("\u017F" folds to "s"), outside ASCII only.
    if (name.size() != 5 && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return false;
    return name.compare(u"style", Qt::CaseInsensitive) == 0;
}

// One finding of the scan, in document order: a resource to list (or count again), or only
// news that an already listed one is sized as a tracking pixel (`counted` false).
struct ScanEvent {
    QString url;
    QString host;
    ExternalResourceKind kind;
    // The alt text of an image. Unset when there is no alt attribute, which differs from an empty
    // one.
    std::optional<QString> label;
    bool tracking;
    bool counted;
};

// The rules of the style blocks, read once before the elements are visited.
struct ScanRules {
    // The kept rules of each style element, keyed by its node, so the table is useful only with
    // the same element list and while the tree lives.
    QHash<const HtmlNode *, QList<CssRule>> byStyle;
    QList<CssRule> sizing;  // only a width or a height makes a tracking pixel
    // Parsed selectors by their text. Unparsable ones are stored as nothing, so they are not tried
    // again.
    QHash<QString, std::optional<ParsedSelector>> selectors;
    QHash<QString, QList<int>> index;  // sizing rules by id, first class or tag of their last compounds
};

// Visits one range of the elements and collects its findings as events. The caches belong to one
// scanner, so scanners of different ranges can run at once without locks; what they share is the
// element list and the rules, and both are only read.
class Scanner {
public:
    // The elements and rules are kept by pointer and reference and must outlive the scanner. The
    // selector table is copied, because parsed() adds to it.
    Scanner(const QString &baseUrl, const QList<HtmlNode *> &elements, const ScanRules &rules)
        : _base(parseBaseUrl(baseUrl)),
          _baseHost(_base.host().toLower()),
          _elements(&elements),
          _rules(rules),
          _selectors(rules.selectors)
    {
    }

    // Reads the style blocks among `elements` and indexes their sizing rules.
    static ScanRules readRules(const QList<HtmlNode *> &elements)
    {
        ScanRules rules;
        for (const HtmlNode *element : elements) {
            if (isStyleName(element->tagName())) {
                // Escapes decoded: the scan reads the addresses a CSS parser would.
                QList<CssRule> parsedRules = parseCssRules(decodeCssEscapes(element->textContent()));
                for (const CssRule &rule : parsedRules) {
                    if (rule.declarations.contains(QStringLiteral("width"))
                        || rule.declarations.contains(QStringLiteral("height")))
                        rules.sizing.append(rule);
                }
                rules.byStyle.insert(element, std::move(parsedRules));
            }
        }
        // Each sizing rule is listed under the id, first class or tag of its selectors' last
        // compounds, so an element only tries the rules that could match it.
        for (int i = 0; i < rules.sizing.size(); ++i) {
            for (const QString &text : rules.sizing.at(i).selectors) {
                // Looked up by text first, so a selector repeated in several rules is parsed once.
                auto found = rules.selectors.find(text);
                if (found == rules.selectors.end())
                    found = rules.selectors.insert(text, parseSelector(text));
                if (!*found)
                    continue;
                const SimpleCompound &last = (*found)->compounds.last();
                // Stays empty for a last compound without id, class or named tag, such as "*".
                // candidateRules tries the rules under the empty key for each element.
                QString key;
                if (!last.ids.isEmpty())
                    key = u'#' + last.ids.first();
                else if (!last.classes.isEmpty())
                    key = u'.' + last.classes.first();
                else if (!last.tag.isEmpty() && last.tag != u"*")
                    key = last.tag.toLower();
                QList<int> &list = rules.index[key];
                // Two selectors of one rule may share a key, as in ".a, p .a". As `i` only grows,
                // a look at the last entry is enough to list the rule once.
                if (list.isEmpty() || list.last() != i)
                    list.append(i);
            }
        }
        return rules;
    }

    // Visits elements [from, to) of the list; returns their findings in order.
    std::vector<ScanEvent> visitRange(qsizetype from, qsizetype to)
    {
        for (qsizetype i = from; i < to; ++i)
            visit(_elements->at(i));
        return std::move(_events);
    }

    // The findings of all ranges, in order, as the list of resources.
    static ExternalResourceScan merge(const std::vector<std::vector<ScanEvent>> &ranges)
    {
        QList<ExternalResource> resources;
        // Address to position in `resources`. A position stays valid when the list grows, where a
        // pointer might not.
        QHash<QString, qsizetype> index;
        for (const std::vector<ScanEvent> &events : ranges) {
            for (const ScanEvent &event : events) {
                const auto found = index.constFind(event.url);
                if (found != index.constEnd()) {
                    ExternalResource &existing = resources[*found];
                    if (event.counted)
                        ++existing.count;
                    // One tiny use is enough, and a later large use does not take the mark back.
                    // Kind, host and label stay those of the first finding.
                    existing.trackingPixel = existing.trackingPixel || event.tracking;
                    continue;
                }
                // News about an address not yet listed is dropped, so an uncounted event must come
                // after the counted one for the same address.
                if (!event.counted)
                    continue;
                index.insert(event.url, resources.size());
                resources.append({event.url, event.host, event.kind, 1, event.label, event.tracking});
            }
        }
        return {resources};
    }

private:
    // The single way events are made. An address that resolveWebUrl turns away, an empty one
    // included, adds nothing, so callers need not check whether the attribute exists.
    void add(const QString &url, ExternalResourceKind kind, const std::optional<QString> &label = std::nullopt,
             bool tracking = false, bool countIt = true)
    {
        const std::optional<QUrl> resolved = resolveWebUrl(url, _base);
        if (!resolved)
            return;
        QString host = resolved->host().toLower();
        // Addresses on the base URL's own host are not external. Both sides are in lower case.
        if (!_baseHost.isEmpty() && host == _baseHost)
            return;
        _events.push_back({urlText(*resolved), std::move(host), kind, label, tracking, countIt});
    }

    // Finds the addresses in a style text, whose escapes the callers have decoded. `tracking`
    // applies to the url() values, not to imports.
    void scanCss(const QString &css, bool tracking)
    {
        static const QRegularExpression import(
            QStringLiteral("@import\\s+(?:url\\(\\s*)?(?:\"([^\"]*)\"|'([^']*)')"),
            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression fontFace(QStringLiteral("@font-face\\s*\\{"),
                                                 QRegularExpression::CaseInsensitiveOption);
        // The "@" test is needed as well, because an import may give its address as a quoted
        // string without url().
        if (!containsFolded(css, QLatin1StringView("url(")) && !css.contains(u'@'))
            return;
        QList<Range> imports;
        auto it = import.globalMatch(css);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            add(match.hasCaptured(1) ? match.captured(1) : match.captured(2), ExternalResourceKind::Stylesheet);
            // Remembered so that the url("...") inside an import is not listed a second time as an
            // image.
            imports.append({match.capturedStart(), match.capturedEnd()});
        }
        QList<Range> fonts;
        auto faces = fontFace.globalMatch(css);
        while (faces.hasNext()) {
            const QRegularExpressionMatch match = faces.next();
            // The font block runs to its closing brace, or to the end of the text when there is
            // none.
            const qsizetype close = css.indexOf(u'}', match.capturedEnd());
            fonts.append({match.capturedStart(), close < 0 ? css.size() : close});
        }
        // An address is sorted by where its "url(" begins: inside an import it is skipped, inside
        // a font block it is a font, elsewhere an image.
        forEachUrlValue(css, [&](qsizetype start, const QString &address) {
            for (const Range &range : imports) {
                if (range.contains(start))
                    return;
            }
            bool inFont = false;
            for (const Range &range : fonts)
                inFont = inFont || range.contains(start);
            add(address, inFont ? ExternalResourceKind::Font : ExternalResourceKind::CssImage, std::nullopt,
                tracking);
        });
    }

    // Calls `f` with the offset of each "url(" and its address, which may stand in double quotes,
    // single quotes or none. Blank addresses are left out.
    template<typename F>
    static void forEachUrlValue(const QString &css, F &&f)
    {
        static const QRegularExpression urlValue(
            QStringLiteral("url\\(\\s*(?:\"([^\"]*)\"|'([^']*)'|([^)\"'\\s]+))\\s*\\)"),
            QRegularExpression::CaseInsensitiveOption);
        auto it = urlValue.globalMatch(css);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            QString address;
            for (int group = 1; group <= 3; ++group) {
                if (match.hasCaptured(group))
                    address = match.captured(group);
            }
            if (!address.trimmed().isEmpty())
                f(match.capturedStart(), address);
        }
    }

    // Positions in `_rules.sizing` of the rules whose last compound could fit this element. It
    // only narrows the search; computed() still matches the full selectors.
    QList<int> candidateRules(const HtmlNode *element) const
    {
        QList<int> candidates = _rules.index.value(QString());
        candidates += _rules.index.value(element->tagName().toLower());
        const QString id = element->attribute(u"id");
        if (!id.isEmpty())
            candidates += _rules.index.value(u'#' + id);
        for (const QString &name : classesOf(element))
            candidates += _rules.index.value(u'.' + name);
        // A rule for ".a, .b" is found twice by an element with both classes. Sorting brings the
        // duplicates together for unique() and restores the order of the rules.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        return candidates;
    }

    // The declarations the sizing rules give this element, worked out once per scanner. The
    // reference points into the cache, so use it before the next call that may insert there.
    const QHash<QString, QString> &computed(const HtmlNode *element)
    {
        auto found = _computed.find(element);
        if (found != _computed.end())
            return *found;
        QHash<QString, std::pair<int, int>> winning;  // property -> (specificity, order)
        QHash<QString, QString> values;
        for (int index : candidateRules(element)) {
            const CssRule &rule = _rules.sizing.at(index);
            // Stays -1 when none of the rule's selectors match. Otherwise the most specific
            // matching one counts for the whole rule.
            int specificity = -1;
            for (const QString &text : rule.selectors) {
                const std::optional<ParsedSelector> &selector = parsed(text);
                if (selector && selectorMatches(*selector, element))
                    specificity = qMax(specificity, selector->specificity);
            }
            if (specificity < 0)
                continue;
            for (auto it = rule.declarations.constBegin(); it != rule.declarations.constEnd(); ++it) {
                const auto current = winning.constFind(it.key());
                if (current == winning.constEnd() || specificity > current->first
                    || (specificity == current->first && rule.order >= current->second)) {
                    winning.insert(it.key(), {specificity, rule.order});
                    values.insert(it.key(), it.value());
                }
            }
        }
        return *_computed.insert(element, values);
    }

    // Also serves selectors that readRules did not parse, as those of rules with a background but
    // no size. The returned reference holds until the next insertion.
    const std::optional<ParsedSelector> &parsed(const QString &text)
    {
        auto found = _selectors.find(text);
        if (found == _selectors.end())
            found = _selectors.insert(text, parseSelector(text));
        return *found;
    }

    // Each dimension is looked up on its own: inline style first, then style rules, then the
    // attribute. For width="600" height="1" style="width:1px" the result is 1 by 1, a tracking
    // pixel.
    Size sizeOf(const HtmlNode *element)
    {
        auto found = _sizes.constFind(element);
        if (found != _sizes.constEnd())
            return *found;
        const QHash<QString, QString> inline_ = parseDeclarations(decodeCssEscapes(element->attribute(u"style")));
        auto dimension = [&](const QString &name) -> std::optional<double> {
            // A value that is no pixel length falls through to the next source, so
            // style="width:auto" with width="1" gives 1.
            if (inline_.contains(name))
                if (auto value = cssLength(inline_.value(name)))
                    return value;
            // Without sizing rules the matching and its cache are skipped altogether.
            if (!_rules.sizing.isEmpty()) {
                const QHash<QString, QString> &rules = computed(element);
                if (rules.contains(name))
                    if (auto value = cssLength(rules.value(name)))
                        return value;
            }
            if (element->hasAttribute(name))
                return pxAttribute(element->attribute(name));
            return std::nullopt;
        };
        const Size size{dimension(QStringLiteral("width")), dimension(QStringLiteral("height"))};
        _sizes.insert(element, size);
        return size;
    }

    // Emits the events of one element: first its style attribute, then its background attribute,
    // then what its tag names. The merge keeps the first kind and label of an address, so this
    // order shows in the result.
    void visit(const HtmlNode *element)
    {
        // Without attributes only a style element's text can name a resource.
        if (element->attributes().isEmpty() && !isStyleName(element->tagName()))
            return;
        const QString &name = element->tagName();
        const bool lower = std::none_of(name.begin(), name.end(), [](QChar c) { return c.isUpper(); });
        const QString tag = lower ? name : name.toLower();
        // Compared in place with the names below (a QString's comparison with a literal first
        // measures the literal, out of line).
        const std::u16string_view tagView(QStringView(tag).utf16(), size_t(tag.size()));
        const QString style = decodeCssEscapes(element->attribute(u"style"));
        // Whether the element is a tracking pixel only matters when it names a resource: its
        // source, its background attribute, or a url() in its style (which names none without
        // "url(" in some case; such a style makes it a candidate with "background" or "url(").
        const bool styleLoads = containsFolded(style, QLatin1StringView("url("))
                                && (style.contains(u"background") || style.contains(u"url("));
        // sizeOf may match style rules against the ancestors, so it runs only for elements that
        // can use the answer.
        const bool candidate = tagView == u"img" || element->hasAttribute(u"background") || styleLoads;
        const bool tracking = candidate && sizeOf(element).isTrackingPixel();
        if (!style.isEmpty())
            scanCss(style, tracking);
        if (element->hasAttribute(u"background"))
            add(element->attribute(u"background"), ExternalResourceKind::CssImage, std::nullopt, tracking);
        if (tagView == u"img") {
            std::optional<QString> label;
            // Tested separately so that an empty alt text is kept apart from a missing one.
            if (element->hasAttribute(u"alt"))
                label = element->attribute(u"alt");
            add(element->attribute(u"src"), ExternalResourceKind::Image, label, tracking);
        } else if (tagView == u"link") {
            static const QRegularExpression blanks(QStringLiteral("\\s+"));
            // rel is a list of words: "alternate stylesheet" counts, "preload" does not.
            if (element->attribute(u"rel").toLower().split(blanks).contains(QStringLiteral("stylesheet")))
                add(element->attribute(u"href"), ExternalResourceKind::Stylesheet);
        } else if (tagView == u"script") {
            add(element->attribute(u"src"), ExternalResourceKind::Script);
        } else if (tagView == u"video") {
            add(element->attribute(u"src"), ExternalResourceKind::Media);
            // The poster is an address of its own, so a video with both attributes gives two
            // findings.
            add(element->attribute(u"poster"), ExternalResourceKind::Media);
        } else if (tagView == u"audio" || tagView == u"source" || tagView == u"track") {
            add(element->attribute(u"src"), ExternalResourceKind::Media);
        } else if (tagView == u"iframe" || tagView == u"frame") {
            add(element->attribute(u"src"), ExternalResourceKind::Frame);
        } else if (tagView == u"style") {
            scanCss(decodeCssEscapes(element->textContent()), false);
            // Must follow scanCss, which emits the counted events for these addresses; the merge
            // ignores uncounted ones that come first.
            upgradeBackgrounds(_rules.byStyle.value(element));
        }
    }

    // A background from a style block was counted when the block's text was scanned; here it
    // only learns whether the rule sizes it as a tracking pixel.
    void upgradeBackgrounds(const QList<CssRule> &rules)
    {
        for (const CssRule &rule : rules) {
            QStringList urls;
            for (const char16_t *property : {u"background", u"background-image"}) {
                forEachUrlValue(rule.declarations.value(QString::fromUtf16(property)),
                                [&](qsizetype, const QString &address) { urls.append(address); });
            }
            if (urls.isEmpty())
                continue;
            // The rule's own size is tried first. When it is already tiny, the search through the
            // elements is not needed.
            bool tracking = Size{cssLength(rule.declarations.value(QStringLiteral("width"))),
                                 cssLength(rule.declarations.value(QStringLiteral("height")))}
                                .isTrackingPixel();
            // Goes over the whole list and not just this scanner's range, since the matching
            // element may be in another one. For ".p{background:url(t.gif)}" and a td of class p
            // with width="1" height="1", the rule has no size, but the td does, so the address is
            // marked.
            for (qsizetype i = 0; !tracking && i < _elements->size(); ++i) {
                const HtmlNode *element = _elements->at(i);
                bool matched = false;
                for (const QString &text : rule.selectors) {
                    const std::optional<ParsedSelector> &selector = parsed(text);
                    matched = matched || (selector && selectorMatches(*selector, element));
                }
                tracking = matched && sizeOf(element).isTrackingPixel();
            }
            for (const QString &url : urls)
                add(url, ExternalResourceKind::CssImage, std::nullopt, tracking, false);
        }
    }

    QUrl _base;
    // Derived from `_base` in the constructor. Members are initialised in the order of
    // declaration, so it has to stay below `_base`. Empty without a usable base.
    QString _baseHost;
    const QList<HtmlNode *> *_elements;
    const ScanRules &_rules;
    QHash<QString, std::optional<ParsedSelector>> _selectors;  // the rules' and those met since
    std::vector<ScanEvent> _events;
    // Filled by sizeOf and keyed by node; upgradeBackgrounds may ask for the same element once per
    // rule.
    QHash<const HtmlNode *, Size> _sizes;
    QHash<const HtmlNode *, QHash<QString, QString>> _computed;
};

} // namespace

// Parses the HTML and scans it. A blank text, or one the prepass finds too deeply nested, gives an
// empty result. The findings hold strings and no nodes, so the document can go when this returns.
ExternalResourceScan scanExternalResources(const QString &html, const QString &baseUrl)
{
    if (html.trimmed().isEmpty())
        return {};
    const MailHtmlPrepass prepass = prepassMailHtml(html, HtmlDepthGuard::kMaxDepth);
    if (prepass.tooDeep)
        return {};
    const auto document = HtmlDocument::parseFragment(prepass.fragment, QStringLiteral("body"),
                                                      kMailParseBudget);
    return scanExternalResources(*document, baseUrl);
}

ExternalResourceScan scanExternalResources(const HtmlDocument &fragment, const QString &baseUrl)
{
    return scanExternalResources(fragment.root()->descendantElements(), baseUrl);
}

ExternalResourceScan scanExternalResources(const QList<HtmlNode *> &elements, const QString &baseUrl)
{
    // Read before the ranges start, because a style element may stand after the elements it sizes
    // and in another range. It must outlive the scanners, which refer to it.
    const ScanRules rules = Scanner::readRules(elements);
    // Large bodies are visited in ranges on the thread pool (the tree is only read); the
    // findings are joined in document order, so the list is the one a single pass gives.
    constexpr qsizetype kMinRange = 500;
    // 1300 elements give 1300 / 500 = 2 ranges. Fewer than 500 give 0, raised to 1. The thread
    // count caps the number and must be at least 1 for std::clamp.
    const qsizetype ranges =
        std::clamp<qsizetype>(elements.size() / kMinRange, 1, workPool()->maxThreadCount());
    // One slot per range, sized beforehand, so each task writes to its own and the order of the
    // slots is the document's.
    std::vector<std::vector<ScanEvent>> found(static_cast<size_t>(ranges));
    auto visit = [&](size_t k) {
        Scanner scanner(baseUrl, elements, rules);
        // The end of one range is computed like the start of the next, so none is skipped or
        // visited twice. 1700 elements in 3 ranges split at 566 and 1133.
        found[k] = scanner.visitRange(elements.size() * qsizetype(k) / ranges,
                                      elements.size() * qsizetype(k + 1) / ranges);
    };
    // The merge below reads all slots and the tasks use locals by reference, so this relies on
    // every range being finished when the call returns.
    runOnPool(ranges, [&](qsizetype k) { visit(size_t(k)); });
    return Scanner::merge(found);
}

// Groups appear in the order their hosts are first met, and resources keep their order within a
// group. Hosts are compared as they stand; the scan supplies them in lower case.
QList<ExternalResourceDomainGroup> groupExternalResourcesByDomain(const QList<ExternalResource> &resources)
{
    QList<ExternalResourceDomainGroup> groups;
    QHash<QString, qsizetype> index;
    for (const ExternalResource &resource : resources) {
        auto found = index.constFind(resource.host);
        if (found == index.constEnd()) {
            index.insert(resource.host, groups.size());
            groups.append({resource.host, {resource}});
        } else {
            groups[*found].resources.append(resource);
        }
    }
    return groups;
}

// ---- policy ----------------------------------------------------------------------------

ExternalResourcePolicy::ExternalResourcePolicy(const QString &baseUrl) : ExternalResourcePolicy(baseUrl, Options{}) {}

// `_baseHost` is computed from `_base`, so the class must declare `_base` first.
ExternalResourcePolicy::ExternalResourcePolicy(const QString &baseUrl, Options options)
    : _baseUrl(baseUrl),
      _base(parseBaseUrl(baseUrl)),
      _baseHost(_base.host().toLower()),
      _autoLoad(options.autoLoad),
      _blockAll(options.blockAll),
      _blocked(options.blocked),
      _enabled(options.enabled),
      _rewriteUrl(std::move(options.rewriteUrl)),
      _allowList(options.allowedHosts)
{
}

// Gives the spelling the enabled and blocked sets are searched with, so addresses put into them
// should pass through here. Text that is no web address comes back unchanged.
QString ExternalResourcePolicy::normalize(const QString &url) const
{
    const std::optional<QUrl> resolved = resolveWebUrl(url, _base);
    return resolved ? urlText(*resolved) : url;
}

// Empty when the text does not resolve to a web address, which isExternal reads as not external.
QString ExternalResourcePolicy::hostOf(const QString &url) const
{
    const std::optional<QUrl> resolved = resolveWebUrl(url, _base);
    return resolved ? resolved->host().toLower() : QString();
}

// Without a base host each web address counts as external.
bool ExternalResourcePolicy::isExternal(const QString &url) const
{
    const QString host = hostOf(url);
    return !host.isEmpty() && (_baseHost.isEmpty() || host != _baseHost);
}

bool ExternalResourcePolicy::isAllowListed(const QString &url) const
{
    return !_allowList.isEmpty() && _allowList.allows(hostOf(url));
}

// The first test that applies decides: not external, enabled one by one, blocked one by one, host
// allow-listed, then the general setting. An address in both sets is therefore let through, and a
// blocked one stays blocked even when its host is allow-listed.
bool ExternalResourcePolicy::isBlocked(const QString &url) const
{
    // One resolution serves the external check, the sets and the allow-list.
    const std::optional<QUrl> resolved = resolveWebUrl(url, _base);
    if (!resolved)
        return false;
    const QString host = resolved->host().toLower();
    if (host.isEmpty() || (!_baseHost.isEmpty() && host == _baseHost))
        return false;  // not external
    const QString normalised = urlText(*resolved);
    if (_enabled && _enabled->contains(normalised))
        return false;
    if (_blocked && _blocked->contains(normalised))
        return true;
    if (!_allowList.isEmpty() && _allowList.allows(host))
        return false;
    // With no exception for the address, it passes only when autoLoad is on and blockAll is off;
    // blockAll wins when both are set.
    return !(_autoLoad && !_blockAll);
}

// The address to fetch for a resource. It does not consult isBlocked, so the caller has to ask
// that separately. Addresses that are not external come back exactly as given.
QString ExternalResourcePolicy::loadUrl(const QString &url) const
{
    const std::optional<QUrl> resolved = resolveWebUrl(url, _base);
    const QString host = resolved ? resolved->host().toLower() : QString();
    if (host.isEmpty() || (!_baseHost.isEmpty() && host == _baseHost))
        return url;  // not external
    const QString normalised = urlText(*resolved);
    if (_rewriteUrl) {
        const std::optional<QString> rewritten = _rewriteUrl(normalised);
        // When the rewriter gives nothing or an empty text, the normalised address is used
        // instead.
        if (rewritten && !rewritten->isEmpty())
            return *rewritten;
    }
    return normalised;
}
