/*
 * Works out which CSS display value a mail's own style blocks give an element. Style text is
 * stripped of comments and parsed into rules; a rule is stored only if it sets display and at
 * least one of its selectors can be read, and media queries are decided once, during parsing. The
 * rules are then indexed by the last part of their selectors, so a query visits just those listed
 * under the element's tag, id and classes, plus the universal ones. Matching runs from the element
 * up the tree under step budgets. Queries change the sheet: they spend its budget and cache
 * ancestor names.
 */
#include "features/mail_detail/email_css.h"

#include "core/html/html_dom.h"
#include "core/html/mail_html_prepass.h"
#include "features/mail_detail/css_escapes.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <string_view>
#include <vector>

namespace {

// Calls `f` with each name in the element's class attribute (separated by white space).
template<typename F>
void forEachClass(const HtmlNode *element, F &&f)
{
    for (const HtmlAttribute &attribute : element->attributes()) {
        if (attribute.name != u"class")
            continue;
        const QStringView value(attribute.value);
        qsizetype start = -1;
        // The index runs one past the end, and that position counts as white space, so a name
        // reaching the end of the value is still handed over: "a bc" yields "a" and "bc". A true
        // result from `f` stops the walk.
        for (qsizetype i = 0; i <= value.size(); ++i) {
            const bool space = i == value.size() || value[i].isSpace();
            if (space && start >= 0) {
                if (f(value.mid(start, i - start)))
                    return;
                start = -1;
            } else if (!space && start < 0) {
                start = i;
            }
        }
        return;
    }
}

bool hasClass(const HtmlNode *element, const QString &name)
{
    bool found = false;
    forEachClass(element, [&](QStringView candidate) { return found = candidate == name; });
    return found;
}

// A set of names (tags, ids, classes) summed up in 256 bits, two per name: what a set lacks
// for certain is told by a missing bit. A selector whose ancestors must name what none of an
// element's ancestors names is passed over without a walk up the tree (a sheet of rules that
// each ask for a class no ancestor has otherwise walks every way up for every element).
struct NameBits {
    std::array<quint64, 4> words{};

    void add(QStringView name, size_t kind)
    {
        // The kind seeds the hash, so a tag and a class of the same spelling usually set different
        // bits. Low bytes of 0x05 and 0x41 pick bits 5 and 65, which are bit 5 of word 0 and bit 1
        // of word 1.
        const size_t hash = qHash(name, kind * 0x9E3779B97F4A7C15ULL + 1);
        for (const size_t bit : {hash & 255, (hash >> 8) & 255})
            words[bit >> 6] |= quint64(1) << (bit & 63);
    }
    NameBits &operator|=(const NameBits &other)
    {
        for (size_t i = 0; i < words.size(); ++i)
            words[i] |= other.words[i];
        return *this;
    }
    // True when each bit set here is also set in `other`. A false answer proves that some name is
    // absent; a true one may come from unrelated names sharing bits, so the real match must still
    // be made.
    bool within(const NameBits &other) const
    {
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] & ~other.words[i])
                return false;
        }
        return true;
    }
};
enum NameKind : size_t { tagName = 1, idName = 2, className = 3 };

struct Compound {
    std::optional<QString> tag;  // lower case
    std::optional<QString> id;
    QStringList classNames;

    bool matches(const HtmlNode *element) const
    {
        if (tag && *tag != element->tagName())
            return false;
        if (id && element->attribute(u"id") != *id)
            return false;
        for (const QString &name : classNames) {
            if (!hasClass(element, name))
                return false;
        }
        return true;
    }
};

// Compounds stand in source order, so the last one describes the element itself and those before
// it its ancestors. `child` has one entry fewer than `compounds`.
struct Selector {
    QList<Compound> compounds;
    QList<bool> child;  // child[i] joins compound i and i + 1
    int ids = 0;
    int classes = 0;
    int types = 0;
    // What the compounds left of the last name, all matched by ancestors of the element.
    NameBits ancestorNames;
    // How many of the first joins are descendant ones (as far as they go, a compound's match is
    // looked for at the nearest ancestor only: any farther one has fewer ancestors left).
    qsizetype leadingDescendants = 0;
    // Puts the three counts into one number for a quick comparison: one id gives 1048576, more
    // than the 2049 of two classes and a type.
    int packed() const { return (ids << 20) | (classes << 10) | types; }
};

struct Rule {
    QString display;
    bool important = false;
    QList<Selector> selectors;
};

bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\t' || u == '\n' || u == '\f' || u == '\r' || u == ' ';
}

// ASCII letters and digits, "-", "_" and anything from U+0080 on belong to an identifier, so
// combinators, ".", "#" and white space end one. A backslash passes as well, but readIdent handles
// it first.
bool isIdentChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= 44 || u == 46 || u == 47 || (u >= 58 && u <= 64) || u == 91 || u == 93 || u == 94 || u == 96
        || (u >= 123 && u <= 127))
        return false;
    return true;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Reads an identifier from `pos`; escapes stay as written. Returns the text, advancing pos.
QString readIdent(QStringView text, qsizetype &pos)
{
    const qsizetype start = pos;
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        if (c == u'\\') {
            ++pos;
            if (pos >= text.size())
                break;
            // An escape is a backslash with up to six hexadecimal digits, or with one character of
            // another kind. Stepping over it keeps the escaped dot in a class name such as "w\.5"
            // from ending the identifier.
            int hex = 0;
            while (hex < 6 && pos < text.size() && isHexDigit(text.at(pos))) {
                ++pos;
                ++hex;
            }
            if (hex == 0)
                ++pos;
            continue;
        }
        if (!isIdentChar(c))
            break;
        ++pos;
    }
    return text.mid(start, pos - start).toString();
}

// Walks CSS text keeping track of strings (a backslash escapes the next character inside
// one), parentheses and, optionally, brackets.
struct NestingScan {
    bool countBrackets = true;
    QChar quote;
    int parens = 0;
    int brackets = 0;

    // Takes in the character at `pos` (moving `pos` past an escaped one); true when it stands
    // outside strings and every nesting, so the caller may treat it as a separator.
    bool topLevel(QStringView text, qsizetype &pos)
    {
        // A backslash that ends the text inside a string leaves `pos` at the text's size. The
        // result is then false, so callers must test the result before they read the character at
        // `pos`.
        const QChar c = text.at(pos);
        if (!quote.isNull()) {
            if (c == u'\\')
                ++pos;
            else if (c == quote)
                quote = QChar();
            return false;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            return false;
        }
        if (c == u'(') { ++parens; return false; }
        if (c == u')') { parens = qMax(0, parens - 1); return false; }
        if (countBrackets && c == u'[') { ++brackets; return false; }
        if (countBrackets && c == u']') { brackets = qMax(0, brackets - 1); return false; }
        return parens == 0 && brackets == 0;
    }
};

// Splits at `separator` outside strings, parentheses and brackets; the last piece is kept.
QList<QStringView> splitTopLevel(QStringView text, QChar separator)
{
    QList<QStringView> pieces;
    NestingScan scan;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (scan.topLevel(text, i) && text.at(i) == separator) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(text.mid(start));
    return pieces;
}

// Position of the first `wanted` outside strings and nesting, taken as the length of the piece
// before it: 0 when the text starts with it, -1 when there is none.
qsizetype indexOfTopLevel(QStringView text, QChar wanted)
{
    const QList<QStringView> pieces = splitTopLevel(text, wanted);
    return pieces.size() > 1 ? pieces.first().size() : -1;
}

struct DisplayDeclaration {
    QString value;
    bool important = false;
};

// Whether a block of declarations may name "display": it spells the name in ASCII letters of
// any case, or holds an escape or a character outside ASCII (which may decode or lower to one
// of its letters). Most rules of a newsletter's sheet set colours and spacing only; they are
// passed over without reading their declarations.
bool mayNameDisplay(QStringView body)
{
    static constexpr std::u16string_view rest = u"isplay";
    const qsizetype n = body.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = body.at(i).unicode();
        if (c >= 0x80 || c == u'\\')
            return true;
        // Setting bit 0x20 folds ASCII case. The last place where the word can start is n - 7,
        // since six more letters must follow the first.
        if ((c | 0x20) != u'd' || i + qsizetype(rest.size()) >= n)
            continue;
        bool spelled = true;
        for (size_t k = 0; k < rest.size() && spelled; ++k)
            spelled = (body.at(i + 1 + qsizetype(k)).unicode() | 0x20) == rest[k];
        if (spelled)
            return true;
    }
    return false;
}

// Reduces a block to the display it ends up with. The last important value and the last normal one
// are kept apart, because an important one wins even when a normal one follows: "display:block
// !important; display:none" gives block, marked important.
std::optional<DisplayDeclaration> parseDisplay(QStringView body)
{
    if (!mayNameDisplay(body))
        return std::nullopt;
    static const QRegularExpression important(QStringLiteral("!\\s*important\\s*$"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    std::optional<QString> importantValue;
    std::optional<QString> normalValue;
    for (QStringView piece : splitTopLevel(body, u';')) {
        const qsizetype colon = indexOfTopLevel(piece, u':');
        if (colon <= 0)
            continue;
        // The name and value as a CSS parser reads them: escapes decoded ("\64isplay").
        if (decodeCssEscapes(piece.left(colon).toString()).trimmed().toLower() != u"display")
            continue;
        QString value = decodeCssEscapes(piece.mid(colon + 1).toString()).trimmed();
        // An empty value is skipped, so "display:" does not undo an earlier declaration.
        if (value.isEmpty())
            continue;
        bool isImportant = false;
        const QRegularExpressionMatch match = important.match(value);
        if (match.hasMatch()) {
            isImportant = true;
            value = value.left(match.capturedStart()).trimmed();
        }
        // Lower case and single spaces leave one spelling to compare: "Inline   FLEX" becomes
        // "inline flex".
        value = value.toLower().replace(spaces, QStringLiteral(" ")).trimmed();
        if (value.isEmpty())
            continue;
        (isImportant ? importantValue : normalValue) = value;
    }
    if (importantValue)
        return DisplayDeclaration{*importantValue, true};
    if (normalValue)
        return DisplayDeclaration{*normalValue, false};
    return std::nullopt;
}

// Reads one compound starting at `pos`, which must lie inside the text, and on success leaves
// `pos` at the first character that is not part of it. A pseudo-class or an attribute test gives
// no compound: dropping the selector keeps it from matching more elements than it names.
std::optional<Compound> parseCompound(QStringView text, qsizetype &pos)
{
    Compound compound;
    bool universal = false;
    const QChar first = text.at(pos);
    if (first == u'*') {
        universal = true;
        ++pos;
    } else if (first == u'-' || first == u'_' || (first.unicode() < 128 && first.isLetter() && first.isLower())
               || (first.unicode() < 128 && first.isLetter()) || first.unicode() >= 0x80) {
        compound.tag = readIdent(text, pos).toLower();
    }
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        if (c == u'#' || c == u'.') {
            ++pos;
            const QString ident = readIdent(text, pos);
            if (ident.isEmpty())
                return std::nullopt;
            if (c == u'#')
                compound.id = ident;
            else
                compound.classNames.append(ident);
            continue;
        }
        if (c == u'&' || c == u'(' || c == u':' || c == u'[')
            return std::nullopt;
        break;
    }
    if (!universal && !compound.tag && !compound.id && compound.classNames.isEmpty())
        return std::nullopt;
    return compound;
}

// Reads compounds and the joins between them in one pass and refuses the selector at the first
// thing it can't judge. "table td > p" gives three compounds and the joins false, true, so
// leadingDescendants is 1 and the ancestor names are those of table and td.
std::optional<Selector> parseSelector(QStringView piece)
{
    if (piece.isEmpty())
        return std::nullopt;
    Selector selector;
    bool pendingChild = false;
    qsizetype pos = 0;
    while (true) {
        bool skipped = false;
        while (pos < piece.size() && isSpace(piece.at(pos))) {
            ++pos;
            skipped = true;
        }
        if (pos >= piece.size()) {
            if (selector.compounds.isEmpty() || pendingChild)
                return std::nullopt;
            while (selector.leadingDescendants < selector.child.size() && !selector.child.at(selector.leadingDescendants))
                ++selector.leadingDescendants;
            for (qsizetype i = 0; i + 1 < selector.compounds.size(); ++i) {
                const Compound &compound = selector.compounds.at(i);
                if (compound.tag)
                    selector.ancestorNames.add(*compound.tag, tagName);
                if (compound.id)
                    selector.ancestorNames.add(*compound.id, idName);
                for (const QString &name : compound.classNames)
                    selector.ancestorNames.add(name, className);
            }
            return selector;
        }
        const QChar c = piece.at(pos);
        // Sibling combinators are refused, as matching follows parents only.
        if (c == u'+' || c == u'~')
            return std::nullopt;
        if (c == u'>') {
            if (selector.compounds.isEmpty() || pendingChild)
                return std::nullopt;
            pendingChild = true;
            ++pos;
            continue;
        }
        if (!selector.compounds.isEmpty()) {
            if (!skipped && !pendingChild)
                return std::nullopt;
            selector.child.append(pendingChild);
        }
        pendingChild = false;
        const qsizetype before = pos;
        std::optional<Compound> compound = parseCompound(piece, pos);
        if (!compound || pos == before)
            return std::nullopt;
        if (selector.compounds.size() >= EmailCss::kMaxCompounds)
            return std::nullopt;
        selector.ids += compound->id ? 1 : 0;
        selector.classes += int(compound->classNames.size());
        selector.types += compound->tag ? 1 : 0;
        selector.compounds.append(*compound);
    }
}

// Gives a length in pixels, with em and rem taken as 16 pixels each: "40em" is 640. A number
// without a unit counts only if it is zero. Signs and other units don't fit the pattern and give
// no value.
std::optional<double> parsePixelValue(const QString &raw)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]*\\.?[0-9]+)\\s*(px|em|rem)?$"));
    const QRegularExpressionMatch match = form.match(raw.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const double number = match.capturedView(1).toDouble();
    const QStringView unit = match.capturedView(2);
    if (unit == u"px")
        return number;
    if (unit == u"em" || unit == u"rem")
        return number * 16;
    return number == 0 ? std::optional<double>(0) : std::nullopt;
}

enum class Feature { Match, NoMatch, Unsupported };

// Answers one feature as a light-themed screen 800 pixels wide would: "max-width:600px" fails,
// "min-width:480px" holds, and a bound of exactly 800 holds both ways. Unsupported is kept apart
// from NoMatch because a "not" may turn NoMatch into a match but must not do so for something
// unreadable. Names and values have to arrive in lower case.
Feature evalMediaFeature(QStringView raw)
{
    const QStringView text = raw.trimmed();
    const qsizetype colon = text.indexOf(u':');
    if (colon <= 0)
        return Feature::Unsupported;
    const QString name = text.left(colon).trimmed().toString();
    const QString value = text.mid(colon + 1).trimmed().toString();
    if (name == u"min-width" || name == u"min-device-width" || name == u"max-width" || name == u"max-device-width") {
        const std::optional<double> px = parsePixelValue(value);
        if (!px)
            return Feature::Unsupported;
        const bool isMin = name.startsWith(u"min");
        return (isMin ? *px <= 800 : *px >= 800) ? Feature::Match : Feature::NoMatch;
    }
    if (name == u"prefers-color-scheme")
        return value == u"light" ? Feature::Match : Feature::NoMatch;
    return Feature::Unsupported;
}

// Cuts at each "and" that stands outside parentheses with a space before it and white space after
// it. "screen and (min-width:480px)" matches at the space at 6, skips to the parenthesis at 11,
// and gives "screen" and "(min-width:480px)".
QStringList splitMediaAnd(const QString &text)
{
    QStringList parts;
    QString current;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'(') ++depth;
        else if (c == u')') depth = qMax(0, depth - 1);
        if (depth == 0 && c == u' ' && !current.trimmed().isEmpty() && QStringView(text).mid(i + 1).startsWith(u"and")
            && (i + 4 >= text.size() || isSpace(text.at(i + 4)))) {
            parts.append(current);
            current.clear();
            i += 4;
            while (i < text.size() && isSpace(text.at(i)))
                ++i;
            --i;
            continue;
        }
        current += c;
    }
    parts.append(current);
    return parts;
}

bool evalMediaQuery(QStringView raw)
{
    QString text = raw.trimmed().toString().toLower();
    if (text.isEmpty())
        return false;
    static const QRegularExpression notWord(QStringLiteral("^not\\b\\s*"));
    static const QRegularExpression onlyWord(QStringLiteral("^only\\b\\s*"));
    bool invert = false;
    const QRegularExpressionMatch notMatch = notWord.match(text);
    if (notMatch.hasMatch()) {
        invert = true;
        text = text.mid(notMatch.capturedEnd());
    } else {
        text.remove(onlyWord);
    }
    bool result = true;
    bool sawType = false;
    for (const QString &rawPart : splitMediaAnd(text)) {
        const QString part = rawPart.trimmed();
        if (part.isEmpty())
            return false;
        if (part.startsWith(u'(')) {
            if (!part.endsWith(u')'))
                return false;
            const Feature feature = evalMediaFeature(QStringView(part).mid(1, part.size() - 2));
            // Returns before the inversion at the end, so "not (unknown:1)" is false as well.
            if (feature == Feature::Unsupported)
                return false;
            result = result && feature == Feature::Match;
        } else {
            if (sawType)
                return false;
            sawType = true;
            result = result && (part == u"screen" || part == u"all");
        }
    }
    // The "not" covers the whole query: "not print" is true, and so is "not screen and
    // (max-width:600px)", since the part after "not" fails.
    return invert ? !result : result;
}

bool evalMediaQueryList(QStringView prelude)
{
    bool any = false;
    for (QStringView piece : splitTopLevel(prelude, u',')) {
        if (!piece.trimmed().isEmpty() && evalMediaQuery(piece))
            any = true;
    }
    return any;
}

// The matching "}" of a block whose "{" is at open - 1, or the text end.
qsizetype findBlockEnd(QStringView text, qsizetype from)
{
    // Starts at 1 for the brace already read. Braces inside strings don't count, so content:"}"
    // can't close a block early.
    int depth = 1;
    QChar quote;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            if (c == u'\\') ++i;
            else if (c == quote) quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') quote = c;
        else if (c == u'{') ++depth;
        else if (c == u'}' && --depth == 0) return i;
    }
    // An unclosed block runs to the end. Callers then go on at end + 1, past the text, which ends
    // their loops.
    return text.size();
}

// Appends to a rule list owned by the caller, so successive style blocks and nested media blocks
// number their rules in one sequence and share the limit kMaxRules.
class SheetParser {
public:
    explicit SheetParser(QList<Rule> &rules) : _rules(rules) {}

    void parse(QStringView text, int depth)
    {
        qsizetype pos = 0;
        while (pos < text.size() && _rules.size() < EmailCss::kMaxRules) {
            const QChar c = text.at(pos);
            if (isSpace(c) || c == u'}') {
                ++pos;
                continue;
            }
            pos = c == u'@' ? parseAtRule(text, pos, depth) : parseRule(text, pos);
        }
    }

private:
    // Stores the rule starting at `pos`, if it is of use, and returns where reading goes on. A ";"
    // or "}" met before any "{" means there is no rule here; reading restarts just after it, so in
    // "x; p{display:none}" the rule for p is still found.
    qsizetype parseRule(QStringView text, qsizetype pos)
    {
        NestingScan scan;
        const qsizetype start = pos;
        for (; pos < text.size(); ++pos) {
            if (!scan.topLevel(text, pos))
                continue;
            const QChar c = text.at(pos);
            if (c == u';' || c == u'}')
                return pos + 1;
            if (c == u'{')
                break;
        }
        if (pos >= text.size())
            return text.size();
        const QStringView prelude = text.mid(start, pos - start);
        const qsizetype end = findBlockEnd(text, pos + 1);
        if (const std::optional<DisplayDeclaration> display = parseDisplay(text.mid(pos + 1, end - pos - 1))) {
            QList<Selector> selectors;
            // Selectors are judged one by one: in "a:hover, p" the first is dropped and p keeps
            // the rule. With none left, no rule is stored.
            for (QStringView piece : splitTopLevel(prelude, u',')) {
                if (std::optional<Selector> selector = parseSelector(piece.trimmed()))
                    selectors.append(*selector);
            }
            if (!selectors.isEmpty())
                _rules.append({display->value, display->important, selectors});
        }
        return end + 1;
    }

    // Contents of a media block that applies are parsed as if they stood in the sheet directly.
    // Other blocks, such as @supports or @font-face, are stepped over whole, and statements like
    // @import end at their ";".
    qsizetype parseAtRule(QStringView text, qsizetype pos, int depth)
    {
        ++pos;  // "@"
        const qsizetype nameStart = pos;
        while (pos < text.size()) {
            const QChar c = text.at(pos);
            const char16_t u = c.unicode();
            if (u == '-' || u == '_' || (u < 128 && (c.isLetterOrNumber())) || u >= 0x80)
                ++pos;
            else
                break;
        }
        const QString name = text.mid(nameStart, pos - nameStart).toString().toLower();
        const qsizetype preludeStart = pos;
        NestingScan scan;
        scan.countBrackets = false;
        for (; pos < text.size(); ++pos) {
            if (!scan.topLevel(text, pos))
                continue;
            const QChar c = text.at(pos);
            if (c == u';')
                return pos + 1;
            if (c == u'}')
                return pos;
            if (c == u'{')
                break;
        }
        if (pos >= text.size())
            return text.size();
        const qsizetype end = findBlockEnd(text, pos + 1);
        // The outermost text has depth 0, so four media blocks inside one another are read and a
        // fifth is skipped, which bounds the recursion.
        if (name == u"media" && depth < 4 && evalMediaQueryList(text.mid(preludeStart, pos - preludeStart)))
            parse(text.mid(pos + 1, end - pos - 1), depth + 1);
        return end + 1;
    }

    QList<Rule> &_rules;
};

// Whether `text` holds `marker`, found by the character `rare` of it (its first or last).
bool containsEndingIn(QStringView text, QStringView marker, QChar rare)
{
    const qsizetype offset = marker.indexOf(rare);
    for (qsizetype at = text.indexOf(rare); at >= 0; at = text.indexOf(rare, at + 1)) {
        const qsizetype start = at - offset;
        if (start >= 0 && text.sliced(start).startsWith(marker))
            return true;
    }
    return false;
}

// Rules are indexed in rising order, so a repeat can only be the last entry: "p.a, div.a" lists
// its rule once under a.
void addIndex(QHash<QString, QList<int>> &index, const QString &key, int rule)
{
    QList<int> &list = index[key];
    if (list.isEmpty() || list.last() != rule)
        list.append(rule);
}

} // namespace

// The parsed sheet together with the state its queries change, so two threads must not query one
// sheet at once. The indexes hold positions in `rules`, whose order must stay fixed once they are
// filled. Cached names are keyed by node address and not refreshed, so parents, ids and classes in
// the tree must stay as they are between queries.
struct EmailCss::Data {
    QList<Rule> rules;
    QList<int> universal;
    QHash<QString, QList<int>> byClass;
    QHash<QString, QList<int>> byId;
    QHash<QString, QList<int>> byTag;
    // stamps[0] counts the queries and stamps[i + 1] holds the last query that considered rule i.
    // A rule listed under several keys is thus judged once per element, with nothing to clear
    // between queries.
    std::vector<int> stamps{0};
    // The names of each element asked about and of its ancestors (elements are asked about
    // parents first).
    std::unordered_map<const HtmlNode *, NameBits> namesUpTo;
    // Steps left for all queries of this sheet together (see kSheetBudget).
    qint64 sheetBudget = EmailCss::kSheetBudget;
    bool ranOut = false;
};

EmailCss::EmailCss() : _d(std::make_unique<Data>()) {}
EmailCss::~EmailCss() = default;
EmailCss::EmailCss(EmailCss &&) noexcept = default;
EmailCss &EmailCss::operator=(EmailCss &&) noexcept = default;

// A moved-from sheet has no data and counts as empty.
bool EmailCss::isEmpty() const
{
    return !_d || _d->rules.isEmpty();
}

int EmailCss::ruleCount() const
{
    return _d ? int(_d->rules.size()) : 0;
}

EmailCss EmailCss::parse(const QString &html)
{
    return fromStyleBlocks(html, htmlStyleBlocks(html));
}

// Builds the sheet from the start and end offsets of style contents in `html`. The blocks share
// one rule list, so a rule from a later block has the higher index and wins ties. An exception on
// the way gives an empty sheet instead of a partly indexed one.
EmailCss EmailCss::fromStyleBlocks(const QString &html, const QList<std::pair<qsizetype, qsizetype>> &blocks)
{
    EmailCss css;
    try {
        QList<Rule> rules;
        SheetParser parser(rules);
        for (qsizetype k = 0; k < blocks.size() && rules.size() < kMaxRules; ++k) {
            QString content =
                html.mid(blocks[k].first, qMin<qsizetype>(blocks[k].second - blocks[k].first, kMaxBlockChars));
            content = withoutCssComments(content);
            // (Looked for by their rarer last character first: a sheet is full of hyphens.)
            if (containsEndingIn(content, u"<!--", u'<'))
                content.remove(QStringLiteral("<!--"));
            if (containsEndingIn(content, u"-->", u'>'))
                content.remove(QStringLiteral("-->"));
            if (!content.trimmed().isEmpty())
                parser.parse(content, 0);
        }
        if (rules.isEmpty())
            return css;
        Data &d = *css._d;
        d.rules = std::move(rules);
        for (int i = 0; i < d.rules.size(); ++i) {
            for (const Selector &selector : d.rules.at(i).selectors) {
                // A selector is filed under the narrowest part of its last compound: the id if
                // there is one, else each class, else the tag. "p.a.b" goes under a and b but not
                // under p, since an element without those classes can't match it.
                const Compound &last = selector.compounds.last();
                if (last.id) {
                    addIndex(d.byId, *last.id, i);
                } else if (!last.classNames.isEmpty()) {
                    for (const QString &name : last.classNames)
                        addIndex(d.byClass, name, i);
                } else if (last.tag) {
                    addIndex(d.byTag, *last.tag, i);
                } else if (d.universal.isEmpty() || d.universal.last() != i) {
                    d.universal.append(i);
                }
            }
        }
        // No query has the number -1, as the first one is 1.
        d.stamps.assign(d.rules.size() + 1, -1);
        d.stamps[0] = 0;
    } catch (...) {
        return EmailCss();
    }
    return css;
}

// Can lower the budget but not raise it. A negative value counts as zero, after which the next
// element looked up in a sheet with rules gets no answer and ranOutOfSteps turns true.
void EmailCss::limitSteps(qint64 steps)
{
    if (_d)
        _d->sheetBudget = std::min(_d->sheetBudget, std::max<qint64>(steps, 0));
}

bool EmailCss::ranOutOfSteps() const
{
    return _d && _d->ranOut;
}

std::optional<QString> EmailCss::displayFor(const HtmlNode *element)
{
    std::optional<Display> found = declarationFor(element);
    return found ? std::optional<QString>(std::move(found->value)) : std::nullopt;
}

// Visits the candidate rules from the indexes and keeps the best match so far. Nothing is returned
// when no rule matches; if the steps run out midway, the best match found until then is the
// answer.
std::optional<EmailCss::Display> EmailCss::declarationFor(const HtmlNode *element)
{
    if (isEmpty() || !element || !element->isElement())
        return std::nullopt;
    Data &d = *_d;
    // The whole body shares one budget: a rule considered for an element and a compound test
    // each cost a step. Once it is spent, the remaining elements keep their own display.
    if (d.sheetBudget <= 0) {
        d.ranOut = true;
        return std::nullopt;
    }
    const int query = ++d.stamps[0];
    // One element may use at most kMatchBudget compound tests, or what the sheet has left if that
    // is less. `budget` counts those tests down while `considered` counts rule visits up; both
    // costs come off the sheet together at the end.
    const int start = int(std::min<qint64>(kMatchBudget, d.sheetBudget));
    int budget = start;
    qint64 considered = 0;
    auto steps = [&] { return considered + (start - budget); };
    auto spent = [&] { return budget <= 0 || steps() >= d.sheetBudget; };

    // Whether compounds 0 to i match with compound i at `node`. It works from the element towards
    // the root, and a spent budget reads as no match. The lambda calls itself, which is why it is
    // held in a std::function.
    std::function<bool(const Selector &, qsizetype, const HtmlNode *)> matchesFrom =
        [&](const Selector &selector, qsizetype i, const HtmlNode *node) -> bool {
        if (budget <= 0)
            return false;
        --budget;
        if (!selector.compounds.at(i).matches(node))
            return false;
        if (i == 0)
            return true;
        auto parentElement = [](const HtmlNode *n) -> const HtmlNode * {
            const HtmlNode *p = n->parent();
            return p && p->isElement() ? p : nullptr;
        };
        if (selector.child.at(i - 1)) {
            const HtmlNode *parent = parentElement(node);
            return parent && matchesFrom(selector, i - 1, parent);
        }
        // Compounds 0 … i - 1 joined by descendant combinators only: if they cannot be matched
        // from the nearest ancestor that matches compound i - 1, they cannot from a farther one
        // (whose ancestors are a part of its), so the search ends there.
        const bool nearestOnly = i - 1 <= selector.leadingDescendants;
        for (const HtmlNode *ancestor = parentElement(node); ancestor; ancestor = parentElement(ancestor)) {
            if (nearestOnly) {
                if (budget <= 0)
                    return false;
                --budget;
                if (selector.compounds.at(i - 1).matches(ancestor))
                    return matchesFrom(selector, i - 1, ancestor);
                continue;
            }
            // With a ">" further left the nearest match may be the wrong one. For "td > div b", a
            // b can sit in a div whose parent is another div directly inside a td, so the outer
            // div has to be tried too.
            if (matchesFrom(selector, i - 1, ancestor))
                return true;
            if (budget <= 0)
                return false;
        }
        return false;
    };

    // The names of the element's ancestors: those of its parent and above, kept for its children.
    const auto namesOf = [](const HtmlNode *node) {
        NameBits names;
        names.add(node->tagName(), tagName);
        if (const QString id = node->attribute(u"id"); !id.isEmpty())
            names.add(id, idName);
        forEachClass(node, [&](QStringView name) {
            names.add(name, className);
            return false;
        });
        return names;
    };
    // Walks up to the first ancestor already cached, then fills the cache downwards, so each entry
    // joins an element's own names with those above it. When parents were looked up first, the
    // walk is short.
    const auto namesUpTo = [&](const HtmlNode *node) -> NameBits {
        std::vector<const HtmlNode *> chain;
        NameBits above;
        for (const HtmlNode *up = node; up && up->isElement(); up = up->parent()) {
            const auto known = d.namesUpTo.find(up);
            if (known != d.namesUpTo.end()) {
                above = known->second;
                break;
            }
            chain.push_back(up);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            above |= namesOf(*it);
            d.namesUpTo.emplace(*it, above);
        }
        return above;
    };
    // Read once a selector asks about ancestors (most rules of a sheet are one compound).
    std::optional<NameBits> ancestorNames;
    const auto ancestors = [&]() -> const NameBits & {
        if (!ancestorNames) {
            const HtmlNode *parent = element->parent();
            ancestorNames = parent && parent->isElement() ? namesUpTo(parent) : NameBits();
        }
        return *ancestorNames;
    };

    const Rule *winner = nullptr;
    const Selector *winnerSelector = nullptr;
    int winnerIndex = -1;
    auto consider = [&](int index) {
        // Counted before the stamp check, so a repeated visit costs a step too.
        ++considered;
        if (d.stamps[index + 1] == query)
            return;
        d.stamps[index + 1] = query;
        const Rule &rule = d.rules.at(index);
        const Selector *best = nullptr;
        for (const Selector &selector : rule.selectors) {
            if (budget <= 0)
                break;
            // Selectors of one rule share its value, importance and position, so another one
            // matters only if it is more specific than the best so far.
            if (best && selector.packed() <= best->packed())
                continue;
            if (selector.compounds.size() > 1 && !selector.ancestorNames.within(ancestors()))
                continue;
            if (matchesFrom(selector, selector.compounds.size() - 1, element))
                best = &selector;
        }
        if (!best)
            return;
        // Importance decides first, then ids, classes and types in turn, then the later rule. With
        // #a {display:block} before .b.c {display:none}, an element matching both keeps block,
        // having one id against none. A plain rule leaves an important winner in place.
        bool replace = !winner;
        if (winner && rule.important == winner->important) {
            if (best->ids != winnerSelector->ids)
                replace = best->ids > winnerSelector->ids;
            else if (best->classes != winnerSelector->classes)
                replace = best->classes > winnerSelector->classes;
            else if (best->types != winnerSelector->types)
                replace = best->types > winnerSelector->types;
            else
                replace = index > winnerIndex;
        } else if (winner && rule.important && !winner->important) {
            replace = true;
        }
        if (replace) {
            winner = &rule;
            winnerSelector = best;
            winnerIndex = index;
        }
    };

    // Only the rules listed under this element's tag, id or classes can match; most sheets
    // index few of them, so the lookups that cannot find anything are skipped.
    auto considerAll = [&](const QList<int> &indexes) {
        for (int index : indexes) {
            if (spent())
                return;
            consider(index);
        }
    };
    // The order of these lookups does not affect the winner, as rule indexes settle ties, unless
    // the steps run out before the last one.
    considerAll(d.universal);
    if (!d.byTag.isEmpty() && !spent())
        considerAll(d.byTag.value(element->tagName()));
    if (!d.byId.isEmpty() && !spent()) {
        const QString id = element->attribute(u"id");
        if (!id.isEmpty())
            considerAll(d.byId.value(id));
    }
    if (!d.byClass.isEmpty() && !spent()) {
        forEachClass(element, [&](QStringView name) {
            const auto found = d.byClass.constFind(name.toString());
            if (found != d.byClass.constEnd())
                considerAll(*found);
            return spent();
        });
    }
    // Charged once, after the last lookup, because spent() compares the running steps with the
    // budget as it stood when the query began.
    d.sheetBudget -= steps();
    if (d.sheetBudget <= 0)
        d.ranOut = true;
    return winner ? std::optional<Display>(Display{winner->display, winner->important}) : std::nullopt;
}
