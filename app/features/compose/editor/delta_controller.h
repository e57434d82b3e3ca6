#pragma once

#include "features/compose/editor/delta.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTextCharFormat>
#include <QTextCursor>

#include <functional>
#include <optional>

class QTextDocument;
class QTextBlock;

// The editor controller: one editor document held in a QTextDocument, with a selection.
//
// The document's attributes live on the text document as properties, and the look (fonts,
// colours, alignment, lists) is derived from them:
// - inline attributes: a canonical JSON text in the char format property `kInlineAttributes`;
// - block attributes: the same in the block format property `kBlockAttributes`; lists are
//   QTextLists rebuilt from "list" and "indent";
// - embeds: one U+FFFC with an object char format (`kEmbedObjectType`) holding the embed type
//   and value.
// Positions are those of the text document: UTF-16 units, one per block end, one per embed,
// the same as the editor document's. Every edit made here is one undo step.
class DeltaController : public QObject {
    Q_OBJECT
public:
    static constexpr int kEmbedObjectType = QTextFormat::UserObject + 17;
    static constexpr int kInlineAttributes = QTextFormat::UserProperty + 1701;
    static constexpr int kBlockAttributes = QTextFormat::UserProperty + 1702;
    static constexpr int kEmbedType = QTextFormat::UserProperty + 1703;
    static constexpr int kEmbedValue = QTextFormat::UserProperty + 1704;
    // The toolbar's indent steps stop here (imported documents may hold deeper levels).
    static constexpr int kMaxIndent = 5;

    struct Selection {
        int base = 0;
        int extent = 0;
        int start() const { return std::min(base, extent); }
        int end() const { return std::max(base, extent); }
        bool isCollapsed() const { return base == extent; }
        bool operator==(const Selection &) const = default;
    };

    explicit DeltaController(const Delta &document = Delta::emptyDocument(), QObject *parent = nullptr);
    ~DeltaController() override;

    QTextDocument *textDocument() const { return _document; }

    // Replaces the whole document; clears undo and puts the caret at the start.
    void setDocument(const Delta &document);
    // The document as operations; adjacent equal inserts are merged.
    Delta document() const;
    // Length including the final line end.
    int length() const;
    // The text with U+FFFC per embed, ending with "\n".
    QString plainText() const;

    Selection selection() const;
    // Clamped into the document.
    void setSelection(int base, int extent);
    void setSelection(const Selection &selection) { setSelection(selection.base, selection.extent); }
    // The cursor of the selection (a copy).
    QTextCursor cursor() const { return _cursor; }
    // Adopts a cursor moved by the view (no notification when nothing changed).
    void adoptCursor(const QTextCursor &cursor);

    // Each replace sets the selection when given, else puts the caret after the new content.
    // Replaces a range with plain text (line feeds split lines, which keep the line's
    // attributes).
    void replaceText(int index, int length, const QString &text, std::optional<Selection> selection = std::nullopt);
    // Replaces a range with one embed.
    void replaceEmbed(int index, int length, const QString &type, const QJsonValue &value,
                      std::optional<Selection> selection = std::nullopt);
    // Replaces a range with operations: the attributes of each "\n" go to the line it ends;
    // the line after the insertion keeps its attributes.
    void replaceOps(int index, int length, const Delta &ops, std::optional<Selection> selection = std::nullopt);

    // Sets (value defined and not null) or removes (null or undefined) an attribute over a range.
    // Block keys apply to every line the range touches; inline keys to the range's text, or for
    // an empty range at the caret to the text typed next.
    void formatText(int index, int length, const QString &key, const QJsonValue &value);
    void formatSelection(const QString &key, const QJsonValue &value);
    // The attributes shared by the whole selection (inline and block); at the caret, those of
    // the text typed next and of the caret's line.
    DeltaAttributes selectionStyle() const;
    // Raises (up to kMaxIndent) or lowers "indent" on every line of the selection (0 removes it).
    void indentSelection(bool increase);

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();

    // Runs before every paste into the view; true means the paste was handled, otherwise the
    // clipboard's plain text goes in.
    using PasteHook = std::function<QCoro::Task<bool>()>;
    void setPasteHook(PasteHook hook) { _pasteHook = std::move(hook); }
    const PasteHook &pasteHook() const { return _pasteHook; }

    // Attribute helpers shared with the view and the embed code.
    static bool isBlockKey(QStringView key);
    static DeltaAttributes attributesFrom(const QVariant &property);
    static QString canonicalText(const DeltaAttributes &attributes);
    static DeltaAttributes blockAttributes(const QTextBlock &block);
    // The char format that shows text with these inline attributes on a line with these block
    // attributes.
    static QTextCharFormat charFormatFor(const DeltaAttributes &inlineAttributes, const DeltaAttributes &blockAttributes);
    static QTextCharFormat embedFormat(const QString &type, const QJsonValue &value, const DeltaAttributes &attributes = {});
    // The embed at a position, or none.
    std::optional<DeltaOp> embedAt(int position) const;

signals:
    void contentChanged();
    void selectionChanged();
    void undoAvailableChanged(bool available);
    void redoAvailableChanged(bool available);

private:
    class EditScope;
    friend class EditScope;

    void removeRange(QTextCursor &cursor, int index, int length);
    void insertOps(QTextCursor &cursor, const QList<DeltaOp> &ops, bool lastLineEndsDocument);
    void applyBlockAttributes(const QTextBlock &block, const DeltaAttributes &attributes);
    void restyleBlock(const QTextBlock &block);
    void rebuildLists();
    void finishReplace(std::optional<Selection> selection, int fallbackCaret);
    void onContentsChange();

    QTextDocument *_document = nullptr;
    QTextCursor _cursor;
    int _editDepth = 0;
    bool _changedInEdit = false;
    bool _loading = false;
    PasteHook _pasteHook;
};
