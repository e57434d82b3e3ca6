/*
 * Builds the calls for the managed path, each a task name with a JSON object of inputs. Main texts
 * are cut to a fixed number of code points and are present even when empty. Optional texts go
 * through putCleaned(), which leaves out blank ones. Nothing is sent here; AiService passes the
 * result to the transport.
 */
#include "features/ai/ai_task.h"

#include <QJsonArray>

namespace {

// Trims before cutting, so leading spaces don't use up the limit. A negative limit means no cut.
void putCleaned(QJsonObject &input, const QString &key, const QString &value, int limit = -1)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return;
    input.insert(key, limit < 0 ? trimmed : AiTask::firstCodePoints(trimmed, limit));
}

AiCall call(const char *task, QJsonObject input)
{
    return AiCall{QString::fromLatin1(task), std::move(input)};
}

} // namespace

namespace AiTask {

// Walks the text one code point at a time and counts UTF-16 units, so a surrogate pair is never
// split. For "a", an emoji and "b" with a count of 2, `units` goes 1, then 3, and left(3) keeps
// both. A lone surrogate counts as one; a count of zero or less gives an empty text.
QString firstCodePoints(const QString &text, int count)
{
    qsizetype units = 0;
    for (int taken = 0; taken < count && units < text.size(); ++taken)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(units);
}

AiCall draft(const QString &points, RewriteTone tone, DraftLength length, const QString &subject)
{
    QJsonObject input{{QStringLiteral("points"), firstCodePoints(points, 4000)},
                      {QStringLiteral("tone"), rewriteToneName(tone)},
                      {QStringLiteral("length"), enumName(length)}};
    putCleaned(input, QStringLiteral("subject"), subject);
    return call("draft", input);
}

// The subject is sent even when empty, unlike in draft(), so the reviewer's input has all three
// fields each time.
AiCall review(const QString &subject, const QString &body, int attachmentCount)
{
    return call("review", {{QStringLiteral("subject"), firstCodePoints(subject, 200)},
                           {QStringLiteral("body"), firstCodePoints(body, 8000)},
                           {QStringLiteral("attachmentCount"), attachmentCount}});
}

AiCall rewrite(const QString &selection, RewriteTone tone, const QString &extraInstruction)
{
    QJsonObject input{{QStringLiteral("selection"), firstCodePoints(selection, 8000)},
                      {QStringLiteral("tone"), rewriteToneName(tone)}};
    putCleaned(input, QStringLiteral("extraInstruction"), extraInstruction, 200);
    return call("rewrite", input);
}

AiCall continuation(const QString &context, const QString &subject)
{
    QJsonObject input{{QStringLiteral("context"), firstCodePoints(context, 6000)}};
    putCleaned(input, QStringLiteral("subject"), subject);
    return call("continuation", input);
}

AiCall replySuggestions(const QString &incoming)
{
    return call("reply_suggestions",
                {{QStringLiteral("incoming"), firstCodePoints(incoming, 8000)}, {QStringLiteral("count"), 3}});
}

AiCall subject(const QString &body, const QString &current)
{
    QJsonObject input{{QStringLiteral("body"), firstCodePoints(body, 8000)}};
    putCleaned(input, QStringLiteral("current"), current, 200);
    return call("subject", input);
}

AiCall suggest(const QStringList &actionIds, const QString &input)
{
    // mid(0, 12) copes with shorter lists and keeps the order, so ids offered first are the ones
    // that survive the cut.
    return call("suggest", {{QStringLiteral("input"), firstCodePoints(input, 8000)},
                            {QStringLiteral("actionIds"), QJsonArray::fromStringList(actionIds.mid(0, 12))}});
}

} // namespace AiTask
