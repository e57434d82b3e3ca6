// The settings sections that show stored values: fetching, notifications, compose defaults,
// appearance and the remote-content allow-list, with the values they show and write.

#include "entry_world.h"

#include "core/storage/prefs_store.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/switch.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/kit/text_dialog.h"
#include "extension/ui/settings_tile.h"
#include "features/settings/settings_values.h"
#include "features/settings/ui/sections/appearance_section.h"
#include "features/settings/ui/sections/compose_section.h"
#include "features/settings/ui/sections/polling_section.h"
#include "features/settings/ui/sections/security_section.h"
#include "platform/async/wait.h"
#include "providers/settings_providers.h"
#include "providers/sync_controller.h"
#include "support/lettra_test_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {
// The limit is 20 seconds for waits that end in a stored preference. The QTRY macros poll and go
// on as soon as the condition holds, so only a failing check takes the whole time.
constexpr int kSectionsWaitMs = 20000;

// Rebuilds what depends on changed providers, then runs the events that are pending. The tests put
// it on the left of a comma inside QTRY conditions, so it runs again before each poll; without it
// a stored change could wait unseen by the widgets.
void settleSections(EntryWorld &w)
{
    w.scope->flush();
    QCoreApplication::processEvents();
}

// Builds an account that has an email and nothing else set; an empty argument gives an account
// without an address, which composeAddresses() uses.
MailboxAccount box(const QString &email)
{
    MailboxAccount account;
    account.email = email;
    return account;
}
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Tests that need a store build their own EntryWorld, so preferences do not carry over
// from one to the next. TextDialog answers are set through static calls, outside that world, so a
// test should use up the answers it sets.
class TestSettingsSections : public QObject {
    Q_OBJECT

private slots:
    // The choices reached here are 0, 1, 3 and 5 minutes. A tie goes to the shorter one: 120 s is
    // 60 s away from both 1 and 3 minutes and shows 1, and 240 s is 60 s away from both 3 and 5
    // and shows 3.
    void sendDelayChoices_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("30 s ties to immediately") << 30 << "Send immediately";
        QTest::newRow("0") << 0 << "Send immediately";
        QTest::newRow("120 s ties to 1 min") << 120 << "1 min";
        QTest::newRow("240 s ties to 3 min") << 240 << "3 min";
        // Values past the end fall back to the last choice, however far off: 600 s is 300 s beyond
        // it.
        QTest::newRow("600 s shows the longest choice") << 600 << "5 min";
        QTest::newRow("450 s") << 450 << "5 min";
    }
    void sendDelayChoices()
    {
        QFETCH(int, stored);
        QFETCH(QString, shown);
        // The stored seconds are first moved to a choice and only then turned into a label. With
        // false as the second argument the labels are the English ones of the rows.
        QCOMPARE(SettingsValues::sendDelayLabel(SettingsValues::nearestSendDelayChoice(stored), false), shown);
    }

    // Each pair of rows sits on both sides of a limit: 560 is the first width with three columns
    // and 340 the first with two, while 339 still gets one.
    void galleryColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("560") << 560 << 3;
        QTest::newRow("559") << 559 << 2;
        QTest::newRow("340") << 340 << 2;
        QTest::newRow("339") << 339 << 1;
    }
    void galleryColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(SettingsValues::galleryColumns(width), columns);
    }

    void composeAddresses()
    {
        const QStringList addresses = SettingsValues::composeAddresses(
            {{box("b@x.com"), box("A@x.com"), box({})}, {box("b@x.com")}}, {"a@x.com"}, {"Z@x.com", "a@x.com"});
        QCOMPARE(addresses, QStringList({"A@x.com", "Z@x.com", "a@x.com", "b@x.com"}));
        // The id is the time in microseconds as text: 1700000000123 ms times 1000.
        QCOMPARE(SettingsValues::newSnippetId(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)),
                 QStringLiteral("1700000000123000"));
    }

    // A stored interval off the choices shows the nearest and is not rewritten.
    void polling()
    {
        EntryWorld w;
        // Stored before the section is built, so its first build already meets a value between
        // choices: 150 s is two and a half minutes and shows as 2.
        syncWait(w.data->prefsStore->setPollInterval(std::chrono::seconds(150)), kSectionsWaitMs);
        auto *section = new PollingSection();
        w.host(section);
        auto *choices = section->findChild<DropDown *>(QStringLiteral("polling-interval"));
        QVERIFY(choices);
        QCOMPARE(choices->currentText(), QStringLiteral("2 分钟"));
        QCOMPARE(choices->count(), 10);
        // Showing a rounded choice must not write it back; the store still holds 150 s, not 120.
        QCOMPARE(w.data->prefsStore->pollInterval(), std::chrono::seconds(150));
        // Choices carry seconds, so 3600 is stored as it is and labelled 60 minutes. The write
        // completes later, hence the polling check.
        choices->pick(qint64(3600));
        QTRY_COMPARE_WITH_TIMEOUT(w.data->prefsStore->pollInterval(), std::chrono::seconds(3600), kSectionsWaitMs);
        // The drop-down is looked up again on each poll, since a pointer taken before a rebuild
        // may no longer be the widget on screen.
        QTRY_COMPARE((settleSections(w), section->findChild<DropDown *>(QStringLiteral("polling-interval"))->currentText()),
                     QStringLiteral("60 分钟"));
    }

    // Notifications off pauses fetching and hides the banner row; on again resumes.
    void notifications()
    {
        EntryWorld w;
        w.store(w.demoProfile(true));
        int opened = 0;
        // The callback counts how often the push tile asks to open its page. The count is compared
        // right after the click, so the tile has to call it synchronously.
        auto *section = new NotificationsSection([&] { ++opened; });
        w.host(section);
        QVERIFY(section->findChild<SwitchRow *>(QStringLiteral("notify-banner")));
        section->findChild<SettingsTile *>(QStringLiteral("notify-push"))->click();
        QCOMPARE(opened, 1);
        // The result is dropped. The read asks for the controller before the switch moves, so the
        // check on running below looks at one that was already in place.
        w.scope->read(syncControllerProvider.notifier);
        section->findChild<SwitchRow *>(QStringLiteral("notify-enabled"))->toggle()->click();
        // findChild returns null once the row has left the widget tree, so this waits for the
        // rebuild that follows the stored change.
        QTRY_VERIFY_WITH_TIMEOUT((settleSections(w), !section->findChild<SwitchRow *>(QStringLiteral("notify-banner"))), kSectionsWaitMs);
        QVERIFY(!w.data->prefsStore->notifyEnabled());
        QVERIFY(!w.scope->read(syncControllerProvider).running);
        // This time the row itself is clicked, not the toggle inside it; both have to flip the
        // setting.
        section->findChild<SwitchRow *>(QStringLiteral("notify-enabled"))->click();
        QTRY_VERIFY_WITH_TIMEOUT((settleSections(w), section->findChild<SwitchRow *>(QStringLiteral("notify-banner")) != nullptr),
                                 kSectionsWaitMs);
        QVERIFY(w.data->prefsStore->notifyEnabled());
    }

    // The send delay shows the nearest choice; signatures and phrases per address.
    void compose()
    {
        EntryWorld w;
        syncWait(w.data->prefsStore->setSendDelay(std::chrono::seconds(120)), kSectionsWaitMs);
        auto *section = new ComposeSection();
        w.host(section);
        auto *delay = section->findChild<DropDown *>(QStringLiteral("compose-send-delay"));
        QCOMPARE(delay->currentText(), QStringLiteral("1 分钟"));
        QCOMPARE(delay->count(), 4);
        // No account and no stored signature or phrase gives an empty address list, so the
        // placeholder shows and the hint does not.
        QVERIFY(section->findChild<QWidget *>(QStringLiteral("compose-empty")));
        QVERIFY(!section->findChild<QWidget *>(QStringLiteral("compose-hint")));
        delay->pick(300);
        QTRY_COMPARE_WITH_TIMEOUT(w.data->prefsStore->sendDelay(), std::chrono::seconds(300), kSectionsWaitMs);
        QTRY_COMPARE((settleSections(w), section->findChild<DropDown *>(QStringLiteral("compose-send-delay"))->currentText()),
                     QStringLiteral("5 分钟"));
        // Ten minutes (stored by an earlier release, or roamed) shows the longest choice and stays.
        syncWait(w.data->prefsStore->setSendDelay(std::chrono::seconds(600)), kSectionsWaitMs);
        QTRY_COMPARE((settleSections(w), section->findChild<DropDown *>(QStringLiteral("compose-send-delay"))->currentText()),
                     QStringLiteral("5 分钟"));
        QCOMPARE(w.data->prefsStore->sendDelay(), std::chrono::seconds(600));

        // No profile is stored in this test, so the address gets into the list through its
        // signature alone.
        syncWait(w.data->prefsStore->setSignature(QStringLiteral("jo@a.com"), QStringLiteral("Jo")), kSectionsWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((settleSections(w), section->addresses() == QStringList({"jo@a.com"})), kSectionsWaitMs);
        // The real dialog: its text field, then the keyed OK stores the text as typed.
        section->editSignature(QStringLiteral("jo@a.com"));
        QTRY_VERIFY(section->window()->findChild<QPlainTextEdit *>(QStringLiteral("signature-input")));
        // The field is searched from the window, because the dialog is not looked for below the
        // section.
        auto *signature = section->window()->findChild<QPlainTextEdit *>(QStringLiteral("signature-input"));
        QCOMPARE(signature->toPlainText(), QStringLiteral("Jo"));
        // Typing replaces the selection; without it the new text would be added to the "Jo"
        // already there.
        signature->selectAll();
        QTest::keyClicks(signature, QStringLiteral("Jo Lee"));
        QTest::mouseClick(section->window()->findChild<QPushButton *>(QStringLiteral("signature-save")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w.data->prefsStore->signatureFor(QStringLiteral("jo@a.com")), QStringLiteral("Jo Lee"), kSectionsWaitMs);
        // A prepared answer takes the place of the dialog. An empty signature leaves nothing
        // stored for the address, so it drops out of the list again.
        TextDialog::setNextAnswer(QString());
        section->editSignature(QStringLiteral("jo@a.com"));
        QTRY_VERIFY_WITH_TIMEOUT((settleSections(w), section->addresses().isEmpty()), kSectionsWaitMs);

        // Phrases: add one (name trimmed, text kept), delete nothing, leave: stored.
        section->editPhrases(QStringLiteral("jo@a.com"));
        auto *page = section->findChild<PhrasesPage *>();
        QVERIFY(page);
        // The answers are used in order, first the name and then the text.
        TextDialog::setNextAnswers(QStringList({"  Hi  ", " hello\nthere "}));
        page->add();
        QTRY_COMPARE(page->items().size(), 1);
        // An absent answer acts as a cancelled dialog, so no phrase may be added.
        TextDialog::setNextAnswers(std::nullopt);
        page->add();
        // The event loop gets a turn before the count is checked; a polling check would pass at
        // once and miss an item added late.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(page->items().size(), 1);
        page->close();
        QTRY_COMPARE_WITH_TIMEOUT(w.data->prefsStore->phrasesFor(QStringLiteral("jo@a.com")).size(), 1, kSectionsWaitMs);
        const WritingSnippet stored = w.data->prefsStore->phrasesFor(QStringLiteral("jo@a.com")).first();
        QCOMPARE(stored.name, QStringLiteral("Hi"));
        QCOMPARE(stored.text, QStringLiteral(" hello\nthere "));
        QTRY_VERIFY(!section->openPage());
    }

    // Theme mode, language and the palette; "Default" removes the chosen pack.
    void appearance()
    {
        EntryWorld w;
        // A pack id has to be stored first, or the removal at the end would have nothing to
        // remove.
        syncWait(w.data->prefsStore->setThemePackId(QStringLiteral("pack")), kSectionsWaitMs);
        auto *section = new AppearanceSection();
        w.host(section);
        auto *mode = section->findChild<DropDown *>(QStringLiteral("appearance-theme"));
        mode->pick(QStringLiteral("system"));
        QTRY_COMPARE_WITH_TIMEOUT(w.data->prefsStore->themeMode(), QStringLiteral("system"), kSectionsWaitMs);
        auto *language = section->findChild<DropDown *>(QStringLiteral("appearance-language"));
        // Each language is listed under its own name.
        QCOMPARE(language->itemText(1), QStringLiteral("简体中文"));
        QCOMPARE(language->itemText(2), QStringLiteral("English"));
        // No pack is registered: no gallery.
        QVERIFY(!section->findChild<ThemeGallery *>());
        // No value means the default palette: the stored id has to become absent, not an empty
        // string.
        section->pickPalette(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!w.data->prefsStore->themePackId().has_value(), kSectionsWaitMs);
    }

    // The allow-list: a whole address is stored as its host; a bad input shows the error
    // until the next edit.
    void allowList()
    {
        EntryWorld w;
        auto *section = new SecuritySection();
        w.host(section);
        QVERIFY(section->domainField());
        // Scheme, port, path and query are cut off and the host is put in lower case before it is
        // stored.
        QTest::keyClicks(section->domainField(), QStringLiteral("HTTPS://Mail.Example.com:443/path?q"));
        QTest::keyClick(section->domainField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w.data->prefsStore->externalAllowedHosts(), QStringList({"mail.example.com"}), kSectionsWaitMs);
        QTRY_VERIFY((settleSections(w), section->findChild<QWidget *>(QStringLiteral("security-domain-mail.example.com")) != nullptr));
        // An accepted input empties the field, so the next keys start a new entry.
        QVERIFY(section->domainField()->text().isEmpty());

        // A name without a dot is refused: the error shows and the list keeps its one host.
        QTest::keyClicks(section->domainField(), QStringLiteral("localhost"));
        section->addButton()->click();
        QTRY_VERIFY(section->showsInputError());
        QCOMPARE(w.data->prefsStore->externalAllowedHosts().size(), 1);
        // One more key clears the error at once, which is why this check does not poll.
        QTest::keyClicks(section->domainField(), QStringLiteral("x"));
        QVERIFY(!section->showsInputError());

        auto *remove = section->findChild<QWidget *>(QStringLiteral("security-domain-remove-mail.example.com"));
        QVERIFY(remove);
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.data->prefsStore->externalAllowedHosts().isEmpty(), kSectionsWaitMs);
    }
};

// The sections are widgets, so a QApplication has to exist before the tests run. The result of
// qExec becomes the exit code, which is not zero when a test fails.
LETTRA_TEST_CUSTOM_MAIN(tst_settings_sections)
{
    QApplication app(argc, argv);
    TestSettingsSections test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_sections.moc"
