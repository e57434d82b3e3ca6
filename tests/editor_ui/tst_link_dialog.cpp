// The link dialog and the toolbar's link flow: the dialog is awaited (never a nested event
// loop), checks addresses before it closes, and its answer links, re-links or unlinks the
// selection remembered when it opened.
#include "editor/editor_fixtures.h"
#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/compose_toolbar.h"
#include "features/compose/editor/ui/link_dialog.h"
#include "extension/ui/kit/message_bar.h"
#include "platform/async/wait.h"
#include "platform/async/clock.h"
#include "support/lettra_test_main.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

// Exercises the link question in two ways: LinkDialog::ask awaited directly, and the toolbar's
// ct-link button acting on a live DeltaController. An answer is either preset with setNextAnswer
// before the dialog opens, or given by hand through the dialog's own field and buttons. The result
// is an optional: empty means leave everything alone, while a filled one carries an address or the
// removal flag. The toolbar test runs its steps on one document, so each step starts from the text
// and link the previous one left.
Q_DECLARE_METATYPE(LinkDialog::Button)
Q_DECLARE_METATYPE(std::optional<LinkResult>)

namespace {

// Polls until a dialog exists below the parent's top-level window and gives null if none appears
// before the wait times out, so callers check the pointer before using it.
LinkDialog *openDialog(QWidget *parent)
{
    LinkDialog *found = nullptr;
    if (!QTest::qWaitFor([&] { return (found = parent->window()->findChild<LinkDialog *>()) != nullptr; }))
        return nullptr;
    return found;
}

} // namespace

class TestLinkDialog : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, so a preset answer that no dialog consumed
    // cannot answer the next one.
    void cleanup() { LinkDialog::clearNextAnswer(); }
    void answers_data();
    void answers();
    void refusedAddressKeepsTheDialogOpen();
    void parentGoingAwayAnswersNothing();
    void toolbarLinksTheRememberedSelection();
};

void TestLinkDialog::answers_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<LinkDialog::Button>("button");
    QTest::addColumn<std::optional<LinkResult>>("expected");
    QTest::newRow("bare host") << QString() << QStringLiteral(" example.com ") << LinkDialog::Button::ok
                               << std::optional(LinkResult{QStringLiteral("https://example.com"), false});
    // The scheme is recognised despite its capitals, and the address comes back exactly as typed.
    QTest::newRow("mailto keeps its case") << QString() << QStringLiteral("MAILTO:a@b") << LinkDialog::Button::ok
                                           << std::optional(LinkResult{QStringLiteral("MAILTO:a@b"), false});
    // Cancelling discards the typed y.org and gives the empty optional, which differs from a
    // removal.
    QTest::newRow("cancel") << QStringLiteral("https://x.org") << QStringLiteral("y.org") << LinkDialog::Button::cancel
                            << std::optional<LinkResult>();
    // Removal is a filled result without an address and with the flag set, so the caller can tell
    // it from cancel.
    QTest::newRow("remove") << QStringLiteral("https://x.org") << QString() << LinkDialog::Button::remove
                            << std::optional(LinkResult{std::nullopt, true});
}

void TestLinkDialog::answers()
{
    QFETCH(QString, current);
    QFETCH(QString, typed);
    QFETCH(LinkDialog::Button, button);
    QFETCH(std::optional<LinkResult>, expected);
    QWidget parent;
    parent.show();
    LinkDialog::setNextAnswer(typed, button);
    // The data column is a plain string, so an empty one stands for a selection without a link.
    const std::optional<QString> link = current.isEmpty() ? std::nullopt : std::optional(current);
    const std::optional<LinkResult> result = syncWait(LinkDialog::ask(&parent, link, {}));
    QCOMPARE(result, expected);
}

void TestLinkDialog::refusedAddressKeepsTheDialogOpen()
{
    QWidget parent;
    parent.show();
    int refused = 0;
    // No answer is preset here, so the dialog stays open for the test to drive, and the callback
    // counts refusals.
    auto asking = LinkDialog::ask(&parent, std::nullopt, [&refused] { ++refused; });
    LinkDialog *dialog = openDialog(&parent);
    QVERIFY(dialog);
    QVERIFY(!dialog->removeButton());
    QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("link-remove")));
    QCOMPARE(dialog->input()->placeholderText(), QStringLiteral("example.com"));
    for (const char *bad : {"javascript:alert(1)", "ftp://x", "host:8080/p"}) {
        dialog->input()->setText(QString::fromLatin1(bad));
        // Enter in the field submits once.
        QTest::keyClick(dialog->input(), Qt::Key_Return);
    }
    // One refusal for each of the three addresses; an Enter that also pressed the OK button would
    // count six.
    QCOMPARE(refused, 3);
    QVERIFY(dialog->isVisible());
    dialog->input()->setText(QStringLiteral("a/b:c"));
    dialog->okButton()->click();
    const auto result = syncWait(std::move(asking));
    QCOMPARE(result, std::optional(LinkResult{QStringLiteral("https://a/b:c"), false}));
}

// A question whose window is destroyed must still finish, with the same empty result as cancel, or
// its awaiting caller would hang.
void TestLinkDialog::parentGoingAwayAnswersNothing()
{
    auto parent = std::make_unique<QWidget>();
    parent->show();
    auto asking = LinkDialog::ask(parent.get(), QStringLiteral("https://x.org"), {});
    // The dialog has to be open before the parent goes, otherwise the test would not cover a
    // pending question.
    QVERIFY(openDialog(parent.get()));
    parent.reset();
    QCOMPARE(syncWait(std::move(asking)), std::optional<LinkResult>());
}

void TestLinkDialog::toolbarLinksTheRememberedSelection()
{
    DeltaController controller(doc(R"([{"insert":"see this\n"}])"));
    QWidget page;
    FakeClock clock;
    MessageArea *messages = MessageArea::install(&page, clock);
    int focused = 0;
    auto *toolbar = new ComposeToolbar(ComposeToolbar::Inputs{SlashContext{&controller, [&focused] { ++focused; }, {}, {}, {}}}, &page);
    page.show();
    auto *link = toolbar->findChild<QToolButton *>(QStringLiteral("ct-link"));

    controller.setSelection(4, 8);
    LinkDialog::setNextAnswer(QStringLiteral("x.org"), LinkDialog::Button::ok);
    link->click();
    // The click only starts the flow, so the document is polled; positions 4 to 8 cover "this",
    // which becomes a linked insert of its own.
    QTRY_COMPARE(deltaDebugText(controller.document()),
                 deltaDebugText(doc(R"([{"insert":"see "},{"insert":"this","attributes":{"link":"https:\/\/x.org"}},{"insert":"\n"}])")));
    QCOMPARE(controller.selection(), (DeltaController::Selection{4, 8}));
    QCOMPARE(focused, 1);
    QVERIFY(link->isChecked());

    // A refused address: the message shows, the dialog stays, cancelling changes nothing.
    LinkDialog::setNextAnswer(QStringLiteral("file:///x"), LinkDialog::Button::ok);
    link->click();
    QTRY_VERIFY(messages->current());
    QCOMPARE(messages->current()->text(), invalidLinkMessage());
    LinkDialog *dialog = openDialog(&page);
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->input()->text(), QStringLiteral("file:///x"));
    dialog->reject();
    // Cancelling hands the focus back too, raising the count from 1 to 2.
    QTRY_COMPARE(focused, 2);
    QCOMPARE(controller.selectionStyle().text(u"link"), QStringLiteral("https://x.org"));

    // The dialog opened on the link offers its removal, applied to the remembered range even
    // when the selection moved meanwhile.
    controller.setSelection(4, 8);
    link->click();
    dialog = nullptr;
    // The visibility test passes over the rejected dialog in case it has not been destroyed yet.
    QTRY_VERIFY((dialog = page.findChild<LinkDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->input()->text(), QStringLiteral("https://x.org"));
    controller.setSelection(0, 0);
    dialog->removeButton()->click();
    // Without the link the three inserts have equal attributes and merge back into one.
    QTRY_COMPARE(controller.document().size(), 1);
    QCOMPARE(controller.plainText(), QStringLiteral("see this\n"));

    // A caret: the address itself goes in, linked.
    controller.setSelection(0, 0);
    LinkDialog::setNextAnswer(QStringLiteral("tel:1"), LinkDialog::Button::ok);
    link->click();
    QTRY_COMPARE(controller.plainText(), QStringLiteral("tel:1see this\n"));
    // The five characters of "tel:1" went in at 0 and end up selected.
    QCOMPARE(controller.selection(), (DeltaController::Selection{0, 5}));
}

LETTRA_TEST_MAIN(tst_link_dialog, TestLinkDialog)
#include "tst_link_dialog.moc"
