#pragma once

#include "extension/theme_data.h"
#include "features/attachment/codecs/doc_blocks.h"

#include <QRect>

#include <memory>

class QPainter;
class QTextDocument;

// Lays out and paints the blocks of a document at a given width with the theme's text styles
// and colours: paragraphs (heading sizes, bullets, quote bar, run formatting, alignment),
// table grids with spanned cells and a filler for short rows, and placeholder chips. Heights
// include each block's own spacing. Used by the block list, the shrink-wrapped column of the
// slide cards and table cells.
class DocBlockPainter {
public:
    explicit DocBlockPainter(const ThemeData &theme);

    int height(const DocBlock &block, int width) const;
    void paint(QPainter *painter, const DocBlock &block, const QRect &rect) const;

    int paragraphsHeight(const QList<DocParagraph> &paragraphs, int width) const;
    void paintParagraphs(QPainter *painter, const QList<DocParagraph> &paragraphs, const QRect &rect) const;

    // The laid-out text of a paragraph at the width its text gets (for tests and painting).
    std::unique_ptr<QTextDocument> paragraphText(const DocParagraph &paragraph, int width) const;
    // The width the text of a paragraph gets inside `width`.
    static int textWidth(const DocParagraph &paragraph, int width);

private:
    int paragraphHeight(const DocParagraph &paragraph, int width) const;
    void paintParagraph(QPainter *painter, const DocParagraph &paragraph, const QRect &rect) const;
    int tableHeight(const DocTable &table, int width) const;
    void paintTable(QPainter *painter, const DocTable &table, const QRect &rect) const;
    int placeholderHeight() const;
    void paintPlaceholder(QPainter *painter, const QString &label, const QRect &rect) const;

    ThemeData _theme;
};
