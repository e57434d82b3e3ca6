// The multi-selection of the mail lists: the value (it follows mails, positions are derived
// from the current list), its controller, the previewed mail, and the selected rows of a list
// over the real database while sync and read marks change the list under the selection.

#include "tst_lists.h"

#include "lists_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/model/mail_selection.h"
#include "data/repositories/email_repository.h"
#include "platform/async/wait.h"
#include "providers/core_providers.h"
#include "providers/mail_detail_providers.h"
#include "providers/mail_list_providers.h"

#include <QTest>

namespace {

// A mail is identified by its instance and its id together. Most tests need a single instance, so
// the profile has a default.
MailRef ref(qint64 id, const QString &profile = QStringLiteral("p1"))
{
    return MailRef{profile, id};
}

// One reference per row, in list order.
QList<MailRef> refsOfIds(const QList<qint64> &ids)
{
    QList<MailRef> refs;
    for (qint64 id : ids)
        refs << ref(id);
    return refs;
}

// `n` rows holding mails 100, 101, ...
QList<MailRef> rowsCount(int n)
{
    QList<qint64> ids;
    // Row i holds mail 100 + i, so position 3 in an expected result means mail 103.
    for (int i = 0; i < n; ++i)
        ids << 100 + i;
    return refsOfIds(ids);
}

} // namespace

// MailSelection is a value whose operations return a new selection, which is why the tests chain
// calls such as only() and toggle(). The first tests check that value against hand-made row lists.
// controller and previewedMail use a bare ProviderScope, and selectedRowsFollowTheList is the one
// test with a database behind it.
class TestSelection : public QObject {
    Q_OBJECT

private slots:
    void positionsOfBands_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QList<int>>("expected");
        // The band would end at 8 + 4 = 12, past the 10 rows, so its start moves back to 10 - 4 =
        // 6 and it keeps its length.
        QTest::newRow("band at 8 of 4 over 10 rows is shifted back") << 10 << 8 << 4 << QList<int>{6, 7, 8, 9};
        // Moving back 4 rows from the end of 3 would give a negative start. It stops at 0 and the
        // band shrinks to the rows there are.
        QTest::newRow("band at 8 of 4 over 3 rows covers them all") << 3 << 8 << 4 << QList<int>{0, 1, 2};
        QTest::newRow("band inside the list") << 10 << 2 << 3 << QList<int>{2, 3, 4};
        QTest::newRow("band of length 0 selects nothing") << 10 << 2 << 0 << QList<int>{};
        QTest::newRow("no rows") << 0 << 0 << 3 << QList<int>{};
    }
    void positionsOfBands()
    {
        QFETCH(int, rows);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QList<int>, expected);
        const auto selection = MailSelection(QStringLiteral("s")).bandAt(start, length);
        QCOMPARE(selection.positions(rowsCount(rows)), expected);
        // Being active depends on the band's length and not on the rows, so a band of 3 over an
        // empty list is active and still has no positions.
        QCOMPARE(selection.isActive(), length > 0);
    }

    void chosenMailsNotListedHaveNoPosition()
    {
        // Mails 100, 103 and 109 chosen; the list shows 100..104.
        auto selection = MailSelection(QStringLiteral("s")).only(ref(100)).toggle(ref(103)).toggle(ref(109));
        // Mail 109 stays chosen but has no row, so it yields neither a position nor a reference.
        // Mails 100 and 103 sit at rows 0 and 3.
        QCOMPARE(selection.positions(rowsCount(5)), (QList<int>{0, 3}));
        QCOMPARE(selection.selectedRefs(rowsCount(5)), (QList<MailRef>{ref(100), ref(103)}));
    }

    void selectionFollowsMailsWhenRowsAreInsertedAbove()
    {
        // X and Y at rows 1 and 2; a sync puts three newer mails on top.
        const auto before = refsOfIds({50, 40, 30, 20});
        auto selection = MailSelection(QStringLiteral("s")).only(before[1]).toggle(before[2]);
        QCOMPARE(selection.positions(before), (QList<int>{1, 2}));
        const auto after = refsOfIds({80, 70, 60, 50, 40, 30, 20});
        // Three rows on top move 1 and 2 to 4 and 5. Had the selection stored positions, it would
        // now point at mails 70 and 60.
        QCOMPARE(selection.positions(after), (QList<int>{4, 5}));
        QCOMPARE(selection.selectedRefs(after), (QList<MailRef>{ref(40), ref(30)}));
    }

    void bandBecomesMailsAtItsEnd()
    {
        const auto before = refsOfIds({50, 40, 30, 20, 10});
        // beginBand() sets the anchor to mail 40 at row 1, and bandAt() stretches the band over
        // rows 1 and 2.
        auto selection = MailSelection(QStringLiteral("s")).beginBand(1, before[1]).bandAt(1, 2);
        QCOMPARE(selection.positions(before), (QList<int>{1, 2}));
        // While it is being drawn a band is a range of rows. normalize() looks up the mails under
        // it in the given list, so it needs the list the band was drawn on.
        selection = selection.normalize(before);
        QVERIFY(!selection.band());
        QCOMPARE(selection.bandLength(), 0);
        QCOMPARE(selection.anchor(), std::optional<MailRef>(ref(40)));
        const auto after = refsOfIds({60, 50, 40, 30, 20, 10});
        // Mail 60 on top moves the chosen mails to rows 2 and 3. A band still kept as rows 1 and 2
        // would now select 50 and 40.
        QCOMPARE(selection.selectedRefs(after), (QList<MailRef>{ref(40), ref(30)}));
    }

    // The band over rows 2 to 4 is discarded and not turned into mails, so the toggled mail is all
    // that remains.
    void toggleDuringBandDropsTheBand()
    {
        const auto refs = rowsCount(10);
        const auto selection = MailSelection(QStringLiteral("s")).bandAt(2, 3).toggle(refs[7]);
        QVERIFY(!selection.band());
        QCOMPARE(selection.positions(refs), QList<int>{7});
    }

    void toggleOfTheOnlyMailIsInactive()
    {
        const auto selection = MailSelection(QStringLiteral("s")).only(ref(1)).toggle(ref(1));
        QVERIFY(!selection.isActive());
    }

    void extendTo()
    {
        const auto refs = rowsCount(10);
        const auto anchored = MailSelection(QStringLiteral("s")).only(refs[6]);
        const auto range = anchored.extendTo(2, refs);
        // The range runs from the anchor's row to the target with both ends included, here
        // upwards. The anchor stays at row 6, so a further extension starts from there again.
        QCOMPARE(range.positions(refs), (QList<int>{2, 3, 4, 5, 6}));
        QCOMPARE(range.anchor(), std::optional<MailRef>(refs[6]));

        // The anchor's mail has left the list: that row alone, which becomes the anchor.
        const auto gone = MailSelection(QStringLiteral("s")).only(ref(999)).extendTo(2, refs);
        QCOMPARE(gone.positions(refs), QList<int>{2});
        QCOMPARE(gone.anchor(), std::optional<MailRef>(refs[2]));
        QCOMPARE(gone.selectedRefs(refs), QList<MailRef>{refs[2]});
    }

    void equalityIgnoresTheOrderOfChoosing()
    {
        const auto a = MailSelection(QStringLiteral("s")).only(ref(1)).toggle(ref(2)).toggle(ref(3));
        auto b = MailSelection(QStringLiteral("s")).only(ref(3)).toggle(ref(1)).toggle(ref(2));
        // The anchor is part of the value. only() sets it and toggle() leaves it alone, so the
        // anchors are mail 1 and mail 3 although the chosen mails are the same.
        QVERIFY(!(a == b)); // different anchors
        b = MailSelection(QStringLiteral("s")).only(ref(1)).toggle(ref(3)).toggle(ref(2));
        QVERIFY(a == b);
        // Equal selections must hash alike, whatever order their mails were chosen in.
        QCOMPARE(qHash(a), qHash(b));
    }

    void scopeKeys()
    {
        // The key joins instance, folder, read filter and mailbox set. No instance gives "all" in
        // the first place; in the third place "all" means that read mail is included.
        QCOMPARE(selectionScopeOf(std::nullopt, QStringLiteral("receive"), true, QStringLiteral("*")),
                 QStringLiteral("all|receive|unread|*"));
        MailListQuery query;
        query.boxes = {MailboxFilter{QStringLiteral("p2"), 5}, MailboxFilter{QStringLiteral("p1"), 0}};
        // Mailboxes are sorted before they are joined, so the swap below leads to the same key and
        // the selection survives a mere change of order.
        QCOMPARE(mailboxSetKey(query.boxes), QStringLiteral("p1/0,p2/5"));
        std::swap(query.boxes[0], query.boxes[1]);
        QCOMPARE(selectionScopeForQuery(query, QStringLiteral("node")), QStringLiteral("node|receive|all|p1/0,p2/5"));
        QCOMPARE(mailboxSetKey({}), QStringLiteral("*"));
        // An empty selection applies to no list, not even the one whose key it carries. A
        // non-empty one needs the same key.
        QVERIFY(!selectionAppliesTo(MailSelection(QStringLiteral("k")), QStringLiteral("k")));
        QVERIFY(selectionAppliesTo(MailSelection(QStringLiteral("k")).only(ref(1)), QStringLiteral("k")));
        QVERIFY(!selectionAppliesTo(MailSelection(QStringLiteral("k")).only(ref(1)), QStringLiteral("other")));
    }

    void controller()
    {
        ProviderScope scope;
        auto selection = scope.read(mailSelectionProvider.notifier);
        QCOMPARE(scope.read(mailSelectionProvider), MailSelection());
        selection->enter(QStringLiteral("k"));
        const auto refs = rowsCount(6);
        selection->selectOnly(refs[1]);
        selection->extendTo(3, refs);
        QCOMPARE(scope.read(mailSelectionProvider).positions(refs), (QList<int>{1, 2, 3}));

        // Right-click inside the selection keeps it; outside selects that row alone.
        selection->rightClick(2, refs);
        // Row 2 lies within the selected rows 1 to 3, so a menu opened there acts on all three
        // mails.
        QCOMPARE(scope.read(mailSelectionProvider).positions(refs), (QList<int>{1, 2, 3}));
        selection->rightClick(5, refs);
        QCOMPARE(scope.read(mailSelectionProvider).positions(refs), QList<int>{5});

        // Toggling off the last mail leaves the empty selection of the scope.
        selection->toggle(refs[5]);
        // Equality includes the anchor, so this also shows that the anchor went with the last
        // mail.
        QCOMPARE(scope.read(mailSelectionProvider), MailSelection(QStringLiteral("k")));
        int changes = 0;
        auto sub = scope.listen(mailSelectionProvider, [&](const MailSelection &) { ++changes; });
        // Entering the scope that is already current and clearing an empty selection change
        // nothing, so listeners must not be told. The flush delivers pending notifications before
        // the count is checked.
        selection->enter(QStringLiteral("k"));
        selection->clear();
        scope.flush();
        QCOMPARE(changes, 0);

        // A band of length 0 is no selection; a band ends as mails.
        selection->beginBand(2, refs[2]);
        selection->updateBand(2, 0);
        // The band shrank to nothing, and the anchor set by beginBand() must be gone as well for
        // the two values to be equal.
        QCOMPARE(scope.read(mailSelectionProvider), MailSelection(QStringLiteral("k")));
        selection->beginBand(2, refs[2]);
        selection->updateBand(2, 3);
        selection->endBand(refs);
        // Three rows from row 2 on are rows 2, 3 and 4, stored as mails once endBand() is called.
        QCOMPARE(scope.read(mailSelectionProvider).chosen(), (QSet<MailRef>{refs[2], refs[3], refs[4]}));
        selection->selectAll(refs);
        QCOMPARE(scope.read(mailSelectionProvider).positions(refs).size(), 6);

        // Another list empties the selection.
        selection->enter(QStringLiteral("other"));
        QCOMPARE(scope.read(mailSelectionProvider), MailSelection(QStringLiteral("other")));
    }

    void previewedMail()
    {
        ProviderScope scope;
        auto previewed = scope.read(previewedMailProvider.notifier);
        // The addresses of a and b tell the two holders apart. Their values play no part.
        int a = 0;
        int b = 0;
        previewed->hold(&a, ref(1));
        previewed->hold(&b, ref(2));
        // With several holders the latest one decides which mail is previewed.
        QCOMPARE(scope.read(previewedMailProvider), std::optional<MailRef>(ref(2)));
        int changes = 0;
        auto sub = scope.listen(previewedMailProvider, [&](const std::optional<MailRef> &) { ++changes; });
        // Holding the same mail again under the same holder is no change, so the listener must
        // stay silent.
        previewed->hold(&b, ref(2));
        scope.flush();
        QCOMPARE(changes, 0);
        previewed->release(&b);
        // Releasing the latest holder brings back the mail of the one before it. The preview
        // becomes empty after the last release.
        QCOMPARE(scope.read(previewedMailProvider), std::optional<MailRef>(ref(1)));
        previewed->release(&a);
        QCOMPARE(scope.read(previewedMailProvider), std::nullopt);
    }

    // The selected rows of a list over the database: a sync inserting newer mail keeps the
    // chosen mails; an unread-only list that loses them to a read mark has no selected row,
    // and a batch action then has nothing to act on.
    void selectedRowsFollowTheList()
    {
        ListsWorld world;
        const auto member = world.addMember(QStringLiteral("ann@orvale.test"));
        world.cacheMany(member, member.accountId, 10, 5); // ids 10..14, newest (14) first
        MailListQuery query;
        query.boxes = {MailboxFilter{member.profile.id, member.accountId}};
        MailListQuery unread = query;
        unread.unreadOnly = true;
        auto &scope = *world.scope;

        // Loading: no rows, total 0.
        QCOMPARE(scope.read(selectedRowsProvider(query)), SelectedMails());
        QVERIFY(world.waitFor([&] { return scope.read(mailListProvider(query)).valueOr({}).size() == 5; }));

        auto selection = scope.read(mailSelectionProvider.notifier);
        // The selection must carry the key of this query, or the rows chosen below would not count
        // for its list.
        selection->enter(selectionScopeForQuery(query));
        // The list shows 14, 13, 12, 11, 10, so these two mails are at rows 1 and 2.
        const MailRef x{member.profile.id, 13};
        const MailRef y{member.profile.id, 12};
        selection->selectOnly(x);
        selection->toggle(y);
        QCOMPARE(scope.read(selectedRowsProvider(query)).positions, (QList<int>{1, 2}));

        world.cacheMany(member, member.accountId, 20, 3); // three newer mails
        QVERIFY(world.waitFor([&] { return scope.read(mailListProvider(query)).valueOr({}).size() == 8; }));
        auto selected = scope.read(selectedRowsProvider(query));
        QCOMPARE(selected.positions, (QList<int>{4, 5}));
        QCOMPARE(selected.refs(), (QList<MailRef>{x, y}));
        // The total counts the rows of the list, 5 + 3, and not the selected ones.
        QCOMPARE(selected.total, 8);
        QCOMPARE(selected.unread(), 2);
        QCOMPARE(selected.instances(), 1);

        // The same mails chosen in the unread-only list, then read elsewhere.
        selection->enter(selectionScopeForQuery(unread));
        selection->selectOnly(x);
        selection->toggle(y);
        QVERIFY(world.waitFor([&] { return scope.read(selectedRowsProvider(unread)).count() == 2; }));
        syncWait(world.data->database->mailDao().markRead({x, y}, true), 20000);
        // Two of the eight mails are read now and neither is held as previewed mail, so six
        // remain.
        QVERIFY(world.waitFor([&] { return scope.read(mailListProvider(unread)).valueOr({}).size() == 6; }));
        selected = scope.read(selectedRowsProvider(unread));
        QCOMPARE(selected.count(), 0);
        QVERIFY(selected.refs().isEmpty());
        QVERIFY(scope.read(mailSelectionProvider).isActive()); // still chosen, just not listed
        // An action on the selected rows gets an empty list here. It must remove nothing, so the
        // mailbox still holds all 8 mails, including the two that are chosen but not listed.
        syncWait(scope.read(emailRepositoryProvider)->remove(selected.refs()), 20000);
        QCOMPARE(syncWait(world.data->database->mailDao().countMailbox(member.profile.id, member.accountId, false, 0),
                          20000),
                 8);
    }

    void countsOfSelectedRows()
    {
        MailRow a;
        a.profileId = QStringLiteral("p1");
        // In this field 0 stands for an unread mail and 1 for a read one. That is why the unread
        // count below is 1, for a alone.
        a.unread = 0;
        a.hasFullBody = true;
        a.attachmentCount = 2;
        a.createTime = QDateTime::fromSecsSinceEpoch(200, Qt::UTC);
        MailRow b;
        b.profileId = QStringLiteral("p2");
        b.unread = 1;
        b.attachmentCount = 1;
        b.createTime = QDateTime::fromSecsSinceEpoch(100, Qt::UTC);
        MailRow c;
        c.profileId = QStringLiteral("p2");
        c.unread = 1;
        SelectedMails selected{{a, b, c}, {0, 1, 2}, 3};
        QCOMPARE(selected.unread(), 1);
        // b and c share an instance, so three mails give two instances.
        QCOMPARE(selected.instances(), 2);
        // Counts mails, not attachments. Although b has an attachment count of 1, it is left out
        // because its full body is not marked as present.
        QCOMPARE(selected.withAttachments(), 1);
        // The span runs from the oldest time to the newest, here from 100 to 200 seconds. Mail c
        // has no time and is passed over; with no rows at all there is no span.
        QCOMPARE(selected.span(), (std::optional(std::pair(*b.createTime, *a.createTime))));
        QCOMPARE(SelectedMails().span(), std::nullopt);
    }
};

// Has no parent either, so it belongs to the caller.
QObject *makeSelectionTest()
{
    return new TestSelection;
}

#include "tst_selection.moc"
