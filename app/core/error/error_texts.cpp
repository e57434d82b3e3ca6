/*
 * Translates Chinese failure messages by replacing each catalogued sentence wherever it occurs in
 * a text, leaving the rest untouched; userMessageIn first extracts the message from the exception,
 * then passes it through inLanguage.
 */
#include "core/error/error_texts.h"

#include "core/error/outcome.h"

#include <QList>

#include <utility>

namespace ErrorTexts {

namespace {

// Chinese message → English message.
const QList<std::pair<QString, QString>> &catalogue()
{
    // A key must match the raised text exactly, or that message stays Chinese; the first is taken
    // from the exception class so the two can't drift.
    static const QList<std::pair<QString, QString>> entries{
        {AnswerCutException::defaultMessage(), answerCutEnglish()},
        {QStringLiteral("磁盘空间已满，发件箱没法记下这次发送"), outboxDiskFullEnglish()},
    };
    return entries;
}

} // namespace

QString answerCutEnglish()
{
    return QStringLiteral("The connection closed before the answer came — the server may have done it");
}

QString outboxDiskFullEnglish()
{
    return QStringLiteral("The disk is full — the Outbox can't record this send");
}

QString inLanguage(const QString &message, bool zh)
{
    if (zh)
        return message;
    QString text = message;
    for (const auto &[chinese, english] : catalogue())
        text.replace(chinese, english);
    return text;
}

QString userMessageIn(std::exception_ptr failure, bool zh)
{
    return inLanguage(userMessageOf(std::move(failure)), zh);
}

} // namespace ErrorTexts
