/*
 * Runs the application's main window in an X session against a fake server and lets tests act on
 * it and look at it as a person would. X11Test::main sets up the session, a temporary home and the
 * QApplication; X11Client then seeds a demo account, shows the window through start() and can sign
 * in. Input goes out through xdotool and pictures come back from the root window, so a check
 * covers what the X server shows and not just what Qt believes it painted. The waits share one
 * loop, waitUntil, which keeps Qt's events running; X11Client::waitFor adds a step of the fake
 * clock to each look. Signing in uses Qt Test's own events, while the click methods use the real
 * pointer once the widget has stopped moving.
 */
#include "x11_client.h"

#include "main.h"

#include "app.h"

#include "core/storage/secure_storage.h"
#include "core/theme/ui/app_theme_controller.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/onboarding/ui/login_screen.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "placement_memory.h"
#include "platform/async/task.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/secure_store.h"
#include "platform/ui/engine_view.h"
#include "providers/core_providers.h"
#include "providers/settings_providers.h"
#include "support/fresh_home.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
// Bounds a whole xdotool run, typing included: at the 15 ms delay used by type(), the delays alone
// reach this limit at about 2000 characters.
constexpr int kXdotoolTimeoutMs = 30000;

// True means that xdotool ended with exit code 0, not that a widget has handled the event. Callers
// wait for the effect they expect.
bool xdotool(const QList<QByteArray> &arguments)
{
    return X11Session::run(QList<QByteArray>{"xdotool"} + arguments, nullptr, kXdotoolTimeoutMs) == 0;
}
} // namespace

// Clicks at a point in the widget's own coordinates, or at its centre when the point is null.
// QPoint(0, 0) is a null point too, so it also means the centre.
bool X11Input::click(QWidget *widget, QPoint at)
{
    if (!widget)
        return false;
    const QPoint local = at.isNull() ? widget->rect().center() : at;
    // xdotool moves the pointer in screen coordinates, so the widget's place is worked out at the
    // moment of the click; a widget that moves afterwards is missed.
    const QPoint global = widget->mapToGlobal(local);
    return xdotool({"mousemove", QByteArray::number(global.x()), QByteArray::number(global.y()), "click", "1"});
}

// Presses, moves and releases in a single xdotool run, so no other step of the test comes in
// between with the button still down.
bool X11Input::drag(QWidget *widget, QPoint from, QPoint to)
{
    if (!widget)
        return false;
    const QPoint start = widget->mapToGlobal(from);
    const QPoint end = widget->mapToGlobal(to);
    // A stop halfway gives a move with the button held before the one that reaches the end: from
    // (100, 100) to (300, 200) the pointer passes (200, 150).
    const QPoint middle = (start + end) / 2;
    return xdotool({"mousemove", QByteArray::number(start.x()), QByteArray::number(start.y()), "mousedown", "1",
                    "mousemove", QByteArray::number(middle.x()), QByteArray::number(middle.y()), "mousemove",
                    QByteArray::number(end.x()), QByteArray::number(end.y()), "mouseup", "1"});
}

// Takes a key by its xdotool name, such as "Tab" or "Return". The key goes to whatever has the
// keyboard, so the caller gives the focus first.
bool X11Input::key(const QByteArray &keys)
{
    return xdotool({"key", keys});
}

bool X11Input::type(const QString &text)
{
    return xdotool({"type", "--delay", "15", text.toUtf8()});
}

// Returns the part of the widget that can be seen within its window and screen, as 32-bit pixels.
// The picture is null when the widget is hidden or wholly cut off, and smaller than asked when it
// is partly cut, so callers compare sizes before pixels.
QImage grabOnScreen(QWidget *widget, QRect part)
{
    if (!widget || !widget->isVisible())
        return {};
    QScreen *screen = widget->screen();
    if (!screen)
        return {};
    // Only what can be on the screen: a widget taller than its window (a body fitted to its
    // content inside a scroll area) is cut to the window and the screen.
    QWidget *window = widget->window();
    // An invalid rectangle stands for the whole widget.
    if (!part.isValid())
        part = widget->rect();
    QRect area(widget->mapToGlobal(part.topLeft()), part.size());
    area &= QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    area &= screen->geometry();
    if (area.isEmpty())
        return {};
    // The grab counts from the screen's own corner, while the area is in global coordinates: on a
    // screen that starts at (1920, 0), an area at (2000, 50) is grabbed from (80, 50).
    const QPoint origin = area.topLeft() - screen->geometry().topLeft();
    // The root window: what the X server shows there, whichever window drew it.
    return screen->grabWindow(0, origin.x(), origin.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Reads the number after the last '#' of the row's mail reference: "a#b#17" gives 17. Without a
// '#' the whole text is read, and text that is not a number gives 0.
qint64 listedMailId(const QModelIndex &index)
{
    const QString ref = index.data(MailListModel::MailRefRole).toString();
    return ref.mid(ref.lastIndexOf(QLatin1Char('#')) + 1).toLongLong();
}

// Returns 0 when no mail detail screen is shown.
qint64 openMailId()
{
    auto *detail = X11Client::shown<MailDetailScreen>(QStringLiteral("mail-detail-screen"));
    return detail ? detail->mail().emailId : 0;
}

// Counts pixels whose red, green and blue each lie within the tolerance, ends included: with 4, a
// red of 244 accepts 240 to 248. The image must have 32-bit pixels, as grabOnScreen returns them,
// because the rows are read as QRgb. A null image has no rows and gives 0.
int pixelsNear(const QImage &image, const QColor &colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (std::abs(qRed(p) - colour.red()) <= tolerance && std::abs(qGreen(p) - colour.green()) <= tolerance
                && std::abs(qBlue(p) - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// Compares the whole picture with its top left pixel, allowing 8 steps per channel. A null picture
// counts as flat, and that test comes first because such a picture has no pixel to read.
bool isFlat(const QImage &image)
{
    if (image.isNull())
        return true;
    return pixelsNear(image, QColor(image.pixel(0, 0)), 8) == image.width() * image.height();
}

// Compares the screen with what the widget paints when Qt renders it off screen, and returns an
// empty text when they agree. The flat-colour test comes before the comparison, so a window of one
// plain colour is reported even if the widget would paint itself that way.
QString differenceFromOwnPaint(QWidget *widget)
{
    const QImage screen = grabOnScreen(widget);
    if (screen.isNull())
        return QStringLiteral("nothing on screen");
    if (isFlat(screen))
        return QStringLiteral("one flat colour %1").arg(QColor(screen.pixel(0, 0)).name());
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The loop below walks both pictures by the size of the first, so they must be equally large.
    // A widget cut by its window or the screen edge ends here.
    if (own.size() != screen.size())
        return QStringLiteral("its own picture is %1x%2, the screen's %3x%4")
            .arg(own.width())
            .arg(own.height())
            .arg(screen.width())
            .arg(screen.height());
    // A pixel differs when one channel is more than 24 steps off. Up to one pixel in fifty may
    // differ: for 1280x800, which is 1,024,000 pixels, 20,480 still pass and 20,481 do not.
    int differing = 0;
    for (int y = 0; y < own.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(own.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(screen.constScanLine(y));
        for (int x = 0; x < own.width(); ++x) {
            if (std::abs(qRed(a[x]) - qRed(b[x])) > 24 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 24
                || std::abs(qBlue(a[x]) - qBlue(b[x])) > 24)
                ++differing;
        }
    }
    // A blinking caret or a hover may differ; a black or half-drawn window differs widely.
    if (differing * 50 > own.width() * own.height())
        return QStringLiteral("%1 of %2 pixels differ from its own picture").arg(differing).arg(own.width() * own.height());
    return {};
}

// Repeats differenceFromOwnPaint until it finds nothing to report or the time is up. The reason is
// written on success too, where it is empty.
bool waitUntilPainted(QWidget *widget, const QString &shotName, QString *why, int timeoutMs)
{
    // The wait handles events, and these may delete the widget; the guarded pointer turns that
    // into a reported reason.
    QPointer<QWidget> target(widget);
    QString last;
    const bool painted = waitUntil(
        [&] {
            last = target ? differenceFromOwnPaint(target) : QStringLiteral("the window went away");
            return last.isEmpty();
        },
        timeoutMs);
    // The shot is taken after a timeout as well, so a failed wait leaves a picture to look at.
    if (target)
        keepShot(grabOnScreen(target), shotName);
    if (why)
        *why = last;
    return painted;
}

// Writes a PNG into the folder named by LETTRA_X11_SHOTS, creating it if needed. Without that
// variable, or with a null image, nothing is written.
void keepShot(const QImage &image, const QString &shotName)
{
    const QString folder = qEnvironmentVariable("LETTRA_X11_SHOTS");
    if (folder.isEmpty() || image.isNull())
        return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(shotName + QStringLiteral(".png")));
}

// Returns a message about the first visible label with text whose own text colour is missing from
// the screen, or an empty text. A label scrolled wholly out of its window gives a null grab, hence
// 0 pixels, and is reported too.
QString labelsNotDrawn(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().trimmed().isEmpty() || label->width() <= 0 || label->height() <= 0)
            continue;
        const QColor text = label->palette().color(label->foregroundRole());
        // The edges of smoothed glyphs blend into the background, so the tolerance is wide and 8
        // close pixels are enough to count as drawn.
        if (pixelsNear(grabOnScreen(label), text, 40) < 8)
            return QStringLiteral("the text \"%1\" (%2) is not drawn in %3").arg(label->text().left(60), label->objectName(), text.name());
    }
    return {};
}

// Runs its checks in order and returns the first complaint, or an empty text: the dialog is
// painted, its surface suits the theme, that surface fills enough of the screen, and its labels
// are drawn. The later checks read the screen, so they come after the wait for painting.
QString unreadableDialog(QWidget *dialog, bool dark, const QString &shotName)
{
    if (!dialog)
        return QStringLiteral("no dialog");
    QString why;
    if (!waitUntilPainted(dialog, shotName, &why))
        return QStringLiteral("the dialog is not on screen as it paints itself: ") + why;
    const QImage screen = grabOnScreen(dialog);
    const QColor surface = dialog->palette().color(dialog->backgroundRole());
    // A lightness below 128, the middle of the 0 to 255 scale, counts as dark.
    if ((surface.lightness() < 128) != dark)
        return QStringLiteral("the dialog's surface %1 is not of the %2 theme").arg(surface.name(), dark ? "dark" : "light");
    // At least a third of the picture must be the surface colour: a 600x400 dialog has 240,000
    // pixels and needs 80,000.
    if (pixelsNear(screen, surface, 8) * 3 < screen.width() * screen.height())
        return QStringLiteral("the dialog's surface %1 is not what the screen shows").arg(surface.name());
    return labelsNotDrawn(dialog);
}

// Starts this same test program again for one slot, in a process of its own, so the slot can have
// environment variables that the parent does not. The given values replace inherited ones of the
// same name. When the child fails, its output, with errors merged in, is returned.
QString X11Test::runChild(const QString &slot, const QList<std::pair<QString, QString>> &environment, int timeoutMs)
{
    QProcess child;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : environment)
        variables.insert(name, value);
    child.setProcessEnvironment(variables);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), LettraTest::childArguments({slot}));
    if (!child.waitForStarted(30000))
        return QStringLiteral("the child process did not start");
    // The child's output is read as it comes, so a talkative child never blocks on a full pipe.
    QByteArray output;
    const bool finished = waitUntil(
        [&] {
            output += child.readAll();
            return child.state() == QProcess::NotRunning;
        },
        timeoutMs);
    // Bytes may arrive between the last read and the moment the child is seen to have ended, so
    // the rest is collected here.
    output += child.readAll();
    if (!finished) {
        child.kill();
        child.waitForFinished(10000);
        return QStringLiteral("the child process did not finish in time:\n") + QString::fromLocal8Bit(output);
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QString::fromLocal8Bit(output);
    return {};
}

// Looks first and checks the time afterwards, so the condition is tried at least once, even with a
// timeout of 0. Events run between looks, so widgets can change or be deleted during the wait and
// callers must not rely on plain pointers across it. A slow condition can make the wait overrun
// its limit.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

X11Client::X11Client() : X11Client(Options{}) {}

// The in-memory secret store and the demo data are put in place before start() launches the
// application, which then finds them from its first read.
X11Client::X11Client(Options options) : _options(options)
{
    overrideSecureStorage(std::make_shared<MemorySecureStore>());
    _demo = seedDemoInstance(_server.orvale(), _options.mails);
}

// The window is destroyed before the members, so the placement memory, clock and server it was
// started with still exist while it goes down.
X11Client::~X11Client()
{
    _window.reset();
}

// Finds the demo user's account by its email address; 0 means that there is none.
qint64 X11Client::demoAccountId()
{
    for (const auto &account : _server.orvale().accounts(_demo.userId))
        if (account.email == _demo.email)
            return account.accountId;
    return 0;
}

qint64 X11Client::addInboxMail(const QString &sender, const QString &senderName, const QString &subject,
                               const QString &html, int minutesAgo)
{
    FakeOrvale::Mail mail;
    mail.userId = _demo.userId;
    mail.accountId = demoAccountId();
    mail.sendEmail = sender;
    mail.name = senderName;
    mail.toEmail = _demo.email;
    mail.subject = subject;
    mail.content = html;
    mail.text = subject;
    // An hour is added before the minutes are taken off: 0 gives one hour ahead of the real UTC
    // time, 60 gives the present and 90 gives half an hour ago.
    mail.createTime = QDateTime::currentDateTimeUtc().addSecs(3600 - 60 * minutesAgo);
    return _server.orvale().addMail(mail);
}

// Brings up the server, the window and then the application, and returns true once the window is
// the active one. That last condition matters because xdotool's keys go to the window holding the
// keyboard.
bool X11Client::start()
{
    if (!_server.start())
        return false;
    _placementStore = WindowStateStore::createDefault();
    _placement = std::make_unique<PlacementMemory>(*_placementStore);
    _window = std::make_unique<MainWindow>(*_placement, HostLanguage::English, _options.fakeClock ? &_clock : nullptr);
    _window->setTrayAvailability([] { return false; });
    // A fixed size and place, not maximized, keeps coordinates and pictures the same from run to
    // run.
    _window->setStartMaximized(false);
    _window->resize(1280, 800);
    _window->move(40, 40);
    auto *engine = new EngineView();
    _window->setEngineView(engine);
    AppMainOptions options;
    // The window was given this same clock above; overriding the provider as well keeps window and
    // application on one time.
    if (_options.fakeClock)
        options.scopeOverrides.push_back(syncClockProvider.overrideWithValue(static_cast<Clock *>(&_clock)));
    appMain(engine, std::move(options));
    if (!waitFor([this] { return _window->isVisible(); })) {
        qWarning("x11 client: the main window was not shown within a minute");
        return false;
    }
    if (!QTest::qWaitForWindowExposed(_window.get(), 60000)) {
        qWarning("x11 client: the main window was shown but not exposed within a minute");
        return false;
    }
    // The window manager gives the keyboard to the new window; a click on it does it surely.
    _window->activateWindow();
    if (!waitUntil([this] { return _window->isActiveWindow(); }, 30000)) {
        qWarning("x11 client: the main window was exposed but never became the active window");
        return false;
    }
    return true;
}

// Clicks what find() returns until done() holds. The 120 s limit is checked only between rounds,
// so a round already begun may run past it.
bool X11Client::press(const std::function<QWidget *()> &find, const std::function<bool()> &done, const char *step)
{
    // Setting the scene with Qt Test's clicks: a click on a control that is not enabled yet, or
    // on one its page replaces a moment later (pages rebuild when the start-up's answers come
    // in), does nothing, so the click is made again while the control is still there and its
    // effect has not come.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120000) {
        QPointer<QWidget> target;
        if (!waitFor([&] {
                target = find();
                return (target && target->isVisible() && target->isEnabled()) || done();
            }))
            break;
        // The wait above also ends when the effect has come by itself. The target may then be
        // null, so this must be checked before the click.
        if (done())
            return true;
        QTest::mouseClick(target, Qt::LeftButton);
        if (waitFor(done, 15000))
            return true;
    }
    qWarning().noquote() << "signing in stopped at:" << step;
    return false;
}

// Adds the fake server as an instance, logs in with the demo account and opens the Inbox. It needs
// a started client that has no instance yet. Sections are looked up afresh in each condition,
// because pages may be rebuilt while waiting.
bool X11Client::signIn()
{
    // Without instances the client opens the settings: Instances, the add tile, the address,
    // Test, Add.
    if (!press([] { return shown<QWidget>(QStringLiteral("settings-entry-instances")); },
               [] { return shown<InstancesSection>() && shown<InstancesSection>()->addTile(); }, "the Instances entry"))
        return false;
    if (!press([] { return shown<InstancesSection>() ? shown<InstancesSection>()->addTile() : nullptr; },
               [] { return shown<AddInstanceSection>() != nullptr; }, "the add tile"))
        return false;
    AddInstanceSection *add = shown<AddInstanceSection>();
    add->addressField()->setFocus();
    QTest::keyClicks(add->addressField(), _server.apiBase());
    if (!press([add] { return add->testButton(); }, [add] { return add->addButton()->isEnabled(); }, "the connection test"))
        return false;
    if (!press([add] { return add->addButton(); }, [] { return shown<LoginScreen>() != nullptr; }, "adding the instance"))
        return false;
    LoginScreen *login = shown<LoginScreen>();
    login->emailField()->setFocus();
    // Emptied first, so that text already in the field cannot join the typed address.
    login->emailField()->clear();
    QTest::keyClicks(login->emailField(), _demo.email);
    login->passwordField()->setFocus();
    QTest::keyClicks(login->passwordField(), _demo.password);
    QTest::keyClick(login->passwordField(), Qt::Key_Return);
    // The login screen must be gone and the sidebar present, since in the change from one to the
    // other neither sign alone proves a finished sign-in.
    if (!waitFor([] { return shown<LoginScreen>() == nullptr && shown(QStringLiteral("sidebar-inbox")) != nullptr; })) {
        qWarning().noquote() << "signing in stopped at: the sign-in";
        return false;
    }
    return press([] { return shown(QStringLiteral("sidebar-inbox")); },
                 [] {
                     // An Inbox without rows does not count as open, so signing in succeeds only
                     // when the demo account has mail to list.
                     MailListView *list = shown<MailListView>();
                     return list && list->model() && list->model()->rowCount() > 0;
                 },
                 "the Inbox");
}

ProviderScope *X11Client::appScope()
{
    // The application is made once the start-up's checks are through, after the window shows.
    ProviderScope *scope = nullptr;
    // With no window or no MailApp yet the lookup is made with null and the wait goes on; after a
    // timeout the caller gets null.
    waitFor([&] { return (scope = ProviderScope::of(_window ? _window->findChild<MailApp *>() : nullptr)) != nullptr; });
    return scope;
}

// Resizes through the X server, as a window manager would, and waits until Qt has heard of it.
// Success means that the size changed from the one before, not that it equals the request, so the
// requested size has to differ from the current one.
bool X11Client::resizeWindow(QSize size)
{
    const QSize before = _window->size();
    if (X11Session::run({"xdotool", "windowsize", QByteArray::number(_window->winId()), QByteArray::number(size.width()),
                         QByteArray::number(size.height())},
                        nullptr, 30000)
        != 0)
        return false;
    return waitFor([&] { return _window->size() != before; }, 20000);
}

bool X11Client::useDarkTheme(bool dark)
{
    // Chosen as in Settings → Appearance: the stored preference, which the application follows.
    // (Set on the theme controller alone, the choice would last only until the application
    // applies the stored one again, e.g. when preferences change at the add-on's sign-in.)
    ProviderScope *scope = appScope();
    if (!scope)
        return false;
    AppThemeController *controller = AppThemeController::instance();
    const int fade = controller->transitionDuration();
    // With no transition time the new colours are there at once, and a picture taken afterwards is
    // not caught mid-fade. The old duration is put back whether or not the theme was applied.
    controller->setTransitionDuration(0);
    // The store runs detached, so its end is not awaited; the wait below watches the controller
    // for the result. It also wants the fade overlays gone, as one left from an earlier change
    // would still cover the window.
    startDetached(scope->read(themeModeProvider.notifier)->set(dark ? ThemeMode::dark : ThemeMode::light));
    const Brightness wanted = dark ? Brightness::dark : Brightness::light;
    const bool applied = waitFor([&] { return controller->activeBrightness() == wanted && controller->fadeOverlays().isEmpty(); });
    controller->setTransitionDuration(fade);
    return applied;
}

// Moves the fake clock on by 1000 and handles pending events, so timers on that clock can fire
// without real waiting. While the clock is held, or when the real one is used, only the events are
// handled.
void X11Client::settle()
{
    if (_options.fakeClock && !_clockHeld)
        _clock.advance(1000);
    QCoreApplication::processEvents();
}

// Settles before each look, so the fake clock runs far faster than the timeout, which is measured
// in real time.
bool X11Client::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    return waitUntil(
        [&] {
            settle();
            return done();
        },
        timeoutMs);
}

// Prefers the active modal widget, whatever its class, then takes a visible top-level QDialog,
// which also finds dialogs that are not modal. Null means that neither is there.
QWidget *X11Client::shownDialog()
{
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && qobject_cast<QDialog *>(top))
            return top;
    }
    return nullptr;
}

// Tells whether a click on the widget's centre would land on it or on one of its children, and not
// on something lying over it or outside the window.
bool X11Client::reachable(QWidget *widget)
{
    if (!widget || !widget->isVisible() || widget->rect().isEmpty())
        return false;
    // childAt() finds children and never the window itself, so a window could not pass the test
    // below.
    if (widget->isWindow())
        return true;
    QWidget *top = widget->window();
    QWidget *at = top->childAt(widget->mapTo(top, widget->rect().center()));
    return at == widget || widget->isAncestorOf(at);
}

bool X11Client::clickWhenSettled(const std::function<QWidget *()> &find, const QString &what)
{
    // A page that rebuilds itself when an answer comes in (a section, the account page) may move
    // or replace the widget between the look and the click, and a click on a disabled control
    // is lost. The click waits until the same widget sits enabled and on top at the same place
    // on the screen in a few looks in a row, with the events between them handled.
    constexpr int kSteadyLooks = 3;
    QPointer<QWidget> target;
    QRect lastPlace;
    int steady = 0;
    const bool settled = waitFor([&] {
        QWidget *found = find();
        if (!found || !reachable(found) || !found->isEnabled()) {
            target = found;
            steady = 0;
            return false;
        }
        const QRect place(found->mapToGlobal(QPoint(0, 0)), found->size());
        // Counts looks in a row with the same widget at the same place. Found at looks 1 and 2 the
        // count is 2; if it has moved at look 3, the count falls back to 1 and the click comes at
        // look 5 at the earliest.
        steady = found == target && place == lastPlace ? steady + 1 : 1;
        target = found;
        lastPlace = place;
        return steady >= kSteadyLooks;
    });
    // The warning names what sits at the target's centre, which shows whether another widget
    // covered it.
    if (!settled) {
        QWidget *top = target ? target->window() : nullptr;
        QWidget *at = top ? top->childAt(target->mapTo(top, target->rect().center())) : nullptr;
        qWarning().noquote() << "not clickable:" << what << (target ? "shown" : "not shown")
                             << (target && !target->isEnabled() ? "disabled" : "")
                             << (at ? at->metaObject()->className() + QStringLiteral(" ") + at->objectName() : QString());
        return false;
    }
    return X11Input::click(target);
}

bool X11Client::click(QWidget *widget)
{
    // The caller's widget may be deleted during the wait. The guarded pointer then yields null,
    // and the description is built beforehand, while the widget can still be read.
    QPointer<QWidget> target(widget);
    return clickWhenSettled([&]() -> QWidget * { return target; },
                            widget ? widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName() : QString());
}

bool X11Client::click(const QString &objectName)
{
    return clickWhenSettled([&] { return shown(objectName); }, objectName);
}

// Prepares the process in a fixed order: the X session first, because QApplication connects to the
// display when it is made, then the home folder, so nothing the application stores lands in the
// user's own. Without a session the test is reported as skipped and not as failed.
int X11Test::main(int argc, char **argv, const std::function<int(int, char **)> &run)
{
    QString why;
    const std::unique_ptr<X11Session> session = X11Session::start(&why);
    if (!session) {
        std::fprintf(stderr, "SKIP: this test needs an X display of its own: %s\n", qPrintable(why));
        return X11Session::skipExitCode;
    }
    char pattern[] = "/tmp/lettra-x11-XXXXXX";
    if (!mkdtemp(pattern))
        qFatal("no temporary folder");
    // mkdtemp() writes the real name over the X's in the pattern, so it is copied only after that
    // call.
    const QByteArray home = pattern;
    pointHomeAt(home);
    qunsetenv(MainWindow::smokeMinimizeVariable);
    QDir::setCurrent(QString::fromLocal8Bit(home));
    // Qt's own file dialog, as the walk; a steady caret, so frames compare.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    int result = 0;
    {
        // The inner scope ends the QApplication before the folder it may still use is removed.
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
        QApplication::setOrganizationName(QStringLiteral("Ardelon"));
        // Closing the last window must not quit the event loop, as a test may close one window and
        // go on with another.
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setCursorFlashTime(0);
        result = run(argc, argv);
    }
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return result;
}
