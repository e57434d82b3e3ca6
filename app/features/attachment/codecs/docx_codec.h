#pragma once

#include "features/attachment/codecs/doc_blocks.h"
#include "features/attachment/codecs/parse_result.h"

#include <QByteArray>

// Reads the main part of a Word (DOCX) package into blocks: paragraphs with their role
// (heading, list item, quote), alignment and run formatting, line breaks and tabs, and tables
// with column spans. Styles, numbering, images (a marker run), headers, footers, notes and
// section settings are not read. A pure function of the bytes; never throws.
class DocxCodec {
public:
    // `control` (optional) cancels the read and counts its work.
    static ParseResult<QList<DocBlock>> parse(const QByteArray &bytes, OfficeReadControl *control = nullptr);

    // "Title" 1, "Subtitle" 2, "Heading<digits>" that number up to 6, anything else 0.
    static int headingLevel(const QString &styleId);
};
