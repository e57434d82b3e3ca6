#pragma once

#include <QString>

#include <optional>

// Markdown to HTML for the text viewer. Before converting, one pass measures how deeply the
// source nests block quotes, indentation and brackets; a document past the limits is not
// converted (the viewer shows its source). Images are never loaded: they become text.
namespace MarkdownDoc {
// GitHub-flavoured HTML (tables, fences, task lists, strikethrough, autolinks, raw HTML kept)
// with images replaced; nullopt when exceedsLimit, or when the HTML nests deeper than the
// HTML layer reads (raw HTML in the source).
std::optional<QString> toHtml(const QString &markdown);
// Quote depth over 200, indentation level over 100 or bracket depth over 200, outside fences.
bool exceedsLimit(const QString &markdown);

// Internals, open for tests.
int countQuotes(QStringView line);
bool isFence(QStringView line);
int leadingSpaces(QStringView line);
bool escaped(QStringView line, qsizetype position);
// Every img element becomes the text "[图片: alt]" ("[图片]" without alt).
QString replaceImages(const QString &html);
} // namespace MarkdownDoc
