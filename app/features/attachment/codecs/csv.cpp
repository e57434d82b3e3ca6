/*
 * Reads CSV text in two steps: a guess at the delimiter from the first lines, then one pass over
 * the characters that builds the rows. The guess counts the fields of each probe line per
 * candidate and scores how well the counts agree. The pass keeps its state (open quotes, started
 * field, buffer, current row) in locals that two lambdas share with the loop; taking a row first
 * closes its last field.
 */
#include "features/attachment/codecs/csv.h"

#include <QMap>

QString CsvDocument::delimiterLabel() const
{
    return delimiter == u'\t' ? QStringLiteral("Tab") : QString(delimiter);
}

QString CsvCodec::stripBom(const QString &text)
{
    return text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text;
}

QStringList CsvCodec::probeLines(const QString &text)
{
    // Lines are cut at LF without regard to quotes, so a quoted field holding a line break is
    // probed as two lines. Blank lines do not use up the 20.
    QStringList lines;
    qsizetype start = 0;
    while (start <= text.size() && lines.size() < 20) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        QStringView piece = QStringView(text).mid(start, end - start);
        if (piece.endsWith(u'\r'))
            piece.chop(1);
        if (!piece.trimmed().isEmpty())
            lines << piece.toString();
        start = end + 1;
    }
    return lines;
}

int CsvCodec::countFields(const QString &line, QChar delimiter)
{
    // One more than the delimiters outside quotes: a,"b,c",d gives 3 for the comma. The quote
    // state starts afresh on each line.
    int count = 1;
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'"') {
            if (inQuotes && i + 1 < line.size() && line.at(i + 1) == u'"') {
                ++i; // an escaped quote
                continue;
            }
            inQuotes = !inQuotes;
        } else if (c == delimiter && !inQuotes) {
            ++count;
        }
    }
    return count;
}

int CsvCodec::mode(const QList<int> &counts)
{
    QMap<int, int> frequency; // ordered: the smallest value wins a tie
    for (int value : counts)
        ++frequency[value];
    // The result for an empty list is 0. With counts 3, 2, 3, 2 both values occur twice, and the
    // strict comparison below keeps 2.
    int best = counts.value(0);
    int bestFrequency = 0;
    for (auto it = frequency.cbegin(); it != frequency.cend(); ++it) {
        if (it.value() > bestFrequency) {
            best = it.key();
            bestFrequency = it.value();
        }
    }
    return best;
}

QChar CsvCodec::sniffDelimiter(const QString &text)
{
    const QStringList lines = probeLines(stripBom(text));
    QChar choice = u',';
    qint64 bestScore = -1;
    for (QChar candidate : {QChar(u','), QChar(u';'), QChar(u'\t'), QChar(u'|')}) {
        QList<int> counts;
        for (const QString &line : lines) {
            const int count = countFields(line, candidate);
            // A line without the candidate outside quotes has no say, so a title line above the
            // table does not spoil the guess.
            if (count > 1)
                counts << count;
        }
        if (counts.isEmpty())
            continue;
        const int common = mode(counts);
        // Agreement weighs 1000 times a field: three lines of 2 fields score 3002 and beat one
        // line of 9 fields with 1009. On equal scores the earlier candidate stays.
        const qint64 score = common + 1000 * qint64(counts.count(common));
        if (score > bestScore) {
            bestScore = score;
            choice = candidate;
        }
    }
    return choice;
}

namespace {
// Whether anything but CR and LF follows from `position` on.
bool hasMore(const QString &text, qsizetype position)
{
    for (qsizetype i = position; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            return true;
    }
    return false;
}
} // namespace

CsvDocument CsvCodec::parse(const QString &input)
{
    const QString text = stripBom(input);
    CsvDocument document;
    document.delimiter = sniffDelimiter(text);
    const QChar delimiter = document.delimiter;
    QStringList row;
    QString buffer;
    bool inQuotes = false;
    bool fieldStarted = false;

    auto endField = [&] {
        // Fields past the limit are dropped while the row is still read to its end, so the next
        // row starts in the right place.
        if (row.size() >= CsvDocument::kMaxFields)
            document.truncated = true;
        else
            row << buffer;
        buffer.clear();
        fieldStarted = false;
    };
    // Takes the current row when it holds anything; whether the row limit is reached.
    auto takeRow = [&] {
        // A blank line adds no row, but a line holding just "" does, because `fieldStarted` is
        // set. For "a," the row already holds one field, so an empty second one is added.
        if (!row.isEmpty() || !buffer.isEmpty() || fieldStarted) {
            endField();
            document.columns = qMax(document.columns, int(row.size()));
            document.rows << row;
            row.clear();
        }
        buffer.clear();
        fieldStarted = false;
        return document.rows.size() >= CsvDocument::kMaxRows;
    };

    const qsizetype size = text.size();
    qsizetype i = 0;
    bool stopped = false;
    while (i < size) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < size && text.at(i + 1) == u'"') {
                    buffer += u'"';
                    i += 2;
                    continue;
                }
                inQuotes = false;
            } else {
                buffer += c;
            }
            ++i;
            continue;
        }
        // A quote opens a quoted field only as its first character; in ab"c it is plain text. Text
        // after a closing quote joins the same field.
        if (c == u'"' && buffer.isEmpty() && !fieldStarted) {
            inQuotes = true;
            fieldStarted = true;
            ++i;
        } else if (c == delimiter) {
            endField();
            ++i;
        } else if (c == u'\r' || c == u'\n') {
            i += (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') ? 2 : 1;
            // Line breaks alone after the last allowed row lose no data, so exactly 5000 rows with
            // a final newline are not marked truncated.
            if (takeRow() && hasMore(text, i)) {
                document.truncated = true;
                stopped = true;
                break;
            }
        } else {
            buffer += c;
            fieldStarted = true;
            ++i;
        }
    }
    // Takes a last row that has no line break after it. A quote left open runs to the end of the
    // text, and what it gathered is kept as a field.
    if (!stopped && (inQuotes || fieldStarted || !row.isEmpty() || !buffer.isEmpty()))
        takeRow();
    return document;
}
