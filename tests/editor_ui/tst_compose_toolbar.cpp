// The compose toolbar offscreen: states follow the caret, entries format the selection,
// optional controls only with their actions.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/compose_toolbar.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"

#include <QAction>
#include <QtTest>

// Drives a ComposeToolbar through its child widgets and checks the outcome in the DeltaController
// it was built over. Outside the date text cases, a test sets up a controller, builds the toolbar
// on a pointer to it, finds buttons and menu entries by object name and clicks them. Clicks change
// the controller's document, and the controller's state comes back as labels, checked marks and
// enabled flags. The controller is declared before the toolbar and so is destroyed after it.
// Renaming a control makes findChild return null, which breaks these tests.
class TestComposeToolbar : public QObject {
    Q_OBJECT
private slots:
    void undoFollowsHistory();
    void paragraphMenu();
    void listsToggle();
    void sizeMenu();
    void emojiAndDate();
    void dateText_data();
    void dateText();
    void optionalControls();
};

void TestComposeToolbar::undoFollowsHistory()
{
    DeltaController controller;
    ComposeToolbar toolbar(ComposeToolbar::Inputs{SlashContext{&controller, {}, {}, {}, {}}});
    auto *undo = toolbar.findChild<QToolButton *>(QStringLiteral("ct-undo"));
    QVERIFY(undo && !undo->isEnabled());
    // The text goes in through a cursor on the controller's document, bypassing the toolbar, so
    // the undo button can only become enabled by following the controller's history.
    QTextCursor typing = controller.cursor();
    typing.insertText(QStringLiteral("a"));
    QVERIFY(undo->isEnabled());
    undo->click();
    // An empty document still holds its closing newline, so undoing the single "a" leaves "\n" and
    // not an empty string.
    QCOMPARE(controller.plainText(), QStringLiteral("\n"));
    QVERIFY(toolbar.findChild<QToolButton *>(QStringLiteral("ct-redo"))->isEnabled());
}

void TestComposeToolbar::paragraphMenu()
{
    // The header attribute sits on the newline that ends the line, not on the letters. A caret at
    // offset 2, inside "Title", must still report H2, so the toolbar has to look at the whole
    // line's format.
    DeltaController controller(doc(R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":2}}])"));
    controller.setSelection(2, 2);
    ComposeToolbar toolbar(ComposeToolbar::Inputs{SlashContext{&controller, {}, {}, {}, {}}});
    auto *paragraph = toolbar.findChild<QToolButton *>(QStringLiteral("ct-paragraph"));
    QCOMPARE(paragraph->text(), QStringLiteral("H2"));
    QVERIFY(paragraph->isChecked());
    // Triggering the QAction directly runs the entry without opening the menu, which would
    // otherwise need a popup and its event handling.
    toolbar.findChild<QAction *>(QStringLiteral("ct-paragraph-h1"))->trigger();
    QCOMPARE(controller.selectionStyle().integer(u"header"), 1);
    QCOMPARE(paragraph->text(), QStringLiteral("H1"));
    toolbar.findChild<QAction *>(QStringLiteral("ct-paragraph-text"))->trigger();
    QCOMPARE(paragraph->text(), QStringLiteral("正文"));
    // Plain text is the unchecked state: the button is checked only while the line has a paragraph
    // format such as H1 or H2.
    QVERIFY(!paragraph->isChecked());
}

void TestComposeToolbar::listsToggle()
{
    DeltaController controller(doc(R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}}])"));
    ComposeToolbar toolbar(ComposeToolbar::Inputs{SlashContext{&controller, {}, {}, {}, {}}});
    auto *ul = toolbar.findChild<QToolButton *>(QStringLiteral("ct-ul"));
    auto *ol = toolbar.findChild<QToolButton *>(QStringLiteral("ct-ol"));
    // Checked right after construction, with no click or caret move in between, so the toolbar
    // must read the controller's state when it is built.
    QVERIFY(ul->isChecked() && !ol->isChecked());
    // A click on the other list type replaces the current one in a single step: bullet becomes
    // ordered, and the two buttons are never checked together here.
    ol->click();
    QCOMPARE(controller.selectionStyle().text(u"list"), QStringLiteral("ordered"));
    QVERIFY(ol->isChecked() && !ul->isChecked());
    // A second click on the active type removes the list attribute altogether instead of falling
    // back to bullet.
    ol->click();
    QVERIFY(!controller.selectionStyle().contains(u"list"));
    toolbar.findChild<QToolButton *>(QStringLiteral("ct-bold"))->click();
    QVERIFY(toolbar.findChild<QToolButton *>(QStringLiteral("ct-bold"))->isChecked());
}

void TestComposeToolbar::sizeMenu()
{
    DeltaController controller(doc(R"([{"insert":"big","attributes":{"size":"18"}},{"insert":"\n"}])"));
    controller.setSelection(0, 3);
    ComposeToolbar toolbar(ComposeToolbar::Inputs{SlashContext{&controller, {}, {}, {}, {}}});
    auto *size = toolbar.findChild<QToolButton *>(QStringLiteral("ct-size"));
    // Size 18 gets the general label and not a name of its own, yet the button is checked because
    // the text does carry a size.
    QCOMPARE(size->text(), QStringLiteral("字号"));
    QVERIFY(size->isChecked());
    QAction *normal = toolbar.findChild<QAction *>(QStringLiteral("ct-size-16"));
    QCOMPARE(normal->text(), QStringLiteral("正常（16）"));
    normal->trigger();
    QCOMPARE(controller.selectionStyle().text(u"size"), QStringLiteral("16"));
    // The button shows a shorter text than the menu entry: the entry reads "正常（16）", the button
    // only "正常".
    QCOMPARE(size->text(), QStringLiteral("正常"));
    // The selection of 0 to 3 is still in place after the size change, so the color applies to the
    // same three letters.
    toolbar.findChild<QAction *>(QStringLiteral("ct-color-#1a73e8"))->trigger();
    QCOMPARE(controller.selectionStyle().text(u"color"), QStringLiteral("#1a73e8"));
}

void TestComposeToolbar::emojiAndDate()
{
    DeltaController controller(doc(R"([{"insert":"abcdef\n"}])"));
    controller.setSelection(3, 3);
    ComposeToolbar toolbar(ComposeToolbar::Inputs{SlashContext{&controller, {}, {}, {}, {}}});
    auto *thumb = toolbar.findChild<QToolButton *>(QStringLiteral("emoji-👍"));
    QVERIFY(thumb);
    thumb->click();
    QCOMPARE(controller.plainText(), QStringLiteral("abc👍def\n"));
    // Offsets count UTF-16 units. The thumb takes two of them, so a caret at 3 moves to 5 and not
    // to 4.
    QCOMPARE(controller.selection(), (DeltaController::Selection{5, 5}));
    // This emoji is two code points, the sign and a variation selector, and the object name must
    // contain both for the lookup to match.
    QVERIFY(toolbar.findChild<QToolButton *>(QStringLiteral("emoji-\u270C\uFE0F")));

    controller.setSelection(0, 3);
    toolbar.findChild<QToolButton *>(QStringLiteral("ct-date"))->click();
    const QString date = formatDateForLocale(QLocale());
    // The date does not replace the selected "abc": it goes in at offset 0, the selected text
    // stays behind it, and the selection collapses to the end of the date.
    QCOMPARE(controller.plainText(), date + QStringLiteral("abc👍def\n"));
    QCOMPARE(controller.selection(), (DeltaController::Selection{int(date.size()), int(date.size())}));
}

// The wording depends on the locale's language. Chinese gets its own form, while the German locale
// gets the same English text as the English one.
void TestComposeToolbar::dateText_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("English") << QLocale(QLocale::English) << QStringLiteral("December 4, 2026");
    QTest::newRow("English, Germany") << QLocale(QLocale::German) << QStringLiteral("December 4, 2026");
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China) << QStringLiteral("2026年12月4日");
}

void TestComposeToolbar::dateText()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    // The date is passed in, so the expected strings stay valid whatever day the test runs.
    QCOMPARE(formatDateForLocale(locale, QDate(2026, 12, 4)), expected);
}

void TestComposeToolbar::optionalControls()
{
    DeltaController controller;
    {
        ComposeToolbar bare(ComposeToolbar::Inputs{SlashContext{&controller, {}, {}, {}, {}}});
        // The id doubles as the failure message, so a failing loop names the control concerned.
        for (const char *id : {"ct-signature", "ct-phrase", "ct-ai", "ct-ai-reply"})
            QVERIFY2(!bare.findChild<QToolButton *>(QString::fromLatin1(id)), id);
    }
    ComposeToolbar::Inputs inputs{SlashContext{&controller, {}, {}, {}, {}}};
    int tones = 0, phrases = 0;
    inputs.toneAction = [&tones](RewriteTone) { ++tones; };
    // These two lambdas do nothing because the test never triggers them; setting them is enough to
    // make their controls appear.
    inputs.replySuggestionAction = [] {};
    inputs.signatureAction = [] {};
    inputs.phraseAction = [&phrases](const WritingSnippet &) { ++phrases; };
    // An action without phrases still shows no phrase menu.
    {
        ComposeToolbar noPhrases(inputs);
        QVERIFY(!noPhrases.findChild<QToolButton *>(QStringLiteral("ct-phrase")));
    }
    inputs.phrases = {WritingSnippet{QStringLiteral("p1"), QStringLiteral("Thanks"), QStringLiteral("Thank you!")}};
    ComposeToolbar full(inputs);
    for (const char *id : {"ct-signature", "ct-phrase", "ct-ai", "ct-ai-reply"})
        QVERIFY2(full.findChild<QToolButton *>(QString::fromLatin1(id)), id);
    // The entry names end in an id: "p1" is the first field of the snippet above, which gives
    // ct-phrase-p1. The counters then show that one trigger runs its action exactly once.
    full.findChild<QAction *>(QStringLiteral("ct-ai-translateEn"))->trigger();
    full.findChild<QAction *>(QStringLiteral("ct-phrase-p1"))->trigger();
    QCOMPARE(tones, 1);
    QCOMPARE(phrases, 1);
}

// The class uses Q_OBJECT inside a .cpp, so the .moc file included below has to supply its
// meta-object code; without it the program does not link.
LETTRA_TEST_MAIN(tst_compose_toolbar, TestComposeToolbar)
#include "tst_compose_toolbar.moc"
