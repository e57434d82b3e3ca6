#pragma once

#include <QString>

#include <exception>

// Failure messages cross the layers in Chinese. The ones that have an English form are shown
// in English on an English screen through here; any other message is shown as it is (also
// inside a longer text, such as problems joined by "；").
namespace ErrorTexts {
// "连接在答复前断开，服务端可能已经执行" / "The connection closed before the answer came — the
// server may have done it"
QString answerCutEnglish();
// "磁盘空间已满，发件箱没法记下这次发送" / "The disk is full — the Outbox can't record this send"
QString outboxDiskFullEnglish();

// `message` in the screen's language.
QString inLanguage(const QString &message, bool zh);
// userMessageOf(failure) in the screen's language.
QString userMessageIn(std::exception_ptr failure, bool zh);
} // namespace ErrorTexts
