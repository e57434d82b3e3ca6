#pragma once

#include "features/compose/editor/delta.h"
#include "features/compose/editor/delta_controller.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSizeF>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <optional>

class DeltaController;
class DeltaEmbedObjectHandler;
class QPainter;

// Draws one kind of embed inside the editor (an image, a table). The view asks the renderer
// registered for an embed type, else the fallback.
class EmbedRenderer {
public:
    virtual ~EmbedRenderer() = default;
    virtual QSizeF size(const DeltaOp &embed, qreal availableWidth) const = 0;
    // The size of the embed at a document position; renderers that host a widget per embed
    // answer by position.
    virtual QSizeF sizeAt(const DeltaOp &embed, int position, qreal availableWidth) const
    {
        Q_UNUSED(position);
        return size(embed, availableWidth);
    }
    // The size of the embed at a document position when the renderer knows it without reading
    // the embed (a hosted widget's size), so a large embed value is not decoded for nothing.
    virtual std::optional<QSizeF> knownSizeAt(int position, qreal availableWidth) const
    {
        Q_UNUSED(position);
        Q_UNUSED(availableWidth);
        return std::nullopt;
    }
    virtual void paint(QPainter *painter, const QRectF &rect, const DeltaOp &embed) const = 0;
    // What the embed stands for in copied plain text.
    virtual QString plainText(const DeltaOp &embed) const
    {
        Q_UNUSED(embed);
        return QString(QChar::ObjectReplacementCharacter);
    }
    // A click on the embed at a document position; true when it was taken.
    virtual bool tap(const DeltaOp &embed, int position)
    {
        Q_UNUSED(embed);
        Q_UNUSED(position);
        return false;
    }
};

// The view of a `DeltaController`: a QTextEdit on the controller's text document whose cursor
// follows the controller's selection both ways.
// - Every paste (keys, menu, middle click) runs the paste hook first; when it answers false,
//   the clipboard's plain text is inserted. QTextEdit never converts HTML itself.
// - The key hook sees each key press first; true means it was handled.
// - Return ends a heading line with a plain line, on an empty list item it ends the list;
//   Shift+Return starts a new line too (the document has no soft breaks).
// - A right click inside the selection keeps it; elsewhere it moves the caret there before
//   the context menu opens (nothing changes before the first layout).
class DeltaTextEdit : public QTextEdit {
    Q_OBJECT
public:
    using PasteHook = std::function<QCoro::Task<bool>()>; // same as DeltaController::PasteHook
    using KeyHook = std::function<bool(QKeyEvent *)>;

    explicit DeltaTextEdit(DeltaController *controller, QWidget *parent = nullptr);
    ~DeltaTextEdit() override;

    DeltaController *controller() const { return _controller; }
    // Overrides the controller's paste hook for this view.
    void setPasteHook(PasteHook hook) { _pasteHook = std::move(hook); }
    void setKeyHook(KeyHook hook) { _keyHook = std::move(hook); }
    void setEmbedRenderer(const QString &type, std::shared_ptr<EmbedRenderer> renderer);
    void setFallbackRenderer(std::shared_ptr<EmbedRenderer> renderer);
    EmbedRenderer *rendererFor(const QString &type) const;
    // The width an embed may take on a line of the document.
    static qreal embedWidth(const QTextDocument *document);
    // Space between the view's edge and its text.
    void setContentInset(const QMargins &inset) { setViewportMargins(inset); }
    // The embed drawn at a viewport point and its position, or none.
    std::optional<std::pair<DeltaOp, int>> embedAt(const QPoint &viewportPoint) const;

public slots:
    // Lays embeds out again (a renderer's picture arrived or changed).
    void relayoutEmbeds();

    // The document offset under a point of the viewport, or none before the first layout.
    std::optional<int> offsetAt(const QPoint &viewportPoint) const;
    // The last right-press position (global), forgotten by any other press.
    std::optional<QPoint> lastSecondaryPress() const { return _lastSecondaryPress; }
    bool isContextMenuOpen() const { return _contextMenuOpen; }

    // The plain text of the document between two positions, each embed as its renderer's
    // plain text ("[图片]" for an image); what a copy puts on the clipboard as text.
    QString plainTextBetween(int start, int end) const;

signals:
    void contextMenuOpenChanged(bool open);
    // A paste finished (after the hook or the plain-text fallback).
    void pasteFinished();

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    QMimeData *createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QCoro::Task<> runPaste(QString plainText);
    void insertPlainText(const QString &text);
    bool handleReturn(QKeyEvent *event);
    void pushCursorToController();
    void takeCursorFromController();

    QPointer<DeltaController> _controller;
    PasteHook _pasteHook;
    KeyHook _keyHook;
    DeltaEmbedObjectHandler *_embedHandler = nullptr;
    std::optional<QPoint> _lastSecondaryPress;
    bool _syncing = false;
    bool _contextMenuOpen = false;
};
