#pragma once

#include <QList>
#include <QString>

#include <utility>

// The readings of a received mail's raw HTML that come before the parse:
//
// - the nesting check: whether the text nests deeper than `depthLimit` by the measure of the
//   nesting guard (HtmlNestingMeter over scanHtmlTagAt, stopping once past the limit);
// - the fragment the parser reads: the text without its body and html start and end tags;
// - where each body start tag stands, for the body style;
// - the content of each style element, from the end of its start tag to its end tag.
//
// The tags are the ones the parser's tokenizer reads (HtmlSourceScanner): a "<body" or "<style"
// inside a comment, an attribute value or a raw-text element is text, a ">" inside a quoted
// value does not end a tag, and a style element left open to the end of the text gives no block.
// A body or html tag right after a "<" stays in the fragment (the parser ignores it there), so
// that no removal joins text into a new tag. Nothing here fails, and no input costs more than a
// few reads of its length.
struct MailHtmlPrepass {
    bool tooDeep = false;
    QString fragment;                                    // empty when tooDeep
    QList<qsizetype> bodyTags;                           // positions of the body start tags
    QList<std::pair<qsizetype, qsizetype>> styleBlocks;  // [from, to) of each style element's content
};

MailHtmlPrepass prepassMailHtml(const QString &html, int depthLimit);

// The parts on their own, each the same reading as in the pass.
QString htmlWithoutBodyAndHtmlTags(const QString &html);
QList<std::pair<qsizetype, qsizetype>> htmlStyleBlocks(const QString &html);
QList<qsizetype> htmlBodyStartTags(const QString &html);
