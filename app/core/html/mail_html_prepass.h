#pragma once

#include <QList>
#include <QString>

#include <utility>

// One linear pass over a received mail's raw HTML that gathers everything the steps before the
// parse used to read the text for, each on its own:
//
// - the nesting check: whether the text nests deeper than `depthLimit` by the measure of the
//   nesting guard (HtmlNestingMeter over scanHtmlTagAt, stopping once past the limit);
// - the fragment the parser reads: the text without its body and html start and end tags
//   ("</?body[^>]*>" removed, then "</?html[^>]*>" from what is left; case-insensitive);
// - where each body start tag stands ("<body" not followed by a letter, digit or "_"), for the
//   body style;
// - the content of each style element as "<style\b[^>]*>([\s\S]*?)</style\s*>" finds it
//   (case-insensitive as regular expressions fold it, so "ſ" stands for "s" too).
//
// Every "<" of the text is visited once, in order; each reading keeps its own position, so each
// finds exactly what its own pass over the text found. The html tags are removed from the text
// as it is once the body tags are gone; where removing a body tag brings an html tag together
// (a "<" just before it) or cuts through one, the fragment is made in two steps as before.
// Nothing here fails, and no input costs more than a few reads of its length.
struct MailHtmlPrepass {
    bool tooDeep = false;
    QString fragment;                                    // empty when tooDeep
    QList<qsizetype> bodyTags;                           // positions of "<body" in the text
    QList<std::pair<qsizetype, qsizetype>> styleBlocks;  // [from, to) of each style element's content
};

MailHtmlPrepass prepassMailHtml(const QString &html, int depthLimit);

// The parts on their own, each the same reading as in the pass.
QString htmlWithoutBodyAndHtmlTags(const QString &html);
QList<std::pair<qsizetype, qsizetype>> htmlStyleBlocks(const QString &html);
