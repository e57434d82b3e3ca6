#pragma once

#include "features/compose/ai/ai_editor.h"

// A pure document editor for the compose AI tools: one operation list and a selection;
// replaced text takes no attributes. Counts its edits.
class FakeAiEditor : public AiEditor {
public:
    explicit FakeAiEditor(Delta document, Selection selection = {}) : doc(std::move(document)), sel(selection) {}

    Delta document() const override { return doc; }
    int length() const override { return doc.length(); }
    QString plainText(int start, int end) const override { return doc.plainText().mid(start, end - start); }
    Selection selection() const override { return sel; }
    QStringList styleKeys() const override { return style; }
    void replaceText(int index, int length, const QString &text, int caret) override
    {
        Delta next = sliceDelta(doc, 0, index);
        next.insert(text);
        const Delta rest = sliceDelta(doc, index + length, doc.length());
        for (const DeltaOp &op : rest.ops())
            next.append(op);
        doc = next;
        sel = {caret, caret};
        ++edits;
    }

    Delta doc;
    Selection sel;
    QStringList style;
    int edits = 0;
};
