#pragma once

#include "features/compose/editor/delta.h"

#include <QJsonArray>
#include <QString>

#include <optional>

// The only code that turns an editor document into its stored text (compact JSON of the
// operation list, "insert" before "attributes") and back. Stored bodies of drafts, drafts from
// other devices and texts drafted by the AI assistant all pass through `decode`, which never
// fails and never loses text: whatever is not a well-formed document reads as plain text.
class DocumentCodec {
public:
    static QString encode(const Delta &document);
    static Delta decode(const QString &text);
    static Delta empty() { return Delta::emptyDocument(); }
    // Whether stored text holds nothing the user wrote (blank, or only blank lines).
    static bool isEmptyDelta(const QString &text);

    // Plain text as lines: CR LF and CR become LF, paragraphs (split at two or more LF) are
    // trimmed and blank ones skipped, their lines follow each other without blank lines.
    static Delta fromPlainText(const QString &text);
    // The operation list in `text`: a non-empty JSON array of maps with "insert" whose last
    // insert is a text ending in "\n"; none otherwise.
    static std::optional<QJsonArray> tryParseDelta(const QString &text);
};
