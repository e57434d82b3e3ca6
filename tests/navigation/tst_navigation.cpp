// Locations and redirects: the builders and parsers, the redirect rules and the fold across
// the pane breakpoint as tables, and the router's page stacks driven without widgets.
#include "features/home/home_entries.h"
#include "features/mail_list/mail_list_location.h"
#include "core/model/mailbox_selection.h"
#include "features/shell/app_router.h"
#include "l10n/app_localizations.h"
#include "features/shell/redirects.h"
#include "features/shell/route_tree.h"
#include "features/shell/routes.h"

#include "profile_fixtures.h"
#include "support/lettra_test_main.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Starts from the signed-in fixture so that id and baseUrl stay valid, then clears userId and
// email. The redirect table treats such a profile as signed out: with only these in the list,
// "/settings" leads to "/login/a".
Profile signedOut(const QString &id)
{
    Profile p = signedInProfile(id);
    p.userId = 0;
    p.email.clear();
    return p;
}

// Keeps userId 7 and the email and sets only the flag. The redirect rules tell the two states
// apart: mail of this profile leads to its sign-in page, while mail of a signedOut() profile stays
// open.
Profile needingSignIn(const QString &id)
{
    Profile p = signedInProfile(id);
    p.needsLogin = true;
    return p;
}

using Profiles = AsyncValue<QList<Profile>>;

// A router over the application's tree whose redirect inputs the test sets.
struct RouterWorld {
    // The router's callback reads this member on every call, so a test changes the sign-in state
    // by assigning context.profiles and then calling refresh() or navigating. The default is one
    // signed-in profile, p1, which keeps "/mail/p1" and "/mail/all" reachable.
    RedirectContext context{Profiles::data({signedInProfile(QStringLiteral("p1"))})};
    // Copied over context.extensionPaths in every callback, so a test that wants other paths has
    // to set this list; a value put into context itself is overwritten.
    QStringList extensionPaths{QStringLiteral("/account"), QStringLiteral("/account/login")};
    // Declared last so that it is destroyed first, while the context and paths its callback reads
    // still exist. The callback captures this, so a RouterWorld must stay where it was built;
    // moving it would leave the callback pointing at the old object.
    std::unique_ptr<AppRouter> router;

    // The default width lies above the 1024 breakpoint that fold() uses, so tests get the pane
    // layout unless they pass a smaller width.
    explicit RouterWorld(double width = 1280, const QString &start = QStringLiteral("/mail/all"))
    {
        // These paths repeat extensionPaths: the tree needs them as routes, the redirect rules
        // need them as exceptions. Changing one list without the other makes a page that exists
        // but is redirected away, or the reverse.
        QList<ExtensionRoute> top{{QStringLiteral("/account"), {}}, {QStringLiteral("/account/login"), {}}};
        QList<ExtensionRoute> mail{{QStringLiteral("/search"), {}}};
        // Builds a fresh RedirectContext per call instead of handing out a fixed copy, which is
        // what lets a later change to the members reach the router.
        router = std::make_unique<AppRouter>(RouteTree::application(top, mail), [this] {
            RedirectContext c = context;
            c.extensionPaths = extensionPaths;
            return c;
        }, width, start);
    }
    // Lists the page names from the bottom of the stack to the top, so a list page with a detail
    // over it reads {"mail", "mailDetail"}.
    QStringList names(const QList<RouteState> &pages) const
    {
        QStringList out;
        for (const auto &page : pages)
            out << page.name;
        return out;
    }
};

} // namespace

// QTest passes column values through the metatype system, so types used in addColumn and QFETCH
// are declared here, at global scope, before the test class uses them.
Q_DECLARE_METATYPE(Profiles)
Q_DECLARE_METATYPE(HomeNav)

class TestNavigation : public QObject {
    Q_OBJECT

private slots:
    // QTest runs builders() once per row. The builder calls run while the table is filled; the
    // expected side is a literal, so key order, left-out defaults and encoding are compared
    // character by character.
    void builders_data()
    {
        QTest::addColumn<QString>("built");
        QTest::addColumn<QString>("expected");
        QTest::newRow("mailOf all") << Routes::mailOf(QStringLiteral("all")) << "/mail/all";
        // Account 0 is a real value and must be written. Only an unset account is left out, which
        // is why a zero check in the builder would break this row.
        QTest::newRow("mailOf account 0") << Routes::mailOf(QStringLiteral("p1"), {.accountId = 0}) << "/mail/p1?account=0";
        // Fixes the order account, folder, sel, unread. Locations are compared as strings in these
        // tests, so a different order would count as a different location.
        QTest::newRow("mailOf key order")
            << Routes::mailOf(QStringLiteral("p1"), {.accountId = 3, .folder = MailFolder::send, .selectedEmailId = 42,
                                                      .unreadOnly = true})
            << "/mail/p1?account=3&folder=send&sel=42&unread=1";
        // Leaving the key out loses nothing, because folderOf() reads a missing folder as receive.
        QTest::newRow("mailOf never writes receive") << Routes::mailOf(QStringLiteral("p1"), {.folder = MailFolder::receive})
                                                     << "/mail/p1";
        // An empty profile id gives no key at all, not "profile=" with nothing after it.
        QTest::newRow("composeOf empty profile") << Routes::composeOf(QString()) << "/compose";
        QTest::newRow("composeOf reply") << Routes::composeOf(QStringLiteral("p1"), {.mode = ComposeMode::reply})
                                         << "/compose?profile=p1&mode=reply";
        QTest::newRow("composeOf all keys")
            << Routes::composeOf(QStringLiteral("p1"), {.accountId = 2, .draftId = 5, .emailId = 9, .mode = ComposeMode::replyAll})
            << "/compose?profile=p1&account=2&draft=5&email=9&mode=replyAll";
        // Blank is what composeModeOf() falls back to and 0 is what composeDraftIdOf() returns for
        // an unusable id, so writing neither still reads back the same.
        QTest::newRow("composeOf blank mode and zero ids") << Routes::composeOf(QStringLiteral("p1"), {.mode = ComposeMode::blank})
                                                           << "/compose?profile=p1";
        QTest::newRow("outboxWith 0") << Routes::outboxWith(0) << "/outbox";
        QTest::newRow("outboxWith 9") << Routes::outboxWith(9) << "/outbox?sel=9";
        QTest::newRow("outboxDetailOf") << Routes::outboxDetailOf(9) << "/outbox/9";
        // "all" in the path names no profile, so the mail's own profile goes into the query. The
        // next row has the profile in the path and therefore needs no key.
        QTest::newRow("detail from all list")
            << detailRouteOf(42, MailFolder::send, QStringLiteral("all"), QStringLiteral("p1"), {.accountId = 3, .unreadOnly = true})
            << "/mail/all/42?profile=p1&account=3&folder=send&unread=1";
        QTest::newRow("detail from profile list") << detailRouteOf(42, MailFolder::receive, QStringLiteral("p1"), QStringLiteral("p1"))
                                                  << "/mail/p1/42";
        // The starred list is identified by its path rather than by a list id, and the starred
        // folder is not written, since the path already implies it.
        QTest::newRow("detail from starred") << detailRouteOf(7, MailFolder::starred, QStringLiteral("/starred"), QStringLiteral("p2"))
                                             << "/starred/7?profile=p2";
        // The pane layout keeps the list's path and puts the mail into sel, followed by its
        // profile. Without the profile the selection could not be read back, as screenArguments()
        // shows for "/mail/all?sel=42".
        QTest::newRow("pane selection") << paneSelectionOf(42, QStringLiteral("p1"), QStringLiteral("/mail/all"),
                                                           {.folder = MailFolder::send, .unreadOnly = true})
                                        << "/mail/all?sel=42&profile=p1&folder=send&unread=1";
        // The inner location has its own ?, = and &. Unencoded, its "&x=a b" would become a second
        // key of the outer query and from would end at "send". A space is written as %20, not as a
        // plus sign.
        QTest::newRow("values are encoded")
            << locationOf(QStringLiteral("/compose"), {{QStringLiteral("from"), QStringLiteral("/mail/all?folder=send&x=a b")}})
            << "/compose?from=%2Fmail%2Fall%3Ffolder%3Dsend%26x%3Da%20b";
    }
    void builders()
    {
        QFETCH(QString, built);
        QFETCH(QString, expected);
        QCOMPARE(built, expected);
    }

    void parsers()
    {
        // Account ids start at 0: a negative number, text, an empty string and a missing value
        // give nullopt, while "0" gives a set optional holding 0. Callers must test the optional,
        // not the number.
        QCOMPARE(Routes::parseAccountId(QStringLiteral("-1")), std::nullopt);
        QCOMPARE(Routes::parseAccountId(QStringLiteral("0")), std::optional<qint64>(0));
        QCOMPARE(Routes::parseAccountId(QStringLiteral("12")), std::optional<qint64>(12));
        QCOMPARE(Routes::parseAccountId(QStringLiteral("x1")), std::nullopt);
        QCOMPARE(Routes::parseAccountId(QString()), std::nullopt);
        QCOMPARE(Routes::parseAccountId(std::nullopt), std::nullopt);
        // "all" stands for the list across profiles, so it must not come back as a profile id that
        // would then be looked up.
        QCOMPARE(Routes::parseProfileId(QStringLiteral("all")), std::nullopt);
        QCOMPARE(Routes::parseProfileId(QString()), std::nullopt);
        QCOMPARE(Routes::parseProfileId(QStringLiteral("p1")), std::optional<QString>(QStringLiteral("p1")));
        // "inbox" is not a folder value of the query; like a missing one it falls back to receive.
        QCOMPARE(folderOf(QStringLiteral("inbox")), MailFolder::receive);
        QCOMPARE(folderOf(QStringLiteral("send")), MailFolder::send);
        QCOMPARE(folderOf(std::nullopt), MailFolder::receive);
        // Mode names are matched with their case, so "REPLY" is unknown and gives blank, not
        // reply.
        QCOMPARE(composeModeOf(QStringLiteral("REPLY")), ComposeMode::blank);
        QCOMPARE(composeModeOf(QStringLiteral("replyAll")), ComposeMode::replyAll);
        // The query is ignored, but the path has to match as a whole: a further segment makes it
        // another route.
        QVERIFY(isComposeRoute(QStringLiteral("/compose?draft=3")));
        QVERIFY(!isComposeRoute(QStringLiteral("/compose/x")));
        QCOMPARE(composeDraftIdOf(QStringLiteral("/compose?draft=3")), 3);
        // An unreadable id becomes 0, the same as no draft, so a broken link opens a new message
        // instead of failing.
        QCOMPARE(composeDraftIdOf(QStringLiteral("/compose?draft=x")), 0);
        // An encoded value comes back as written.
        const QString from = QStringLiteral("/mail/all?folder=send&x=a+b c");
        // The round trip covers the characters that are easiest to lose: & would split the query,
        // and a plus sign could be decoded as a space. Here "a+b c" has to keep both its plus and
        // its space.
        QCOMPARE(composeArgsOf(locationOf(Routes::compose, {{QStringLiteral("from"), from}})).from, from);
    }

    void screenArguments()
    {
        // The list screen's own argument takes only "1" as unread.
        QVERIFY(!mailListArgsOf(QStringLiteral("/mail/all?unread=true"), true).unreadOnly);
        // The flag is stricter here than in foldSelectionAcrossBreakpoints(), which also accepts
        // "true" and rewrites it to 1. The second argument says whether the pane layout is in use.
        QVERIFY(mailListArgsOf(QStringLiteral("/mail/all?unread=1"), true).unreadOnly);
        // One location for four fields: the profile comes from the path, the rest from the query,
        // and account 0 must arrive as a set value.
        const auto list = mailListArgsOf(QStringLiteral("/mail/p1?account=0&folder=send&sel=42"), true);
        QCOMPARE(list.profileId, std::optional<QString>(QStringLiteral("p1")));
        QCOMPARE(list.accountId, std::optional<qint64>(0));
        QCOMPARE(list.folder, MailFolder::send);
        // A mail is identified by profile and id together; for a profile's own list the profile
        // half comes from the path.
        QCOMPARE(list.selected, std::optional<MailRef>(MailRef{QStringLiteral("p1"), 42}));
        // No pane selection outside the pane layout; "all" takes the profile from the query.
        QCOMPARE(mailListArgsOf(QStringLiteral("/mail/p1?sel=42"), false).selected, std::nullopt);
        QCOMPARE(mailListArgsOf(QStringLiteral("/mail/all?sel=42&profile=p2"), true).selected,
                 std::optional<MailRef>(MailRef{QStringLiteral("p2"), 42}));
        // Without a profile in path or query, 42 cannot be tied to a mailbox, so there is no
        // selection rather than a half-filled one.
        QCOMPARE(mailListArgsOf(QStringLiteral("/mail/all?sel=42"), true).selected, std::nullopt);
        // The expected value stands in extra parentheses because the macro would otherwise split
        // its arguments at the comma inside the braces.
        QCOMPARE(mailDetailArgsOf(QStringLiteral("/mail/all/42?profile=p2")), (MailDetailArgs{QStringLiteral("p2"), 42}));
        // A bad id keeps the profile and gives id 0, the value that the fold rules refuse to turn
        // into a selection.
        QCOMPARE(mailDetailArgsOf(QStringLiteral("/mail/p1/x")), (MailDetailArgs{QStringLiteral("p1"), 0}));
        QCOMPARE(starredDetailArgsOf(QStringLiteral("/starred/7?profile=p2")), (MailDetailArgs{QStringLiteral("p2"), 7}));
        QCOMPARE(starredSelectedOf(QStringLiteral("/starred?sel=7&profile=p2"), true),
                 std::optional<MailRef>(MailRef{QStringLiteral("p2"), 7}));
        QCOMPARE(outboxPreselectOf(QStringLiteral("/outbox?sel=x")), 0);
        QCOMPARE(outboxEntryIdOf(QStringLiteral("/outbox/9")), 9);
        // Only the path segment counts; the next key must not end up in the id.
        QCOMPARE(loginProfileIdOf(QStringLiteral("/login/p1?next=settings")), QStringLiteral("p1"));
    }

    // Each row changes one key against the same base. The draft, email and mode decide which
    // compose page it is; from only says where to return to and must not.
    void composePageIdentity_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        const QString base = QStringLiteral("/compose?profile=p1&draft=5&email=9&mode=reply");
        QTest::newRow("only from differs") << base + QStringLiteral("&from=%2Fmail%2Fall") << base + QStringLiteral("&from=%2Fstarred")
                                           << true;
        QTest::newRow("draft differs") << base << QStringLiteral("/compose?profile=p1&draft=6&email=9&mode=reply") << false;
        QTest::newRow("email differs") << base << QStringLiteral("/compose?profile=p1&draft=5&email=8&mode=reply") << false;
        QTest::newRow("mode differs") << base << QStringLiteral("/compose?profile=p1&draft=5&email=9&mode=forward") << false;
    }
    void composePageIdentity()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Compares the two identities with each other, not with a fixed text, so the identity's
        // format may change as long as it tells the same pages apart.
        QCOMPARE(composeArgsOf(a).pageIdentity == composeArgsOf(b).pageIdentity, same);
        // The router's page keys follow the same identity.
        RouterWorld world;
        world.router->go(a);
        // Compose opens in branch 0, and its page is the top one there. The key is copied before
        // the second go(), because that call may rebuild the stack.
        const QString first = world.router->branchStack(0).last().pageKey;
        world.router->go(b);
        QCOMPARE(world.router->branchStack(0).last().pageKey == first, same);
    }

    // Rows give the rule's inputs directly, without a router. The compact flag stands for a narrow
    // window: rows labelled 500 set it and the row labelled 800 does not.
    void resolveRedirect_data()
    {
        QTest::addColumn<Profiles>("profiles");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("startupOk");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("profileId"); // "" = no parameter
        QTest::addColumn<QString>("target");    // "" = stay

        // One profile in each state: p1 is signed in, p2 is signed out and p3 has to sign in
        // again. As p1 is usable, the rules for "nobody signed in" do not apply in rows using this
        // list.
        const Profiles one = Profiles::data({signedInProfile(QStringLiteral("p1")), signedOut(QStringLiteral("p2")),
                                             needingSignIn(QStringLiteral("p3"))});
        const Profiles none = Profiles::data({});
        // Two signed-out profiles, so that the rows can show the first in list order being chosen
        // as the sign-in target.
        const Profiles twoOut = Profiles::data({signedOut(QStringLiteral("a")), signedOut(QStringLiteral("b"))});

        // A failed start-up outranks the profiles: p1 is signed in here and "/mail/all" would
        // otherwise stay. The next row must stay put, or the failure page would redirect to
        // itself.
        QTest::newRow("start-up failed") << one << false << false << "/mail/all" << "" << "/startup-failure";
        QTest::newRow("start-up failed, on its page") << one << false << false << "/startup-failure" << "" << "";
        // Until the profiles are known, no id can be called unknown. The same path with a loaded
        // list leads to "/mail/all" further down.
        QTest::newRow("loading: anything stays") << Profiles::loading() << false << true << "/login/zz" << "zz" << "";
        // A failure carrying no earlier value behaves like an empty list, and at this non-compact
        // width that leads to settings, not home.
        QTest::newRow("error before a value counts as empty")
            << Profiles::failure(std::make_exception_ptr(std::runtime_error("db"))) << false << true << "/mail/all" << "" << "/settings";
        // With no profiles a compact window falls back to "/home" and a wide one to "/settings".
        // Home, settings and extension pages remain open when compact, so a first account can
        // still be set up.
        QTest::newRow("none, 500: mail goes home") << none << true << true << "/mail/all" << "" << "/home";
        QTest::newRow("none, 500: home stays") << none << true << true << "/home" << "" << "";
        QTest::newRow("none, 500: settings stays") << none << true << true << "/settings" << "" << "";
        QTest::newRow("none, 500: extension page stays") << none << true << true << "/account" << "" << "";
        // The test's path list holds only "/account", so this row passes only if paths below a
        // listed one count as well.
        QTest::newRow("none, 500: below an extension page") << none << true << true << "/account/login" << "" << "";
        QTest::newRow("none, 800: home goes to settings") << none << false << true << "/home" << "" << "/settings";
        // When profiles exist but none is signed in, even settings and extension pages give way to
        // the first profile's sign-in. This is stricter than having no profiles, where those pages
        // stay.
        QTest::newRow("none signed in: settings") << twoOut << false << true << "/settings" << "" << "/login/a";
        QTest::newRow("none signed in: second sign-in") << twoOut << false << true << "/login/b" << "b" << "/login/a";
        QTest::newRow("none signed in: extension page") << twoOut << false << true << "/account" << "" << "/login/a";
        QTest::newRow("none signed in: first sign-in stays") << twoOut << false << true << "/login/a" << "a" << "";
        // A sign-in page is left once its profile is signed in. It stays for p2, which still needs
        // it, and an unknown id goes to the mail list.
        QTest::newRow("own sign-in while signed in") << one << false << true << "/login/p1" << "p1" << "/mail/all";
        QTest::newRow("sign-in of a signed-out profile") << one << false << true << "/login/p2" << "p2" << "";
        QTest::newRow("sign-in of an unknown id") << one << false << true << "/login/zz" << "zz" << "/mail/all";
        QTest::newRow("setup") << one << false << true << "/setup" << "" << "/settings";
        QTest::newRow("mail of an unknown id") << one << false << true << "/mail/zz" << "zz" << "/mail/all";
        // p3 has a user id but its flag is set, so its mail leads to its own sign-in even though
        // p1 is usable. Compare p2 below, which is signed out and whose mail stays.
        QTest::newRow("detail, needs sign-in") << one << false << true << "/mail/p3/42" << "p3" << "/login/p3";
        // The route parameter is "all" here. Looked up as a profile id it would be unknown and
        // redirect to "/mail/all", which is the page already shown.
        QTest::newRow("mail all stays") << one << false << true << "/mail/all" << "all" << "";
        QTest::newRow("signed-out profile's mail stays") << one << false << true << "/mail/p2" << "p2" << "";
    }
    void resolveRedirect()
    {
        QFETCH(Profiles, profiles);
        QFETCH(bool, compact);
        QFETCH(bool, startupOk);
        QFETCH(QString, path);
        QFETCH(QString, profileId);
        QFETCH(QString, target);
        // The second path is empty on purpose of the match: if an empty entry counted as a prefix,
        // it would cover every path and rows such as "none, 500: mail goes home" would stay.
        const RedirectContext context{profiles, compact, startupOk, {QStringLiteral("/account"), QString()}};
        const auto param = profileId.isEmpty() ? std::nullopt : std::optional<QString>(profileId);
        // The leading :: is needed because this slot has the same name and hides the free function
        // inside the class. An absent target becomes an empty string, the table's mark for
        // staying.
        QCOMPARE(::resolveRedirect(context, path, param).value_or(QString()), target);
    }

    // Rows at 1200 turn a detail path into a list with sel, and rows at 900 do the opposite. A
    // location that already fits its width, or that lacks what the other form needs, gives no
    // fold.
    void fold_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("folded"); // "" = none

        // The id moves from the path to sel, the account and folder are carried over, and
        // "unread=true" comes out as the one written form, "unread=1".
        QTest::newRow("1200 profile detail") << 1200 << "/mail/p1/42?account=3&folder=send&unread=true"
                                             << "/mail/p1?account=3&folder=send&sel=42&unread=1";
        // On the list across profiles the account is not carried over; the profile is, because the
        // selection needs it.
        QTest::newRow("1200 all detail drops account") << 1200 << "/mail/all/42?profile=p1&account=3"
                                                       << "/mail/all?sel=42&profile=p1";
        QTest::newRow("1200 all detail without profile") << 1200 << "/mail/all/42" << "";
        QTest::newRow("1200 starred") << 1200 << "/starred/7?profile=p2" << "/starred?sel=7&profile=p2";
        QTest::newRow("1200 starred without profile") << 1200 << "/starred/7" << "";
        // An outbox entry is found by its id alone, so unlike starred mail it folds without a
        // profile.
        QTest::newRow("1200 outbox") << 1200 << "/outbox/9" << "/outbox?sel=9";
        // Id 0 is what an unreadable id turns into, so it must not become "sel=0".
        QTest::newRow("1200 mail id 0") << 1200 << "/mail/p1/0" << "";
        QTest::newRow("1200 list stays") << 1200 << "/mail/p1?sel=42" << "";
        QTest::newRow("900 all list") << 900 << "/mail/all?sel=42&profile=p1&folder=send"
                                      << "/mail/all/42?profile=p1&folder=send";
        // The account is kept because it is set, not because it is non-zero; a truth test on the
        // number would lose it.
        QTest::newRow("900 profile list keeps account 0") << 900 << "/mail/p1?sel=42&account=0" << "/mail/p1/42?account=0";
        QTest::newRow("900 starred without profile") << 900 << "/starred?sel=7" << "";
        QTest::newRow("900 starred") << 900 << "/starred?sel=7&profile=p2" << "/starred/7?profile=p2";
        QTest::newRow("900 outbox") << 900 << "/outbox?sel=9" << "/outbox/9";
        QTest::newRow("900 unread true becomes 1") << 900 << "/mail/all?sel=42&profile=p1&unread=true"
                                                   << "/mail/all/42?profile=p1&unread=1";
        QTest::newRow("900 sel not a number") << 900 << "/mail/p1?sel=x" << "";
        QTest::newRow("900 all without profile") << 900 << "/mail/all?sel=42" << "";
        QTest::newRow("root") << 900 << "/" << "";
    }
    void fold()
    {
        QFETCH(int, width);
        QFETCH(QString, location);
        QFETCH(QString, folded);
        // 1024 is the pane breakpoint and itself counts as wide. The rows use 1200 and 900 to lie
        // clearly on either side.
        QCOMPARE(foldSelectionAcrossBreakpoints(width >= 1024, location).value_or(QString()), folded);
    }

    void routerLandsWhereTheRedirectsSay_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("go");
        QTest::addColumn<QString>("lands");
        QTest::addColumn<QStringList>("pages"); // the branch stack, or the root stack for full-window routes
        // The same location gives one page on a wide window and two on a narrow one: the fold
        // replaces the detail with its list, while at 900 the list is placed under the detail so
        // that going back has somewhere to land.
        QTest::newRow("detail folds on wide windows") << 1200 << "/mail/p1/42" << "/mail/p1?sel=42" << QStringList{"mail"};
        QTest::newRow("detail stacks over its list") << 900 << "/mail/p1/42" << "/mail/p1/42" << QStringList{"mail", "mailDetail"};
        QTest::newRow("list selection unfolds") << 900 << "/mail/p1?sel=42" << "/mail/p1/42"
                                                << QStringList{"mail", "mailDetail"};
        // At this width a settings child lands on "/settings" with a single page, and the location
        // reported is the parent's.
        QTest::newRow("settings children") << 1200 << "/settings/push/guide" << "/settings" << QStringList{"settings"};
        QTest::newRow("setup") << 1200 << "/setup" << "/settings" << QStringList{"settings"};
        // An unknown path is not redirected: the location keeps its path and query, and only the
        // page differs.
        QTest::newRow("not found") << 1200 << "/nowhere?x=1" << "/nowhere?x=1" << QStringList{"notFound"};
        QTest::newRow("extension mail route") << 1200 << "/search?q=a" << "/search?q=a" << QStringList{"extension:/search"};
        // p9 is not in the profile list, so the sign-in page is left for "/mail/all", as in the
        // redirect table's unknown-id row.
        QTest::newRow("full-window sign-in") << 1200 << "/login/p9" << "/mail/all" << QStringList{"mail"};
    }
    void routerLandsWhereTheRedirectsSay()
    {
        QFETCH(int, width);
        QFETCH(QString, go);
        QFETCH(QString, lands);
        QFETCH(QStringList, pages);
        RouterWorld world(width);
        world.router->go(go);
        QCOMPARE(world.router->location(), lands);
        const auto &root = world.router->rootStack();
        // Each row expects one page on the root stack: either the shell, whose current branch then
        // holds the pages, or a full-window page that stands there by itself. The check also
        // guards the first() call below.
        QCOMPARE(root.size(), 1);
        if (root.first().name == AppRouter::shellPage)
            QCOMPARE(world.names(world.router->branchStack(world.router->currentBranch())), pages);
        else
            QCOMPARE(world.names(root), pages);
    }

    void aRedirectChainOverFiveIsNotFound()
    {
        // /r0 → /r1 → … → /r8: each route's own redirect sends to the next.
        RouteTree tree;
        for (int i = 0; i < 8; ++i) {
            // The index is captured by value because the tree calls the redirect after the loop
            // has ended. With i = 7 the target is "/r8", the one route without a redirect, where
            // the chain ends.
            tree.add({QStringLiteral("r%1").arg(i), QStringLiteral("/r%1").arg(i), RouteBranch::none, -1, true,
                      [i](const RouteState &, bool) { return std::optional<QString>(QStringLiteral("/r%1").arg(i + 1)); }});
        }
        tree.add({QStringLiteral("end"), QStringLiteral("/r8"), RouteBranch::none});
        // The start location is resolved while the router is built, so no go() is needed. From
        // "/r3" the hops are r4, r5, r6, r7 and r8, which makes five.
        AppRouter five(tree, [] { return RedirectContext{Profiles::data({signedInProfile(QStringLiteral("p1"))})}; }, 1280,
                       QStringLiteral("/r3"));
        QCOMPARE(five.location(), QStringLiteral("/r8")); // five redirects: allowed
        AppRouter six(tree, [] { return RedirectContext{Profiles::data({signedInProfile(QStringLiteral("p1"))})}; }, 1280,
                      QStringLiteral("/r2"));
        // Starting one route earlier makes six hops, one over the limit, so the router gives up
        // and shows the not-found page instead of following on.
        QCOMPARE(six.rootStack().last().name, AppRouter::notFoundPage);
    }

    void pushPopAndBranches()
    {
        RouterWorld world(500, QStringLiteral("/home"));
        auto &router = *world.router;
        QCOMPARE(router.location(), QStringLiteral("/home"));
        QVERIFY(!router.canPop());
        // The outbox belongs to the same branch as home, so it is stacked inside the shell and the
        // root stack does not grow.
        router.push(QStringLiteral("/outbox"));
        QCOMPARE(world.names(router.branchStack(0)), (QStringList{"home", "outbox"}));
        QVERIFY(router.canPop());
        // The sync page takes the full window: it goes on the root stack above the shell and
        // leaves the branch below untouched, which is why the first pop returns to "/outbox" and
        // the second to "/home".
        router.push(QStringLiteral("/sync"));
        QCOMPARE(world.names(router.rootStack()), (QStringList{"shell", "syncStatus"}));
        QCOMPARE(router.location(), QStringLiteral("/sync"));
        router.pop();
        QCOMPARE(router.location(), QStringLiteral("/outbox"));
        router.pop();
        QCOMPARE(router.location(), QStringLiteral("/home"));
        QVERIFY(!router.canPop());
        // Popping the last page must leave the location alone, so callers need not ask canPop()
        // first.
        router.pop(); // nothing to pop
        QCOMPARE(router.location(), QStringLiteral("/home"));

        // Branches keep their pages side by side.
        router.go(QStringLiteral("/starred"));
        QCOMPARE(router.currentBranch(), 1);
        // Going to another branch must not clear this one; its stack still holds the home page.
        QCOMPARE(world.names(router.branchStack(0)), QStringList{"home"});
        // Branch 2 has not been visited yet, so it opens at its root, "/settings". Returning to
        // branch 0 then restores the location it was left at.
        router.goBranch(2);
        QCOMPARE(router.location(), QStringLiteral("/settings"));
        router.goBranch(0);
        QCOMPARE(router.location(), QStringLiteral("/home"));
    }

    void refreshFollowsSignInChanges()
    {
        RouterWorld world(1280, QStringLiteral("/mail/p1"));
        QCOMPARE(world.router->location(), QStringLiteral("/mail/p1"));
        // The assignment by itself does not move the router; the new list is seen when refresh()
        // asks for the context again. p2 is signed in, so the result follows from p1's own flag
        // and not from the rule for nobody being signed in.
        world.context.profiles = Profiles::data({needingSignIn(QStringLiteral("p1")), signedInProfile(QStringLiteral("p2"))});
        // The spy has to exist before refresh(), since it records only signals sent after it was
        // attached.
        QSignalSpy refreshed(world.router.get(), &AppRouter::refreshed);
        world.router->refresh();
        QCOMPARE(refreshed.size(), 1);
        QCOMPARE(world.router->location(), QStringLiteral("/login/p1"));
        // The sign-in page is alone on the root stack: the shell is replaced, not covered, so
        // there is no mail page to pop back to.
        QCOMPARE(world.names(world.router->rootStack()), QStringList{"login"});
    }

    // Two readers share the table. A mailbox is pinned by a profile path plus a valid account,
    // while a profile's instance node needs the path with no account key, so no row expects both.
    void locationReaders_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("pinned"); // "profile/account" or ""
        QTest::addColumn<QString>("instance");
        QTest::newRow("profile list") << "/mail/p1" << "" << "p1";
        QTest::newRow("profile detail") << "/mail/p1/77" << "" << "p1";
        QTest::newRow("pinned detail") << "/mail/p1/77?account=3" << "p1/3" << "";
        // Account 0 pins a mailbox like any other id.
        QTest::newRow("pinned account 0") << "/mail/p1?account=0" << "p1/0" << "";
        // An account without a particular profile does not identify a mailbox, so the list across
        // profiles pins nothing.
        QTest::newRow("all with account") << "/mail/all?account=3" << "" << "";
        QTest::newRow("four segments") << "/mail/p1/77/x?account=3" << "" << "";
        // The key is present but has no usable value. That gives no pin, and because the key is
        // there it does not count as the plain profile list either. The negative account behaves
        // the same way.
        QTest::newRow("empty account key") << "/mail/p1?account=" << "" << "";
        QTest::newRow("negative account") << "/mail/p1?account=-1" << "" << "";
        QTest::newRow("not mail") << "/starred/7?profile=p1" << "" << "";
    }
    void locationReaders()
    {
        QFETCH(QString, location);
        QFETCH(QString, pinned);
        QFETCH(QString, instance);
        const auto pin = pinnedMailboxOf(location);
        // Joins the pin into "profile/account" so that one text column can express both a pin and
        // its absence; account 3 of p1 reads "p1/3".
        QCOMPARE(pin ? pin->profileId + QLatin1Char('/') + QString::number(pin->accountId) : QString(), pinned);
        QCOMPARE(instanceNodeOf(location).value_or(QString()), instance);
    }

    void homeEntries()
    {
        // These locations name the receive folder explicitly, although mailOf() leaves it out.
        // Comparing an entry's location with a built one as plain text would therefore fail, and
        // isSelectedBy() is what decides a match.
        QCOMPARE(HomeEntries::unread().location, QStringLiteral("/mail/all?folder=receive&unread=1"));
        QCOMPARE(HomeEntries::inbox().location, QStringLiteral("/mail/all?folder=receive"));
        QCOMPARE(HomeEntries::sent().location, QStringLiteral("/mail/all?folder=send"));
        QStringList ids;
        for (const auto &entry : HomeEntries::all())
            ids << entry.id;
        // The order is part of the check, so inserting or moving an entry means updating this
        // list.
        QCOMPARE(ids, (QStringList{"starred", "attachmentCache", "unread", "inbox", "sent", "outbox", "drafts"}));
        QCOMPARE(HomeEntries::mailGroup().size(), 5);
        QCOMPARE(HomeEntries::topActions().first(), HomeEntries::starred());
        // "/mail/all" alone selects the inbox; with unread=1 the unread entry and not the inbox.
        QVERIFY(HomeEntries::inbox().isSelectedBy(QStringLiteral("/mail/all")));
        QVERIFY(!HomeEntries::unread().isSelectedBy(QStringLiteral("/mail/all")));
        // Selection accepts "unread=true" as well as 1, unlike the list screen's own argument.
        QVERIFY(HomeEntries::unread().isSelectedBy(QStringLiteral("/mail/all?unread=true")));
        QVERIFY(!HomeEntries::inbox().isSelectedBy(QStringLiteral("/mail/all?unread=1")));
        // An unknown folder is read as receive, so the inbox is marked, in line with what the list
        // would show.
        QVERIFY(HomeEntries::inbox().isSelectedBy(QStringLiteral("/mail/all?folder=bogus")));
        // The path is compared as a whole; a prefix test would wrongly accept "/mail/allx".
        QVERIFY(!HomeEntries::inbox().isSelectedBy(QStringLiteral("/mail/allx")));

        const auto &zh = lookupAppLocalizations(QStringLiteral("zh"));
        const auto &en = lookupAppLocalizations(QStringLiteral("en"));
        QCOMPARE(homeEntryLabel(HomeEntries::unread(), zh), QStringLiteral("未读邮件"));
        QCOMPARE(homeEntryLabel(HomeEntries::attachmentCache(), en), QStringLiteral("Attachment cache"));
        // Works on a copy, so the entry itself keeps its label key. A key that homeEntryLabel()
        // does not handle is returned as it is instead of giving an empty label.
        HomeEntry other = HomeEntries::inbox();
        other.labelKey = QStringLiteral("appName");
        QCOMPARE(homeEntryLabel(other, en), QStringLiteral("appName"));
    }

    // The push column tells the two callers apart: false for the sidebar, true for the home grid.
    // It matters only when the entry is not already shown.
    void homeNav_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("push");
        QTest::addColumn<HomeNav>("nav");
        const QString unreadList = QStringLiteral("/mail/all?folder=receive&unread=1");
        QTest::newRow("sidebar: unread shown") << "unread" << unreadList << false << HomeNav::none;
        // Both lists share the path "/mail/all" and differ in the unread key, so switching between
        // them is a real navigation.
        QTest::newRow("sidebar: inbox from unread") << "inbox" << unreadList << false << HomeNav::go;
        // A detail opened from the sent list still belongs to that entry, so choosing it again
        // returns to the list instead of opening a second one.
        QTest::newRow("sidebar: sent from a sent detail") << "sent" << "/mail/all/42?profile=p1&folder=send" << false
                                                          << HomeNav::backToRoot;
        // Starred has its own branch, number 1 in pushPopAndBranches(), so it is switched to even
        // when push is asked for. The other grid entries tested here are stacked over home.
        QTest::newRow("grid: starred goes") << "starred" << "/home" << true << HomeNav::go;
        QTest::newRow("grid: inbox pushes") << "inbox" << "/home" << true << HomeNav::push;
        QTest::newRow("grid: drafts pushes") << "drafts" << "/home" << true << HomeNav::push;
        QTest::newRow("grid: attachment cache pushes") << "attachmentCache" << "/home" << true << HomeNav::push;
        QTest::newRow("outbox detail goes back") << "outbox" << "/outbox/9" << false << HomeNav::backToRoot;
    }
    void homeNav()
    {
        QFETCH(QString, entry);
        QFETCH(QString, location);
        QFETCH(bool, push);
        QFETCH(HomeNav, nav);
        const HomeEntry *found = nullptr;
        for (const auto &e : HomeEntries::all())
            if (e.id == entry)
                found = &e;
        // Stops the row if the table names an id that does not exist; the pointer is dereferenced
        // right after.
        QVERIFY(found);
        QCOMPARE(homeNavFor(*found, location, push), nav);
    }

    // The instance asked for is p1 in every row; only the current location and the push flag
    // change.
    void instanceNav_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("push");
        QTest::addColumn<HomeNav>("nav");
        // The folder does not matter: p1's sent mail is still p1's list, so nothing happens.
        QTest::newRow("its own list") << "/mail/p1?folder=send" << false << HomeNav::none;
        QTest::newRow("its detail") << "/mail/p1/42" << false << HomeNav::backToRoot;
        // With an account key the location belongs to the pinned mailbox and not to the instance
        // node, so going to the plain list is a change although the path is equal.
        QTest::newRow("a pinned mailbox of it") << "/mail/p1?account=3" << false << HomeNav::go;
        QTest::newRow("another instance") << "/mail/p2" << false << HomeNav::go;
        QTest::newRow("from the home menu") << "/home" << true << HomeNav::push;
    }
    void instanceNav()
    {
        QFETCH(QString, location);
        QFETCH(bool, push);
        QFETCH(HomeNav, nav);
        QCOMPARE(instanceNavFor(location, QStringLiteral("p1"), push), nav);
    }

    void openingAHomeEntryClearsTheActiveProfile()
    {
        RouterWorld world(500, QStringLiteral("/home"));
        QList<std::optional<QString>> active;
        // Stands in for the code that stores the active profile and records each value, so the
        // test can count the calls as well as see that they carry nullopt.
        const auto record = [&](std::optional<QString> id) { active.append(id); };
        // Opened from home with push set, the inbox is stacked over the home page instead of
        // replacing it.
        openHomeEntry(*world.router, record, HomeEntries::inbox(), world.router->location(), true);
        QCOMPARE(world.names(world.router->branchStack(0)), (QStringList{"home", "mail"}));
        QCOMPARE(world.router->location(), HomeEntries::inbox().location);
        // Already shown: no navigation, and still the active profile is cleared.
        openHomeEntry(*world.router, record, HomeEntries::inbox(), world.router->location(), true);
        QCOMPARE(world.router->branchStack(0).size(), 2);
        QCOMPARE(active, (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
        // Starred switches branch instead of pushing, and the active profile is cleared on this
        // way too, giving the third record.
        openHomeEntry(*world.router, record, HomeEntries::starred(), world.router->location(), true);
        QCOMPARE(world.router->location(), QStringLiteral("/starred"));
        QCOMPARE(active.size(), 3);
    }

    void mailboxSelection()
    {
        const MailboxFilter a1{QStringLiteral("a"), 1}, a2{QStringLiteral("a"), 2}, b0{QStringLiteral("b"), 0};
        MailboxAccount m1, m2;
        m1.accountId = 1;
        m2.accountId = 2;
        // Profile b has no accounts and still gets one mailbox, with account 0. Without that entry
        // it could not be selected at all.
        const QList<MailboxFilter> available = allBoxesOf({{QStringLiteral("a"), {m1, m2}}, {QStringLiteral("b"), {}}});
        QCOMPARE(available, (QList<MailboxFilter>{a1, a2, b0}));
        // Profiles appear once each, in order of first appearance: b0, a1, b0, a2 gives b, then a.
        QCOMPARE(profileOrderOf({b0, a1, b0, a2}), (QStringList{"b", "a"}));

        // Resolve: saved entries in available order; unknown ones ignored; none known → all.
        QCOMPARE(MailboxSelection::resolve(available, QList<MailboxFilter>{b0, a1}).selected(), (QList<MailboxFilter>{a1, b0}));
        QVERIFY(MailboxSelection::resolve(available, QList<MailboxFilter>{{QStringLiteral("z"), 1}}).isAll());
        QVERIFY(MailboxSelection::resolve(available, std::nullopt).isAll());
        // With nothing available the saved a1 is unknown, and the result equals a default-built
        // selection.
        QCOMPARE(MailboxSelection::resolve({}, QList<MailboxFilter>{a1}), MailboxSelection());
        // "No filter" is stored as no value, not as a list of every mailbox, and resolve() reads
        // that missing value back as all.
        QCOMPARE(MailboxSelection::resolve(available, std::nullopt).toPrefsValue(), std::nullopt);

        // Unchecking the only selected mailbox is refused, twice in a row with two counts.
        const auto onlyA1 = MailboxSelection::resolve(available, QList<MailboxFilter>{a1});
        // toggle() returns a new selection and leaves onlyA1 as it was, so the calls below can
        // start from it again.
        const auto refused = onlyA1.toggle(a1);
        QVERIFY(refused.rejected());
        QCOMPARE(refused.selected(), QList<MailboxFilter>{a1});
        QCOMPARE(refused.rejectionCount(), 1);
        QCOMPARE(refused.toggle(a1).rejectionCount(), 2);
        // The count takes part in the comparison. Both refusals keep a1 selected, yet they differ,
        // so code that reacts to a changed value notices the second refusal too.
        QVERIFY(refused != refused.toggle(a1));
        // So is unchecking the only selected profile.
        const auto onlyA = MailboxSelection::resolve(available, QList<MailboxFilter>{a1, a2});
        QCOMPARE(onlyA.profileState(QStringLiteral("a")), MailboxTriState::all);
        QVERIFY(onlyA.toggleProfile(QStringLiteral("a")).rejected());
        // With another profile's mailbox selected, a full profile is removed.
        const auto all = MailboxSelection::resolve(available, std::nullopt);
        QCOMPARE(all.toggleProfile(QStringLiteral("a")).selected(), QList<MailboxFilter>{b0});
        // Ticking a partial profile adds the missing ones.
        const auto partial = MailboxSelection::resolve(available, QList<MailboxFilter>{a2, b0});
        QCOMPARE(partial.profileState(QStringLiteral("a")), MailboxTriState::partial);
        // Profile a has only a2 selected, so the toggle adds a1 instead of removing a2. With b0
        // already there, all three are selected and the result is the unfiltered state.
        QVERIFY(partial.toggleProfile(QStringLiteral("a")).isAll());
        QCOMPARE(partial.profileState(QStringLiteral("z")), MailboxTriState::none);
        // Toggling an unknown profile changes nothing and is not counted as a refusal, or the two
        // values would differ.
        QCOMPARE(partial.toggleProfile(QStringLiteral("z")), partial);
        // Selecting every mailbox one by one ends in "no filter", in available order.
        auto stepwise = onlyA1.toggle(b0);
        // b0 was added after a1, but the order comes from the available list, not from the clicks.
        // The next step adds a2, which sits between them.
        QCOMPARE(stepwise.selected(), (QList<MailboxFilter>{a1, b0}));
        stepwise = stepwise.toggle(a2);
        QVERIFY(stepwise.isAll());
        QCOMPARE(stepwise.toPrefsValue(), std::nullopt);
    }

    void authRefreshSignature()
    {
        AuthRefresh auth;
        QSignalSpy changed(&auth, &AuthRefresh::changed);
        auth.onProfiles(Profiles::loading());
        // The first report sends the signal even though the profiles are still loading, so the
        // initial state must differ from the loading signature.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(AuthRefresh::signatureOf(Profiles::loading()), QStringLiteral("<loading>"));
        auth.onProfiles(Profiles::data({}));
        QCOMPARE(changed.size(), 2); // loading → empty list is a change
        auth.onProfiles(Profiles::data({}));
        // A repeated report with an equal signature is silent, which keeps unchanged profile lists
        // from causing needless refreshes.
        QCOMPARE(changed.size(), 2);
        Profile p = signedInProfile(QStringLiteral("p1"));
        auth.onProfiles(Profiles::data({p}));
        // The parts are id, user id, the sign-in flag and the base URL. A field that the redirect
        // rules come to depend on has to be added to the signature, or its changes would send no
        // signal.
        QCOMPARE(AuthRefresh::signatureOf(Profiles::data({p})),
                 QStringLiteral("p1:7:false:https://p1.example/api"));
        QCOMPARE(changed.size(), 3);
        p.name = QStringLiteral("renamed"); // not part of the signature
        auth.onProfiles(Profiles::data({p}));
        QCOMPARE(changed.size(), 3);
        p.needsLogin = true;
        auth.onProfiles(Profiles::data({p}));
        QCOMPARE(changed.size(), 4);
    }
};

// The Q_OBJECT class is defined in a source file, so the moc file included below has to come after
// it; without that include the class's meta-object code would be missing at link time.
LETTRA_TEST_GUILESS_MAIN(tst_navigation, TestNavigation)
#include "tst_navigation.moc"
