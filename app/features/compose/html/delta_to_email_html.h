#pragma once

#include "features/compose/editor/delta.h"

#include <QString>

// Turns an editor document into the HTML body of an outgoing mail: inline styles only, no line
// breaks between elements, a small fixed set of elements. The result is a wire format (the
// "content" of every sent and queued mail); one pass over the operations, no tree.
//
// Documents may come from outside (draft sync, the AI assistant, old drafts), so embeds are
// checked here: an image goes out only with a data:image/(png|jpeg|gif|webp|bmp);base64, http,
// https or cid source, and a table value only when it is the table codec's own form or already
// inside the edit sanitiser's safe subset (else it is re-encoded from what the codec reads).
class DeltaToEmailHtml {
public:
    static QString convert(const Delta &operations);

    // & < > " ' for element content.
    static QString escape(const QString &text);
    // The same five characters for attribute values.
    static QString escapeAttribute(const QString &text);
    // javascript:, vbscript: and data:text/html links, in any case and with blanks inside.
    static bool isDangerousLink(const QString &link);
    // Whether an image source may go out in a mail.
    static bool isAllowedImageSource(const QString &source);
};
