/*
 * Builds the surroundings in which application screens are drawn and saved as pictures.
 * ScreenWorld fills a BootstrapData with a database in a temporary folder and with memory-backed
 * stores, then hands it to a ProviderScope as provider overrides; addProfile(), addMail() and
 * useAi() write demo data into those same stores. windowFor() puts a widget into a window attached
 * to the scope, settleScreens() lets pending updates arrive, and grabTo() or grabWithPopup()
 * writes the picture file.
 */
#include "screen_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "core/storage/ai_api_key_store.h"
#include "features/ai/ai_settings.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/message_bar.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "features/ai/ai_providers.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QEventLoop>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {

struct Sender {
    const char *name;
    const char *address;
    const char *subject;
    const char *preview;
};

// Eight samples that addMail() repeats three times. The texts are UTF-8, while the addresses have
// to stay plain ASCII because they are read with fromLatin1().
const Sender kMails[] = {
    {"王芳", "wang.fang@orvale.test", "下周产品评审会议安排", "各位好，下周二上午十点在三楼会议室进行产品评审，请提前准备材料。"},
    {"GitHub", "noreply@github.example", "[tavrin/mail] Build succeeded", "All 214 checks passed in 4m 12s on main."},
    {"张伟", "zhang.wei@orvale.test", "Re: 接口文档更新", "文档已经更新到 v2.3，新增了批量标记已读的接口说明。"},
    {"Newsletter", "news@weekly.example", "Weekly digest: what's new", "This week: faster sync, a new reading pane and more."},
    {"人事部 HR", "hr@orvale.test", "年假申请已批准", "您提交的 12 月 23 日至 27 日的年假申请已经批准。"},
    {"Anna Schmidt", "anna@partner.example", "Lunch on Friday?", "Hey! Are you free for lunch on Friday? The new place near the office."},
    {"财务部", "finance@orvale.test", "十一月报销单待确认", "请在本周五前确认十一月的报销单，逾期将顺延到下月处理。"},
    {"陈杰", "chen.jie@orvale.test", "Invitation: Design review", "Thursday 15:00–16:00 · Room 301 · Agenda attached."},
};

} // namespace

// Runs for the full time even if nothing is pending, since it has no sign of completion to look
// for. With `ms` at zero or below it returns without a single flush.
void settleScreens(ProviderScope &scope, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        scope.flush();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Yields the processor so that worker threads can deliver results for the next round.
        QThread::msleep(10);
    }
}

// The members are destroyed in reverse order of declaration: the scope first, then the world's
// hold on the stores, and the temporary folder with the database file last.
ScreenWorld::ScreenWorld(bool failure, std::vector<Override> overrides)
{
    auto signal = std::make_shared<SettingsChangeSignal>();
    data->database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
    secure = std::make_shared<MemorySecureStore>();
    // The capture copies the shared pointer instead of `this`, so the token store and the world's
    // `secure` member use one and the same memory store.
    data->tokenStore = std::make_shared<TokenStore>(signal, [secure = secure] { return secure; });
    data->prefsStore = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
    // The failure is set beside working stores; only the bootstrap data reports that startup went
    // wrong.
    if (failure)
        data->failure = BootstrapFailure{
            QStringLiteral("本地数据打不开"),
            std::make_exception_ptr(StateError(QStringLiteral("SqliteError(26): file is not a database (orvale.sqlite)")))};
    overrides.push_back(bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)));
    // Retrying does nothing here, so a failure page stays as it is.
    overrides.push_back(bootstrapRetryProvider.overrideWithValue(std::function<void()>([] {})));
    // The AI key lives in the memory store too: pictures never touch the system keychain.
    overrides.push_back(aiSettingsStoreProvider.overrideWith([secure = secure](Ref &ref) {
        return std::make_shared<AiSettingsStore>(ref.watch(prefsStoreProvider),
                                                 std::make_shared<AiApiKeyStore>([secure] { return secure; }));
    }));
    scope = std::make_unique<ProviderScope>(std::move(overrides));
}

Profile ScreenWorld::addProfile(bool signedIn, const QString &id, const QString &name, int colorIndex)
{
    Profile p;
    p.id = id;
    // The id becomes the host label, except that "demo" is served from the label "mail"; "lab"
    // stays "lab".
    p.baseUrl = QStringLiteral("https://%1.orvale.example/api").arg(id == QLatin1String("demo") ? QStringLiteral("mail") : id);
    p.name = name;
    p.serverTitle = name;
    p.colorIndex = colorIndex;
    // Being signed in means only an email and a user id on the profile row; no token is written
    // here.
    if (signedIn) {
        p.email = id + QStringLiteral("@orvale.test");
        p.userId = 7;
    }
    syncWait(data->database->profileDao().upsertProfile(p), kScreenWaitMs);
    return p;
}

// Stores three mailboxes and then 24 mails that refer to them. The values are derived from the
// loop index, so apart from the time passed to upsertPage() the rows are the same on each run.
void ScreenWorld::addMail(const QString &profileId, int starEvery, bool fullBodies)
{
    QList<MailboxAccount> boxes;
    const QStringList addresses{QStringLiteral("demo@orvale.test"), QStringLiteral("work@orvale.test"),
                                QStringLiteral("news@orvale.test")};
    for (int i = 0; i < addresses.size(); ++i) {
        MailboxAccount a;
        a.accountId = i + 1;
        a.email = addresses[i];
        // Only the first mailbox has the all-receive flag.
        a.allReceive = i == 0 ? 1 : 0;
        a.sort = i;
        boxes.append(a);
    }
    syncWait(data->database->profileDao().upsertMailboxes(profileId, boxes), kScreenWaitMs);
    QList<MailRow> rows;
    const QDateTime newest(QDate(2026, 12, 14), QTime(16, 30), Qt::UTC);
    // Eight samples against three mailboxes share no common factor, so each sample lands once in
    // each mailbox: sample 0 appears at i = 0, 8 and 16, which are accounts 1, 3 and 2.
    for (int i = 0; i < int(std::size(kMails)) * 3; ++i) {
        const Sender &s = kMails[i % std::size(kMails)];
        MailRow row;
        row.profileId = profileId;
        // The test for a positive `starEvery` also keeps the modulo from dividing by zero. With 5,
        // the mails 0, 5, 10, 15 and 20 are starred.
        row.isStar = starEvery > 0 && i % starEvery == 0 ? 1 : 0;
        // Without `fullBodies`, every fourth mail lacks its body, starting with the newest: 0, 4,
        // 8 and so on up to 20, six in all.
        row.hasFullBody = fullBodies || i % 4 != 0;
        row.emailId = 1000 - i;
        // Matches the account ids 1 to 3 given to the mailboxes above; `toEmail` uses the same
        // index, so id and address agree.
        row.accountId = (i % 3) + 1;
        row.name = QString::fromUtf8(s.name);
        row.sendEmail = QString::fromLatin1(s.address);
        row.toEmail = addresses[i % 3];
        row.subject = QString::fromUtf8(s.subject);
        row.text = QString::fromUtf8(s.preview);
        // Mails lie 40 minutes apart, from 16:30 UTC down to 01:10 for the last one, so ids and
        // times both fall together.
        row.createTime = newest.addSecs(-i * 2400);
        // The same remainder picks account 2, so the unread mails are all in the second mailbox.
        row.unread = i % 3 == 1 ? 1 : 0;
        rows.append(row);
    }
    syncWait(data->database->mailDao().upsertPage(rows, QDateTime::currentDateTimeUtc()), kScreenWaitMs);
}

// Splits the setup in two: the settings go into the preferences as JSON, the key into the secure
// store that the overridden AI settings store also reads.
void ScreenWorld::useAi(const QString &baseV1, bool continuation)
{
    AiSettings settings;
    settings.apiFormat = AiApiFormat::openai;
    settings.baseUrl = baseV1;
    settings.model = QStringLiteral("demo-model");
    settings.inlineContinuationEnabled = continuation;
    syncWait(data->prefsStore->setAiSettingsJson(QString::fromUtf8(AiSettingsCodec::encode(settings).toJson())), kScreenWaitMs);
    syncWait(secure->write(AiApiKeyStore::entryKey, QStringLiteral("sk-demo-0123456789")), kScreenWaitMs);
}

// A lake at dusk: sky, sun, hills and their reflection, drawn at `size`.
QImage demoLandscape(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = size.width();
    const int h = size.height();
    // The shore lies at 62 percent of the height, so the water below is always shorter than the
    // sky it reflects.
    const int shore = h * 62 / 100;
    QLinearGradient sky(0, 0, 0, shore);
    sky.setColorAt(0, QColor(0x1f, 0x2a, 0x5a));
    sky.setColorAt(0.55, QColor(0xc8, 0x6b, 0x6e));
    sky.setColorAt(1, QColor(0xf6, 0xb2, 0x6b));
    p.fillRect(0, 0, w, shore, sky);
    QRadialGradient sun(QPointF(w * 0.62, shore * 0.82), h * 0.12);
    sun.setColorAt(0, QColor(0xff, 0xf1, 0xc9));
    sun.setColorAt(0.5, QColor(0xff, 0xd0, 0x80));
    // Zero alpha at the rim continues outside the radius, so filling the whole sky rectangle adds
    // nothing but the glow.
    sun.setColorAt(1, QColor(0xff, 0xd0, 0x80, 0));
    p.fillRect(0, 0, w, shore, sun);
    // Draws one ridge as a closed shape standing on the shore. The two sine factors range over 0.2
    // to 1 and 0.4 to 1, so the ridge stays between 8 and 100 percent of `height` and never dips
    // below the shore.
    const auto hills = [&](double phase, double height, QColor color) {
        QPainterPath path(QPointF(0, shore));
        for (int x = 0; x <= w; x += 8)
            path.lineTo(x, shore - height * (0.6 + 0.4 * std::sin(x * 0.006 + phase)) * (0.7 + 0.3 * std::sin(x * 0.017)));
        path.lineTo(w, shore);
        path.closeSubpath();
        p.fillPath(path, color);
    };
    // The taller, lighter ridge goes first so that the lower, darker one covers its foot.
    hills(0.4, h * 0.22, QColor(0x4a, 0x3b, 0x5c));
    hills(2.1, h * 0.13, QColor(0x2b, 0x25, 0x3d));
    // The water mirrors the sky, darker.
    QImage upper = image.copy(0, 0, w, shore).mirrored(false, true);
    p.setOpacity(0.55);
    // After the flip, row 0 of `upper` is the row just above the shore. Source and target have
    // equal sizes, so nothing is scaled: at a height of 1000 the water shows the 380 rows nearest
    // the shore.
    p.drawImage(QRect(0, shore, w, h - shore), upper, QRect(0, 0, w, h - shore));
    p.setOpacity(1);
    p.fillRect(0, shore, w, h - shore, QColor(0x10, 0x18, 0x30, 110));
    p.setPen(QPen(QColor(255, 236, 200, 120), 2));
    // Glints under the sun, shrinking with distance from the shore: at a width of 1000 the half
    // length falls from 80 to 32. The spacing is in fixed pixels, so in a low picture the last
    // ones fall outside and are clipped.
    for (int i = 0; i < 9; ++i) {
        const int y = shore + 14 + i * 16;
        const double half = w * (0.08 - i * 0.006);
        p.drawLine(QPointF(w * 0.62 - half, y), QPointF(w * 0.62 + half, y));
    }
    return image;
}

// The button is returned without a parent and belongs to the caller until a layout or parent takes
// it.
QToolButton *barIcon(const QString &name)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    Icons::bindButtonIcon(button, name, ColorRole::onSurfaceVariant, 20);
    return button;
}

bool grabTo(QWidget *window, const QString &path)
{
    if (!window->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A pop-up is a top-level widget that window->grab() does not include, so it is painted on top.
// The result keeps the window's size, and whatever part of the pop-up hangs over its edge is cut
// off.
bool grabWithPopup(QWidget *window, QWidget *popup, const QString &path)
{
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    // Both origins are taken in global coordinates, so their difference is the pop-up's place
    // inside the window.
    painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), popup->grab());
    // Painting has to end before the pixmap is saved.
    painter.end();
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The layout makes `content` a child of the window, so the returned pointer owns both. Callers
// declare the world first, so that the window is destroyed before the scope it is attached to.
std::unique_ptr<QWidget> windowFor(ScreenWorld &world, QWidget *content, QSize size)
{
    auto window = std::make_unique<QWidget>();
    world.scope->attachTo(window.get());
    setActiveLanguage(window.get(), QStringLiteral("zh"));
    window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    MessageArea::install(window.get());
    window->resize(size);
    window->show();
    return window;
}

