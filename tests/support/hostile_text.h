// Received text that is hostile to shaping, and what a test measures of it.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace hostile_text {

// Emoji joined by zero-width joiners: one grapheme cluster however many there are.
inline QString emojiChain(int count)
{
    QStringList emoji;
    for (int i = 0; i < count; ++i)
        emoji << QString::fromUcs4(U"\U0001F468");
    return emoji.join(QChar(0x200D));
}

// The longest grapheme cluster of `text`, in UTF-16 units.
inline qsizetype longestCluster(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype longest = 0;
    qsizetype from = 0;
    while (finder.toNextBoundary() >= 0) {
        longest = std::max(longest, finder.position() - from);
        from = finder.position();
    }
    return longest;
}

// The most combining marks in a row in `text`.
inline int longestMarkRun(const QString &text)
{
    int longest = 0;
    int run = 0;
    for (const char32_t cp : text.toUcs4()) {
        const auto category = QChar::category(cp);
        const bool mark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing;
        run = mark ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace hostile_text
