#pragma once

#include "features/compose/editor/delta.h"

#include <QString>
#include <QStringList>

#include <algorithm>

class DeltaController;

// What the compose AI tools need of the body editor: the operation list, the length (with the
// final line break), the plain text of a range (an embed as U+FFFC), the selection (negative
// offsets when there is none), the attribute keys of the style at the selection, and one
// replace-text edit that also sets a collapsed caret. Tests drive a pure document fake.
class AiEditor {
public:
    struct Selection {
        int base = -1;
        int extent = -1;
        int start() const { return std::min(base, extent); }
        int end() const { return std::max(base, extent); }
        // Both ends at 0 or later.
        bool exists() const { return start() >= 0; }
    };

    virtual ~AiEditor() = default;

    virtual Delta document() const = 0;
    virtual int length() const = 0;
    virtual QString plainText(int start, int end) const = 0;
    virtual Selection selection() const = 0;
    virtual QStringList styleKeys() const = 0;
    // Replaces [index, index + length) with `text` and collapses the caret at `caret`.
    virtual void replaceText(int index, int length, const QString &text, int caret) = 0;
};

// The operations of [from, to): a text cut at either end keeps its attributes; an embed is
// taken when its offset lies inside.
Delta sliceDelta(const Delta &document, int from, int to);

// Inserts `text` at the caret (the selection's extent; before the final line break when there
// is no selection), removing nothing, and puts the caret after it.
void insertAtCaret(AiEditor &editor, const QString &text);

// The compose page's editor controller as an AiEditor.
class DeltaAiEditor : public AiEditor {
public:
    explicit DeltaAiEditor(DeltaController &controller) : _controller(controller) {}

    Delta document() const override;
    int length() const override;
    QString plainText(int start, int end) const override;
    Selection selection() const override;
    QStringList styleKeys() const override;
    void replaceText(int index, int length, const QString &text, int caret) override;

private:
    DeltaController &_controller;
};
