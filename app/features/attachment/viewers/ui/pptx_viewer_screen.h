#pragma once

#include "features/attachment/codecs/pptx_codec.h"
#include "features/attachment/viewers/ui/office_views.h"

#include <QAbstractListModel>

#include <optional>

class QListView;

// The slides of a deck, one row per card; the display text is the card's header.
class SlideListModel : public QAbstractListModel {
    Q_OBJECT
public:
    SlideListModel(const Presentation *presentation, bool chinese, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const Slide &slide(int row) const { return _presentation->slides.at(row); }
    bool chinese() const { return _chinese; }

private:
    const Presentation *_presentation;
    bool _chinese;
};

// A PowerPoint attachment as a list of slide cards (number, text, tables and picture
// placeholders) above a footer of what the preview leaves out; a failure shows its message.
class PptxViewerScreen : public OfficePage {
    Q_OBJECT
public:
    explicit PptxViewerScreen(ViewerArgs args, QWidget *parent = nullptr);

    const std::optional<Presentation> &presentation() const { return _presentation; }
    QListView *slideList() const { return _list; }
    QStringList footerNotes() const { return _notes; }

protected:
    void start() override;

private:
    void showDeck(Presentation presentation);

    std::optional<Presentation> _presentation;
    QListView *_list = nullptr;
    QStringList _notes;
};
