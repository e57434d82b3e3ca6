/*
 * Turns the text of a style attribute into a list holding one winning declaration for each name.
 * The text is cut at its separators while escapes are still as written, and names and values are
 * decoded only afterwards, so an escaped ";" or ":" splits nothing. Each value then has its
 * "!important" taken off and is weighed against an earlier declaration of the same name.
 */
#include "features/mail_detail/css_declarations.h"

#include "features/mail_detail/css_escapes.h"

#include <algorithm>

namespace {

// The pieces of `text` between `separator`s that stand outside strings and parentheses.
QList<QStringView> splitOutside(QStringView text, QChar separator, int maxPieces = -1)
{
    QList<QStringView> pieces;
    QChar quote;
    int parens = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The character after a backslash is passed over, so an escaped quote, parenthesis or
        // separator has no effect here.
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'')
            quote = c;
        else if (c == u'(')
            ++parens;
        else if (c == u')')
            parens = qMax(0, parens - 1);
        else if (c == separator && parens == 0 && (maxPieces < 0 || pieces.size() + 1 < maxPieces)) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(text.mid(start));
    return pieces;
}

bool isCssSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Takes a trailing "!important" off `value` (see takeCssImportant).
bool takeImportant(QString &value)
{
    QStringView view(value);
    if (!takeCssImportant(view))
        return false;
    value.truncate(view.size());
    return true;
}

} // namespace

QList<CssDeclaration> readCssDeclarations(QStringView style)
{
    QList<CssDeclaration> declarations;
    // Without a backslash or a comment opener there is nothing to strip or decode, so both passes
    // are skipped.
    const bool plain = !style.contains(u'\\') && !style.contains(QStringLiteral("/*"));
    const QString text = plain ? style.toString() : withoutCssComments(style);
    for (QStringView piece : splitOutside(text, u';')) {
        const QList<QStringView> halves = splitOutside(piece, u':', 2);
        if (halves.size() < 2)
            continue;
        QString name = halves.at(0).trimmed().toString();
        QString value = halves.at(1).toString();
        if (!plain) {
            name = decodeCssEscapes(name).trimmed();
            value = decodeCssEscapes(value);
        }
        name = name.toLower();
        const bool important = takeImportant(value);
        value = value.trimmed();
        if (name.isEmpty() || value.isEmpty())
            continue;
        const auto existing = std::find_if(declarations.begin(), declarations.end(),
                                           [&](const CssDeclaration &d) { return d.name == name; });
        // An important declaration holds against a later plain one: "color:red
        // !important;color:blue" keeps red. Otherwise the old entry goes and the new one is
        // appended, so it moves to the end of the list.
        if (existing != declarations.end()) {
            if (existing->important && !important)
                continue;
            declarations.erase(existing);
        }
        declarations.append({std::move(name), std::move(value), important});
    }
    return declarations;
}

bool takeCssImportant(QStringView &value)
{
    // For "red ! important " `end` becomes 15, the word starts at 6, the space before it moves
    // `bang` to 5, and the "!" at 4 leaves "red ". Without a match `value` stays untouched.
    qsizetype end = value.size();
    while (end > 0 && isCssSpace(value.at(end - 1)))
        --end;
    constexpr QLatin1StringView word("important");
    if (end < word.size() || value.sliced(end - word.size(), word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    qsizetype bang = end - word.size();
    while (bang > 0 && isCssSpace(value.at(bang - 1)))
        --bang;
    if (bang == 0 || value.at(bang - 1) != u'!')
        return false;
    value = value.first(bang - 1);
    return true;
}
