// The preparation of received mail HTML up to the text the view's setHtml gets: domain token,
// depth guard, parse, resource scan, CSS display emulation, sanitising, then the per-policy
// transforms (prepareMailBody, then renderMailBody, as the mail detail does). Run by hand:
//   bench_html_prepare                 the generated bodies, median and p99 of each
//   bench_html_prepare FILE [RUNS]     one file (UTF-8), RUNS rounds (100): "median_ms=M p99_ms=P"
//   bench_html_prepare --write DIR     writes the generated newsletters to DIR, to feed FILE
//   bench_html_prepare --render FILE   prints the rendered text of FILE (to compare builds)
//   bench_html_prepare --boxes FILE WIDTH
//                                      lays the rendered body of FILE out as the mail view does
//                                      at WIDTH pixels and prints one line per block-level start
//                                      of text: "x y w h" and its first 40 characters
//   bench_html_prepare --amplification [FILE...]
//                                      every entry that parses received or pasted HTML on FILE
//                                      (default: the generated amplification and CSS inputs):
//                                      "amplification ENTRY FILE: median_ms=N peak_mb=N"
//                                      (see amplification_entries.cpp)
//   bench_html_prepare --memory FILE [--default-allocator]
//                                      prepares and renders FILE once on a pool thread, as the
//                                      client does, and prints the resident size before, while
//                                      the result is held, after it is let go, and after a
//                                      second body (with the C library's own allocator
//                                      settings instead of the client's: --default-allocator)
//   bench_html_prepare --view FILE WIDTH
//                                      the real mail view on FILE: show, worst resize and theme
//                                      switch (view_timing.cpp; hostile_view_bodies.py writes
//                                      the bodies that used to hold the window)
//   bench_html_prepare --paste FILE [WIDTH]
//                                      an HTML paste of FILE (or a generated amplification
//                                      input by name) into the real compose body editor:
//                                      shown, next key and resize (paste_timing.cpp)
#include "amplification_entries.h"
#include "core/util/process_memory.h"
#include "features/mail_detail/mail_body_layout.h"
#include "features/mail_detail/mail_body_renderer.h"
#include "newsletter_corpus.h"
#include "paste_timing.h"
#include "platform/async/work_pool.h"
#include "view_timing.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A newsletter of about 300 KB cut into 100 tables side by side at the top level: a few hundred
// style rules (some under media queries), 100 remote images, tracking pixels and many links.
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

struct Figures {
    double median = 0;
    double p99 = 0;
    qsizetype outputSize = 0;
};

// One round before the counted ones, so that the thread pool and caches are warm as in a
// running client.
Figures measure(const QString &html, int rounds)
{
    std::vector<double> times;
    qsizetype outputSize = 0;
    for (int i = -1; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const PreparedMailBody prepared = prepareMailBody(html, QStringLiteral("https://mail.example.org/api/oss/"));
        const ExternalResourcePolicy policy(prepared.baseUrl);
        const RenderedMailBody rendered = renderMailBody(prepared, policy);
        if (i >= 0)
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        outputSize = rendered.html.size();
    }
    std::sort(times.begin(), times.end());
    Figures figures;
    figures.median = times[times.size() / 2];
    figures.p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    figures.outputSize = outputSize;
    return figures;
}

void run(const char *name, const QString &html, int rounds)
{
    const Figures figures = measure(html, rounds);
    std::printf("%-26s input %8lld bytes  output %7lld chars  median %7.2f ms  p99 %7.2f ms  (%d rounds)\n", name,
                qlonglong(html.toUtf8().size()), qlonglong(figures.outputSize), figures.median, figures.p99, rounds);
}

int usage()
{
    std::fprintf(stderr, "usage: bench_html_prepare [FILE [RUNS] | --write DIR | --render FILE | --dump FILE | "
                         "--boxes FILE WIDTH]\n");
    return 2;
}

// Everything preparation gives for one body (form, body style, scan, rendered text, resource
// map, image taps) and the display sanitiser's output, as text: two builds that print the same
// for a body prepare it the same way.
QByteArray dump(const QString &html)
{
    QString out;
    const PreparedMailBody prepared = prepareMailBody(html, QStringLiteral("https://mail.example.org/api/oss/"));
    out += QStringLiteral("form %1 tooLarge %2\n").arg(int(prepared.form)).arg(prepared.tooLarge);
    const EmailBodyStyle &style = prepared.bodyStyle;
    out += QStringLiteral("bodyStyle %1 %2 %3\n")
               .arg(style.fontSize ? QString::number(*style.fontSize, 'g', 17) : QStringLiteral("-"),
                    style.lineHeight ? QString::number(*style.lineHeight, 'g', 17) : QStringLiteral("-"),
                    style.color ? style.color->name(QColor::HexRgb) : QStringLiteral("-"));
    // Joined piece by piece: addresses and labels may hold "%1" and the like.
    const QChar space = u' ';
    for (const ExternalResource &resource : prepared.scan.resources) {
        out += QStringLiteral("resource ") + resource.url + space + resource.host + space
               + QString::number(int(resource.kind)) + space + QString::number(resource.count) + space
               + QString::number(int(resource.trackingPixel)) + space
               + (resource.label ? u'"' + *resource.label + u'"' : QStringLiteral("-")) + u'\n';
    }
    const RenderedMailBody rendered = renderMailBody(prepared, ExternalResourcePolicy(prepared.baseUrl));
    QStringList keys = rendered.resources.keys();
    keys.sort();
    for (const QString &key : keys) {
        const MailBodyResource &resource = rendered.resources.value(key);
        out += QStringLiteral("map ") + key + space + QString::number(int(resource.kind)) + space + resource.url
               + space + resource.host + space + resource.label + space + QString::number(resource.width) + u'x'
               + QString::number(resource.height) + space + QString::number(qHash(resource.bytes)) + u'\n';
    }
    keys = rendered.imageTaps.keys();
    keys.sort();
    for (const QString &key : keys)
        out += QStringLiteral("tap ") + key + space + rendered.imageTaps.value(key) + u'\n';
    out += QStringLiteral("rendered\n") + rendered.html + u'\n';
    const SanitizedHtml sanitized = sanitizeEmailHtml(html);
    out += QStringLiteral("sanitized %1 %2 %3\n")
               .arg(sanitized.bodyStyle.fontSize ? QString::number(*sanitized.bodyStyle.fontSize, 'g', 17)
                                                 : QStringLiteral("-"),
                    sanitized.bodyStyle.lineHeight ? QString::number(*sanitized.bodyStyle.lineHeight, 'g', 17)
                                                   : QStringLiteral("-"),
                    sanitized.bodyStyle.color ? sanitized.bodyStyle.color->name(QColor::HexRgb)
                                              : QStringLiteral("-"));
    out += sanitized.html + u'\n';
    return out.toUtf8();
}

// The resident size of this process in MB (Linux; 0 elsewhere).
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * 4096 / (1024.0 * 1024.0) : 0;
}

int printMemory(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return usage();
    const QString html = QString::fromUtf8(file.readAll());
    auto prepareOnPool = [&html] {
        return QtConcurrent::run(workPool(), [&html] {
            auto body = std::make_shared<std::pair<PreparedMailBody, RenderedMailBody>>();
            body->first = prepareMailBody(html, QStringLiteral("https://mail.example.org/api/oss/"));
            body->second = renderMailBody(body->first, ExternalResourcePolicy(body->first.baseUrl));
            return body;
        }).result();
    };
    const double before = residentMb();
    auto body = prepareOnPool();
    const double held = residentMb();
    body.reset();
    const double released = residentMb();
    prepareOnPool();
    const double second = residentMb();
    std::printf("resident_mb before=%.1f held=%.1f released=%.1f after_second=%.1f\n", before, held, released, second);
    return 0;
}

} // namespace

// The text starts of FILE laid out at `width` (see mail_body_layout.h).
int printBoxes(const QString &path, const QString &widthText)
{
    bool ok = false;
    const double width = widthText.toDouble(&ok);
    QFile file(path);
    if (!ok || width < 1 || !file.open(QIODevice::ReadOnly))
        return usage();
    const PreparedMailBody prepared =
        prepareMailBody(QString::fromUtf8(file.readAll()), QStringLiteral("https://mail.example.org/api/oss/"));
    const RenderedMailBody rendered = renderMailBody(prepared, ExternalResourcePolicy(prepared.baseUrl));
    for (const MailTextBox &box : layOutMailBody(rendered.html, prepared.bodyStyle, width)) {
        const QRect rect = box.rect.toAlignedRect();
        std::printf("%d %d %d %d %s\n", rect.x(), rect.y(), rect.width(), rect.height(),
                    box.text.left(40).toUtf8().constData());
    }
    return 0;
}

int main(int argc, char **argv)
{
    // As the client does before its first large body (see process_memory.h).
    const bool defaultAllocator = argc == 4 && qstrcmp(argv[3], "--default-allocator") == 0;
    if (!defaultAllocator)
        configureProcessAllocator();
    if (argc == 4 && qstrcmp(argv[1], "--view") == 0)
        return runViewTiming(argc, argv);
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "--paste") == 0)
        return runPasteTiming(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--boxes") == 0) {
        // Text layout needs a GUI application; without a display, the offscreen one.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return printBoxes(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.first() == QLatin1String("--write")) {
        const QDir dir(args.at(1));
        if (!dir.exists() && !QDir().mkpath(dir.path()))
            return usage();
        const std::pair<const char *, QString> files[] = {
            {"newsletter-300k.html", layoutNewsletter(300 * 1024)},
            {"newsletter-2m.html", layoutNewsletter(2 * 1024 * 1024)},
            {"newsletter-flat-300k.html", newsletter()},
            {"quoted-2m.html", largeMail()},
        };
        for (const auto &[name, html] : files) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0)
                return usage();
        }
        for (const auto &[name, html] : amplificationInputs()) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0)
                return usage();
        }
        return 0;
    }
    if ((args.size() == 2 || (args.size() == 3 && defaultAllocator)) && args.first() == QLatin1String("--memory"))
        return printMemory(args.at(1));
    if (!args.isEmpty() && args.first() == QLatin1String("--amplification"))
        return amplificationMain(args.mid(1));
    if (args.size() == 2 && args.first() == QLatin1String("--render")) {
        // The text the view would get, to compare builds byte for byte.
        QFile file(args.at(1));
        if (!file.open(QIODevice::ReadOnly))
            return usage();
        const PreparedMailBody prepared =
            prepareMailBody(QString::fromUtf8(file.readAll()), QStringLiteral("https://mail.example.org/api/oss/"));
        const RenderedMailBody rendered = renderMailBody(prepared, ExternalResourcePolicy(prepared.baseUrl));
        std::fwrite(rendered.html.toUtf8().constData(), 1, size_t(rendered.html.toUtf8().size()), stdout);
        return 0;
    }
    if (args.size() >= 2 && args.first() == QLatin1String("--dump")) {
        // One dump per file, each after a line naming it.
        for (const QString &path : args.mid(1)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return usage();
            // ".u16": UTF-16 as it stands in memory (keeps lone surrogates), else UTF-8.
            const QByteArray bytes = file.readAll();
            const QString html = path.endsWith(QLatin1String(".u16"))
                                     ? QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2)
                                     : QString::fromUtf8(bytes);
            const QByteArray text = "== " + path.toUtf8() + '\n' + dump(html);
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        }
        return 0;
    }
    if (!args.isEmpty()) {
        if (args.size() > 2 || args.first().startsWith(QLatin1Char('-')))
            return usage();
        QFile file(args.first());
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(args.first()));
            return 1;
        }
        bool ok = true;
        const int rounds = args.size() == 2 ? args.at(1).toInt(&ok) : 100;
        if (!ok || rounds < 1)
            return usage();
        const Figures figures = measure(QString::fromUtf8(file.readAll()), rounds);
        std::printf("median_ms=%.2f p99_ms=%.2f\n", figures.median, figures.p99);
        return 0;
    }
    run("newsletter, layout 300 KB", layoutNewsletter(300 * 1024), 200);
    run("newsletter, layout 2 MB", layoutNewsletter(2 * 1024 * 1024), 20);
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
