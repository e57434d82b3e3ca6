#include "features/compose/ai/ai_preflight.h"

#include <QRegularExpression>

bool AiPreflight::mentionsAttachment(const QString &body)
{
    // "见附", "随附" and "已附" unless "近" or "言" follows (nearby, postscript); English words
    // starting with attach or enclos, and encl. / enc.
    static const QRegularExpression mention(
        QStringLiteral("附件|附上|另附|附表|附图|附文件|见附(?!近|言)|随附(?!近|言)|已附(?!近|言)|\\battach|\\benclos|\\bencl\\.|\\benc\\."),
        QRegularExpression::CaseInsensitiveOption);
    return mention.match(body).hasMatch();
}

QList<PreflightFinding> AiPreflight::checkLocal(int attachmentCount, const QString &body, const QString &subject)
{
    QList<PreflightFinding> findings;
    if (subject.trimmed().isEmpty())
        findings.append({PreflightSeverity::warning, emptySubject});
    if (attachmentCount == 0 && mentionsAttachment(body))
        findings.append({PreflightSeverity::warning, missingAttachment});
    if (body.trimmed().isEmpty())
        findings.append({PreflightSeverity::warning, emptyBody});
    return findings;
}
