// The preparation of received mail HTML up to the text the view's setHtml gets: domain token,
// depth guard, parse, resource scan, CSS display emulation, sanitising, then the per-policy
// transforms. Prints median and p99 per body. Run by hand: bench_html_prepare
#include "features/mail_detail/mail_body_renderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A newsletter of about 300 KB: a few hundred style rules (some under media queries), nested
// layout tables, 100 remote images, tracking pixels and many links.
QString newsletter()
{
    QString css;
    for (int i = 0; i < 300; ++i) {
        css += QStringLiteral(".c%1 td.cell > a.link%1, #id%1 .x%1 { color:#%2; padding:%3px; font-size:14px }\n")
                   .arg(i)
                   .arg(0x100000 + i * 97, 6, 16, QLatin1Char('0'))
                   .arg(i % 20);
        if (i % 10 == 0)
            css += QStringLiteral("@media (max-width:600px){ .m%1 { display:none !important } }\n").arg(i);
    }
    css += QStringLiteral(".hide{display:none} .px{width:1px;height:1px}");
    QString body = QStringLiteral("<html><head><style>") + css + QStringLiteral("</style></head><body style=\"font-size:15px\">");
    for (int block = 0; block < 100; ++block) {
        body += QStringLiteral("<table class=\"c%1\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">"
                               "<tr><td class=\"cell\" style=\"padding:12px;background-color:#f4f4f4\">"
                               "<a class=\"link%1\" href=\"https://shop.example.com/item/%1?utm_source=mail\">"
                               "<img src=\"https://cdn%2.example.com/img/%1.jpg\" width=\"560\" height=\"300\" alt=\"Item %1\"></a>"
                               "<h2 style=\"font-family:Arial,sans-serif\">Offer number %1</h2>")
                    .arg(block)
                    .arg(block % 7);
        for (int p = 0; p < 8; ++p)
            body += QStringLiteral("<p class=\"m%1\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
                                   "eiusmod tempor <b>incididunt</b> ut labore et <a href=\"https://shop.example.com/"
                                   "l/%1/%2\">dolore magna</a> aliqua. &amp; more&nbsp;text.</p>")
                        .arg(block)
                        .arg(p);
        body += QStringLiteral("<div class=\"hide\">preheader %1</div></td></tr></table>").arg(block);
        if (block % 10 == 0)
            body += QStringLiteral("<img class=\"px\" src=\"https://t.tracker.example/o/%1.gif\">").arg(block);
    }
    body += QStringLiteral("<img src=\"https://t.tracker.example/open.gif\" width=\"1\" height=\"1\"></body></html>");
    return body;
}

// A 2 MB mail: a long thread of quoted plain paragraphs.
QString largeMail()
{
    QString body;
    int i = 0;
    while (body.size() < 2 * 1024 * 1024) {
        body += QStringLiteral("<blockquote><div>On day %1 someone wrote:</div><p>Quoted text line with <i>some</i> "
                               "words and a <a href=\"https://example.com/%1\">link</a>, repeated to make the mail long "
                               "enough to matter.</p></blockquote>\n")
                    .arg(i++);
    }
    return body;
}

void run(const char *name, const QString &html, int rounds)
{
    std::vector<double> times;
    qsizetype outputSize = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const PreparedMailBody prepared = prepareMailBody(html, QStringLiteral("https://mail.example.org/api/oss/"));
        const ExternalResourcePolicy policy(prepared.baseUrl);
        const RenderedMailBody rendered = renderMailBody(prepared, policy);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        outputSize = rendered.html.size();
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    std::printf("%-22s input %7lld chars  output %7lld chars  median %7.2f ms  p99 %7.2f ms  (%d rounds)\n", name,
                qlonglong(html.size()), qlonglong(outputSize), median, p99, rounds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    run("newsletter (300 KB)", newsletter(), 200);
    run("mail (2 MB)", largeMail(), 20);
    QString deep;
    for (int i = 0; i < 20000; ++i)
        deep += QStringLiteral("<div></x>");
    run("<div></x> x 20000", deep, 20);
    QString nested;
    for (int i = 0; i < 100000; ++i)
        nested += QStringLiteral("<b>");
    run("100000 nested <b>", nested + QStringLiteral("x"), 20);
    return 0;
}
