// Which language each text is shown in. A text whose both forms exist follows the language the
// user chose; a text that exists in Chinese only reads the same in both interfaces. Each row
// reads the text where the interface gets it, with the application view set to the language.
#include "entry_world.h"

#include "account/account_copy.h"
#include "app.h"
#include "core/model/instance_capabilities.h"
#include "core/notify/freedesktop_notification_client.h"
#include "core/promo/ui/github_star_card.h"
#include "core/util/time_utils.h"
#include "core/error/outcome.h"
#include "data/repositories/send_repository.h"
#include "features/ai/ai_run.h"
#include "features/ai/mail_action.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/outbox/outbox_status.h"
#include "features/startup/ui/startup_failure_screen.h"
#include "features/ai/ui/ai_panel_header.h"
#include "features/attachment/viewers/ui/pdf_viewer_screen.h"
#include "features/compose/ai/ui/ai_draft_sheet.h"
#include "features/compose/ai/ui/ai_preflight_sheet.h"
#include "features/compose/compose_attachments.h"
#include "features/compose/editor/ui/mail_image_embed.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/sections/ai_settings_section.h"
#include "features/settings/ui/settings_screen.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/wait.h"
#include "providers/settings_providers.h"
#include "support/lettra_test_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace {

// Upper bound in milliseconds for the two waits in this file: storing the language in Interface,
// and the connection test of the add-instance row.
constexpr int kLanguagesWaitMs = 20000;

// The application view in a window, with the language chosen in the settings.
struct Interface {
    // Held by reference, so the world has to outlive this object. Rows reach the clock, the fake
    // server and the navigation through it.
    EntryWorld &world;
    QWidget *window = nullptr;
    MailApp *app = nullptr;

    // The order matters: the language is stored and the scope flushed before MailApp is built, so
    // the application view is created with the choice already made. The window is handed to the
    // world before the app is put in it.
    Interface(EntryWorld &w, const QString &language) : world(w)
    {
        syncWait(w.scope->read(localeProvider.notifier)->set(language), kLanguagesWaitMs);
        w.scope->flush();
        window = new QWidget();
        w.host(window, QSize(900, 640));
        app = new MailApp(nullptr, window);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(app);
    }
    // Asks the application view itself, not the constructor's argument, so a setting that never
    // reached the view shows up as a mismatch.
    bool chinese() const { return localizationsOf(app).isChinese(); }
    // Shows `widget` inside the application view.
    template<typename W>
    W *show(W *widget)
    {
        // Changing the parent hides a widget in Qt, so show() has to come after it. From here on
        // the application view owns the widget, and rows never delete what they create.
        widget->setParent(app);
        widget->show();
        // Lets events queued by the new parent and by showing run before the row reads any text.
        QCoreApplication::processEvents();
        return widget;
    }
};

// The text of the first label under `root` named `name`.
QString labelText(QWidget *root, const QString &name)
{
    auto *label = root->findChild<QLabel *>(name);
    // A missing label yields a marker carrying its name, so the comparison fails with a readable
    // value instead of dereferencing null.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// Which of the two forms a page shows in its labels (both, or none, say so).
QString formShown(QWidget *root, const QString &english, const QString &chinese)
{
    QCoreApplication::processEvents();
    bool en = false;
    bool zh = false;
    // Matches the whole text of a label, and counts hidden labels too, since findChildren does not
    // look at visibility.
    for (QLabel *label : root->findChildren<QLabel *>()) {
        en = en || label->text() == english;
        zh = zh || label->text() == chinese;
    }
    // Equal flags mean the page shows both forms or neither. With only the Chinese label present,
    // en is false and zh is true, so the Chinese form is returned.
    if (en == zh)
        return en ? QStringLiteral("<both>") : QStringLiteral("<none>");
    return en ? english : chinese;
}

struct Row {
    const char *text;
    // Checked against the two texts below: "zh" needs them equal, "both" needs them different.
    const char *rule; // "both": the language setting decides; "zh": Chinese in both languages
    QString english;  // what the English interface shows
    QString chinese;  // what the Chinese interface shows
    // Gets the text from the real code. It runs once per language, each time with a fresh
    // Interface, and may show widgets inside it.
    std::function<QString(Interface &)> shown;
};

// Built on the first call and kept for the whole run, so an index handed out by the data function
// still names the same row when the test looks it up.
const std::vector<Row> &rows()
{
    static const std::vector<Row> table{
        {"compose attachment count", "both", "3 attachments", "3 个附件",
         [](Interface &ui) { return ComposeAttachments::countText(3, ui.chinese()); }},
        {"mail attachments heading", "zh", "3 个附件", "3 个附件",
         [](Interface &) { return detailAttachmentsHeading(3); }},
        {"PDF page count", "zh", "1 页", "1 页", [](Interface &) { return PdfViewerScreen::pageCountText(1); }},
        {"relative time, under a minute", "zh", "刚刚", "刚刚",
         [](Interface &ui) { return TimeUtils::fromNow(ui.world.clock.nowUtc().addSecs(-20), ui.world.clock); }},
        {"relative time, minutes", "zh", "14 分钟前", "14 分钟前",
         [](Interface &ui) { return TimeUtils::fromNow(ui.world.clock.nowUtc().addSecs(-14 * 60), ui.world.clock); }},
        {"editor's remote image hint", "zh", "点按加载", "点按加载",
         [](Interface &) { return MailImageRenderer::loadHint; }},
        {"pre-send check sheet", "zh", "发送前检查", "发送前检查",
         [](Interface &ui) {
             auto *sheet = ui.show(new AiPreflightSheet(AiPreflightSheet::Inputs{}));
             return sheet->findChild<AiPanelHeader *>()->title();
         }},
        {"AI draft sheet", "zh", "生成", "生成",
         [](Interface &ui) {
             auto *sheet = ui.show(new AiDraftSheet(AiDraftSheet::Inputs{}));
             return sheet->findChild<QPushButton *>(QStringLiteral("draft-generate"))->text();
         }},
        {"AI error: empty answer", "zh", "AI 没有返回内容，请重试", "AI 没有返回内容，请重试",
         [](Interface &) { return AiRun::emptyAnswerMessage; }},
        {"diagnostics capability value", "zh", "未探测", "未探测",
         [](Interface &) { return InstanceCapabilities().toDiagnosticRows().first().second; }},
        {"add-instance connection rows", "zh", "发信", "发信",
         [](Interface &ui) {
             auto *page = ui.show(new AddInstanceSection({}, [] {}, ui.world.navigation()));
             page->addressField()->setText(ui.world.server.apiBase());
             // The answer arrives asynchronously. qWaitFor keeps the event loop turning until the
             // page has a config, and a timeout returns a marker that matches neither expected
             // text.
             page->testButton()->click();
             if (!QTest::qWaitFor([&] { return page->config().has_value(); }, kLanguagesWaitMs))
                 return QStringLiteral("<no answer>");
             // Several labels may share this name; findChild returns one, and that one is expected
             // to be the sending row.
             return labelText(page, QStringLiteral("add-instance-row-label"));
         }},
        {"sign-in session note", "zh", "同一账号最多保留 10 个登录会话，多设备登录会互相顶掉最旧的那个。",
         "同一账号最多保留 10 个登录会话，多设备登录会互相顶掉最旧的那个。",
         [](Interface &ui) {
             auto *page = ui.show(new LoginScreen(QStringLiteral("p1"), ui.world.navigation()));
             return labelText(page, QStringLiteral("loginSessionNote"));
         }},
        {"notification's open action", "both", "Open", "打开",
         [](Interface &) { return FreedesktopNotificationClient::openActionLabel(); }},
        {"star card button", "both", "Star on GitHub", "去 GitHub 点个 Star",
         [](Interface &ui) {
             // Made before it has a window, as the pages that hold it do.
             auto *card = new GithubStarCard([] {});
             // The text is read only after show() has given the card its parent, so the card has
             // to pick up the language at that point, not just when constructed.
             return ui.show(card)->button()->text();
         }},
        {"settings header", "both", "Settings", "设置",
         [](Interface &ui) {
             auto *page = ui.show(new SettingsScreen(ui.world.navigation()));
             page->resize(1100, 640);
             return formShown(page, QStringLiteral("Settings"), QStringLiteral("设置"));
         }},
        {"AI settings section", "both", "Provider", "服务商",
         [](Interface &ui) {
             auto *section = ui.show(new AiSettingsSection());
             return formShown(section, QStringLiteral("Provider"), QStringLiteral("服务商"));
         }},
        {"account page texts", "both", "The account service is temporarily unavailable — try again later",
         "账号服务暂时不可用，稍后再试",
         [](Interface &) { return tavrin::AccountCopy::forLocale(QLocale()).serviceUnavailable(); }},
        {"toast of an answer cut after the request went out", "both",
         "The connection closed before the answer came — the server may have done it", "连接在答复前断开，服务端可能已经执行",
         [](Interface &ui) { return failureText(std::make_exception_ptr(AnswerCutException()), ui.chinese()); }},
        {"toast of no network", "zh", "网络不可用", "网络不可用",
         [](Interface &ui) { return failureText(std::make_exception_ptr(NetworkException()), ui.chinese()); }},
        {"outbox reason of a cut answer", "both",
         "Reason: 请求超时；The connection closed before the answer came — the server may have done it",
         "失败原因：请求超时；连接在答复前断开，服务端可能已经执行",
         [](Interface &ui) {
             // Joins a Chinese timeout text with the default text of a cut answer. In English the
             // prefix and the second part change, while 请求超时； stays as it was recorded.
             return OutboxTexts::reason(QStringLiteral("请求超时；") + AnswerCutException::defaultMessage(), ui.chinese());
         }},
        {"outbox reason of a full disk", "both", "Reason: The disk is full — the Outbox can't record this send",
         "失败原因：磁盘空间已满，发件箱没法记下这次发送",
         [](Interface &ui) { return OutboxTexts::reason(SendRepository::diskFullText(), ui.chinese()); }},
        {"mail list not read yet", "both", "Loading…", "加载中…",
         [](Interface &ui) {
             auto *view = ui.show(new MailListView());
             MailListViewState state;
             state.loading = true;
             // Set together with loading, so the row also proves that an unread list shows the
             // loading text and not "No mail".
             state.emptyText = QStringLiteral("No mail");
             view->setState(state);
             view->resize(480, 600);
             QCoreApplication::processEvents();
             return view->statusTitle();
         }},
        {"start-up failure title", "zh", "启动失败", "启动失败",
         [](Interface &ui) {
             auto *screen = ui.show(new StartupFailureScreen());
             // The English form is searched for as well, so a translated title would come back as
             // "Start-up failed" and break this Chinese-only row.
             return formShown(screen, QStringLiteral("Start-up failed"), QStringLiteral("启动失败"));
         }},
    };
    return table;
}

} // namespace

class TestLanguages : public QObject {
    Q_OBJECT

private slots:
    // Runs after each data row. The default QLocale is process-wide and the account page row reads
    // it through QLocale(), so a language left behind could decide the text of a later row.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Every text in the English and in the Chinese interface, as its rule says.
    void textFollowsItsRule_data()
    {
        // Only the index travels through the test data; the Row, with its function, is looked up
        // again in the test.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("language");
        for (int i = 0; i < int(rows().size()); ++i) {
            const Row &row = rows()[size_t(i)];
            // Each table entry becomes two data rows, tagged for example "PDF page count (zh) in
            // en".
            for (const char *language : {"en", "zh"})
                QTest::addRow("%s (%s) in %s", row.text, row.rule, language) << i << QString::fromLatin1(language);
        }
    }

    void textFollowsItsRule()
    {
        QFETCH(int, row);
        QFETCH(QString, language);
        const Row &text = rows()[size_t(row)];
        // A Chinese-only text reads the same in both interfaces; one with both forms differs.
        QCOMPARE(text.english == text.chinese, QByteArray(text.rule) == "zh");
        // A new world for each data row, so no stored language carries over. It is declared before
        // the Interface, which refers to it, and is therefore destroyed after it.
        EntryWorld w;
        Interface ui(w, language);
        // Checked before any text is read, so a language that was not applied fails here and not
        // as a wrong translation.
        QCOMPARE(ui.chinese(), language == u"zh");
        QCOMPARE(text.shown(ui), language == u"zh" ? text.chinese : text.english);
    }
};

LETTRA_TEST_MAIN(tst_languages, TestLanguages)
#include "tst_languages.moc"
