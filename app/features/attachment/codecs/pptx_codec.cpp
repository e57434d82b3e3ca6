/*
 * Turns the bytes of a PPTX package into slides made of paragraph, table and picture blocks. The
 * parse opens the package, finds the presentation part and follows its slide list through the
 * relationship map to the slide parts, where a recursive walk of the shape tree collects the
 * blocks. Blocks are cached by part path, so the walk must depend on nothing but the part itself.
 * A slide that can't be read is counted and skipped; an unreadable package or presentation part, a
 * missing slide list, a cancelled read or a list without one readable slide fails the parse.
 */
#include "features/attachment/codecs/pptx_codec.h"

#include "features/attachment/codecs/office_number.h"
#include "features/attachment/codecs/ooxml.h"
#include "features/attachment/codecs/table_xml.h"
#include "features/attachment/codecs/xml_names.h"

#include <QHash>

#include <pugixml.hpp>

#include <cstring>

namespace {

using XmlNames::hasLocalName;

pugi::xml_node firstP(const pugi::xml_node &parent, const char *local)
{
    return XmlNames::first(parent, local, XmlNames::presentationMain);
}

pugi::xml_node firstA(const pugi::xml_node &parent, const char *local)
{
    return XmlNames::first(parent, local, XmlNames::drawingMain);
}

// An absent attribute has the value "" in pugixml and matches none of the three words, so it reads
// as off.
bool flag(const char *value)
{
    return std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0 || std::strcmp(value, "on") == 0;
}

DocRun styledRun(const QString &text, const pugi::xml_node &properties)
{
    DocRun run;
    run.text = text;
    if (!properties)
        return run;
    run.bold = flag(properties.attribute("b").value());
    run.italic = flag(properties.attribute("i").value());
    // Underline is a named style, not a switch: "sng" and "wavy" both count. The attribute must be
    // seen to exist first, because the "" of an absent one also differs from "none" and would
    // underline plain text.
    const pugi::xml_attribute u = properties.attribute("u");
    run.underline = u && std::strcmp(u.value(), "none") != 0;
    run.strike = std::strcmp(properties.attribute("strike").value(), "sngStrike") == 0;
    return run;
}

// The title flag wins over bullets, so a bulleted paragraph in a title shape is still a heading. A
// bullet is recognised only from the paragraph's own properties; one inherited from a layout
// leaves the style at its default.
DocParagraph readSlideParagraph(const pugi::xml_node &p, bool title)
{
    DocParagraph para;
    const pugi::xml_node pPr = firstA(p, "pPr");
    if (title) {
        para.style = DocBlockStyle::heading;
    } else if (pPr && (firstA(pPr, "buChar") || firstA(pPr, "buAutoNum"))) {
        para.style = DocBlockStyle::bullet;
        // DrawingML has nine list levels, numbered from 0, so the result is held to 0..8.
        para.level = OfficeNumber::clampedInt(QString::fromUtf8(pPr.attribute("lvl").value()), 0, 0, 8);
    }
    // Going through the children in order keeps text and breaks in reading order. A field adds its
    // stored text just as a run does.
    for (pugi::xml_node c = p.first_child(); c; c = c.next_sibling()) {
        if (hasLocalName(c, "r") || hasLocalName(c, "fld")) {
            const QString text = XmlNames::textOf(XmlNames::child(c, "t"));
            if (!text.isEmpty())
                para.runs.append(styledRun(text, firstA(c, "rPr")));
        } else if (hasLocalName(c, "br")) {
            // The break is a run of its own without any formatting, whatever its neighbours carry.
            para.runs.append(DocRun{QStringLiteral("\n")});
        }
    }
    return para;
}

// No value means the shape is not a placeholder; a placeholder without a type attribute comes back
// as "body".
std::optional<QString> placeholderType(const pugi::xml_node &shape)
{
    const pugi::xml_node ph = firstP(firstP(firstP(shape, "nvSpPr"), "nvPr"), "ph");
    if (!ph)
        return std::nullopt;
    return XmlNames::valueOf(ph.attribute("type")).value_or(QStringLiteral("body"));
}

void readShape(const pugi::xml_node &shape, QList<DocBlock> &out)
{
    const pugi::xml_node body = firstP(shape, "txBody");
    if (!body)
        return;
    const auto type = placeholderType(shape);
    // An empty optional compares unequal to any string, so a plain text box is not taken for a
    // title.
    const bool title = type == QStringLiteral("title") || type == QStringLiteral("ctrTitle");
    // Paragraphs without text become blocks too, which is why Slide::isEmpty has to look at the
    // text and not just at the block count.
    for (pugi::xml_node p = body.first_child(); p; p = p.next_sibling()) {
        if (hasLocalName(p, "p"))
            out.append(DocParagraphBlock{readSlideParagraph(p, title)});
    }
}

// The first element below `frame` with that local name: in the DrawingML namespace if any is,
// else in any namespace. Iterative, in document order.
pugi::xml_node tableBelow(const pugi::xml_node &frame)
{
    pugi::xml_node any;
    pugi::xml_node found;
    XmlNames::walkBelow(frame, [&](const pugi::xml_node &n) {
        if (!hasLocalName(n, "tbl"))
            return XmlNames::Walk::descend;
        if (XmlNames::namespaceOf(n) == QLatin1String(XmlNames::drawingMain)) {
            found = n;
            return XmlNames::Walk::stop;
        }
        // Only the first match from another namespace is kept, and the walk goes on, since a
        // DrawingML table further down still takes precedence.
        if (!any)
            any = n;
        return XmlNames::Walk::descend;
    });
    return found ? found : any;
}

// Gives no value for a frame that holds something other than a table, or a table that came out
// empty; the walk then adds no block for it.
std::optional<DocTable> readFrame(const pugi::xml_node &frame)
{
    const pugi::xml_node tbl = tableBelow(frame);
    if (!tbl)
        return std::nullopt;
    DocTable table = readTableRows(tbl, [](const pugi::xml_node &tc) {
        DocCell cell;
        const pugi::xml_node body = firstA(tc, "txBody");
        // A cell without a text body is searched for paragraphs directly.
        for (pugi::xml_node p = (body ? body : tc).first_child(); p; p = p.next_sibling()) {
            if (hasLocalName(p, "p"))
                cell.paragraphs.append(readSlideParagraph(p, false));
        }
        cell.span = OfficeNumber::clampedInt(QString::fromUtf8(tc.attribute("gridSpan").value()), 1, 1, 64);
        return cell;
    });
    if (table.isEmpty())
        return std::nullopt;
    return table;
}

// State for one slide. The object count is shared by the recursive calls, so the limit covers the
// slide as a whole and not one group; a new slide needs a new instance.
struct SlideWalk {
    QList<DocBlock> blocks;
    int objects = 0;

    // Groups nest at most PptxLimits::maxGroupDepth deep, so the recursion is bounded.
    void walk(const pugi::xml_node &el, int depth)
    {
        for (pugi::xml_node c = el.first_child(); c; c = c.next_sibling()) {
            // Once the limit is hit, the outer calls meet the same test at their next child and
            // return as well, so the rest of the slide is left out.
            if (objects >= PptxLimits::maxObjectsPerSlide)
                return;
            if (c.type() != pugi::node_element)
                continue;
            const char *name = XmlNames::localName(c.name());
            if (std::strcmp(name, "sp") == 0) {
                // Counted before reading, so a shape without text uses up the limit too.
                ++objects;
                readShape(c, blocks);
            } else if (std::strcmp(name, "graphicFrame") == 0) {
                ++objects;
                if (auto table = readFrame(c))
                    blocks.append(DocTableBlock{std::move(*table)});
            } else if (std::strcmp(name, "pic") == 0 || std::strcmp(name, "contentPart") == 0) {
                ++objects;
                blocks.append(DocPlaceholderBlock{DocMarkers::picture});
            } else if (std::strcmp(name, "grpSp") == 0) {
                // The top level has depth 0, so eight nested groups are entered and a ninth is
                // skipped with its content. Groups themselves don't count as objects.
                if (depth < PptxLimits::maxGroupDepth)
                    walk(c, depth + 1);
            } else if (std::strcmp(name, "spTree") == 0) {
                walk(c, depth);
            }
        }
    }
};

// Tolerates missing wrappers: without cSld the search starts at the root, and without spTree the
// walk starts at the element that would have held it.
Slide readSlide(int number, const pugi::xml_node &root)
{
    const pugi::xml_node cSld = firstP(root, "cSld");
    const pugi::xml_node common = cSld ? cSld : root;
    const pugi::xml_node tree = firstP(common, "spTree");
    SlideWalk walk;
    walk.walk(tree ? tree : common, 0);
    return Slide{number, std::move(walk.blocks)};
}

} // namespace

// A slide without blocks is empty as well. The variant is tested first, so std::get is reached
// only for a paragraph block.
bool Slide::isEmpty() const
{
    for (const DocBlock &b : blocks) {
        if (!std::holds_alternative<DocParagraphBlock>(b))
            return false;
        if (!std::get<DocParagraphBlock>(b).paragraph.text().trimmed().isEmpty())
            return false;
    }
    return true;
}

ParseResult<Presentation> PptxCodec::parse(const QByteArray &bytes, OfficeReadControl *control)
{
    auto opened = Ooxml::open(bytes, control);
    if (!opened.isOk())
        return opened.failed();
    const OoxmlPackage &package = opened.value();
    // The conventional path is used only when the package gives no target for its main part.
    const QString mainPath = package.relationshipTarget().value_or(QStringLiteral("ppt/presentation.xml"));
    const auto doc = package.xml(mainPath);
    if (!doc.isOk())
        return doc.failed();
    const pugi::xml_node list = firstP(doc.value()->document_element(), "sldIdLst");
    if (!list)
        return ParseResult<Presentation>::fail(ParseFailure::missingPart, QStringLiteral("p:sldIdLst"));
    const QString base = OoxmlPackage::folderOf(mainPath);
    const auto rels = package.relationshipMap(
        OoxmlPackage::relationshipsPartOf(mainPath, QStringLiteral("_rels/presentation.xml.rels")), base);

    // Each slide part is inflated and parsed once, however many entries name it; a slide's
    // blocks depend on its part alone. None: the part could not be read.
    QHash<QString, std::optional<QList<DocBlock>>> read;

    Presentation presentation;
    // Counts list entries, not slides kept, so numbers stay true to the deck: if the second of
    // three can't be read, the slides are numbered 1 and 3.
    int position = 0;
    for (pugi::xml_node entry = list.first_child(); entry; entry = entry.next_sibling()) {
        // Cancelling shares its failure kind with broken files; only the detail tells them apart.
        if (package.cancelled())
            return ParseResult<Presentation>::fail(ParseFailure::malformed, OfficeReadControl::cancelledDetail);
        if (!hasLocalName(entry, "sldId"))
            continue;
        // The limit counts slides kept, so skipped entries take no room. The test comes before the
        // position moves on, which leaves the entry that trips it out of slideEntries.
        if (presentation.slides.size() >= PptxLimits::maxSlides) {
            presentation.truncated = true;
            break;
        }
        ++position;
        // The element also has a plain numeric id, such as 256, which is not a relationship id, so
        // the namespaced attribute must be tried first.
        std::optional<QString> id = XmlNames::valueOf(XmlNames::attribute(entry, "id", XmlNames::officeRelationships));
        if (!id)
            id = XmlNames::valueOf(entry.attribute("id"));
        QString path = id ? rels.value(*id) : QString();
        // Without a usable relationship the path is guessed from the position: the third entry
        // under "ppt" gives "ppt/slides/slide3.xml".
        if (path.isEmpty()) {
            const QString fallback = QStringLiteral("slides/slide%1.xml").arg(position);
            path = base.isEmpty() ? fallback : base + u'/' + fallback;
        }
        auto known = read.constFind(path);
        if (known == read.cend()) {
            const auto slide = package.xml(path);
            // Must come before the result is used, or a read that was cancelled midway would be
            // cached and counted as an unreadable slide.
            if (package.cancelled())
                return ParseResult<Presentation>::fail(ParseFailure::malformed, OfficeReadControl::cancelledDetail);
            std::optional<QList<DocBlock>> blocks;
            if (slide.isOk())
                blocks = readSlide(position, slide.value()->document_element()).blocks;
            // A failed part is cached without a value, so it isn't tried again, though a later
            // entry naming it still counts as skipped.
            known = read.insert(path, std::move(blocks));
        }
        // Tests the optional, not the list in it: a readable slide without blocks is kept.
        if (!*known) {
            ++presentation.skippedSlides;
            continue;
        }
        presentation.slides.append(Slide{position, **known});
    }
    presentation.slideEntries = position;
    if (presentation.slides.isEmpty())
        return ParseResult<Presentation>::fail(ParseFailure::missingPart, QStringLiteral("slides"));
    return ParseResult<Presentation>::ok(std::move(presentation));
}
