// Compose arguments, the initial content of a page, and the recipient text rules.
#include "features/compose/compose_args.h"
#include "features/compose/compose_draft.h"
#include "features/compose/recipient_selection.h"
#include "l10n/app_localizations.h"
#include "support/lettra_test_main.h"

#include <QtTest>

namespace {

MailRow sourceMail(qint64 id = 42, const QString &profile = QStringLiteral("p1"))
{
    MailRow mail;
    mail.emailId = id;
    mail.profileId = profile;
    mail.sendEmail = QStringLiteral("x@example.com");
    mail.name = QStringLiteral("X");
    mail.subject = QStringLiteral("Plans");
    mail.mailboxEmail = QStringLiteral("Me@Example.com");
    mail.text = QStringLiteral("hello");
    mail.recipient = {{QStringLiteral(" me@example.com "), {}}, {QStringLiteral("y@example.com"), {}}};
    mail.cc = {{QStringLiteral("X@EXAMPLE.COM"), {}}, {QStringLiteral("not an address"), {}}};
    mail.bcc = {{QStringLiteral("hidden@example.com"), {}}};
    return mail;
}

const AppLocalizationsEn en;
const AppLocalizationsZh zh;

// Wraps the localized text as a plain function, the form in which the subject rule takes its
// prefix. The rule can so be checked in two languages without a provider scope.
QString enPrefix(const QString &s) { return en.replySubject(s); }
QString zhPrefix(const QString &s) { return zh.replySubject(s); }

} // namespace

// Checks rules that work on plain values, without a database, clock or page: how arguments compare
// and resolve, what a new page starts with, how typed recipients are split and how chips are
// selected. The tests share nothing but the constants and helpers above, so their order does not
// matter. The table-driven ones take their rows from the slot of the same name ending in _data.
class TestComposeState : public QObject {
    Q_OBJECT

private slots:
    // Two arguments are equal when their mails have the same emailId, whatever else the mails
    // hold: a changed subject keeps them equal, while 43 instead of 42 does not. Having no mail
    // differs from having one, and the fresh flag counts too.
    void argsEqualityFollowsTheSourceMailIdentity()
    {
        ComposeArgs a{.draftId = 3, .mode = ComposeMode::reply, .sourceMail = sourceMail()};
        ComposeArgs b = a;
        b.sourceMail->subject = QStringLiteral("another body, same mail");
        QCOMPARE(a, b);
        // Equal arguments must hash alike, or a lookup keyed by them would miss an existing entry.
        QCOMPARE(qHash(a), qHash(b));
        b.sourceMail->emailId = 43;
        QVERIFY(!(a == b));
        ComposeArgs none{.draftId = 3, .mode = ComposeMode::reply};
        QVERIFY(!(a == none));
        QCOMPARE(none, (ComposeArgs{.draftId = 3, .mode = ComposeMode::reply}));
        // Starts again from a copy, because b still has mail 43 and would differ from a even if
        // the fresh flag were ignored.
        b = a;
        b.fresh = true;
        QVERIFY(!(a == b));
        // A missing profile is printed as "current", and "fresh" is added only when the flag is
        // set.
        QCOMPARE(a.toString(), QStringLiteral("ComposeArgs(current, box#0, draft#3, reply, #42)"));
        b.profileId = QStringLiteral("p9");
        QCOMPARE(b.toString(), QStringLiteral("ComposeArgs(p9, box#0, draft#3, reply, #42, fresh)"));
    }

    // The first source that is present wins: the profile given, then that of the source mail, then
    // the current one. With none of them the result is an empty string, not a failure.
    void resolveProfileId()
    {
        ComposeArgs args{.sourceMail = sourceMail()};
        QCOMPARE(args.resolveProfileId(QStringLiteral("cur")), QStringLiteral("p1"));
        args.profileId = QStringLiteral("given");
        QCOMPARE(args.resolveProfileId(QStringLiteral("cur")), QStringLiteral("given"));
        QCOMPARE(ComposeArgs{}.resolveProfileId(QStringLiteral("cur")), QStringLiteral("cur"));
        QCOMPARE(ComposeArgs{}.resolveProfileId(std::nullopt), QString());
    }

    void replySubject_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("plain") << "Plans" << "Re: Plans" << "答复 Plans";
        QTest::newRow("empty") << "" << "Re: " << "答复 ";
        // Prefixes are removed one after another, ignoring case and accepting the full-width
        // colon: "RE: Re：word" loses "RE:", then "Re：", and the single new prefix is put before
        // "word".
        QTest::newRow("stacked prefixes, any case") << "RE: Re：word" << "Re: word" << "答复 word";
        QTest::newRow("chinese prefixes") << " 回复：答复:答复 x " << "Re: x" << "答复 x";
        QTest::newRow("bare 答复") << "答复" << "Re: " << "答复 ";
        QTest::newRow("prefix inside kept") << "About Re: x" << "Re: About Re: x" << "答复 About Re: x";
        // The subject's own "%1" has to come through as text and not be filled in as a
        // placeholder.
        QTest::newRow("percent kept") << "100%1 done" << "Re: 100%1 done" << "答复 100%1 done";
    }

    void replySubject()
    {
        QFETCH(QString, subject);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        // The leading :: is needed because this slot has the same name as the free function and
        // hides it inside the class.
        QCOMPARE(::replySubject(subject, enPrefix), english);
        QCOMPARE(::replySubject(subject, zhPrefix), chinese);
    }

    void replyAllSkipsOwnAddressRepeatsAndNonAddresses()
    {
        // X sent to me and Y, with X again in cc in capitals; bcc never used.
        QCOMPARE(replyAllRecipients(sourceMail()),
                 (QStringList{QStringLiteral("x@example.com"), QStringLiteral("y@example.com")}));
    }

    void initialContentPerMode_data()
    {
        // The mode travels as an int and is cast back in the test, so the enum need not be
        // registered as a meta type for the data table.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("withMail");
        QTest::addColumn<QStringList>("recipients");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("quoted");
        // Both a mode other than blank and a source mail are needed for content. This row and the
        // next leave out one of the two and expect an empty draft.
        QTest::newRow("blank with a mail") << int(ComposeMode::blank) << true << QStringList{} << "" << false;
        QTest::newRow("reply without a mail") << int(ComposeMode::reply) << false << QStringList{} << "" << false;
        QTest::newRow("reply") << int(ComposeMode::reply) << true << QStringList{"x@example.com"} << "Re: Plans"
                               << true;
        QTest::newRow("reply all") << int(ComposeMode::replyAll) << true
                                   << QStringList{"x@example.com", "y@example.com"} << "Re: Plans" << true;
        QTest::newRow("forward keeps the subject") << int(ComposeMode::forward) << true << QStringList{} << "Plans"
                                                   << true;
    }

    void initialContentPerMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, withMail);
        QFETCH(QStringList, recipients);
        QFETCH(QString, subject);
        QFETCH(bool, quoted);
        ComposeArgs args{.mode = ComposeMode(mode)};
        if (withMail)
            args.sourceMail = sourceMail();
        const ComposeDraft draft = ComposeDraftFactory::of(args, QStringLiteral("https://mail.test"), enPrefix,
                                                           en.wrote());
        QCOMPARE(draft.recipients, recipients);
        QCOMPARE(draft.subject, subject);
        // One flag covers both the quote's marker and the mail's own text, so a quote without its
        // words fails, and so do words left in a draft that should be blank.
        QCOMPARE(draft.body.contains(QStringLiteral("mail-quote")), quoted);
        QCOMPARE(draft.body.contains(QStringLiteral("hello")), quoted);
    }

    void splitRecipientInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("rest");
        QTest::newRow("two with a trailing space") << "a@b.com;c@d.com " << QStringList{"a@b.com", "c@d.com"} << "";
        QTest::newRow("no boundary yet") << "a@b.com" << QStringList{} << "a@b.com";
        QTest::newRow("name with a space stays") << "John Smith" << QStringList{} << "John Smith";
        QTest::newRow("name then comma stays") << "John Smith," << QStringList{} << "John Smith,";
        QTest::newRow("bad piece stops the split") << "a@b.com, John, c@d.com" << QStringList{"a@b.com"}
                                                   << "John, c@d.com";
        QTest::newRow("full-width comma and 、") << "a@b.com，c@d.com、e" << QStringList{"a@b.com", "c@d.com"} << "e";
        QTest::newRow("full-width semicolon does not split") << "a@b.com；c" << QStringList{} << "a@b.com；c";
        QTest::newRow("empty pieces skipped") << ",,a@b.com\n\tx" << QStringList{"a@b.com"} << "x";
    }

    void splitRecipientInput()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, addresses);
        QFETCH(QString, rest);
        QCOMPARE(::splitRecipientInput(input), (RecipientSplit{addresses, rest}));
    }

    // The number passed to the arrow methods is the count of chips, not a position. With three
    // chips, going left selects index 2 and then grows the selection to 1 and 0; going right drops
    // indices from the left until the selection is empty.
    void selectionMovesLikeTheKeys()
    {
        RecipientSelection s;
        QVERIFY(!s.arrowLeft(0));
        QVERIFY(s.arrowLeft(3)); // the last chip
        QCOMPARE(s.indices(), (QList<int>{2}));
        QVERIFY(s.arrowLeft(3));
        QVERIFY(s.arrowLeft(3));
        QCOMPARE(s.indices(), (QList<int>{0, 1, 2}));
        QVERIFY(!s.arrowLeft(3)); // already at the first chip
        QVERIFY(s.arrowRight(3));
        QCOMPARE(s.indices(), (QList<int>{1, 2}));
        QVERIFY(s.arrowRight(3));
        QCOMPARE(s.indices(), (QList<int>{2}));
        QVERIFY(s.arrowRight(3)); // a single chip: back to the input
        QVERIFY(s.isEmpty());

        s.selectSingle(1);
        // Index 3 lies past the three addresses used below. After 2 is toggled off, {1, 3} gives
        // just "b", so an index beyond the list is skipped.
        s.extendTo(3);
        QCOMPARE(s.indices(), (QList<int>{1, 2, 3}));
        s.toggle(2);
        QCOMPARE(s.indices(), (QList<int>{1, 3}));
        QCOMPARE(s.addressesFrom({"a", "b", "c"}), (QStringList{"b"}));
        // With two chips left the valid indices are 0 and 1, so 3 is dropped and 1 stays, as does
        // the anchor on it. With no chips left the anchor and focus are cleared as well.
        s.reconcile(2); // a chip went away
        QCOMPARE(s.indices(), (QList<int>{1}));
        QCOMPARE(s.anchor(), 1);
        s.reconcile(0);
        QVERIFY(s.isEmpty() && !s.anchor() && !s.focus());

        s.selectAll(3);
        QCOMPARE(s.addressesFrom({"a", "b", "c"}).join(QStringLiteral(", ")), QStringLiteral("a, b, c"));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_compose_state, TestComposeState)
#include "tst_compose_state.moc"
