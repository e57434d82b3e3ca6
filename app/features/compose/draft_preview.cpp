/*
 * Turns a stored draft body into one line of text by decoding it and flattening the document's
 * plain text.
 */
#include "features/compose/draft_preview.h"

#include "features/compose/html/document_codec.h"

QString draftBodyPreview(const QString &storedContent)
{
    if (storedContent.isEmpty())
        return {};
    QString text = DocumentCodec::decode(storedContent).plainText();
    text.remove(QChar(0xFFFC));
    text = text.simplified();
    if (text.contains(QStringLiteral("\"insert\"")))
        return {};
    return text;
}
