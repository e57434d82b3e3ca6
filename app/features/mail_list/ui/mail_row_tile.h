#pragma once

#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/model/profile.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStaticText>
#include <QStyledItemDelegate>

#include <array>
#include <functional>
#include <optional>

class MailListModel;

// How the rows of one list are drawn right now; the list view keeps it current.
struct MailRowContext {
    bool zh = true;
    // Rows show the instance colour stripe and the instance chip.
    bool showInstance = false;
    // A multi-selection is active: rows show a checkbox instead of the avatar.
    bool selectionActive = false;
    // The mail open beside the list.
    std::optional<MailRef> selected;
    // The selected positions of the multi-selection.
    QSet<int> positions;
    // The profile of a row (its colour index and display name); none when unknown.
    std::function<std::optional<Profile>(const QString &profileId)> profileOf;
};

// The row of one mail, painted with QPainter for every row of a QListView over a
// MailListModel (no widget per row). Heights come from fixed line metrics.
class MailRowTile : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Fixed metrics (logical pixels).
    static constexpr int edgeWidth = 3;
    static constexpr int padX = 13;
    static constexpr int padY = 10;
    static constexpr int leadSize = 40;
    static constexpr int leadGap = 12;
    static constexpr int line1 = 20;
    static constexpr int line2 = 22;
    static constexpr int previewLine = 18;
    static constexpr int chipLine = 20;
    static constexpr int dividerHeight = 1;

    // Everything a row shows, decided once per paint (tests read it as a table).
    struct Look {
        QString sender;
        QString subject;
        QString preview;
        QString time;
        std::optional<QString> warning;
        QString initial;
        QColor avatarColor;
        bool unread = false;
        bool starred = false;
        bool bodyMissing = false;
        int attachments = 0;
        // Highlighted: the mail open beside the list, or a member of the multi-selection.
        bool selected = false;
        bool checkbox = false;
        // The checkbox is ticked: a member of the multi-selection (the open mail only when it
        // is one).
        bool checked = false;
        // The instance chip's text when shown; empty otherwise.
        QString instanceChip;
        QColor instanceColor;
        // The left edge: the primary colour when selected, the instance colour with
        // showInstance, else none.
        std::optional<QColor> edge;
    };

    MailRowTile(const MailListModel *model, QObject *parent = nullptr);

    void setContext(MailRowContext context);
    const MailRowContext &context() const { return _context; }

    Look lookOf(int index) const;
    static Look lookOf(const MailRow &row, bool selected, const MailRowContext &context);
    static Look lookOf(const MailRow &row, bool selected, const MailRowContext &context, QString preview);

    // The row's height from its content (line metrics only, no text layout).
    static int heightOf(const MailRow &row);
    static int heightOf(const MailRow &row, bool hasPreview);
    // The checkbox / avatar square within a row's rectangle.
    static QRect leadingRect(const QRect &rowRect);
    // The not-fetched dot's area within a row's rectangle (for its tooltip).
    static QRect dotRect(const QRect &rowRect);
    // The envelope of the second line within a row's rectangle.
    static QRect envelopeRect(const QRect &rowRect);

    // A keyed part of a row (its element key) and where it is drawn. The row is painted, not
    // built of widgets, so the keys live here: "rowSurface" (the whole row but its divider),
    // "selectedBand" (the left edge of a selected row), "unreadEnvelope" or "readEnvelope",
    // and, while a multi-selection shows, "selectionCheckbox" (the box a tap toggles).
    struct Element {
        QString key;
        QRect rect;
        bool operator==(const Element &) const = default;
    };
    static QList<Element> elementsOf(const Look &look, const QRect &rowRect);
    QList<Element> elementsOf(int index, const QRect &rowRect) const { return elementsOf(lookOf(index), rowRect); }
    // The key of the innermost keyed part at a point of a row; empty outside the row.
    QString elementAt(int index, const QRect &rowRect, const QPoint &point) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    // The fonts of a row, by slot.
    enum FontSlot { SenderPlain, SenderPlainUnread, SenderLocal, SenderLocalUnread, Subject, SubjectUnread, Time, Chip,
                    Preview, Initial, FontSlotCount };
    // A line of text in one font, elided to a width when asked, shaped once: scrolling draws the
    // same rows frame after frame, so their glyph runs are kept instead of shaped on each paint.
    struct ShapedText {
        QStaticText text;
        int width = 0;
        int height = 0;  // the font's line height
    };
    struct ShapedKey {
        QString text;
        int slot = 0;
        int maxWidth = -1;  // -1: never elided
        bool operator==(const ShapedKey &) const = default;
    };
    friend size_t qHash(const ShapedKey &key, size_t seed) { return qHashMulti(seed, key.text, key.slot, key.maxWidth); }
    static constexpr int kShapedCacheLimit = 4000;

    const QFont &font(FontSlot slot) const;
    const ShapedText &shaped(FontSlot slot, const QString &text, int maxWidth = -1) const;
    void drawShaped(QPainter *painter, const QRectF &rect, Qt::Alignment alignment, const ShapedText &text,
                    FontSlot slot) const;
    QPixmap icon(const QString &name, int size, const QColor &color, qreal dpr) const;
    void paintSender(QPainter *painter, const QRect &rect, const QString &text, bool unread, const QColor &color) const;

    const MailListModel *_model;
    MailRowContext _context;
    mutable QHash<QString, QPixmap> _icons;
    mutable std::optional<std::array<QFont, FontSlotCount>> _fonts;
    mutable QHash<ShapedKey, ShapedText> _shaped;
};
