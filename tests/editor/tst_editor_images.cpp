// Inline images: limits, counting, reading files, line breaks around block embeds, image
// actions and decoding data images.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/image_insert.h"
#include "platform/async/wait.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks the way of an inline image from a file to a data URI, into the document and back to a
// decoded image, with the limits on size and number that can stop it. The helpers here encode a
// small picture with Qt and write test files, so the bytes carry real image signatures. The
// insertion tests drive a DeltaController and compare its text, selection and undo state. Limits
// are judged before the document is touched, and the caller passes in the size and the number of
// images already present.
QByteArray encodedImage(const char *format)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Returns the path, which is valid while the caller's QTemporaryDir lives. The QFile closes when
// it goes out of scope, so the bytes are written out before a test reads them.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

} // namespace

class TestEditorImages : public QObject {
    Q_OBJECT
private slots:
    void canInsert_data();
    void canInsert();
    void countSkipsAddressImages();
    void readFile();
    void dataUriTypes();
    void embedLineBreak_data();
    void embedLineBreak();
    void insertRefusedByLimits();
    void imageActions();
    void decode_data();
    void decode();
};

void TestEditorImages::canInsert_data()
{
    // The decision travels through the table as an int, and the test casts the result to match.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("decision");
    // The size limit is 5 x 1024 x 1024 = 5242880 bytes and is itself allowed. With 9 images
    // present, one more still fits.
    QTest::newRow("at the limit") << qint64(5242880) << 9 << int(ImageInsertDecision::ok);
    QTest::newRow("one byte over") << qint64(5242881) << 0 << int(ImageInsertDecision::tooLarge);
    // The count is the number before insertion, so 10 refuses the eleventh image.
    QTest::newRow("ten images") << qint64(10) << 10 << int(ImageInsertDecision::tooMany);
    // Both limits are broken here, and the size decides the answer.
    QTest::newRow("size judged first") << qint64(6 * 1024 * 1024) << 10 << int(ImageInsertDecision::tooLarge);
}

void TestEditorImages::canInsert()
{
    QFETCH(qint64, size);
    QFETCH(int, count);
    QFETCH(int, decision);
    QCOMPARE(int(ImageInsert::canInsert(size, count)), decision);
}

void TestEditorImages::countSkipsAddressImages()
{
    // The body gets ten data images, three images given by address, and a table embed whose value
    // happens to start like a data image. A count by value alone would give 11, and a count by
    // embed type alone 13.
    Delta body;
    for (int i = 0; i < 10; ++i)
        body.embed(QStringLiteral("image"), QStringLiteral("data:image/png;base64,AA==")).insert(QStringLiteral("\n"));
    for (int i = 0; i < 3; ++i)
        body.embed(QStringLiteral("image"), QStringLiteral("https://x.example/%1.png").arg(i)).insert(QStringLiteral("\n"));
    body.embed(QStringLiteral("x-email-table"), QStringLiteral("data:image")).insert(QStringLiteral("\n"));
    QCOMPARE(ImageInsert::countInlineImages(body), 10);
}

void TestEditorImages::readFile()
{
    QTemporaryDir dir;
    const QByteArray png = encodedImage("PNG");
    const QString good = writeFile(dir, QStringLiteral("a.png"), png);
    // The leading bytes decide, not the name.
    const QString named = writeFile(dir, QStringLiteral("photo.dat"), encodedImage("JPEG"));
    // The file starts as a valid PNG and is padded beyond the limit, so its size is the reason for
    // refusal.
    const QString big = writeFile(dir, QStringLiteral("big.png"), png + QByteArray(6 * 1024 * 1024, 'x'));
    const QString text = writeFile(dir, QStringLiteral("a.txt"), "hello");
    // An SVG is an image to many programs, but it is markup text and is refused like the plain
    // text file.
    const QString svg = writeFile(dir, QStringLiteral("a.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");

    // On failure value_or gives an empty string, so the comparison fails with a message instead of
    // reading an empty optional.
    QCOMPARE(syncWait(ImageInsert::readFileAsDataUri(good)).value_or(QString()),
             QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
    QVERIFY(syncWait(ImageInsert::readFileAsDataUri(named)).value_or(QString()).startsWith(QStringLiteral("data:image/jpeg;base64,")));
    // The path is the failure message, since four different causes share this line.
    for (const QString &path : {dir.filePath(QStringLiteral("missing.png")), big, text, svg})
        QVERIFY2(!syncWait(ImageInsert::readFileAsDataUri(path)), qPrintable(path));
}

void TestEditorImages::dataUriTypes()
{
    // A type that is not accepted falls back to PNG, the same result as giving no type. The bytes
    // are not converted: "ab" is "YWI=" either way.
    QCOMPARE(ImageInsert::toDataUri("ab", QStringLiteral("image/tiff")), QStringLiteral("data:image/png;base64,YWI="));
    QCOMPARE(ImageInsert::toDataUri("ab"), QStringLiteral("data:image/png;base64,YWI="));
    QCOMPARE(ImageInsert::toDataUri("ab", QStringLiteral("image/webp")), QStringLiteral("data:image/webp;base64,YWI="));
    // Without a type the file extension decides, whatever its case. A given type outranks the
    // name, so the SVG type is refused despite ".png".
    QVERIFY(ImageInsert::isInlineImage(std::nullopt, QStringLiteral("x.JPG")));
    QVERIFY(!ImageInsert::isInlineImage(std::nullopt, QStringLiteral("x.pdf")));
    QVERIFY(!ImageInsert::isInlineImage(QStringLiteral("image/svg+xml"), QStringLiteral("x.png")));
}

void TestEditorImages::embedLineBreak_data()
{
    // The caret is an offset into the text, and "lines" is the plain text afterwards, with U+FFFC
    // standing for the image.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("lines");
    // The image must stand alone on its line, so a line end is added on both sides and "abcdef" is
    // split at 3.
    QTest::newRow("middle of a line") << QStringLiteral("abcdef\n") << 3 << QStringLiteral("abc\n\uFFFC\ndef\n");
    QTest::newRow("end of a line") << QStringLiteral("abc\nx\n") << 3 << QStringLiteral("abc\n\uFFFC\nx\n");
    // At the start of a line nothing needs closing before the image; one line end after it is
    // enough.
    QTest::newRow("start of a line") << QStringLiteral("abc\n") << 0 << QStringLiteral("\uFFFC\nabc\n");
    // An empty line is taken over by the image, so no line end is added and the number of lines
    // stays the same.
    QTest::newRow("empty line") << QStringLiteral("a\n\nb\n") << 2 << QStringLiteral("a\n\uFFFC\nb\n");
    QTest::newRow("empty document") << QStringLiteral("\n") << 0 << QStringLiteral("\uFFFC\n");
}

void TestEditorImages::embedLineBreak()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, lines);
    DeltaController controller(Delta().insert(text));
    controller.setSelection(caret, caret);
    // A size of 100 and a count of 0 lie within the limits, so this test is about the line breaks.
    QVERIFY(ImageInsert::insertDataImage(controller, 100, QStringLiteral("data:image/png;base64,AA=="), 0));
    QCOMPARE(controller.plainText(), lines);
    // These texts hold no wide characters before the image, and QString indexes count like
    // document offsets, so the index can be compared directly.
    const int image = int(lines.indexOf(QChar(0xFFFC)));
    // The caret ends up behind the image, in front of that line's end.
    QCOMPARE(controller.selection(), (DeltaController::Selection{image + 1, image + 1}));
    QCOMPARE(imageOffsets(controller.document()), QList<int>{image});
}

void TestEditorImages::insertRefusedByLimits()
{
    DeltaController controller(doc(R"([{"insert":"abc\n"}])"));
    // Here the size is one byte over the limit; the next call has a small image but ten already
    // present.
    QVERIFY(!ImageInsert::insertDataImage(controller, 5242881, QStringLiteral("data:image/png;base64,AA=="), 0));
    QVERIFY(!ImageInsert::insertDataImage(controller, 1, QStringLiteral("data:image/png;base64,AA=="), 10));
    QCOMPARE(controller.plainText(), QStringLiteral("abc\n"));
    // A refused image must leave no undo step, or the user could undo an edit that never showed.
    QVERIFY(!controller.canUndo());
}

void TestEditorImages::imageActions()
{
    // The images stand at 2 and 4, each followed by its line end at 3 and 5.
    DeltaController controller(doc(R"([{"insert":"a\n"},{"insert":{"image":"one"}},{"insert":"\n"},{"insert":{"image":"two"}},{"insert":"\nz\n"}])"));
    QCOMPARE(imageOffsets(controller.document()), (QList<int>{2, 4}));
    controller.setSelection(0, 1);
    // Alignment is a line attribute, so it goes to the line end at 5. The user's selection
    // elsewhere stays as it was.
    setImageAlign(controller, 4, QStringLiteral("center"));
    QCOMPARE(controller.selection(), (DeltaController::Selection{0, 1}));
    // The embed is exchanged in place, so the centred line end survives. Unlike alignment, this
    // moves the caret, to the start of the image.
    replaceImage(controller, 4, QStringLiteral("three"));
    QCOMPARE(deltaDebugText(controller.document()),
             deltaDebugText(doc(R"([{"insert":"a\n"},{"insert":{"image":"one"}},{"insert":"\n"},{"insert":{"image":"three"}},)"
                                R"({"insert":"\n","attributes":{"align":"center"}},{"insert":"z\n"}])")));
    QCOMPARE(controller.selection(), (DeltaController::Selection{4, 4}));
}

void TestEditorImages::decode_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("shown");
    const QByteArray png = encodedImage("PNG"), jpeg = encodedImage("JPEG");
    QTest::newRow("png") << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()) << true;
    // The declared type need not match the bytes: JPEG data under a PNG label is still shown.
    QTest::newRow("png declared over jpeg bytes") << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(jpeg.toBase64()) << true;
    // The length is given because the literal holds zero bytes, which would otherwise end it after
    // "RIFF". There is no picture behind the signature, so a value here means that the leading
    // bytes were accepted, not that pixels were decoded.
    QTest::newRow("webp signature") << QStringLiteral("data:image/webp;base64,") + QString::fromLatin1(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16).toBase64()) << true;
    // The data begins with a complete PNG, so its size is what gets it refused.
    QTest::newRow("9 MiB") << QStringLiteral("data:image/png;base64,")
                                  + QString::fromLatin1((png + QByteArray(9 * 1024 * 1024, 'x')).toBase64()) << false;
    // The characters * and # are outside the base64 alphabet, and the decoder has to reject them
    // instead of skipping them.
    QTest::newRow("bad base64") << QStringLiteral("data:image/png;base64,iVBO*#w0K") << false;
    // This base64 is valid, but the decoded bytes carry no image signature.
    QTest::newRow("not an image") << QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("hello world").toBase64()) << false;
    QTest::newRow("no base64 marker") << QStringLiteral("data:image/png,") + QString::fromLatin1(png.toBase64()) << false;
    // The bytes are a real PNG, so the declared type alone causes the refusal.
    QTest::newRow("not an image type") << QStringLiteral("data:text/html;base64,") + QString::fromLatin1(png.toBase64()) << false;
    QTest::newRow("no comma") << QStringLiteral("data:image/png;base64") << false;
}

void TestEditorImages::decode()
{
    QFETCH(QString, source);
    QFETCH(bool, shown);
    QCOMPARE(decodeDataImage(source).has_value(), shown);
}

LETTRA_TEST_MAIN(tst_editor_images, TestEditorImages)
#include "tst_editor_images.moc"
