#pragma once

#include "features/ai/mail_action.h"

#include <QList>
#include <QString>
#include <QStringList>

// A parsed mail suggestion: summary, at most six key points and the ranked choices (never
// empty).
struct Suggestion {
    QString summary;
    QStringList points;
    QList<SuggestionChoice> choices;

    bool operator==(const Suggestion &) const = default;
};

// The parser's result: a suggestion, or the answer exactly as received when nothing in it
// could be read.
struct SuggestionParseResult {
    bool readable = false;
    Suggestion suggestion; // when readable
    QString rawAnswer;     // when not readable

    static SuggestionParseResult parsed(Suggestion suggestion) { return {true, std::move(suggestion), {}}; }
    static SuggestionParseResult unreadable(QString answer) { return {false, {}, std::move(answer)}; }
};

// Reads a model's answer to the suggestion task. The answer is outside input: the parser is
// tolerant (code fences, prose around the JSON, broken JSON, plain lines naming actions),
// bounded in work and never throws.
namespace SuggestionParser {
SuggestionParseResult parse(const QList<MailAction> &allowed, const QString &answer);
}
