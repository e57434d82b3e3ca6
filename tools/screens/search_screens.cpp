/*
 * Saves a picture of the search screen showing hits for a typed term. sample() makes mails with
 * ages relative to one fixed moment, and these fill an index in a temporary folder. The screen
 * gets that open index and a fake clock set to the same moment through its options, then receives
 * the term and a Return key as a user would give them. The hits arrive asynchronously, so the
 * event loop runs until the screen reports them.
 */
#include "search_screens.h"

#include "search/search_index.h"
#include "search/ui/search_screen.h"

#include "extension/local_mail.h"
#include "platform/async/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace tavrin;

namespace {

// Builds a mail received `minutesAgo` minutes before `now`, which is in milliseconds. The mailbox
// address follows from the profile: "work" has its own, and any other profile gets the home
// address.
LocalMail sample(const QString &profile, qint64 id, const QString &name, const QString &address, const QString &subject,
                 const QString &text, qint64 minutesAgo, qint64 now, int type = 0)
{
    LocalMail mail;
    mail.profileId = profile;
    mail.emailId = id;
    mail.type = type;
    mail.name = name;
    mail.sendEmail = address;
    mail.subject = subject;
    mail.text = text;
    mail.mailboxEmail = profile == QStringLiteral("work") ? QStringLiteral("lin@orvale.example") : QStringLiteral("lin.home@mail.example");
    mail.toEmail = mail.mailboxEmail;
    // With `now` at 16:30, a value of 12 subtracts 720,000 ms and gives 16:18.
    mail.createTime = QDateTime::fromMSecsSinceEpoch(now - minutesAgo * 60'000);
    return mail;
}

} // namespace

bool saveSearchScreens(const QString &out, const QString &suffix)
{
    QTemporaryDir dir;
    const qint64 now = QDateTime(QDate(2026, 12, 14), QTime(16, 30)).toMSecsSinceEpoch();
    auto index = SearchIndex::openNow(dir.filePath(QStringLiteral("index.sqlite")));
    // Four of the mails contain the term, once in lower case in a subject; the last one, about
    // lunch, does not and so should stay out of the hits.
    index->putAll({
        IndexEntry::of(sample(QStringLiteral("work"), 101, QStringLiteral("王芳"), QStringLiteral("wangfang@orvale.example"),
                              QStringLiteral("Q3 季度报告定稿"), QStringLiteral("附件是 Q3 季度报告的定稿，请在周五前确认数据和图表。"), 12, now)),
        IndexEntry::of(sample(QStringLiteral("work"), 102, QStringLiteral("Daniel Ortiz"), QStringLiteral("daniel@northwind.example"),
                              QStringLiteral("Q3 budget review"), QStringLiteral("Let's go through the Q3 numbers before the board meeting on Thursday."), 95, now)),
        IndexEntry::of(sample(QStringLiteral("home"), 7, QStringLiteral("Lin"), QStringLiteral("lin.home@mail.example"),
                              QStringLiteral("Re: q3 travel plans"), QStringLiteral("Booked the hotel for the Q3 offsite — 三晚，含早餐。"), 26 * 60, now, 1)),
        IndexEntry::of(sample(QStringLiteral("work"), 99, QStringLiteral("财务部"), QStringLiteral("finance@orvale.example"),
                              QStringLiteral("报销单提醒"), QStringLiteral("Q3 报销请在本月底前提交，逾期将顺延到下季度。"), 9 * 24 * 60, now)),
        IndexEntry::of(sample(QStringLiteral("work"), 98, QStringLiteral("Alex"), QStringLiteral("alex@orvale.example"),
                              QStringLiteral("Lunch?"), QStringLiteral("Noodles at noon?"), 30, now)),
    });
    // Declared before the screen, which keeps a pointer to it, so the clock is destroyed later.
    FakeClock clock(now);
    SearchScreen::Options options;
    // Hands out the index that is already open, so the screen does not open one of its own.
    options.ensureOpen = [index]() -> QCoro::Task<std::shared_ptr<SearchIndex>> { co_return index; };
    options.clock = &clock;
    options.push = [](const QString &) {};
    auto screen = std::make_unique<SearchScreen>(std::move(options));
    screen->resize(720, 600);
    screen->show();
    QCoreApplication::processEvents();
    screen->field()->setText(QStringLiteral("Q3"));
    QTest::keyClick(screen->field(), Qt::Key_Return);
    // The search answers from its worker thread a moment later.
    QElapsedTimer waiting;
    waiting.start();
    // Stops as soon as hits are shown, and after ten seconds at the latest.
    while (screen->body() != SearchScreen::Body::hits && waiting.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more pass handles events that the switch to the hits has queued, such as layout.
    QCoreApplication::processEvents();
    const QString path = out + QStringLiteral("/search-%1.png").arg(suffix);
    if (!screen->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}
