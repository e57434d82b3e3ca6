#pragma once

#include <QColor>

// Colours of one hue and chroma at any tone (0 black … 100 white), tone being CIE L*. Hue and
// chroma are CIE LCh(ab) values; a colour outside sRGB keeps its tone and hue and loses
// chroma until it fits.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}
    static TonalPalette fromColor(const QColor &color, double chroma);

    QColor tone(double t) const;
    double hue() const { return _hue; }
    double chroma() const { return _chroma; }

    // The LCh hue (degrees) and chroma of an sRGB colour.
    static double hueOf(const QColor &color);
    static double chromaOf(const QColor &color);
    static double toneOf(const QColor &color);

private:
    double _hue;
    double _chroma;
};
