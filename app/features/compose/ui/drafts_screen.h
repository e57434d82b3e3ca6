#pragma once

#include "core/db/tables/drafts_table.h"
#include "core/model/profile.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class ProviderWatcher;
class QLabel;
class QVBoxLayout;
class IconButton;

// One saved draft: a circle in the profile's colour (the outline colour when the profile is
// gone), the subject, the recipients or else the body preview, the age, the attachment count,
// "Editing" while a compose page has it open and the profile's name; a discard button.
class DraftTile : public QWidget {
    Q_OBJECT
public:
    struct Input {
        DbDraft draft;
        std::optional<Profile> profile;
        bool open = false;
        bool zh = false;
        std::function<void()> onOpen;
        std::function<void()> onDiscard;
    };
    explicit DraftTile(Input input, QWidget *parent = nullptr);

    qint64 draftId() const { return _draftId; }
    QString titleText() const;
    QString summaryText() const;
    bool showsEditing() const;
    // The profile name shown; empty without a known profile.
    QString profileText() const;
    QColor circleColor() const;
    IconButton *discardButton() const { return _discard; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    qint64 _draftId;
    std::function<void()> _onOpen;
    QLabel *_title;
    QLabel *_summary;
    QLabel *_editing = nullptr;
    QLabel *_profile = nullptr;
    QWidget *_circle;
    IconButton *_discard;
};

// "/drafts": every locally saved draft of every profile, newest first, with the note that
// drafts stay on this device. A tap opens the draft in compose; discarding asks first.
class DraftsScreen : public QWidget {
    Q_OBJECT
public:
    explicit DraftsScreen(QWidget *parent = nullptr);

    QList<DraftTile *> tiles() const;
    DraftTile *tileOf(qint64 draftId) const;
    bool showsEmptyView() const { return _empty; }

    // Test hooks: the mark-open step and the compose opener (defaults: the local database
    // and the compose location).
    void setMarkOpen(std::function<QCoro::Task<void>(qint64 draftId)> markOpen);
    void setOpenCompose(std::function<void(qint64 draftId, const QString &profileId)> openCompose);

    void openDraft(const DbDraft &draft);
    void discardDraft(qint64 draftId);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void buildLayout(bool panes);

    ProviderWatcher *_watcher = nullptr;
    bool _built = false;
    bool _panesLayout = false;
    bool _empty = false;
    QWidget *_content = nullptr;
    QWidget *_listHost = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    std::function<QCoro::Task<void>(qint64)> _markOpen;
    std::function<void(qint64, const QString &)> _openCompose;
};
