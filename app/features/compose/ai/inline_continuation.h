#pragma once

#include <QString>

class AiEditor;

// The context of one continuation request.
struct ContinuationInput {
    QString text;
    bool quoteTrimmed = false;
    bool userTrimmed = false;

    QString toString() const;
};

// Continuing the text at the caret: when a request is due, the context sent with it (the
// user's text with the caret marker, then the quoted mail within a 3000-character budget) and
// the insertion of an accepted text.
namespace InlineContinuation {
inline const QString quoteSeparator =
    QStringLiteral("\n--- 以下是邮件里被引用的原信（仅供参考，不要改写、不要接着写它）---\n");
constexpr int contextBudget = 3000;
constexpr int minimumLine = 8;

// A collapsed caret inside the text that ends its line, outside code and quotes, after at
// least 8 non-blank characters on that line.
bool shouldRequest(const AiEditor &editor, bool enabled, bool busy);
ContinuationInput build(const AiEditor &editor);
// Inserts `text` as received at the caret (before the final line break without a selection).
void accept(AiEditor &editor, const QString &text);
} // namespace InlineContinuation
