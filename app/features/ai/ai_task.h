#pragma once

#include "extension/ai_transport.h"
#include "features/ai/ai_prompts.h"

#include <QString>
#include <QStringList>

// The task calls of the managed path: a task name and the inputs, cut to fixed limits (in
// Unicode code points). Optional texts are trimmed and left out when nothing remains.
namespace AiTask {
AiCall draft(const QString &points, RewriteTone tone, DraftLength length, const QString &subject = {});
AiCall review(const QString &subject, const QString &body, int attachmentCount);
AiCall rewrite(const QString &selection, RewriteTone tone, const QString &extraInstruction = {});
AiCall continuation(const QString &context, const QString &subject = {});
AiCall replySuggestions(const QString &incoming);
AiCall subject(const QString &body, const QString &current = {});
// At most the first 12 offered action ids.
AiCall suggest(const QStringList &actionIds, const QString &input);

// The first `count` code points of `text`.
QString firstCodePoints(const QString &text, int count);
} // namespace AiTask
