#pragma once

#include "features/attachment/codecs/eml_message.h"

#include <QAbstractListModel>
#include <QListView>

// The attachments of an attached mail, one painted row each: an attach-file icon, the name on
// one line cut with an ellipsis ("Unknown" when it has none) and the size text. The rows are
// listed, not opened. All rows have the same height, so a mail of a hundred thousand parts
// lays out at once and paints only what is on screen.
class EmlAttachmentListModel : public QAbstractListModel {
public:
    // Display role: the shown name; this role: the size text (empty for size 0).
    static constexpr int SizeTextRole = Qt::UserRole + 1;

    EmlAttachmentListModel(QList<EmlAttachment> attachments, bool chinese, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<EmlAttachment> _attachments;
    bool _chinese;
};

// The list sits inside the page's scrolling column and is exactly as tall as its rows, so the
// column scrolls through it; it takes no focus and no selection.
class EmlAttachmentList : public QListView {
public:
    EmlAttachmentList(QList<EmlAttachment> attachments, bool chinese, QWidget *parent = nullptr);

    // The height of one row, from the text styles' metrics.
    static int rowHeight();

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void fitHeight();
};
