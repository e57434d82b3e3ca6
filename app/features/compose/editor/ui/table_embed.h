#pragma once

#include "features/compose/editor/ui/delta_text_edit.h"

#include <QHash>

#include <optional>

class MailTableModel;

// Draws "x-email-table" embeds as a grid of their cells (the first row bold when it is a
// header row); cell editing lays text fields over this picture. A value that is no text or
// empty shows one row of two empty cells; HTML that does not decode shows the unknown view.
class TableEmbedRenderer : public EmbedRenderer {
public:
    static constexpr int kRowHeight = 28;

    QSizeF size(const DeltaOp &embed, qreal availableWidth) const override;
    // The same size for a model already read with `modelOf`.
    static QSizeF sizeOf(const std::optional<MailTableModel> &model, qreal availableWidth);
    void paint(QPainter *painter, const QRectF &rect, const DeltaOp &embed) const override;

    // The model the block edits: one row of two empty cells for a value that is no text or
    // empty; none for HTML that does not decode.
    static std::optional<MailTableModel> modelOf(const DeltaOp &embed);
};
