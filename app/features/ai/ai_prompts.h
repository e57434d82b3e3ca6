#pragma once

#include "core/util/enum_text.h"
#include "features/compose/editor/rewrite_tone.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The draft lengths of the draft sheet, in chip order.
enum class DraftLength { short_, medium, long_ };

template<>
struct EnumNames<DraftLength> {
    static constexpr const char *type = "DraftLength";
    static constexpr std::array<const char *, 3> names{"short", "medium", "long"};
};

QString draftLengthLabel(DraftLength length);
QString draftLengthInstruction(DraftLength length);

// The prompt texts of the own-key AI tasks and the parsers of plain-text answers. The texts
// are Chinese only; an empty optional text and a blank one are the same.
namespace AiPrompts {
inline const QString caretMarker = QStringLiteral("【光标位置】");
inline const QString defaultSystem = QStringLiteral("你是一个邮件写作助手，直接输出结果本身，不要任何寒暄与说明。");
inline const QString suggestSystem =
    QStringLiteral("你是一个邮件助理。你只输出一个 JSON 对象，不输出任何其他文字、不要代码块围栏。");

QString draft(const QString &points, RewriteTone tone, DraftLength length, const QString &subject = {});
QString preflightReview(int attachmentCount, const QString &body, const QString &subject);
QString rewrite(const QString &text, RewriteTone tone, const QString &extra = {});
QString continuation(const QString &textWithCaret, const QString &subject = {});
QString replySuggestions(const QString &incoming);
QString subject(const QString &body, const QString &currentSubject = {});
QString suggest(const QStringList &actionIds, const QString &mailText);

// The answer's lines without list markers, empty lines and "nothing to report" lines.
QStringList parseLines(const QString &answer);
// At most three reply openings, closing and meta lines skipped.
QStringList replyCandidates(const QString &answer);
// The first line without a "Subject:" label and surrounding quotes; none when empty.
std::optional<QString> subjectLineIn(const QString &answer);
} // namespace AiPrompts
