// The mail list's building blocks offscreen: sidebar counts, the painted rows and their model,
// the panes, the question dialog and the mail action runner.
#include "core/theme/app_theme.h"
#include "core/theme/instance_colors.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "features/mail_list/mail_row_look.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "platform/async/clock.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/mail_list/ui/mail_row_tile.h"
#include "features/shell/ui/nav_sidebar.h"
#include "features/shell/ui/sidebar_counts.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/wait.h"
#include "platform/async/completer.h"
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Builds a received mail with every field the row look reads filled in, so a test changes only the
// field it is about. A value of 1 in `unread` stands for a read mail: rowElementKeys writes 0 for
// an unread row, and rowLook expects the unread look from 0. With `hasFullBody` set, the row shows
// no missing-body dot.
MailRow mail(qint64 id, const QString &subject = QStringLiteral("s"), const QString &profile = QStringLiteral("p1"))
{
    MailRow row;
    row.emailId = id;
    row.profileId = profile;
    row.subject = subject;
    row.name = QStringLiteral("Ann");
    row.sendEmail = QStringLiteral("ann@example.org");
    row.unread = 1;
    row.hasFullBody = true;
    return row;
}

// Keeps the ids in the order given, so the position in the list is the row the model will show:
// mails({3, 2, 1}) puts id 3 on top.
QList<MailRow> mails(std::initializer_list<qint64> ids)
{
    QList<MailRow> rows;
    for (qint64 id : ids)
        rows << mail(id);
    return rows;
}

// Reads the ids back in the model's row order, so comparing the result with an expected list
// checks order as well as membership.
QList<qint64> idsOf(const MailListModel &model)
{
    QList<qint64> ids;
    for (const MailRow &row : model.rows())
        ids << row.emailId;
    return ids;
}
} // namespace

// QtTest calls the private slots in the order they are declared, initTestCase first, and runs a
// slot once for each row its `_data` partner adds. Each test builds its own model, view or panes;
// what they share is the theme installed at the start.
class TestMailList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sidebarCounts_data();
    void sidebarCounts();
    void sidebarItemCountAndAnnouncement();
    void rowLook_data();
    void rowLook();
    void rowPaintsWithoutWidgets();
    void rowElementKeys_data();
    void rowElementKeys();
    void modelFollowsRowsByIdentity_data();
    void modelFollowsRowsByIdentity();
    void modelKeepsScrollPositionOnInsertAbove();
    void clampListWidth_data();
    void clampListWidth();
    void panesDragStopsAtMinimumAndStoresOnRelease();
    void panesRightPaneFollowsSelection();
    void paneHandleKeyedParts();
    void questionDialogAnswers();
    void listGestures();
    void longPressBandAndMenus();
    void listStatusAndFooter_data();
    void listStatusAndFooter();
    void listWaitsRatherThanSayingEmpty_data();
    void listWaitsRatherThanSayingEmpty();
    void unsyncedBandLoadsWithRetry();
    void bandAndFooterScrollWithTheRows();
    void tenThousandRowsMakeNoWidgets();
};

void TestMailList::initTestCase()
{
    // The theme is global and stays in place for the whole run. Later tests compare painted pixels
    // with colours from KitTheme::theme(), so it has to be installed before the first widget or
    // row is drawn.
    KitTheme::install(AppTheme::light());
}

// The two sides of the cap: 99 is the last count written out, 100 the first to become "99+".
void TestMailList::sidebarCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0";
    QTest::newRow("99") << 99 << "99";
    QTest::newRow("100") << 100 << "99+";
    QTest::newRow("5000") << 5000 << "99+";
}

void TestMailList::sidebarCounts()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(formatSidebarCount(count), text);
    BadgedIcon icon(QStringLiteral("inbox"), count);
    // The formatter and the icon part ways at zero: formatSidebarCount(0) gives "0", while the
    // badge on an icon has no text at all below 1.
    QCOMPARE(icon.badgeText(), count < 1 ? QString() : text);
}

// Three items differ only in how they treat their count: a plain zero gives no text, `showZero`
// turns it into "0", and `unreadBadge` with 5 is announced as "5 unread".
void TestMailList::sidebarItemCountAndAnnouncement()
{
    QWidget root;
    setActiveLanguage(&root, QStringLiteral("en"));
    int taps = 0;
    auto *none = new NavSidebarItem({.icon = QStringLiteral("inbox"), .label = QStringLiteral("Inbox"),
                                     .onTap = [&] { ++taps; }, .count = 0},
                                    &root);
    auto *zero = new NavSidebarItem(
        {.icon = QStringLiteral("inbox"), .label = QStringLiteral("Drafts"), .count = 0, .showZero = true}, &root);
    auto *badge = new NavSidebarItem(
        {.icon = QStringLiteral("inbox"), .label = QStringLiteral("Unread"), .count = 5, .unreadBadge = true}, &root);
    root.show();
    QCOMPARE(none->countText(), QString());
    QCOMPARE(zero->countText(), QStringLiteral("0"));
    QCOMPARE(badge->countAnnouncement(), QStringLiteral("5 unread"));
    // The items already exist when the language changes, so the announcement has to follow the
    // language in force when it is read, not the one the item was built under.
    setActiveLanguage(&root, QStringLiteral("zh"));
    QCOMPARE(badge->countAnnouncement(), QStringLiteral("未读 5"));
    // The mouse click and the Return key must each run `onTap` once, which makes two taps.
    QTest::mouseClick(none, Qt::LeftButton);
    none->setFocus();
    QTest::keyClick(none, Qt::Key_Return);
    QCOMPARE(taps, 2);
}

void TestMailList::rowLook_data()
{
    QTest::addColumn<MailRow>("row");
    QTest::addColumn<bool>("zh");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("dot");
    QTest::addColumn<int>("attachments");
    QTest::addColumn<bool>("unread");

    MailRow sent = mail(1);
    sent.type = 1;
    sent.status = 8;
    sent.recipient = {Recipient{QStringLiteral("bo@example.org"), QStringLiteral("Bo")},
                      Recipient{QStringLiteral("cy@example.org"), {}}};
    sent.unread = 0;
    QTest::newRow("sent, failed, zh") << sent << true << "Bo <bo@example.org>、cy@example.org"
                                      << "B" << "s" << "发送失败" << false << 0 << false;
    QTest::newRow("sent, failed, en") << sent << false << "Bo <bo@example.org>、cy@example.org"
                                      << "B" << "s" << "发送失败" << false << 0 << false;
    // With neither name nor address left, the sender falls back to a word in the chosen language
    // and the initial is taken from that word: "Unknown" gives "U", "未知" gives "未". The empty
    // subject gets its own placeholder.
    MailRow nobody = mail(2, QString());
    nobody.name.clear();
    nobody.sendEmail.clear();
    QTest::newRow("nobody, zh") << nobody << true << "未知" << "未" << "(无主题)" << "" << false << 0 << false;
    QTest::newRow("nobody, en") << nobody << false << "Unknown" << "U" << "(无主题)" << "" << false << 0 << false;
    // While the body is missing the dot is shown and the attachment count is held back: the row
    // has 2 attachments, but 0 are expected. The next mail has its body, so the same 2 do appear.
    MailRow noBody = mail(3);
    noBody.hasFullBody = false;
    noBody.attachmentCount = 2;
    noBody.unread = 0;
    QTest::newRow("received without body") << noBody << true << "Ann" << "A" << "s" << "" << true << 0 << true;
    // Markup in a subject is plain text and has to come through character for character.
    MailRow withFiles = mail(4, QStringLiteral("<b>x</b>"));
    withFiles.attachmentCount = 2;
    QTest::newRow("markup subject, files") << withFiles << false << "Ann" << "A" << "<b>x</b>" << "" << false << 2
                                           << false;
}

// Checks the look as data, without a model or a painter: lookOf turns a row, its selected flag and
// the context into the values the tile draws. QTEST compares each value with the column of the
// same name in the current data row.
void TestMailList::rowLook()
{
    QFETCH(MailRow, row);
    QFETCH(bool, zh);
    MailRowContext context;
    context.zh = zh;
    const MailRowTile::Look look = MailRowTile::lookOf(row, false, context);
    QTEST(look.sender, "sender");
    QTEST(look.initial, "initial");
    QTEST(look.subject, "subject");
    // The warning is optional; an empty string in the data column stands for a row without one.
    QTEST(look.warning.value_or(QString()), "warning");
    QTEST(look.bodyMissing, "dot");
    QTEST(look.attachments, "attachments");
    QTEST(look.unread, "unread");
    // The avatar colour comes from the address the row is sent from.
    QCOMPARE(look.avatarColor, AvatarColors::of(MailRowLook::avatarAddress(row)));
}

// Colour indexes wrap both ways; the instance chip and stripe appear with showInstance only.
void TestMailList::rowPaintsWithoutWidgets()
{
    MailListModel model;
    model.setRows(mails({1, 2}));
    MailRowTile tile(&model);
    // Both indexes must land on colour 1, since 9 - 8 = 1 and -7 + 8 = 1. The negative one is the
    // reason for the pair: the C++ remainder keeps the sign, so a bare -7 % 8 would stay -7 and be
    // no valid index.
    for (int colorIndex : {9, -7}) {
        MailRowContext context;
        context.showInstance = true;
        // The index is captured by value, so the callback does not depend on the loop variable
        // still existing when the tile asks for a profile.
        context.profileOf = [colorIndex](const QString &id) {
            Profile p;
            p.id = id;
            p.name = QStringLiteral("Work");
            p.colorIndex = colorIndex;
            return std::optional<Profile>(p);
        };
        tile.setContext(context);
        const auto look = tile.lookOf(0);
        QCOMPARE(look.instanceColor, InstanceColors::at(1));
        QCOMPARE(look.instanceChip, QStringLiteral("Work"));
        QCOMPARE(look.edge, std::optional<QColor>(InstanceColors::at(1)));
    }
    MailRowContext selecting;
    selecting.selectionActive = true;
    // `positions` holds row numbers, not mail ids. Position 1 is the second row, so only that row
    // is selected and ticked, and its edge takes the primary colour as no instance stripe is asked
    // for in this context.
    selecting.positions = {1};
    tile.setContext(selecting);
    QVERIFY(!tile.lookOf(0).selected);
    QVERIFY(tile.lookOf(1).selected);
    QVERIFY(tile.lookOf(1).checkbox);
    QVERIFY(tile.lookOf(1).checked);
    QCOMPARE(tile.lookOf(1).edge, std::optional<QColor>(KitTheme::theme().color(ColorRole::primary)));

    // The mail open beside the list keeps its highlight in selection mode, but its checkbox is
    // ticked only when it is part of the selection.
    selecting.selected = MailRef{model.rowAt(0).profileId, model.rowAt(0).emailId};
    tile.setContext(selecting);
    QVERIFY(tile.lookOf(0).selected);
    QVERIFY(tile.lookOf(0).checkbox);
    QVERIFY(!tile.lookOf(0).checked);
    {
        // Paints row 0 alone, to prove on the pixels what the look has just said. The painter is
        // ended before the image is read, so the drawing is complete by then.
        QImage boxes(480, 120, QImage::Format_ARGB32);
        boxes.fill(Qt::white);
        QPainter boxPainter(&boxes);
        QStyleOptionViewItem boxOption;
        boxOption.rect = QRect(0, 0, 480, MailRowTile::heightOf(model.rowAt(0)));
        tile.paint(&boxPainter, boxOption, model.index(0));
        boxPainter.end();
        // No filled (ticked) box at the centre of the leading slot.
        const QPoint centre = MailRowTile::leadingRect(boxOption.rect).center();
        // The sample lies 5 px left of and above the centre of the slot. A filled box would have
        // the primary colour there.
        QVERIFY(QColor(boxes.pixel(centre.x() - 5, centre.y() - 5)) != KitTheme::theme().color(ColorRole::primary));
    }
    // Once position 0 joins the selection, the same open row gets its tick: the tick depends on
    // `positions`, the highlight also on `selected`.
    selecting.positions = {0, 1};
    tile.setContext(selecting);
    QVERIFY(tile.lookOf(0).checked);

    // Painting a row draws into the image.
    tile.setContext({});
    // With the empty context there is no selection mode, so the leading slot holds the avatar
    // instead of a checkbox. Its centre must therefore no longer be the white the image was filled
    // with.
    QImage image(480, 120, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 480, MailRowTile::heightOf(model.rowAt(0)));
    tile.paint(&painter, option, model.index(0));
    painter.end();
    QVERIFY(image.pixel(MailRowTile::leadingRect(option.rect).center()) != qRgb(255, 255, 255));
    // The text for screen readers starts with the sender, then the subject, here "Ann" and "s"
    // from mail().
    QCOMPARE(model.data(model.index(0), Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Ann, s")), true);
}

namespace {
// The colour that `over` at `opacity` makes on a white page.
QColor onWhite(const QColor &over, double opacity)
{
    // Each channel moves from 255 towards the colour by the given share: a channel of 55 at 0.30
    // becomes 255 - 200 * 0.30 = 195. Opacity 0 leaves white, 1 gives the colour itself. Rounding
    // instead of cutting off keeps the result within a step of what the painter blends.
    const auto mix = [opacity](int c) { return int(std::lround(255 + (c - 255) * opacity)); };
    return QColor(mix(over.red()), mix(over.green()), mix(over.blue()));
}

// Compares channel by channel, and each one has to be within the tolerance, bounds included. The
// default of 3 allows for rounding in the blend; alpha is not looked at.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixel of a rectangle furthest from white: an icon's ink.
QColor inkIn(const QImage &image, const QRect &rect)
{
    QColor ink = Qt::white;
    // Starting below zero makes the first pixel count even when it is white, with a distance of 0.
    int best = -1;
    // The bounds are inclusive because QRect's bottom() and right() are the last row and column
    // inside it. The rectangle has to lie within the image; for an empty one the loops do not run
    // and white comes back.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance runs from 0 for white to 765 for black, the sum of what each channel
            // lacks to 255.
            const int distance = 3 * 255 - c.red() - c.green() - c.blue();
            if (distance > best) {
                best = distance;
                ink = c;
            }
        }
    }
    return ink;
}
} // namespace

// The keyed parts of a row, each where it is drawn: the surface with its tint, the band of a
// selected row, the envelope of its state and, while a selection shows, the checkbox a click
// toggles without opening the row.
void TestMailList::rowElementKeys_data()
{
    QTest::addColumn<bool>("unread");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("selecting");
    QTest::addColumn<bool>("checked");
    // The keys are compared as a list, so their order is part of the expectation: surface first,
    // then band, checkbox and envelope, as far as the row has them.
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("read") << false << false << false << false << QStringList{"rowSurface", "readEnvelope"};
    QTest::newRow("unread") << true << false << false << false << QStringList{"rowSurface", "unreadEnvelope"};
    // An open row has the band without being ticked; below, a row in selection mode that is not
    // ticked has the checkbox but no band. The band goes with being selected, not with the mode.
    QTest::newRow("open beside the list")
        << false << true << false << false << QStringList{"rowSurface", "selectedBand", "readEnvelope"};
    QTest::newRow("selecting, not ticked")
        << true << false << true << false << QStringList{"rowSurface", "selectionCheckbox", "unreadEnvelope"};
    QTest::newRow("selecting, ticked")
        << false << false << true << true
        << QStringList{"rowSurface", "selectedBand", "selectionCheckbox", "readEnvelope"};
}

// Checks three things against the same rectangle: the parts the tile lists, the pixels it paints
// and the part it finds under a point. They have to agree, as a click is resolved through the same
// parts that are drawn.
void TestMailList::rowElementKeys()
{
    QFETCH(bool, unread);
    QFETCH(bool, open);
    QFETCH(bool, selecting);
    QFETCH(bool, checked);
    QFETCH(QStringList, keys);
    MailRow row = mail(1);
    // The model's value runs the other way round: 0 is an unread mail, 1 a read one.
    row.unread = unread ? 0 : 1;
    MailListModel model;
    model.setRows({row, mail(2)});
    MailRowTile tile(&model);
    MailRowContext context;
    context.selectionActive = selecting;
    // The two kinds of selection are set in different ways: a tick goes by row position, the open
    // mail by its profile and id.
    if (checked)
        context.positions = {0};
    if (open)
        context.selected = MailRef{row.profileId, row.emailId};
    tile.setContext(context);

    const QRect rect(0, 0, 480, MailRowTile::heightOf(row));
    QStringList found;
    for (const MailRowTile::Element &element : tile.elementsOf(0, rect)) {
        found << element.key;
        // No part may reach outside its own row, or it would be painted over, or catch clicks
        // meant for, a neighbour.
        QVERIFY2(rect.contains(element.rect), qPrintable(element.key));
    }
    QCOMPARE(found, keys);

    QImage image(rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = rect;
    tile.paint(&painter, option, model.index(0));
    painter.end();
    const ThemeData &theme = KitTheme::theme();
    const QColor container = theme.color(ColorRole::primaryContainer);
    // Gives a null rectangle when the row has no such part, so it is asked only for keys that the
    // data row expects.
    const auto rectOf = [&](const QString &key) {
        for (const MailRowTile::Element &element : tile.elementsOf(0, rect))
            if (element.key == key)
                return element.rect;
        return QRect();
    };
    // The surface: tinted for a selected or an unread row, bare otherwise (read where nothing
    // else is drawn: its bottom right corner).
    const QRect surface = rectOf(QStringLiteral("rowSurface"));
    // Being selected wins over being unread: an open or ticked row gets the container colour at
    // 0.55, an unread one at 0.30, any other stays white. "selecting, not ticked" is unread, so it
    // has the 0.30 tint although selection mode is on.
    const QColor tint = open || checked ? onWhite(container, 0.55) : unread ? onWhite(container, 0.30) : QColor(Qt::white);
    QVERIFY(near(image.pixelColor(surface.bottomRight() - QPoint(2, 2)), tint));
    if (keys.contains(QStringLiteral("selectedBand")))
        QVERIFY(near(image.pixelColor(rectOf(QStringLiteral("selectedBand")).center()), theme.color(ColorRole::primary)));
    const QString envelope = unread ? QStringLiteral("unreadEnvelope") : QStringLiteral("readEnvelope");
    const QColor ink = unread ? theme.color(ColorRole::primary) : theme.color(ColorRole::onSurfaceVariant);
    // The wide tolerance of 40 is for the icon's edges: antialiasing can leave even its darkest
    // pixel lighter than the pure ink.
    QVERIFY(near(inkIn(image, rectOf(envelope)), ink, 40));
    // The envelope lies on top of the surface, so this point is inside both; the smaller part has
    // to win.
    QCOMPARE(tile.elementAt(0, rect, rectOf(envelope).center()), envelope);
    if (selecting) {
        const QRect box = rectOf(QStringLiteral("selectionCheckbox"));
        // The checkbox takes the whole leading slot, not just the drawn box, so a click in the
        // slot's very corner still toggles the row.
        QCOMPARE(box, MailRowTile::leadingRect(rect));
        QCOMPARE(tile.elementAt(0, rect, box.topLeft()), QStringLiteral("selectionCheckbox"));
    }
    // Near the bottom right corner nothing lies above the surface, so the row itself is what is
    // found.
    QCOMPARE(tile.elementAt(0, rect, QPoint(rect.right() - 2, rect.bottom() - 3)), QStringLiteral("rowSurface"));
}

void TestMailList::modelFollowsRowsByIdentity_data()
{
    QTest::addColumn<QList<qint64>>("before");
    QTest::addColumn<QList<qint64>>("after");
    QTest::addColumn<int>("inserted");
    QTest::addColumn<int>("removed");
    QTest::newRow("new on top") << QList<qint64>{5, 4, 3} << QList<qint64>{7, 6, 5, 4, 3} << 2 << 0;
    QTest::newRow("older page") << QList<qint64>{5, 4} << QList<qint64>{5, 4, 3, 2} << 2 << 0;
    QTest::newRow("deleted in the middle") << QList<qint64>{5, 4, 3, 2} << QList<qint64>{5, 2} << 0 << 2;
    // Id 4 is in both lists and stays. 6 and 2 are new and 5 and 3 are gone, which makes two
    // insertions and two removals although the length stays 3.
    QTest::newRow("mixed") << QList<qint64>{5, 4, 3} << QList<qint64>{6, 4, 2} << 2 << 2;
    // A pure change of order counts as neither insertion nor removal, and a reset is ruled out
    // too, but the ids must still end up in the new order.
    QTest::newRow("moved") << QList<qint64>{5, 4, 3} << QList<qint64>{3, 5, 4} << 0 << 0;
    QTest::newRow("emptied") << QList<qint64>{5, 4} << QList<qint64>{} << 0 << 2;
}

void TestMailList::modelFollowsRowsByIdentity()
{
    QFETCH(QList<qint64>, before);
    QFETCH(QList<qint64>, after);
    // Each row's preview names its text, which the new list changes: a preview asked for
    // before must not stay with the position or outlive the row's change.
    const auto withText = [](qint64 id, const QString &text) {
        // The id stays the same while the text differs between the two lists, which is what lets
        // the test tell a fresh preview from one kept from earlier.
        MailRow row = mail(id);
        row.text = text.arg(id);
        return row;
    };
    MailListModel model;
    QList<MailRow> rows;
    // The text has two spaces after "was" and the preview is expected with one, so runs of white
    // space are folded.
    for (qint64 id : before)
        rows << withText(id, QStringLiteral("was  %1"));
    model.setRows(rows);
    // Asking for each preview before the change matters: a preview the model keeps from this call
    // is what could wrongly survive the next setRows.
    for (int i = 0; i < model.rowCount(); ++i)
        QCOMPARE(model.previewAt(i), QStringLiteral("was %1").arg(before.at(i)));
    // Attached after the first setRows, so only the signals of the change under test are counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    int inserted = 0;
    int removed = 0;
    // The signal names an inclusive range, hence the + 1: rows 0 to 1 are two rows. Summing the
    // ranges makes the total independent of how many signals the model splits the change into.
    connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int a, int b) { inserted += b - a + 1; });
    connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex &, int a, int b) { removed += b - a + 1; });
    rows.clear();
    for (qint64 id : after)
        rows << withText(id, QStringLiteral("is %1"));
    model.setRows(rows);
    QCOMPARE(idsOf(model), after);
    QCOMPARE(resets.size(), 0);
    // The totals must be compared here, because the page appended further down goes through the
    // same connections and would add to `inserted`.
    QTEST(inserted, "inserted");
    QTEST(removed, "removed");
    for (int i = 0; i < model.rowCount(); ++i)
        QCOMPARE(model.previewAt(i), QStringLiteral("is %1").arg(after.at(i)));

    // A page appended to the list: the rows it adds get their own previews.
    const MailListRows shown(rows);
    model.setRows(shown);
    // `shown` is const, so the longer list comes back as a new value. Ids 1 and 0 occur in none of
    // the data rows, so they are new in every case.
    const MailListRows grown = shown.appended({withText(1, QStringLiteral("page %1")), withText(0, QStringLiteral("page %1"))});
    model.setRows(grown);
    // Holds for the emptied list as well: 0 + 2 rows, with "page 1" at position 0.
    QCOMPARE(model.rowCount(), int(after.size()) + 2);
    QCOMPARE(model.previewAt(int(after.size())), QStringLiteral("page 1"));
    QCOMPARE(model.previewAt(int(after.size()) + 1), QStringLiteral("page 0"));
}

// A sync that brings new mail above neither resets the model nor the scroll offset.
void TestMailList::modelKeepsScrollPositionOnInsertAbove()
{
    MailListModel model;
    QList<MailRow> rows;
    // Ids count down, so row i holds id 200 - i, newest on top as in a real list.
    for (int id = 200; id > 0; --id)
        rows << mail(id);
    model.setRows(rows);
    QListView view;
    MailRowTile tile(&model);
    view.setModel(&model);
    view.setItemDelegate(&tile);
    // Scrolling by pixel makes the scroll bar's value a pixel offset, which is what is compared
    // below.
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(400, 600);
    view.show();
    // The view lays out its rows while events are handled; without this scrollTo would have no
    // finished geometry to work with.
    QApplication::processEvents();
    view.scrollTo(model.index(100), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    QCOMPARE(view.indexAt(QPoint(10, 2)).row(), 100);
    const int offset = view.verticalScrollBar()->value();
    // An offset of 0 would stay 0 after a reset too, and the comparison below would prove nothing.
    QVERIFY(offset > 0);
    QList<MailRow> more;
    for (int id = 205; id > 200; --id)
        more << mail(id);
    more += rows;
    model.setRows(more);
    QApplication::processEvents();
    // It is the offset that stays, not the mail at the top: with five rows of the same height
    // added above, position 100 now holds id 105 instead of 100.
    QCOMPARE(view.verticalScrollBar()->value(), offset);
    QCOMPARE(model.rowCount(), 205);
}

void TestMailList::clampListWidth_data()
{
    QTest::addColumn<double>("wanted");
    QTest::addColumn<double>("available");
    QTest::addColumn<double>("width");
    QTest::newRow("wide window caps at 480") << 600.0 << 1400.0 << 480.0;
    // 900 less 420 for the detail and 6 for the divider leaves 474, which is below the cap of 480
    // and so decides the width.
    QTest::newRow("900 leaves 420 for the detail") << 600.0 << 900.0 << 474.0;
    QTest::newRow("300 wanted is 320") << 300.0 << 1400.0 << 320.0;
    // Here the room left would be 700 - 420 - 6 = 274, but the minimum of 320 wins over the space
    // kept for the detail.
    QTest::newRow("300 wanted, narrow") << 300.0 << 700.0 << 320.0;
}

// Runs each case twice, through the plain function and through real panes of that width, so the
// layout is held to the same rule as the calculation.
void TestMailList::clampListWidth()
{
    QFETCH(double, wanted);
    QFETCH(double, available);
    QTEST(Breakpoints::clampListWidth(wanted, available), "width");
    MailPanes panes(new QWidget(), wanted, {});
    panes.resize(int(available), 500);
    panes.show();
    QApplication::processEvents();
    QTEST(double(panes.listWidth()), "width");
    QCOMPARE(panes.handle()->width(), MailPanes::handleWidth);
}

// Follows one drag from press to release: the width changes while the pointer moves, but is handed
// to the callback only once, at the end.
void TestMailList::panesDragStopsAtMinimumAndStoresOnRelease()
{
    std::optional<double> stored;
    MailPanes panes(new QWidget(), 400, [&](double w) { stored = w; });
    panes.resize(1400, 500);
    panes.show();
    QApplication::processEvents();
    QCOMPARE(panes.listWidth(), 400);
    auto *handle = panes.handle();
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(3, 100));
    // A move during a drag: no button changed, but the left one is held. The pointer goes 150 px
    // to the left, which would make the list 400 - 150 = 250 wide, so it stops at 320.
    QMouseEvent move(QEvent::MouseMove, QPointF(3 - 150, 100), handle->mapToGlobal(QPointF(3 - 150, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QCOMPARE(panes.listWidth(), 320);
    // Nothing is stored while the button is still down.
    QVERIFY(!stored);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(3 - 150, 100));
    // What is stored is the clamped 320, not the 250 the pointer asked for.
    QCOMPARE(stored, std::optional<double>(320));
}

// Walks the right pane through its states: placeholder, detail built by the factory, override
// pane, and back to the detail. The divider follows along, wide only while the detail is showing.
void TestMailList::panesRightPaneFollowsSelection()
{
    int closed = 0;
    MailPanes panes(new QWidget(), 320, {});
    panes.setOnClose([&] { ++closed; });
    // The factory gets the mail and a callback for closing. The button stands in for the detail
    // and calls that callback when clicked, which shows that it leads to the handler given to
    // setOnClose.
    panes.setDetailFactory([](const MailRef &mail, std::function<void()> onClose) {
        auto *button = new QPushButton(mail.toString());
        button->setObjectName(QStringLiteral("detail"));
        QObject::connect(button, &QPushButton::clicked, onClose);
        return button;
    });
    panes.resize(1200, 600);
    panes.show();
    QVERIFY(qobject_cast<NoSelectionPane *>(panes.rightPane()));
    QVERIFY(!panes.handle()->isWideBand());
    panes.setSelected(MailRef{QStringLiteral("p1"), 7});
    auto *detail = qobject_cast<QPushButton *>(panes.rightPane());
    QVERIFY(detail);
    QVERIFY(panes.handle()->isWideBand());
    QCOMPARE(panes.handle()->bandWidth(), 6);
    QTest::mouseClick(detail, Qt::LeftButton);
    // Closing only reports to the owner: the handler here changes no selection, and the detail is
    // still there when the override is taken away below.
    QCOMPARE(closed, 1);
    auto *pane = new QWidget();
    // The override goes before the selected mail without clearing it, and the divider's band
    // shrinks back to 1 px.
    panes.setOverridePane(pane);
    QCOMPARE(panes.rightPane(), pane);
    QCOMPARE(panes.handle()->bandWidth(), 1);
    // A null override means none, so the detail of the mail that is still selected comes back.
    panes.setOverridePane(nullptr);
    QVERIFY(qobject_cast<QPushButton *>(panes.rightPane()));
}

// The divider's two keyed parts: the piece of header band, as wide as the divider while a mail
// is open beside the list, and the line, which grows to 3 px in the primary colour while the
// pointer is over the divider and goes back when it leaves.
void TestMailList::paneHandleKeyedParts()
{
    MailPanes panes(new QWidget(), 320, {});
    panes.setDetailFactory([](const MailRef &, std::function<void()>) { return new QWidget(); });
    panes.resize(1200, 600);
    panes.show();
    // The colours below are read from real painting and the pointer is moved over the window, so
    // it has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&panes));
    PaneResizeHandle *handle = panes.handle();
    auto *band = handle->findChild<QWidget *>(QStringLiteral("paneHandleHeaderBand"));
    auto *line = handle->findChild<QWidget *>(QStringLiteral("paneHandleDivider"));
    QVERIFY(band && line);
    QCOMPARE(band->geometry(), QRect(0, 0, 1, PaneHeaderBand::height));
    QCOMPARE(line->geometry(), QRect(0, 0, 1, handle->height()));
    panes.setSelected(MailRef{QStringLiteral("p1"), 7});
    // No events are handled between the selection and this check, so the band has to get its new
    // width within setSelected itself.
    QCOMPARE(band->geometry(), QRect(0, 0, MailPanes::handleWidth, PaneHeaderBand::height));
    // The band sits where the list's header line runs: its bottom line at the same height.
    QCOMPARE(band->mapTo(&panes, QPoint(0, band->height() - 1)).y(), PaneHeaderBand::height - 1);

    const ThemeData &theme = KitTheme::theme();
    // Reads the line's first column at half height. Column 0 belongs to the line at 1 px as well
    // as at 3 px, so the same spot serves both states.
    const auto lineColor = [&] { return line->grab().toImage().pixel(0, line->height() / 2); };
    QCOMPARE(lineColor(), theme.color(ColorRole::outlineVariant).rgb());
    QTest::mouseMove(handle, QPoint(3, 200));
    // The hover flag must be set at once, while width and colour may take some time, so
    // QTRY_COMPARE keeps handling events until they match.
    QVERIFY(handle->isHovered());
    QTRY_COMPARE(line->width(), 3);
    QTRY_COMPARE(lineColor(), theme.color(ColorRole::primary).rgb());
    // x = 100 is well inside the 320 px list, so the pointer has left the divider.
    QTest::mouseMove(&panes, QPoint(100, 200));
    QVERIFY(!handle->isHovered());
    QTRY_COMPARE(line->width(), 1);
    QTRY_COMPARE(lineColor(), theme.color(ColorRole::outlineVariant).rgb());
}

void TestMailList::questionDialogAnswers()
{
    QWidget parent;
    parent.show();
    for (bool answer : {true, false}) {
        // The answer is set before each question and taken by the next one, so ask finishes
        // without anyone pressing a button. The text of the question is still recorded for
        // lastQuestion.
        QuestionDialog::setNextAnswer(answer);
        QCOMPARE(syncWait(QuestionDialog::ask(&parent, {{}, QStringLiteral("Delete?"), QStringLiteral("OK"),
                                                        QStringLiteral("Cancel")}),
                          5000),
                 answer);
        QCOMPARE(QuestionDialog::lastQuestion().text, QStringLiteral("Delete?"));
    }
    // The screen going away answers no.
    auto *screen = new QWidget();
    screen->show();
    // No answer is prepared this time, so a real dialog opens as a child of the screen and the
    // task stays pending.
    auto asking = QuestionDialog::ask(screen, {{}, QStringLiteral("Gone?"), QStringLiteral("OK"), QStringLiteral("Cancel")});
    QApplication::processEvents();
    auto *dialog = screen->findChild<QuestionDialog *>();
    QVERIFY(dialog);
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("OK"));
    // Deleting the screen takes the dialog with it. The pending task must still finish, with
    // false; otherwise the caller would wait for an answer that can no longer come.
    delete screen;
    QCOMPARE(syncWait(std::move(asking), 5000), false);
}

namespace {
// Records what the list's gestures ask for; the selection is "active" while `active` says so.
struct GestureLog {
    // One line for each call, in the order they came. "open", "press" and "menu" give the mail's
    // id, the others the row's position; showList gives row i the id 100 - i.
    QStringList calls;
    bool active = false;
    // The callbacks hold `this`, so the log has to stay where it is for as long as the view may
    // report a gesture.
    MailListViewActions actions()
    {
        MailListViewActions a;
        a.open = [this](const MailRow &row) { calls << QStringLiteral("open %1").arg(row.emailId); };
        a.refresh = [this] { calls << QStringLiteral("refresh"); };
        // Asked when a gesture comes in, so a test can switch `active` between two clicks without
        // setting a new state.
        a.selectionActive = [this] { return active; };
        a.selectOnly = [this](int i, MailRef) { calls << QStringLiteral("only %1").arg(i); };
        a.toggle = [this](int i) { calls << QStringLiteral("toggle %1").arg(i); };
        a.extendTo = [this](int i, QList<MailRef> refs) { calls << QStringLiteral("extend %1/%2").arg(i).arg(refs.size()); };
        // Returns three mails whatever row was clicked, so a batch of 3 in the menu's entry shows
        // that the menu got this very list.
        a.rightClick = [this](int i, QList<MailRef>) {
            calls << QStringLiteral("right %1").arg(i);
            return QList<MailRow>{mail(1), mail(2), mail(3)};
        };
        a.beginBand = [this](int i, MailRef) { calls << QStringLiteral("band %1").arg(i); };
        a.updateBand = [this](int start, int length) { calls << QStringLiteral("bandTo %1+%2").arg(start).arg(length); };
        a.endBand = [this](int count) { calls << QStringLiteral("endBand %1").arg(count); };
        // A menu with a position was opened by the mouse and logs "at"; one without comes from a
        // long press and logs "sheet".
        a.showMenu = [this](const MailRow &row, std::optional<QPoint> at, QList<MailRow> batch) {
            calls << QStringLiteral("menu %1 %2 %3").arg(row.emailId).arg(at ? "at" : "sheet").arg(batch.size());
        };
        return a;
    }
};

// The middle of a row in viewport coordinates, moved down by `dy`. The view must have been laid
// out, as showList sees to, or the rectangle is not yet known.
QPoint rowPoint(MailListView &view, int row, int dy = 0)
{
    const QRect rect = view.listView()->visualRect(view.model()->index(row));
    return QPoint(rect.center().x(), rect.center().y() + dy);
}

// Shows rows with ids from 100 downwards, so row 2 is mail 98. `active` sets what the view draws,
// such as the checkboxes; what a click means is asked through the log's own flag.
void showList(MailListView &view, int rows, bool selectable, bool active = false)
{
    MailListViewState state;
    QList<MailRow> list;
    for (int i = 0; i < rows; ++i)
        list << mail(100 - i);
    state.rows = list;
    state.selectable = selectable;
    state.selectionActive = active;
    view.setState(state);
    view.resize(480, 900);
    view.show();
    QApplication::processEvents();
}
} // namespace

void TestMailList::listGestures()
{
    MailListView view;
    GestureLog log;
    view.setActions(log.actions());
    showList(view, 7, true);
    auto *viewport = view.listView()->viewport();
    // The same click means different things: with no selection it opens the row, and once one is
    // active it selects only that row. Shift then extends to the row, passing all 7 mails, and
    // Ctrl toggles it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowPoint(view, 2));
    log.active = true;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowPoint(view, 3));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint(view, 5));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, rowPoint(view, 1));
    // Without an active selection there is nothing to extend from, so Shift starts one with the
    // clicked row alone.
    log.active = false;
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint(view, 4));
    QCOMPARE(log.calls, (QStringList{"open 98", "only 3", "extend 5/7", "toggle 1", "only 4"}));

    // With the selection showing, the checkbox toggles its row without opening it.
    log.calls.clear();
    showList(view, 7, true, true);
    QRect box;
    for (const MailRowTile::Element &element :
         view.tile()->elementsOf(2, view.listView()->visualRect(view.model()->index(2))))
        if (element.key == QLatin1String("selectionCheckbox"))
            box = element.rect;
    // An empty rectangle would mean the checkbox was not found, and the click would then test some
    // other spot.
    QVERIFY(!box.isEmpty());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, box.center());
    QCOMPARE(log.calls, QStringList{"toggle 2"});

    // The sent folder offers no selection: a click opens, even with Shift.
    log.calls.clear();
    showList(view, 7, false);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, rowPoint(view, 1));
    QCOMPARE(log.calls, QStringList{"open 99"});

    // A press that its release would turn into opening the row says so at once (the body can
    // be prepared while the button is down); one with a modifier or during a selection not.
    log.calls.clear();
    MailListViewActions pressing = log.actions();
    pressing.pressed = [&log](const MailRow &row) { log.calls << QStringLiteral("press %1").arg(row.emailId); };
    view.setActions(pressing);
    showList(view, 7, true);
    // Press and release are sent apart to show the order: "press 98" is there before the release
    // adds "open 98".
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowPoint(view, 2));
    QCOMPARE(log.calls, QStringList{"press 98"});
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowPoint(view, 2));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, rowPoint(view, 1));
    // With a selection active the click will not open the row, so there is no "press" entry, only
    // "only 3".
    log.active = true;
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowPoint(view, 3));
    QCOMPARE(log.calls, (QStringList{"press 98", "open 98", "toggle 1", "only 3"}));
}

void TestMailList::longPressBandAndMenus()
{
    FakeClock clock;
    MailListView view;
    // The long press is timed by this clock, which moves only when the test advances it, so 499 ms
    // and 500 ms can be told apart without waiting.
    view.setClock(clock);
    GestureLog log;
    view.setActions(log.actions());
    showList(view, 7, true);
    auto *viewport = view.listView()->viewport();
    const int pitch = view.listView()->rowPitch();
    QCOMPARE(pitch, MailRowTile::heightOf(view.model()->rowAt(0)));

    // Held 500 ms without moving, then dragged 3.4 pitches down from row 5 of 7.
    const QPoint start = rowPoint(view, 5);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    clock.advance(499);
    QVERIFY(log.calls.isEmpty());
    clock.advance(1);
    QCOMPARE(log.calls, QStringList{"band 5"});
    // From the middle of row 5, at 5.5 pitches, the pointer goes to 8.9, past the end of the 7
    // rows. The band is cut off at the last one and covers rows 5 and 6, logged as "5+2". The 7 in
    // "endBand" is the number of rows in the list.
    QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), start.y() + 3.4 * pitch), viewport->mapToGlobal(QPointF(start)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(start.x(), start.y() + int(3.4 * pitch)));
    QCOMPARE(log.calls, (QStringList{"band 5", "bandTo 5+2", "endBand 7"}));

    // A press that moves before 500 ms starts no band.
    log.calls.clear();
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowPoint(view, 1));
    // Moving 20 px ends the wait for a long press, so even 600 ms bring no band. The release does
    // not count as a click either, as nothing is logged.
    QMouseEvent early(QEvent::MouseMove, QPointF(rowPoint(view, 1, 20)), viewport->mapToGlobal(QPointF(rowPoint(view, 1, 20))),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &early);
    clock.advance(600);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowPoint(view, 1, 20));
    QVERIFY(log.calls.isEmpty());

    // Right click: the selection updates first, then the menu opens with the batch.
    QContextMenuEvent right(QContextMenuEvent::Mouse, rowPoint(view, 2), viewport->mapToGlobal(rowPoint(view, 2)));
    QApplication::sendEvent(viewport, &right);
    QCOMPARE(log.calls, (QStringList{"right 2", "menu 98 at 3"}));

    // Not selectable: long press and right click open the single-row menu.
    log.calls.clear();
    // Without selection rightClick is not asked and the batch stays empty. The release after the
    // long press must not open the mail on top of its menu.
    showList(view, 7, false);
    QTest::mousePress(viewport, Qt::LeftButton, {}, rowPoint(view, 0));
    clock.advance(500);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rowPoint(view, 0));
    QApplication::sendEvent(viewport, &right);
    QCOMPARE(log.calls, (QStringList{"menu 100 sheet 0", "menu 98 at 0"}));
}

void TestMailList::listStatusAndFooter_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("hasMore");
    QTest::addColumn<int>("unsynced");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("band");
    QTest::addColumn<QString>("footer");
    // An error takes the whole page when there are no rows: the band stays away in spite of 12
    // unsynced mails, and so does the footer.
    QTest::newRow("error without rows") << 0 << "boom" << true << false << 12 << "加载失败" << "boom" << "" << "";
    // Rows already loaded matter more than the error, so the status page stays empty and the list
    // keeps its footer.
    QTest::newRow("error with rows keeps them") << 3 << "boom" << true << false << 0 << "" << "" << "" << "没有更多了";
    QTest::newRow("empty") << 0 << "" << true << false << 5 << "暂无邮件" << "" << "" << "";
    // While mails are unsynced the band stands in for the footer, and for a single mailbox it also
    // invites a click.
    QTest::newRow("12 unsynced of one mailbox") << 3 << "" << true << false << 12 << "" << ""
                                                << "还有 12 封未同步 · 点击继续加载" << "";
    QTest::newRow("more on the server") << 3 << "" << true << true << 0 << "" << "" << "" << "";
    // Over several mailboxes the band only states the number, and the footer explains how loading
    // works there, even though there is more to fetch.
    QTest::newRow("aggregate") << 3 << "" << false << true << 4 << "" << "" << "还有 4 封未同步"
                               << "聚合视图按实例分别拉取，滚到底会自动同步";
}

void TestMailList::listStatusAndFooter()
{
    QFETCH(int, rows);
    QFETCH(QString, error);
    QWidget root;
    setActiveLanguage(&root, QStringLiteral("zh"));
    auto *view = new MailListView(&root);
    int refreshes = 0;
    MailListViewActions actions;
    actions.refresh = [&] { ++refreshes; };
    view->setActions(actions);
    MailListViewState state;
    QList<MailRow> list;
    for (int i = 0; i < rows; ++i)
        list << mail(10 - i);
    state.rows = list;
    // The error in the state is optional, and an empty column means it is left unset.
    if (!error.isEmpty())
        state.error = error;
    QFETCH(bool, single);
    QFETCH(bool, hasMore);
    QFETCH(int, unsynced);
    state.singleMailbox = single;
    state.hasMore = hasMore;
    state.unsynced = unsynced;
    state.emptyText = QStringLiteral("暂无邮件");
    view->setState(state);
    root.resize(480, 700);
    root.show();
    QApplication::processEvents();
    QTEST(view->statusTitle(), "status");
    QTEST(view->statusDetail(), "detail");
    QTEST(view->unsyncedText(), "band");
    QTEST(view->footerText(), "footer");
    auto *retry = view->findChild<QPushButton *>(QStringLiteral("listRetry"));
    // The button exists in every case and is only hidden, so its visibility is what is checked,
    // and only an error without rows shows it.
    QCOMPARE(retry->isVisibleTo(view), rows == 0 && !error.isEmpty());
    if (retry->isVisibleTo(view)) {
        QCOMPARE(retry->text(), QStringLiteral("重试"));
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(refreshes, 1);
    }
}

// A list not read yet (its database held by another program, say) is never "No mail": it says
// that it loads, and a read that failed on the held database says so, with Retry.
void TestMailList::listWaitsRatherThanSayingEmpty_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("retry");
    QTest::newRow("loading") << "zh" << 0 << true << false << "加载中…" << false;
    QTest::newRow("loading, English") << "en" << 0 << true << false << "Loading…" << false;
    QTest::newRow("loaded empty") << "en" << 0 << false << false << "No mail" << false;
    // Rows that are there hide the loading text, so a list being extended does not blink to a
    // status page.
    QTest::newRow("rows shown while more load") << "en" << 3 << true << false << "" << false;
    // An error goes before loading: both are set here, and the page shows the failure with its
    // button.
    QTest::newRow("held past the wait") << "en" << 0 << true << true << "Load failed" << true;
}

void TestMailList::listWaitsRatherThanSayingEmpty()
{
    QFETCH(QString, language);
    QFETCH(int, rows);
    QFETCH(bool, loading);
    QFETCH(bool, locked);
    QWidget root;
    setActiveLanguage(&root, language);
    auto *view = new MailListView(&root);
    MailListViewState state;
    QList<MailRow> shown;
    for (int i = 0; i < rows; ++i)
        shown << mail(10 - i);
    state.rows = MailListRows(shown);
    state.loading = loading;
    state.singleMailbox = true;
    state.emptyText = QStringLiteral("No mail");
    // The text is made by the view's own function from a busy error of SQLite, as a failed read
    // would give it, so the mapping from the error to the wording is tested along with the page.
    if (locked)
        state.error = MailListView::listFailureText(
            std::make_exception_ptr(SqliteError(SQLITE_BUSY, QStringLiteral("database is locked"))), language == u"zh");
    view->setState(state);
    root.resize(480, 700);
    root.show();
    QApplication::processEvents();
    QTEST(view->statusTitle(), "status");
    QFETCH(bool, retry);
    QCOMPARE(view->findChild<QPushButton *>(QStringLiteral("listRetry"))->isVisibleTo(view), retry);
    if (locked)
        QVERIFY(view->statusDetail().contains(QStringLiteral("held by another program")));
}

void TestMailList::unsyncedBandLoadsWithRetry()
{
    MailListView view;
    QList<bool> loads;
    // Holds the load open until the test completes it, which gives time to look at the view in the
    // middle of loading.
    Completer<bool> release;
    MailListViewActions actions;
    // Notes the call before it first waits, so the click is on record while the load is still
    // pending. The captures live in the lambda object rather than in the coroutine, so that object
    // must outlast the wait.
    actions.loadMore = [&](bool retry) -> QCoro::Task<void> {
        loads << retry;
        auto waiting = release.future();
        co_await waiting;
    };
    view.setActions(actions);
    MailListViewState state;
    state.rows = mails({3, 2, 1});
    state.singleMailbox = true;
    state.unsynced = 12;
    view.setState(state);
    view.resize(480, 600);
    view.show();
    QApplication::processEvents();
    auto *band = view.findChild<QWidget *>(QStringLiteral("unsyncedPlaceholder"));
    QVERIFY(band->isVisible());
    QTest::mouseClick(band, Qt::LeftButton);
    // A click on the band asks for the load with `retry` set.
    QCOMPARE(loads, QList<bool>{true});
    QVERIFY(view.isLoading());
    QTest::mouseClick(band, Qt::LeftButton); // ignored while loading
    QCOMPARE(loads.size(), 1);
    // Completing the future lets the coroutine go on, and handling events gives the view the
    // chance to see the end of the load and leave its loading state.
    release.complete(true);
    QApplication::processEvents();
    QVERIFY(!view.isLoading());
}

// The unsynced band and the footer follow the last row inside the scrolled content: out of
// sight at the top of a long list, right below the last row at its end.
void TestMailList::bandAndFooterScrollWithTheRows()
{
    MailListView view;
    MailListViewState state;
    QList<MailRow> list;
    for (int i = 0; i < 40; ++i)
        list << mail(100 - i);
    state.rows = list;
    state.singleMailbox = true;
    state.unsynced = 12;
    view.setState(state);
    view.resize(480, 600);
    view.show();
    QApplication::processEvents();
    MailRowListView *rows = view.listView();
    QWidget *viewport = rows->viewport();
    auto *band = view.findChild<QWidget *>(QStringLiteral("unsyncedPlaceholder"));
    auto *footer = view.findChild<QWidget *>(QStringLiteral("listFooter"));
    // Puts the widgets in viewport coordinates, the same ones visualRect uses for the rows, so
    // their edges can be compared directly.
    const auto placeOf = [viewport](QWidget *w) { return QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()); };
    const auto lastRowBottom = [&] { return rows->visualRect(view.model()->index(39)).bottom(); };

    // isVisible tells only that a widget is not hidden, not that it is within the viewport;
    // whether it can be seen is checked by the rectangles below.
    QVERIFY(band->isVisible() && footer->isVisible());
    // QRect's bottom is the last pixel inside, so + 1 is the next free line: the band touches the
    // last row without a gap.
    QCOMPARE(placeOf(band).top(), lastRowBottom() + 1);
    QVERIFY(!viewport->rect().intersects(placeOf(band)));

    QScrollBar *bar = rows->verticalScrollBar();
    // At the very end of the range both must fit in the viewport, which proves that the scroll
    // range includes their height and not just the rows'.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QCOMPARE(placeOf(band).top(), lastRowBottom() + 1);
    QCOMPARE(placeOf(footer).top(), placeOf(band).bottom() + 1);
    QVERIFY(viewport->rect().contains(placeOf(band)));
    QVERIFY(viewport->rect().contains(placeOf(footer)));
}

void TestMailList::tenThousandRowsMakeNoWidgets()
{
    MailListView view;
    MailListViewState state;
    QList<MailRow> list;
    for (int i = 0; i < 10000; ++i)
        list << mail(10000 - i);
    state.rows = list;
    view.setState(state);
    view.resize(480, 800);
    view.show();
    QApplication::processEvents();
    // The viewport holds the band and the footer after the rows, nothing per row.
    const auto widgets = [&] { return view.listView()->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(); };
    const qsizetype before = widgets();
    view.listView()->scrollToBottom();
    QApplication::processEvents();
    QCOMPARE(view.model()->rowCount(), 10000);
    // Scrolling from the first rows to the last brings entirely different rows into view; an equal
    // count means none of them made a widget on the way.
    QCOMPARE(widgets(), before);
    QVERIFY(before <= 2);
}

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included here, after the class; without it the slots could not be found and the program would
// not link.
LETTRA_TEST_MAIN(tst_mail_list, TestMailList)
#include "tst_mail_list.moc"
