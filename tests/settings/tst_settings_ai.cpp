// The AI settings section with the own-key provider on a fake AI provider and, where a test
// asks for it, a fake channel transport: key, address, format, model fetch and test, the daily
// limit, the source choice and the channel card.

#include "entry_world.h"

#include "core/storage/ai_api_key_store.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/switch_row.h"
#include "features/ai/ai_providers.h"
#include "features/settings/ai_settings_rules.h"
#include "features/settings/ui/sections/ai_settings_section.h"
#include "platform/async/completer.h"
#include "platform/async/wait.h"
#include "platform/stores/secure_store.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "support/fake_ai_provider.h"
#include "support/lettra_test_main.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace {
// Thirty seconds is only the upper bound for a hung wait. The polling macros and syncWait() stop
// as soon as their condition or result is there, so a passing run does not pay for it. Plain
// QTRY_* checks keep Qt's shorter default.
constexpr int kSettingsAiWaitMs = 30000;

// The reply of state() is driven by the public fields, so a test sets them before the card asks.
// Changing a field later has no effect until state() is called again.
class FakeTransport : public AiTransport {
public:
    AiChannelState channel;
    bool stateFails = false;
    // Handed out by copy in channelCard(): the action waits on one copy while the test completes
    // another, which works because copies share one result.
    Completer<std::optional<QString>> actionDone;
    int actionRuns = 0;

    QCoro::AsyncGenerator<QString> run(AiCall) override { return nothing(); }
    // The co_return makes this a coroutine, so the exception is kept in the task and reaches the
    // caller when it awaits the result, not at the call itself. That is the path a real failing
    // channel would take.
    QCoro::Task<AiChannelState> state() override
    {
        if (stateFails)
            throw std::runtime_error("channel down");
        co_return channel;
    }
    QString sourceLabel() const override { return QStringLiteral("Channel AI"); }
    QString channelLabel() const override { return QStringLiteral("Tavrin AI"); }

private:
    // A lone co_return is enough to make this a generator. It ends before yielding anything, so a
    // caller's loop over run() finishes at once with no text.
    static QCoro::AsyncGenerator<QString> nothing() { co_return; }
};

// The section over an application scope whose key store is in memory, with or without a
// channel transport.
struct AiWorld {
    // Declared first and therefore destroyed last: the provider, transport and key store members
    // go away while the scope and clock still exist.
    EntryWorld w;
    // Shared with the key store built in the constructor, so a test can plant or read a key here
    // without going through the section.
    std::shared_ptr<MemorySecureStore> keys = std::make_shared<MemorySecureStore>();
    std::shared_ptr<FakeTransport> transport;
    FakeAiProvider provider;
    // Both pointers stay null until show() runs. find() and the section accessors dereference the
    // section, so show() has to come first.
    AiSettingsSection *section = nullptr;
    QWidget *window = nullptr;

    // With no argument the transport stays null and the override below hands out a null transport,
    // which is how the section is shown without a channel.
    explicit AiWorld(std::shared_ptr<FakeTransport> withTransport = nullptr) : transport(std::move(withTransport))
    {
        // The local copy lets the factory lambda capture the shared pointer instead of this, so
        // the factory keeps the store alive by itself and does not depend on this struct's
        // lifetime.
        auto keyStore = keys;
        auto store = std::make_shared<AiSettingsStore>(
            w.data->prefsStore, std::make_shared<AiApiKeyStore>([keyStore]() -> std::shared_ptr<SecureStore> { return keyStore; }));
        // Replaces the scope that EntryWorld made, so it must happen before anything is read from
        // the scope or hosted in a window. The clock and the data are still those of w; only the
        // AI settings store and the transport are the test's own.
        w.scope = std::make_unique<ProviderScope>(std::vector<Override>{
            bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(w.data)),
            bootstrapRetryProvider.overrideWithValue(std::function<void()>([] {})),
            syncClockProvider.overrideWithValue(static_cast<Clock *>(&w.clock)),
            aiSettingsStoreProvider.overrideWithValue(store),
            aiTransportProvider.overrideWithValue(std::shared_ptr<AiTransport>(transport))});
    }
    // Saves through the same store the section reads. Tests call it before show() so that the
    // section starts from these values.
    void store(const AiSettings &settings) { syncWait(w.scope->read(aiSettingsStoreProvider)->save(settings), kSettingsAiWaitMs); }
    // Hosts the section, waits until its controls have been built, then settles once more so that
    // tests start from a drawn state. The Fetch button serves as the sign that the build is done.
    void show()
    {
        section = new AiSettingsSection();
        window = w.host(section, QSize(900, 1600));
        QTRY_VERIFY(section->fetchButton());
        settle();
    }
    // Provider updates go first, then the events they post to the widgets. Tests put this call
    // inside polling conditions with a comma, so each retry pumps both.
    void settle()
    {
        w.scope->flush();
        QCoreApplication::processEvents();
    }
    AiSettings stored() { return syncWait(w.scope->read(aiSettingsStoreProvider)->load(), kSettingsAiWaitMs); }
    // Reads the entry straight from the in-memory store, past the section and the settings store.
    // An empty optional means that no key was stored.
    std::optional<QString> key() { return syncWait(keys->read(AiApiKeyStore::entryKey), kSettingsAiWaitMs); }
    // Looks the message area up from the window, not the section, so it still works after a test
    // has deleted the section. No area and no current message both give an empty string.
    QString message() const
    {
        MessageArea *area = MessageArea::of(window);
        return area && area->current() ? area->current()->text() : QString();
    }
    // Gives null when no such child exists, so the same call serves for checking presence and
    // absence.
    template<typename T>
    T *find(const QString &name) const { return section->findChild<T *>(name); }
    // Sends real key events, because QLineEdit::setText() does not emit textEdited. The selection
    // and Backspace first remove the old text; without them the new text would be added to it.
    void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};
} // namespace

class TestSettingsAi : public QObject {
    Q_OBJECT

private slots:
    // The numbers are cast to AiApiFormat in the test. As the expected addresses show, 0 goes with
    // the openai default and 1 with the anthropic one; 2 is the newapi format.
    void formatSwitch_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("kept");
        const QString openai = AiSettings::defaultBaseUrl;
        const QString anthropic = AiSettingsRules::defaultBaseUrl(AiApiFormat::anthropic);
        QTest::newRow("default follows") << 0 << openai << 1 << anthropic;
        QTest::newRow("custom survives") << 0 << "https://proxy.example/v1" << 1 << "https://proxy.example/v1";
        // Only the target differs from the first row: going 0 to 1 replaces the openai default,
        // while going 0 to 2 leaves that same address in place.
        QTest::newRow("newapi never changes") << 0 << openai << 2 << openai;
        // An empty address counts as not customised, so the target format's default fills it, even
        // when coming from newapi.
        QTest::newRow("back from newapi, empty") << 2 << "" << 1 << anthropic;
        QTest::newRow("same format, empty") << 0 << "" << 0 << openai;
    }
    void formatSwitch()
    {
        QFETCH(int, from);
        QFETCH(QString, stored);
        QFETCH(int, to);
        AiSettings settings;
        settings.apiFormat = AiApiFormat(from);
        settings.baseUrl = stored;
        // QTEST compares with the "kept" column of the current row, so that column needs no fetch
        // of its own.
        QTEST(AiSettingsRules::baseAfterFormatSwitch(settings, AiApiFormat(to)), "kept");
    }

    void addressValid_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("http public") << "http://api.example.com" << false;
        QTest::newRow("http loopback") << "http://127.0.0.1:11434/v1" << true;
        QTest::newRow("http localhost") << "HTTP://LocalHost:8080" << true;
        QTest::newRow("http ipv6 loopback") << "http://[::1]:8080/v1" << true;
        QTest::newRow("http lan") << "http://192.168.1.5/v1" << false;
        // The blanks at both ends are part of the case: they must not make a good address invalid.
        QTest::newRow("https") << " https://api.example.com/v1 " << true;
        QTest::newRow("no scheme") << "api.example.com" << false;
    }
    void addressValid()
    {
        QFETCH(QString, address);
        QTEST(AiSettingsRules::addressValid(address), "valid");
    }

    // Without a transport: no source or channel group; a refused address is never saved and
    // keeps Fetch off; a loopback one is saved.
    void withoutTransport()
    {
        AiWorld a;
        a.show();
        QVERIFY(!a.find<QWidget>(QStringLiteral("ai-source-managed")));
        QVERIFY(!a.find<QWidget>(QStringLiteral("ai-channel")));
        QVERIFY(a.find<QWidget>(QStringLiteral("ai-fill-key-hint"))->isVisible());
        QCOMPARE(a.section->formatDropDown()->currentValue().toInt(), int(AiApiFormat::openai));
        // Long subtitles wrap in full.
        for (SwitchRow *row : a.section->findChildren<SwitchRow *>()) {
            // heightForWidth() gives the height the wrapped text needs at the label's present
            // width. A label lower than that would cut off its last line; the row's object name is
            // printed to tell which one failed.
            QLabel *subtitle = row->subtitleLabel();
            QVERIFY2(subtitle->height() >= subtitle->heightForWidth(subtitle->width()), qPrintable(row->objectName()));
        }

        syncWait(a.keys->write(AiApiKeyStore::entryKey, QStringLiteral("sk-stored")), kSettingsAiWaitMs);
        a.type(a.section->addressField(), QStringLiteral("http://api.example.com"));
        // Return commits the typed address, which is the moment a wrong one could be saved.
        QTest::keyClick(a.section->addressField(), Qt::Key_Return);
        QVERIFY(a.section->addressErrorLabel()->isVisible());
        QCOMPARE(a.section->addressErrorLabel()->text(), QStringLiteral("地址要以 https:// 开头（http:// 只限本机）"));
        QVERIFY(!a.section->fetchButton()->isEnabled());
        // Nothing signals that a save did not happen, so a short pause gives a wrong one time to
        // land before the stored address is compared with the default.
        QTest::qWait(20);
        QCOMPARE(a.stored().baseUrl, AiSettings::defaultBaseUrl);

        a.type(a.section->addressField(), QStringLiteral("http://127.0.0.1:11434/v1"));
        QTest::keyClick(a.section->addressField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(a.stored().baseUrl, QStringLiteral("http://127.0.0.1:11434/v1"), kSettingsAiWaitMs);
        QVERIFY(!a.section->addressErrorLabel()->isVisible());
    }

    // The key: a space is refused and nothing stored; a cleared field asks for a key; a paste
    // is trimmed; Save stores it; the field masks with "•".
    void keyField()
    {
        AiWorld a;
        a.show();
        QLineEdit *field = a.section->keyField();
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // 0x2022 is the code point of "•". The field is passed along so that a style set for this
        // widget can give the answer, not just the application's style.
        QCOMPARE(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field), 0x2022);
        a.type(field, QStringLiteral("sk abc"));
        QCOMPARE(a.section->keyErrorText(), QStringLiteral("Key 里有空格或换行 —— 检查一下粘贴"));
        // Called directly, so the refusal has to come from saving itself and not merely from a
        // disabled button.
        a.section->saveKey();
        QTest::qWait(20);
        QVERIFY(!a.key());
        // One character typed and removed leaves the field empty after an edit, which is what
        // brings up the request for a key.
        a.type(field, QStringLiteral("x"));
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(a.section->keyErrorText(), QStringLiteral("请先填入 Key"));

        QGuiApplication::clipboard()->setText(QStringLiteral(" sk-abc "));
        a.section->pasteKey();
        QCOMPARE(field->text(), QStringLiteral("sk-abc"));
        QVERIFY(a.section->keyErrorText().isEmpty());
        // Pasting only fills the field. The store stays empty until Save is clicked below.
        QVERIFY(!a.key());
        a.section->keySaveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(a.key(), std::optional<QString>(QStringLiteral("sk-abc")), kSettingsAiWaitMs);
        QTRY_COMPARE(a.message(), QStringLiteral("Key 已保存"));
        QVERIFY(field->text().isEmpty());
        // The clear button depends on the section having learned of the stored key, so the scope
        // is flushed before each look. The inner parentheses keep the comma from splitting the
        // macro's argument.
        QTRY_VERIFY((a.settle(), a.find<QWidget>(QStringLiteral("ai-key-clear"))));
    }

    // Fetch with an unsaved valid key stores it first; an empty list is a notice; Test with a
    // typed model saves it first; a reply of reasoning only reads as such.
    void fetchAndTest()
    {
        AiWorld a;
        AiSettings settings;
        settings.baseUrl = a.provider.baseV1();
        a.store(settings);
        a.show();
        // The answer is scripted before the click, since the request may go out as soon as the
        // button is pressed.
        a.provider.answerModels(PeerReply::json(R"({"data":[]})"));
        a.type(a.section->keyField(), QStringLiteral("sk-fresh"));
        QTRY_VERIFY(a.section->fetchButton()->isEnabled());
        QVERIFY(!a.section->testButton()->isEnabled()); // no model yet
        a.section->fetchButton()->click();
        // The click makes the section busy at once, as closedWhileStalled() checks, so this wait
        // cannot pass before the fetch has begun.
        QTRY_VERIFY_WITH_TIMEOUT(!a.section->isBusy(), kSettingsAiWaitMs);
        // Compared without polling: the key must already be stored by the time the fetch is over.
        QCOMPARE(a.key(), std::optional<QString>(QStringLiteral("sk-fresh")));
        QTRY_VERIFY(a.find<QLabel>(QStringLiteral("ai-models-error")));
        QCOMPARE(a.find<QLabel>(QStringLiteral("ai-models-error"))->text(),
                 QStringLiteral("这个服务地址没有模型列表，手动填模型名即可"));

        a.provider.answerModels(PeerReply::json(R"({"data":[{"id":"gpt-a"},{"id":"gpt-b"}]})"));
        a.section->fetchButton()->click();
        // The option count is part of the condition because the earlier fetch left an empty list;
        // being idle alone would not prove that the new one has been drawn.
        QTRY_VERIFY_WITH_TIMEOUT(!a.section->isBusy() && a.section->modelOptionKeys().size() == 2, kSettingsAiWaitMs);
        QCOMPARE(a.section->modelOptionKeys(), QStringList({"ai-model-option-gpt-a", "ai-model-option-gpt-b"}));
        QVERIFY(a.stored().model.isEmpty()); // fetching never saves the model
        // The arrow button beside Fetch opens the entry list.
        auto *toggle = a.find<QAbstractButton>(QStringLiteral("ai-model-toggle"));
        QVERIFY(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(a.section->modelField()->view()->isVisible());
        // An open popup grabs the input, so it is closed before the test goes on with the field.
        a.section->modelField()->hidePopup();

        // Sets the text without picking an entry, as if the name had been typed. Nothing is saved
        // yet; the Test button below does that.
        a.section->modelField()->setEditText(QStringLiteral("gpt-b"));
        QTRY_VERIFY(a.section->testButton()->isEnabled());
        // The content is empty and only reasoning_content has text, which must still count as a
        // working connection.
        a.provider.answerChat(PeerReply::json(
            R"({"choices":[{"message":{"role":"assistant","content":"","reasoning_content":"thinking"}}]})"));
        a.section->testButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!a.section->isBusy() && a.find<QLabel>(QStringLiteral("ai-test-ok")), kSettingsAiWaitMs);
        QCOMPARE(a.stored().model, QStringLiteral("gpt-b"));
        QVERIFY(a.find<QLabel>(QStringLiteral("ai-test-ok"))->text().startsWith(QStringLiteral("连接正常（这次只回了思考")));
    }

    // A stored limit above 1000 puts the slider at its end while the label tells the number;
    // moving it stores a multiple of 50.
    void dailyLimit()
    {
        AiWorld a;
        AiSettings settings;
        settings.dailyCallLimit = 1500;
        a.store(settings);
        a.show();
        QTRY_COMPARE(a.section->limitLabelText(), QStringLiteral("1500"));
        // The slider counts in steps of 50. A stored 1500 would be step 30, beyond the last step
        // 20, so the slider stands at 20 * 50 = 1000.
        QCOMPARE(a.section->limitSlider()->value() * 50, 1000);
        // Step 7 must be stored as 7 * 50 = 350, replacing the 1500 that lay outside the slider's
        // range.
        a.section->limitSlider()->setValue(7);
        QTRY_COMPARE_WITH_TIMEOUT(a.stored().dailyCallLimit, 350, kSettingsAiWaitMs);
        QCOMPARE(a.stored().dailyCallLimit % 50, 0);
    }

    // The channel card: a failing state is unavailable and neutral, and offers the switch to
    // the own key while the channel is in use; an action's text is shown, a second press while
    // it runs does nothing; the source switch says where it went.
    void channelCard()
    {
        auto transport = std::make_shared<FakeTransport>();
        transport->stateFails = true;
        AiWorld a(transport);
        a.show();
        QVERIFY(a.find<QWidget>(QStringLiteral("ai-source-managed")));
        AiChannelCard *card = a.section->channelCard();
        // The transport threw, yet the card has a state: the failure is turned into one that is
        // not ready, so an optional without a value still means that nothing has come back.
        QTRY_VERIFY(card->state().has_value());
        QVERIFY(!card->state()->ready);
        QVERIFY(card->tone() == AiChannelTone::neutral);
        QCOMPARE(card->detailText(), QStringLiteral("暂不可用"));
        QTRY_VERIFY((a.settle(), a.find<QWidget>(QStringLiteral("ai-switch-to-byok"))->isVisible()));
        QVERIFY(a.find<QWidget>(QStringLiteral("ai-source-in-use-channel"))->isVisible());

        a.section->switchSource(AiSource::byok);
        QTRY_COMPARE_WITH_TIMEOUT(a.message(), QStringLiteral("已切换到「自己的 AI」"), kSettingsAiWaitMs);
        QCOMPARE(a.stored().aiSource, AiSource::byok);
        // The channel still fails at this point. The offer disappears because the own key is now
        // the source in use, not because the channel recovered.
        QTRY_VERIFY((a.settle(), !a.find<QWidget>(QStringLiteral("ai-switch-to-byok"))->isVisible()));
        a.section->switchSource(AiSource::managed);
        QTRY_COMPARE_WITH_TIMEOUT(a.message(), QStringLiteral("已切换到通道"), kSettingsAiWaitMs);

        // A state with an action; the card loads again for a new transport.
        auto ready = std::make_shared<FakeTransport>();
        ready->channel.ready = true;
        ready->channel.tone = AiChannelTone::positive;
        ready->channel.message = QStringLiteral("All good");
        // The action captures these copies and not the transport. The transport holds the action,
        // so capturing its shared pointer would form a cycle that never frees it.
        auto done = ready->actionDone;
        auto runs = std::make_shared<int>(0);
        ready->channel.action = AiChannelAction{QStringLiteral("Top up"), [done, runs](QWidget *) -> QCoro::Task<std::optional<QString>> {
                                                    ++*runs;
                                                    // The captures belong to the lambda object, not to
                                                    // the coroutine frame. They are used before the
                                                    // first suspension, and after resuming only locals
                                                    // are touched, so the coroutine does not need the
                                                    // lambda to live on while it waits.
                                                    auto waiting = done.future();
                                                    std::optional<QString> text = co_await waiting;
                                                    co_return text;
                                                }};
        card->setTransport(ready);
        QTRY_VERIFY(card->state() && card->state()->ready);
        QCOMPARE(card->detailText(), QStringLiteral("All good"));
        QCOMPARE(card->chipText(), QStringLiteral("可用"));
        QVERIFY(card->actionButton()->isVisible());
        card->actionButton()->click();
        // Checked right after the click with no event loop in between: the card must be marked as
        // running before the action first suspends.
        QVERIFY(card->isRunning() && !card->actionButton()->isEnabled());
        // Goes past the disabled button, so it is runAction() itself that has to ignore a second
        // start. The counter stays at 1.
        card->runAction();
        QCOMPARE(*runs, 1);
        auto completing = ready->actionDone;
        completing.complete(QStringLiteral("Opened the top-up page"));
        QTRY_VERIFY(!card->isRunning());
        QTRY_COMPARE(a.message(), QStringLiteral("Opened the top-up page"));
    }

    // A section closed while the provider stalls: no crash, nothing late.
    void closedWhileStalled()
    {
        AiWorld a;
        AiSettings settings;
        settings.baseUrl = a.provider.baseV1();
        a.store(settings);
        // Stored directly and before show(), so that Fetch becomes available without typing or
        // saving a key.
        syncWait(a.keys->write(AiApiKeyStore::entryKey, QStringLiteral("sk-stored")), kSettingsAiWaitMs);
        a.show();
        a.provider.answerModels(PeerReply::stalledBody());
        QTRY_VERIFY((a.settle(), a.section->fetchButton()->isEnabled()));
        a.section->fetchButton()->click();
        QVERIFY(a.section->isBusy());
        // Waits until the request has reached the provider. Deleting the section earlier could end
        // the fetch before it was ever stalled.
        QTRY_VERIFY(a.provider.peer.requests().size() >= 1);
        // From here on the section pointer must not be used; message() below goes through the
        // window only.
        delete a.section;
        QTest::qWait(50);
        QVERIFY(a.message().isEmpty());
    }
};

// The application object comes first because widgets cannot be created without it, and as the
// earlier local it outlives the test object.
LETTRA_TEST_CUSTOM_MAIN(tst_settings_ai)
{
    QApplication app(argc, argv);
    TestSettingsAi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_ai.moc"
