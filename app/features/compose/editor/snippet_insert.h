#pragma once

#include <QString>

class DeltaController;

// Inserts text as plain paragraphs of its own at the caret: the text before the caret stays
// on its line, the text after it follows on the next line.
void insertSnippet(DeltaController &controller, const QString &text);
