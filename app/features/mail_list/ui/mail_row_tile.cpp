/*
 * Paints the rows of the mail list, and measures and hit-tests them with the same constants.
 * paint() first turns a row and the current context into a Look, which holds the texts, colours
 * and flags to show, and then draws from that. The height and rectangle functions repeat the
 * layout arithmetic of paint(), so a change to one has to be made in the other. Fonts, shaped
 * texts and icons are cached in the delegate and dropped when the theme changes. Setting a context
 * only stores it, so the caller has to ask for the repaint.
 */
#include "features/mail_list/ui/mail_row_tile.h"

#include "core/startup/first_screen.h"
#include "core/text/email_address_spans.h"
#include "core/theme/instance_colors.h"
#include "core/util/time_utils.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/mail_list/mail_row_look.h"
#include "providers/sync_providers.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "platform/text/text_bounds.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>
#include <cstdio>

namespace {
QFont styled(TextStyle style, int weight)
{
    QFont font = textStyleFont(style);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// With TAVRIN_REPORT_FIRST_FRAME set (the start-up bench), the first row drawn writes the line
// "mail list shown" to the standard output.
void reportFirstRow()
{
    FirstScreen::noteRowDrawn();
    // The variable is read once, at the first row drawn, while noteRowDrawn() above runs for every
    // row. The flush sends the line out at once, where a piped output would otherwise hold it in
    // its buffer.
    static bool pending = qEnvironmentVariableIsSet("TAVRIN_REPORT_FIRST_FRAME");
    if (!pending)
        return;
    pending = false;
    std::fputs("mail list shown\n", stdout);
    std::fflush(stdout);
}

// The primary container colour, or the primary colour when the theme has none.
QColor containerOf(const ThemeData &theme)
{
    const QColor c = theme.color(ColorRole::primaryContainer);
    return c.isValid() ? c : theme.color(ColorRole::primary);
}
} // namespace

MailRowTile::MailRowTile(const MailListModel *model, QObject *parent) : QStyledItemDelegate(parent), _model(model)
{
    // The three caches go together: shaped texts are prepared with the cached fonts, and their
    // widths would be wrong for new ones. Passing `this` as the context ends the connection with
    // the delegate.
    connect(KitTheme::instance(), &KitTheme::changed, this, [this] {
        _icons.clear();
        _fonts.reset();
        _shaped.clear();
    });
}

void MailRowTile::setContext(MailRowContext context)
{
    _context = std::move(context);
}

MailRowTile::Look MailRowTile::lookOf(int index) const
{
    const MailRow &row = _model->rowAt(index);
    // A row counts as selected when it is the open mail or is ticked in selection mode. The open
    // mail is matched by profile and mail id together, not by the mail id alone.
    const bool checked = _context.selectionActive && _context.positions.contains(index);
    const bool selected = (_context.selected && _context.selected->profileId == row.profileId &&
                           _context.selected->emailId == row.emailId) ||
                          checked;
    Look look = lookOf(row, selected, _context, _model->previewAt(index));
    // Replaces the value set by the shared lookOf(), which takes every selected row as checked in
    // selection mode. The open mail is selected there without having to be ticked.
    look.checked = checked;
    return look;
}

const QFont &MailRowTile::font(FontSlot slot) const
{
    // The fonts are built at first use and again after a theme change. Adding `unread` to a slot
    // relies on each unread slot directly following its plain one in the enum.
    if (!_fonts) {
        std::array<QFont, FontSlotCount> f;
        for (int unread = 0; unread < 2; ++unread) {
            f[SenderPlain + unread] = styled(TextStyle::bodyMedium, unread ? 600 : 500);
            f[SenderLocal + unread] = styled(TextStyle::bodyMedium, unread ? 700 : 600);
            f[Subject + unread] = styled(TextStyle::bodyLarge, unread ? 600 : 400);
        }
        f[Time] = textStyleFont(TextStyle::labelSmall);
        f[Chip] = styled(TextStyle::labelSmall, 600);
        f[Preview] = textStyleFont(TextStyle::bodySmall);
        f[Initial] = styled(TextStyle::bodyMedium, 600);
        f[Initial].setPixelSize(int(leadSize * 0.4));
        _fonts = f;
    }
    return (*_fonts)[slot];
}

// Returns a text laid out for drawing, elided to `maxWidth`, or not elided when that is negative.
// The reference points into the cache and is good only until the next call, which may clear or
// grow it. Callers therefore draw with it, or copy its width, before they shape another text.
const MailRowTile::ShapedText &MailRowTile::shaped(FontSlot slot, const QString &text, int maxWidth) const
{
    ShapedKey key{text, slot, maxWidth};
    auto found = _shaped.constFind(key);
    if (found != _shaped.constEnd())
        return *found;
    // A full cache is emptied as a whole, and the texts still on screen are shaped again as they
    // are painted.
    if (_shaped.size() >= kShapedCacheLimit)
        _shaped.clear();
    const QFont &f = font(slot);
    const QFontMetrics metrics(f);
    ShapedText entry;
    // The row's texts come bounded; one handed in whole is cut to a line before it is shaped.
    const QString line = text.size() > TextBounds::kLineUnits ? TextBounds::boundLine(text) : text;
    const QString shown = maxWidth >= 0 ? metrics.elidedText(line, Qt::ElideRight, maxWidth) : line;
    entry.text.setTextFormat(Qt::PlainText);  // mail text is never markup
    entry.text.setText(shown);
    // Laying the text out now, with the slot's font, spares that work at drawing time.
    // drawShaped() has to set the same font, or Qt lays the text out again.
    entry.text.prepare(QTransform(), f);
    // The width is that of the text as shown, after eliding, so callers can place things right
    // beside it.
    entry.width = metrics.horizontalAdvance(shown);
    entry.height = metrics.height();
    return *_shaped.insert(std::move(key), std::move(entry));
}

void MailRowTile::drawShaped(QPainter *painter, const QRectF &rect, Qt::Alignment alignment, const ShapedText &text,
                             FontSlot slot) const
{
    qreal x = rect.left();
    if (alignment & Qt::AlignRight)
        x = rect.right() - text.width;
    else if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - text.width) / 2;
    // The text is centred vertically whatever the alignment says, as only its horizontal part is
    // read. Both coordinates are rounded to whole units: a height of 17 in a line of 20 gives an
    // offset of 1.5, which is not used as a fraction.
    const qreal y = rect.top() + (rect.height() - text.height) / 2;
    painter->setFont(font(slot));
    painter->drawStaticText(QPointF(std::round(x), std::round(y)), text.text);
}

MailRowTile::Look MailRowTile::lookOf(const MailRow &row, bool selected, const MailRowContext &context)
{
    // For callers without a model: the preview is simplified here, where the index version takes
    // the text from the model's previewAt().
    return lookOf(row, selected, context, row.preview().simplified());
}

MailRowTile::Look MailRowTile::lookOf(const MailRow &row, bool selected, const MailRowContext &context, QString preview)
{
    Look look;
    look.sender = MailRowLook::senderText(row, context.zh);
    look.subject = MailRowLook::subjectText(row);
    look.preview = std::move(preview);
    look.time = TimeUtils::formatListTime(row.createTime);
    look.warning = MailRowLook::statusWarning(row, context.zh);
    look.initial = InstanceColors::initial(look.sender);
    look.avatarColor = AvatarColors::of(MailRowLook::avatarAddress(row));
    look.unread = showsUnreadBadge(row);
    look.starred = row.isStar == 1;
    look.bodyMissing = MailRowLook::bodyMissing(row);
    look.attachments = MailRowLook::attachmentBadge(row);
    look.selected = selected;
    look.checkbox = context.selectionActive;
    look.checked = selected && context.selectionActive;
    // Without a lookup function, or with a profile it does not find, the row takes colour index 0
    // and, if instances are shown, the text for an unknown one.
    const std::optional<Profile> profile = context.profileOf ? context.profileOf(row.profileId) : std::nullopt;
    look.instanceColor = InstanceColors::at(profile ? profile->colorIndex : 0);
    if (context.showInstance)
        look.instanceChip = profile ? profile->displayName() : MailRowLook::unknown(context.zh);
    // The selection colour wins over the instance colour at the left edge. With neither, `edge`
    // stays empty and paint() draws no band.
    if (selected)
        look.edge = KitTheme::theme().color(ColorRole::primary);
    else if (context.showInstance)
        look.edge = look.instanceColor;
    return look;
}

int MailRowTile::heightOf(const MailRow &row)
{
    return heightOf(row, !row.preview().simplified().isEmpty());
}

int MailRowTile::heightOf(const MailRow &row, bool hasPreview)
{
    // The sum follows the steps of `y` in paint(): two lines with 2 px between them, then 2 px and
    // the preview, then 4 px and the warning chip. A part that is absent adds neither its height
    // nor its gap.
    int h = padY + line1 + 2 + line2 + padY + dividerHeight;
    if (hasPreview)
        h += 2 + previewLine;
    if (MailRowLook::statusWarning(row, true))
        h += 4 + chipLine;
    return h;
}

QRect MailRowTile::leadingRect(const QRect &rowRect)
{
    // The edge width is always reserved, so the content does not shift when a row gains or loses
    // its coloured band.
    return QRect(rowRect.left() + edgeWidth + padX, rowRect.top() + padY + 2, leadSize, leadSize);
}

QRect MailRowTile::dotRect(const QRect &rowRect)
{
    // QRect::right() is the last pixel inside, hence the + 1. The 12 px square surrounds the 6 px
    // dot that paint() draws at the same x, with 3 px to spare on each side, which makes it easier
    // to hit.
    const int x = leadingRect(rowRect).right() + 1 + leadGap;
    return QRect(x - 3, rowRect.top() + padY + line1 / 2 - 6, 12, 12);
}

QRect MailRowTile::envelopeRect(const QRect &rowRect)
{
    const int x = leadingRect(rowRect).right() + 1 + leadGap;
    // Centres the 14 px icon in the second line, which starts 2 px below the first. paint() draws
    // the envelope at this rectangle, so hit-testing and drawing agree.
    return QRect(x, rowRect.top() + padY + line1 + 2 + (line2 - 14) / 2, 14, 14);
}

QList<MailRowTile::Element> MailRowTile::elementsOf(const Look &look, const QRect &rowRect)
{
    const QRect body(rowRect.left(), rowRect.top(), rowRect.width(), rowRect.height() - dividerHeight);
    // The order matters: elementAt() searches from the end, so the surface, which covers the whole
    // body, comes first and the smaller parts win over it.
    QList<Element> elements{{QStringLiteral("rowSurface"), body}};
    if (look.selected)
        elements.append({QStringLiteral("selectedBand"), QRect(body.left(), body.top(), edgeWidth, body.height())});
    if (look.checkbox)
        elements.append({QStringLiteral("selectionCheckbox"), leadingRect(rowRect)});
    elements.append({look.unread ? QStringLiteral("unreadEnvelope") : QStringLiteral("readEnvelope"), envelopeRect(rowRect)});
    return elements;
}

QString MailRowTile::elementAt(int index, const QRect &rowRect, const QPoint &point) const
{
    if (index < 0 || index >= _model->rowCount())
        return {};
    const QList<Element> elements = elementsOf(index, rowRect);
    for (auto it = elements.crbegin(); it != elements.crend(); ++it) {
        if (it->rect.contains(point))
            return it->key;
    }
    // The surface leaves out the divider, so a point on the divider matches nothing and gives an
    // empty key.
    return {};
}

QSize MailRowTile::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // An invalid index, or one past the end of the model, gets a fixed height of 72, since there
    // is no row to measure.
    if (!index.isValid() || index.row() >= _model->rowCount())
        return QSize(option.rect.width(), 72);
    // The preview comes from previewAt(), as it does in paint(), so the height reserved matches
    // what is drawn.
    return QSize(option.rect.width(), heightOf(_model->rowAt(index.row()), !_model->previewAt(index.row()).isEmpty()));
}

QPixmap MailRowTile::icon(const QString &name, int size, const QColor &color, qreal dpr) const
{
    // Colour and pixel ratio are part of the key, so a screen with another scaling gets its own
    // pixmap. A star of 14 in opaque black at ratio 2 is "star|14|4278190080|2".
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(color.rgba()).arg(dpr);
    auto it = _icons.constFind(key);
    if (it != _icons.constEnd())
        return *it;
    QPixmap pm = Icons::pixmap(name, size, color, dpr);
    _icons.insert(key, pm);
    return pm;
}

void MailRowTile::paintSender(QPainter *painter, const QRect &rect, const QString &text, bool unread,
                              const QColor &color) const
{
    const FontSlot plain = unread ? SenderPlainUnread : SenderPlain;
    const FontSlot local = unread ? SenderLocalUnread : SenderLocal;
    painter->setPen(color);
    int x = rect.left();
    const QList<AddressTextSpan> spans = emailAddressSpans(text, 700);
    for (const AddressTextSpan &span : spans) {
        const FontSlot slot = span.weight.has_value() ? local : plain;
        // `x` moves on by each span's width, and the first span that does not fit is elided and
        // ends the loop. In 100 px with spans of 60 and 70, the first is drawn whole and the
        // second is cut to the remaining 40.
        const int room = rect.right() + 1 - x;
        if (room <= 0)
            break;
        const ShapedText &whole = shaped(slot, span.text);
        if (whole.width > room) {
            drawShaped(painter, QRect(x, rect.top(), room, rect.height()), Qt::AlignLeft, shaped(slot, span.text, room),
                       slot);
            break;
        }
        drawShaped(painter, QRect(x, rect.top(), whole.width, rect.height()), Qt::AlignLeft, whole, slot);
        x += whole.width;
    }
}

void MailRowTile::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= _model->rowCount())
        return;
    reportFirstRow();
    const ThemeData &theme = KitTheme::theme();
    const Look look = lookOf(index.row());
    const QRect r = option.rect;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const bool dark = theme.brightness() == Brightness::dark;
    const QColor secondaryText = theme.color(ColorRole::onSurfaceVariant);

    painter->save();
    // Nothing of a row paints over its neighbours (combining marks stack above and below a line).
    painter->setClipRect(r, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    // Tints and the edge band stop above the divider. At most one tint is filled, in the order
    // selected, unread, hovered, so an unread row does not change under the mouse.
    const QRect body(r.left(), r.top(), r.width(), r.height() - dividerHeight);

    // Surface.
    if (look.selected)
        painter->fillRect(body, withOpacity(containerOf(theme), 0.55));
    else if (look.unread)
        painter->fillRect(body, withOpacity(containerOf(theme), dark ? 0.22 : 0.30));
    else if (option.state & QStyle::State_MouseOver)
        painter->fillRect(body, withOpacity(theme.color(ColorRole::onSurface), 0.04));
    // The frame needs both flags, so a row focused by a click gets none. The inset of 0.5 puts the
    // 1 px pen exactly on whole pixels.
    if (option.state & QStyle::State_HasFocus && option.state & QStyle::State_KeyboardFocusChange) {
        painter->setPen(QPen(theme.color(ColorRole::primary), 1));
        painter->drawRect(QRectF(body).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (look.edge)
        painter->fillRect(QRect(r.left(), r.top(), edgeWidth, body.height()), *look.edge);
    // Divider.
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), withOpacity(theme.color(ColorRole::outlineVariant), 0.5));

    // Leading element.
    const QRect lead = leadingRect(r);
    if (look.checkbox) {
        // With the centre of the leading square at x 30, the box runs from 21.5 to 39.5 and the 16
        // px check mark starts at 22.
        const QRectF box(lead.center().x() - 9 + 0.5, lead.center().y() - 9 + 0.5, 18, 18);
        if (look.checked) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(theme.color(ColorRole::primary));
            painter->drawRoundedRect(box, 3, 3);
            painter->drawPixmap(QPoint(int(box.left()) + 1, int(box.top()) + 1),
                                icon(QStringLiteral("check"), 16, theme.color(ColorRole::onPrimary), dpr));
        } else {
            painter->setPen(QPen(theme.color(ColorRole::onSurfaceVariant), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box, 3, 3);
        }
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(look.avatarColor);
        painter->drawEllipse(lead);
        painter->setPen(Qt::white);
        drawShaped(painter, lead, Qt::AlignHCenter, shaped(Initial, look.initial), Initial);
    }

    // Text column.
    const int left = lead.right() + 1 + leadGap;
    // `right` is the last usable pixel, not the one after it, which is why the widths below add 1.
    const int right = r.right() - 16;
    int y = r.top() + padY;

    // Line 1: dot, sender, star, attachments, time.
    int lineRight = right;
    const ShapedText &time = shaped(Time, look.time);
    const int timeWidth = time.width;
    painter->setPen(secondaryText);
    drawShaped(painter, QRect(lineRight - timeWidth + 1, y, timeWidth, line1), Qt::AlignRight, time, Time);
    // `lineRight` is the last free pixel and moves left as the line fills from the right, leaving
    // the sender what remains. From 300, a time 40 px wide covers 261 to 300, and after the 8 px
    // gap the next part ends at 252.
    lineRight -= timeWidth + (look.time.isEmpty() ? 0 : 8);
    if (look.attachments > 0) {
        const ShapedText &count = shaped(Time, QString::number(look.attachments));
        const int countWidth = count.width;
        drawShaped(painter, QRect(lineRight - countWidth + 1, y, countWidth, line1), Qt::AlignRight, count, Time);
        // Makes room for the number, 1 px and the 14 px icon. From 252, a number 7 px wide covers
        // 246 to 252 and the icon 231 to 244.
        lineRight -= countWidth + 1 + 14;
        painter->drawPixmap(QPoint(lineRight + 1, y + (line1 - 14) / 2),
                            icon(QStringLiteral("attach_file"), 14, secondaryText, dpr));
        lineRight -= 6;
    }
    if (look.starred) {
        QColor starColor = theme.color(ColorRole::tertiary);
        if (!starColor.isValid())
            starColor = theme.color(ColorRole::secondary);
        lineRight -= 14;
        painter->drawPixmap(QPoint(lineRight + 1, y + (line1 - 14) / 2), icon(QStringLiteral("star"), 14, starColor, dpr));
        lineRight -= 6;
    }
    int x = left;
    if (look.bodyMissing) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme.color(ColorRole::outlineVariant));
        painter->drawEllipse(QRectF(x, y + (line1 - 6) / 2.0, 6, 6));
        // The 6 px dot and a gap of 6 push the sender to the right. dotRect() repeats this
        // position for the tooltip, so the two move together.
        x += 12;
    }
    // On a very narrow row the width stops at 0, and paintSender() then finds no room and draws
    // nothing.
    paintSender(painter, QRect(x, y, std::max(0, lineRight - x + 1), line1), look.sender, look.unread,
                theme.color(ColorRole::onSurface));
    y += line1 + 2;

    // Line 2: envelope, instance chip, subject.
    x = left;
    const QColor envelope = look.unread ? theme.color(ColorRole::primary) : secondaryText;
    painter->drawPixmap(envelopeRect(r).topLeft(),
                        icon(look.unread ? QStringLiteral("mail") : QStringLiteral("drafts"), 14, envelope, dpr));
    x += 14 + 6;
    if (!look.instanceChip.isEmpty()) {
        // The instance name gets at most a third of what is left of the line, so the subject keeps
        // most of it. From x 80 to `right` 380 that is 100 px: the chip is at most 112 wide with
        // its padding, and the subject then starts at 198.
        const int maxChip = std::max(0, (right - x) / 3);
        const ShapedText &chipText = shaped(Chip, look.instanceChip, maxChip);
        const int chipWidth = chipText.width + 12;
        const QRectF chip(x, y + 2, chipWidth, line2 - 4);
        painter->setPen(Qt::NoPen);
        painter->setBrush(withOpacity(look.instanceColor, 0.12));
        painter->drawRoundedRect(chip, 4, 4);
        painter->setPen(look.instanceColor);
        drawShaped(painter, chip, Qt::AlignHCenter, chipText, Chip);
        x += chipWidth + 6;
    }
    const FontSlot subjectSlot = look.unread ? SubjectUnread : Subject;
    painter->setPen(theme.color(ColorRole::onSurface));
    const int subjectWidth = std::max(0, right - x + 1);
    drawShaped(painter, QRect(x, y, subjectWidth, line2), Qt::AlignLeft, shaped(subjectSlot, look.subject, subjectWidth),
               subjectSlot);
    y += line2;

    // Line 3: preview.
    if (!look.preview.isEmpty()) {
        // The gaps of 2 here and 4 before the warning chip are the ones heightOf() adds. Changing
        // only one side would cut off the row or leave it with empty space.
        y += 2;
        painter->setPen(secondaryText);
        drawShaped(painter, QRect(left, y, right - left + 1, previewLine), Qt::AlignLeft,
                   shaped(Preview, look.preview, right - left + 1), Preview);
        y += previewLine;
    }

    // Line 4: delivery warning chip.
    if (look.warning) {
        y += 4;
        const QColor error = theme.color(ColorRole::error);
        // The warning is not elided. Where it is wider than the row, the clip set at the start
        // cuts it off.
        const ShapedText &warning = shaped(Chip, *look.warning);
        const QRectF chip(left + 0.5, y + 0.5, warning.width + 12, chipLine - 1);
        painter->setPen(QPen(withOpacity(error, 0.5), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(chip, 4, 4);
        painter->setPen(error);
        drawShaped(painter, chip, Qt::AlignHCenter, warning, Chip);
    }
    painter->restore();
}

bool MailRowTile::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                            const QModelIndex &index)
{
    // The tooltip appears only over the square around the dot, only for a row without its body,
    // and not in selection mode.
    if (event && index.isValid() && index.row() < _model->rowCount() &&
        MailRowLook::bodyMissing(_model->rowAt(index.row())) && !_context.selectionActive &&
        dotRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), _context.zh ? QStringLiteral("正文尚未同步") : QStringLiteral("Body not fetched yet"),
                           view);
        return true;
    }
    QToolTip::hideText();
    // Elsewhere a tooltip still open is hidden and the tooltip request counts as handled. The base
    // class is not asked, so a tooltip offered by the model is not shown.
    return event && event->type() == QEvent::ToolTip;
}
