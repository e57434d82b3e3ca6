#pragma once

#include "features/attachment/codecs/doc_blocks.h"
#include "features/attachment/codecs/parse_result.h"

#include <QByteArray>

struct Slide {
    int number = 0; // 1-based position of the slide's entry in the slide list
    QList<DocBlock> blocks;

    // No picture or table, and no paragraph with anything but white space.
    bool isEmpty() const;
};

struct Presentation {
    QList<Slide> slides; // never empty when read; at most 100
    bool truncated = false;  // only: a 101st slide entry was met
    int skippedSlides = 0;   // listed slides whose part could not be read
    int slideEntries = 0;    // slide entries visited (the total a slide card shows)
};

struct PptxLimits {
    static constexpr int maxSlides = 100;
    static constexpr int maxObjectsPerSlide = 200;
    static constexpr int maxGroupDepth = 8;
};

// Reads a PowerPoint (PPTX) presentation into slides of blocks: the paragraphs of text shapes
// (titles as headings, bullets with their level), tables, and a placeholder per picture.
// Layouts, masters, notes, animations and media are not read. A pure function of the bytes;
// never throws.
class PptxCodec {
public:
    // Slide entries that name one part share one read of it. `control` (optional) cancels the
    // read and counts its work.
    static ParseResult<Presentation> parse(const QByteArray &bytes, OfficeReadControl *control = nullptr);
};
