/*
 * Reads a model's answer in two ways and merges the results. Complete JSON objects are located
 * first, and the first one supplies the summary, points, drafts and choices. All found objects are
 * then blanked out of the text, and what remains is scanned line by line for action names and for
 * a reply draft inside broken JSON. The JSON values take precedence over the scanned ones, and the
 * raw answer is returned only when neither way shows an action list, an action name or a usable
 * draft.
 */
#include "features/ai/suggestion_parser.h"

#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace {

constexpr int maxPoints = 6;
constexpr int maxPointLength = 300;
constexpr int maxReasonLength = 200;

struct FoundObject {
    QJsonObject map;
    qsizetype start = 0;
    qsizetype end = 0; // exclusive
};

// Unwraps an answer that begins with a code fence: the whole first line goes, including a language
// tag, and so does everything from the last fence on. A fence later in the prose is left alone,
// and an opening fence with no line break after it leaves empty text.
QString stripFence(const QString &answer)
{
    QString text = answer.trimmed();
    if (!text.startsWith(QLatin1String("```")))
        return text;
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    text = lineEnd < 0 ? QString() : text.mid(lineEnd + 1);
    const qsizetype fence = text.lastIndexOf(QLatin1String("```"));
    if (fence >= 0)
        text.truncate(fence);
    return text.trimmed();
}

// The next "{" outside double-quoted stretches; with an unclosed quote, the next "{" anywhere.
qsizetype objectStart(const QString &text, qsizetype from)
{
    const qsizetype n = text.size();
    for (qsizetype i = from; i < n;) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            // Jumping over quoted text keeps a brace in prose from being taken for an object: in
            // `say "{x}" {"a":1}` the second brace is returned.
            const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
            if (close < 0)
                break;
            i = close + 1;
            continue;
        }
        if (c == QLatin1Char('{'))
            return i;
        ++i;
    }
    return text.indexOf(QLatin1Char('{'), from);
}

// The end (exclusive) of the object opening at `start`; -1 when the text ends first.
qsizetype balancedEnd(const QString &text, qsizetype start)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype k = start; k < text.size(); ++k) {
        const QChar c = text.at(k);
        // Braces inside a string don't count, and an escaped quote doesn't end it, so `{"a":"}"}`
        // closes at its last brace.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            if (--depth == 0)
                return k + 1;
        }
    }
    return -1;
}

// Every decodable JSON object in order. The spans examined add up to at most four times the
// text, so nested or unbalanced input stays linear.
QList<FoundObject> findObjects(const QString &text)
{
    QList<FoundObject> found;
    const qsizetype n = text.size();
    qsizetype work = 0;
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype start = objectStart(text, pos);
        if (start < 0)
            break;
        const qsizetype end = balancedEnd(text, start);
        // An unclosed brace is charged the whole rest of the text. For 1000 characters of "{" the
        // spans are 1000, 999, 998, 997 and 996; the fifth brings the sum to 4990, above 4000, and
        // the search stops with what it has found so far.
        work += (end < 0 ? n : end) - start;
        if (work > 4 * n)
            break;
        if (end < 0) {
            // Moving on by one character lets a complete object inside a broken outer one still be
            // found.
            pos = start + 1;
            continue;
        }
        const QJsonValue value = tryParseJson(text.mid(start, end - start).toUtf8());
        if (value.isObject()) {
            found.append({value.toObject(), start, end});
            // Continuing after the object means that its nested objects aren't listed separately
            // and the found ranges never overlap.
            pos = end;
        } else {
            pos = start + 1;
        }
    }
    return found;
}

QString cut(const QString &text, int length)
{
    return text.size() > length ? text.left(length) : text;
}

// Tries the three keys in order and takes the first that yields at least one point, so an empty
// "points" list falls through to "highlights". A plain string is accepted too and split into
// lines.
QStringList pointsOf(const QJsonObject &map)
{
    static const QRegularExpression bullet(QStringLiteral("^(?:[-*•·]\\s+|\\d{1,2}[.)、]\\s*)"));
    for (const char *key : {"points", "highlights", "keyPoints"}) {
        const QJsonValue value = map.value(QLatin1String(key));
        QStringList candidates;
        if (value.isArray()) {
            for (const QJsonValue &item : value.toArray())
                if (item.isString() && !item.toString().trimmed().isEmpty())
                    candidates << item.toString().trimmed();
        } else if (value.isString() && !value.toString().trimmed().isEmpty()) {
            candidates = value.toString().trimmed().split(QLatin1Char('\n'));
        }
        QStringList points;
        for (QString candidate : candidates) {
            if (points.size() >= maxPoints)
                break;
            // "- Pay" and "2) Pay" both become "Pay", and the second is then dropped as a
            // duplicate. A dash without a space after it, as in "-5", is no bullet.
            const auto match = bullet.match(candidate);
            if (match.hasMatch())
                candidate.remove(0, match.capturedLength());
            // Cutting comes before the duplicate check, so two points that differ only after 300
            // characters count as one.
            candidate = cut(candidate.trimmed(), maxPointLength);
            if (candidate.isEmpty() || points.contains(candidate))
                continue;
            points << candidate;
        }
        if (!points.isEmpty())
            return points;
    }
    return {};
}

// A blank string counts as absent, which lets a scanned draft take its place. Other text is
// returned untrimmed to keep its layout.
std::optional<QString> nonBlank(const QJsonValue &value)
{
    if (value.isString() && !value.toString().trimmed().isEmpty())
        return value.toString();
    return std::nullopt;
}

const QList<MailAction> &allActions()
{
    static const QList<MailAction> all = [] {
        QList<MailAction> values;
        for (MailAction action : enumValues<MailAction>())
            values << action;
        return values;
    }();
    return all;
}

// Strips the separators left at both ends once an action name has been taken out: ": ask for the
// date." becomes "ask for the date". Trimming again after each removed character handles mixtures
// of spaces and punctuation.
QString tidy(QString text)
{
    static const QString strip = QStringLiteral("-—–:：,，。.;；!！?？\"'“”‘’「」『』[]{}（）()");
    text = text.trimmed();
    while (!text.isEmpty() && strip.contains(text.front()))
        text = text.mid(1).trimmed();
    while (!text.isEmpty() && strip.contains(text.back())) {
        text.chop(1);
        text = text.trimmed();
    }
    return text;
}

// For each line the action whose id occurs first in it (ties: earlier in `actions`), each
// action once; the reason is the line without that occurrence.
QList<SuggestionChoice> scanLines(const QString &text, const QList<MailAction> &actions)
{
    QList<std::pair<MailAction, QRegularExpression>> patterns;
    // The word boundaries keep "star" from matching in "unstar" and "reply" from matching in
    // "replyDraft".
    for (MailAction action : actions)
        patterns.append({action, QRegularExpression(QStringLiteral("\\b") + enumName(action) + QStringLiteral("\\b"))});
    QList<SuggestionChoice> choices;
    QSet<int> taken;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        qsizetype bestAt = -1;
        qsizetype bestLength = 0;
        MailAction best = MailAction::none;
        for (const auto &[action, pattern] : patterns) {
            const auto match = pattern.match(line);
            // The strict comparison keeps the earlier entry of `actions` on a tie; otherwise the
            // position in the line decides, so "forward or reply" gives forward.
            if (match.hasMatch() && (bestAt < 0 || match.capturedStart() < bestAt)) {
                bestAt = match.capturedStart();
                bestLength = match.capturedLength();
                best = action;
            }
        }
        // A line whose first action is already taken is skipped whole; a second action named in it
        // is not tried.
        if (bestAt < 0 || taken.contains(int(best)))
            continue;
        taken.insert(int(best));
        QString reason = line;
        reason.remove(bestAt, bestLength);
        choices.append({best, cut(tidy(reason), maxReasonLength), {}, {}});
    }
    return choices;
}

// Recovers a reply draft from text that didn't decode as an object. The string must have its
// closing quote, and the possessive quantifiers keep the pattern from backtracking through a long
// unclosed one.
std::optional<QString> scanReplyDraft(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\"replyDraft\"\\s*:\\s*\"((?:[^\"\\\\]++|\\\\.)*+)\""));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString contents = match.captured(1);
    QString draft;
    const QJsonValue decoded = tryParseJson((QLatin1Char('"') + contents + QLatin1Char('"')).toUtf8());
    if (decoded.isString()) {
        draft = decoded.toString();
    } else {
        draft = contents;
        draft.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        draft.replace(QLatin1String("\\n"), QLatin1String("\n"));
        draft.replace(QLatin1String("\\\""), QLatin1String("\""));
    }
    if (draft.trimmed().isEmpty())
        return std::nullopt;
    return draft;
}

} // namespace

namespace SuggestionParser {

SuggestionParseResult parse(const QList<MailAction> &allowed, const QString &answer)
{
    QString text = stripFence(answer);
    const QList<FoundObject> objects = findObjects(text);

    Suggestion suggestion;
    std::optional<QString> jsonDraft;
    std::optional<QString> forwardNote;
    bool hasActionsList = false;
    QList<SuggestionChoice> jsonChoices;
    if (!objects.isEmpty()) {
        // Overwriting in place keeps the length, so the offsets of later objects stay valid, and
        // sparing line breaks keeps the lines apart. Without this step the scans would read action
        // names inside decoded JSON as prose.
        for (const FoundObject &object : objects)
            for (qsizetype i = object.start; i < object.end; ++i)
                if (text.at(i) != QLatin1Char('\n'))
                    text[i] = QLatin1Char(' ');
        // Only the first object is read; later ones are blanked but otherwise ignored.
        const QJsonObject &map = objects.first().map;
        const QJsonValue summary = map.value(QStringLiteral("summary"));
        if (summary.isString())
            suggestion.summary = summary.toString().trimmed();
        suggestion.points = pointsOf(map);
        jsonDraft = nonBlank(map.value(QStringLiteral("replyDraft")));
        forwardNote = nonBlank(map.value(QStringLiteral("forwardNote")));
        const QJsonValue actions = map.value(QStringLiteral("actions"));
        if (actions.isArray()) {
            // Set even if the list is empty or has no usable entry: `"actions": []` is a readable
            // answer and can end as a single `none` choice.
            hasActionsList = true;
            QSet<int> taken;
            for (const QJsonValue &element : actions.toArray()) {
                if (!element.isObject())
                    continue;
                const QJsonObject item = element.toObject();
                const QJsonValue id = item.value(QStringLiteral("action"));
                MailAction action = MailAction::none;
                if (!id.isString() || !enumTryParse(id.toString().trimmed(), &action))
                    continue;
                // Actions outside the offered pool are dropped, and of repeated ones the first
                // stays, so the model's ranking is kept.
                if (!allowed.contains(action) || taken.contains(int(action)))
                    continue;
                taken.insert(int(action));
                const QJsonValue reason = item.value(QStringLiteral("reason"));
                jsonChoices.append(
                    {action, reason.isString() ? cut(reason.toString().trimmed(), maxReasonLength) : QString(), {}, {}});
            }
        }
    }

    // The scan over all actions only tells whether the answer named one at all; the choices come
    // from the allowed scan. A bare "reply" where reply isn't allowed is therefore readable and
    // yields `none`.
    const QList<SuggestionChoice> anyScan = scanLines(text, allActions());
    const QList<SuggestionChoice> allowedScan = scanLines(text, allowed);
    const std::optional<QString> scannedDraft =
        allowed.contains(MailAction::reply) ? scanReplyDraft(text) : std::optional<QString>();

    if (!hasActionsList && anyScan.isEmpty() && !scannedDraft)
        return SuggestionParseResult::unreadable(answer);

    const std::optional<QString> draft = jsonDraft ? jsonDraft : scannedDraft;
    // The two sources are never mixed: scanned choices count only when the JSON gave none.
    QList<SuggestionChoice> choices = jsonChoices.isEmpty() ? allowedScan : jsonChoices;
    const auto hasReply = [&] {
        for (const SuggestionChoice &choice : choices)
            if (choice.action == MailAction::reply)
                return true;
        return false;
    };
    // A draft implies a reply, so a missing reply choice is added in first place, though never
    // against the allowed pool.
    if (draft && allowed.contains(MailAction::reply) && !hasReply())
        choices.prepend({MailAction::reply, {}, {}, {}});
    if (choices.isEmpty())
        choices.append({MailAction::none, {}, {}, {}});
    // Drafts are attached last so that JSON, scanned and added choices are all treated alike.
    for (SuggestionChoice &choice : choices) {
        if (choice.action == MailAction::reply && choice.replyDraft.isEmpty() && draft)
            choice.replyDraft = *draft;
        if (choice.action == MailAction::forward && forwardNote)
            choice.forwardNote = *forwardNote;
    }
    suggestion.choices = choices;
    return SuggestionParseResult::parsed(std::move(suggestion));
}

} // namespace SuggestionParser
