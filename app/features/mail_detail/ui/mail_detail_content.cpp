/*
 * Lays out the reading page of one mail as a single scrolling column: header parts on top, the
 * mail body or its summary in the middle, attachment chips below. setData() stores what to show
 * and rebuild() writes the top and bottom parts afresh from _data, while the body view and the
 * summary are built once and kept, one hidden while the other shows. clearPage() empties the page
 * for another mail. A selection can span header and body through _selection, so it is refreshed
 * whenever those parts are replaced, and the context menus ask it first.
 */
#include "features/mail_detail/ui/mail_detail_content.h"

#include "core/text/ui/email_address_text.h"
#include "core/theme/instance_colors.h"
#include "core/util/time_utils.h"
#include "extension/ui/kit/built_hidden.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/measured_label.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/attachment_format.h"
#include "features/mail_detail/mail_detail_model.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/selection_area.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/text/text_bounds.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Plain text is forced because the strings come from mails: a label left to guess would render
// tags in a subject or name. The colour is bound to a role instead of being set once, and wrapping
// is on, so callers that want a single line turn it off again.
QLabel *textLabel(const QString &text, TextStyle style, ColorRole color, int weight = -1)
{
    auto *label = new MeasuredLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyTextStyle(label, style, weight);
    KitTheme::bindColor(label, color);
    return label;
}

// Empties a layout but leaves it usable. Deleting a widget's item does not delete the widget, so
// that is handled apart; a nested layout is its own item, so its contents are cleared first and
// the delete at the end frees the layout itself. Spacers need only that delete.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);  // gone from lookups at once; freed after the event
            // Deletion has to wait: a click on the recipients toggle leads through rebuild() to
            // here, and the button being removed is still running its click handler.
            widget->deleteLater();
        } else if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

// A 40 px circle in the sender's colour with the initial of the name.
class SenderAvatar : public QWidget {
public:
    // The colour follows the address and the letter follows the shown name, so a sender whose name
    // is written differently in another mail keeps the colour.
    SenderAvatar(const QString &address, const QString &name) : _color(AvatarColors::of(address)), _initial(InstanceColors::initial(name))
    {
        setObjectName(QStringLiteral("detail-sender-avatar"));
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_color);
        painter.drawEllipse(rect());
        QFont font = this->font();
        font.setPixelSize(16);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, _initial);
    }

private:
    QColor _color;
    QString _initial;
};

// The text is copied even where no message area is found; only the confirmation is then left out.
void copyWithMessage(QWidget *context, const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    if (MessageArea *area = MessageArea::of(context))
        area->show({localizationsOf(context).isChinese() ? QStringLiteral("已复制") : QStringLiteral("Copied")});
}

// The button shows an icon alone, so the tooltip doubles as its accessible name. Callers connect
// the click themselves.
QToolButton *copyButton(const QString &objectName, const QString &tooltip, int size)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    Icons::bindButtonIcon(button, QStringLiteral("content_copy"), ColorRole::onSurfaceVariant, size);
    return button;
}

// A bordered line of icon and text in one colour, the border at half its opacity. The colour is
// fixed when the box is made, unlike the role bound in textLabel(), so a different one needs a new
// box.
QWidget *notice(const QString &icon, const QColor &color, const QString &text)
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("detail-notice"));
    // The selector by object name keeps the border on the box; a bare rule would apply to the
    // labels inside it as well.
    box->setStyleSheet(QStringLiteral("#detail-notice{border:1px solid %1;border-radius:8px;}")
                           .arg(cssColor(withOpacity(color, 0.5))));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 10, 8);
    auto *iconLabel = new QLabel;
    iconLabel->setPixmap(Icons::pixmap(icon, 16, color));
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    auto *label = new MeasuredLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyTextStyle(label, TextStyle::bodySmall);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    row->addWidget(label, 1);
    return box;
}
} // namespace

QString detailAttachmentsHeading(int count)
{
    return QStringLiteral("%1 个附件").arg(count);
}

MailDetailContent::MailDetailContent(Callbacks callbacks, QWidget *parent)
    : QScrollArea(parent), _callbacks(std::move(callbacks)), _column(new QWidget)
{
    setObjectName(QStringLiteral("mail-detail-content"));
    // The column follows the viewport's width, which is what lets the wrapped texts and the body
    // reflow with the window.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *column = new QVBoxLayout(_column);
    _columnLayout = column;
    // Room under the last attachment chips for the shell's floating compose button (56 high,
    // 16 from the edge), which stays over the mail page on narrow windows.
    column->setContentsMargins(kSideMargin, 16, kSideMargin, 24 + kFloatingButtonClearance);
    column->setSpacing(12);
    // The header parts have a host widget of their own so that rebuild() can hold back their
    // showing as one while it replaces them.
    _topHost = new QWidget;
    _top = new QVBoxLayout(_topHost);
    _top->setContentsMargins(0, 0, 0, 0);
    _top->setSpacing(12);
    column->addWidget(_topHost);
    _body = new HtmlBodyView;
    // Header, body and attachments scroll together as one page, so the body must not scroll by
    // itself.
    _body->setFitToContent(true);
    _body->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_body, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // A selection over header and body copies as one; otherwise the body's own menu.
        std::unique_ptr<QMenu> menu(_selection->spansParts() ? new QMenu : _body->createStandardContextMenu(at));
        if (_selection->spansParts())
            menu->addAction(localizationsOf(this).isChinese() ? QStringLiteral("复制") : QStringLiteral("Copy"),
                            [this] { _selection->copy(); });
        // Called after the page's own entries are in, so what it adds comes below them.
        if (_callbacks.extendContextMenu)
            _callbacks.extendContextMenu(menu.get());
        // exec() returns once the menu has closed. Both kinds of menu belong to this handler, as
        // createStandardContextMenu() hands its menu to the caller, and the unique_ptr frees it
        // then.
        menu->exec(_body->viewport()->mapToGlobal(at));
    });
    _body->setOnImageTap([this](const QString &url) {
        // An empty std::function throws when called, hence the check here and at the other
        // callbacks.
        if (_callbacks.onImageTap)
            _callbacks.onImageTap(url);
    });
    column->addWidget(_body);
    _summaryHost = new QWidget;
    auto *summary = new QVBoxLayout(_summaryHost);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(16);
    _summary = textLabel({}, TextStyle::bodyMedium, ColorRole::onSurface);
    _summary->setObjectName(QStringLiteral("detail-summary"));
    summary->addWidget(_summary);
    auto *noteRow = new QHBoxLayout;
    auto *info = new IconView(QStringLiteral("info"), 14, ColorRole::outline);
    noteRow->addWidget(info, 0, Qt::AlignTop);
    QLabel *note = textLabel(QStringLiteral("当前只是摘要。该实例可能不支持完整正文，或正文还没拉取完成。"),
                             TextStyle::labelSmall, ColorRole::outline);
    noteRow->addWidget(note, 1);
    summary->addLayout(noteRow);
    column->addWidget(_summaryHost);
    _bottomHost = new QWidget;
    _bottom = new QVBoxLayout(_bottomHost);
    _bottom->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_bottomHost);
    // Takes up the height left over in a tall window, so a short mail stays at the top instead of
    // being spread out.
    column->addStretch(1);
    setWidget(_column);
    _selection = new SelectionArea(_column, _body, this);
    attachContextMenu(_column);
    // The scroll area shows and hides the bar's container (and the bar itself the first time).
    verticalScrollBar()->installEventFilter(this);
    // Were the bar's parent this page itself, the filter would react to the page's own showing and
    // hiding, which says nothing about the bar.
    if (QWidget *container = verticalScrollBar()->parentWidget(); container && container != this)
        container->installEventFilter(this);
}

// Leaves the widgets built in the constructor in place and drops only what belongs to the mail, so
// the same page can take another one through setData().
void MailDetailContent::clearPage()
{
    clearLayout(_top);
    clearLayout(_bottom);
    _summary->clear();
    _body->clearContent();
    _data = {};
    // Makes the next setData() rebuild whatever it is given: without this, data equal to the
    // emptied _data would be skipped under keepIfSame.
    _haveData = false;
    _expanded = false;
    // The next mail is to start at its top, not where the last one was left.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    _selection->refresh();
}

// Only watches: the events go on to the base class in every case. The ToParent events tell of the
// bar being switched on or off even while the page itself is hidden, which the plain show and hide
// events do not.
bool MailDetailContent::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == verticalScrollBar() || watched == verticalScrollBar()->parentWidget())
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        fitColumnToScrollBar();
    return QScrollArea::eventFilter(watched, event);
}

// isVisibleTo() asks whether the bar would show if the page did, so the margin can be right before
// the page is on screen.
void MailDetailContent::fitColumnToScrollBar()
{
    // The scroll bar takes its width from the right margin, so the column keeps its width when
    // the bar comes and goes: a long body grows the page until the bar shows, and a change of
    // width would lay the whole body out again.
    const int bar = verticalScrollBar()->isVisibleTo(this) ? verticalScrollBar()->sizeHint().width() : 0;
    const QMargins margins = _columnLayout->contentsMargins();
    // With a side margin of 20 and a bar 14 wide, 6 would remain on the right. A bar wider than
    // the margin leaves 0, and the column then narrows by the difference.
    const int right = std::max(0, kSideMargin - bar);
    if (margins.right() != right)
        _columnLayout->setContentsMargins(margins.left(), margins.top(), right, margins.bottom());
}

void MailDetailContent::setExtensionRegistry(const AppExtensionRegistry *registry)
{
    _body->setExtensionRegistry(registry);
}

void MailDetailContent::setImageCache(MailImageCache *cache)
{
    _body->setImageCache(cache);
}

// Serves the parts around the body, which has its own handler. A selection across parts comes
// first, then text selected in the label under the pointer; with neither, the menu holds only what
// the callback adds.
void MailDetailContent::attachContextMenu(QWidget *widget)
{
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this, widget](const QPoint &at) {
        QMenu menu;
        if (_selection->spansParts()) {
            menu.addAction(localizationsOf(this).isChinese() ? QStringLiteral("复制") : QStringLiteral("Copy"),
                           [this] { _selection->copy(); });
        } else if (auto *label = qobject_cast<QLabel *>(widget->childAt(at)); label && label->hasSelectedText()) {
            // Taken when the menu opens and kept by the action, so the copy does not depend on the
            // selection lasting, or on the label still being there.
            const QString selected = label->selectedText();
            menu.addAction(localizationsOf(this).isChinese() ? QStringLiteral("复制") : QStringLiteral("Copy"),
                           [selected] { QGuiApplication::clipboard()->setText(selected); });
        }
        if (_callbacks.extendContextMenu)
            _callbacks.extendContextMenu(&menu);
        menu.exec(widget->mapToGlobal(at));
    });
}

void MailDetailContent::setHeaderExpanded(bool expanded)
{
    if (_expanded == expanded)
        return;
    _expanded = expanded;
    rebuild();
}

void MailDetailContent::focusReader()
{
    _body->setFocus(Qt::OtherFocusReason);
}

// A mail is told by its id and profile together: new data for the same mail, say with its
// attachments now known, keeps the header unfolded, and another mail starts folded. Without
// keepIfSame equal data is built again too, which lets parts that read the theme and language only
// while being built take on new ones.
void MailDetailContent::setData(const Data &data, bool keepIfSame)
{
    if (keepIfSame && _haveData && data == _data)
        return;
    // Compares with the mail shown so far, so it must come before _data is replaced.
    if (!_haveData || data.row.emailId != _data.row.emailId || data.row.profileId != _data.row.profileId)
        _expanded = false;
    _haveData = true;
    _data = data;
    rebuild();
}

void MailDetailContent::rebuild()
{
    // The header's parts show together, laid out once.
    const BuiltHidden building(_topHost);
    // Top and bottom are thrown away whole and not updated, so the code below never meets a widget
    // of the previous mail there.
    clearLayout(_top);
    clearLayout(_bottom);
    const MailRow &row = _data.row;
    const ThemeData &theme = KitTheme::theme();

    auto *accent = new QFrame;
    accent->setFixedSize(40, 3);
    accent->setStyleSheet(QStringLiteral("background:%1;border-radius:1px;").arg(cssColor(_data.accent)));
    _top->addWidget(accent);
    QLabel *subject = textLabel(mailSubjectOrPlaceholder(row), TextStyle::titleLarge, ColorRole::onSurface, 600);
    subject->setObjectName(QStringLiteral("detail-subject"));
    _top->addWidget(subject);
    _top->addWidget(buildHeader());
    // Only a bounce takes the error colour. The other kinds share the tertiary one and differ by
    // icon, any kind but Delayed getting the warning sign.
    for (const MailNotice &item : mailNotices(row)) {
        if (item.kind == MailNotice::Kind::Bounce)
            _top->addWidget(notice(QStringLiteral("error"), theme.color(ColorRole::error), item.text));
        else
            _top->addWidget(notice(item.kind == MailNotice::Kind::Delayed ? QStringLiteral("schedule")
                                                                         : QStringLiteral("warning"),
                                   theme.color(ColorRole::tertiary), item.text));
    }
    if (!row.code.isEmpty()) {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("detail-code-card"));
        card->setStyleSheet(QStringLiteral("#detail-code-card{background:%1;border-radius:12px;}")
                                .arg(cssColor(theme.color(ColorRole::primaryContainer))));
        auto *line = new QHBoxLayout(card);
        line->setContentsMargins(14, 10, 8, 10);
        line->addWidget(new IconView(QStringLiteral("password"), 20, ColorRole::onPrimaryContainer));
        QLabel *code = textLabel(row.code, TextStyle::titleMedium, ColorRole::onPrimaryContainer, 600);
        QFont font = code->font();
        // Two pixels between characters make the code easier to read without putting spaces into
        // the text, so a selection copies it unbroken. Set on the label's own font, so the size
        // and weight from textLabel() stay.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        code->setFont(font);
        code->setObjectName(QStringLiteral("detail-code"));
        line->addWidget(code, 1);
        const bool chinese = localizationsOf(this).isChinese();
        QToolButton *copy = copyButton(QStringLiteral("detail-code-copy"), chinese ? QStringLiteral("复制") : QStringLiteral("Copy"), 18);
        // The handler outlives this call, and row refers to _data, which the next setData()
        // overwrites; the button keeps its own copy.
        const QString text = row.code;
        connect(copy, &QToolButton::clicked, this, [this, text] { copyWithMessage(this, text); });
        line->addWidget(copy);
        _top->addWidget(card);
    }
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(withOpacity(theme.color(ColorRole::outlineVariant), 0.5))));
    _top->addWidget(divider);

    // Exactly one of the body and the summary shows. Both stay in the column, so each branch must
    // hide the other.
    if (row.hasFullBody) {
        _summaryHost->hide();
        _body->show();
        // The rules for remote content go in before the content, so that the mail is first shown
        // under its own settings and not under those of the mail before.
        _body->setAllowedHosts(_data.allowedHosts);
        _body->setQuietTrackingPixels(_data.quietTrackingPixels);
        _body->setOnAllowDomain(_callbacks.onAllowDomain ? _callbacks.onAllowDomain
                                                         : std::function<void(const QString &)>());
        // A rebuild for the same mail, such as unfolding the header, passes the same content
        // again. The view prepares afresh only when content or base changes, so the reader's
        // choices about images survive it.
        const MailBodySource body = mailBodySource(row);
        if (body.plainText)
            _body->setPlainTextContent(body.content, _data.baseUrl);
        else
            _body->setContent(body.content, _data.baseUrl);
    } else {
        _body->hide();
        _summaryHost->show();
        const QString preview = row.preview();
        // A mail without even a preview gets a line saying it has no text, not an empty gap.
        _summary->setText(preview.isEmpty() ? QStringLiteral("（这封邮件没有正文）") : preview);
    }
    // Null when nothing can be downloaded, so no heading stands over an empty list.
    if (QWidget *attachments = buildAttachments())
        _bottom->addWidget(attachments);
    // Comes last: the header labels a selection could cover were replaced above, and the new ones
    // must be in place.
    _selection->refresh();
}

// Makes the sender's row and, for a mail with recipients, the toggle with the address lines that
// unfold beneath it. The widget is returned without a parent and owned by the layout's widget once
// added.
QWidget *MailDetailContent::buildHeader()
{
    const MailRow &row = _data.row;
    const bool chinese = localizationsOf(this).isChinese();
    auto *header = new QWidget;
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The copy button copies the whole address; the lines show it bounded.
    const QString address = row.sendEmail.trimmed();
    const QString shownAddress = TextBounds::boundLine(address);
    // A blank name falls back to the address, which then stands in both lines and also supplies
    // the avatar's letter.
    const QString display = row.name.trimmed().isEmpty() ? shownAddress : TextBounds::boundLine(row.name.trimmed());
    auto *first = new QHBoxLayout;
    first->setSpacing(12);
    first->addWidget(new SenderAvatar(address, display), 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel *name = textLabel(display, TextStyle::titleSmall, ColorRole::onSurface, 600);
    name->setWordWrap(false);
    name->setObjectName(QStringLiteral("detail-sender-name"));
    names->addWidget(name);
    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(4);
    auto *addressText = new EmailAddressText(shownAddress, TextStyle::bodySmall, 700, 1, Qt::ElideRight);
    addressText->setObjectName(QStringLiteral("detail-sender-address"));
    KitTheme::bindColor(addressText, ColorRole::onSurfaceVariant);
    addressRow->addWidget(addressText);
    if (!address.isEmpty()) {
        QToolButton *copy = copyButton(QStringLiteral("detail-copy-address"),
                                       chinese ? QStringLiteral("复制发件人地址") : QStringLiteral("Copy sender address"), 13);
        connect(copy, &QToolButton::clicked, this, [this, address] { copyWithMessage(this, address); });
        addressRow->addWidget(copy);
    }
    // Keeps the copy button next to the address instead of letting the row stretch it to the far
    // edge.
    addressRow->addStretch(1);
    names->addLayout(addressRow);
    first->addLayout(names, 1);
    const QString time = TimeUtils::formatDetailTime(row.createTime);
    if (!time.isEmpty()) {
        QLabel *when = textLabel(time, TextStyle::labelSmall, ColorRole::onSurfaceVariant);
        when->setWordWrap(false);
        when->setObjectName(QStringLiteral("detail-time"));
        first->addWidget(when, 0, Qt::AlignTop);
    }
    column->addLayout(first);

    if (mailHasRecipients(row)) {
        auto *toggle = new QPushButton;
        toggle->setObjectName(QStringLiteral("detail-recipients-toggle"));
        toggle->setFlat(true);
        toggle->setCursor(Qt::PointingHandCursor);
        // Folded, the button's text is the recipient line itself; unfolded, it names the action.
        // The tooltip and accessible name give the action in both states, since a list of
        // recipients would not tell what a click does.
        const QString line = _expanded ? (chinese ? QStringLiteral("收起详情") : QStringLiteral("Hide details"))
                                       : collapsedRecipientLine(row, chinese);
        const QString tooltip = _expanded ? (chinese ? QStringLiteral("收起详情") : QStringLiteral("Hide details"))
                                          : (chinese ? QStringLiteral("显示详情") : QStringLiteral("Show details"));
        toggle->setText(line);
        toggle->setToolTip(tooltip);
        toggle->setAccessibleName(tooltip);
        toggle->setIcon(Icons::icon(_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                    KitTheme::theme().color(ColorRole::onSurfaceVariant), 16));
        toggle->setStyleSheet(QStringLiteral("QPushButton{color:%1;text-align:left;border:none;padding:0;}")
                                  .arg(cssColor(KitTheme::theme().color(ColorRole::onSurfaceVariant))));
        applyTextStyle(toggle, TextStyle::labelSmall);
        connect(toggle, &QPushButton::clicked, this, [this] { setHeaderExpanded(!_expanded); });
        column->addWidget(toggle, 0, Qt::AlignLeft);
        if (_expanded) {
            auto *grid = new QGridLayout;
            // The avatar's 40 and the 12 of spacing after it make 52, so the captions begin under
            // the sender's name. They are 52 wide themselves, which puts the values at 104.
            grid->setContentsMargins(52, 0, 0, 0);
            grid->setHorizontalSpacing(0);
            grid->setColumnMinimumWidth(0, 52);
            // Counts only the lines really added, so an absent one leaves no gap: with To and Bcc
            // but no Cc, Bcc goes to row 2 right after To.
            int line = 0;
            auto addLine = [&](const QString &label, const QString &value, const QString &objectName) {
                QLabel *caption = textLabel(label, TextStyle::labelSmall, ColorRole::onSurfaceVariant);
                caption->setFixedWidth(52);
                auto *text = new EmailAddressText(value, TextStyle::bodySmall, 700);
                text->setWordWrap(true);
                text->setObjectName(objectName);
                text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                grid->addWidget(caption, line, 0, Qt::AlignTop);
                grid->addWidget(text, line, 1);
                ++line;
            };
            auto joined = [](const QList<Recipient> &list) {
                QStringList parts;
                for (const Recipient &recipient : list)
                    parts << recipientDisplay(recipient);
                return parts.join(QStringLiteral(", "));
            };
            // This line is always there; the ones after it appear only when the mail has such
            // recipients.
            addLine(chinese ? QStringLiteral("发件人") : QStringLiteral("From"),
                    recipientDisplay(Recipient{address, row.name}), QStringLiteral("detail-line-from"));
            if (!mailToRecipients(row).isEmpty())
                addLine(chinese ? QStringLiteral("收件人") : QStringLiteral("To"), joined(mailToRecipients(row)),
                        QStringLiteral("detail-line-to"));
            if (!row.cc.isEmpty())
                addLine(chinese ? QStringLiteral("抄送") : QStringLiteral("Cc"), joined(row.cc), QStringLiteral("detail-line-cc"));
            if (!row.bcc.isEmpty())
                addLine(chinese ? QStringLiteral("密送") : QStringLiteral("Bcc"), joined(row.bcc), QStringLiteral("detail-line-bcc"));
            column->addLayout(grid);
        }
    }
    return header;
}

QWidget *MailDetailContent::buildAttachments()
{
    // Filtered before anything is built, so the number in the heading matches the chips: of three
    // attachments with one not downloadable, it says 2.
    QList<MailAttachment> shown;
    for (const MailAttachment &attachment : _data.attachments) {
        if (attachment.isDownloadable())
            shown << attachment;
    }
    if (shown.isEmpty())
        return nullptr;
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("detail-attachments"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 8, 0, 0);
    auto *heading = new QHBoxLayout;
    heading->addWidget(new IconView(QStringLiteral("attach_file"), 16, ColorRole::onSurfaceVariant));
    heading->addWidget(textLabel(detailAttachmentsHeading(int(shown.size())), TextStyle::labelMedium,
                                 ColorRole::onSurfaceVariant));
    heading->addStretch(1);
    column->addLayout(heading);
    auto *chips = new QGridLayout;
    chips->setSpacing(8);
    int index = 0;
    for (const MailAttachment &attachment : shown) {
        QString label = shownAttachmentName(attachment);
        // A size below 1 is not shown, so the chip then carries the name alone.
        if (attachment.size >= 1)
            label += QStringLiteral("  ") + formatAttachmentSize(attachment.size);
        auto *chip = new QPushButton(label);
        chip->setObjectName(QStringLiteral("detail-attachment"));
        chip->setIcon(Icons::icon(iconOfName(attachment.displayName(), attachment.mimeType),
                                  KitTheme::theme().color(ColorRole::primary), 18));
        chip->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:8px;padding:6px 10px;text-align:left;}")
                                .arg(cssColor(KitTheme::theme().color(ColorRole::outlineVariant))));
        // The handler holds its own copy of the attachment, as the list it comes from ends with
        // this function. The callback is looked up at the click.
        connect(chip, &QPushButton::clicked, this, [this, attachment] {
            if (_callbacks.onOpenAttachment)
                _callbacks.onOpenAttachment(attachment);
        });
        // Two chips to a row, filled left to right: the third, at index 2, goes to row 1, column
        // 0.
        chips->addWidget(chip, index / 2, index % 2);
        ++index;
    }
    column->addLayout(chips);
    return panel;
}
