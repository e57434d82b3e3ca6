#pragma once

#include "core/model/mail_ref.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVariantAnimation;

// The 60-pixel band at the top of every pane: surface colour, a bottom line in the outline
// variant colour at 50 % opacity, holding its child.
class PaneHeaderBand : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 60;
    explicit PaneHeaderBand(QWidget *child = nullptr, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A pane's header: the title filling the width, then the actions in order.
class PaneHeader : public PaneHeaderBand {
    Q_OBJECT
public:
    PaneHeader(QWidget *title, const QList<QWidget *> &actions = {}, QWidget *parent = nullptr);
};

// The reading pane while no mail is selected.
class NoSelectionPane : public QWidget {
    Q_OBJECT
public:
    explicit NoSelectionPane(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void translate();
    QLabel *_praise;
};

// The outbox's reading pane while no entry is selected.
class OutboxNoSelectionPane : public QWidget {
    Q_OBJECT
public:
    explicit OutboxNoSelectionPane(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    QLabel *_text = nullptr;
};

class PaneResizeHandle;

// A list beside the reading pane, with a 6 px draggable divider between them. The list width
// is the wanted width clamped by Breakpoints::clampListWidth for the available width; a drag
// changes the wanted width, and its end hands the width to `storeWidth`. The wanted width
// stays what the user chose while a narrow window shows the list clamped.
class MailPanes : public QWidget {
    Q_OBJECT
public:
    static constexpr int handleWidth = 6;
    // Builds the reading pane of one mail; `onClose` closes it.
    using DetailFactory = std::function<QWidget *(const MailRef &mail, std::function<void()> onClose)>;

    MailPanes(QWidget *list, double wantedWidth, std::function<void(double)> storeWidth, QWidget *parent = nullptr);

    // Called with a reading pane as no mail or another pane takes its place: it lets go of its
    // mail. It is then kept hidden for the next mail when it can be retargeted, else deleted.
    using DetailRetire = std::function<void(QWidget *detail)>;
    // Asks a reading pane, shown or kept, to show another mail itself; false when it cannot, and
    // a new pane is built for the mail.
    using DetailRetarget = std::function<bool(QWidget *detail, const MailRef &mail)>;

    // The factory every new MailPanes uses (the mail detail screen registers itself here).
    static void setDefaultDetailFactory(DetailFactory factory);
    static void setDefaultDetailRetire(DetailRetire retire);
    static void setDefaultDetailRetarget(DetailRetarget retarget);

    // A factory of its own: every mail gets a reading pane built by it.
    void setDetailFactory(DetailFactory factory);
    void setOnClose(std::function<void()> onClose);
    // The mail shown beside the list. A different mail is shown by the reading pane already
    // there when it can take it, else by a new one.
    void setSelected(std::optional<MailRef> selected);
    // A pane shown instead of the reading pane (the selection pane), or null. MailPanes takes it.
    void setOverridePane(QWidget *pane);

    double wantedWidth() const { return _wanted; }
    int listWidth() const;
    QWidget *listPane() const { return _list; }
    QWidget *rightPane() const { return _right; }
    PaneResizeHandle *handle() const { return _handle; }

    // Dragging the divider by `dx` (ignored before the first layout).
    void dragBy(double dx);
    void endDrag();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    void rebuildRight();

    QWidget *_list;
    PaneResizeHandle *_handle;
    QPointer<QWidget> _right;
    QPointer<QWidget> _override;
    QPointer<QWidget> _parked;  // the reading pane kept hidden while no mail is shown
    QString _rightKey;
    double _wanted;
    double _available = 0;
    std::function<void(double)> _storeWidth;
    std::function<void()> _onClose;
    std::optional<MailRef> _selected;
    DetailFactory _detailFactory;
    DetailRetire _detailRetire;
    DetailRetarget _detailRetarget;
};

// The divider: a 6 px strip with the column-resize cursor. Its line at the left edge
// ("paneHandleDivider") is 1 px in the outline variant colour, and grows over 120 ms to 3 px in
// the primary colour while hovered. At its top a piece of header band ("paneHandleHeaderBand"),
// 6 px wide while a mail is shown beside the list (so the header line runs through), 1 px
// otherwise.
class PaneResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int fadeMs = 120;

    PaneResizeHandle(std::function<void(double)> onDrag, std::function<void()> onDragEnd, QWidget *parent = nullptr);

    bool isHovered() const { return _hovered; }
    void setWideBand(bool wide);
    bool isWideBand() const { return _wideBand; }
    int bandWidth() const { return _wideBand ? MailPanes::handleWidth : 1; }
    QWidget *divider() const { return _divider; }
    QWidget *headerBand() const { return _band; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setHovered(bool hovered);
    void placeParts();

    std::function<void(double)> _onDrag;
    std::function<void()> _onDragEnd;
    bool _hovered = false;
    bool _wideBand = false;
    std::optional<double> _lastX;
    PaneHeaderBand *_band;
    QWidget *_divider;
    QVariantAnimation *_fade;
    double _hover = 0; // 0: at rest, 1: hovered; between while the line changes
};
