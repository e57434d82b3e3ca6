#pragma once

#include <QList>
#include <QString>

enum class PreflightSeverity { warning };

struct PreflightFinding {
    PreflightSeverity severity = PreflightSeverity::warning;
    QString message;
    bool operator==(const PreflightFinding &) const = default;
};

// The pre-send sheet's answer.
enum class PreflightDecision { backToEdit, sendAnyway };

// The fast local check before sending: an empty subject, an attachment mentioned in the text
// while none is attached, an empty body (in that order).
namespace AiPreflight {
inline const QString emptySubject = QStringLiteral("主题是空的");
inline const QString missingAttachment = QStringLiteral("正文里提到了附件，但这一封没有附件");
inline const QString emptyBody = QStringLiteral("正文是空的");

bool mentionsAttachment(const QString &body);
QList<PreflightFinding> checkLocal(int attachmentCount, const QString &body, const QString &subject);
} // namespace AiPreflight
