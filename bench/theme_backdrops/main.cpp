// Paints each theme pack's backdrop (base colour and painter) into a 1920×1080 image, light and
// dark, and prints the median of the paints per pack id. One frame at 60 Hz is 16.7 ms.
//   bench_theme_backdrops [--runs N] [--width W] [--height H]
#include "themes/palette_pack.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavrin;

namespace {
// Times backdrop paints into one shared image: main alternates light and dark through paintOnce
// and condenses the samples with medianOf. The samples come by value, so sorting leaves the
// caller's order alone, and there must be at least one, which main ensures by keeping runs at 1 or
// more. For 31 samples the median is the one at index 15; for 62 it is the mean of those at 30 and
// 31.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double paintOnce(const PalettePack &pack, Brightness brightness, QImage &image)
{
    QElapsedTimer timer;
    timer.start();
    QPainter painter(&image);
    paintBackdrop(painter, QSizeF(image.size()), pack.palette(brightness).background, *pack.painter(brightness));
    // Ended before the clock is read, so that finishing the painter counts as part of the paint.
    painter.end();
    return timer.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    // Must precede QGuiApplication, which picks its platform plugin while being constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 31, width = 1920, height = 1080;
    const QStringList args = app.arguments();
    // Stops before the last argument, so an option without a value is ignored rather than read
    // past the end.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(args[i + 1].toInt(), 1);
        else if (args[i] == QLatin1String("--width"))
            width = std::max(args[i + 1].toInt(), 1);
        else if (args[i] == QLatin1String("--height"))
            height = std::max(args[i + 1].toInt(), 1);
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    std::printf("backdrop paint at %dx%d, median of %d runs (ms)\n", width, height, runs);
    std::printf("%-10s %8s %8s %8s\n", "pack", "light", "dark", "both");
    double worst = 0;
    for (const auto &pack : packCatalogue()) {
        std::vector<double> light, dark, both;
        paintOnce(*pack, Brightness::light, image); // warm-up
        paintOnce(*pack, Brightness::dark, image);
        for (int i = 0; i < runs; ++i) {
            light.push_back(paintOnce(*pack, Brightness::light, image));
            dark.push_back(paintOnce(*pack, Brightness::dark, image));
            both.push_back(light.back());
            both.push_back(dark.back());
        }
        // The third figure is the median of all paints pooled: 31 at 4 ms and 31 at 10 ms give 7.
        const double l = medianOf(light), d = medianOf(dark), b = medianOf(both);
        worst = std::max({worst, l, d});
        std::printf("%-10s %8.2f %8.2f %8.2f\n", qPrintable(pack->id()), l, d, b);
    }
    std::printf("slowest median %.2f ms (target under 16 ms per paint)\n", worst);
    return 0;
}
