/*
 * Turns the main part of a Word package into a flat list of blocks in document order. The entry
 * point opens the package, loads the part and passes the children of its body on to be read as
 * paragraphs or tables; table cells reuse the paragraph reader. Within a paragraph, a recursive
 * walk looks through wrapper elements for runs and hands down the inherited style. A package, part
 * or body that cannot be had ends the read with a failure before a block is built.
 */
#include "features/attachment/codecs/docx_codec.h"

#include "features/attachment/codecs/office_number.h"
#include "features/attachment/codecs/ooxml.h"
#include "features/attachment/codecs/table_xml.h"
#include "features/attachment/codecs/xml_names.h"

#include <pugixml.hpp>

#include <cstring>

namespace {

using XmlNames::hasLocalName;

pugi::xml_node first(const pugi::xml_node &parent, const char *local)
{
    return XmlNames::first(parent, local, XmlNames::wordMain);
}

// The element's "val" attribute in the main namespace; failing that, one whose prefix is
// unbound or absent (documents that declare no namespaces).
std::optional<QString> valueOf(const pugi::xml_node &el)
{
    // Accepting a null node lets callers pass on a lookup that may have found nothing and supply
    // their default with value_or.
    if (!el)
        return std::nullopt;
    if (const auto a = XmlNames::attribute(el, "val", XmlNames::wordMain))
        return QString::fromUtf8(a.value());
    for (const pugi::xml_attribute &a : el.attributes()) {
        if (std::strcmp(XmlNames::localName(a.name()), "val") == 0)
            return QString::fromUtf8(a.value());
    }
    return std::nullopt;
}

// The formatting of one run. Merging returns a changed copy, so the properties of one run cannot
// leak into its siblings.
struct RunStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    DocScript script = DocScript::normal;

    static bool isOn(const pugi::xml_node &property)
    {
        // A property without a value counts as on, as in <w:b/>; only "0", "false" and "off"
        // switch it off. A null node would count as on too, so call this only for an element that
        // exists.
        const auto v = valueOf(property);
        return !v || (*v != u"0" && *v != u"false" && *v != u"off");
    }

    RunStyle mergedWith(const pugi::xml_node &properties) const
    {
        RunStyle s = *this;
        // Properties that are not mentioned keep the inherited setting, and a later duplicate
        // overrides an earlier one. Without any properties the loop does not run and the copy
        // stays as it was.
        for (pugi::xml_node c = properties.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const char *name = XmlNames::localName(c.name());
            if (std::strcmp(name, "b") == 0) {
                s.bold = isOn(c);
            } else if (std::strcmp(name, "i") == 0) {
                s.italic = isOn(c);
            } else if (std::strcmp(name, "u") == 0) {
                // Here the value names a kind of line, so "single" means underlined and "none" has
                // to be ruled out separately.
                s.underline = isOn(c) && valueOf(c) != QStringLiteral("none");
            } else if (std::strcmp(name, "strike") == 0 || std::strcmp(name, "dstrike") == 0) {
                s.strike = isOn(c);
            } else if (std::strcmp(name, "vertAlign") == 0) {
                const auto v = valueOf(c);
                // Any other value, or none, sets the script back to normal, even when a raised or
                // lowered one was inherited.
                s.script = v == QStringLiteral("superscript") ? DocScript::superscript
                           : v == QStringLiteral("subscript") ? DocScript::subscript
                                                               : DocScript::normal;
            }
        }
        return s;
    }

    // The values are matched by position, so their order must follow the fields of DocRun;
    // swapping two of the flags would still compile.
    DocRun run(const QString &text) const { return DocRun{text, bold, italic, underline, strike, script}; }
};

bool isOneOf(const char *name, std::initializer_list<const char *> names)
{
    for (const char *n : names) {
        if (std::strcmp(name, n) == 0)
            return true;
    }
    return false;
}

void readRun(const pugi::xml_node &r, QList<DocRun> &out, const RunStyle &inherited)
{
    // Text gathers in a buffer and becomes one run per stretch between markers: "ab", a drawing,
    // then "c" give the runs "ab", the picture marker and "c".
    const RunStyle style = inherited.mergedWith(XmlNames::child(r, "rPr"));
    QString buffer;
    auto flush = [&] {
        // An empty buffer adds nothing, so two markers in a row have no empty run between them.
        if (!buffer.isEmpty())
            out.append(style.run(buffer));
        buffer.clear();
    };
    for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const char *name = XmlNames::localName(c.name());
        if (std::strcmp(name, "t") == 0) {
            buffer += XmlNames::textOf(c);
        } else if (std::strcmp(name, "tab") == 0) {
            buffer += u'\t';
        } else if (std::strcmp(name, "br") == 0 || std::strcmp(name, "cr") == 0) {
            buffer += u'\n';
        } else if (isOneOf(name, {"drawing", "pict", "object"})) {
            // The text before the picture must go out first, or it would land behind the marker.
            // The marker does not take on the style of this run.
            flush();
            out.append(DocMarkers::run(DocMarkers::picture));
        } else if (isOneOf(name, {"footnoteReference", "endnoteReference"})) {
            flush();
            out.append(DocMarkers::run(DocMarkers::footnote));
        } else if (std::strcmp(name, "sym") == 0) {
            // The symbol's font and code are not read; a white square holds its place in the text.
            buffer += QChar(0x25A1);
        }
    }
    flush();
}

// Recursion depth is bounded by the part's element depth (OoxmlLimits::maxXmlDepth).
void collectRuns(const pugi::xml_node &container, QList<DocRun> &out, const RunStyle &inherited)
{
    for (pugi::xml_node c = container.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const char *name = XmlNames::localName(c.name());
        if (isOneOf(name, {"hyperlink", "smartTag", "ins", "del"})) {
            // Wrappers add no formatting of their own: the runs inside start from the same
            // inherited style.
            collectRuns(c, out, inherited);
        } else if (std::strcmp(name, "sdt") == 0) {
            const pugi::xml_node content = first(c, "sdtContent");
            // Without a content element, the children of the control itself are searched.
            collectRuns(content ? content : c, out, inherited);
        } else if (isOneOf(name, {"bookmarkStart", "bookmarkEnd", "proofErr", "commentRangeStart", "commentRangeEnd"})) {
            continue;
        } else if (std::strcmp(name, "r") == 0) {
            readRun(c, out, inherited);
        } else if (c.find_child([](const pugi::xml_node &n) { return n.type() == pugi::node_element; })) {
            // Elements without a rule above are still entered when they have an element child, so
            // runs inside unlisted wrappers are found.
            collectRuns(c, out, inherited);
        }
    }
}

DocParagraph readParagraph(const pugi::xml_node &p)
{
    DocParagraph para;
    const pugi::xml_node pPr = first(p, "pPr");
    const QString styleId = pPr ? valueOf(first(pPr, "pStyle")).value_or(QString()) : QString();
    const int heading = DocxCodec::headingLevel(styleId);
    if (heading >= 1) {
        para.style = DocBlockStyle::heading;
        para.level = heading;
    } else if (styleId == u"Quote" || styleId == u"IntenseQuote") {
        para.style = DocBlockStyle::quote;
    }
    if (const pugi::xml_node numPr = pPr ? first(pPr, "numPr") : pugi::xml_node()) {
        // Set after the style check, so list membership wins: a "Heading2" paragraph with
        // numbering at ilvl 1 becomes a bullet of level 1, not a heading.
        para.style = DocBlockStyle::bullet;
        para.level = OfficeNumber::clampedInt(valueOf(first(numPr, "ilvl")).value_or(QString()), 0, 0, 8);
    }
    para.alignment = valueOf(first(pPr ? pPr : p, "jc"));
    // Starts with every flag off: the named paragraph style contributes no bold or italic, only
    // the properties of the runs do.
    collectRuns(p, para.runs, RunStyle());
    return para;
}

DocTable readTable(const pugi::xml_node &tbl)
{
    return readTableRows(tbl, [](const pugi::xml_node &tc) {
        DocCell cell;
        const pugi::xml_node tcPr = first(tc, "tcPr");
        // Spans must stay within 1..64, as DocTable::columns adds them up to get the table's
        // width; a cell without the property passes an empty text and the default 1.
        cell.span = OfficeNumber::clampedInt(valueOf(first(tcPr ? tcPr : tc, "gridSpan")).value_or(QString()), 1, 1, 64);
        // Only paragraphs directly under the cell are read; a table nested in it adds nothing.
        for (pugi::xml_node p = tc.first_child(); p; p = p.next_sibling()) {
            if (hasLocalName(p, "p"))
                cell.paragraphs.append(readParagraph(p));
        }
        return cell;
    });
}

void appendBlock(const pugi::xml_node &el, QList<DocBlock> &out)
{
    if (hasLocalName(el, "p")) {
        out.append(DocParagraphBlock{readParagraph(el)});
    } else if (hasLocalName(el, "tbl")) {
        DocTable table = readTable(el);
        // A table without rows or columns would leave the viewers nothing to draw, so it makes no
        // block.
        if (!table.isEmpty())
            out.append(DocTableBlock{std::move(table)});
    }
}

} // namespace

int DocxCodec::headingLevel(const QString &styleId)
{
    if (styleId == u"Title")
        return 1;
    if (styleId == u"Subtitle")
        return 2;
    // The word "Heading" has 7 characters, so an id of just that length carries no number and is
    // no heading.
    if (!styleId.startsWith(u"Heading") || styleId.size() == 7)
        return 0;
    // Checked by hand because toLongLong also takes a sign or surrounding blanks; "Heading+2" must
    // give 0.
    for (qsizetype i = 7; i < styleId.size(); ++i) {
        if (styleId[i] < u'0' || styleId[i] > u'9')
            return 0;
    }
    bool ok = false;
    const qint64 n = QStringView(styleId).mid(7).toLongLong(&ok);
    // Reached when the digits do not fit 64 bits; such an id gives 0 rather than the cap of 6.
    if (!ok)
        return 0;
    // "Heading9" gives 6, while "Heading0" gives 0 and so counts as body text.
    return int(std::min<qint64>(n, 6));
}

ParseResult<QList<DocBlock>> DocxCodec::parse(const QByteArray &bytes, OfficeReadControl *control)
{
    auto opened = Ooxml::open(bytes, control);
    if (!opened.isOk())
        return opened.failed();
    const OoxmlPackage &package = opened.value();
    // A package that names no main part is tried at the conventional path.
    const QString main = package.relationshipTarget().value_or(QStringLiteral("word/document.xml"));
    const auto doc = package.xml(main);
    if (!doc.isOk())
        return doc.failed();
    // Checked once the part is loaded, before the blocks are built. A cancelled read shares the
    // malformed failure and differs by its detail text.
    if (package.cancelled())
        return ParseResult<QList<DocBlock>>::fail(ParseFailure::malformed, OfficeReadControl::cancelledDetail);
    // The nodes are mere handles into the parsed document, so `opened` and `doc` have to stay in
    // scope until the loop is done. A body without content is a success with an empty list.
    const pugi::xml_node body = first(doc.value()->document_element(), "body");
    if (!body)
        return ParseResult<QList<DocBlock>>::fail(ParseFailure::missingPart, QStringLiteral("w:body"));

    QList<DocBlock> blocks;
    for (pugi::xml_node c = body.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (hasLocalName(c, "sdt")) {
            // The paragraphs and tables of a content control take its place in the list, as if the
            // control were not there.
            const pugi::xml_node content = first(c, "sdtContent");
            for (pugi::xml_node inner = (content ? content : c).first_child(); inner; inner = inner.next_sibling())
                appendBlock(inner, blocks);
        } else {
            appendBlock(c, blocks);
        }
    }
    return ParseResult<QList<DocBlock>>::ok(std::move(blocks));
}
