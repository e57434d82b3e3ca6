// The office package reader on ordinary and hostile archives: the leading-byte test, the
// entry, size and nesting limits, unsafe names, lying headers and XML parsing without
// entity expansion. Fixtures are built here by the test ZIP writer.
#include "features/attachment/codecs/ooxml.h"
#include "features/attachment/codecs/xml_names.h"
#include "office_metatypes.h"
#include "support/lettra_test_main.h"
#include "support/metatypes.h"
#include "support/zip_writer.h"

#include <QtTest>

#include <pugixml.hpp>

namespace {

// Unsigned 32 bits like the size that declared() takes; the largest products built from it, such
// as 32 * MiB + 1 = 33554433, stay far inside that range.
constexpr quint32 MiB = 1048576;

// Stores the single byte "x" but puts `size` in the header, so the limit tests can claim hundreds
// of MiB without allocating them. This works because open() judges sizes by what the archive
// declares: limitsAccepted() expects such an archive to open although its content does not match.
ZipWriter::Entry declared(const QByteArray &name, quint32 size)
{
    ZipWriter::Entry e{name, "x"};
    e.declaredSize = size;
    return e;
}

// Depth counts the root: nested(3) is three opening tags followed by three closing ones. A level
// costs 7 bytes, so even 100000 levels are 700000 bytes, and the depth rows of xmlParsing_data()
// are decided by nesting and not by the size of the part.
QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

QByteArray onePart(const QByteArray &name, const QByteArray &data)
{
    return ZipWriter().add(name, data).finish();
}

// For fixtures that must open. QVERIFY leaves its function with a bare return and so cannot be
// used where a value is returned; qFatal ends the whole program instead, since a package that
// fails here means the test has nothing valid to work on.
OoxmlPackage openOk(const QByteArray &zip)
{
    auto r = Ooxml::open(zip);
    if (!r.isOk())
        qFatal("fixture does not open: %s", qPrintable(r.detail().value_or(QString())));
    return r.takeValue();
}

} // namespace

// QtTest runs each private slot as a test; where a slot has a partner ending in _data, it runs
// once per row that the partner adds, and QFETCH looks the row's values up by column name, so the
// names and types on both sides must agree.
class TestOoxml : public QObject {
    Q_OBJECT
private slots:
    void openFails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ParseFailure>("failure");
        const QByteArray good = onePart("a.xml", "<a/>");
        QTest::newRow("empty") << QByteArray() << ParseFailure::notAPackage;
        QTest::newRow("text file") << QByteArray("Hello, this is text") << ParseFailure::notAPackage;
        // Three bytes, one short of a full signature, so a match on the leading bytes needs all
        // four.
        QTest::newRow("PK 03 alone") << QByteArray("PK\x03") << ParseFailure::notAPackage;
        QTest::newRow("PK 04") << QByteArray("PK\x04\x04 and more") << ParseFailure::notAPackage;
        // These are the four bytes that open a ZIP end-of-directory record, so the leading-byte
        // test lets them through and the ZIP reader gives the verdict: malformed, not notAPackage.
        // The escape \x06 ends at the letter g, which is not a hexadecimal digit.
        QTest::newRow("PK 05 garbage reaches the ZIP reader") << QByteArray("PK\x05\x06garbage") << ParseFailure::malformed;
        // A ZIP keeps its end-of-directory record last. Cutting ten bytes there leaves the leading
        // bytes intact, so the failure comes from reading the archive.
        QTest::newRow("truncated archive") << good.left(good.size() - 10) << ParseFailure::malformed;
        // The archive itself is sound, but directories are not parts; with no file entry left,
        // open() reports malformed.
        QTest::newRow("only directories")
            << ZipWriter().addDirectory("word/").addDirectory("xl/").finish() << ParseFailure::malformed;
        // Both names are refused, one for climbing out and one for its drive prefix, which leaves
        // the package without a readable part.
        QTest::newRow("only unsafe names")
            << ZipWriter().add("../x.xml", "<a/>").add("C:y.xml", "<a/>").finish() << ParseFailure::malformed;
        // One more than the 512 files that limitsAccepted() opens.
        ZipWriter many;
        for (int i = 0; i < 513; ++i)
            many.add("p" + QByteArray::number(i) + ".xml", "x");
        QTest::newRow("513 files") << many.finish() << ParseFailure::tooLarge;
        QTest::newRow("one entry above 32 MiB")
            << ZipWriter().add(declared("big.bin", 32 * MiB + 1)).finish() << ParseFailure::tooLarge;
        // Eight entries of exactly 32 MiB each pass the limit for one entry and add up to 256 MiB,
        // so the ninth, declaring a single byte, can fail only on the sum.
        ZipWriter nine;
        for (int i = 0; i < 8; ++i)
            nine.add(declared("p" + QByteArray::number(i), 32 * MiB));
        nine.add(declared("last", 1));
        QTest::newRow("one byte over 256 MiB in all") << nine.finish() << ParseFailure::tooLarge;
        // 512 good names alone would be accepted. The refused name makes 513, so entries must be
        // counted before unsafe names are dropped; counting afterwards would let this archive
        // open.
        ZipWriter unsafeCount;
        for (int i = 0; i < 512; ++i)
            unsafeCount.add("p" + QByteArray::number(i) + ".xml", "x");
        unsafeCount.add("../evil.xml", "x");
        QTest::newRow("an unsafe name counts toward the entry limit") << unsafeCount.finish() << ParseFailure::tooLarge;
    }
    void openFails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ParseFailure, failure);
        const auto r = Ooxml::open(bytes);
        QVERIFY(!r.isOk());
        QCOMPARE(r.failure(), failure);
    }

    // The other side of the borders in openFails_data(): exactly 512 files, exactly 32 MiB in one
    // entry and exactly 256 MiB in all must still open. A comparison changed from "greater than"
    // to "at least" would fail here.
    void limitsAccepted()
    {
        ZipWriter at512;
        for (int i = 0; i < 512; ++i)
            at512.add("p" + QByteArray::number(i) + ".xml", "x");
        at512.addDirectory("dir/"); // directories do not count
        QVERIFY(Ooxml::open(at512.finish()).isOk());

        QVERIFY(Ooxml::open(ZipWriter().add(declared("big.bin", 32 * MiB)).finish()).isOk());

        ZipWriter eight;
        for (int i = 0; i < 8; ++i)
            eight.add(declared("p" + QByteArray::number(i), 32 * MiB));
        QVERIFY(Ooxml::open(eight.finish()).isOk());
    }

    // `stored` is the name written into the archive and `asked` the one passed to bytes().
    // Harmless spellings are normalised on both sides, while names with inner dot segments,
    // climbing paths or drive prefixes are left out altogether.
    void names_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("found");
        QTest::newRow("backslashes") << QByteArray("word\\document.xml") << "word/document.xml" << true;
        QTest::newRow("leading ./") << QByteArray("./word/document.xml") << "word/document.xml" << true;
        QTest::newRow("leading /") << QByteArray("/word/document.xml") << "word/document.xml" << true;
        QTest::newRow("asked with leading /") << QByteArray("word/document.xml") << "/word/document.xml" << true;
        QTest::newRow("case kept") << QByteArray("Word/Document.xml") << "word/document.xml" << false;
        QTest::newRow("climbing out") << QByteArray("../../evil.xml") << "../../evil.xml" << false;
        // Asks for the name with its climbing part removed, so an entry that was quietly renamed
        // instead of refused would be noticed.
        QTest::newRow("climbing out, asked plainly") << QByteArray("../../evil.xml") << "evil.xml" << false;
        QTest::newRow("drive prefix") << QByteArray("C:evil.xml") << "C:evil.xml" << false;
        QTest::newRow("inner dot segment") << QByteArray("word/./evil.xml") << "word/./evil.xml" << false;
        QTest::newRow("inner dot-dot segment") << QByteArray("word/../evil.xml") << "evil.xml" << false;
        // The length is given because a QByteArray made from a plain literal stops at the first
        // NUL: 8 bytes of "evil.xml", the NUL and 4 bytes of ".png" make 13. The part must not
        // become reachable under the name cut at the NUL.
        QTest::newRow("NUL in the name") << QByteArray("evil.xml\0.png", 13) << "evil.xml" << false;
    }
    void names()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, asked);
        QFETCH(bool, found);
        // The second part keeps the package openable when the first name is refused; without it
        // open() would fail as in the "only unsafe names" row and openOk() would end the program.
        const OoxmlPackage p = openOk(ZipWriter().add(stored, "<a/>").add("other.xml", "<b/>").finish());
        const auto r = p.bytes(asked);
        QCOMPARE(r.isOk(), found);
        if (found) {
            QCOMPARE(r.value(), QByteArray("<a/>"));
        } else {
            QCOMPARE(r.failure(), ParseFailure::missingPart);
            // The detail carries the name as the caller wrote it, before any normalising.
            QCOMPARE(r.detail(), std::optional<QString>(asked));
        }
    }

    // Entries whose headers lie, and bombs: each ends in its kind, naming the part.
    void hostileEntries_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<ParseFailure>("failure");

        // The header claims 1024 bytes, well under the limits, so the package opens; the lie must
        // be caught while the part is being read.
        auto bomb = ZipWriter::zeros("word/document.xml", 100 * qint64(MiB));
        bomb.declaredSize = 1024;
        QTest::newRow("declares 1 KiB, inflates to 100 MiB") << ZipWriter().add(bomb).finish() << ParseFailure::malformed;

        // This size is honest and below the 32 MiB allowed for an entry, so open() accepts it. The
        // tighter limit belongs to xml() and is one byte exceeded.
        QTest::newRow("12 MiB and a byte of zeros, refused before inflating")
            << ZipWriter().add(ZipWriter::zeros("word/document.xml", OoxmlLimits::maxXmlPartBytes + 1)).finish()
            << ParseFailure::tooLarge;

        // Four bytes are stored where the header promises 100.
        ZipWriter::Entry shortEntry{"word/document.xml", "<a/>"};
        shortEntry.declaredSize = 100;
        QTest::newRow("shorter than declared") << ZipWriter().add(shortEntry).finish() << ParseFailure::malformed;

        // The opposite lie: 17 bytes behind a declared size of 4, deflated so that the surplus
        // shows up during inflating.
        ZipWriter::Entry longer{"word/document.xml", "<a>0123456789</a>"};
        longer.declaredSize = 4;
        longer.deflate = true;
        QTest::newRow("longer than declared") << ZipWriter().add(longer).finish() << ParseFailure::malformed;

        // The same entry is written twice, first stored and then deflated, so the checksum is
        // tested on both ways of reading a part.
        ZipWriter::Entry badCrc{"word/document.xml", "<a>text</a>"};
        badCrc.crc = 0x12345678;
        QTest::newRow("wrong checksum, stored") << ZipWriter().add(badCrc).finish() << ParseFailure::malformed;
        badCrc.deflate = true;
        QTest::newRow("wrong checksum, deflated") << ZipWriter().add(badCrc).finish() << ParseFailure::malformed;

        ZipWriter::Entry garbage{"word/document.xml", "this is not deflate data at all"};
        garbage.precompressed = true;
        garbage.realSize = 50;
        QTest::newRow("damaged deflate stream") << ZipWriter().add(garbage).finish() << ParseFailure::malformed;
    }
    // Each archive must pass open(); the failure belongs to the single part, comes from xml() and
    // names that part in its detail.
    void hostileEntries()
    {
        QFETCH(QByteArray, zip);
        QFETCH(ParseFailure, failure);
        const OoxmlPackage p = openOk(zip);
        const auto r = p.xml("word/document.xml");
        QVERIFY(!r.isOk());
        QCOMPARE(r.failure(), failure);
        QCOMPARE(r.detail(), std::optional<QString>("word/document.xml"));
        // The package stays usable after a failed read.
        QCOMPARE(p.bytes("missing.xml").failure(), ParseFailure::missingPart);
    }

    // A very repetitive document compresses far better than ordinary text, yet is honest:
    // it is read as long as it keeps to the size and entry limits.
    void repetitiveDocumentIsRead()
    {
        QByteArray body;
        // A row is 70 bytes, so the loop overshoots its bound by at most 69, and the 4096 bytes
        // held back leave room for that and for the wrapping elements. The digit alternates
        // between 0 and 1, which keeps the text highly compressible.
        for (int i = 0; body.size() < OoxmlLimits::maxXmlPartBytes - 4096; ++i)
            body += "<w:p><w:r><w:t>Row " + QByteArray::number(i % 2) + " of the weekly report, unchanged</w:t></w:r></w:p>";
        const QByteArray document = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                    "<w:body>" + body + "</w:body></w:document>";
        ZipWriter::Entry part{"word/document.xml", document};
        part.deflate = true;
        const QByteArray zip = ZipWriter().add(part).finish();
        // Guards the fixture: integer division means the document must be at least 251 times the
        // size of its archive, otherwise reading it would prove nothing about high compression
        // ratios.
        QVERIFY2(document.size() / zip.size() > 250, qPrintable(QString::number(document.size() / zip.size())));
        const OoxmlPackage p = openOk(zip);
        const auto r = p.xml("word/document.xml");
        QVERIFY2(r.isOk(), qPrintable(r.isOk() ? QString() : r.detail().value_or(QString())));
        QCOMPARE(QByteArray(r.value()->document_element().name()), QByteArray("w:document"));
    }

    void inflatedBytesStayWithinTheBudget()
    {
        // Really 32 MiB long, unlike the entries of declared(), because the budget concerns bytes
        // that are actually inflated. Eight reads of the same part use up 8 * 32 = 256 MiB, so
        // repeated reads count each time.
        const QByteArray big(32 * MiB, 'x');
        const OoxmlPackage p = openOk(onePart("big.bin", big));
        for (int i = 0; i < 8; ++i)
            QVERIFY(p.bytes("big.bin").isOk());
        // Identical to the eight reads before it; it fails because the package's budget is spent,
        // not because of the part.
        const auto ninth = p.bytes("big.bin");
        QVERIFY(!ninth.isOk());
        QCOMPARE(ninth.failure(), ParseFailure::tooLarge);
    }

    void xmlPartSize()
    {
        const QByteArray open = "<r>", close = "</r>";
        // The two tags take 3 + 4 bytes and the filler the rest, so the part has exactly the
        // allowed size. The blank added for over.xml is legal after the root element, which leaves
        // the size as the sole reason to refuse it.
        const QByteArray exact = open + QByteArray(OoxmlLimits::maxXmlPartBytes - open.size() - close.size(), 'a') + close;
        const OoxmlPackage p = openOk(ZipWriter().add("exact.xml", exact).add("over.xml", exact + " ").finish());
        const auto ok = p.xml("exact.xml");
        QVERIFY(ok.isOk());
        QCOMPARE(QByteArray(ok.value()->document_element().name()), QByteArray("r"));
        const auto over = p.xml("over.xml");
        QVERIFY(!over.isOk());
        QCOMPARE(over.failure(), ParseFailure::tooLarge);
        QCOMPARE(over.detail(), std::optional<QString>("over.xml"));
    }

    void xmlParsing_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text"); // text of the root element when ok, else the failure kind
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF<a>x</a>") << true << "x";
        QTest::newRow("invalid UTF-8 replaced") << QByteArray("<a>x\xFFy</a>") << true << QString("x\uFFFDy");
        // pugixml drops text made of blanks alone unless told to keep it, and a run holding one
        // space would then join two words.
        QTest::newRow("spaced run kept") << QByteArray("<a><t> </t></a>") << true << " ";
        // The decimal reference 25991 is hexadecimal 6587, so both notations for character
        // references are covered.
        QTest::newRow("predefined entities and references")
            << QByteArray("<a>&lt;&amp;&#x4E2D;&#25991;</a>") << true << QString("<&\u4E2D\u6587");
        QTest::newRow("CDATA joined") << QByteArray("<a>x<![CDATA[<y>]]><b>z</b></a>") << true << "x<y>z";
        // Expanded, &lol9; would stand for 10 * 10 * 10 = 1000 copies of "lol", or 3000
        // characters. The expected text is the reference itself, so entities declared in the
        // document stay unresolved.
        const QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
                                  " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
                                  " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
                                  " <!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
                                  "]>\n<lolz>&lol9;</lolz>";
        QTest::newRow("billion laughs not expanded") << laughs << true << "&lol9;";
        QTest::newRow("external entity not fetched")
            << QByteArray("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>") << true << "&x;";
        // 256 levels, the root included, are the deepest accepted; their text is empty because
        // nested() writes tags alone.
        QTest::newRow("256 levels") << nested(256) << true << "";
        QTest::newRow("257 levels") << nested(257) << false << "tooLarge";
        QTest::newRow("100000 levels") << nested(100000) << false << "tooLarge";
        QTest::newRow("not well-formed") << QByteArray("<a><b></a>") << false << "malformed";
        QTest::newRow("no root element") << QByteArray("<?xml version=\"1.0\"?><!-- none -->") << false << "malformed";
        // An XML document has exactly one root, so a second one is refused instead of being
        // ignored.
        QTest::newRow("two root elements") << QByteArray("<a/><b/>") << false << "malformed";
        QTest::newRow("empty part") << QByteArray() << false << "malformed";
    }
    void xmlParsing()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        // The part is deflated, so the parser gets its input through the inflating path. The
        // archive opens even in the "empty part" row; the failure comes later, from xml().
        const OoxmlPackage p = openOk(ZipWriter().addDeflated("part.xml", data).finish());
        const auto r = p.xml("part.xml");
        QCOMPARE(r.isOk(), ok);
        if (ok) {
            QCOMPARE(XmlNames::textOf(r.value()->document_element()), text);
        } else {
            // For a failing row the `text` column names the kind, and anything except "tooLarge"
            // counts as malformed. The part's name is checked in the detail just for tooLarge.
            QCOMPARE(r.failure(), text == "tooLarge" ? ParseFailure::tooLarge : ParseFailure::malformed);
            if (r.failure() == ParseFailure::tooLarge)
                QCOMPARE(r.detail(), std::optional<QString>("part.xml"));
        }
    }

    void relationshipTarget_data()
    {
        QTest::addColumn<QByteArray>("rels");
        QTest::addColumn<std::optional<QString>>("target");
        // The relationship type has one URI in the transitional and another in the strict form of
        // the format; a match on one of them alone would miss half of the packages a reader meets
        // in these rows' terms.
        const QByteArray type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
        const QByteArray strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
        auto rels = [](const QByteArray &body) {
            return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body
                   + "</Relationships>";
        };
        auto rel = [](const QByteArray &t, const QByteArray &target) {
            return "<Relationship Id=\"rId1\" Type=\"" + t + "\" Target=\"" + target + "\"/>";
        };
        QTest::newRow("absolute") << rels(rel(type, "/word/document2.xml")) << std::optional<QString>("word/document2.xml");
        // Dot segments are resolved in targets, though entry names containing them are refused:
        // "./word/../word/document.xml" becomes "word/document.xml", and in the next row a ".." at
        // the root is simply dropped.
        QTest::newRow("relative with dot segments")
            << rels(rel(type, "./word/../word/document.xml")) << std::optional<QString>("word/document.xml");
        QTest::newRow("climbing above the root") << rels(rel(type, "../x.xml")) << std::optional<QString>("x.xml");
        QTest::newRow("strict type") << rels(rel(strict, "xl/workbook.xml")) << std::optional<QString>("xl/workbook.xml");
        // The first relationship has the right type but no target, so the search must go on to the
        // second.
        QTest::newRow("empty target skipped")
            << rels(rel(type, "") + rel(type, "word/main.xml")) << std::optional<QString>("word/main.xml");
        QTest::newRow("other types skipped")
            << rels(rel("http://x/relationships/thumbnail", "docProps/t.jpeg") + rel(type, "w/d.xml"))
            << std::optional<QString>("w/d.xml");
        QTest::newRow("prefixed elements")
            << QByteArray("<r:Relationships xmlns:r=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<r:Relationship Id=\"a\" Type=\"" + type + "\" Target=\"p/main.xml\"/></r:Relationships>")
            << std::optional<QString>("p/main.xml");
        QTest::newRow("no match") << rels(rel("http://x/relationships/thumbnail", "t.jpeg")) << std::optional<QString>();
        // A damaged relationships part yields no target, the same answer as when nothing matches.
        QTest::newRow("damaged") << QByteArray("<Relationships><Relationship") << std::optional<QString>();
    }
    void relationshipTarget()
    {
        QFETCH(QByteArray, rels);
        QFETCH(std::optional<QString>, target);
        // The archive holds word/document.xml as its one ordinary part, yet rows expect targets
        // such as "xl/workbook.xml": the target is returned without checking that such a part
        // exists.
        const OoxmlPackage p = openOk(ZipWriter().add("_rels/.rels", rels).add("word/document.xml", "<a/>").finish());
        QCOMPARE(p.relationshipTarget(), target);
        // With no _rels/.rels part at all the answer is again empty.
        QCOMPARE(openOk(onePart("word/document.xml", "<a/>")).relationshipTarget(), std::optional<QString>());
    }

    void namespacesResolveThroughAncestors()
    {
        // Two elements share the local name "body": x:body in a foreign namespace comes first,
        // then w:body. The inner q:p binds another prefix to the Word namespace, so comparing
        // prefixes instead of namespaces would fail. The r prefix is declared after r:id uses it,
        // which XML allows within one tag.
        const QByteArray data = "<w:document xmlns:w=\"" + QByteArray(XmlNames::wordMain)
                                + "\" xmlns:x=\"urn:other\"><x:body id=\"1\"/><w:body r:id=\"rId7\" "
                                  "xmlns:r=\"" + QByteArray(XmlNames::officeRelationships) + "\"><q:p xmlns:q=\""
                                + QByteArray(XmlNames::wordMain) + "\"/></w:body></w:document>";
        const OoxmlPackage p = openOk(onePart("d.xml", data));
        const auto doc = p.xml("d.xml");
        QVERIFY(doc.isOk());
        const pugi::xml_node root = doc.value()->document_element();
        // Must step over x:body, which comes earlier and has the same local name.
        const pugi::xml_node body = XmlNames::first(root, "body", XmlNames::wordMain);
        QCOMPARE(QByteArray(body.name()), QByteArray("w:body"));
        QCOMPARE(XmlNames::namespaceOf(body.first_child()), QString(XmlNames::wordMain));
        QCOMPARE(XmlNames::valueOf(XmlNames::attribute(body, "id", XmlNames::officeRelationships)),
                 std::optional<QString>("rId7"));
        // x:body has a plain id, and an attribute without a prefix belongs to no namespace, so it
        // must not pass for the relationship id.
        QVERIFY(!XmlNames::attribute(XmlNames::child(root, "body"), "id", XmlNames::officeRelationships));
        // With nothing before the colon there is no prefix to cut off, and the name stays whole.
        QCOMPARE(QString::fromUtf8(XmlNames::localName(":odd")), QString(":odd"));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_ooxml, TestOoxml)
#include "tst_ooxml.moc"
