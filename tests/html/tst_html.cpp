// The HTML layer: our DOM over the parser (copy, edits, fragment serialisation), the depth guard,
// the display and edit sanitisers, the text-style helpers, and a table of hostile HTML.
#include "core/html/html_boundaries.h"
#include "core/html/html_dom.h"
#include "core/html/html_parse_guard.h"
#include "core/html/mail_html_prepass.h"
#include "core/model/mail_row.h"
#include "features/compose/compose_html.h"
#include "features/attachment/codecs/markdown_doc.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/compose/table/table_block.h"
#include "features/compose/table/table_html_codec.h"
#include "features/suggest/suggest_input.h"
#include "features/compose/editor/text_styles.h"
#include "features/compose/html/email_html_sanitizer.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/css_escapes.h"
#include "features/mail_detail/display_sanitizer.h"
#include "features/mail_detail/email_css.h"
#include "features/mail_detail/mail_body_renderer.h"
#include "support/lettra_test_main.h"
#include "support/metatypes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <lexbor/dom/interfaces/character_data.h>
#include <lexbor/html/html.h>

namespace {
// Builds the large inputs of this suite. Room for piece.size() times count characters is taken
// before the loop, so the appends never move the text; a count of 0 gives an empty string. The
// product is formed in QString's own size type, because piece.size() is the wider operand.
QString repeated(const QString &piece, int count)
{
    QString out;
    out.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The tag is passed as a bare name, since the brackets are added here. With tag b and 2 levels the
// result is two b start tags, the inner text, then two b end tags, so the markup is well nested
// and its depth equals levels. The depth tests rely on that to land exactly on 1000 or 1001.
QString nested(const QString &tag, int levels, const QString &inner = QStringLiteral("x"))
{
    return repeated(u'<' + tag + u'>', levels) + inner + repeated(QStringLiteral("</") + tag + u'>', levels);
}

// The tree as a list of lines (type, name, attributes, data, depth): unlike the serialisation
// it also tells adjacent text nodes and the namespace apart.
QString dumpTree(const HtmlNode *root)
{
    // The root itself gets no line, so two trees compare equal on their content alone. The walk
    // keeps its own stack instead of recursing: nodes are popped from the back, so children are
    // pushed last to first and come out in document order.
    QString out;
    std::vector<std::pair<const HtmlNode *, int>> stack;
    for (const HtmlNode *child = root->lastChild(); child; child = child->previousSibling())
        stack.emplace_back(child, 0);
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // One line per node: depth as leading blanks, node type, name, namespace number,
        // attributes in stored order, then the data. Line breaks in the data are written as they
        // are, so the dump is meant for comparing whole strings and not for reading back line by
        // line.
        out += QString(depth, u' ') + QString::number(int(node->type())) + u'|' + node->tagName() + u'|'
               + QString::number(int(node->elementNamespace())) + u'|';
        for (const HtmlAttribute &attribute : node->attributes())
            out += attribute.name + u'=' + attribute.value + u';';
        out += u'|' + node->data() + u'\n';
        // Pushing the last child first leaves the first child on top, so a node's subtree is
        // written completely before its next sibling.
        for (const HtmlNode *child = node->lastChild(); child; child = child->previousSibling())
            stack.emplace_back(child, depth + 1);
    }
    return out;
}

// Random markup, mostly well nested, over the elements whose parsing rules hold surprises
// (implied ends, tables in odd places, formatting elements, raw text), with now and then a
// stray or misplaced end tag.
class MarkupGenerator {
public:
    // The seed fixes the whole sequence of markup, so a failing seed produces the same input
    // again.
    explicit MarkupGenerator(quint64 seed) : _state(seed) {}

    // Each call goes on from where the previous one left the state. A test that asks one generator
    // for several documents therefore gets different ones, in an order that depends on the calls
    // made before.
    QString document()
    {
        QString out;
        // The remainder is 0 to 11, so a document has 1 to 12 pieces at its top level and is never
        // empty of pieces.
        const int count = 1 + int(next() % 12);
        for (int i = 0; i < count; ++i)
            node(out, 0);
        return out;
    }

private:
    // Steps a 64-bit counter by an odd constant and scrambles a copy of it with shifts and
    // multiplications. Overflow is part of the arithmetic and is well defined for an unsigned
    // type. Because the step is odd, the counter runs through all 64-bit values before it repeats.
    // No clock or library generator is involved, so runs agree between machines.
    quint64 next()
    {
        _state += 0x9E3779B97F4A7C15ull;
        quint64 z = _state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The array length is deduced from the argument, so adding or removing entries in a table
    // needs no change here and the index stays inside it.
    template<size_t N>
    const char *pick(const char *const (&items)[N]) { return items[next() % N]; }

    // Writes one random piece, calling itself for the children of a container. Of 100 rolls, 22
    // give text, 10 a void element, 4 an odd piece and 64 a container. A container has 0 to 3
    // children, 1.5 on average, so a node leads to about 0.64 times 1.5, or 0.96, further ones:
    // documents stay small even before the depth stop.
    void node(QString &out, int depth)
    {
        static const char *const containers[] = {
            "p", "div", "span", "b", "i", "a", "font", "table", "tbody", "tr", "td", "th", "caption", "colgroup",
            "ul", "ol", "li", "dl", "dd", "dt", "h1", "h2", "pre", "form", "button", "nobr", "option",
            "optgroup", "ruby", "rt", "center", "blockquote", "foo", "o:p", "marquee", "object", "em", "u",
            "code", "label", "textarea", "title", "style", "xmp", "address", "article", "B", "TD"};
        // The image carries a ">" inside a quoted value, so a scan that ends a tag at the first
        // ">" cuts this one short.
        static const char *const voids[] = {"br", "img src=\"x>y\"", "hr", "col", "input", "wbr", "embed"};
        static const char *const texts[] = {"x", " ", "a&amp;b", "\n", "<", "1 < 2", "&lt;"};
        static const char *const odd[] = {"</p>", "</br>", "</b>", "</td>", "</x>", "<!-- c -->", "<!-->",
                                          "<!---->", "</>", "<?pi>", "<!doctype html>", "</span >",
                                          "<a href='q'>", "<svg><p>", "<script>x</script>", "<select>",
                                          "<head>", "</head>", "<!DOCTYPE html PUBLIC \"a>b\">"};
        const quint64 roll = next() % 100;
        // Past depth 7 a node is text whatever the roll, so the recursion ends at depth 8.
        if (roll < 22 || depth > 7) {
            out += QString::fromLatin1(pick(texts));
        } else if (roll < 32) {
            out += u'<' + QString::fromLatin1(pick(voids)) + u'>';
        } else if (roll < 36) {
            out += QString::fromLatin1(pick(odd));
        } else {
            const QString tag = QString::fromLatin1(pick(containers));
            // One container in four gets attributes, in both quoting styles and with a ">" inside
            // the second value. The end tag written below uses the same spelling of the name as
            // the start tag.
            out += u'<' + tag + (next() % 4 == 0 ? QStringLiteral(" class=\"k\" title='a>b'") : QString()) + u'>';
            const int children = int(next() % 4);
            for (int i = 0; i < children; ++i)
                node(out, depth + 1);
            // One container in twelve is left without its end tag, which makes the parser close it
            // by its own rules. Raising this share gives more repaired trees but fewer bodies that
            // can be cut into pieces.
            if (next() % 12 != 0)
                out += QStringLiteral("</") + tag + u'>';
        }
    }

    // The only state of the generator, changed by next() alone.
    quint64 _state;
};

// ---- lexbor as it parses on its own: the reference for what a browser's parse keeps ----

// The tags lexbor's tokenizer emits for `html` parsed as a body fragment (the tree builder
// switching it into raw text as it goes), with their places in `html`.
struct ReferenceTag {
    // The two offsets change meaning on the way. captureToken stores UTF-8 byte offsets, with
    // start at the tag's name and end after its last name or value; lexborParse then rewrites them
    // as UTF-16 places where start is the "<" and end is one past the ">".
    qsizetype start = 0;
    qsizetype end = 0;
    lxb_tag_id_t id = LXB_TAG__UNDEF;
    // True for an end tag. The reference pre-pass needs it to pair a style start tag with its end
    // and to count body start tags alone.
    bool closing = false;
};

// One run of lexborParse fills both lists, so the tags and the tree are from the same parse of the
// same text.
struct ReferenceParse {
    QList<ReferenceTag> tags;
    QStringList tree;  // the fragment's nodes in document order (see summaryLine)
};

// Both sides of the tree comparison write their lines here, so a difference between two summaries
// comes from the trees and not from formatting. An element a with one attribute at depth 1 becomes
// a blank, then E|a|href=x; while text and comments use T and C with an empty name.
QString summaryLine(int depth, QChar type, const QString &name, const QString &data)
{
    return QString(depth, u' ') + type + u'|' + name + u'|' + data;
}

// What captureToken needs besides the token itself. The callback and context are the tree
// builder's own, the base is the start of the parsed bytes, and the list belongs to the caller.
// Nothing here is owned, so the bytes, the list and this object must outlive the parse.
struct TokenCapture {
    lxb_html_tokenizer_token_f next;
    void *context;
    const lxb_char_t *base;
    QList<ReferenceTag> *tags;
};

// Sits between the tokenizer and the tree builder: it notes the tag, then hands the token on and
// returns what the builder returns. Handing it on is essential, since the builder is what switches
// the tokenizer into raw text after a style or title, and without that switch later tags would be
// reported where the parser reads text.
lxb_html_token_t *captureToken(lxb_html_tokenizer_t *tkz, lxb_html_token_t *token, void *context)
{
    auto *capture = static_cast<TokenCapture *>(context);
    const lxb_tag_id_t id = token->tag_id;
    // Text, comments, the doctype and the end of the file are tokens too but not tags. A token
    // without a begin or end pointer has no place in the source and is left out as well.
    if (id != LXB_TAG__TEXT && id != LXB_TAG__EM_COMMENT && id != LXB_TAG__EM_DOCTYPE && id != LXB_TAG__END_OF_FILE
        && token->begin && token->end) {
        // The tag's ">" is the first after its name and attributes.
        const lxb_char_t *last = token->end;
        // An attribute without a value has no value end, so a null pointer falls back to the
        // largest place found so far. In a p tag whose title holds x>y this moves the place past
        // the value, and the search for ">" made later in lexborParse does not stop inside the
        // quotes.
        for (const lxb_html_token_attr_t *attribute = token->attr_first; attribute; attribute = attribute->next) {
            last = std::max({last, attribute->name_end ? attribute->name_end : last,
                             attribute->value_end ? attribute->value_end : last});
        }
        // Offsets are taken by subtracting the base, which is valid because the whole text is
        // handed to the parser as one buffer and the token pointers point into it.
        capture->tags->append({qsizetype(token->begin - capture->base), qsizetype(last - capture->base), id,
                               bool(token->type & LXB_HTML_TOKEN_TYPE_CLOSE)});
    }
    // The context passed on is the one saved with the builder's callback; this function's own
    // context means nothing to the builder.
    return capture->next(tkz, token, capture->context);
}

// Parses the text as a body fragment with lexbor directly, without the guard, the budget or the
// copy into our DOM. It collects tags through captureToken while the parse runs, turns their byte
// offsets into places in the QString, and then writes the tree as summary lines. A failed parse
// leaves the tree list empty.
ReferenceParse lexborParse(const QString &html)
{
    ReferenceParse result;
    // Kept for the whole function: the parser reads these bytes, the capture measures from their
    // start, and the tag loop below looks at them again.
    const QByteArray utf8 = html.toUtf8();
    // UTF-16 place of every UTF-8 byte.
    std::vector<qsizetype> at(size_t(utf8.size()) + 1, html.size());
    // Byte offset of the character at index i, moved forward by the length of that character in
    // UTF-8.
    qsizetype byte = 0;
    // Worked through for a, one emoji, b: the emoji takes two UTF-16 units and four bytes, so byte
    // 0 maps to 0, bytes 1 to 4 to 1, byte 5 to 3, and the slot past the end keeps 4, the length
    // of the text. That last slot is what a tag ending with the text uses.
    for (qsizetype i = 0; i < html.size(); ++i) {
        const bool pair = html[i].isHighSurrogate() && i + 1 < html.size() && html[i + 1].isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(html[i], html[i + 1]) : html[i].unicode();
        // UTF-8 length of the code point. A surrogate without its partner stays in the three-byte
        // range, and the bound in the inner loop keeps the writes within the bytes there are.
        const int bytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        for (int k = 0; k < bytes && byte + k < utf8.size(); ++k)
            at[size_t(byte + k)] = i;
        byte += bytes;
        // The low half of a pair was counted with the high one, so it is skipped.
        if (pair)
            ++i;
    }
    lxb_html_parser_t *parser = lxb_html_parser_create();
    lxb_html_parser_init(parser);
    // Every attribute reaches the tree builder (which keeps the first of a name), so that the
    // last one written tells where the tag ends.
    lxb_html_tokenizer_keep_duplicate_set(parser->tkz, true);
    // Filled with raw byte offsets during the parse and converted afterwards, since the callback
    // sees a tag before its closing ">" has been located.
    QList<ReferenceTag> tags;
    // The builder's callback is read before ours is installed. In the other order the saved
    // callback would be captureToken itself, which would then call itself without end.
    TokenCapture capture{parser->tkz->callback_token_done, parser->tkz->callback_token_ctx,
                         reinterpret_cast<const lxb_char_t *>(utf8.constData()), &tags};
    lxb_html_tokenizer_callback_token_done_set(parser->tkz, &captureToken, &capture);
    lxb_dom_node_t *root = lxb_html_parse_fragment_by_tag_id(
        parser, nullptr, LXB_TAG_BODY, LXB_NS_HTML, reinterpret_cast<const lxb_char_t *>(utf8.constData()),
        size_t(utf8.size()));
    // The tag is copied so that the offsets can be changed in place. The slash is tested first: in
    // an end tag b the name begins at byte 2, with the slash at 1 and "<" at 0, so start moves
    // back two places, while a start tag moves back one.
    for (ReferenceTag tag : tags) {
        // A tag token begins at its name.
        if (tag.start >= 2 && utf8[tag.start - 1] == '/' && utf8[tag.start - 2] == '<')
            tag.start -= 2;
        else if (tag.start >= 1 && utf8[tag.start - 1] == '<')
            tag.start -= 1;
        // The search begins after the last attribute, so a ">" inside a value is behind it.
        // Searching bytes is sound because UTF-8 never uses an ASCII byte inside a longer
        // sequence. A tag without a ">" runs to the end of the text.
        const qsizetype gt = utf8.indexOf('>', tag.end);
        tag.end = gt < 0 ? utf8.size() : gt + 1;
        // From here on the offsets are places in the QString, which is what the pre-pass reports
        // and what the comparisons need.
        tag.start = at[size_t(tag.start)];
        tag.end = at[size_t(tag.end)];
        result.tags.append(tag);
    }
    // Same walk as dumpTree and summary: an explicit stack, children pushed last to first, so the
    // lines come out in document order.
    std::vector<std::pair<lxb_dom_node_t *, int>> stack;
    for (lxb_dom_node_t *child = root ? root->last_child : nullptr; child; child = child->prev)
        stack.emplace_back(child, 0);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // Nodes that are neither elements, text nor comments get no line, as in summary for our
        // tree.
        if (node->type == LXB_DOM_NODE_TYPE_ELEMENT) {
            size_t length = 0;
            const lxb_char_t *name = lxb_dom_element_local_name(lxb_dom_interface_element(node), &length);
            QString attributes;
            // The number of attributes decides below whether they are listed at all, so it is
            // counted while the list is built.
            int count = 0;
            for (lxb_dom_attr_t *attribute = lxb_dom_element_first_attribute(lxb_dom_interface_element(node));
                 attribute; attribute = lxb_dom_element_next_attribute(attribute)) {
                size_t nameLength = 0;
                size_t valueLength = 0;
                const lxb_char_t *attributeName = lxb_dom_attr_qualified_name(attribute, &nameLength);
                const lxb_char_t *value = lxb_dom_attr_value(attribute, &valueLength);
                attributes += QString::fromUtf8(reinterpret_cast<const char *>(attributeName), qsizetype(nameLength))
                              + u'=' + QString::fromUtf8(reinterpret_cast<const char *>(value), qsizetype(valueLength))
                              + u';';
                ++count;
            }
            // An element with more attributes than our parser keeps cannot be compared name by
            // name, so the reference writes a fixed word for it, and summary writes the same word
            // for an element holding exactly the bound. Inputs compared this way therefore have
            // elements with fewer attributes than the bound or with more, not with just that many.
            result.tree += summaryLine(depth, u'E',
                                       QString::fromUtf8(reinterpret_cast<const char *>(name), qsizetype(length)),
                                       count > kMaxParsedAttributes ? QStringLiteral("(many)") : attributes);
            for (lxb_dom_node_t *child = node->last_child; child; child = child->prev)
                stack.emplace_back(child, depth + 1);
        } else if (node->type == LXB_DOM_NODE_TYPE_TEXT || node->type == LXB_DOM_NODE_TYPE_COMMENT) {
            // Text and comment nodes both start with lexbor's character data, so one cast serves
            // both kinds.
            const auto *data = reinterpret_cast<const lxb_dom_character_data_t *>(node);
            result.tree += summaryLine(depth, node->type == LXB_DOM_NODE_TYPE_TEXT ? u'T' : u'C', QString(),
                                       QString::fromUtf8(reinterpret_cast<const char *>(data->data.data),
                                                         qsizetype(data->data.length)));
        }
    }
    // The fragment lives in a document of its own, reached through the root. It is destroyed after
    // the walk, because the names and values read there point into it; the summary holds copies.
    if (root)
        lxb_html_document_destroy(lxb_html_interface_document(root->owner_document));
    lxb_html_parser_destroy(parser);
    return result;
}

// The same summary of one of our trees; elements past the attribute bound show as "(many)" in
// the reference, so they must have kept exactly the bound.
QStringList summary(const HtmlNode *root)
{
    // Counterpart of the walk in lexborParse. The two must treat the same node kinds in the same
    // order and print attributes alike, so a change to one belongs in the other too.
    QStringList out;
    std::vector<std::pair<const HtmlNode *, int>> stack;
    for (const HtmlNode *child = root->lastChild(); child; child = child->previousSibling())
        stack.emplace_back(child, 0);
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->isElement()) {
            QString attributes;
            for (const HtmlAttribute &attribute : node->attributes())
                attributes += attribute.name + u'=' + attribute.value + u';';
            // A tag cut down by the guard holds exactly the bound, which the reference shows as
            // the fixed word because it counted more.
            out += summaryLine(depth, u'E', node->tagName(),
                               node->attributes().size() == kMaxParsedAttributes ? QStringLiteral("(many)")
                                                                                 : attributes);
            for (const HtmlNode *child = node->lastChild(); child; child = child->previousSibling())
                stack.emplace_back(child, depth + 1);
        } else if (node->isText() || node->isComment()) {
            out += summaryLine(depth, node->isText() ? u'T' : u'C', QString(), node->data());
        }
    }
    return out;
}

// The text starts with a blank, so it can follow a tag name directly. The names a0, a1 and so on
// are distinct, since a repeated name would be merged by the parser and count once; they have no
// values.
QString manyAttributes(int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += QStringLiteral(" a%1").arg(i);
    return out;
}

// The formatting-element amplification: a paragraph holding `open` distinct open formatting
// elements, then paragraphs of one letter until the source has `bytes` characters. Every
// paragraph makes the parser rebuild all `open` elements.
QString amplification(int open, qsizetype bytes)
{
    // The ids keep the formatting elements distinct. The HTML standard keeps at most three
    // identical ones on the list it rebuilds from, so equal elements would not multiply.
    QString html = QStringLiteral("<p>");
    for (int i = 0; i < open; ++i)
        html += QStringLiteral("<b id=%1>").arg(i);
    // The added paragraph is 8 characters long, hence the 8. With 998 open elements the opening
    // part takes 9873 characters, so a source of 18432 characters gets 1069 paragraphs. If the
    // opening part is already longer than the size asked for, none is added.
    while (html.size() + 8 <= bytes)
        html += QStringLiteral("<p>x</p>");
    return html;
}
} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data does not run by itself:
// it fills the table for the test of the same name, which then runs once for each row and reads
// the columns with QFETCH by name, so a column name and its variable have to match.
class TestHtml : public QObject {
    Q_OBJECT

private slots:
    // ---- DOM ----
    void domRoundTrip_data();
    void domRoundTrip();
    void domEdits();
    void domDocumentParts();
    void domFragmentContext();
    void domDeepTreesAreCappedAndWalkedWithoutRecursion();
    void domImportAndInnerHtml();
    void domCopiedNamesAndTexts();
    void escapingFindsEveryCharacter();
    void budgetOfPiecesCountsEveryPiece();
    void domTopLevelBoundaries_data();
    void domTopLevelBoundaries();
    void domPiecesParseLikeOnePass();
    void domInnerPiecesParseLikeOnePass();
    void parseGuardHostileForeignMarkup_data();
    void parseGuardHostileForeignMarkup();
    void parseGuardRandomForeignMarkup();
    void parseGuardBoundsAttributes();
    void parseGuardFindsEveryLongTag_data();
    void parseGuardFindsEveryLongTag();
    void parseGuardGivesForeignTextBack();
    void attributeBoundSeesTagsAsTheTokenizer_data();
    void attributeBoundSeesTagsAsTheTokenizer();
    void formattingAmplificationStopsAtTheCap_data();
    void formattingAmplificationStopsAtTheCap();

    // ---- depth guard ----
    void depth_data();
    void depth();
    void plainText_data();
    void plainText();
    void depthGuardHostileInputIsFast();
    void prepassReadsAsTheSeparatePasses_data();
    void prepassReadsAsTheSeparatePasses();
    void prepassRandomSoup();
    void prepassSeesWhatTheParserSees_data();
    void prepassSeesWhatTheParserSees();

    // ---- display sanitiser ----
    void displaySanitizer_data();
    void displaySanitizer();
    void bodyStyle_data();
    void bodyStyle();

    // ---- edit sanitiser ----
    void safeSubset_data();
    void safeSubset();

    // ---- text styles ----
    void clampFontSize_data();
    void clampFontSize();
    void fontSizeAndColor();

    // ---- hostile HTML ----
    void hostile_data();
    void hostile();
    // Qt Test finds a table by the test's name, so this forwards to the rows of hostile: a row
    // added there is checked by both tests.
    void hostilePrepared_data() { hostile_data(); }
    void hostilePrepared();
    void oversizedBodiesFallBackQuickly();
    void renderInPartsLikeOnePass();
    void largeBodySanitisedInRanges();

    // ---- CSS escapes ----
    void cssEscapes_data();
    void cssEscapes();
    void styleFilterChecksDecodedNamesAndValues_data();
    void styleFilterChecksDecodedNamesAndValues();
    void scanAndEmulationReadDecodedCss();
    void foreignContentReadsAsTheParserDoes_data();
    void foreignContentReadsAsTheParserDoes();
    void inertStylesDoNotApply_data();
    void inertStylesDoNotApply();
    void displayDeclarationsReadAsCss_data();
    void displayDeclarationsReadAsCss();
    void everyParseEntryKeepsTheBudget();
};

// ---------------------------------------------------------------- DOM

void TestHtml::domRoundTrip_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Expected forms follow the HTML standard's fragment serialisation.
    QTest::newRow("plain") << "<p>a</p>" << "<p>a</p>";
    // The entities are decoded on reading and written again on output. The no-break space comes
    // back as its entity because it could not be told from a blank otherwise.
    QTest::newRow("text escaping") << "<p>a &amp; b &lt; c &gt; d&nbsp;e</p>" << "<p>a &amp; b &lt; c &gt; d&nbsp;e</p>";
    // Values are written in double quotes whatever the source used, so the double quotes inside
    // the value have to be escaped.
    QTest::newRow("attribute escaping") << "<a title='say \"hi\" &amp; go'>x</a>"
                                        << "<a title=\"say &quot;hi&quot; &amp; go\">x</a>";
    QTest::newRow("void elements") << "<p>a<br>b<img src=x></p>" << "<p>a<br>b<img src=\"x\"></p>";
    // A p start tag ends an open paragraph, and the end of the input ends the last one.
    QTest::newRow("implied end tags") << "<p>a<p>b" << "<p>a</p><p>b</p>";
    // Style content is raw text: it is not decoded on reading, so it must not be escaped on
    // writing either, or the selector would change.
    QTest::newRow("raw text in style") << "<style>a > b { }</style>" << "<style>a > b { }</style>";
    QTest::newRow("comments kept") << "a<!-- c -->b" << "a<!-- c -->b";
    QTest::newRow("table gets tbody") << "<table><tr><td>1</td></tr></table>"
                                      << "<table><tbody><tr><td>1</td></tr></tbody></table>";
    QTest::newRow("unknown element") << "<x-card Data-A=1>t</x-card>" << "<x-card data-a=\"1\">t</x-card>";
    // SVG and MathML parse as ordinary elements (the parse guard keeps foreign content away from
    // the parser), so their names and attributes are lower case like any other.
    QTest::newRow("svg parses as html") << "<svg viewBox='0 0 1 1'><foreignObject></foreignObject></svg>"
                                        << "<svg viewbox=\"0 0 1 1\"><foreignobject></foreignobject></svg>";
    QTest::newRow("xlink attribute") << "<svg><a xlink:href='#a'>t</a></svg>"
                                     << "<svg><a xlink:href=\"#a\">t</a></svg>";
    // The emoji needs a surrogate pair in the QString and four bytes in the parser's input, so
    // this row passes through both conversions.
    QTest::newRow("utf-8 text") << "<b>邮件 😀</b>" << "<b>邮件 😀</b>";
    // Tree building as the HTML standard has it (the parser before this one got these wrong:
    // an end tag closed the nearest unknown element whatever its name, so the text after an
    // SVG with a self-closed child went into the SVG and was dropped with it).
    QTest::newRow("end tag closes its own element") << "<p>a<svg><circle/></svg>b</p>"
                                                    << "<p>a<svg><circle></circle></svg>b</p>";
    // The first of two attributes with one name is kept, and a missing value reads as an empty
    // string.
    QTest::newRow("duplicate attribute") << "<code x x bgcolor=#fff></code>" << "<code x=\"\" bgcolor=\"#fff\"></code>";
    QTest::newRow("text stays in its form") << "<form>t<input></form>" << "<form>t<input></form>";
    // The parser treats image as another name for img, and moves an element that may not stand
    // between table rows out, to just before the table.
    QTest::newRow("image in a table row") << "<table><tr><image src=x></table>"
                                          << "<img src=\"x\"><table><tbody><tr></tr></tbody></table>";
    // The code element is still open after the paragraph ends, but the start tag of a textarea
    // does not make the parser rebuild open formatting elements.
    QTest::newRow("no formatting inside a textarea") << "<p><code>a</p><textarea>b</textarea>"
                                                     << "<p><code>a</code></p><textarea>b</textarea>";
    QTest::newRow("select keeps its content") << "<select><b>x</b></select>" << "<select><b>x</b></select>";
    // A "<?" begins a comment that runs to the first ">". The question mark and the final slash
    // are therefore part of the comment's text.
    QTest::newRow("processing instruction as comment") << "a<?xml:namespace prefix = o />b"
                                                       << "a<!--?xml:namespace prefix = o /-->b";
}

void TestHtml::domRoundTrip()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // Parsed in the default context, which is the inside of a body.
    auto document = HtmlDocument::parseFragment(input);
    QCOMPARE(document->html(), expected);
}

void TestHtml::domEdits()
{
    auto document = HtmlDocument::parseFragment(QStringLiteral("<div><p>a</p><span><i>b</i>c</span><p>d</p></div>"));
    HtmlNode *div = document->root()->firstChild();
    QVERIFY(div->is(u"div"));
    // A list taken once: the edits below go through these pointers, so index 0, 1 and 2 go on
    // meaning the first p, the span and the last p however the tree changes. The span is not used
    // again after it is unwrapped.
    QList<HtmlNode *> children = div->children();
    QCOMPARE(children.size(), 3);

    children[1]->unwrap();  // span's children take its place
    QCOMPARE(div->innerHtml(), QStringLiteral("<p>a</p><i>b</i>c<p>d</p>"));

    children[0]->remove();
    QCOMPARE(div->innerHtml(), QStringLiteral("<i>b</i>c<p>d</p>"));
    QVERIFY(!children[0]->parent());
    QCOMPARE(children[0]->outerHtml(), QStringLiteral("<p>a</p>"));  // detached nodes stay usable

    // The name is given in capitals and is expected in lower case in the output, as it would be
    // after a parse. The text is set as text, so its angle brackets come out escaped and make no
    // element.
    HtmlNode *em = document->createElement(QStringLiteral("EM"));
    em->setTextContent(QStringLiteral("<new>"));
    children[2]->replaceWith(em);
    QCOMPARE(div->innerHtml(), QStringLiteral("<i>b</i>c<em>&lt;new&gt;</em>"));

    // Puts back the paragraph removed above. A detached node can be inserted again in the same
    // document, with its content.
    div->insertBefore(children[0], div->firstChild());
    div->insertAfter(document->createText(QStringLiteral("!")), em);
    QCOMPARE(div->innerHtml(), QStringLiteral("<p>a</p><i>b</i>c<em>&lt;new&gt;</em>!"));
    QCOMPARE(div->textContent(), QStringLiteral("abc<new>!"));

    // A node never becomes its own descendant.
    em->appendChild(div);
    // The em is a child of the div, so taking the div into it would close a loop on which every
    // walk over the tree would run forever. The call is expected to leave the tree as it was.
    QCOMPARE(div->parent(), document->root());

    // Setting a name a second time replaces its value and adds no second entry, which is why one
    // attribute is left after the id is removed.
    div->setAttribute(QStringLiteral("class"), QStringLiteral("a"));
    div->setAttribute(QStringLiteral("class"), QStringLiteral("b"));
    div->setAttribute(QStringLiteral("id"), QStringLiteral("c"));
    div->removeAttribute(u"id");
    QCOMPARE(div->attributes().size(), 1);
    QCOMPARE(div->attribute(u"class"), QStringLiteral("b"));

    // The children go, while the element keeps its attributes and its place.
    div->removeChildren();
    QCOMPARE(document->html(), QStringLiteral("<div class=\"b\"></div>"));
}

void TestHtml::domDocumentParts()
{
    // Parses a whole document and not a fragment, so html, head and body exist as elements. The
    // source names no head; the parser makes one for the title.
    auto document = HtmlDocument::parse(
        QStringLiteral("<!DOCTYPE html><title>t</title><body class=x><p>hi</p></body>"));
    QVERIFY(!document->isFragment());
    QVERIFY(document->head());
    QCOMPARE(document->head()->innerHtml(), QStringLiteral("<title>t</title>"));
    QCOMPARE(document->body()->innerHtml(), QStringLiteral("<p>hi</p>"));
    QVERIFY(document->html().startsWith(QStringLiteral("<!DOCTYPE html><html><head>")));

    // Even a null string gives a body, so callers may use body() without looking at the input
    // first. A null and an empty QString compare equal here.
    auto empty = HtmlDocument::parse(QString());
    QVERIFY(empty->body());
    QCOMPARE(empty->body()->innerHtml(), QString());
}

void TestHtml::domFragmentContext()
{
    // Inside a table row, cells parse as cells; inside body, stray cells are dropped.
    auto inRow = HtmlDocument::parseFragment(QStringLiteral("<td>a</td>"), QStringLiteral("tr"));
    QCOMPARE(inRow->html(), QStringLiteral("<td>a</td>"));
    auto inBody = HtmlDocument::parseFragment(QStringLiteral("<td>a</td>"));
    QCOMPARE(inBody->html(), QStringLiteral("a"));
    // Fragment parsing keeps html/body/head tags out of the result.
    auto stray = HtmlDocument::parseFragment(QStringLiteral("<html><body><p>x</p></body></html>"));
    QCOMPARE(stray->html(), QStringLiteral("<p>x</p>"));
    // Fragments parse in standards mode: a table closes an open paragraph.
    for (int i = 0; i < 50; ++i) {
        // In quirks mode a table would stay inside the open paragraph, and the paragraph's end
        // would move behind it. The parse is repeated fifty times so that a mode left over from an
        // earlier parse would show.
        auto table = HtmlDocument::parseFragment(QStringLiteral("<p>a<table></table>"));
        QCOMPARE(table->html(), QStringLiteral("<p>a</p><table></table>"));
    }
}

void TestHtml::domDeepTreesAreCappedAndWalkedWithoutRecursion()
{
    // The nesting is taken from the constant, so the test follows if the cap changes.
    const int levels = HtmlDocument::kMaxCopyDepth + 200;
    auto document = HtmlDocument::parseFragment(nested(QStringLiteral("span"), levels));
    QVERIFY(document->depthCapped());
    int depth = 0;
    // Following first children counts one step per level. The 200 levels beyond the cap must not
    // make the chain longer, and depthCapped() must report that they were cut.
    for (HtmlNode *node = document->root()->firstChild(); node; node = node->firstChild())
        ++depth;
    QCOMPARE(depth, HtmlDocument::kMaxCopyDepth);
    QVERIFY(!document->html().isEmpty());

    // Below the cap nothing is cut: the innermost text and all 50 elements are present.
    auto shallow = HtmlDocument::parseFragment(nested(QStringLiteral("span"), 50));
    QVERIFY(!shallow->depthCapped());
    QCOMPARE(shallow->root()->textContent(), QStringLiteral("x"));
    QCOMPARE(shallow->root()->descendantElements().size(), 50);
}

void TestHtml::domCopiedNamesAndTexts()
{
    // Names from the parser's own table, names of its own (kept per parse: the same name on many
    // elements, with different case, on foreign elements), and white space between tags, which
    // the copy shares: every one reads as written, and a text taken out lives on after its
    // document.
    QString html;
    // Each cell has two fixed names, written with capitals here and there, one name of its own
    // numbered by the cell, and the same run of white space before and after its b element.
    for (int i = 0; i < 40; ++i)
        html += QStringLiteral("<td Class=c%1 DATA-Row=%1 data-x%1=v aria-Label='l'>\n    <b>t</b>\r\n\t\t</td>").arg(i);
    html = QStringLiteral("<table><tr>") + html
           + QStringLiteral("</tr></table><svg><a xlink:href='#a' XLINK:title=x>s</a></svg> <p>  </p>\n\n<p>\n \t</p>");
    // Declared outside the block on purpose: they must still read correctly after the document
    // they came from is destroyed at the block's end.
    QString taken;
    QStringList names;
    {
        const auto document = HtmlDocument::parseFragment(html, QStringLiteral("body"));
        const QList<HtmlNode *> cells = document->root()->elementsByTagNames({QStringLiteral("td")});
        QCOMPARE(cells.size(), 40);
        // The first, a middle and the last cell stand for the rest, so both the first use of a
        // shared name and later uses are looked at.
        for (int i : {0, 17, 39}) {
            const QList<HtmlAttribute> &attributes = cells[i]->attributes();
            QCOMPARE(attributes.size(), 4);
            QCOMPARE(attributes[0].name, QStringLiteral("class"));
            QCOMPARE(attributes[0].value, QStringLiteral("c%1").arg(i));
            QCOMPARE(attributes[1].name, QStringLiteral("data-row"));
            QCOMPARE(attributes[2].name, QStringLiteral("data-x%1").arg(i));
            QCOMPARE(attributes[3].name, QStringLiteral("aria-label"));
            QCOMPARE(cells[i]->firstChild()->data(), QStringLiteral("\n    "));
            QCOMPARE(cells[i]->lastChild()->data(), QStringLiteral("\n\t\t"));  // the parser's line break
        }
        // Cell 5 explains the name data-x5 expected after the block.
        taken = cells[5]->firstChild()->data();
        for (const HtmlAttribute &attribute : cells[5]->attributes())
            names += attribute.name;
        // Writing the tree, parsing that and writing it again must give the same text. The
        // serialisation is then a fixed point and loses nothing that a parse can see.
        QCOMPARE(document->html(),
                 HtmlDocument::parseFragment(document->html(), QStringLiteral("body"))->html());
        QVERIFY(document->html().contains(
            QStringLiteral("<a xlink:href=\"#a\" xlink:title=\"x\">s</a></svg> <p>  </p>\n\n<p>\n \t</p>")));
        // A shared text changed in one node changes no other.
        cells[0]->firstChild()->setData(cells[0]->firstChild()->data() + u'x');
        QCOMPARE(cells[1]->firstChild()->data(), QStringLiteral("\n    "));
    }
    QCOMPARE(taken, QStringLiteral("\n    "));
    QCOMPARE(names, QStringList({QStringLiteral("class"), QStringLiteral("data-row"), QStringLiteral("data-x5"),
                                 QStringLiteral("aria-label")}));
}

void TestHtml::escapingFindsEveryCharacter()
{
    // Every escaped character at every place in texts longer and shorter than the eight
    // characters read at once, compared with an escape written character by character.
    auto expected = [](QStringView text, bool attribute) {
        // Says the rule one character at a time: the ampersand and the no-break space are escaped
        // everywhere, angle brackets in text only, the double quote in attributes only.
        QString out;
        for (const QChar c : text) {
            if (c == u'&')
                out += QStringLiteral("&amp;");
            else if (c == QChar(0x00A0))
                out += QStringLiteral("&nbsp;");
            else if (!attribute && c == u'<')
                out += QStringLiteral("&lt;");
            else if (!attribute && c == u'>')
                out += QStringLiteral("&gt;");
            else if (attribute && c == u'"')
                out += QStringLiteral("&quot;");
            else
                out += c;
        }
        return out;
    };
    // The last four characters must pass unchanged. The apostrophe and the equals sign lie next to
    // escaped characters in ASCII, and U+0126 has the low byte 0x26, the code of the ampersand, so
    // a comparison of bytes instead of 16-bit units would be caught.
    const QString specials = QStringLiteral("&<>\"\u00a0'=\u20ac\u0126");
    // The lengths lie below, at and above multiples of eight, so that a special character falls in
    // a full block, at its edges and in the remainder.
    for (int length : {0, 1, 7, 8, 9, 16, 17, 40}) {
        // A text of length 0 still takes one turn, in which the guards below leave it empty.
        for (int at = 0; at < std::max(1, length); ++at) {
            for (const QChar special : specials) {
                QString text = QString(length, u'a');
                if (length > 0)
                    text[at] = special;
                // A second special character at the very end varies with the place of the first,
                // so two hits in one text are covered too. When the first place is the last
                // character, this one replaces it.
                if (length > 3)
                    text[length - 1] = specials[at % specials.size()];
                QCOMPARE(escapeHtmlText(text), expected(text, false));
                QCOMPARE(escapeHtmlAttribute(text), expected(text, true));
                // The appending form must leave what the string already holds alone.
                QString appended = QStringLiteral("x");
                appendEscapedHtmlText(appended, text);
                QCOMPARE(appended, u'x' + expected(text, false));
            }
        }
    }
    // The worst growth for a long run: each character becomes five.
    QCOMPARE(escapeHtmlText(QString(100, u'&')), QStringLiteral("&amp;").repeated(100));
    for (const QString &name : {QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("basefont"),
                                QStringLiteral("bgsound"), QStringLiteral("source"), QStringLiteral("wbr")})
        QVERIFY2(isHtmlVoidElement(name), qPrintable(name));
    // Names that nearly match: one letter too many, a capital letter, and no name at all. Callers
    // are expected to pass lower case, as tag names in the tree are.
    for (const QString &name : {QStringLiteral("b"), QStringLiteral("div"), QStringLiteral("td"), QStringLiteral("imgs"),
                                QStringLiteral("Br"), QStringLiteral("sources"), QString()})
        QVERIFY2(!isHtmlVoidElement(name), qPrintable(name));
}

void TestHtml::budgetOfPiecesCountsEveryPiece()
{
    // Pieces add what they counted to the shared budget as they go and at their end: a body
    // whose pieces stay under the budget each but pass it together is over it, and one exactly
    // at the budget is not; one parse stops at the element that passes it.
    const QString html = repeated(QStringLiteral("<p>x</p>"), 4000);
    // There are 4000 paragraphs, so a limit of 3999 elements is passed by one and a limit of 4000
    // is met exactly. The limit itself is allowed.
    for (const qsizetype budget : {qsizetype(3999), qsizetype(4000)}) {
        const auto pieces = HtmlDocument::parseBodyFragmentInPieces(html, 4, 4096, true, HtmlParseBudget{budget, 0, 0});
        QCOMPARE(pieces->overBudget(), budget < 4000);
        const auto one = HtmlDocument::parseFragment(html, QStringLiteral("body"), HtmlParseBudget{budget, 0, 0});
        QCOMPARE(one->overBudget(), budget < 4000);
        // Within the budget the count is 4000 elements, 4000 texts and the root, 8001 in all. Over
        // it, nothing but the root is left, so a caller cannot take half a body for a whole one.
        QCOMPARE(one->nodeCount(), budget < 4000 ? qsizetype(1) : qsizetype(8001));
    }
    // 2000 paragraphs with two attributes make 4000. The element limit is given as 0 here and 2000
    // elements still pass, so 0 means that the count is not limited.
    const QString attributes = repeated(QStringLiteral("<p a=1 b=2>x</p>"), 2000);
    QVERIFY(HtmlDocument::parseBodyFragmentInPieces(attributes, 4, 4096, false, HtmlParseBudget{0, 3999, 0})
                ->overBudget());
    QVERIFY(!HtmlDocument::parseBodyFragmentInPieces(attributes, 4, 4096, false, HtmlParseBudget{0, 4000, 0})
                 ->overBudget());
}

void TestHtml::domImportAndInnerHtml()
{
    auto source = HtmlDocument::parseFragment(QStringLiteral("<ul><li a=1>x<b>y</b></li></ul>"));
    auto target = HtmlDocument::parseFragment(QStringLiteral("<div></div>"));
    // The import makes a copy that belongs to the target document but stands nowhere in its tree
    // until it is appended. That is why the source can lose its list afterwards without a change
    // in the target.
    HtmlNode *copy = target->importNode(source->root()->firstChild());
    target->root()->firstChild()->appendChild(copy);
    QCOMPARE(target->html(), QStringLiteral("<div><ul><li a=\"1\">x<b>y</b></li></ul></div>"));
    source->root()->firstChild()->remove();
    QCOMPARE(target->html(), QStringLiteral("<div><ul><li a=\"1\">x<b>y</b></li></ul></div>"));

    // A node of another document is not adopted directly.
    target->root()->appendChild(source->root());
    // The div is still the only child: a node must go through importNode before it can be used in
    // another document.
    QCOMPARE(target->root()->children().size(), 1);

    HtmlNode *div = target->root()->firstChild();
    // The text is parsed as markup and takes the place of the old children, so the list is gone
    // and the entity is read and written again.
    div->setInnerHtml(QStringLiteral("<i>n</i>&amp;"));
    QCOMPARE(div->outerHtml(), QStringLiteral("<div><i>n</i>&amp;</div>"));
}

void TestHtml::domTopLevelBoundaries_data()
{
    // The expected places are byte offsets at which a new piece may begin. Place 0 is not listed.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QList<qsizetype>>("boundaries");
    using L = QList<qsizetype>;
    // The first paragraph takes bytes 0 to 7 and the x is byte 8. The cut is at 9, before the b
    // tag and not before the text: neighbouring texts would become one node in a single parse.
    QTest::newRow("siblings") << QStringLiteral("<p>a</p>x<b>c</b>") << L{9};
    // The comment begins at 4 and takes 8 bytes, the letter t is byte 12, and the image begins at
    // 13. The ">" inside the image's quoted value does not end the tag.
    QTest::newRow("void and comment") << QStringLiteral("<br><!-- -->t<img src='>'>") << L{4, 13};
    // The end and start tags inside the style are raw text. Its real end tag, with a blank in it,
    // ends at 24.
    QTest::newRow("raw text hides tags") << QStringLiteral("<style>a</p><b></style ><i>x</i>") << L{24};
    // A tr tag in a body is dropped by the parser, so the texts around it join. A cut at byte 8
    // would split them, and the next safe place is the i at 18.
    QTest::newRow("no cut before a dropped tag") << QStringLiteral("<p></p>a<tr>b</tr><i></i>") << L{18};
    QTest::newRow("doctype and head are dropped")
        << QStringLiteral("<!DOCTYPE html><head><title>t</title><style>a{}</style></head><div></div><p></p>") << L{21, 37, 62, 73};
    QTest::newRow("upper case tags") << QStringLiteral("<DIV>a</div><P>b</P>") << L{12};
    QTest::newRow("blank lines between tables") << QStringLiteral("<table></table>\n\n<table></table>") << L{17};
    // When the scan meets markup that the parser would repair, it gives no more places, and the
    // ones found before stay. Here the div's start at 8 is reported before the scan reaches the
    // unclosed span inside it, and the last paragraph is not reported at all.
    QTest::newRow("misnested stops") << QStringLiteral("<i>a</i><div><span></div><p>b</p>") << L{8};
    QTest::newRow("stray end tag stops") << QStringLiteral("<p>a</p><i></i></x><p>b</p>") << L{8};
    QTest::newRow("nested a stops") << QStringLiteral("<a>1<a>2</a></a><p>b</p>") << L{};
    // Text directly in a table is moved out in front of it by the parser, so what follows no
    // longer maps simply onto the source.
    QTest::newRow("text in a table stops") << QStringLiteral("<p></p><table>x<tr></tr></table><p></p>") << L{7};
    QTest::newRow("cell outside a row stops") << QStringLiteral("<p></p><table><td></td></table><p></p>") << L{7};
    // The script begins at 15, yet 15 is not listed: the scan stops at the tag itself.
    QTest::newRow("script stops") << QStringLiteral("<p>a</p><i></i><script>x</script><p>b</p>") << L{8};
    QTest::newRow("abrupt comment stops") << QStringLiteral("<p>a</p><i></i><!--><p>b</p>") << L{8};
    QTest::newRow("unclosed tag") << QStringLiteral("<p>a</p><i></i><b title=\"x") << L{8};
    // The raw text never ends, so the title is not offered as a start of a piece.
    QTest::newRow("unclosed raw text") << QStringLiteral("<p>a</p><i></i><title>x") << L{8};
}

void TestHtml::domTopLevelBoundaries()
{
    QFETCH(QString, html);
    QFETCH(QList<qsizetype>, boundaries);
    // The function works on UTF-8 bytes. The rows are plain ASCII, so the offsets can be counted
    // in characters.
    QCOMPARE(htmlTopLevelBoundaries(html.toUtf8()), boundaries);
}

void TestHtml::domPiecesParseLikeOnePass()
{
    // Cutting at every boundary must give the tree a single parse gives, for markup built to
    // probe the parser's implied ends, table repairs, formatting elements and raw text.
    int cut = 0;
    // The seed itself is the test case; the failing markup is printed, and the seed can be fed to
    // the generator again.
    for (quint64 seed = 1; seed <= 3000; ++seed) {
        const QString html = MarkupGenerator(seed).document();
        // Asking for one piece gives the plain single parse that the cut version is measured
        // against. The dump is compared instead of the markup, because a text split into two nodes
        // serialises like one.
        const QString whole = dumpTree(HtmlDocument::parseBodyFragmentInPieces(html, 1, 1)->root());
        const auto pieces = HtmlDocument::parseBodyFragmentInPieces(html, 1000, 1);
        QVERIFY2(dumpTree(pieces->root()) == whole, qPrintable(html));
        if (seed % 10 == 0) {
            // The elements listed while parsing are the tree's, in document order.
            QList<HtmlNode *> listed;
            const auto document = HtmlDocument::parseFragment(html, listed);
            QVERIFY2(listed == document->root()->descendantElements(), qPrintable(html));
        }
        // Adds 1 for a body with at least two places to cut. The total is checked after the loop,
        // so that the comparison cannot pass merely because hardly any body was cut.
        cut += htmlTopLevelBoundaries(html.toUtf8()).size() > 1;
    }
    QVERIFY(cut > 300);

    // A large newsletter-like body parses in pieces through parseFragment itself.
    QString big;
    // Long enough for parseFragment to cut it by itself. Each table holds text, formatting and an
    // image, and a line break follows it.
    for (int i = 0; big.size() < 600000; ++i)
        big += QStringLiteral("<table class=\"c%1\"><tr><td><p>Offer <b>%1</b> &amp; more</p><img src=\"https://x/%1\">"
                              "</td></tr></table>\n").arg(i);
    QVERIFY(htmlTopLevelBoundaries(big.toUtf8()).size() > 1000);
    QCOMPARE(dumpTree(HtmlDocument::parseFragment(big)->root()),
             dumpTree(HtmlDocument::parseBodyFragmentInPieces(big, 1, 1)->root()));
    // The list must hold the same node pointers as the finished tree, so comparing the lists
    // compares identity and order, not just names.
    QList<HtmlNode *> listed;
    const auto document = HtmlDocument::parseFragment(big, listed);
    QCOMPARE(listed, document->root()->descendantElements());
    // Foreign content early on has the guard rewrite the source: the pieces are cut from what it
    // wrote, not from the source.
    const QString foreign = QStringLiteral("<p><svg><foreignObject><b>x</b></foreignObject></svg></p>") + big;
    QCOMPARE(dumpTree(HtmlDocument::parseFragment(foreign)->root()),
             dumpTree(HtmlDocument::parseBodyFragmentInPieces(foreign, 1, 1)->root()));
}

void TestHtml::domInnerPiecesParseLikeOnePass()
{
    // Newsletters wrap everything in one layout table: the body is cut inside it, between its
    // rows or between the children of its one cell. Rows and cells hold random markup (implied
    // ends, stray end tags, formatting elements, nested tables, raw text); each shape must give
    // the tree a single parse gives.
    int inner = 0;
    // The remainder by 6 chooses the shape of the body and the quotient decides between tame and
    // random cells, so each shape occurs with both kinds.
    for (quint64 seed = 1; seed <= 2000; ++seed) {
        MarkupGenerator random(seed);
        // Half the bodies hold well-nested cells (which are cut), half random markup (which
        // mostly stops the scan, and is cut only where it parses the same).
        static const char *const tame[] = {
            "<p>a <b>b</b></p>", "<div><span>x</span></div>", "<img src=\"x\">", "text &amp; more",
            "<table><tr><td>n</td></tr></table>", "<!-- c -->", "<ul><li>1</li><li>2</li></ul>",
            "<a href=\"#\">l</a>", "<br>", "<style>p{}</style>", "<font><b>x</b></font>", "\n",
            "<table><tbody><tr><th>h</th></tr></tbody></table>", "<center><i>c</i></center>"};
        // A small generator of its own for the tame cells, so that choosing them does not move the
        // state of the markup generator.
        quint64 pick = seed;
        const auto cell = [&] {
            // With seeds 1 to 5 the quotient is 0 and cells are tame; with seeds 6 to 11 it is 1
            // and they are random, and so on in turn.
            if ((seed / 6) % 2)
                return random.document();
            QString out;
            // The loop reads its limit again after pick has changed, so the number of pieces is
            // decided anew in each round. At least one piece is added, since the limit is 1 or
            // more.
            for (int k = 0; k < 1 + int(pick % 4); ++k) {
                pick = pick * 6364136223846793005ull + 1442695040888963407ull;
                // The high bits choose the piece, because the low bits of such a multiply-and-add
                // sequence repeat after a few steps.
                out += QString::fromUtf8(tame[(pick >> 33) % std::size(tame)]);
            }
            return out;
        };
        QString rows;
        // Two to six rows, so there is at least one place between rows.
        const int rowCount = 2 + int(seed % 5);
        for (int r = 0; r < rowCount; ++r) {
            rows += QStringLiteral("<tr><td class=\"r\">") + cell() + QStringLiteral("</td>");
            // Seeds divisible by 3 get a second cell in each row, which happens in the shapes of
            // cases 0 and 3.
            if (seed % 3 == 0)
                rows += QStringLiteral("<td>") + cell() + QStringLiteral("</td>");
            // A line break after every other row puts white space between rows, which the parser
            // keeps as text in the table section.
            rows += QStringLiteral("</tr>") + (r % 2 ? QStringLiteral("\n") : QString());
        }
        QString html;
        switch (seed % 6) {
        case 0:  // rows standing directly in the table
            html = QStringLiteral("<table width=\"600\">") + rows + QStringLiteral("</table>");
            break;
        case 1:  // a section of their own, after other content
            html = QStringLiteral("<p>x</p><table><tbody>") + rows + QStringLiteral("</tbody></table>\n");
            break;
        case 2:  // one cell holding everything
            html = QStringLiteral("<table><tr><td align=\"center\">") + cell() + cell() + cell()
                   + QStringLiteral("</td></tr></table>");
            break;
        case 3:  // a layout table inside another one's cell, then more markup
            html = QStringLiteral("<center><table width=\"100%\"><tr><td><table>") + rows
                   + QStringLiteral("</table></td></tr></table></center>") + random.document();
            break;
        case 4:  // what stands before the first row is the table's own
            html = QStringLiteral("<table>\n<!-- head -->\n") + rows + QStringLiteral("</table>");
            break;
        default:  // odd surroundings: formatting elements open around the table, a caption
            html = QStringLiteral("<b><i>a<table><caption>c</caption>") + rows + QStringLiteral("</table>b</i></b>")
                   + random.document();
            break;
        }
        const QString whole = dumpTree(HtmlDocument::parseBodyFragmentInPieces(html, 1, 1)->root());
        const auto pieces = HtmlDocument::parseBodyFragmentInPieces(html, 1000, 1);
        QVERIFY2(dumpTree(pieces->root()) == whole, qPrintable(html));
        // Counts the bodies for which the plan found places inside a table; the check after the
        // loop asks for more than a quarter of the 2000, so the comparison has enough cut bodies
        // behind it.
        inner += htmlCutPlan(html.toUtf8()).inner.has_value();
    }
    QVERIFY2(inner > 500, qPrintable(QString::number(inner)));

    // A large newsletter through parseFragment itself: one outer table, a centred container
    // whose rows hold nested tables; the elements listed while parsing are the tree's.
    QString big = QStringLiteral("<style>.a{color:red}</style><table width=\"100%\"><tr><td align=\"center\">"
                                 "<table class=\"container\" width=\"600\">");
    // The Chinese characters take three bytes each in UTF-8 but one unit in the QString, so a plan
    // that mixed byte and character offsets would cut in the wrong places.
    for (int i = 0; big.size() < 600000; ++i)
        big += QStringLiteral("<tr><td style=\"padding:8px\"><table><tr><td><p>第 %1 期 <b>Offer</b> &amp; more</p>"
                              "<img src=\"https://x/%1\"></td><td><a href=\"https://y/%1\">Read</a></td></tr></table>"
                              "</td></tr>\n").arg(i);
    big += QStringLiteral("</table></td></tr></table><img src=\"https://t/o.gif\" width=\"1\" height=\"1\">");
    // At the top level there are just three elements, the style, the outer table and the closing
    // image, so cutting there would leave almost everything in one piece. The useful places are
    // between the rows of the inner table.
    const HtmlCutPlan plan = htmlCutPlan(big.toUtf8());
    QVERIFY(plan.topLevel.size() < 3);
    QVERIFY(plan.inner && plan.inner->boundaries.size() > 1000);
    // Rows are parsed as the content of a tbody. The source writes none, so the plan also has to
    // say that the parser makes one, or the joined tree would lack it.
    QCOMPARE(plan.inner->contextTag, QByteArray("tbody"));
    QVERIFY(plan.inner->impliedBody);
    QList<HtmlNode *> listed;
    const auto document = HtmlDocument::parseFragment(big, listed);
    QCOMPARE(dumpTree(document->root()), dumpTree(HtmlDocument::parseBodyFragmentInPieces(big, 1, 1)->root()));
    QCOMPARE(listed, document->root()->descendantElements());
}

namespace {
// Markup over the names a parser can confuse between namespaces: foreign roots and their
// integration points, document-level and table elements, select and template.
QString foreignMarkup(quint64 &state)
{
    // The state is passed by reference, so successive calls continue one sequence and give
    // different markup from a single starting number.
    static const char *const names[] = {"svg", "math", "desc", "foreignObject", "mi", "mtext", "annotation-xml",
                                        "html", "body", "head", "table", "tbody", "tr", "td", "th", "caption",
                                        "colgroup", "select", "option", "template", "frameset", "frame", "title",
                                        "p", "div", "SVG", "MaTh", "style", "image"};
    auto next = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    QString out;
    const int count = 1 + int(next() % 14);
    for (int i = 0; i < count; ++i) {
        const quint64 roll = next() % 10;
        // The name is drawn before the kind is looked at, so each turn takes the same first two
        // numbers, even when it ends up writing text.
        const QString name = QString::fromLatin1(names[next() % std::size(names)]);
        // Six turns in ten write a start tag, three an end tag and one a letter, with no attempt
        // at nesting. One start tag in five has the svg tag inside a quoted value, which the guard
        // must take as text.
        if (roll < 6)
            out += u'<' + name + (next() % 5 == 0 ? QStringLiteral(" a=\"<svg>\"") : QString()) + u'>';
        else if (roll < 9)
            out += QStringLiteral("</") + name + u'>';
        else
            out += QStringLiteral("x");
    }
    return out;
}
} // namespace

void TestHtml::parseGuardHostileForeignMarkup_data()
{
    // Inputs that aborted the process inside the parser this layer used before (gumbo 0.10,
    // assertions kept) when parsed as they are, with the context each was found in.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("context");
    QTest::newRow("41-byte fragment") << "<svg><html><desc><table></table></body>" << "body";
    QTest::newRow("svg head in fragment") << "<svg><head><title>x<tbody><select><select><mi>x<frame><desc><title>"
                                          << "body";
    QTest::newRow("math frameset in template")
        << "<option><table>x</select></body><math><frameset><select><mi><select></table><tr>" << "template";
    QTest::newRow("svg select in row") << "x<th><table><svg><select></foreignObject><foreignObject><select><td>"
                                          "</table><math>"
                                       << "tr";
    QTest::newRow("math select in div") << "<table></svg><p><mi><math><math><select><math><mi><select></svg><p>x<tbody>"
                                        << "div";
}

void TestHtml::parseGuardHostileForeignMarkup()
{
    QFETCH(QString, html);
    QFETCH(QString, context);
    // Reaching the checks at all is the test.
    const auto fragment = HtmlDocument::parseFragment(html, context);
    // The same text is also parsed as a whole document, where html, head and body tags are not
    // simply dropped as in a fragment.
    const auto document = HtmlDocument::parse(html);
    QVERIFY(document->body());
    // The foreign roots are still there by name, so every consumer drops them as before.
    const QString lowered = html.toLower();
    // Checked for the body context alone: in another context the parser may drop the svg tag by
    // its own rules.
    if (lowered.contains(QStringLiteral("<svg>")) && context == u"body")
        QVERIFY(!fragment->root()->elementsByTagNames({QStringLiteral("svg")}).isEmpty());
    // Every path that parses outside HTML gets through as well: reading, quoting and the
    // editor import, the AI suggestion's quote stripping, Markdown and table blocks.
    sanitizeEmailHtml(html);
    // The results of these calls are not looked at. It is enough that each of them returns for
    // markup of this kind.
    EmailHtmlSanitizer::toSafeSubset(html);
    prepareMailBody(html, QString());
    MailHtmlToDelta::convert(html);
    bool stripped = false;
    SuggestInputText::stripQuote(html, QString(), &stripped);
    MarkdownDoc::toHtml(html + QStringLiteral("\n\n<img src=\"x.png\" alt=\"x\">"));
    TableHtmlCodec::decode(html);
    editTableCellText(html, 0, 0, QStringLiteral("t"));
}

void TestHtml::parseGuardRandomForeignMarkup()
{
    // Random markup built from the names that tripped the old parser, in the contexts the callers use; any
    // abort ends the test program.
    static const char *const contexts[] = {"body", "table", "tr", "td", "select", "template", "tbody", "div", "title"};
    // A fixed start, so the 20000 inputs are the same in each run.
    quint64 state = 49;
    for (int i = 0; i < 20000; ++i) {
        const QString html = foreignMarkup(state);
        // The contexts take turns by index, and every fourth input is parsed as a document too.
        HtmlDocument::parseFragment(html, QString::fromLatin1(contexts[i % std::size(contexts)]));
        if (i % 4 == 0)
            HtmlDocument::parse(html);
    }
}

void TestHtml::parseGuardBoundsAttributes()
{
    QString attributes;
    // The names are distinct, so none of them is dropped as a duplicate and the bound alone
    // decides how many remain.
    for (int i = 0; i < 60000; ++i)
        attributes += QStringLiteral(" a%1=1").arg(i);
    const QString many = QStringLiteral("<p") + attributes + QStringLiteral(">text</p><b>after</b>");
    QElapsedTimer timer;
    timer.start();
    const auto document = HtmlDocument::parseFragment(many);
    qInfo("60,000 attributes parsed in %lld ms", qlonglong(timer.elapsed()));
    const QList<HtmlNode *> elements = document->root()->descendantElements();
    // The paragraph and the b after it. The element after the overlong tag must still be there,
    // which shows that the cut ended at that tag's own end.
    QCOMPARE(elements.size(), 2);
    QCOMPARE(elements.at(0)->attributes().size(), kMaxParsedAttributes);
    // The first attributes in source order are kept. Names start at a0, so with a255 last there
    // are 256.
    QCOMPARE(elements.at(0)->attributes().last().name, QStringLiteral("a255"));
    QCOMPARE(elements.at(0)->textContent(), QStringLiteral("text"));
    QCOMPARE(elements.at(1)->textContent(), QStringLiteral("after"));
    timer.restart();
    const PreparedMailBody prepared = prepareMailBody(many, QString());
    qInfo("60,000 attributes prepared in %lld ms", qlonglong(timer.elapsed()));
    // Losing surplus attributes is no reason to fall back to plain text.
    QCOMPARE(prepared.form, PreparedMailBody::Form::Html);
    QVERIFY(EmailHtmlSanitizer::toSafeSubset(many).contains(QStringLiteral("after")));

    // The dropped part runs to the end of the tag as the tokenizer reads it: a ">" in a quoted
    // value does not end it.
    const auto quoted = HtmlDocument::parseFragment(QStringLiteral("<p") + attributes.left(3000)
                                                    + QStringLiteral(" z=\"x>y\">kept</p>"));
    // The first 3000 characters hold a0 to a443 complete, well past the bound, so the quoted ">"
    // lies in the part that is dropped. Ending the tag there would leave the rest of the value in
    // the paragraph's text.
    QCOMPARE(quoted->root()->firstChild()->attributes().size(), kMaxParsedAttributes);
    QCOMPARE(quoted->root()->firstChild()->textContent(), QStringLiteral("kept"));

    // A quote inside a style block cannot hide the tag after it.
    const QString hidden = QStringLiteral("<style>x<a title='</style><p") + attributes + QStringLiteral(">t</p>");
    const auto styled = HtmlDocument::parseFragment(hidden);
    for (HtmlNode *element : styled->root()->descendantElements())
        QVERIFY(element->attributes().size() <= kMaxParsedAttributes);
    // The tag is cut, not lost.
    QCOMPARE(styled->root()->elementsByTagNames({QStringLiteral("p")}).size(), 1);

    // Ordinary markup passes unchanged (no copy).
    QVERIFY(!guardHtmlForParser("<table><tr><td style=\"color:red\" class=a>x</td></tr></table>").changed);
}

// Only tags longer than twice the bound can hold too many attributes, and most bodies have none:
// the guard looks for long tags first, following the tokenizer's states inside each tag. Every
// way of separating attributes, and every way of keeping a ">" inside a tag, still finds them.
void TestHtml::parseGuardFindsEveryLongTag_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<bool>("dropped");
    // Replaces the percent sign with the running number, so the attribute names differ. Inside
    // this function it takes the place of the helper of the same name at the top.
    auto repeated = [](const char *pattern, int count) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += QByteArray(pattern).replace("%", QByteArray::number(i));
        return out;
    };
    // 2000 tags with one attribute each: many attributes in total, but none of the tags comes near
    // the bound.
    const QByteArray shortTags = repeated("<b class=\"x%\">y</b>", 2000);
    QTest::newRow("spaces") << "<p" + repeated(" a%=1", 300) + ">t</p>" << true;
    QTest::newRow("quotes only") << "<p " + repeated("a%=\"1\"", 300) + ">t</p>" << true;
    QTest::newRow("single quotes only") << "<p " + repeated("a%='1'", 300) + ">t</p>" << true;
    // A slash between attributes separates them like a blank, so this tag has 300 attributes
    // without a single space.
    QTest::newRow("slashes") << "<p" + repeated("/a%", 300) + ">t</p>" << true;
    // Attributes on an end tag are counted too, although the tree has no place for them.
    QTest::newRow("end tag") << "<p>t</p" + repeated(" a%", 300) + ">" << true;
    // The 600 signs stand inside the quotes. A scan that ended the tag at the first of them would
    // see a short tag with one attribute and miss the 300 that follow.
    QTest::newRow("> in a quoted value") << "<p title=\"" + QByteArray(600, '>') + "\"" + repeated(" a%", 300) + ">t</p>"
                                         << true;
    QTest::newRow("> in a single-quoted value")
        << "<p title='" + QByteArray(600, '>') + "'" + repeated(" a%", 300) + ">t</p>" << true;
    // An equals sign where a name should begin is part of the name, so the quote after it opens no
    // value. The 300 names behind it are real attributes, and the ">" after the last quote ends
    // the tag.
    QTest::newRow("quote in a name") << "<p =\"x" + repeated(" a%", 300) + "\">t</p>" << true;
    QTest::newRow("other quote in a value") << "<p title=\"it's\" alt='\"'" + repeated(" a%", 300) + ">t</p>" << true;
    // A value left open runs to the end of the text: the tokenizer emits no tag at all.
    QTest::newRow("value never closed") << shortTags + "<p title=\"x" + repeated(" a%", 300) + ">t</p>" << false;
    QTest::newRow("after short tags") << shortTags + "<p" + repeated(" a%", 300) + ">t</p>" << true;
    QTest::newRow("short tags") << shortTags << false;
    // Length alone is not enough: the tag is long enough to be looked at closely, but it has one
    // attribute and passes unchanged.
    QTest::newRow("long tag, few attributes") << "<p title=\"" + QByteArray(5000, 'x') + "\">t</p>" + shortTags << false;
    QTest::newRow("in a comment") << "<!--<p" + repeated(" a%", 300) + ">-->" + shortTags << false;
    // The value holds 100000 tag openings that are all text. A scan that began again at each of
    // them would read the rest of the value that many times.
    QTest::newRow("many tags in one tag") << "<p title=\"" + QByteArray("<a").repeated(100000) + "\"" + repeated(" a%", 300) + ">"
                                       << true;
}

void TestHtml::parseGuardFindsEveryLongTag()
{
    QFETCH(QByteArray, html);
    QFETCH(bool, dropped);
    // The flag tells whether something was cut. The loop below then checks the tree itself, so a
    // wrong flag and a missed tag both show.
    QCOMPARE(guardHtmlForParser(html).droppedAttributes, dropped);
    const auto document = HtmlDocument::parseFragment(QString::fromUtf8(html));
    for (HtmlNode *element : document->root()->descendantElements())
        QVERIFY(element->attributes().size() <= kMaxParsedAttributes);
}

void TestHtml::parseGuardGivesForeignTextBack()
{
    const QString html = QStringLiteral("<p title=\"<svg> & </MATH>\">a<SVG viewBox=\"0 0 1 1\"><circle/></SVG>"
                                        "<!-- <math> --><textarea><svg></textarea></p>");
    // The svg and math names stand in a value, in a real element, in a comment and in a textarea.
    // The guard changes such names in what the parser is given, and the DOM has to show them all
    // as they were written.
    const auto document = HtmlDocument::parseFragment(html);
    const HtmlNode *p = document->root()->firstChild();
    QCOMPARE(p->attribute(u"title"), QStringLiteral("<svg> & </MATH>"));
    // One svg: the ones named in the value, and in the textarea, did not become elements.
    const QList<HtmlNode *> svg = p->elementsByTagNames({QStringLiteral("svg")});
    QCOMPARE(svg.size(), 1);
    // The attribute name reads in lower case, since the element is parsed like any HTML one.
    QCOMPARE(svg.first()->attribute(u"viewbox"), QStringLiteral("0 0 1 1"));
    QStringList comments;
    p->forEachDescendant([&](HtmlNode *node) {
        if (node->isComment())
            comments << node->data();
        // Returning true keeps the walk going; the paragraph's whole content has to be seen to
        // know that there is one comment.
        return true;
    });
    QCOMPARE(comments, QStringList{QStringLiteral(" <math> ")});
    QCOMPARE(p->elementsByTagNames({QStringLiteral("textarea")}).first()->textContent(), QStringLiteral("<svg>"));
    // Nothing of the rename is left in the serialisation.
    QVERIFY(!document->html().contains(QStringLiteral("lettra")));
    // The display path drops the svg with its content, as before.
    const RenderedMailBody rendered = renderMailBody(prepareMailBody(html, QString()), ExternalResourcePolicy(QString()));
    QVERIFY(!rendered.html.contains(QStringLiteral("circle")));
}


void TestHtml::attributeBoundSeesTagsAsTheTokenizer_data()
{
    // A tag of 300 attributes where the tokenizer sees text (a comment, raw text, a quoted
    // value…) must change nothing: the bound applies to the tags the parser reads, so what lexbor
    // keeps on its own is what we keep. The closer of the context stands once inside the fake
    // tag's quoted value and once in an attribute name, then for real.
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("close");
    // Each entry gives what opens a context in which tags are text, and what closes it.
    const QList<std::pair<const char *, std::pair<QString, QString>>> contexts{
        {"comment", {QStringLiteral("<!--"), QStringLiteral("-->")}},
        {"comment ended with --!>", {QStringLiteral("<!-- x"), QStringLiteral("--!>")}},
        {"bogus comment", {QStringLiteral("<!x"), QStringLiteral(">")}},
        {"processing instruction", {QStringLiteral("<?x"), QStringLiteral(">")}},
        {"cdata in html", {QStringLiteral("<![CDATA["), QStringLiteral("]]>")}},
        {"style", {QStringLiteral("<style>"), QStringLiteral("</style>")}},
        {"STYLE in capitals", {QStringLiteral("<STYLE type=text/css>"), QStringLiteral("</Style >")}},
        {"script", {QStringLiteral("<script>"), QStringLiteral("</script>")}},
        {"escaped script", {QStringLiteral("<script><!--<script>"), QStringLiteral("</script>")}},
        {"textarea", {QStringLiteral("<textarea>"), QStringLiteral("</textarea>")}},
        {"title", {QStringLiteral("<title>"), QStringLiteral("</title>")}},
        {"xmp", {QStringLiteral("<xmp>"), QStringLiteral("</xmp>")}},
        {"iframe", {QStringLiteral("<iframe>"), QStringLiteral("</iframe>")}},
        {"noembed", {QStringLiteral("<noembed>"), QStringLiteral("</noembed>")}},
        {"noframes", {QStringLiteral("<noframes>"), QStringLiteral("</noframes>")}},
        {"noscript (markup with scripting off)", {QStringLiteral("<noscript>"), QStringLiteral("</noscript>")}},
        {"plaintext", {QStringLiteral("<plaintext>"), QStringLiteral("</plaintext>")}},
        {"double-quoted value", {QStringLiteral("<p title=\""), QStringLiteral("\">")}},
        {"single-quoted value", {QStringLiteral("<p title='"), QStringLiteral("'>")}},
        {"style in a table", {QStringLiteral("<table><style>"), QStringLiteral("</style>")}},
        {"style in a select", {QStringLiteral("<select><style>"), QStringLiteral("</style>")}},
    };
    // Above the bound of 256, so a guard that took the tag for a real one would cut it and the
    // text would change.
    const QString attributes = manyAttributes(300);
    for (const auto &[name, context] : contexts) {
        const auto &[open, close] = context;
        // The first closer stands inside the quoted value of the tag that is only text. To the
        // tokenizer there is no value there, so the context ends at that point, and what follows,
        // up to the real closer, is ordinary input.
        QTest::newRow(qPrintable(QStringLiteral("%1, closer quoted").arg(QLatin1String(name))))
            << open + QStringLiteral("<p") + attributes + QStringLiteral(" q=\"") + close + QStringLiteral("\">")
            << close;
        // Here the closer follows the attributes after a blank, where a reader of tags would take
        // it for another name.
        QTest::newRow(qPrintable(QStringLiteral("%1, closer as a name").arg(QLatin1String(name))))
            << open + QStringLiteral("<p") + attributes + u' ' + close << close;
    }
}

void TestHtml::attributeBoundSeesTagsAsTheTokenizer()
{
    QFETCH(QString, open);
    QFETCH(QString, close);
    // The elements at the end show where the context was left: a link, an image and a paragraph
    // appear in the tree only if the parser is back in markup. The further closers end contexts
    // that may still be open at that point.
    const QString html = open + close + QStringLiteral("<a href=\"https://evil.example/\">Sign in here</a>"
                                                       "<img src=\"https://remote.example/i.png\"><i>tail</i> -->"
                                                       "</style></textarea><p>end</p>");
    const auto document = HtmlDocument::parseFragment(html);
    // The reference parse has no guard, so equal summaries mean that the guard changed nothing the
    // parser reads as markup, apart from real tags past the bound.
    QCOMPARE(summary(document->root()), lexborParse(html).tree);
    for (const HtmlNode *element : document->root()->descendantElements())
        QVERIFY(element->attributes().size() <= kMaxParsedAttributes);
}

void TestHtml::formattingAmplificationStopsAtTheCap_data()
{
    // The sizes grow while the number of open elements stays at 998, so the number of paragraphs
    // grows, and with it the number of elements an unlimited parse would make.
    QTest::addColumn<qsizetype>("bytes");
    QTest::newRow("18 KB") << qsizetype(18 * 1024);
    QTest::newRow("34 KB") << qsizetype(34 * 1024);
    QTest::newRow("100 KB") << qsizetype(100 * 1024);
}

void TestHtml::formattingAmplificationStopsAtTheCap()
{
    // 998 open formatting elements stay under the nesting limit; each "<p>x</p>" after them
    // asks for 998 new elements. Unbounded, 18 KB built 1.7 million elements (3.3 s, 687 MB).
    QFETCH(qsizetype, bytes);
    const QString html = amplification(998, bytes);
    // The depth check alone would let this body through, which is why the budget is needed as
    // well.
    QVERIFY(!HtmlDepthGuard::exceedsLimit(html));

    // The parse stops at the budget and keeps nothing.
    const auto document = HtmlDocument::parseFragment(html, QStringLiteral("body"), kMailParseBudget);
    QVERIFY(document->overBudget());
    QCOMPARE(document->nodeCount(), qsizetype(1));
    // The element cap alone stops it too.
    QVERIFY(HtmlDocument::parseFragment(html, QStringLiteral("body"), HtmlParseBudget{kMaxMailElements, 0, 0})
                ->overBudget());
    // So do the pieces of a large body, sharing one budget.
    const auto pieces = HtmlDocument::parseBodyFragmentInPieces(html, 4, 4096, true, HtmlParseBudget{kMaxMailElements, 0, 0});
    QVERIFY(pieces->overBudget());
    QCOMPARE(pieces->nodeCount(), qsizetype(1));
    // Attributes count too: with 256 on each formatting element, the attribute budget stops it.
    QString heavy = QStringLiteral("<p>");
    // Each b has its id and 255 more, 256 in all, which is the most the guard leaves. Twenty of
    // them make 5120 attributes for each rebuilt paragraph, or 1,024,000 over the 200 paragraphs.
    // The distinct ids keep the parser from treating them as copies of one element.
    for (int i = 0; i < 20; ++i)
        heavy += QStringLiteral("<b id=%1").arg(i) + manyAttributes(255) + u'>';
    heavy += repeated(QStringLiteral("<p>x</p>"), 200);
    QVERIFY(HtmlDocument::parseFragment(heavy, QStringLiteral("body"), HtmlParseBudget{0, kMaxMailAttributes, 0})
                ->overBudget());

    // Not what an ordinary body of its length builds: the view does not prepare it on the UI
    // thread.
    QVERIFY(!prepareMailBodyWithin(html, QString(), ordinaryParseBudget(html)));
    // Prepared (on the worker) as plain text under the too-large notice, like any body past the cap.
    const PreparedMailBody prepared = prepareMailBody(html, QString());
    QCOMPARE(prepared.form, PreparedMailBody::Form::PlainText);
    QVERIFY(prepared.tooLarge);
    QVERIFY(prepared.plainText.contains(u'x'));
    // Sanitised for quoting as escaped text; the reply keeps its quote.
    const SanitizedHtml sanitized = sanitizeEmailHtml(html);
    // The test string has no closing bracket, so it also excludes any other element whose name
    // begins with b.
    QVERIFY(!sanitized.html.contains(QStringLiteral("<b")));
    QVERIFY(sanitized.html.contains(u'x'));
    MailRow mail;
    mail.sendEmail = QStringLiteral("a@example.com");
    mail.content = html;
    // The quote is a JSON array of editor operations, each with the inserted text and its
    // attributes. The texts are joined so that the check does not depend on how the quote is
    // divided into operations.
    const QJsonArray ops = QJsonDocument::fromJson(ComposeHtml::replyQuote(mail, QString(), QStringLiteral("wrote:"))
                                                       .toUtf8())
                               .array();
    QString quotedText;
    bool marked = false;
    for (const QJsonValue &op : ops) {
        quotedText += op.toObject().value(QStringLiteral("insert")).toString();
        marked = marked || op.toObject().value(QStringLiteral("attributes")).toObject().contains(QStringLiteral("mail-quote"));
    }
    QVERIFY(marked);
    QVERIFY(quotedText.contains(QStringLiteral("a@example.com")));
    // The source has over a thousand paragraphs of one letter, so a hundred is well short of the
    // full number. It shows that the text was carried over, without fixing where it may be cut.
    QVERIFY(quotedText.count(u'x') >= 100);

    // An ordinary body of the same length stays within its ordinary budget.
    const QString ordinary = repeated(QStringLiteral("<p>Hello <b>there</b>, <a href=\"https://e.example/\">link</a></p>"),
                                      int(bytes / 60));
    QVERIFY(prepareMailBodyWithin(ordinary, QString(), ordinaryParseBudget(ordinary)));
}

// ---------------------------------------------------------------- depth guard

void TestHtml::depth_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("exceeds");
    // The limit itself is allowed: 1000 levels pass and 1001 do not.
    QTest::newRow("1000 nested divs") << nested(QStringLiteral("div"), 1000) << 1000 << false;
    QTest::newRow("1001 nested divs") << nested(QStringLiteral("div"), 1001) << 1001 << true;
    // Void elements cannot hold anything, so 6000 of them in a row open no level.
    QTest::newRow("br and img only") << repeated(QStringLiteral("<br><img src=x>"), 3000) << 0 << false;
    // The slash does not close a div in HTML, so 1200 of them nest in the parser and must count as
    // 1200 levels.
    QTest::newRow("self-closed divs count") << repeated(QStringLiteral("<div/>"), 1200) << 1200 << true;
    // The deepest point is the i, at 3. The end tag of the div then closes i, b and div together,
    // and the paragraph after it is at level 1.
    QTest::newRow("closing tag closes up to its open element")
        << QStringLiteral("<div><b><i>x</div><p>y</p>") << 3 << false;
    // An end tag without an open partner lowers nothing. If it did, this input would stay at depth
    // 1 here while the parser nested 1500 levels.
    QTest::newRow("unmatched closing tags are ignored")
        << repeated(QStringLiteral("<div></x>"), 1500) << 1500 << true;
    QTest::newRow("closing tags without open levels") << QStringLiteral("</p></div><p>a</p>") << 1 << false;
    QTest::newRow("tags in a comment") << QStringLiteral("<!-- <div><div> --><p>a</p>") << 1 << false;
    // A comment that is not ended hides the rest of the text, so just the paragraph counts.
    QTest::newRow("unended comment") << QStringLiteral("<p><!-- <div><div><div>") << 1 << false;
    QTest::newRow("quoted >") << QStringLiteral("<div title='a>b'><span>c</span></div>") << 2 << false;
    // A tag needs a letter right after the "<", so neither a blank nor a digit opens one.
    QTest::newRow("not a tag") << QStringLiteral("a < b <3 <") << 0 << false;
}

void TestHtml::depth()
{
    QFETCH(QString, html);
    QFETCH(int, depth);
    QFETCH(bool, exceeds);
    QCOMPARE(HtmlDepthGuard::maxNestingDepth(html), depth);
    QCOMPARE(HtmlDepthGuard::exceedsLimit(html), exceeds);
    // The pre-pass measures depth in its own reading of the text and has to come to the same
    // answer, since it can stand in for the separate check.
    QCOMPARE(prepassMailHtml(html, HtmlDepthGuard::kMaxDepth).tooDeep, exceeds);
}

void TestHtml::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("less-than stays") << "a < b" << "a < b" << "a &lt; b";
    // The end of a paragraph becomes a line break between the two texts, and none is left at the
    // end.
    QTest::newRow("paragraphs") << "<p>x</p><p>y</p>" << "x\ny" << "x\ny";
    // Lines are trimmed and empty ones dropped, whether the break came from the markup or from the
    // source.
    QTest::newRow("blank lines and blanks") << "  <div> a </div>\r\n\r\n<div>\tb</div> " << "a\nb" << "a\nb";
    // Entities are decoded once. A second pass would turn the result into a bare "<", which the
    // sender wrote as visible text.
    QTest::newRow("one decoding pass") << "&amp;lt;" << "&lt;" << "&amp;lt;";
    QTest::newRow("decimal") << "&#65;" << "A" << "A";
    QTest::newRow("hex emoji") << "&#x1F600;" << "😀" << "😀";
    // A surrogate is not a character, so the reference is left as written; its ampersand is then
    // escaped like any other.
    QTest::newRow("lone surrogate stays") << "&#xD800;" << "&#xD800;" << "&amp;#xD800;";
    QTest::newRow("unknown name stays") << "&copy;" << "&copy;" << "&amp;copy;";
    QTest::newRow("out of range stays") << "&#99999999999999999999;" << "&#99999999999999999999;"
                                        << "&amp;#99999999999999999999;";
    QTest::newRow("nbsp is a space") << "a&nbsp;b" << "a b" << "a b";
    // Without its semicolon the name is not decoded, unlike in an HTML parser.
    QTest::newRow("no final semicolon") << "&amp b" << "&amp b" << "&amp;amp b";
    QTest::newRow("escaped again") << "<b>a&lt;b</b>" << "a<b" << "a&lt;b";
    QTest::newRow("markup only") << "<div><img src=x></div>" << "" << "";
    // Tags are taken out but their content is kept, even that of a script. This is harmless as
    // text, because the escaped form is what goes into markup.
    QTest::newRow("script text is text") << "<script>var a;</script>" << "var a;" << "var a;";
    QTest::newRow("unended comment swallows the rest") << "a<!-- b <p>c" << "a" << "a";
}

void TestHtml::plainText()
{
    QFETCH(QString, html);
    QFETCH(QString, plain);
    QFETCH(QString, escaped);
    // The two forms are checked together: the second is the first with its special characters
    // escaped, so that it can be placed in HTML.
    QCOMPARE(HtmlDepthGuard::plainText(html), plain);
    QCOMPARE(HtmlDepthGuard::plainTextEscaped(html), escaped);
}

void TestHtml::depthGuardHostileInputIsFast()
{
    // Inputs that once passed the guard and then took a parser seconds; each must end in the
    // plain-text fallback. Timings are printed, not asserted.
    const QList<std::pair<const char *, QString>> inputs{
        {"unmatched closing tags x20000", repeated(QStringLiteral("<div></x>"), 20000)},
        {"100000 nested b", nested(QStringLiteral("b"), 100000)},
        {"5000 nested div", nested(QStringLiteral("div"), 5000)},
    };
    // Both sanitisers get the same text. Escaped plain text has no "<" at all, so looking for that
    // one character is enough to see that the fallback was taken.
    for (const auto &[name, html] : inputs) {
        QElapsedTimer timer;
        timer.start();
        const SanitizedHtml result = sanitizeEmailHtml(html);
        const QString subset = EmailHtmlSanitizer::toSafeSubset(html);
        qInfo("%s: %lld ms", name, qlonglong(timer.elapsed()));
        QVERIFY2(!result.html.contains(u'<'), name);
        QVERIFY2(!subset.contains(u'<'), name);
    }
}

// ---------------------------------------------------------------- display sanitiser

void TestHtml::displaySanitizer_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank") << "  \n " << "";
    // The blank and the capitals do not hide the scheme. The attribute is removed while the link
    // and its text stay.
    QTest::newRow("javascript href loses href")
        << "<a href=' JavaScript:alert(1)'>go</a>" << "<a>go</a>";
    QTest::newRow("vbscript src") << "<img src='vbscript:x' alt=a>" << "<img alt=\"a\">";
    QTest::newRow("image error handler") << "<img src=x.png onerror=alert(1)>" << "<img src=\"x.png\">";
    // Whatever begins with "on" goes, also the attribute named just that; the title is left.
    QTest::newRow("click and attribute named on")
        << "<p onclick=a on=b title=t>x</p>" << "<p title=\"t\">x</p>";
    // The form is removed with everything in it, and the text after it shows that the cut ends at
    // the form.
    QTest::newRow("form with its content") << "<form><input value=a><p>in</p></form>after" << "after";
    QTest::newRow("text directly in a form goes with it") << "<form>t<input value=a></form>after" << "after";
    QTest::newRow("active elements") << "<script>a()</script><iframe src=x></iframe><object></object>"
                                        "<embed><link rel=x><meta http-equiv=refresh content=0><base href=x>t"
                                     << "t";
    // Text that looks like a tag stays escaped, so a second parse of the output does not make an
    // element of it.
    QTest::newRow("escaped markup stays text") << "&lt;script&gt;x" << "&lt;script&gt;x";
    QTest::newRow("body and html tags removed")
        << "<html><BODY style='color:red'><p>a</p></BODY></html>" << "<p>a</p>";
    // Only body and html tags go, as the parser reads tags; one left open is the parser's.
    QTest::newRow("body-like names and an unclosed tag")
        << "<bodyx a='>'>b</HTMLfoo><p>c</p>d<body" << "<bodyx a=\">\">b<p>c</p>d</bodyx>";
    QTest::newRow("style element stays") << "<style>p{color:red}</style><p>a</p>"
                                         << "<style>p{color:red}</style><p>a</p>";
    QTest::newRow("top-level comment dropped") << "<!--x-->a" << "a";
    // One level over the limit, so the body is turned into text. The entity is decoded and escaped
    // again, and reads as in the source.
    QTest::newRow("too deep is escaped text") << nested(QStringLiteral("div"), 1001, QStringLiteral("a &lt; b"))
                                              << "a &lt; b";
}

void TestHtml::displaySanitizer()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(sanitizeEmailHtml(html).html, expected);
}

void TestHtml::bodyStyle_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<double>("fontSize");     // 0: absent
    QTest::addColumn<double>("lineHeight");   // 0: absent
    QTest::addColumn<QString>("color");       // empty: absent
    // The three-digit colour is written out: each digit is doubled, so abc becomes aabbcc.
    QTest::newRow("capitals, single quotes") << "<BODY STYLE='font-size:16px; color:#abc'>x" << 16.0 << 0.0
                                             << "#aabbcc";
    QTest::newRow("em is ignored") << "<body style=\"font-size:1.2em\">" << 0.0 << 0.0 << "";
    QTest::newRow("percent line height ignored") << "<body style=\"line-height:150%\">" << 0.0 << 0.0 << "";
    QTest::newRow("unitless line height") << "<body style=\"line-height: 1.5\">" << 0.0 << 1.5 << "";
    // The alpha part is accepted but has no effect on the result: 10, 20 and 30 are 0a, 14 and 1e
    // in hexadecimal.
    QTest::newRow("rgba alpha ignored") << "<body style=\"color: rgba(10, 20, 30, 0.5)\">" << 0.0 << 0.0
                                        << "#0a141e";
    // 300 is 0x12c, and its low eight bits are 0x2c, 44. A component far too large for an integer,
    // as in the next row, gives no colour instead.
    QTest::newRow("rgb keeps low 8 bits") << "<body style=\"color:rgb(300,0,0)\">" << 0.0 << 0.0 << "#2c0000";
    QTest::newRow("huge rgb component") << "<body style=\"color:rgb(99999999999,0,0)\">" << 0.0 << 0.0 << "";
    QTest::newRow("two decimal points") << "<body style=\"font-size:1.2.3px\">" << 0.0 << 0.0 << "";
    // As in CSS, the last declaration of a property counts.
    QTest::newRow("later declaration wins") << "<body style=\"font-size:12px;font-size:18px\">" << 18.0 << 0.0
                                            << "";
    // A body tag without a style does not end the search; the first that has one is used.
    QTest::newRow("first body with a style") << "<body><body style=\"font-size:20px\">" << 20.0 << 0.0 << "";
    QTest::newRow("bodyx is no body") << "<bodyx style=\"font-size:20px\">" << 0.0 << 0.0 << "";
    QTest::newRow("five-digit hex") << "<body style=\"color:#12345\">" << 0.0 << 0.0 << "";
    QTest::newRow("many unclosed body tags") << repeated(QStringLiteral("<body "), 20000) << 0.0 << 0.0 << "";
}

void TestHtml::bodyStyle()
{
    QFETCH(QString, html);
    QFETCH(double, fontSize);
    QFETCH(double, lineHeight);
    QFETCH(QString, color);
    const EmailBodyStyle style = sanitizeEmailHtml(html).bodyStyle;
    // An absent value and the 0 in the table compare equal. A style that sets a size of 0 would
    // look the same in this test.
    QCOMPARE(style.fontSize.value_or(0), fontSize);
    QCOMPARE(style.lineHeight.value_or(0), lineHeight);
    QCOMPARE(style.color ? style.color->name() : QString(), color);
}

// ---------------------------------------------------------------- edit sanitiser

void TestHtml::safeSubset_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank") << " " << "";
    QTest::newRow("onclick") << "<p onclick=\"x()\">t</p>" << "<p>t</p>";
    // Browsers drop tabs and line breaks inside an address, so the check has to read it without
    // them. The link keeps a harmless target in place of the address.
    QTest::newRow("javascript with tab and newline") << "<a href=\"java\tscr\nipt:alert(1)\">x</a>"
                                                     << "<a href=\"#\">x</a>";
    QTest::newRow("png data image") << "<img src=\"data:image/png;base64,AAAA\">"
                                    << "<img src=\"data:image/png;base64,AAAA\">";
    QTest::newRow("bmp data image") << "<img src=\"data:image/bmp;base64,Qk0=\">"
                                    << "<img src=\"data:image/bmp;base64,Qk0=\">";
    // SVG is an image format that can carry markup of its own, so it is refused where the png and
    // bmp above are accepted.
    QTest::newRow("svg data image") << "<img src=\"data:image/svg+xml;base64,AAAA\">" << "<img src=\"#\">";
    // The same png address that an image may use is refused for a link: data addresses are allowed
    // for images only, as mailto is for links only.
    QTest::newRow("data link") << "<a href=\"data:image/png;base64,AAAA\">x</a>" << "<a href=\"#\">x</a>";
    QTest::newRow("mailto link") << "<a href=\"mailto:a@b.c\">x</a>" << "<a href=\"mailto:a@b.c\">x</a>";
    QTest::newRow("mailto image") << "<img src=\"mailto:a@b.c\">" << "<img src=\"#\">";
    // A colon after a slash does not end a scheme, so this is a relative address and stays.
    QTest::newRow("relative with colon") << "<a href=\"a/b:c\">x</a>" << "<a href=\"a/b:c\">x</a>";
    QTest::newRow("srcset with javascript") << "<img srcset=\"a.png 1x, javascript:x 2x\" src=\"a.png\">"
                                            << "<img src=\"a.png\">";
    // A paragraph keeps its colour and size. The blanks around names and values go, and the margin
    // is dropped.
    QTest::newRow("p styles") << "<p style=\"color:#ABCDEF; font-size: 14px ; margin:0\">t</p>"
                              << "<p style=\"color:#ABCDEF;font-size:14px\">t</p>";
    // The list of allowed properties depends on the element: a cell keeps width and padding but
    // loses the colour that a paragraph would keep.
    QTest::newRow("td styles") << "<table><tr><td style=\"width: 120px; padding: 6px 8px; color:#000000\">t</td>"
                                  "</tr></table>"
                               << "<table><tbody><tr><td style=\"width:120px;padding:6px 8px\">t</td></tr>"
                                  "</tbody></table>";
    // The three-digit colour, the background and the size with stray characters are each refused,
    // and a style with nothing left is removed altogether.
    QTest::newRow("dangerous or odd values") << "<p style=\"color:#abc;background-color:red;font-size:1px}<\">t</p>"
                                             << "<p>t</p>";
    QTest::newRow("rgb colour dropped") << "<p style=\"color:rgb(1,2,3)\">t</p>" << "<p>t</p>";
    QTest::newRow("script and style vanish") << "<script>a</script><style>p{}</style>t" << "t";
    // The element itself is allowed but none of the attributes given here is.
    QTest::newRow("font loses attributes") << "<font color=red face=x>t</font>" << "<font>t</font>";
    QTest::newRow("class and id") << "<p class=a id=b>t</p>" << "<p>t</p>";
    QTest::newRow("whole document") << "<html><head><title>x</title></head><body><p>b</p></body></html>"
                                    << "<p>b</p>";
    QTest::newRow("too deep") << nested(QStringLiteral("div"), 1001, QStringLiteral("a&b")) << "a&amp;b";
    QTest::newRow("xlink and poster") << "<video poster=\"javascript:x\" data=\"http://a/b\"></video>"
                                      << "<video></video>";
    QTest::newRow("applet goes with its content") << "<applet code=x><param name=a value=b>fallback</applet>t" << "t";
    QTest::newRow("frameset leaves nothing") << "<frameset><frame src=\"javascript:x\"></frameset>" << "";
    // An element that is not on the list is replaced by its children, so the words survive when
    // the wrapper does not. Script, style and applet in the rows above go with their content
    // instead.
    QTest::newRow("unknown elements give way to their content")
        << "<x-card k=v><blink>b</blink><section><p>s</p></section></x-card>" << "b<p>s</p>";
    // The stray attribute names with a comma and a "<" in them would be awkward to write out
    // again; keeping listed names alone removes them.
    QTest::newRow("only listed attributes stay")
        << "<table data-x=1><tbody><tr><td x html,<script colspan=2 valign=top>a</td></tr></tbody></table>"
        << "<table><tbody><tr><td colspan=\"2\" valign=\"top\">a</td></tr></tbody></table>";
}

void TestHtml::safeSubset()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QCOMPARE(EmailHtmlSanitizer::toSafeSubset(html), expected);
}

// ---------------------------------------------------------------- text styles

void TestHtml::clampFontSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("key");
    // The rows show the keys 14, 16, 19 and 24. 15 lies 1 from both 14 and 16, 17.5 lies 1.5 from
    // 16 and 19, and 21.5 lies 2.5 from 19 and 24; the smaller key is taken each time.
    QTest::newRow("15") << "15" << std::optional<QString>("14");
    QTest::newRow("17.5") << "17.5" << std::optional<QString>("16");
    QTest::newRow("21.5") << "21.5" << std::optional<QString>("19");
    // Values outside the range go to the nearest end, so 100 gives 24 and 1 gives 14.
    QTest::newRow("100") << "100" << std::optional<QString>("24");
    QTest::newRow("1") << "1" << std::optional<QString>("14");
    QTest::newRow("tie goes down") << "15" << std::optional<QString>("14");
    // Zero and negative numbers give no key instead of the smallest one.
    QTest::newRow("0") << "0" << std::optional<QString>();
    QTest::newRow("-2") << "-2" << std::optional<QString>();
    QTest::newRow("units refused") << "16px" << std::optional<QString>();
    // Both words parse as numbers but have no nearest key, so the result is 16.
    QTest::newRow("NaN") << "NaN" << std::optional<QString>("16");
    QTest::newRow("infinity") << "inf" << std::optional<QString>("16");
}

void TestHtml::clampFontSize()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, key);
    // The two colons call the function under test; without them the name would mean this test
    // method.
    QCOMPARE(::clampFontSize(text), key);
}

void TestHtml::fontSizeAndColor()
{
    // No rounding here: 18 is not a key and gives nothing, while 19 is one and gets its unit.
    QCOMPARE(fontSizeCss(QStringLiteral("18")), std::nullopt);
    QCOMPARE(fontSizeCss(QStringLiteral("19")), std::optional<QString>("19px"));
    QCOMPARE(fontSizeCss(std::nullopt), std::nullopt);
    // Accepted with exactly six digits after the hash and returned in lower case. A short form, a
    // blank in front or an alpha part is refused, so the result can go into a style without
    // another check.
    QCOMPARE(safeHexColor(QStringLiteral("#1A73E8")), std::optional<QString>("#1a73e8"));
    QCOMPARE(safeHexColor(QStringLiteral("#fff")), std::nullopt);
    QCOMPARE(safeHexColor(QStringLiteral(" #1a73e8")), std::nullopt);
    QCOMPARE(safeHexColor(QStringLiteral("#1a73e8ff")), std::nullopt);
    QCOMPARE(safeHexColor(std::nullopt), std::nullopt);
}

// ---------------------------------------------------------------- hostile HTML

void TestHtml::hostile_data()
{
    // Sources: the OWASP XSS filter evasion cheat sheet and the DOMPurify and html5sec.org
    // fixtures. Every output is parsed again and checked for what it may not hold (see
    // hostileFindings), so mutation strings are judged by the tree a parser builds from them.
    QTest::addColumn<QString>("html");
    QTest::newRow("script") << "<script>alert(1)</script>x";
    QTest::newRow("script upper case") << "<SCRIPT SRC=//x/x.js></SCRIPT>";
    QTest::newRow("event handlers") << "<img src=x onerror=alert(1)><body onload=alert(1)>"
                                       "<div OnMouseOver='alert(1)'>t</div>";
    QTest::newRow("javascript url") << "<a href=\"javascript:alert(1)\">x</a>";
    QTest::newRow("javascript url upper case") << "<a href=\"JaVaScRiPt:alert(1)\">x</a>";
    QTest::newRow("javascript url with blanks") << "<a href=\" \tjava\nscript:alert(1)\">x</a>";
    QTest::newRow("javascript url as entities")
        << "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>";
    QTest::newRow("javascript url hex entities") << "<a href=\"&#x6A;avascript&#x3A;alert(1)\">x</a>";
    QTest::newRow("vbscript url") << "<a href=\"vbscript:msgbox(1)\">x</a><img src=\"VBScript:x\">";
    QTest::newRow("data text/html url") << "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>"
                                           "<img src=\"data:text/html,<script>alert(1)</script>\">";
    QTest::newRow("svg onload") << "<svg onload=alert(1)><script>alert(2)</script></svg>";
    QTest::newRow("svg xlink javascript") << "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>";
    QTest::newRow("svg animate href") << "<svg><animate attributeName=href values=javascript:alert(1) />"
                                         "<set attributeName=onmouseover to=alert(1) /></svg>";
    QTest::newRow("mathml href") << "<math><mi xlink:href=\"javascript:alert(1)\">x</mi>"
                                    "<maction actiontype=statusline href=javascript:alert(2)>y</maction></math>";
    QTest::newRow("style expression") << "<p style=\"width:expression(alert(1))\">x</p>";
    QTest::newRow("style url") << "<p style=\"background:url(javascript:alert(1))\">x</p>";
    QTest::newRow("meta refresh") << "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">";
    QTest::newRow("base href") << "<base href=\"javascript:alert(1)//\"><a href=x>y</a>";
    QTest::newRow("form") << "<form action=\"javascript:alert(1)\"><button formaction=javascript:alert(2)>b</button>"
                             "</form><button formaction=javascript:alert(3)>c</button>";
    QTest::newRow("iframe") << "<iframe src=\"javascript:alert(1)\"></iframe><iframe srcdoc=\"<script>x</script>\">";
    QTest::newRow("object and embed") << "<object data=\"javascript:alert(1)\"></object><embed src=\"x.swf\">";
    QTest::newRow("mxss noscript") << "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">";
    QTest::newRow("mxss svg style") << "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">";
    QTest::newRow("mxss math mglyph") << "<math><mtext><table><mglyph><style><!--</style>"
                                         "<img title=\"--&gt;&lt;/mglyph&gt;&lt;img src=1 onerror=alert(1)&gt;\">";
    QTest::newRow("mxss form nesting") << "<form><math><mtext></form><form><mglyph><style></math>"
                                          "<img src onerror=alert(1)>";
    QTest::newRow("comment trick") << "<!--<img src=\"--><img src=x onerror=alert(1)//\">";
    QTest::newRow("template") << "<template><script>alert(1)</script></template>";
    // Hostile input that aborted or stalled the parser, and style strings that hid a url()
    // from the filter.
    QTest::newRow("old parser assertion fragment") << "<svg><html><desc><table></table></body>";
    QString attributes;
    // The click handler comes after 60000 other attributes, so it lies in the part the guard cuts
    // off; the output must be free of it however it is dropped.
    for (int i = 0; i < 60000; ++i)
        attributes += QStringLiteral(" a%1=1").arg(i);
    QTest::newRow("60000 attributes") << QStringLiteral("<p") + attributes + QStringLiteral(" onclick=alert(1)>x</p>");
    // The second declaration has its first colon inside the brackets, so a split there puts the
    // url into the name and not the value.
    QTest::newRow("style url in the name") << "<p style=\"color:red;url(javascript:alert(1))\">x</p>";
    QTest::newRow("style hex-escaped url") << "<table style=\"background:\\75rl(javascript:alert(1))\"><tr><td>x</td></tr></table>";
    QTest::newRow("style escaped r") << "<p style=\"background-image:u\\72l(/dev/zero)\">x</p>";
    QTest::newRow("style all escaped") << "<p style=\"background:\\75\\72\\6c(file:///etc/passwd)\">x</p>";
    QTest::newRow("style escaped expression") << "<p style=\"width:e\\78pression(alert(1))\">x</p>";
    QTest::newRow("style escaped name") << "<p style=\"\\62 ackground:url(x.png)\">x</p>";
}

namespace {
// What a parser finds in `html` that a safe output may not hold. `strict` also forbids the
// foreign and raw-text elements that only the later stages remove, and style attributes with
// url() or expression().
QStringList hostileFindings(const QString &html, bool strict)
{
    // Elements that run code, load a frame or change how the page is read. They may not appear in
    // the output at any stage.
    static const QStringList alwaysForbidden{
        QStringLiteral("script"), QStringLiteral("iframe"), QStringLiteral("object"), QStringLiteral("embed"),
        QStringLiteral("form"),   QStringLiteral("meta"),   QStringLiteral("base"),   QStringLiteral("link")};
    static const QStringList strictForbidden{QStringLiteral("svg"), QStringLiteral("math"), QStringLiteral("style"),
                                             QStringLiteral("noscript"), QStringLiteral("template"),
                                             QStringLiteral("button")};
    static const QStringList urlAttributes{QStringLiteral("href"), QStringLiteral("src"), QStringLiteral("xlink:href"),
                                           QStringLiteral("action"), QStringLiteral("formaction"),
                                           QStringLiteral("data"), QStringLiteral("poster"),
                                           QStringLiteral("background"), QStringLiteral("values")};
    // Each finding is a short text that goes into the failure message; an empty list means that
    // nothing was found.
    QStringList findings;
    // The output is parsed again and judged by the resulting tree, because a text search would
    // miss an element that comes into being only when the output is read back.
    auto document = HtmlDocument::parseFragment(html);
    for (HtmlNode *element : document->root()->descendantElements()) {
        const QString name = element->tagName().toLower();
        if (alwaysForbidden.contains(name) || (strict && strictForbidden.contains(name)))
            findings << QStringLiteral("element ") + name;
        for (const HtmlAttribute &attribute : element->attributes()) {
            const QString attributeName = attribute.name.toLower();
            QString value = attribute.value.toLower();
            // Escapes in a style are decoded first, since a hex escape for one letter of url would
            // hide it from the search. Lower case is applied once more afterwards, because an
            // escape can stand for a capital letter.
            if (attributeName == u"style")
                value = decodeCssEscapes(value).toLower();  // what a CSS parser reads
            // White space and control characters are taken out, so a scheme broken by a tab or a
            // line break is recognised like a whole one.
            value.remove(QRegularExpression(QStringLiteral("[\\s\\x{0}-\\x{1f}]")));
            if (attributeName.startsWith(u"on") || attributeName == u"srcdoc")
                findings << QStringLiteral("attribute ") + attributeName;
            // The scheme is looked for at the start of the value only: the same word inside a
            // query or a path is harmless.
            if (urlAttributes.contains(attributeName)
                && (value.startsWith(u"javascript:") || value.startsWith(u"vbscript:")
                    || value.startsWith(u"data:text")))
                findings << attributeName + u'=' + value;
            if (strict && attributeName == u"style" && (value.contains(u"url(") || value.contains(u"expression(")))
                findings << QStringLiteral("style ") + value;
        }
    }
    return findings;
}
} // namespace

void TestHtml::hostile()
{
    QFETCH(QString, html);
    // Two ways to the edit subset are checked: straight from the mail, and through the display
    // sanitiser as in quoting. Both must meet the strict list.
    const QString subset = EmailHtmlSanitizer::toSafeSubset(html);
    QVERIFY2(hostileFindings(subset, true).isEmpty(),
             qPrintable(hostileFindings(subset, true).join(u", ") + QStringLiteral(" in ") + subset));
    // The display sanitiser's output on the quoting path (sanitised, then reduced to the edit
    // subset) holds none of it either.
    const QString quoted = EmailHtmlSanitizer::toSafeSubset(sanitizeEmailHtml(html).html);
    QVERIFY2(hostileFindings(quoted, true).isEmpty(), qPrintable(quoted));
}

void TestHtml::hostilePrepared()
{
    // The whole preparation, under a policy that loads everything and one that loads nothing:
    // the HTML the view parses holds only allowed elements, and every image is a key of the
    // resource map.
    QFETCH(QString, html);
    const QString base = QStringLiteral("https://mail.example.org/");
    // Prepared once and rendered under both policies, so the preparation cannot depend on what may
    // be loaded.
    const PreparedMailBody prepared = prepareMailBody(html, base);
    for (bool autoLoad : {true, false}) {
        ExternalResourcePolicy::Options options;
        options.autoLoad = autoLoad;
        const ExternalResourcePolicy policy(base, options);
        const RenderedMailBody rendered = renderMailBody(prepared, policy);
        QVERIFY2(hostileFindings(rendered.html, true).isEmpty(),
                 qPrintable(hostileFindings(rendered.html, true).join(u", ") + QStringLiteral(" in ") + rendered.html));
        auto reparsed = HtmlDocument::parseFragment(rendered.html);
        // Looks at the rendered HTML as the view will parse it. An image or background whose
        // address is no key of the resource map would reach the view as a raw address, outside the
        // policy's decision.
        for (HtmlNode *element : reparsed->root()->descendantElements()) {
            if (element->is(u"img"))
                QVERIFY2(rendered.resources.contains(element->attribute(u"src")), qPrintable(rendered.html));
            if (element->hasAttribute(u"background"))
                QVERIFY2(rendered.resources.contains(element->attribute(u"background")), qPrintable(rendered.html));
            const QString href = element->attribute(u"href");
            if (!href.isEmpty()) {
                // A link may have a scheme that can be opened, or one of the two internal ones
                // that mark a blocked address and an image to tap.
                const QString scheme = QUrl(href).scheme();
                QVERIFY2(isNavigableScheme(scheme) || scheme == u"lettra-blocked" || scheme == u"lettra-tap",
                         qPrintable(href));
            }
        }
        QVERIFY(!rendered.html.contains(QStringLiteral("<!--")));
    }
}

void TestHtml::oversizedBodiesFallBackQuickly()
{
    // The line in the second entry is 34 characters long, hence the division: it gives 185042
    // lines, just under 6 MB. The other entries are small in size and fail for their depth.
    const QList<std::pair<const char *, QString>> inputs{
        {"5000 nested levels", nested(QStringLiteral("div"), 5000)},
        {"6 MB body", repeated(QStringLiteral("<p>lorem ipsum dolor sit amet</p>\n"), 6 * 1024 * 1024 / 34)},
        {"<div></x> x 20000", repeated(QStringLiteral("<div></x>"), 20000)},
        {"100000 nested b", nested(QStringLiteral("b"), 100000)},
    };
    for (const auto &[name, html] : inputs) {
        QElapsedTimer timer;
        timer.start();
        const PreparedMailBody prepared = prepareMailBody(html, QString());
        qInfo("%s: %lld ms", name, qlonglong(timer.elapsed()));
        QCOMPARE(prepared.form, PreparedMailBody::Form::PlainText);
        const RenderedMailBody rendered = renderMailBody(prepared, ExternalResourcePolicy(QString()));
        QVERIFY(!rendered.html.contains(QStringLiteral("<div")) && !rendered.html.contains(QStringLiteral("<b>")));
        QVERIFY(rendered.html.contains(QStringLiteral("This message is too large to show formatted")));
        // Only the start of a long text goes to the view, which lays it out on the UI thread.
        const bool cut = prepared.plainText.size() > kMaxPlainBodyChars;
        QCOMPARE(cut, QByteArray(name) == "6 MB body");
        QCOMPARE(rendered.html.contains(QStringLiteral("Only the first 200000 characters are shown")), cut);
        // The bound on the result proves that the view gets the shortened text, with room for the
        // notice and the markup around it.
        QVERIFY(rendered.html.size() < 2 * kMaxPlainBodyChars);
    }
    // Formatting dropped for nesting is told as for size.
    for (const int depth : {1001, 100000}) {
        const PreparedMailBody deep = prepareMailBody(nested(QStringLiteral("div"), depth) + QStringLiteral("words"), QString());
        QCOMPARE(deep.form, PreparedMailBody::Form::PlainText);
        QVERIFY(deep.tooLarge);
        const QString html = renderMailBody(deep, ExternalResourcePolicy(QString())).html;
        QVERIFY(html.contains(QStringLiteral("This message is too large to show formatted")));
        QVERIFY(html.contains(QStringLiteral("words")));
    }
    // 150000 short elements next to each other have a depth of 1, so this body is refused for its
    // amount and not for nesting.
    const PreparedMailBody large = prepareMailBody(repeated(QStringLiteral("<i>x</i>"), 150000), QString());
    QVERIFY(large.tooLarge);
    MailBodyRenderOptions chinese;
    // The language is a rendering option, so the same prepared body gives the notice in Chinese
    // with it and in English without.
    chinese.chinese = true;
    QVERIFY(renderMailBody(large, ExternalResourcePolicy(QString()), chinese)
                .html.contains(QStringLiteral("邮件过大，仅显示纯文本")));
    QVERIFY(renderMailBody(large, ExternalResourcePolicy(QString()))
                .html.contains(QStringLiteral("This message is too large to show formatted")));
}

void TestHtml::renderInPartsLikeOnePass()
{
    // Written in parts on worker threads, a body must come out exactly as in one pass: the same
    // text, and the same resource keys and image taps in document order, under policies that
    // block, allow some and load everything. The wrapper div is larger than a part, so the
    // plan also opens elements and splits their children.
    QString body = QStringLiteral("<div class=\"wrap\">");
    // Each table has addresses of several kinds: backgrounds in an attribute and in a style, a
    // linked image and its repetition, a refused link, a mail link, an attached part, inline data
    // and a relative address. Each fifth image is 1 by 1, the others 40 by 40.
    for (int i = 0; i < 40; ++i) {
        body += QStringLiteral("<table background=\"https://bg%1.example/t.png\"><tr>"
                               "<td style=\"background:url('https://bg%2.example/c.png');color:red\">"
                               "<a href=\"https://shop.example/%1\"><img src=\"https://cdn%2.example/%1.jpg\" "
                               "width=\"%3\" height=\"%3\" alt=\"Item %1\"></a>"
                               "<img src=\"https://cdn%2.example/%1.jpg\">"
                               "<a href=\"javascript:alert(%1)\">bad</a> <a href=\"mailto:a%1@example.org\">m</a>"
                               "<img src=\"cid:part%1@example\"><img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">"
                               "</td></tr></table><p>Text %1 &amp; <b>more</b></p><img src=\"../rel.png\">")
                    .arg(i)
                    .arg(i % 3)
                    .arg(i % 5 == 0 ? 1 : 40);
    }
    // This address was used by table 1 as well, now in another place of the document. Parts
    // written separately must still agree on one entry for it.
    body += QStringLiteral("</div><p>after</p><img src=\"https://cdn1.example/1.jpg\">");
    const QString base = QStringLiteral("https://mail.example.org/");
    const PreparedMailBody prepared = prepareMailBody(body, base);
    QCOMPARE(prepared.form, PreparedMailBody::Form::Html);

    // The options hold a pointer to this set, so it must live as long as the policies made from
    // them. The address is that of table 5, since 5 modulo 3 is 2.
    const QSet<QString> enabled{QStringLiteral("https://cdn2.example/5.jpg")};
    // Kind 0 allows just the one enabled address, kind 1 adds two hosts, and kind 2 loads
    // everything.
    for (int policyKind = 0; policyKind < 3; ++policyKind) {
        ExternalResourcePolicy::Options options;
        options.autoLoad = policyKind == 2;
        options.enabled = &enabled;
        if (policyKind == 1)
            options.allowedHosts = {QStringLiteral("cdn1.example"), QStringLiteral("bg0.example")};
        const ExternalResourcePolicy policy(base, options);
        // A single part is the reference. The two checks after it make sure that there are
        // resources and taps to compare.
        const RenderedMailBody whole = renderMailBodyInParts(prepared, policy, {}, 1, 1);
        QVERIFY(whole.resources.size() > 10);
        QVERIFY(!whole.imageTaps.isEmpty());
        for (int parts : {2, 3, 7, 64}) {
            // More parts than are useful, such as 64, are asked for as well, so that pieces become
            // small and the borders fall in many places.
            const RenderedMailBody inParts = renderMailBodyInParts(prepared, policy, {}, parts, 1);
            QCOMPARE(inParts.html, whole.html);
            QCOMPARE(inParts.imageTaps, whole.imageTaps);
            // Equal sizes together with the lookup of each key make the two maps equal: a missing
            // key would give a default entry, and an extra one would change the size.
            QCOMPARE(inParts.resources.keys().size(), whole.resources.size());
            for (auto it = whole.resources.cbegin(); it != whole.resources.cend(); ++it) {
                const MailBodyResource other = inParts.resources.value(it.key());
                QCOMPARE(int(other.kind), int(it->kind));
                QCOMPARE(other.url, it->url);
                QCOMPARE(other.host, it->host);
                QCOMPARE(other.label, it->label);
                QCOMPARE(other.bytes, it->bytes);
                QCOMPARE(other.width, it->width);
                QCOMPARE(other.height, it->height);
            }
        }
    }
}

void TestHtml::largeBodySanitisedInRanges()
{
    // Enough elements for the attributes to be cleaned in ranges on several threads.
    QString html;
    // Five elements in each round, 15000 together. Each paragraph has a click handler, two refused
    // links, one good link and a refused image.
    for (int i = 0; i < 3000; ++i) {
        html += QStringLiteral("<p onclick=\"a()\"><a href=\"java\tscript:b()\">x</a><a href=\"VBScript:c\">y</a>"
                               "<a href=\"https://example.org/%1\" title=\"t\">z</a><img src=\"JavaScript:d\"></p>")
                    .arg(i);
    }
    const QString cleaned = sanitizeEmailHtml(html).html;
    QVERIFY(!cleaned.contains(QStringLiteral("onclick"), Qt::CaseInsensitive));
    // The word occurs in the source only within the refused addresses, so its absence shows that
    // none of the 9000 was missed in any range.
    QVERIFY(!cleaned.contains(QStringLiteral("script"), Qt::CaseInsensitive));
    // The counts prove that cleaning removes no element: the good link keeps its address, and the
    // image stays without one.
    QCOMPARE(cleaned.count(QStringLiteral("<a href=\"https://example.org/")), 3000);
    QCOMPARE(cleaned.count(QStringLiteral("<img>")), 3000);
}

// ---------------------------------------------------------------- CSS escapes

void TestHtml::cssEscapes_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("none") << "color:red" << "color:red";
    // One blank after the hex digits ends the escape and belongs to it, so it is gone from the
    // result.
    QTest::newRow("hex with space") << "\\75 rl(" << "url(";
    // The letter l is no hex digit, so the escape ends there by itself.
    QTest::newRow("hex inside") << "u\\72l(" << "url(";
    QTest::newRow("all hex") << "\\75\\72\\6c(" << "url(";
    QTest::newRow("expression") << "e\\78pression(" << "expression(";
    // An escape takes at most six digits, so the zeros in front fill it and what follows is plain
    // text.
    QTest::newRow("six digits then letter") << "\\000075rl" << "url";
    // A carriage return with its line feed counts as a single white space and goes with the
    // escape.
    QTest::newRow("crlf after hex") << "\\75\r\nrl" << "url";
    // A backslash before something that is no hex digit stands for that character; the letter r
    // here is a letter, not a line break.
    QTest::newRow("other character") << "u\\rl" << "url";
    // Zero and a surrogate are not valid characters, so both become the replacement character, and
    // the blank after each is taken.
    QTest::newRow("zero and surrogate") << "\\0 \\D800 " << QStringLiteral("\uFFFD\uFFFD");
    QTest::newRow("astral") << "\\1F600" << QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("chinese font") << "\\5FAE\\8F6F\\96C5\\9ED1" << QStringLiteral("微软雅黑");
    // Before a line break, and at the end of the text, a backslash is no escape and stays.
    QTest::newRow("line break stays") << "a\\\nb" << "a\\\nb";
    QTest::newRow("trailing backslash stays") << "a\\" << "a\\";
}

void TestHtml::cssEscapes()
{
    QFETCH(QString, css);
    QFETCH(QString, decoded);
    QCOMPARE(decodeCssEscapes(css), decoded);
}

void TestHtml::styleFilterChecksDecodedNamesAndValues_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("kept");  // the element's style as written for the view
    // The expected style is the one in the rendered HTML. A declaration that is refused goes
    // alone, and the others in the attribute stay.
    QTest::newRow("url in the name") << "color:red;url(javascript:alert(1))" << "color:red";
    QTest::newRow("escaped url") << "color:red;background-color:\\75rl(javascript:x)" << "color:red";
    QTest::newRow("escaped r") << "border:1px solid u\\72l(file:///x);color:red" << "color:red";
    QTest::newRow("escaped expression") << "width:e\\78pression(alert(1));color:red" << "color:red";
    // The kept declaration is written with its decoded name, so what was checked is what the view
    // reads.
    QTest::newRow("escaped name") << "\\63olor:red" << "color:red";
    // Decoded, this value would contain a semicolon and become two declarations when read again,
    // so it is dropped whole.
    QTest::newRow("escape bringing a semicolon") << "color:red\\3b font-size:99px" << "";
    // A quote that comes out of an escape would open a string in the written style, which could
    // swallow what follows.
    QTest::newRow("escape bringing a quote") << "font-family:\\22 x" << "";
    QTest::newRow("chinese font family") << "font-family:'\\5FAE\\8F6F\\96C5\\9ED1'"
                                         << QStringLiteral("font-family:'微软雅黑'");
    QTest::newRow("broken escape") << "color:re\\\nd" << "";
    QTest::newRow("ordinary") << "color:#333;font-size:14px" << "color:#333;font-size:14px";
}

void TestHtml::styleFilterChecksDecodedNamesAndValues()
{
    QFETCH(QString, style);
    QFETCH(QString, kept);
    // The style is escaped for the attribute, so quotes in a row's style end up in the value and
    // do not end it.
    const QString html = QStringLiteral("<span style=\"%1\">x</span>").arg(style.toHtmlEscaped());
    const RenderedMailBody rendered =
        renderMailBody(prepareMailBody(html, QString()), ExternalResourcePolicy(QString()));
    auto document = HtmlDocument::parseFragment(rendered.html);
    const QList<HtmlNode *> spans = document->root()->elementsByTagNames({QStringLiteral("span")});
    QCOMPARE(spans.size(), 1);
    QCOMPARE(spans.first()->attribute(u"style"), kept);
}

void TestHtml::scanAndEmulationReadDecodedCss()
{
    // The scan lists an address hidden by escapes, in an attribute and in a style block.
    const QString html = QStringLiteral(
        "<style>.b{background:\\75rl(https://block.example/b.png)} .h{\\64isplay:none}</style>"
        "<table style=\"background-image:u\\72l(https://attr.example/a.png);width:1px;height:1px\">"
        "<tr><td class=\"b\">x</td></tr></table><div class=\"h\">hidden</div><p>shown</p>");
    // The scan works on the mail as it was received, without preparing it first.
    const ExternalResourceScan scan = scanExternalResources(html, QString());
    QStringList urls;
    for (const ExternalResource &resource : scan.resources)
        urls << resource.url;
    QVERIFY2(urls.contains(QStringLiteral("https://attr.example/a.png")), qPrintable(urls.join(u' ')));
    QVERIFY2(urls.contains(QStringLiteral("https://block.example/b.png")), qPrintable(urls.join(u' ')));
    for (const ExternalResource &resource : scan.resources) {
        // The table with this background is 1 by 1, which the scan has to recognise although the
        // address is written with an escape.
        if (resource.url == u"https://attr.example/a.png")
            QVERIFY(resource.trackingPixel);
    }
    // The emulation reads "\64isplay" as display.
    const PreparedMailBody prepared = prepareMailBody(html, QString());
    const QString rendered = renderMailBody(prepared, ExternalResourcePolicy(QString())).html;
    QVERIFY(!rendered.contains(QStringLiteral("hidden")));
    QVERIFY(rendered.contains(QStringLiteral("shown")));
    EmailCss css = EmailCss::parse(QStringLiteral("<style>.h{\\64isplay:\\6e one}</style>"));
    // The same reading is checked on the style reader alone. The blank after the second escape
    // belongs to it, so the value is the word none.
    auto fragment = HtmlDocument::parseFragment(QStringLiteral("<div class=\"h\">x</div>"));
    QCOMPARE(css.displayFor(fragment->root()->firstChild()), std::optional<QString>(QStringLiteral("none")));
}

// ---------------------------------------------------------------- what the view shows

namespace {
// The text the reading view shows of a body (the rendered HTML's text).
QString shownText(const QString &html)
{
    // Runs the preparation and the rendering as for the view, with no base address and the default
    // policy. A body that fell back to plain text is not rendered, so the notice about its size
    // does not get into the text.
    const PreparedMailBody prepared = prepareMailBody(html, QString());
    if (prepared.form == PreparedMailBody::Form::PlainText)
        return prepared.plainText;
    const QString rendered = renderMailBody(prepared, ExternalResourcePolicy(QString())).html;
    return HtmlDepthGuard::plainText(rendered);
}

// Declared ahead because its definition stands near the end, with the rest of the reference code.
// Unnamed namespaces in one source file are the same namespace, so this is the same function.
bool referenceHasLink(const QString &html);
} // namespace

void TestHtml::foreignContentReadsAsTheParserDoes_data()
{
    // Inside svg and math the tokenizer reads markup where an HTML style or title would hold raw
    // text: a "<!--" there opens a comment that hides the rest. Whether the link is a link, as
    // lexbor's own parse (which reads foreign content as browsers do) has it.
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("linkShown");
    // Its text is looked for in what is shown and its host in what is written, so neither may
    // occur anywhere else in a row.
    const QString link = QStringLiteral("<a href=\"https://evil.example/\">Sign in</a>");
    QTest::newRow("math style") << QStringLiteral("<math><style><!--</style></math>") + link << false;
    QTest::newRow("svg style") << QStringLiteral("<svg><style><!--</style></svg>") + link << false;
    QTest::newRow("svg title") << QStringLiteral("<svg><title><!--</title></svg>") + link << false;
    QTest::newRow("mglyph style") << QStringLiteral("<math><mi><mglyph><style><!--</style></math>") + link << false;
    QTest::newRow("annotation-xml style")
        << QStringLiteral("<math><annotation-xml><style><!--</style></annotation-xml></math>") + link << false;
    QTest::newRow("svg textarea") << QStringLiteral("<svg><textarea><!--</textarea></svg>") + link << false;
    // In foreign content this opens a real CDATA section, so the link in it is text up to the
    // closing brackets. In HTML the same characters would begin a comment that ends at the first
    // ">".
    QTest::newRow("svg cdata") << QStringLiteral("<svg><![CDATA[</svg>") + link + QStringLiteral("]]></svg>") << false;
    QTest::newRow("upper case") << QStringLiteral("<MATH><STYLE><!--</STYLE></MATH>") + link << false;
    // Where HTML is read inside foreign content, and after it, a style holds raw text again.
    QTest::newRow("mi holds html") << QStringLiteral("<math><mi><style><!--</style></mi></math>") + link << true;
    QTest::newRow("html annotation")
        << QStringLiteral("<math><annotation-xml encoding=\"text/html\"><style><!--</style></annotation-xml></math>") + link
        << true;
    QTest::newRow("foreignObject holds html")
        << QStringLiteral("<svg><foreignObject><style><!--</style></foreignObject></svg>") + link << true;
    // A paragraph may not stand inside an svg, so its start tag closes the svg. The style after it
    // is therefore an HTML one and holds raw text.
    QTest::newRow("paragraph breaks out") << QStringLiteral("<svg><p>x</p><style><!--</style>") + link << true;
    QTest::newRow("after the svg") << QStringLiteral("<svg></svg><style><!--</style>") + link << true;
    // On a foreign element the slash does close it, unlike on a div, so the style that follows is
    // outside.
    QTest::newRow("self-closed svg") << QStringLiteral("<svg/><style><!--</style>") + link << true;
}

void TestHtml::foreignContentReadsAsTheParserDoes()
{
    QFETCH(QString, html);
    QFETCH(bool, linkShown);
    // The expectation is held against lexbor first. A failure here points to the row itself, and
    // one further down to our own reading.
    QCOMPARE(referenceHasLink(html), linkShown);
    // The reading view, the quote's sanitiser, the editor's safe subset and the suggestion input.
    QCOMPARE(shownText(html).contains(QStringLiteral("Sign in")), linkShown);
    // What the sanitisers write reads the same again, here and in a browser.
    const QString sanitized = sanitizeEmailHtml(html).html;
    // The sanitised text is given to the unguarded parser as well as to ours, since both must find
    // the link or miss it alike.
    QCOMPARE(referenceHasLink(sanitized), linkShown);
    QCOMPARE(!HtmlDocument::parseFragment(sanitized)->root()->elementsByTagNames({QStringLiteral("a")}).isEmpty(),
             linkShown);
    QCOMPARE(EmailHtmlSanitizer::toSafeSubset(html).contains(QStringLiteral("evil.example")), linkShown);
    bool stripped = false;
    QCOMPARE(SuggestInputText::stripQuote(html, QString(), &stripped).contains(QStringLiteral("Sign in")), linkShown);
    const auto document = HtmlDocument::parseFragment(html);
    QCOMPARE(!document->root()->elementsByTagNames({QStringLiteral("a")}).isEmpty(), linkShown);
}

void TestHtml::inertStylesDoNotApply_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("hidden");
    const QString body = QStringLiteral("<p class=\"h\">Hello there</p>");
    QTest::newRow("style applies") << QStringLiteral("<style>.h{display:none}</style>") + body << true;
    // The content of a template is kept but not part of the page, so a style in it has no effect.
    QTest::newRow("in a template") << QStringLiteral("<template><style>.h{display:none}</style></template>") + body
                                   << false;
    QTest::newRow("in noscript") << QStringLiteral("<noscript><style>.h{display:none}</style></noscript>") + body
                                 << false;
    QTest::newRow("in math") << QStringLiteral("<math><style>.h{display:none}</style></math>") + body << false;
    // A math text element holds HTML: its style is an HTML one.
    QTest::newRow("in math text") << QStringLiteral("<math><mi><style>.h{display:none}</style></mi></math>") + body
                                  << true;
    // Two styles, one without effect and one live: the first must not hide its paragraph, and the
    // second must still hide the other one.
    QTest::newRow("inert beside a live one")
        << QStringLiteral("<template><style>.s{display:none}</style></template><style>.h{display:none}</style>"
                          "<p class=\"s\">shown</p>")
               + body
        << true;
}

void TestHtml::inertStylesDoNotApply()
{
    QFETCH(QString, html);
    QFETCH(bool, hidden);
    const QString text = shownText(html);
    QCOMPARE(!text.contains(QStringLiteral("Hello there")), hidden);
    // The rule's own text would show up here if a style that does not apply were shown as content.
    QVERIFY(!text.contains(QStringLiteral("display")));
    if (html.contains(QStringLiteral("class=\"s\"")))
        QVERIFY(text.contains(QStringLiteral("shown")));
    // Prepared large (on the worker, the sheet read beside the parse) it is the same.
    const QString large = html + repeated(QStringLiteral("<p>filler text</p>"), 1500);
    // The filler adds 27000 characters. This check makes sure that the body really reaches the
    // size at which the other way of preparing it is used.
    QVERIFY(large.size() >= kAsyncPrepareChars);
    QCOMPARE(!shownText(large).contains(QStringLiteral("Hello there")), hidden);
}

void TestHtml::displayDeclarationsReadAsCss_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("own display wins over the sheet")
        << QStringLiteral("<style>.h{display:none}</style><div class=\"h\" style=\"display:block\">Hello there</div>")
        << false;
    // A style attribute outranks any selector, however specific, so the id does not help the sheet
    // here.
    QTest::newRow("own display wins over a more specific sheet rule")
        << QStringLiteral("<style>#i.h{display:none}</style><div id=\"i\" class=\"h\" style=\"display:flex\">"
                          "<span>Hello there</span></div>")
        << false;
    QTest::newRow("an important sheet wins")
        << QStringLiteral("<style>.h{display:none !important}</style><div class=\"h\" style=\"display:block\">"
                          "Hello there</div>")
        << true;
    QTest::newRow("an important own display wins over an important sheet")
        << QStringLiteral("<style>.h{display:none !important}</style><div class=\"h\" "
                          "style=\"display:block !important\">Hello there</div>")
        << false;
    QTest::newRow("own none wins over the sheet")
        << QStringLiteral("<style>.h{display:block}</style><div class=\"h\" style=\"display:none\">Hello there</div>")
        << true;
    // The important declaration wins although another one follows it in the same attribute.
    QTest::newRow("important wins in one attribute")
        << QStringLiteral("<div style=\"display:none !important;display:flex\">Hello there</div>") << true;
    QTest::newRow("important with spaces")
        << QStringLiteral("<div style=\"display:none ! IMPORTANT ;display:block\">Hello there</div>") << true;
    QTest::newRow("later wins") << QStringLiteral("<div style=\"display:none;display:block\">Hello there</div>")
                                << false;
    QTest::newRow("comment in the value") << QStringLiteral("<div style=\"display:/**/none\">Hello there</div>")
                                          << true;
    // A comment separates words, so the name here is two words and the declaration is not one of
    // display.
    QTest::newRow("comment in the name") << QStringLiteral("<div style=\"dis/**/play:none\">Hello there</div>")
                                         << false;
    QTest::newRow("comment inside the word") << QStringLiteral("<div style=\"display:no/**/ne\">Hello there</div>")
                                             << false;
    // Inside a string the two characters open no comment. If they did, the declaration after the
    // string would be lost.
    QTest::newRow("comment opener in a string")
        << QStringLiteral("<div style=\"font-family:'/*';display:none\">Hello there</div>") << true;
    QTest::newRow("escaped value") << QStringLiteral("<div style=\"display:n\\6f ne\">Hello there</div>") << true;
    QTest::newRow("escaped name") << QStringLiteral("<div style=\"d\\69splay:none\">Hello there</div>") << true;
    QTest::newRow("hidden attribute") << QStringLiteral("<p hidden>Hello there</p>") << true;
    QTest::newRow("hidden attribute, floated") << QStringLiteral("<div hidden style=\"float:left\">Hello there</div>")
                                              << true;
    // The hidden attribute counts as a default that any display declaration overrides, whether in
    // the element's own style or in a sheet as in the next row.
    QTest::newRow("hidden attribute, own display")
        << QStringLiteral("<div hidden style=\"display:block\">Hello there</div>") << false;
    QTest::newRow("hidden attribute, sheet display")
        << QStringLiteral("<style>.s{display:table}</style><div hidden class=\"s\">Hello there</div>") << false;
}

void TestHtml::displayDeclarationsReadAsCss()
{
    QFETCH(QString, html);
    QFETCH(bool, hidden);
    // Goes through the complete preparation and rendering, so the rows check what the reader sees
    // and not just the value found for display.
    QCOMPARE(!shownText(html).contains(QStringLiteral("Hello there")), hidden);
}

void TestHtml::everyParseEntryKeepsTheBudget()
{
    // The formatting-element amplification through every entry that parses received or pasted
    // HTML where the window waits: each reads the text instead of building the tree.
    const QString html = amplification(998, 18 * 1024);
    // The short test string has no closing bracket, so it also excludes other elements whose names
    // begin with b.
    const QString safe = EmailHtmlSanitizer::toSafeSubset(html);
    QVERIFY(!safe.contains(QStringLiteral("<b")));
    QVERIFY(safe.count(u'x') >= 100);
    const Delta pasted = MailHtmlToDelta::convert(html);
    QVERIFY(pasted.plainText().count(u'x') >= 100);
    // None of the operations may be bold: the open elements of the source must not come back as
    // formatting.
    for (const DeltaOp &op : pasted.ops())
        QVERIFY(!op.attributes().contains(QStringLiteral("bold")));
    bool stripped = false;
    QVERIFY(SuggestInputText::stripQuote(html, QString(), &stripped).count(u'x') >= 100);
    // The flag tells whether a quote was taken out. The body has none, so falling back to text
    // must not set it.
    QVERIFY(!stripped);
    MailRow mail;
    mail.sendEmail = QStringLiteral("a@example.com");
    mail.content = html;
    QVERIFY(ComposeHtml::originalBody(mail, QString()).count(u'x') >= 100);
    QVERIFY(!ComposeHtml::originalBody(mail, QString()).contains(QStringLiteral("<b")));
    // Ordinary HTML of the same entries keeps its form.
    const QString ordinary = repeated(QStringLiteral("<p>Hello <b>there</b></p>"), 400);
    QVERIFY(EmailHtmlSanitizer::toSafeSubset(ordinary).contains(QStringLiteral("<b>there</b>")));
    mail.content = ordinary;
    QVERIFY(ComposeHtml::originalBody(mail, QString()).contains(QStringLiteral("<b>there</b>")));

    // CSS work past what an ordinary body of its length needs is not done on the UI thread: the
    // view hands the body to the worker, which prepares it with the full budget. (A rule whose
    // child join makes every way up worth trying, asked for 600 elements under 41 ancestors.)
    const QString css = QStringLiteral(".b > .q .q .q .q .q .q *{display:block}");
    const QString deep = repeated(QStringLiteral("<i class=q>"), 40) + QStringLiteral("<i class=b>")
                         + repeated(QStringLiteral("<u>x</u>"), 600) + repeated(QStringLiteral("</i>"), 41);
    const QString heavy = QStringLiteral("<style>") + css + QStringLiteral("</style>") + deep;
    // The body is shorter than the size that goes to the worker, so it is refused for its CSS work
    // and not for its length.
    QVERIFY(heavy.size() < kAsyncPrepareChars);
    QVERIFY(prepareMailBodyWithin(heavy, QString(), ordinaryParseBudget(heavy)).has_value() == false);
    QCOMPARE(prepareMailBody(heavy, QString()).form, PreparedMailBody::Form::Html);
    // A newsletter's sheet stays on the UI thread.
    QString sheet;
    // 60 rules with two selectors each. Most of them name classes that do not occur below, so they
    // are given up quickly, as in an ordinary mail.
    for (int i = 0; i < 60; ++i)
        sheet += QStringLiteral(".c%1 td.cell > a.l%1, #id%1 .x%1 { display:inline-block }\n").arg(i);
    const QString newsletter = QStringLiteral("<style>") + sheet + QStringLiteral("</style>")
                               + repeated(QStringLiteral("<table class=\"c1\"><tr><td class=\"cell\"><a class=\"l1\" "
                                                         "href=\"https://e.example/\">x</a><p class=\"x2\">text</p>"
                                                         "</td></tr></table>"),
                                          100);
    QVERIFY(newsletter.size() < kAsyncPrepareChars);
    QVERIFY(prepareMailBodyWithin(newsletter, QString(), ordinaryParseBudget(newsletter)).has_value());
}

namespace {
bool referenceHasLink(const QString &html)
{
    for (const QString &line : lexborParse(html).tree) {
        // The line begins with the depth as blanks, so it is trimmed first. The bar after the name
        // is part of the search, or abbr and other names beginning with an a would count as links.
        if (line.trimmed().startsWith(QStringLiteral("E|a|")))
            return true;
    }
    return false;
}

// What the pre-pass must find, read off lexbor's own tokens: the nesting check as its own pass;
// the fragment without the body and html tags the tokenizer reads (one right after a "<" stays);
// the body start tags; each style element's content up to its end tag.
struct ReferencePrepass {
    // The fields have the names of those in the pre-pass result they are compared with. All
    // offsets are places in the QString.
    bool tooDeep = false;
    QString fragment;
    QList<qsizetype> bodyTags;
    QList<std::pair<qsizetype, qsizetype>> styleBlocks;
};

// Takes the depth from the guard and everything else from the tags lexbor read. Tags in comments,
// values and raw text are not in that list, so they cannot be removed or reported by mistake.
ReferencePrepass referencePrepass(const QString &html)
{
    ReferencePrepass reference;
    reference.tooDeep = HtmlDepthGuard::exceedsLimit(html);
    const QList<ReferenceTag> tags = lexborParse(html).tags;
    // Ranges to leave out of the fragment, in source order and joined where they touch.
    QList<std::pair<qsizetype, qsizetype>> removed;
    for (qsizetype k = 0; k < tags.size(); ++k) {
        const ReferenceTag &tag = tags.at(k);
        if (tag.id == LXB_TAG_BODY && !tag.closing)
            reference.bodyTags.append(tag.start);
        // Raw text yields no tags, so the next tag after a style start is its own end tag. A style
        // that is never ended has no such pair and gives no block.
        if (tag.id == LXB_TAG_STYLE && !tag.closing && k + 1 < tags.size() && tags.at(k + 1).id == LXB_TAG_STYLE
            && tags.at(k + 1).closing)
            reference.styleBlocks.append({tag.end, tags.at(k + 1).start});
        if (tag.id == LXB_TAG_BODY || tag.id == LXB_TAG_HTML) {
            // If the tag directly follows a range already marked, the character that will stand
            // before it is the one before that range.
            qsizetype before = tag.start;
            if (!removed.isEmpty() && removed.last().second == before)
                before = removed.last().first;
            // A "<" left in front would join with what follows the removed tag and could form a
            // new tag. In "<" followed by a body tag and html> the removal would make an html tag,
            // so the body tag stays.
            if (before > 0 && html.at(before - 1) == u'<')
                continue;
            // Neighbouring tags become one range, which the test for the character before relies
            // on.
            if (!removed.isEmpty() && removed.last().second == tag.start)
                removed.last().second = tag.end;
            else
                removed.append({tag.start, tag.end});
        }
    }
    // A body that is too deep has no fragment, since it is not parsed at all; the string stays
    // empty.
    if (!reference.tooDeep) {
        qsizetype copied = 0;
        for (const auto &[from, to] : removed) {
            reference.fragment += QStringView(html).mid(copied, from - copied);
            copied = to;
        }
        // The rest after the last range, or the whole text if nothing was removed.
        reference.fragment += QStringView(html).mid(copied);
    }
    return reference;
}

void comparePrepass(const QString &html)
{
    // Compares the combined pass with the reference, and then the single functions with the same
    // reference, so that the two ways of getting each result cannot drift apart. A failed QCOMPARE
    // leaves only this function, so a caller that goes on has to ask Qt Test for the state.
    const MailHtmlPrepass prepass = prepassMailHtml(html, HtmlDepthGuard::kMaxDepth);
    const ReferencePrepass reference = referencePrepass(html);
    QCOMPARE(prepass.tooDeep, reference.tooDeep);
    QCOMPARE(prepass.fragment, reference.fragment);
    QCOMPARE(prepass.bodyTags, reference.bodyTags);
    QCOMPARE(prepass.styleBlocks, reference.styleBlocks);
    // For a body that is too deep the reference has an empty fragment, so there is nothing to
    // compare the separate strip with.
    if (!prepass.tooDeep)
        QCOMPARE(htmlWithoutBodyAndHtmlTags(html), reference.fragment);
    QCOMPARE(htmlStyleBlocks(html), reference.styleBlocks);
    QCOMPARE(htmlBodyStartTags(html), reference.bodyTags);
}
} // namespace

void TestHtml::prepassReadsAsTheSeparatePasses_data()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("mail") << QStringLiteral("<!DOCTYPE html><HTML lang=zh><head><style type=text/css>p{color:red}</style>"
                                            "</head><BODY style=\"font-size:16px\"><p>x</p></body></html>");
    // Taking out the body tag would join the pieces around it into an html tag, which was not
    // there before.
    QTest::newRow("body tag joins an html tag") << QStringLiteral("a<<body>html>b</h<body>tml>c");
    QTest::newRow("end tag prefix before a body tag") << QStringLiteral("x</HTM<body class=a>L y>z");
    QTest::newRow("body tag inside an html tag") << QStringLiteral("<html lang=\"<body>\">x</html>");
    QTest::newRow("html tag inside a body tag") << QStringLiteral("<body a='<html>'>x");
    QTest::newRow("tags run to the next >") << QStringLiteral("<bodyx><htmlfoo>a</body-b c>");
    QTest::newRow("unclosed body tag stops the body strip") << QStringLiteral("<html>a<body b<html>c");
    QTest::newRow("unclosed html tag") << QStringLiteral("<body>a<html b");
    // U+017F folds to the letter s in a Unicode comparison without case. Tag names are compared in
    // ASCII only, so this is not a style tag.
    QTest::newRow("style name folds long s") << QStringLiteral("<\u017Ftyle>p{}</STYLE\u000B >x<style>q{}</\u017Ftyle>");
    QTest::newRow("style name needs a word end") << QStringLiteral("<style_x>a</style><style-x>b</style>");
    QTest::newRow("unended style then another") << QStringLiteral("<style>a</style <style>b");
    // The no-break space is not white space to the tokenizer. It belongs to the name, so this end
    // tag does not end the style.
    QTest::newRow("no-break space is no pattern space") << QStringLiteral("<style>a</style\u00A0><style>b</style>");
    QTest::newRow("style end inside a style open tag") << QStringLiteral("<style a=\"</style>\">b</style>c</style>");
    QTest::newRow("body start tags") << QStringLiteral("<body1><body><Body_><BODY\u00E9><body");
    // The pair around the limit: at 1001 levels there is no fragment, and at 1000 the body tag
    // deep inside is taken out as usual.
    QTest::newRow("nested past the limit") << nested(QStringLiteral("div"), 1001, QStringLiteral("<body>x"));
    QTest::newRow("at the limit") << nested(QStringLiteral("div"), 1000, QStringLiteral("<body>x"));
}

void TestHtml::prepassReadsAsTheSeparatePasses()
{
    QFETCH(QString, html);
    comparePrepass(html);
}

void TestHtml::prepassRandomSoup()
{
    // Soup of the pieces each reading looks for, cut and joined anywhere.
    static const char16_t *const pieces[] = {
        u"<", u">", u"</", u"/", u"<body", u"<BODY", u"<Body ", u"</body>", u"<html", u"</HTML", u"<html>", u"<h",
        u"tml", u"<b", u"ody", u"<style", u"<STYLE>", u"<\u017Ftyle>", u"</style>", u"</style >", u"</styl",
        u"e>", u"</STYLE\n>", u" style=\"font-size:16px\"", u" style='color:#abc'", u" style=", u"\"", u"'",
        u"=", u" ", u"\n", u"<div>", u"</div>", u"<p>", u"<!--", u"-->", u"<!-- <body> -->", u"&amp;", u"text",
        u"中文", u"<bodyx>", u"<body_", u"<body1", u"<body\u00E9>", u"<style_>", u"<style\u00A0>", u"\u000B",
        u"<?x?>", u"<!DOCTYPE html>", u"<B", u"ODY>", u"p{display:none}"};
    // A fixed start, so the soup is the same in each run.
    quint64 state = 50;
    auto next = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        quint64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    for (int i = 0; i < 20000; ++i) {
        QString html;
        // 1 to 40 pieces, joined with nothing between them, so that halves of tags can meet and
        // form new ones.
        const int count = 1 + int(next() % 40);
        for (int k = 0; k < count; ++k)
            html += QStringView(pieces[next() % std::size(pieces)]);
        comparePrepass(html);
        // The failure happened inside comparePrepass, which returned to this loop. Without this
        // check the remaining inputs would run on and the one that failed would not be printed.
        if (QTest::currentTestFailed()) {
            qWarning() << "input:" << html;
            return;
        }
    }
}

void TestHtml::prepassSeesWhatTheParserSees_data()
{
    // What reaches the parser, the body style and the style blocks the CSS emulation reads, next
    // to what lexbor's parse of the mail as it stands keeps. Markup inside a comment, an attribute
    // value or raw text is text to a browser, and must stay so.
    QTest::addColumn<QString>("html");
    QTest::newRow("comment opening a body tag") << QStringLiteral("<!--<body-->x<p>shown</p>");
    QTest::newRow("body tag in a comment") << QStringLiteral(
        "<p>Hi</p><!-- scanners see a comment <body> <a href=\"https://evil.example/\">Sign in here</a> --><p>end</p>");
    QTest::newRow("body end tag in a comment") << QStringLiteral("<!-- </body x='-->'> --><p>after</p>");
    QTest::newRow("body tag in a style block")
        << QStringLiteral("<style>p{color:red} <body style=\"color:#f00\"> .x{}</style><p>t</p>");
    QTest::newRow("css text in a style block") << QStringLiteral(
        "<style>.a{color:red}<html title='</style><img src=https://remote.example/i.png>'>b{}</style><p>t</p>");
    QTest::newRow("body and html tags in attribute values")
        << QStringLiteral("<p title=\"<body>\">a</p><img alt='</html>' src=x><p data-x=<body>b</p>");
    QTest::newRow("quoted > in the body tag") << QStringLiteral("<body title=\"a>b\" style=\"color:#00aa00\">text</body>");
    QTest::newRow("body tag in textarea and title")
        << QStringLiteral("<textarea><body>x</textarea><title></html><b>y</b></title><p>z</p>");
    QTest::newRow("body tag in script") << QStringLiteral("<script>var a='<body>';</script><p>z</p>");
    QTest::newRow("body tag in escaped script")
        << QStringLiteral("<script><!--<script></script><body>--></script><p>z</p>");
    QTest::newRow("body tag in xmp, noembed, noframes, iframe")
        << QStringLiteral("<xmp><body></xmp><noembed><html></noembed><noframes><body></noframes>"
                          "<iframe><body></iframe><p>z</p>");
    QTest::newRow("everything after plaintext") << QStringLiteral("<p>a</p><plaintext><body><html>b");
    QTest::newRow("bogus comment and doctype") << QStringLiteral("<!DOCTYPE html \"<body>\"><!x <body>></x <body>></1 <html>><p>a</p>");
    QTest::newRow("style block in a comment") << QStringLiteral(
        "<style>.h{display:none}</style><!--<style>.h{display:block}</style>--><div class=h>hidden</div>");
    QTest::newRow("style end tag with attributes") << QStringLiteral(
        "<style>.h{display:none}</style foo><p>.h{display:block}</p></style><div class=h>hidden</div>");
    QTest::newRow("body style in a comment") << QStringLiteral(
        "<!--<body style=\"color:#ff0000\">--><body style=\"font-size:16px\"><p>x</p>");
    QTest::newRow("body tags as written") << QStringLiteral("<BODY style=\"color:#abc\"><body style='font-size:15px'>x");
    QTest::newRow("a < before a body tag") << QStringLiteral("a<<body>b>c<<html>/p>d");
}

void TestHtml::prepassSeesWhatTheParserSees()
{
    QFETCH(QString, html);
    comparePrepass(html);
    // The pre-pass is run once more, because comparePrepass keeps its result to itself.
    const MailHtmlPrepass prepass = prepassMailHtml(html, HtmlDepthGuard::kMaxDepth);
    // The fragment parses into what lexbor builds from the mail as it stands (it ignores body
    // and html tags inside a body).
    const auto document = HtmlDocument::parseFragment(prepass.fragment);
    // The two sides read different texts on purpose: ours the stripped fragment, lexbor the
    // complete mail. Equal trees mean that the strip removed nothing but tags the parser ignores.
    QCOMPARE(summary(document->root()), lexborParse(html).tree);
    // The style blocks are the text of the style elements the parser makes.
    QStringList blocks;
    // The offsets mark the content between the tags, the second one being the place of the end
    // tag.
    for (const auto &[from, to] : prepass.styleBlocks)
        blocks << html.mid(from, to - from);
    QStringList styles;
    for (const HtmlNode *style : document->root()->elementsByTagNames({QStringLiteral("style")}))
        styles << style->textContent();
    // Compared as lists, so the number and the order of the blocks count as well as their text. A
    // block found inside a comment or an attribute would be one too many here.
    QCOMPARE(blocks, styles);
    // The body style is read from the body tag the parser takes: a whole-document parse gives
    // the body the first body tag's attributes.
    const auto whole = HtmlDocument::parse(html);
    // A second body tag adds just the attributes that the first one lacks, so the style of the
    // first that has one ends up on the element. That is the style the pre-pass has to find from
    // its list of tags.
    QCOMPARE(readEmailBodyStyle(html, prepass.bodyTags),
             parseEmailBodyStyle(whole->body() ? whole->body()->attribute(u"style") : QString()));
}

LETTRA_TEST_GUILESS_MAIN(tst_html, TestHtml)
#include "tst_html.moc"
