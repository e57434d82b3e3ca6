// Remote content of received mail: the domain allow-list, the resource scan and policy, and the
// display emulation of the mail's own style blocks.
#include "core/html/html_dom.h"
#include "core/model/external_allowlist.h"
#include "features/mail_detail/email_css.h"
#include "features/mail_detail/external_resource_banner_model.h"
#include "features/mail_detail/external_resources.h"
#include "support/lettra_test_main.h"

#include <QtTest>

// Feeds small hand-written mails and style sheets through the mail view's remote-content code and
// compares the results. Most cases follow one path: HTML and a base URL go into a scan, the scan's
// resource list goes to a policy that decides what loads, and list and policy together give the
// banner model. The style-sheet cases parse a sheet and a document separately and ask the sheet
// which display value applies to a node. The last case holds a fast URL check against QUrl. No
// state passes from one test function to the next, and the table-driven ones get their rows from a
// matching _data slot.
Q_DECLARE_METATYPE(ExternalResourceKind)

namespace {
const QString kBase = QStringLiteral("https://mail.example.org/api/oss/");

} // namespace

// QtTest calls each private slot as a test, except the _data ones, which it runs first to fill the
// table for the slot of the same name without the suffix. Renaming one of a pair leaves the other
// without its rows or its test. Because Q_OBJECT stands in a .cpp, the moc output has to be
// included at the end.
class TestMailHtml : public QObject {
    Q_OBJECT

private slots:
    void allowList_data();
    void allowList();

    void scanPixels_data();
    void scanPixels();
    void scanKindsAndCounts();
    void scanLargeBodyInRanges();
    void styleBlockBackgroundCountsOnce();
    void scanIgnoresNonWebAndOwnHost();
    void plainWebUrlIsWhatQUrlWrites();
    void policy();
    void grouping();

    void banner();

    void cssDisplay_data();
    void cssDisplay();
    void cssBudgetAndLimits();
};

// ---------------------------------------------------------------- allow-list

void TestMailHtml::allowList_data()
{
    // The column names and types must match the QFETCH lines in allowList() exactly; QtTest looks
    // them up by string at run time, so a mismatch compiles and then fails.
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("exact") << QStringList{"img.shop.com"} << "img.shop.com" << true;
    QTest::newRow("no subdomains without star") << QStringList{"shop.com"} << "img.shop.com" << false;
    // A star may span several labels: "*.shop.com" admits "a.b.shop.com" with two labels in front.
    // The dot after the star still has to be there, which is why the next row refuses the bare
    // "shop.com".
    QTest::newRow("star-dot covers subdomains") << QStringList{"*.shop.com"} << "a.b.shop.com" << true;
    QTest::newRow("star-dot not the bare domain") << QStringList{"*.shop.com"} << "shop.com" << false;
    QTest::newRow("star inside a label") << QStringList{"img*.shop.com"} << "img-cdn7.shop.com" << true;
    // The pattern and the host are both brought to one form before they are compared: case is
    // folded on both sides and the blanks around the host are dropped.
    QTest::newRow("case and blanks") << QStringList{"Shop.COM"} << "  SHOP.com " << true;
    QTest::newRow("empty host") << QStringList{"shop.com"} << "" << false;
    // A pasted address is cut down to its host. Scheme, port 8443, path, query and fragment all
    // fall away, leaving "cdn.shop.com".
    QTest::newRow("from a URL") << QStringList{"https://cdn.shop.com:8443/x?y#z"} << "cdn.shop.com" << true;
    // A leading dot is accepted as another way to admit subdomains: ".shop.com" lets "x.shop.com"
    // through.
    QTest::newRow("leading dot") << QStringList{".shop.com"} << "x.shop.com" << true;
    QTest::newRow("ipv4") << QStringList{"10.0.0.1"} << "10.0.0.1" << true;
    // The dot must not act as a regular expression wildcard, or "shop.com" would also admit
    // "shopxcom".
    QTest::newRow("dot is literal") << QStringList{"shop.com"} << "shopxcom" << false;
    // The host asked for equals one of the patterns letter for letter, so the false result shows
    // that the single-label "localhost" is dropped from the list rather than matched.
    QTest::newRow("rejected patterns") << QStringList{"*.*", "localhost", "a..b", "a@b.com", "a b.com"} << "localhost"
                                       << false;
}

void TestMailHtml::allowList()
{
    QFETCH(QStringList, patterns);
    QFETCH(QString, host);
    QFETCH(bool, allowed);
    // A new list is built for each row, so no pattern from one row can influence the next.
    QCOMPARE(DomainAllowList(patterns).allows(host), allowed);
}

// ---------------------------------------------------------------- scan

void TestMailHtml::scanPixels_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("pixel");
    // All the image rows share this source, so they differ in nothing but their size declarations.
    // The last row names the same URL in a style block instead.
    const QString src = QStringLiteral("src=\"https://t.example.com/p.gif\"");
    QTest::newRow("1x1 attributes") << "<img " + src + " width=1 height=1>" << true;
    // One tiny side is enough when the other is not given. In the next row the height is known to
    // be 10, and that larger side clears the image.
    QTest::newRow("width 1 only") << "<img " + src + " width=\"1\">" << true;
    QTest::newRow("1x10") << "<img " + src + " width=1 height=10>" << false;
    // The limit is two pixels inclusive: 2px counts as a tracking pixel, while 2.5px in the next
    // row does not, so the fraction must not be cut off before the comparison.
    QTest::newRow("inline 2px") << "<img " + src + " style=\"width:2px\">" << true;
    QTest::newRow("inline 2.5px") << "<img " + src + " style=\"width:2.5px\">" << false;
    // A zero without a unit is a valid CSS length and must be read as a size, not as a missing
    // one.
    QTest::newRow("inline 0") << "<img " + src + " style=\"width:0\">" << true;
    QTest::newRow("no size") << "<img " + src + ">" << false;
    QTest::newRow("style-block class") << "<style>.px{width:1px;height:1px}</style><img class=px " + src + ">" << true;
    // A :hover rule describes a state the mail is not in when it opens, so its 1px size must not
    // be applied to the image.
    QTest::newRow("pseudo-class rule ignored") << "<style>.px:hover{width:1px;height:1px}</style><img class=px " + src
                                                      + ">"
                                               << false;
    // Follows the CSS cascade: the 300px in the style attribute overrides the 1px from the img
    // rule, so the image is not a pixel.
    QTest::newRow("inline beats the rule") << "<style>img{width:1px}</style><img style=\"width:300px\" " + src + ">"
                                           << false;
    // The property name is found after another declaration, across a line break, in capitals and
    // with a blank before the colon.
    QTest::newRow("rule's size among other declarations")
        << "<style>.px{line-height:2;\n  WIDTH : 1px}</style><img class=px " + src + ">" << true;
    // "line-height" ends in "height" and "max-width" ends in "width". A plain substring search
    // would take both for sizes of 1px and flag the image.
    QTest::newRow("line-height and max-width are no size")
        << "<style>img{line-height:1px;max-width:1px}</style><img " + src + ">" << false;
    // The element has both classes. The first .a rule gives 300px, .b gives no size, and the
    // second .a rule gives 1px. The rule in between must neither end the search nor hide the later
    // one, so the result is 1px.
    QTest::newRow("the later rule wins past rules without a size")
        << "<style>.a{width:300px}.b{line-height:2;color:red}.a{width:1px;height:1px}</style><img class=\"a b\" " + src
               + ">"
        << true;
    // Here the URL comes from the rule, not from an img element. The flag arises because the div
    // that the rule matches is also 1px by 1px.
    QTest::newRow("style-block background pixel")
        << "<style>.t{background:url(https://t.example.com/p.gif);width:1px;height:1px}</style><div class=t></div>"
        << true;
}

void TestMailHtml::scanPixels()
{
    QFETCH(QString, html);
    QFETCH(bool, pixel);
    const ExternalResourceScan scan = scanExternalResources(html, kBase);
    // Each row holds exactly one remote URL. A failed QCOMPARE returns from the function, so
    // first() below is not reached with an empty list.
    QCOMPARE(scan.resources.size(), 1);
    QCOMPARE(scan.resources.first().trackingPixel, pixel);
}

void TestMailHtml::scanLargeBodyInRanges()
{
    // Enough elements for the scan to visit them in ranges on several threads: counts add up
    // across ranges, the first occurrence keeps its kind and label, and a style block at the
    // end still marks an image listed at the start as a tracking pixel.
    QString html = QStringLiteral("<img src=\"https://img.example.com/a.png\" alt=\"First\">"
                                  "<div class=\"early\"></div>");
    // Each round adds two elements, the paragraph and its image, and repeats the URL from the
    // start with another alt text. That makes the kept label "First" a real check on which
    // occurrence wins.
    for (int i = 0; i < 6000; ++i)
        html += QStringLiteral("<p><img src=\"https://img.example.com/a.png\" alt=\"n\"></p>");
    // The style block comes last on purpose. ".px img" sizes the late image, and ".early" uses
    // a.png once more as the background of a 1px div near the start. None of the img tags for
    // a.png gives a size, so its pixel flag comes from that background.
    html += QStringLiteral("<div class=\"px\"><img src=\"https://img.example.com/late.png\"></div>"
                           "<style>.px img{width:1px;height:1px}"
                           ".early{background:url(https://img.example.com/a.png);width:1px;height:1px}</style>");
    const ExternalResourceScan scan = scanExternalResources(html, kBase);
    QCOMPARE(scan.resources.size(), 2);
    const ExternalResource &a = scan.resources.at(0);
    QCOMPARE(a.url, QStringLiteral("https://img.example.com/a.png"));
    // The URL also occurs as a background, but the kind of its first occurrence, an img element,
    // is kept.
    QCOMPARE(a.kind, ExternalResourceKind::Image);
    QCOMPARE(a.label, std::optional<QString>(QStringLiteral("First")));
    QCOMPARE(a.count, 6002);  // 6001 images and the style block's background
    QVERIFY(a.trackingPixel);
    const ExternalResource &late = scan.resources.at(1);
    QCOMPARE(late.url, QStringLiteral("https://img.example.com/late.png"));
    QVERIFY(late.trackingPixel);
}

void TestMailHtml::scanKindsAndCounts()
{
    // One mail with each kind of source. The first a.png carries a fragment and the other two do
    // not; they must still be merged, so the fragment is no part of the key. The link's rel value
    // mixes case and holds two words, and it still has to be recognised as a style sheet.
    const QString html = QStringLiteral(
        "<link rel=\"Alternate StyleSheet\" href=\"https://css.example.com/a.css\">"
        "<style>@import url('https://css.example.com/b.css');"
        "@font-face{font-family:x;src:url(https://fonts.example.com/f.woff2)}</style>"
        "<img src=\"https://img.example.com/a.png#frag\" alt=\"Logo\">"
        "<img src=\"https://img.example.com/a.png\"><img src=\"https://img.example.com/a.png\">"
        "<script src=\"https://js.example.com/x.js\"></script>"
        "<video src=\"https://media.example.com/v.mp4\" poster=\"https://media.example.com/p.jpg\"></video>"
        "<iframe src=\"https://frame.example.com/\"></iframe>"
        "<table><tr><td background=\"https://img.example.com/bg.png\">x</td></tr></table>"
        "<p style=\"background-image:url( 'https://img.example.com/inline.png' )\">x</p>");
    const ExternalResourceScan scan = scanExternalResources(html, kBase);
    QStringList got;
    for (const ExternalResource &r : scan.resources)
        got << QStringLiteral("%1 %2 %3").arg(r.url).arg(int(r.kind)).arg(r.count);
    // Each entry reads URL, kind as a number, count. The numbers are the enum's values: 0 for an
    // img, 1 for a background, 2 for a style sheet, 3 for a script, 4 for video and poster, 5 for
    // a frame, 6 for a font. Reordering the enum breaks this list. The entries stand in the order
    // in which the markup first names them.
    const QStringList expected{
        "https://css.example.com/a.css 2 1",      "https://css.example.com/b.css 2 1",
        "https://fonts.example.com/f.woff2 6 1",  "https://img.example.com/a.png 0 3",
        "https://js.example.com/x.js 3 1",        "https://media.example.com/v.mp4 4 1",
        "https://media.example.com/p.jpg 4 1",    "https://frame.example.com/ 5 1",
        "https://img.example.com/bg.png 1 1",     "https://img.example.com/inline.png 1 1"};
    QCOMPARE(got, expected);
    // Index 3 is a.png. The two later occurrences have no alt text and must not clear the label
    // taken from the first.
    QCOMPARE(scan.resources.at(3).label, std::optional<QString>("Logo"));
    // Ten distinct URLs are found, and six of them are of a kind that can be loaded at all.
    QCOMPARE(scan.loadable().size(), 6);
}

void TestMailHtml::styleBlockBackgroundCountsOnce()
{
    // One occurrence in a style block is one: the background pass only adds the pixel flag.
    const ExternalResourceScan scan = scanExternalResources(
        QStringLiteral("<style>.hero{background-image:url(https://img.example.com/hero.jpg)}"
                       ".t{background:url(https://img.example.com/t.gif)}</style>"
                       "<div class=hero>x</div><div class=t style=\"height:1px\"></div>"),
        kBase);
    QCOMPARE(scan.resources.size(), 2);
    QCOMPARE(scan.resources.at(0).count, 1);
    QCOMPARE(scan.resources.at(0).trackingPixel, false);
    QCOMPARE(scan.resources.at(1).count, 1);
    // The URL comes from the .t rule and the 1px height from the element's own style attribute.
    // The flag needs both joined on one element; the hero image has no size and stays unflagged.
    QCOMPARE(scan.resources.at(1).trackingPixel, true);
}

void TestMailHtml::scanIgnoresNonWebAndOwnHost()
{
    // Covers local files, a network share path, data, cid and javascript sources, and three ways
    // to reach the own host: a bare relative name, an absolute URL and a path from the root.
    const QString html = QStringLiteral(
        "<img src=\"file:///C:/secret.png\"><img src=\"\\\\127.0.0.1\\s\\x.png\"><img src=\"x.png\">"
        "<img src=\"data:image/png;base64,AAAA\"><img src=\"cid:part1\"><img src=\"javascript:x\">"
        "<img src=\"https://mail.example.org/own.png\"><img src=\"/api/oss/rel.png\">");
    QVERIFY(scanExternalResources(html, kBase).resources.isEmpty());
    // An empty base: relative sources are ignored, web URLs are external.
    const ExternalResourceScan noBase =
        scanExternalResources(html + QStringLiteral("<img src=\"https://mail.example.org/own.png\">"), QString());
    // own.png is in the markup already and is appended a second time, so a size of 1 also shows
    // that the two are merged. The relative names give nothing, because there is no base to
    // resolve them against.
    QCOMPARE(noBase.resources.size(), 1);
    QVERIFY(scanExternalResources(QStringLiteral("  "), kBase).isEmpty());
    // The divs are not closed, so they nest 1001 levels deep. The scan has to come back with an
    // empty result for such a body.
    QVERIFY(scanExternalResources(QStringLiteral("<div>").repeated(1001), kBase).isEmpty());
}

void TestMailHtml::policy()
{
    QSet<QString> enabled;
    QSet<QString> blocked;
    const QString a = QStringLiteral("https://img.example.com/a.png");
    const QString b = QStringLiteral("https://img.example.com/b.png#x");
    ExternalResourcePolicy::Options options;
    // Options holds addresses of the two sets, not their contents. The sets must therefore outlive
    // each policy built from them, and a change to a set shows in the next answer.
    options.enabled = &enabled;
    options.blocked = &blocked;
    options.autoLoad = true;
    ExternalResourcePolicy autoLoad(kBase, options);
    QVERIFY(!autoLoad.isBlocked(a));
    // The sets are keyed by the normalised URL. Inserting the raw text would miss as soon as it
    // carried a fragment, as b does.
    blocked.insert(autoLoad.normalize(a));
    QVERIFY(autoLoad.isBlocked(a));  // sets are read at each question
    enabled.insert(autoLoad.normalize(a));
    QVERIFY(!autoLoad.isBlocked(a));  // enabled wins over blocked

    // autoLoad is still true from above, so the checks that follow also show that blockAll
    // overrides it.
    options.blockAll = true;
    options.allowedHosts = {QStringLiteral("*.example.net")};
    ExternalResourcePolicy blockAll(kBase, options);
    // The URL is in the enabled and in the blocked set while blockAll is on. A choice made for the
    // single URL outranks both.
    QVERIFY(!blockAll.isBlocked(a));  // enabled
    QVERIFY(blockAll.isBlocked(b));
    QVERIFY(!blockAll.isBlocked(QStringLiteral("https://cdn.example.net/x.png")));  // allow-listed
    // Hosts are compared without regard to case, so the capitals do not make the own server look
    // external.
    QVERIFY(!blockAll.isExternal(QStringLiteral("https://MAIL.example.org/x")));
    QVERIFY(!blockAll.isExternal(QStringLiteral("data:image/png;base64,AA")));
    QCOMPARE(blockAll.normalize(b), QStringLiteral("https://img.example.com/b.png"));
    // A source that starts with two slashes takes its scheme from the base but keeps its own host,
    // which is returned in lower case.
    QCOMPARE(blockAll.hostOf(QStringLiteral("//CDN.example.net/x")), QStringLiteral("cdn.example.net"));

    // Gives the two results worth telling apart: an optional that holds an empty string for a.png,
    // and a proxy address for the rest.
    options.rewriteUrl = [](const QString &url) -> std::optional<QString> {
        return url.contains(u"a.png") ? QString() : QStringLiteral("https://proxy.example.com/?u=") + url;
    };
    ExternalResourcePolicy rewriting(kBase, options);
    QCOMPARE(rewriting.loadUrl(a), a);  // empty rewrite: the normalised URL
    // The fragment "#x" of b is missing from the proxy address, so the callback is handed the
    // normalised URL, not the one from the mail.
    QCOMPARE(rewriting.loadUrl(b), QStringLiteral("https://proxy.example.com/?u=https://img.example.com/b.png"));
    // An own-host URL is outside the policy's reach: it comes back unchanged, fragment included,
    // and does not pass through the rewrite.
    QCOMPARE(rewriting.loadUrl(QStringLiteral("https://mail.example.org/own.png#f")),
             QStringLiteral("https://mail.example.org/own.png#f"));

    // The braces matter. With parentheses, C++ would read the line as the declaration of a
    // function named noBase.
    ExternalResourcePolicy noBase{QString()};
    QVERIFY(noBase.isExternal(QStringLiteral("https://mail.example.org/x")));
    // With default options an external URL is blocked. Without a base, the mail server's own
    // address counts as external too.
    QVERIFY(noBase.isBlocked(QStringLiteral("https://mail.example.org/x")));
    QVERIFY(!noBase.isExternal(QStringLiteral("x.png")));
}

void TestMailHtml::grouping()
{
    // The two a.com images are not neighbours in the scan but must land in one group. The unquoted
    // src values also have to parse as full URLs.
    const ExternalResourceScan scan = scanExternalResources(
        QStringLiteral("<img src=https://a.com/1><img src=https://b.com/1><img src=https://a.com/2>"), kBase);
    const QList<ExternalResourceDomainGroup> groups = groupExternalResourcesByDomain(scan.resources);
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(0).domain, QStringLiteral("a.com"));
    QCOMPARE(groups.at(0).resources.size(), 2);
    QCOMPARE(groups.at(1).domain, QStringLiteral("b.com"));
}

// ---------------------------------------------------------------- banner

void TestMailHtml::banner()
{
    using Model = ExternalResourceBannerModel;
    const QString pixelMail = QStringLiteral("<img src=https://t.track.com/p.gif width=1 height=1>");
    const QList<ExternalResource> pixel = scanExternalResources(pixelMail, kBase).resources;
    QSet<QString> enabled, blocked;
    ExternalResourcePolicy::Options options;
    options.enabled = &enabled;
    options.blocked = &blocked;

    // Quiet mode, one unloaded pixel: no banner.
    ExternalResourcePolicy plain(kBase, options);
    // The first flag after the policy is quiet mode. A pixel that stayed blocked did no harm, so
    // there is nothing to tell the reader.
    QVERIFY(!buildExternalResourceBanner(pixel, plain, true, true, false, false).visible);

    // Quiet mode, the pixel loaded through the allow-list: error tone, one loaded pixel.
    options.allowedHosts = {QStringLiteral("*.track.com")};
    ExternalResourcePolicy allowed(kBase, options);
    Model loaded = buildExternalResourceBanner(pixel, allowed, true, true, false, false);
    QVERIFY(loaded.visible);
    QCOMPARE(loaded.tone, Model::Tone::Error);
    QCOMPARE(loaded.subtitle, QStringLiteral("incl. 1 loaded tracking pixels"));
    QCOMPARE(loaded.pixelNote->pixels, 1);
    QCOMPARE(loaded.pixelNote->loaded, 1);
    QVERIFY(loaded.sections.first().allowListed);
    // The domain is on the allow-list already, so the offer to show it from now on would have no
    // effect, even though this call passes the flag that otherwise permits it.
    QVERIFY(!loaded.sections.first().offerAlwaysShow);
    options.allowedHosts.clear();

    // Not quiet: two blocked images on one domain, one a pixel.
    const QList<ExternalResource> two = scanExternalResources(
        QStringLiteral("<img src=https://img.shop.com/a.png><img src=https://img.shop.com/p.gif width=1>"), kBase)
                                            .resources;
    // Both sets are empty and autoLoad is off, so both images are blocked. p.gif counts as a pixel
    // through width=1 alone, which gives "2 external resources" and "1 tracking pixels".
    Model warning = buildExternalResourceBanner(two, plain, false, true, false, false);
    QCOMPARE(warning.tone, Model::Tone::Warning);
    QCOMPARE(warning.title, QStringLiteral("Blocked 2 external resources"));
    QCOMPARE(warning.subtitle, QStringLiteral("1 domains · incl. 1 tracking pixels"));
    QCOMPARE(warning.mainAction, Model::MainAction::ShowImages);
    QCOMPARE(warning.mainActionLabel, QStringLiteral("Show images"));
    // Same input with the last two flags set, which switches the text to Chinese. The numbers 2, 1
    // and 1 must stay the same.
    Model chinese = buildExternalResourceBanner(two, plain, false, true, true, true);
    QCOMPARE(chinese.title, QStringLiteral("已拦截 2 个外部资源"));
    QCOMPARE(chinese.subtitle, QStringLiteral("1 个域名 · 含 1 个追踪像素"));

    // All images shown: neutral, "Block all", no warning sentence; a stylesheet keeps the warning.
    const QList<ExternalResource> images = scanExternalResources(
        QStringLiteral("<img src=https://img.shop.com/a.png><img src=https://img.shop.com/a.png>"
                       "<img src=https://img.shop.com/a.png>"), kBase).resources;
    // The URLs from the scan are inserted as they are. That works because the scan already writes
    // them in the normalised form the policy looks up.
    for (const ExternalResource &resource : images)
        enabled.insert(resource.url);
    Model shown = buildExternalResourceBanner(images, plain, true, false, false, false);
    QCOMPARE(shown.tone, Model::Tone::Neutral);
    // The title counts distinct URLs, not occurrences: three img elements with one address read as
    // 1, and the 3 appears as the count in the row.
    QCOMPARE(shown.title, QStringLiteral("Shown 1 external resources"));
    QCOMPARE(shown.mainAction, Model::MainAction::BlockAll);
    QVERIFY(shown.warning.isEmpty());
    QCOMPARE(shown.sections.first().rows.first().resource.count, 3);
    QVERIFY(!shown.sections.first().offerAlwaysShow);  // no allow-domain action given
    // A copy, because images is used again for the proxy case below.
    QList<ExternalResource> withSheet = images;
    withSheet += scanExternalResources(QStringLiteral("<link rel=stylesheet href=https://css.shop.com/a.css>"), kBase)
                     .resources;
    QCOMPARE(buildExternalResourceBanner(withSheet, plain, true, false, false, false).tone, Model::Tone::Warning);
    // The plain policy reads this set through its pointer, so the entries must go before the next
    // cases. From here on the images load through autoLoad or not at all.
    enabled.clear();

    // Only a blocked script: warning, no main action, "Not available" with the reason.
    const QList<ExternalResource> script =
        scanExternalResources(QStringLiteral("<script src=https://js.shop.com/x.js></script>"), kBase).resources;
    Model scriptOnly = buildExternalResourceBanner(script, plain, true, true, false, false);
    QCOMPARE(scriptOnly.tone, Model::Tone::Warning);
    // Allowing a script would not make it run, so there is no button to offer, although the
    // resource is blocked.
    QCOMPARE(scriptOnly.mainAction, Model::MainAction::None);
    QCOMPARE(scriptOnly.sections.first().rows.first().actionLabel, QStringLiteral("Not available"));
    QCOMPARE(scriptOnly.sections.first().rows.first().reason, QStringLiteral("Scripts are never executed"));

    // A rewritten, loaded image is "via proxy"; more than three pixel hosts are cut.
    options.autoLoad = true;
    // Returns a proxy address for each URL it is asked about, so a loaded image is fetched from
    // another address than the mail names, which is what viaProxy reports.
    options.rewriteUrl = [](const QString &url) -> std::optional<QString> { return QStringLiteral("https://proxy.example/?") + url; };
    ExternalResourcePolicy proxy(kBase, options);
    QVERIFY(buildExternalResourceBanner(images, proxy, true, false, false, false).sections.first().rows.first().viaProxy);
    const QList<ExternalResource> many = scanExternalResources(
        QStringLiteral("<img src=https://d.com/p width=1><img src=https://a.com/p width=1><img src=https://c.com/p "
                       "width=1><img src=https://b.com/p width=1><img src=https://e.com/p width=1>"), kBase).resources;
    Model hosts = buildExternalResourceBanner(many, plain, false, false, false, false);
    // The scan meets the hosts as d, a, c, b, e. The note sorts them first and then names three,
    // so d and e become "+2". The Chinese text below uses its own separators but the same cut.
    QCOMPARE(hosts.pixelNote->from, QStringLiteral("From: a.com, b.com, c.com +2"));
    QCOMPARE(buildExternalResourceBanner(many, plain, false, false, true, true).pixelNote->from,
             QStringLiteral("来源：a.com、b.com、c.com +2"));
}

// ---------------------------------------------------------------- CSS display emulation

void TestMailHtml::cssDisplay_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QString>("element");  // markup of one element with id "t" (and ancestors)
    QTest::addColumn<QString>("display");  // empty: none applies
    const QString p = QStringLiteral("<div class=\"Box\"><p id=\"t\" class=\"c\">x</p></div>");
    // The four width rows pin the width assumed for media queries: 601px applies and 801px does
    // not, while max-width 50em, 800px at 16px per em, still applies. It therefore lies between
    // 601 and 800.
    QTest::newRow("max-width 600 skipped") << "@media (max-width:600px){p{display:none}}" << p << "";
    QTest::newRow("min-width 601 applies") << "@media screen and (min-width: 601px){p{display:none}}" << p << "none";
    QTest::newRow("min-width 801 skipped") << "@media (min-width:801px){p{display:none}}" << p << "";
    QTest::newRow("max-width 50em applies") << "@media only screen and (max-width:50em){p{display:none}}" << p
                                            << "none";
    QTest::newRow("print skipped") << "@media print{p{display:none}}" << p << "";
    QTest::newRow("dark skipped") << "@media (prefers-color-scheme: dark){p{display:none}}" << p << "";
    // A comma in a media list means "or": print fails, screen holds, so the block applies.
    QTest::newRow("print, screen applies") << "@media print, screen{p{display:none}}" << p << "none";
    QTest::newRow("not print applies") << "@media not print{p{display:none}}" << p << "none";
    // A feature that is not evaluated makes the query fail as a whole. Without that rule, "not"
    // would turn the unknown part into a match.
    QTest::newRow("orientation skipped even under not") << "@media not all and (orientation:portrait){p{display:none}}"
                                                        << p << "";
    QTest::newRow("later equal rule wins") << "p{display:none} p{display:block}" << p << "block";
    // Importance is compared before specificity. Between two important rules, as in the next row,
    // the id outweighs the element name again.
    QTest::newRow("important beats specific") << "p{display:none!important} #t{display:block}" << p << "none";
    QTest::newRow("specific important wins") << "#t{display:inline !important} p{display:none !important}" << p
                                             << "inline";
    // Inside one block the later declaration usually wins, but a normal one cannot replace an
    // important one before it.
    QTest::newRow("important within a rule") << "p{display:none !important; display:block}" << p << "none";
    // A selector list is judged part by part. The first three parts are skipped, and .c still
    // carries the declaration.
    QTest::newRow("unsupported selectors skipped, others count")
        << "p:hover, a[href], div + p, .c{display:none}" << p << "none";
    QTest::newRow("comment wrapped") << "<!-- p{display:none} -->" << p << "none";
    // The element has class "c", and class names are compared with case, while the tag name in the
    // next row is not.
    QTest::newRow("class case matters") << ".C{display:none}" << p << "";
    QTest::newRow("tag case does not") << "P{display:none}" << p << "none";
    QTest::newRow("descendant") << ".Box p{display:none}" << p << "none";
    QTest::newRow("child") << "div > #t{display:flex}" << p << "flex";
    QTest::newRow("universal only") << "*{display:block} span{display:none}" << p << "block";
    // The value is lower-cased and its runs of blanks are reduced to one, so callers can compare
    // it as plain text.
    QTest::newRow("value normalised") << "p{display:  TABLE   Cell }" << p << "table cell";
    // Fifteen stars and p make 16 compounds, which would need 15 ancestors above the paragraph. It
    // has too few, so the rule is valid but does not match; cssBudgetAndLimits() shows the case
    // that does.
    QTest::newRow("16 compounds")
        << QStringLiteral("* ").repeated(15) + QStringLiteral("p{display:none}") << p << "";  // no 16 ancestors
    QTest::newRow("17 compounds ignored")
        << QStringLiteral("* ").repeated(16) + QStringLiteral("p{display:none}") << p << "";
    QTest::newRow("comment removal") << "p{/* x */display:/*y*/none}" << p << "none";
    // The end of the sheet closes an open block, as CSS parsing prescribes, so the declaration
    // still counts.
    QTest::newRow("unclosed braces") << "p{display:none" << p << "none";
    // The whole at-rule is passed over with its nested braces. If the skip ended at the first
    // closing brace, the rest of the sheet would be read out of step.
    QTest::newRow("font-face skipped") << "@font-face{p{display:none}} p{display:grid}" << p << "grid";
    // Rules that cannot name display are passed over unread: those that do, in any spelling.
    QTest::newRow("name in capitals") << "p{color:red} p{DISPLAY:None}" << p << "none";
    // In CSS "\69 " is the letter i written as a hex escape, and the blank ends the escape, so the
    // name reads "display". A search for the plain word would miss this rule.
    QTest::newRow("name escaped beside plain rules") << "p{color:red} p{d\\69 splay:none} p{margin:0}" << p << "none";
    QTest::newRow("name split by an escape") << "p{dis\\70 lay:inline}" << p << "inline";
    // The word occurs in the text but as a value, so finding it is no proof that the rule sets
    // display.
    QTest::newRow("word only in a value") << "p{font-family:display;color:red}" << p << "";
    QTest::newRow("last rule, name at its end") << "p{color:red} p{ display:flex}" << p << "flex";
    // Matches found at a farther ancestor where the nearest fails, and names no ancestor has.
    const QString nest = QStringLiteral("<div class=y><div class=x><div class=z><div class=x><b class=w><p id=t>x</p></b>"
                                        "</div></div></div></div>");
    // The ancestors from the outside in are y, x, z, x, w. The nearest x sits in z, not in y, so
    // the match must go on to the outer x instead of giving up after the first failure.
    QTest::newRow("child join left of a descendant one") << ".y > .x p{display:none}" << nest << "none";
    QTest::newRow("descendant after a child join") << ".z > .x .w > p{display:none}" << nest << "none";
    QTest::newRow("descendants, nearest match") << ".y .x p{display:none}" << nest << "none";
    // Both names occur among the ancestors, but y is the outermost and has no x above it. Checking
    // that the names are present is not enough.
    QTest::newRow("descendants, order kept") << ".x .y p{display:none}" << nest << "";
    QTest::newRow("ancestor name nowhere") << ".q .x p{display:none}" << nest << "";
    // The id belongs to the paragraph itself. An element is not its own ancestor, so the rule must
    // not match.
    QTest::newRow("own name only on the element") << "#t p{display:none}" << nest << "";
}

void TestMailHtml::cssDisplay()
{
    QFETCH(QString, css);
    QFETCH(QString, element);
    QFETCH(QString, display);
    const QString html = QStringLiteral("<style>") + css + QStringLiteral("</style>") + element;
    // Sheet and document are parsed separately from the same text. Matching thus rests on names
    // and structure, not on shared nodes.
    EmailCss sheet = EmailCss::parse(html);
    auto document = HtmlDocument::parseFragment(html);
    // The node belongs to the document, so the pointer is valid for as long as document lives.
    const HtmlNode *target = nullptr;
    for (HtmlNode *node : document->root()->descendantElements()) {
        if (node->attribute(u"id") == u"t")
            target = node;
    }
    QVERIFY(target);
    // No answer is turned into an empty string, which is how the table writes "none applies".
    QCOMPARE(sheet.displayFor(target).value_or(QString()), display);
}

void TestMailHtml::cssBudgetAndLimits()
{
    // 16 compounds match when there are 16 levels.
    QString nestedMarkup = QStringLiteral("<div>").repeated(15) + QStringLiteral("<p id=t>x</p>");
    QString css = QStringLiteral("<style>") + QStringLiteral("div ").repeated(15) + QStringLiteral("p{display:none}</style>");
    EmailCss sheet = EmailCss::parse(css + nestedMarkup);
    auto document = HtmlDocument::parseFragment(nestedMarkup);
    const QList<HtmlNode *> elements = document->root()->descendantElements();
    QCOMPARE(sheet.displayFor(elements.last()), std::optional<QString>("none"));

    // The 4000-step budget: a hopeless chain over a deep tree (one that names only what the
    // ancestors have, with a child join that makes every way up worth trying) uses it up, and
    // the cheap rule after it is no longer tried.
    const QString deep = QStringLiteral("<div class=a>").repeated(100) + QStringLiteral("<div class=b>").repeated(100)
                         + QStringLiteral("<p id=t>x</p>");
    EmailCss expensive = EmailCss::parse(QStringLiteral("<style>.b > ") + QStringLiteral(".a ").repeated(13)
                                         + QStringLiteral("p{display:none} p{display:block}</style>"));
    auto deepDocument = HtmlDocument::parseFragment(deep);
    // The second rule would match at once and give "block". Getting no value shows that the first
    // rule used up the budget. The selector has 15 compounds, so it is not dropped for its length.
    QCOMPARE(expensive.displayFor(deepDocument->root()->descendantElements().last()), std::nullopt);

    // One budget for the whole body, in steps of a rule considered for an element or a
    // compound test: 12,000 universal rules over 90,000 elements answer for the first
    // elements, then none once the budget is spent, so the body shows without waiting.
    QString universal = QStringLiteral("<style>");
    for (int i = 0; i < 12000; ++i)
        universal += QStringLiteral("* { display: block }");
    universal += QStringLiteral("</style>");
    EmailCss flood = EmailCss::parse(universal);
    QCOMPARE(flood.ruleCount(), 12000);
    auto flat = HtmlDocument::parseFragment(QStringLiteral("<span></span>").repeated(90000));
    const QList<HtmlNode *> spans = flat->root()->descendantElements();
    QCOMPARE(spans.size(), 90000);
    qsizetype answered = 0;
    // Each call draws on the sheet's shared budget, so the answers depend on how many calls came
    // before. The loop stops at the first element without a value.
    while (answered < spans.size() && flood.displayFor(spans.at(answered)))
        ++answered;
    // The upper bound assumes that each answered element takes a full kMatchBudget out of
    // kSheetBudget, as 12,000 matching rules per element make sure of. The lower bound rules out a
    // sheet that gives up at once.
    QVERIFY2(answered > 0 && answered <= EmailCss::kSheetBudget / EmailCss::kMatchBudget, qPrintable(QString::number(answered)));
    for (qsizetype i = answered; i < spans.size(); ++i)
        QCOMPARE(flood.displayFor(spans.at(i)), std::nullopt);
    // An ordinary sheet over the same body answers for every element.
    EmailCss plain = EmailCss::parse(QStringLiteral("<style>.a span { display: none } span { display: inline-block }</style>"));
    for (const HtmlNode *span : spans)
        QCOMPARE(plain.displayFor(span), std::optional<QString>("inline-block"));

    // Hopeless rules cost a step or a few per element, not a walk up every way: 120 rules
    // asking for a class no ancestor has, and one asking for ancestors in an order they do not
    // come in, over nests 40 deep, answer for every element in 200 steps each.
    QString hopeless = QStringLiteral("<style>");
    for (int i = 0; i < 120; ++i)
        hopeless += QStringLiteral(".a%1 * * * * * *{display:block}").arg(i);
    // Asks for a .q inside an .r. In the nests below each .r sits inside the .q elements, so both
    // names are among the ancestors of b and only their order rules the match out.
    hopeless += QStringLiteral(".r * * .q * * *{display:none}</style>");
    EmailCss cheap = EmailCss::parse(hopeless);
    auto nests = HtmlDocument::parseFragment((QStringLiteral("<i class=q>").repeated(40)
                                              + QStringLiteral("<i class=r><b>x</b></i>") + QStringLiteral("</i>").repeated(40))
                                                 .repeated(25));
    const QList<HtmlNode *> nested = nests->root()->descendantElements();
    // Each nest has 40 q elements, one r and one b, which makes 42; 25 nests give 1050 elements.
    QCOMPARE(nested.size(), 25 * 42);
    // Must come before the first displayFor(). The limit is 200 * 1050 = 210,000 steps for 121
    // rules, so on average there are fewer than two steps per rule and element.
    cheap.limitSteps(200 * nested.size());
    for (const HtmlNode *element : nested)
        QCOMPARE(cheap.displayFor(element), std::nullopt);
    // Needed beside the loop above: a sheet that had run out would also answer with no value, and
    // the two cases look the same from displayFor().
    QVERIFY(!cheap.ranOutOfSteps());

    // The rule cap.
    EmailCss many = EmailCss::parse(QStringLiteral("<style>") + QStringLiteral(".a{display:none}").repeated(13000)
                                    + QStringLiteral("</style>"));
    // Rules beyond the cap are dropped and the sheet stays usable. The cap cannot be below 12,000,
    // or the count checked for the universal sheet would fail.
    QCOMPARE(many.ruleCount(), EmailCss::kMaxRules);
    QVERIFY(EmailCss::parse(QStringLiteral("<p>no styles</p>")).isEmpty());
}

void TestMailHtml::plainWebUrlIsWhatQUrlWrites()
{
    // The short cut answers only for addresses QUrl would write back unchanged.
    const QStringList taken{"https://shop.example.com/item/7?utm_source=mail&x=a+b,c;d#top",
                            "http://a-b.example/", "https://example.com", "https://x.example/p:q@r!$*~_.-"};
    for (const QString &url : taken)
        QCOMPARE(plainWebUrl(url), std::optional<QString>(url));
    // No answer here does not mean the address is invalid, just that the short cut leaves it
    // alone. The list has capitals in scheme and host, a numeric host, port, user, percent sign,
    // blank, second hash, non-ASCII letter, empty labels, brackets, another scheme, backslash and
    // empty host.
    const QStringList left{"HTTPS://example.com/", "https://Example.com/", "https://127.0.0.1/",
                           "https://example.com:443/", "https://user@example.com/", "https://example.com/%41",
                           "https://example.com/a b", "https://example.com/#a#b", "https://example.com/ü",
                           "https://example..com/", "https://example.com/[x]", "ftp://example.com/",
                           "https://example.com/a\\b", "https://.example.com/", "https:///path"};
    for (const QString &url : left)
        QVERIFY2(!plainWebUrl(url), qPrintable(url));

    // Over many generated addresses, whatever it takes is exactly QUrl's text.
    const QString alphabet = QStringLiteral("aZ09-._~/?=&:+,;!$*@#%'()[] |\\^`{}\"<>");
    // A fixed start value makes each run produce the same 20,000 addresses, so a failure can be
    // repeated.
    quint64 state = 7;
    // A linear congruential generator that relies on the defined wrap-around of unsigned
    // arithmetic. The low bits of such a generator repeat after short periods, so the shift by 33
    // keeps the upper 31.
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return quint32(state >> 33);
    };
    int taken_ = 0;
    for (int n = 0; n < 20000; ++n) {
        QString url = next() % 2 ? QStringLiteral("https://") : QStringLiteral("http://");
        url += next() % 3 ? QStringLiteral("cdn.example.com") : QStringLiteral("x1.example");
        const int length = int(next() % 24);
        // Adds 0 to 23 characters straight after the host, with no slash between them, so they can
        // also lengthen the host or begin a port, a query or a fragment.
        for (int k = 0; k < length; ++k)
            url += alphabet.at(next() % alphabet.size());
        const std::optional<QString> fast = plainWebUrl(url);
        if (!fast)
            continue;
        ++taken_;
        const QUrl parsed(url);
        // An accepted address must have a host as well, since QUrl also treats text without one as
        // valid.
        QVERIFY2(parsed.isValid() && !parsed.host().isEmpty(), qPrintable(url));
        QVERIFY2(parsed.toString(QUrl::FullyEncoded) == *fast, qPrintable(url));
    }
    // Without this the loop would also pass if plainWebUrl() took nothing, because each refused
    // address is skipped.
    QVERIFY(taken_ > 1000);
}

LETTRA_TEST_GUILESS_MAIN(tst_mail_html, TestMailHtml)
#include "tst_mail_html.moc"
