// A new user's whole first session in the real main window: the host's window with the
// application module started in it as the program starts it, driven only by key presses and
// mouse clicks on the widgets a person uses and by Qt's own file dialog. The peers are played
// by the test: the fake orvale server, a web server for remote images and a desktop
// notification server on a private session bus. The one seam is the fake clock handed to the
// application scope, so polling and the outbox move without waiting.
//
// The steps run in order and build on each other: first start, add the instance, sign in,
// read a mail with remote images and allow them, write a mail with a file from disk and send
// it with Ctrl+Enter, reply and close the reply, reopen it from the drafts (its text on
// screen in the first frame), forward a mail with two files and send it with both, walk a
// narrow window back from an opened mail, see the first new mail after the first sync
// announced, open a 2 MB mail and switch the theme while it is open, send a mail while the
// instance is unreachable and see it go out once when it is back, set up an AI of one's own
// and forward the mail with two files as its suggestion proposes (the files go with it), and
// close the window where no notification area exists: the client quits.

#include "main.h"

#include "core/storage/secure_storage.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/ui/attachment_chips.h"
#include "features/compose/ui/compose_entry.h"
#include "features/compose/ui/compose_screen.h"
#include "features/attachment/viewers/ui/text_viewer_screen.h"
#include "features/compose/ui/drafts_screen.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/mail_list/ui/mail_list_screen.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/starred/ui/starred_screen.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/sections/ai_settings_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "features/settings/ui/settings_screen.h"
#include "placement_memory.h"
#include "platform/async/clock.h"
#include "platform/stores/secure_store.h"
#include "platform/ui/engine_view.h"
#include "providers/core_providers.h"
#include "support/fake_orvale/fake_orvale.h"
#include "support/fake_orvale/fake_orvale_seed.h"
#include "support/fake_ai_provider.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "support/fresh_home.h"
#include "support/lettra_test_main.h"
#include "support/test_images.h"
#include "support/test_peer.h"
#include "support/scroll_bar_thumb.h"
#include "support/ui_walk.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTest>
#include <QToolButton>
#include <QMenu>
#include <QVariantMap>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <memory>

namespace {
constexpr int kWindowWalkWaitMs = 60000;

// What a desktop's notification daemon offers, recording every notification.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notified {
        QString appName;
        QString summary;
        QString body;
    };
    QList<Notified> notified;
    uint nextId = 1;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    QStringList GetServerInformation() { return {QStringLiteral("walk"), QStringLiteral("test"), QStringLiteral("1")}; }
    uint Notify(const QString &appName, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        notified << Notified{appName, summary, body};
        return replaces != 0 ? replaces : nextId++;
    }
    void CloseNotification(uint) {}
};

// The process's surroundings, made before the application object: a home of its own (database,
// preferences, placement), a private session bus, and the add-on's service at a closed local
// port so that nothing leaves this machine.
struct WalkEnvironment {
    QByteArray home;
    QByteArray busAddress;
    long busPid = 0;

    WalkEnvironment()
    {
        char pattern[] = "/tmp/lettra-walk-XXXXXX";
        if (!mkdtemp(pattern))
            qFatal("no temporary folder");
        home = pattern;
        pointHomeAt(home);
        // The walk's pictures come from the image peer itself, not through the add-on's proxy.
        qputenv("TAVRIN_PRO_PROXY_HOST", "off");
        qunsetenv(MainWindow::smokeMinimizeVariable);
        // A session bus of our own; its notification server is the test's.
        if (FILE *daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r")) {
            char line[512] = {};
            if (fgets(line, sizeof line, daemon))
                busAddress = QByteArray(line).trimmed();
            if (fgets(line, sizeof line, daemon))
                busPid = std::atol(line);
            pclose(daemon);
        }
        if (!busAddress.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress);
    }
    ~WalkEnvironment()
    {
        if (busPid > 0)
            ::kill(pid_t(busPid), SIGTERM);
        QDir(QString::fromLocal8Bit(home)).removeRecursively();
    }
};
WalkEnvironment *environment = nullptr;

QString sentFileText() { return QStringLiteral("Minutes of the walk\n"); }
QString secondEmail() { return QStringLiteral("mei@second.test"); }
// The two files of the mail the walk forwards.
QByteArray planBytes() { return QByteArrayLiteral("%PDF-1.4 the plan for the trip\n"); }
QByteArray photoBytes() { return pngBytes(); }
// Watches the frames a mail body draws: whether one showed `start` while `end` had not come yet.
class BodyFrameWatch : public QObject {
public:
    BodyFrameWatch(QString start, QString end) : _start(std::move(start)), _end(std::move(end))
    {
        qApp->installEventFilter(this);
    }
    bool startDrawnBeforeEnd() const { return _startBeforeEnd; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || _startBeforeEnd)
            return false;
        if (auto *view = qobject_cast<HtmlBodyView *>(watched->parent()); view && watched == view->viewport())
            _startBeforeEnd = !view->document()->find(_start).isNull() && view->document()->find(_end).isNull();
        return false;
    }

private:
    QString _start;
    QString _end;
    bool _startBeforeEnd = false;
};

// What the AI suggests for the mail with two files: forward it, with a note for the recipient.
QString forwardNote() { return QStringLiteral("Kim, here are the plan and the photo for the trip."); }
QString forwardSuggestion()
{
    return QStringLiteral(R"({"summary":"The plan and a photo of the trip","points":["Two files"],)"
                          R"("actions":[{"action":"forward","reason":"Kim plans the trip"},{"action":"none","reason":"-"}],)"
                          R"("forwardNote":"%1"})")
        .arg(forwardNote());
}
} // namespace

class TestWindowWalk : public QObject {
    Q_OBJECT

    FakeClock _clock;
    FakeOrvaleServer _server;
    FakeDemoAccount _demo;
    FakeOrvaleServer _secondServer;
    TestPeer _images;
    NotificationServer _notifications;
    FakeAiProvider _ai;
    qint64 _picturesMail = 0;
    qint64 _filesMail = 0;
    QString _filePath;
    std::unique_ptr<WindowStateStore> _placementStore;
    std::unique_ptr<PlacementMemory> _placement;
    std::unique_ptr<MainWindow> _window;
    EngineView *_engine = nullptr;

    // A mail to the demo user's own mailbox from `name` <`sender`> (body and time set by the
    // caller), to add to the server.
    FakeOrvale::Mail inboxMail(const QString &sender, const QString &name, const QString &subject)
    {
        FakeOrvale::Mail mail;
        mail.userId = _demo.userId;
        mail.accountId = _server.orvale().accounts(_demo.userId).first().accountId;
        mail.sendEmail = sender;
        mail.name = name;
        mail.toEmail = _demo.email;
        mail.subject = subject;
        return mail;
    }

    // One step of time: the scheduler's tick, then the work it started.
    void settle()
    {
        _clock.advance(1000);
        QCoreApplication::processEvents();
    }
    template<typename T = QWidget>
    T *shown(const QString &name = {}) const
    {
        for (T *widget : _window->findChildren<T *>(name)) {
            if (widget->isVisible())
                return widget;
        }
        return nullptr;
    }
    MailListScreen *mailList() const { return shown<MailListScreen>(); }
    // The list on screen: the Inbox's, a mailbox's or the Starred page's.
    MailListView *shownList() const { return shown<MailListView>(); }
    // Where a person can click the widget: laid out, and on top at its centre (a widget whose
    // layout has not run yet has no size, and the click would land on what is under it).
    static bool reachable(QWidget *widget)
    {
        if (!widget || !widget->isVisible() || widget->rect().isEmpty())
            return false;
        if (widget->isWindow())
            return true;
        QWidget *top = widget->window();
        QWidget *at = top->childAt(widget->mapTo(top, widget->rect().center()));
        return at == widget || widget->isAncestorOf(at);
    }
    // Scrolls the page holding the widget until it is in view, as a person scrolls to it.
    static void scrollTo(QWidget *widget)
    {
        for (QWidget *up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(up)) {
                area->ensureWidgetVisible(widget);
                return;
            }
        }
    }
    void click(QWidget *widget)
    {
        QPointer<QWidget> target(widget);
        QVERIFY(target);
        QTRY_VERIFY_WITH_TIMEOUT(reachable(target), kWindowWalkWaitMs);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    }
    // The row of the mail in the list shown, or -1.
    int rowOf(qint64 emailId) const
    {
        MailListView *list = shownList();
        if (!list)
            return -1;
        QAbstractItemModel *model = list->model();
        const QString suffix = QLatin1Char('#') + QString::number(emailId);
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(MailListModel::MailRefRole).toString().endsWith(suffix))
                return row;
        }
        return -1;
    }
    void openMailInList(qint64 emailId)
    {
        QTRY_VERIFY_WITH_TIMEOUT((settle(), rowOf(emailId) >= 0), kWindowWalkWaitMs);
        QAbstractItemView *rows = shownList()->listView();
        const QRect place = rows->visualRect(shownList()->model()->index(rowOf(emailId), 0));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
    }
    // The window has the keyboard, as on a desktop after a dialog closed.
    void activate()
    {
        QApplication::setActiveWindow(_window.get());
        // Best effort: offscreen, a window is not always reported active again after a dialog
        // closed; the keys that follow go to the focused widget either way.
        std::ignore = QTest::qWaitForWindowActive(_window.get());
    }
    // A key press as the keyboard delivers it: to the focused widget, else the window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == _window.get() ? focus : _window.get(), key, modifiers);
    }
    ComposeScreen *composePage() const { return ComposeScreen::shownIn(_window.get()); }
    DeltaTextEdit *composeBody() const
    {
        ComposeScreen *page = composePage();
        return page ? page->findChild<DeltaTextEdit *>() : nullptr;
    }

    // A forward page of the mail with two files: both files as chips, fetched.
    void expectTheTwoFileChips(ComposeScreen *page)
    {
        auto *chips = page->findChild<AttachmentChips *>();
        QVERIFY(chips);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), chips->isVisible() && chips->chips().size() == 2 && page->state().forwarded.isEmpty()),
                                 kWindowWalkWaitMs);
        QStringList names;
        for (QFrame *chip : chips->chips())
            names << chip->objectName();
        QCOMPARE(names, (QStringList{QStringLiteral("attachment-chip-plan.pdf"), QStringLiteral("attachment-chip-photo.png")}));
    }
    // The mails the server was asked to send to `recipient`.
    QList<QJsonObject> sendsTo(const QString &recipient)
    {
        QList<QJsonObject> found;
        for (const FakeHttpRequest &request : _server.orvale().requestsTo(QStringLiteral("/email/send"))) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value(QStringLiteral("receiveEmail")).toArray().contains(recipient))
                found << body;
        }
        return found;
    }
    // Send on the page (past the pre-send check): the server gets one mail to `recipient` with
    // both files, byte for byte, and the page closes. The outbox holds it for the send delay, on
    // the fake clock.
    void sendAndExpectTheTwoFiles(ComposeScreen *page, const QString &recipient)
    {
        const auto sendsOf = [&] { return sendsTo(recipient); };
        click(page->findChild<QAbstractButton *>(QStringLiteral("compose-send")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composePage() == nullptr
                                                || shown<QAbstractButton>(QStringLiteral("preflight-send")) != nullptr),
                                 kWindowWalkWaitMs);
        if (QAbstractButton *go = shown<QAbstractButton>(QStringLiteral("preflight-send")))
            click(go);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !sendsOf().isEmpty()), 3 * kWindowWalkWaitMs);
        for (int i = 0; i < 5; ++i)
            settle();
        QCOMPARE(sendsOf().size(), 1);
        QMap<QString, QByteArray> files;
        for (const QJsonValue &value : sendsOf().first().value(QStringLiteral("attachments")).toArray()) {
            const QJsonObject file = value.toObject();
            files.insert(file.value(QStringLiteral("filename")).toString(),
                         QByteArray::fromBase64(file.value(QStringLiteral("content")).toString().toLatin1()));
        }
        QCOMPARE(files.keys(), (QStringList{QStringLiteral("photo.png"), QStringLiteral("plan.pdf")}));
        QCOMPARE(files.value(QStringLiteral("plan.pdf")), planBytes());
        QCOMPARE(files.value(QStringLiteral("photo.png")), photoBytes());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composePage() == nullptr), kWindowWalkWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(environment && !environment->busAddress.isEmpty(), "dbus-daemon did not start");
        overrideSecureStorage(std::make_shared<MemorySecureStore>());

        _demo = seedDemoInstance(_server.orvale(), 30);
        QVERIFY(_server.start());
        // A second instance with a user and mailbox of its own.
        const qint64 secondUser = _secondServer.orvale().addUser(secondEmail(), QStringLiteral("second1234"));
        _secondServer.orvale().addAccount(secondUser, secondEmail());
        QVERIFY(_secondServer.start());
        // The newest mail shows a picture from the web.
        _images.route(QStringLiteral("GET"), QStringLiteral("/pic.png"), PeerReply::text(pngBytes(), 200, "image/png"));
        FakeOrvale &orvale = _server.orvale();
        QDateTime newest;
        for (const FakeOrvale::Mail &mail : orvale.mails())
            newest = std::max(newest, mail.createTime);
        FakeOrvale::Mail pictures =
            inboxMail(QStringLiteral("ann@example.net"), QStringLiteral("Ann"), QStringLiteral("Pictures from the trip"));
        // Named by another host than the instance's (resources on the instance's own host are
        // not remote and load at once); the peer still answers on 127.0.0.1.
        pictures.content = QStringLiteral("<p>Look at this:</p><img src=\"http://localhost:%1/pic.png\" width=\"40\" height=\"40\">")
                               .arg(QUrl(_images.baseUrl()).port());
        pictures.text = QStringLiteral("Look at this:");
        pictures.createTime = newest.addSecs(60);
        _picturesMail = orvale.addMail(pictures);
        // A mail with two files, which the walk forwards.
        FakeOrvale::Mail files = pictures;
        files.subject = QStringLiteral("The plan and a photo");
        files.content = QStringLiteral("<p>Both files are attached.</p>");
        files.text = QStringLiteral("Both files are attached.");
        files.createTime = newest.addSecs(30);
        orvale.putFile(QStringLiteral("att/plan.pdf"), planBytes(), "application/pdf");
        orvale.putFile(QStringLiteral("att/photo.png"), photoBytes(), "image/png");
        files.attachments = {
            FakeOrvale::Attachment{0, QStringLiteral("att/plan.pdf"), QStringLiteral("plan.pdf"), QStringLiteral("application/pdf"),
                                   qint64(planBytes().size())},
            FakeOrvale::Attachment{0, QStringLiteral("att/photo.png"), QStringLiteral("photo.png"), QStringLiteral("image/png"),
                                   qint64(photoBytes().size())},
        };
        _filesMail = orvale.addMail(files);

        _filePath = QDir(QString::fromLocal8Bit(environment->home)).filePath(QStringLiteral("minutes.txt"));
        QFile file(_filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sentFileText().toUtf8());
        file.close();

        // The notification server on the private bus.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1(environment->busAddress),
                                                           QStringLiteral("walk-notifications"));
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &_notifications,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        // An AI provider of the user's own: the suggestion for a mail proposes forwarding it;
        // any other request (the connection test, the review before sending) gets a short text.
        _ai.peer.route(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), [](const PeerRequest &request) {
            const bool suggestion = request.body.contains("forwardNote");
            return FakeAiProvider::completionAsAsked(request, suggestion ? forwardSuggestion() : QStringLiteral("OK"));
        });
        _ai.answerModels(PeerReply::json(R"({"object":"list","data":[{"id":"walk-model","object":"model"}]})"));
    }

    void cleanupTestCase()
    {
        _window.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("walk-notifications"));
    }

    // The program's start: the window, hidden until the application's first frame, with its
    // placement memory; no notification area on this desktop.
    void firstStart()
    {
        _placementStore = WindowStateStore::createDefault();
        _placement = std::make_unique<PlacementMemory>(*_placementStore);
        _window = std::make_unique<MainWindow>(*_placement, HostLanguage::English, &_clock);
        _window->setTrayAvailability([] { return false; });
        _window->setStartMaximized(false);
        _window->resize(1280, 800);
        _engine = new EngineView();
        _window->setEngineView(_engine);
        AppMainOptions options;
        options.scopeOverrides.push_back(syncClockProvider.overrideWithValue(static_cast<Clock *>(&_clock)));
        appMain(_engine, std::move(options));
        QTRY_VERIFY_WITH_TIMEOUT(_window->isVisible(), kWindowWalkWaitMs);
        QApplication::setActiveWindow(_window.get());
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }

    // Without instances the client opens the settings; Instances, the add tile, the address,
    // Test, Add.
    void addTheInstance()
    {
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("settings-entry-instances")) != nullptr),
                                 kWindowWalkWaitMs);
        click(shown<QWidget>(QStringLiteral("settings-entry-instances")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<InstancesSection>() && shown<InstancesSection>()->addTile()), kWindowWalkWaitMs);
        click(shown<InstancesSection>()->addTile());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<AddInstanceSection>() != nullptr), kWindowWalkWaitMs);
        AddInstanceSection *add = shown<AddInstanceSection>();
        add->addressField()->setFocus();
        QTest::keyClicks(add->addressField(), _server.apiBase());
        click(add->testButton());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), add->addButton()->isEnabled()), kWindowWalkWaitMs);
        click(add->addButton());
    }

    void signIn()
    {
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<LoginScreen>() != nullptr), kWindowWalkWaitMs);
        LoginScreen *login = shown<LoginScreen>();
        login->emailField()->setFocus();
        QTest::keyClicks(login->emailField(), _demo.email);
        login->passwordField()->setFocus();
        QTest::keyClicks(login->passwordField(), _demo.password);
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<LoginScreen>() == nullptr), kWindowWalkWaitMs);
        // The inbox lists the mail (the first sync has run).
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("sidebar-inbox")) != nullptr), kWindowWalkWaitMs);
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), rowOf(_picturesMail) >= 0), kWindowWalkWaitMs);
    }

    // The mail's picture is blocked until "Show images"; then it is fetched from its server.
    void allowRemoteImages()
    {
        openMailInList(_picturesMail);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), reachable(shown<QAbstractButton>(QStringLiteral("banner-main-action")))), kWindowWalkWaitMs);
        QVERIFY(_images.requests().isEmpty());
        click(shown<QAbstractButton>(QStringLiteral("banner-main-action")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !_images.requests().isEmpty()), kWindowWalkWaitMs);
        QCOMPARE(_images.requests().first().path, QStringLiteral("/pic.png"));
    }

    // Ctrl+N, a recipient, a subject, a line; the paperclip, the file in Qt's file dialog; then
    // Ctrl+Enter in the body sends it, with the file, once the send delay has passed.
    void attachAFileAndSend()
    {
        activate();
        press(Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composeBody() != nullptr), kWindowWalkWaitMs);
        ComposeScreen *page = composePage();
        // The sidebar's Composing entry lists the new page before anything is typed (it has no
        // draft row yet), never "No pages being edited".
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown(QStringLiteral("sidebarComposeHeader")) != nullptr), kWindowWalkWaitMs);
        if (!shown(QStringLiteral("sidebarComposeUnsaved")) && !shown(QStringLiteral("sidebarComposeHint")))
            click(shown(QStringLiteral("sidebarComposeHeader")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown(QStringLiteral("sidebarComposeUnsaved")) != nullptr), kWindowWalkWaitMs);
        QVERIFY(!shown(QStringLiteral("sidebarComposeHint")));
        auto *to = page->findChild<QLineEdit *>(QStringLiteral("recipient-input"));
        QVERIFY(to);
        to->setFocus();
        QTest::keyClicks(to, QStringLiteral("friend@example.net,"));
        auto *subject = page->findChild<QLineEdit *>(QStringLiteral("compose-subject"));
        QVERIFY(subject);
        click(subject);
        QTest::keyClicks(subject, QStringLiteral("Minutes"));
        DeltaTextEdit *body = composeBody();
        click(body->viewport());
        QTest::keyClicks(body, QStringLiteral("The minutes are attached."));

        click(page->findChild<QAbstractButton *>(QStringLiteral("ct-attach")));
        QTRY_VERIFY_WITH_TIMEOUT(shownFileDialog() != nullptr, kWindowWalkWaitMs);
        // The dialog opens in the folder the program was started from, which holds the file.
        QVERIFY(chooseInFileDialog(shownFileDialog(), QFileInfo(_filePath).fileName()));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), page->state().attachments.size() == 1), kWindowWalkWaitMs);
        QCOMPARE(page->state().attachments.first().path, _filePath);

        activate();
        body->setFocus();
        press(Qt::Key_Return, Qt::ControlModifier);
        // The check before sending finds nothing to remark; the mail goes.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QAbstractButton>(QStringLiteral("preflight-send")) != nullptr), kWindowWalkWaitMs);
        click(shown<QAbstractButton>(QStringLiteral("preflight-send")));
        // The outbox holds it for the send delay, counted by the database's own clock.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !_server.orvale().requestsTo(QStringLiteral("/email/send")).isEmpty()),
                                 3 * kWindowWalkWaitMs);
        const QByteArray sent = _server.orvale().requestsTo(QStringLiteral("/email/send")).first().body;
        QVERIFY(sent.contains("Minutes"));
        QVERIFY2(sent.contains(sentFileText().toUtf8().toBase64()), "the file's bytes went with the mail");
    }

    // Ctrl+R on the opened mail, a line, then the page's close button: the reply stays a draft.
    void replyAndClose()
    {
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composePage() == nullptr && rowOf(_picturesMail) >= 0), kWindowWalkWaitMs);
        openMailInList(_picturesMail);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("mail-detail-screen")) != nullptr), kWindowWalkWaitMs);
        activate();
        press(Qt::Key_R, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composeBody() != nullptr && composePage()->state().subject.contains(
                                                                              QStringLiteral("Pictures from the trip"))),
                                 kWindowWalkWaitMs);
        DeltaTextEdit *body = composeBody();
        click(body->viewport());
        QTest::keyClick(body, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(body, QStringLiteral("Lovely pictures, thank you"));
        click(composePage()->findChild<QAbstractButton *>(QStringLiteral("compose-close")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composePage() == nullptr), kWindowWalkWaitMs);
    }

    // The drafts page lists the reply; a click reopens it, and its text is on screen in the
    // first frame after the page has it, without a resize or a key press.
    void reopenTheDraft()
    {
        click(shown<QWidget>(QStringLiteral("sidebar-drafts")));
        DraftTile *tile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<DraftsScreen>() && !shown<DraftsScreen>()->tiles().isEmpty()), kWindowWalkWaitMs);
        for (DraftTile *candidate : shown<DraftsScreen>()->tiles()) {
            if (candidate->titleText().contains(QStringLiteral("Pictures from the trip")))
                tile = candidate;
        }
        QVERIFY(tile);
        click(tile);
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), composeBody() != nullptr &&
                                  composePage()->editorController()->plainText().contains(QStringLiteral("Lovely pictures"))),
                                 kWindowWalkWaitMs);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY2(inkPixels(onScreen(composeBody()->viewport())) > 40, "the reopened draft's text is not on screen");
        click(composePage()->findChild<QAbstractButton *>(QStringLiteral("compose-close")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composePage() == nullptr), kWindowWalkWaitMs);
    }

    // Forward on a mail with two files: the page starts with both as chips, fetched from the
    // server; a recipient, Send, and the server gets one mail carrying both files.
    void forwardKeepsTheAttachments()
    {
        const QString subjectText = QStringLiteral("The plan and a photo");
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), mailList() != nullptr), kWindowWalkWaitMs);
        openMailInList(_filesMail);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), reachable(shown<QAbstractButton>(QStringLiteral("detail-forward")))), kWindowWalkWaitMs);
        click(shown<QAbstractButton>(QStringLiteral("detail-forward")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composeBody() != nullptr && composePage()->state().subject == subjectText),
                                 kWindowWalkWaitMs);
        ComposeScreen *page = composePage();
        expectTheTwoFileChips(page);
        if (QTest::currentTestFailed())
            return;

        auto *to = page->findChild<QLineEdit *>(QStringLiteral("recipient-input"));
        click(to);
        const QString recipient = QStringLiteral("lee@example.net");
        QTest::keyClicks(to, recipient + QLatin1Char(','));
        sendAndExpectTheTwoFiles(page, recipient);
        if (QTest::currentTestFailed())
            return;
        // Back on the drafts page, where the step began (the forwarded mail stays open otherwise).
        click(shown<QWidget>(QStringLiteral("sidebar-drafts")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<DraftsScreen>() != nullptr), kWindowWalkWaitMs);
    }

    // A narrow window: an opened mail is a page of its own with a way back, by its back
    // arrow, by Esc and by Alt+Left.
    void narrowWindowWayBack()
    {
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), mailList() != nullptr), kWindowWalkWaitMs);
        _window->resize(560, 800);
        activate();
        const auto openAndLeave = [&](const std::function<void()> &leave) {
            QTRY_VERIFY_WITH_TIMEOUT((settle(), rowOf(_picturesMail) >= 0), kWindowWalkWaitMs);
            openMailInList(_picturesMail);
            QTRY_VERIFY_WITH_TIMEOUT((settle(), mailList() == nullptr), kWindowWalkWaitMs);
            leave();
            QTRY_VERIFY_WITH_TIMEOUT((settle(), mailList() != nullptr), kWindowWalkWaitMs);
        };
        openAndLeave([&] { click(shown<QAbstractButton>(QStringLiteral("detail-back"))); });
        openAndLeave([&] { press(Qt::Key_Escape); });
        openAndLeave([&] { press(Qt::Key_Left, Qt::AltModifier); });
        _window->resize(1280, 800);
    }

    // Mail that reaches the server after the first sync is announced on the desktop at the
    // next poll: the first new mail of the run, too.
    void newMailIsAnnounced()
    {
        const int before = int(_notifications.notified.size());
        FakeOrvale &orvale = _server.orvale();
        FakeOrvale::Mail fresh =
            inboxMail(QStringLiteral("bo@example.net"), QStringLiteral("Bo"), QStringLiteral("Just arrived"));
        fresh.content = QStringLiteral("<p>Hello</p>");
        fresh.createTime = QDateTime::currentDateTimeUtc();
        orvale.addMail(fresh);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), _notifications.notified.size() > before), kWindowWalkWaitMs);
        const NotificationServer::Notified &shownNotification = _notifications.notified.last();
        QCOMPARE(shownNotification.appName, QStringLiteral("Tavrin Mail"));
        QCOMPARE(shownNotification.summary, QStringLiteral("Bo"));
        QCOMPARE(shownNotification.body, QStringLiteral("Just arrived"));
    }

    // A mail of 2 MB, a statement of some 4,600 table rows, reaches the server and comes in with
    // the next sync: opened from the list, the start of its body is drawn while the rest is still
    // being laid out below it. The theme switched to dark in Settings (the drop-down, by keys),
    // the mail shows its whole body in the dark theme's text colour; then the theme goes back.
    void bigMailThenThemeSwitch()
    {
        FakeOrvale &orvale = _server.orvale();
        FakeOrvale::Mail big =
            inboxMail(QStringLiteral("bank@example.net"), QStringLiteral("Bank"), QStringLiteral("Your yearly statement"));
        QString html = QStringLiteral("<p>Statement of account</p><table width=\"100%\" cellpadding=\"4\" cellspacing=\"0\">");
        int rows = 0;
        for (; html.size() < 2 * 1024 * 1024; ++rows) {
            html += QStringLiteral("<tr><td style=\"border-bottom:1px solid #dddddd\">%1</td><td style=\"border-bottom:1px "
                                   "solid #dddddd\">Payment received from customer %2 for invoice %3, with thanks</td>"
                                   "<td style=\"border-bottom:1px solid #dddddd\"><a href=\"https://example.net/i/%1\">"
                                   "details</a></td><td align=\"right\" style=\"border-bottom:1px solid #dddddd\">%4.00"
                                   "</td></tr>")
                        .arg(rows)
                        .arg(rows * 7)
                        .arg(rows * 3)
                        .arg(rows % 1000);
        }
        html += QStringLiteral("</table><p>End of statement</p>");
        QVERIFY(rows > 4000);
        big.content = html;
        big.text = QStringLiteral("Statement of account");
        big.createTime = QDateTime::currentDateTimeUtc();
        const qint64 bigMail = orvale.addMail(big);

        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        BodyFrameWatch frames(QStringLiteral("customer 0 for invoice 0,"), QStringLiteral("End of statement"));
        openMailInList(bigMail);
        const auto body = [&]() -> HtmlBodyView * {
            QWidget *detail = shown<QWidget>(QStringLiteral("mail-detail-screen"));
            if (!detail)
                return nullptr;
            for (HtmlBodyView *view : detail->findChildren<HtmlBodyView *>())
                if (view->isVisible())
                    return view;
            return nullptr;
        };
        // The mail's HTML, not the plain text shown while it is prepared: the table's first row.
        const auto shows = [&](const QString &text) {
            HtmlBodyView *view = body();
            return view && !view->document()->find(text).isNull();
        };
        const auto startShown = [&] { return shows(QStringLiteral("customer 0 for invoice 0,")); };
        QTRY_VERIFY_WITH_TIMEOUT((settle(), startShown()), kWindowWalkWaitMs);
        QPointer<HtmlBodyView> view(body());
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), view->isComplete()), 3 * kWindowWalkWaitMs);
        QVERIFY(shows(QStringLiteral("End of statement")));
        QVERIFY2(frames.startDrawnBeforeEnd(), "the start of the body was drawn only once the whole was laid out");
        const QColor lightText = view->palette().color(QPalette::Text);

        // Settings, Appearance, the theme drop-down: its last entry, Dark.
        const auto pickTheme = [&](const std::function<void(QAbstractItemView *)> &choose) {
            click(shown<QWidget>(QStringLiteral("sidebar-settings")));
            QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("settings-entry-appearance")) != nullptr),
                                     kWindowWalkWaitMs);
            click(shown<QWidget>(QStringLiteral("settings-entry-appearance")));
            QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<DropDown>(QStringLiteral("appearance-theme")) != nullptr), kWindowWalkWaitMs);
            DropDown *mode = shown<DropDown>(QStringLiteral("appearance-theme"));
            click(mode);
            QTRY_VERIFY_WITH_TIMEOUT(mode->view()->isVisible(), kWindowWalkWaitMs);
            choose(mode->view());
            QTest::keyClick(mode->view(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!mode->view()->isVisible(), kWindowWalkWaitMs);
        };
        int before = -1;
        pickTheme([&](QAbstractItemView *entries) {
            before = entries->currentIndex().row();
            QTest::keyClick(entries, Qt::Key_End);
        });
        QTRY_VERIFY_WITH_TIMEOUT((settle(), KitTheme::theme().brightness() == Brightness::dark), kWindowWalkWaitMs);
        // Back to the Inbox and the mail (opened again where the window closed it), in the new colours.
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), rowOf(bigMail) >= 0), kWindowWalkWaitMs);
        if (!body() || body() != view.data()) {
            openMailInList(bigMail);
            QTRY_VERIFY_WITH_TIMEOUT((settle(), startShown()), kWindowWalkWaitMs);
            view = body();
        }
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), view->isComplete()), 3 * kWindowWalkWaitMs);
        const QColor darkText = KitTheme::theme().color(ColorRole::onSurface);
        QCOMPARE(view->palette().color(QPalette::Text), darkText);
        QVERIFY(darkText != lightText);
        QVERIFY(view->document()->toPlainText().contains(QStringLiteral("End of statement")));
        const QImage frame = view->viewport()->grab().toImage();
        int textPixels = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                textPixels += qAbs(QColor(frame.pixel(x, y)).lightness() - darkText.lightness()) < 24 ? 1 : 0;
        QVERIFY2(textPixels > 40, "the body's text is not drawn in the dark theme's colour");

        pickTheme([&](QAbstractItemView *entries) {
            QTest::keyClick(entries, Qt::Key_Home);
            for (int i = 0; i < before; ++i)
                QTest::keyClick(entries, Qt::Key_Down);
        });
        QTRY_VERIFY_WITH_TIMEOUT((settle(), KitTheme::theme().brightness() == Brightness::light), kWindowWalkWaitMs);

        // Starred, and opened again from the Starred page: there too the body is prepared from
        // the click on, while the page is built, not only once the page asks for it.
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        openMailInList(bigMail);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), reachable(shown<QWidget>(QStringLiteral("detail-star")))), kWindowWalkWaitMs);
        QCOMPARE(body()->prefetchedPreparations(), 1);
        click(shown<QWidget>(QStringLiteral("detail-star")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), orvale.mail(bigMail) && orvale.mail(bigMail)->isStar == 1), kWindowWalkWaitMs);
        click(shown<QWidget>(QStringLiteral("sidebar-starred")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<StarredScreen>() && rowOf(bigMail) >= 0), kWindowWalkWaitMs);
        openMailInList(bigMail);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), startShown()), kWindowWalkWaitMs);
        QCOMPARE(body()->prefetchedPreparations(), 1);
        QCOMPARE(body()->workerPreparations(), 0);
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), body()->isComplete()), 3 * kWindowWalkWaitMs);
    }

    // A log of 120,000 lines in a pre: the window shows its start at once and lays the rest out
    // in steps; dragging the page's scroll bar to the bottom reaches the line that says only the
    // first 100,000 lines (their characters) are shown, drawn in the page.
    void aVeryLongLogEndsWithANote()
    {
        FakeOrvale &orvale = _server.orvale();
        FakeOrvale::Mail log =
            inboxMail(QStringLiteral("ci@builds.example.net"), QStringLiteral("Build robot"), QStringLiteral("Nightly build log"));
        QString lines;
        lines.reserve(120000 * 24);
        for (int i = 0; i < 120000; ++i)
            lines += QStringLiteral("[%1] step passed\n").arg(i, 6, 10, QLatin1Char('0'));
        log.content = QStringLiteral("<pre>") + lines + QStringLiteral("</pre>");
        log.text = QStringLiteral("[000000] step passed");
        log.createTime = QDateTime::currentDateTimeUtc();
        const qint64 logMail = orvale.addMail(log);

        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), rowOf(logMail) >= 0), kWindowWalkWaitMs);
        openMailInList(logMail);
        const auto page = [&]() -> MailDetailContent * {
            MailDetailScreen *detail = shown<MailDetailScreen>();
            return detail ? detail->findChild<MailDetailContent *>() : nullptr;
        };
        const auto shows = [&](const QString &text) {
            return page() && !page()->bodyView()->document()->find(text).isNull();
        };
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shows(QStringLiteral("[000000] step passed"))), kWindowWalkWaitMs);
        QPointer<MailDetailContent> content(page());
        HtmlBodyView *body = content->bodyView();
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), body->isComplete()), 3 * kWindowWalkWaitMs);
        const QTextBlock notice = body->document()->lastBlock();
        QVERIFY2(notice.text().startsWith(QStringLiteral("Only the first ")), qPrintable(notice.text()));
        QVERIFY(shows(QStringLiteral("[099999] step passed")));
        QVERIFY(!shows(QStringLiteral("[119999] step passed")));

        // The thumb pressed and dragged past the bar's bottom, as a person drags it.
        QScrollBar *bar = content->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), bar->maximum() > 0), kWindowWalkWaitMs);
        const auto dragToTheEnd = [&] {
            const QPoint thumb = scrollBarThumb(bar).center();
            QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
            QTest::mouseMove(bar, QPoint(thumb.x(), bar->height() / 2));
            QTest::mouseMove(bar, QPoint(thumb.x(), bar->height() + 40));
            QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.x(), bar->height() + 40));
        };
        const auto noticeDrawn = [&] {
            const QRect noticeRect = body->document()->documentLayout()->blockBoundingRect(notice).toAlignedRect();
            const QRect rect(body->viewport()->mapTo(content->viewport(), noticeRect.topLeft()), noticeRect.size());
            if (!content->viewport()->rect().contains(rect))
                return false;
            const QImage drawn = body->viewport()->grab(noticeRect).toImage();
            const QColor ground(drawn.pixel(0, 0));
            int ink = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    ink += qAbs(QColor(drawn.pixel(x, y)).lightness() - ground.lightness()) > 60 ? 1 : 0;
            return ink > 20;
        };
        // A click into the log's text, then End: the page goes to its end, the note on screen;
        // Home brings its start back.
        activate();
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, QPoint(40, 12));
        QTRY_VERIFY_WITH_TIMEOUT(body->hasFocus(), kWindowWalkWaitMs);
        press(Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), noticeDrawn()), kWindowWalkWaitMs);
        press(Qt::Key_Home);
        QCOMPARE(bar->value(), 0);
        QVERIFY(!noticeDrawn());

        dragToTheEnd();
        QTRY_VERIFY2_WITH_TIMEOUT((settle(), noticeDrawn()),
                                  qPrintable(QStringLiteral("scrolled to %1 of %2").arg(bar->value()).arg(bar->maximum())),
                                  kWindowWalkWaitMs);

        // The window made narrower with the log's end on screen: the body is laid out again a
        // step at a time, and the window answers a key between the steps (the list takes the
        // next row while the body is still being laid out); the note is drawn again at the end.
        QWidget *window = body->window();
        const QSize wide = window->size();
        window->resize(wide.width() - 200, wide.height());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!body->isComplete());
        QAbstractItemView *rows = shownList()->listView();
        const int row = rows->currentIndex().row();
        QCoreApplication::postEvent(rows, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        QCoreApplication::postEvent(rows, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
        QCoreApplication::processEvents();
        QCOMPARE(rows->currentIndex().row(), row + 1);
        QVERIFY(!body->isComplete());
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), body->isComplete()), 3 * kWindowWalkWaitMs);
        dragToTheEnd();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), noticeDrawn()), kWindowWalkWaitMs);
        window->resize(wide);
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), body->isComplete()), 3 * kWindowWalkWaitMs);
    }

    // Mails opened one after another beside the list: each shows its own page (subject, sender,
    // attachments, body), never anything of the mail before, although the next mail's page is
    // built in the one the mail before had; the header is folded again and the page is at its
    // top. A long newsletter, then a short mail with two files, then the newsletter again, then
    // the pane closed and the short mail opened once more.
    void mailsOpenedOneAfterAnother()
    {
        FakeOrvale &orvale = _server.orvale();
        FakeOrvale::Mail letter =
            inboxMail(QStringLiteral("news@harbour.example.net"), QStringLiteral("Harbour News"), QStringLiteral("The harbour this week"));
        QString html;
        for (int i = 0; html.size() < 200 * 1024; ++i)
            html += QStringLiteral("<p>Harbour paragraph %1: the boats, the tides and the market.</p>").arg(i);
        letter.content = html;
        letter.text = QStringLiteral("Harbour paragraph 0");
        letter.createTime = QDateTime::currentDateTimeUtc();
        const qint64 newsletter = orvale.addMail(letter);

        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), rowOf(newsletter) >= 0 && rowOf(_filesMail) >= 0), kWindowWalkWaitMs);
        const auto page = [&]() -> MailDetailContent * {
            MailDetailScreen *detail = shown<MailDetailScreen>();
            return detail ? detail->content() : nullptr;
        };
        const auto shownText = [&](const QString &name) {
            MailDetailContent *content = page();
            QLabel *label = content ? content->findChild<QLabel *>(name) : nullptr;
            return label && label->isVisibleTo(content) ? label->text() : QString();
        };
        const auto bodyText = [&] { return page() ? page()->bodyView()->toPlainText() : QString(); };
        const auto files = [&] {
            QStringList chips;
            if (MailDetailContent *content = page())
                for (QPushButton *chip : content->findChildren<QPushButton *>(QStringLiteral("detail-attachment")))
                    chips << chip->text().section(QStringLiteral("  "), 0, 0);
            return chips;
        };

        openMailInList(newsletter);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shownText(QStringLiteral("detail-subject")) == letter.subject), kWindowWalkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), bodyText().contains(QStringLiteral("Harbour paragraph 0:"))), kWindowWalkWaitMs);
        QCOMPARE(shownText(QStringLiteral("detail-sender-name")), QStringLiteral("Harbour News"));
        QVERIFY(files().isEmpty());
        // The reader unfolds the header and scrolls down the newsletter.
        click(page()->findChild<QWidget *>(QStringLiteral("detail-recipients-toggle")));
        QTRY_VERIFY_WITH_TIMEOUT(page()->headerExpanded(), kWindowWalkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), page()->verticalScrollBar()->maximum() > 0), kWindowWalkWaitMs);
        page()->verticalScrollBar()->setValue(page()->verticalScrollBar()->maximum());
        const QPointer<MailDetailContent> first(page());

        // The short mail: from the first frame on, its own subject and nothing of the newsletter.
        openMailInList(_filesMail);
        QTRY_VERIFY_WITH_TIMEOUT(shownText(QStringLiteral("detail-subject")) == QStringLiteral("The plan and a photo"),
                                 kWindowWalkWaitMs);
        QVERIFY(!bodyText().contains(QStringLiteral("Harbour")));
        QCOMPARE(page(), first.data());  // the page built for the newsletter, emptied and reused
        QTRY_VERIFY_WITH_TIMEOUT((settle(), bodyText().contains(QStringLiteral("Both files are attached."))), kWindowWalkWaitMs);
        QVERIFY(!bodyText().contains(QStringLiteral("Harbour")));
        QVERIFY(shownText(QStringLiteral("detail-sender-name")) != QStringLiteral("Harbour News"));
        QCOMPARE(files(), (QStringList{QStringLiteral("plan.pdf"), QStringLiteral("photo.png")}));
        QVERIFY(!page()->headerExpanded());
        QCOMPARE(page()->verticalScrollBar()->value(), 0);

        // The newsletter again: while it is prepared the page shows nothing of the short mail,
        // then its own body, from the top, without the files.
        openMailInList(newsletter);
        QTRY_VERIFY_WITH_TIMEOUT(shownText(QStringLiteral("detail-subject")) == letter.subject, kWindowWalkWaitMs);
        QVERIFY(!bodyText().contains(QStringLiteral("Both files are attached.")));
        QVERIFY(files().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), bodyText().contains(QStringLiteral("Harbour paragraph 0:"))), kWindowWalkWaitMs);
        QCOMPARE(shownText(QStringLiteral("detail-sender-name")), QStringLiteral("Harbour News"));
        QCOMPARE(page()->verticalScrollBar()->value(), 0);
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), page()->bodyView()->isComplete()), 3 * kWindowWalkWaitMs);
        QVERIFY(!bodyText().contains(QStringLiteral("Both files are attached.")));

        // The pane closed by its bar's close button shows no mail; the short mail opened then
        // comes in the same page, with its own subject, files and body.
        click(shown<MailDetailScreen>()->actionButton(QStringLiteral("detail-close")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !shown<MailDetailScreen>() && shown<NoSelectionPane>()), kWindowWalkWaitMs);
        openMailInList(_filesMail);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shownText(QStringLiteral("detail-subject")) == QStringLiteral("The plan and a photo")),
                                 kWindowWalkWaitMs);
        QCOMPARE(page(), first.data());
        QVERIFY(!bodyText().contains(QStringLiteral("Harbour")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), bodyText().contains(QStringLiteral("Both files are attached."))), kWindowWalkWaitMs);
        QCOMPARE(files(), (QStringList{QStringLiteral("plan.pdf"), QStringLiteral("photo.png")}));
        QVERIFY(shown<MailDetailScreen>()->actionButton(QStringLiteral("detail-reply")));
    }

    // A long Markdown file attached to a mail, previewed and read far down; the window made
    // narrower: the file is laid out again in steps from the top while the window goes on, and
    // the reader is back at the section they were reading once the steps reach it.
    void aLongAttachmentKeepsTheReadersPlace()
    {
        FakeOrvale &orvale = _server.orvale();
        QByteArray handbook;
        for (int i = 0; handbook.size() < 400000; ++i)
            handbook += QStringLiteral("## Section %1\n\nThe rules of section %1, in words long enough to wrap "
                                       "over more lines as the window narrows: for a reader who keeps the handbook open "
                                       "beside the day's mail and reads it through, one section after another, until "
                                       "the harbour office closes for the evening.\n\n| Part %1 | Rule |\n|---|---|\n"
                                       "| %1.1 | Keep the harbour clear |\n\n")
                            .arg(i)
                            .toUtf8();
        orvale.putFile(QStringLiteral("att/handbook.md"), handbook, "text/markdown");
        FakeOrvale::Mail mail =
            inboxMail(QStringLiteral("office@harbour.example.org"), QStringLiteral("Harbour office"), QStringLiteral("The handbook"));
        mail.content = QStringLiteral("<p>The handbook is attached.</p>");
        mail.text = QStringLiteral("The handbook is attached.");
        mail.createTime = QDateTime::currentDateTimeUtc();
        mail.attachments = {FakeOrvale::Attachment{0, QStringLiteral("att/handbook.md"), QStringLiteral("handbook.md"),
                                                   QStringLiteral("text/markdown"), qint64(handbook.size())}};
        const qint64 mailId = orvale.addMail(mail);

        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        openMailInList(mailId);
        QPushButton *chip = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), chip = shown<QPushButton>(QStringLiteral("detail-attachment"))), kWindowWalkWaitMs);
        click(chip);
        QWidget *preview = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), preview = shown<QWidget>(QStringLiteral("attachment-preview"))), kWindowWalkWaitMs);
        click(preview);
        TextViewerScreen *viewer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), (viewer = shown<TextViewerScreen>()) && viewer->renderedView()),
                                 kWindowWalkWaitMs);
        QPointer<HtmlBodyView> view(viewer->renderedView());
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), view->isComplete()), 3 * kWindowWalkWaitMs);

        // Its scroll bar's thumb dragged to seven tenths down, as a person drags it.
        QScrollBar *bar = view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT((settle(), bar->maximum() > 0 && bar->isVisible()), kWindowWalkWaitMs);
        const QPoint thumb = scrollBarThumb(bar).center();
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
        QTest::mouseMove(bar, QPoint(thumb.x(), bar->height() / 3));
        QTest::mouseMove(bar, QPoint(thumb.x(), bar->height() * 7 / 10));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(thumb.x(), bar->height() * 7 / 10));
        QCoreApplication::processEvents();
        // The line at the top of the page: where it is in the file, and where it shows.
        const QTextCursor top = view->cursorForPosition(QPoint(0, 0));
        QVERIFY2(top.position() > 100000, qPrintable(QString::number(top.position())));
        const int placeY = view->cursorRect(top).top();
        const auto shownAt = [&] {
            QTextCursor line(view->document());
            line.setPosition(top.position());
            return view->cursorRect(line).top();
        };
        const auto drawn = [&] {
            // Text on the page's ground (its most frequent colour), as the page shows them.
            const QImage image =
                viewer->grab(QRect(view->viewport()->mapTo(viewer, QPoint(0, 0)), view->viewport()->size())).toImage();
            QHash<QRgb, int> seen;
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); ++x)
                    ++seen[image.pixel(x, y)];
            const QRgb ground = std::max_element(seen.cbegin(), seen.cend()).key();
            int ink = 0;
            for (auto colour = seen.cbegin(); colour != seen.cend(); ++colour)
                ink += qAbs(QColor(colour.key()).lightness() - QColor(ground).lightness()) > 60 ? colour.value() : 0;
            return ink > 200;
        };
        QVERIFY(drawn());

        QWidget *window = view->window();
        const QSize wide = window->size();
        window->resize(wide.width() / 2, wide.height());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!view->isComplete());
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), view->isComplete()), 3 * kWindowWalkWaitMs);
        QCOMPARE(shownAt(), placeY);
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), drawn()), kWindowWalkWaitMs);
        window->resize(wide);
        QTRY_VERIFY_WITH_TIMEOUT((QCoreApplication::processEvents(), view->isComplete()), 3 * kWindowWalkWaitMs);
        QCOMPARE(shownAt(), placeY);
        click(viewer->findChild<QWidget *>(QStringLiteral("viewer-back")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), !shown<TextViewerScreen>()), kWindowWalkWaitMs);
    }

    // Send now while the instance cannot be reached: the mail waits in the outbox and the page
    // keeps it. Once the instance is back the outbox delivers it, and a Send on the page (while
    // it is still there) makes no second copy; the page and its draft are gone.
    void aMailQueuedByAFailedSendGoesOutOnce()
    {
        const QString subjectText = QStringLiteral("While the line was down");
        const auto copies = [&] {
            int count = 0;
            for (const FakeOrvale::Mail &mail : _server.orvale().mails())
                count += mail.subject == subjectText ? 1 : 0;
            return count;
        };
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), mailList() != nullptr), kWindowWalkWaitMs);
        activate();
        press(Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composeBody() != nullptr), kWindowWalkWaitMs);
        ComposeScreen *page = composePage();
        auto *to = page->findChild<QLineEdit *>(QStringLiteral("recipient-input"));
        to->setFocus();
        QTest::keyClicks(to, QStringLiteral("pat@example.net,"));
        auto *subject = page->findChild<QLineEdit *>(QStringLiteral("compose-subject"));
        click(subject);
        QTest::keyClicks(subject, subjectText);
        click(composeBody()->viewport());
        QTest::keyClicks(composeBody(), QStringLiteral("Sent once, whatever the line does."));

        const quint16 port = _server.port();
        _server.stop();
        const auto sendNow = [&] {
            click(composePage()->findChild<QAbstractButton *>(QStringLiteral("compose-send-now")));
            // The check before sending asks, unless the page has ended meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT((settle(), composePage() == nullptr
                                                    || shown<QAbstractButton>(QStringLiteral("preflight-send")) != nullptr),
                                     kWindowWalkWaitMs);
            if (QAbstractButton *go = shown<QAbstractButton>(QStringLiteral("preflight-send")))
                click(go);
        };
        sendNow();
        // No network: the page keeps the mail with the reason, and Send stays offered.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), composePage() && !composePage()->state().busy
                                                && !composePage()->state().problems.isEmpty()),
                                 kWindowWalkWaitMs);
        QVERIFY(composePage()->state().subject == subjectText);

        // The instance is back: the outbox delivers the mail on its own.
        QVERIFY(_server.start(port));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), copies() == 1), 3 * kWindowWalkWaitMs);
        // A person who still sees the page sends it again, mostly while the client still waits
        // for the server's answer to the delivery.
        if (composePage() && composePage()->findChild<QAbstractButton *>(QStringLiteral("compose-send-now"))->isEnabled())
            sendNow();
        // The answer comes and the page ends as after a direct send. (Waited for in real time:
        // each settle() is a second of the fake clock, and a few of them per real second would
        // run out the answer's time-out while the answer is on its way.)
        QTRY_VERIFY_WITH_TIMEOUT(composePage() == nullptr, kWindowWalkWaitMs);
        for (int i = 0; i < 10; ++i)
            settle();
        QCOMPARE(copies(), 1);
        click(shown<QWidget>(QStringLiteral("sidebar-drafts")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<DraftsScreen>() != nullptr), kWindowWalkWaitMs);
        const auto draftShown = [&] {
            for (DraftTile *tile : shown<DraftsScreen>()->tiles()) {
                if (tile->titleText().contains(subjectText))
                    return true;
            }
            return false;
        };
        for (int i = 0; i < 3; ++i)
            settle();
        QVERIFY2(!draftShown(), "the sent mail's draft is still in Drafts");
    }

    // Settings → AI: one's own provider (address, key, model, Test connection). Then the mail
    // with two files, its AI suggestions, and the suggested Forward: the forward page opens
    // with the AI's note above the forwarded mail and both files as chips; a recipient, Send,
    // and the server gets the mail with the note and both files.
    void aiSuggestedForwardKeepsTheAttachments()
    {
        const QString recipient = QStringLiteral("kim@example.net");
        click(shown<QWidget>(QStringLiteral("sidebar-settings")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("settings-entry-ai")) != nullptr), kWindowWalkWaitMs);
        click(shown<QWidget>(QStringLiteral("settings-entry-ai")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<AiSettingsSection>() != nullptr), kWindowWalkWaitMs);
        AiSettingsSection *ai = shown<AiSettingsSection>();
        // Where the add-on offers its channel, the user picks "Your own AI" first.
        if (auto *own = shown<QAbstractButton>(QStringLiteral("ai-source-byok")); own && !own->isChecked()) {
            scrollTo(own);
            click(own);
            QTRY_VERIFY_WITH_TIMEOUT((settle(), own->isChecked()), kWindowWalkWaitMs);
        }
        scrollTo(ai->addressField());
        click(ai->addressField());
        // The field starts with a provider's address: select it and type over it.
        QTest::keyClick(ai->addressField(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(ai->addressField(), _ai.baseV1());
        QTest::keyClick(ai->addressField(), Qt::Key_Return);
        scrollTo(ai->keyField());
        click(ai->keyField());
        QTest::keyClicks(ai->keyField(), QStringLiteral("sk-walk-0123456789abcdef"));
        scrollTo(ai->keySaveButton());
        click(ai->keySaveButton());
        QComboBox *model = ai->modelField();
        scrollTo(model);
        click(model->lineEdit());
        QTest::keyClick(model->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(model->lineEdit(), QStringLiteral("walk-model"));
        scrollTo(ai->testButton());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), ai->testButton()->isEnabled()), kWindowWalkWaitMs);
        click(ai->testButton());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("ai-test-ok")) != nullptr), kWindowWalkWaitMs);

        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), mailList() != nullptr), kWindowWalkWaitMs);
        openMailInList(_filesMail);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), reachable(shown<QAbstractButton>(QStringLiteral("ai-suggest-detail")))),
                                 kWindowWalkWaitMs);
        click(shown<QAbstractButton>(QStringLiteral("ai-suggest-detail")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), reachable(shown<QAbstractButton>(QStringLiteral("ai-suggest-choice-forward")))),
                                 kWindowWalkWaitMs);
        click(shown<QAbstractButton>(QStringLiteral("ai-suggest-choice-forward")));

        QTRY_VERIFY_WITH_TIMEOUT((settle(), composeBody() != nullptr
                                                && composePage()->editorController()->plainText().startsWith(forwardNote())),
                                 kWindowWalkWaitMs);
        ComposeScreen *page = composePage();
        QCOMPARE(page->state().subject, QStringLiteral("The plan and a photo"));
        QVERIFY(page->editorController()->plainText().contains(QStringLiteral("Both files are attached.")));
        expectTheTwoFileChips(page);
        if (QTest::currentTestFailed())
            return;

        auto *to = page->findChild<QLineEdit *>(QStringLiteral("recipient-input"));
        click(to);
        QTest::keyClicks(to, recipient + QLatin1Char(','));
        sendAndExpectTheTwoFiles(page, recipient);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject sent = sendsTo(recipient).first();
        QCOMPARE(sent.value(QStringLiteral("subject")).toString(), QStringLiteral("The plan and a photo"));
        QVERIFY(sent.value(QStringLiteral("content")).toString().contains(forwardNote()));
    }

    // Keys alone: Tab reaches the mail list, Down moves through it and Enter opens the mail,
    // Ctrl+D deletes it; Tab reaches the sidebar's entries, and Enter on Settings opens them.
    void keyboardOnly()
    {
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), mailList() != nullptr && rowOf(_picturesMail) >= 0), kWindowWalkWaitMs);
        activate();
        QAbstractItemView *rows = mailList()->listView()->listView();
        const auto tabTo = [&](const std::function<bool(QWidget *)> &reached) {
            for (int presses = 0; presses < 80; ++presses) {
                if (QApplication::focusWidget() && reached(QApplication::focusWidget()))
                    return true;
                press(Qt::Key_Tab);
            }
            return false;
        };
        QVERIFY2(tabTo([&](QWidget *focus) { return focus == rows; }), "Tab never reaches the mail list");
        press(Qt::Key_Down);
        const int first = rows->currentIndex().row();
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        press(Qt::Key_Up);
        const QModelIndex current = rows->currentIndex();
        QVERIFY(current.isValid());
        QCOMPARE(current.row(), first + 1);
        QCOMPARE(QApplication::focusWidget(), rows);
        const QString ref = current.data(MailListModel::MailRefRole).toString();
        const qint64 emailId = ref.mid(ref.lastIndexOf(QLatin1Char('#')) + 1).toLongLong();
        QVERIFY(emailId > 0);
        press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("mail-detail-screen")) != nullptr), kWindowWalkWaitMs);
        // The controls name the keys that do the same.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QAbstractButton>(QStringLiteral("detail-reply")) != nullptr), kWindowWalkWaitMs);
        QCOMPARE(shown<QAbstractButton>(QStringLiteral("detail-reply"))->toolTip(), QStringLiteral("Reply (Ctrl+R)"));
        QCOMPARE(shown<QWidget>(QStringLiteral("sidebar-settings"))->toolTip(), QStringLiteral("Settings (Ctrl+,)"));
        QStringList menuTexts;
        if (auto *more = shown<QToolButton>(QStringLiteral("detail-menu")); more && more->menu())
            for (QAction *item : more->menu()->actions())
                menuTexts << item->text();
        QVERIFY2(menuTexts.contains(QStringLiteral("Delete\tCtrl+D")), qPrintable(menuTexts.join(QLatin1Char('|'))));
        const auto deletes = [&] { return _server.orvale().requestsTo(QStringLiteral("/email/delete")).size(); };
        const auto before = deletes();
        press(Qt::Key_D, Qt::ControlModifier);
        // Deleting asks first; Enter confirms.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), deletes() > before || QApplication::activeModalWidget() != nullptr), kWindowWalkWaitMs);
        if (QApplication::activeModalWidget())
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), deletes() > before), kWindowWalkWaitMs);
        const FakeHttpRequest deleted = _server.orvale().requestsTo(QStringLiteral("/email/delete")).last();
        QVERIFY(deleted.queryValue(QStringLiteral("emailIds")).contains(QString::number(emailId)) ||
                deleted.queryValue(QStringLiteral("emailId")) == QString::number(emailId) ||
                deleted.body.contains(QByteArray::number(emailId)));
        activate();
        QVERIFY2(tabTo([](QWidget *focus) { return focus->objectName() == QLatin1String("sidebar-settings"); }),
                 "Tab never reaches the sidebar's Settings");
        press(Qt::Key_Return);
        // The settings open where they were left (the AI section of the step before).
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<SettingsScreen>() != nullptr), kWindowWalkWaitMs);
    }

    // Settings, the add tile, the second instance's address, Test, "Add and sign in": its own
    // sign-in page opens (not the Inbox of the instance already signed in), and once signed in
    // its mailbox joins the sidebar.
    void addASecondInstance()
    {
        click(shown<QWidget>(QStringLiteral("sidebar-settings")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QWidget>(QStringLiteral("settings-entry-instances")) != nullptr), kWindowWalkWaitMs);
        click(shown<QWidget>(QStringLiteral("settings-entry-instances")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<InstancesSection>() && shown<InstancesSection>()->addTile()), kWindowWalkWaitMs);
        click(shown<InstancesSection>()->addTile());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<AddInstanceSection>() != nullptr), kWindowWalkWaitMs);
        AddInstanceSection *add = shown<AddInstanceSection>();
        add->addressField()->setFocus();
        QTest::keyClicks(add->addressField(), _secondServer.apiBase());
        click(add->testButton());
        QTRY_VERIFY_WITH_TIMEOUT((settle(), add->addButton()->isEnabled()), kWindowWalkWaitMs);
        click(add->addButton());

        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<LoginScreen>() != nullptr), kWindowWalkWaitMs);
        QVERIFY2(mailList() == nullptr, "the new instance's sign-in page, not a mail list");
        LoginScreen *login = shown<LoginScreen>();
        login->emailField()->setFocus();
        QTest::keyClicks(login->emailField(), secondEmail());
        login->passwordField()->setFocus();
        QTest::keyClicks(login->passwordField(), QStringLiteral("second1234"));
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<LoginScreen>() == nullptr), kWindowWalkWaitMs);
        QVERIFY(!_secondServer.orvale().requestsTo(QStringLiteral("/login")).isEmpty());
        // Its mailbox is listed in the sidebar.
        const auto sidebarNames = [&] {
            QStringList texts;
            for (QLabel *label : _window->findChildren<QLabel *>())
                if (label->isVisible())
                    texts << label->text();
            return texts.join(QLatin1Char('\n'));
        };
        click(shown<QWidget>(QStringLiteral("sidebar-inbox")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), sidebarNames().contains(secondEmail())), kWindowWalkWaitMs);
    }

    // No notification area: closing the window saves its placement and quits.
    void closeQuits()
    {
        QSignalSpy quit(_window.get(), &MainWindow::quitRequested);
        _window->resize(1100, 700);
        QVERIFY(_window->close());
        QCOMPARE(quit.count(), 1);
        QVERIFY(!_window->isVisible());
        QCOMPARE(_placementStore->read().w, std::optional<quint32>(1100));
        QCOMPARE(_placementStore->read().h, std::optional<quint32>(700));
    }
};

LETTRA_TEST_CUSTOM_MAIN(tst_window_walk)
{
    WalkEnvironment walkEnvironment;
    environment = &walkEnvironment;
    // The program starts in its home folder; file dialogs open there.
    QDir::setCurrent(QString::fromLocal8Bit(walkEnvironment.home));
    // Qt's own file dialog, which the walk fills in; a steady caret, so frames compare.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
    QApplication::setOrganizationName(QStringLiteral("Ardelon"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setCursorFlashTime(0);
    TestWindowWalk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_walk.moc"
