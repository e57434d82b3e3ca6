#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The plain flow of blocks that the office viewers draw: paragraphs of styled runs, simple
// tables and placeholders for content that is not shown. Built once by the Word and
// presentation readers, then only read.

enum class DocBlockStyle { body, heading, bullet, quote };
enum class DocScript { normal, subscript, superscript };

struct DocRun {
    QString text; // may hold "\t" and "\n"
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    DocScript script = DocScript::normal;

    // For diagnostics: "DocRun(5 chars b i)".
    QString describe() const;
    bool operator==(const DocRun &) const = default;
};

struct DocParagraph {
    QList<DocRun> runs;
    DocBlockStyle style = DocBlockStyle::body;
    int level = 0; // heading 1..6, bullet 0..8, else 0
    std::optional<QString> alignment; // as stored ("center", "both" …)

    QString text() const; // the runs' texts joined
};

struct DocCell {
    QList<DocParagraph> paragraphs;
    int span = 1; // grid columns covered, 1..64
};

struct DocTableRow {
    QList<DocCell> cells;
};

struct DocTable {
    QList<DocTableRow> rows;

    // The largest span sum of one row; 0 without rows.
    int columns() const;
    bool isEmpty() const { return rows.isEmpty() || columns() == 0; }
};

struct DocParagraphBlock {
    DocParagraph paragraph;
};
struct DocTableBlock {
    DocTable table;
};
struct DocPlaceholderBlock {
    QString label;
};

using DocBlock = std::variant<DocParagraphBlock, DocTableBlock, DocPlaceholderBlock>;

namespace DocMarkers {
inline const QString picture = QStringLiteral("[图片]");
inline const QString footnote = QStringLiteral("[脚注]");
// A marker run: the label in italics, nothing else set.
DocRun run(const QString &label);
} // namespace DocMarkers
