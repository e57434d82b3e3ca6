// A big mailbox in a real X session: the mail list's scroll bar thumb dragged to the bottom with
// the real pointer and held there, the button never released and the pointer still. Older pages
// must keep coming, the thumb staying at the list's end as it grows, until the list shows the
// mailbox's oldest mail, with the line under the footer saying how many mails are cached of how
// many the server holds.

#include "x11_client.h"

#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/shell/app_router.h"
#include "features/shell/routes.h"
#include "platform/async/task.h"
#include "platform/state/provider_scope.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "ui/screen_navigation.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>

namespace {
bool xdotool(const QList<QByteArray> &arguments)
{
    return X11Session::run(QList<QByteArray>{"xdotool"} + arguments, nullptr, 30000) == 0;
}

QByteArray number(int value)
{
    return QByteArray::number(value);
}

} // namespace

class TestX11Paging : public QObject {
    Q_OBJECT

private slots:
    void thumbHeldAtTheEndPagesToTheOldestMail()
    {
        X11Client::Options options;
        options.mails = 20000;
        X11Client client(options);
        QVERIFY(client.start());
        // Pages of headers only ("Download full messages" off, as the setting stores it): the
        // paging is what is looked at, and full bodies make each page several times dearer.
        ProviderScope *app = client.appScope();
        QVERIFY(app);
        startDetached(app->read(prefetchFullProvider.notifier)->set(false));
        QVERIFY(client.waitFor([&] { return !app->read(prefetchFullProvider); }));
        QVERIFY(client.signIn());

        // The demo user's own mailbox: what the server holds of it, newest first.
        const FakeOrvale &orvale = client.server().orvale();
        const qint64 accountId = client.demoAccountId();
        QVERIFY(accountId > 0);
        int onServer = 0;
        qint64 oldest = 0;
        for (const auto &mail : orvale.mails()) {
            if (mail.userId != client.demo().userId || mail.accountId != accountId || mail.type != 0 || mail.isDel != 0)
                continue;
            ++onServer;
            oldest = oldest ? std::min(oldest, mail.emailId) : mail.emailId;
        }
        QVERIFY(onServer > 10000);

        // That mailbox's list (setting the scene; what follows is the real pointer alone).
        ProviderScope *scope = ProviderScope::of(X11Client::shown<MailListView>());
        QVERIFY(scope);
        const auto profiles = scope->read(activeProfilesProvider);
        QCOMPARE(profiles.size(), 1);
        MailLocationOptions location;
        location.accountId = accountId;
        screenNavigationOf(scope->read(routerProvider).get()).goTo(Routes::mailOf(profiles.first().id, location));
        MailListView *list = nullptr;
        QVERIFY(client.waitFor([&] {
            list = X11Client::shown<MailListView>();
            return list && list->binding().query.singleMailbox() && list->model()->rowCount() > 0 && !list->isLoading();
        }));
        QAbstractItemView *rows = list->listView();
        QScrollBar *bar = rows->verticalScrollBar();
        QVERIFY(client.waitFor([&] { return bar->isVisible() && bar->maximum() > 0; }));

        // Pressed on the thumb, dragged down to the bar's bottom end, held.
        const QRect thumb = scrollBarThumb(bar);
        QVERIFY(!thumb.isEmpty());
        const QPoint from = bar->mapToGlobal(thumb.center());
        const QPoint to = bar->mapToGlobal(QPoint(thumb.center().x(), bar->height() - 2));
        QVERIFY(xdotool({"mousemove", number(from.x()), number(from.y()), "mousedown", "1"}));
        QVERIFY2(client.waitFor([&] { return bar->isSliderDown(); }, 20000), "the press did not take the thumb");
        for (int y = from.y(); y < to.y(); y += 60)
            QVERIFY(xdotool({"mousemove", number(to.x()), number(std::min(y + 60, to.y()))}));
        QVERIFY2(client.waitFor([&] { return bar->value() == bar->maximum(); }, 20000), "the drag did not reach the end");

        // Held: only time passes. Every page must follow the last (no more than a minute each).
        const auto lastShown = [&] {
            const int count = list->model()->rowCount();
            return count > 0 ? list->model()->refs().last().emailId : 0;
        };
        int pages = 0;
        while (lastShown() != oldest) {
            const int before = list->model()->rowCount();
            QVERIFY2(client.waitFor([&] { return list->model()->rowCount() > before || lastShown() == oldest; }),
                     qPrintable(QStringLiteral("paging stopped at %1 rows of %2; the thumb is at %3 of %4")
                                    .arg(before)
                                    .arg(onServer)
                                    .arg(bar->value())
                                    .arg(bar->maximum())));
            QVERIFY(++pages < onServer);
        }
        QCOMPARE(list->model()->rowCount(), onServer);
        QVERIFY(bar->isSliderDown());

        // At the end, with the button still down: the count on screen under the footer.
        const QLocale digits(QLocale::English);
        const QString count = QStringLiteral("%1 of %2 cached").arg(digits.toString(onServer), digits.toString(onServer));
        QVERIFY2(client.waitFor([&] { return list->countText() == count; }), qPrintable(list->countText()));
        QVERIFY(client.waitFor([&] { return bar->value() == bar->maximum(); }));
        auto *countLabel = list->findChild<QLabel *>(QStringLiteral("listCountText"));
        QVERIFY(countLabel);
        QVERIFY(client.waitFor([&] {
            const QRect where(countLabel->mapTo(rows->viewport(), QPoint(0, 0)), countLabel->size());
            return countLabel->isVisible() && rows->viewport()->rect().contains(where);
        }));
        // Drawn on the screen where the label is, in its own pixels.
        QString why;
        QVERIFY2(waitUntilPainted(countLabel, QStringLiteral("x11-paging-count"), &why), qPrintable(why));
        QVERIFY(xdotool({"mouseup", "1"}));
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_paging, TestX11Paging)

#include "tst_x11_paging.moc"
