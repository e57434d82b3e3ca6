/*
 * Reads a mail file, parses it and builds one of three views: a shared failure view when the file
 * cannot be read, a notice with a source button when it does not parse, or the message itself in a
 * scrolling column. start() decides between them and records the outcome in the members the
 * accessors expose. The parsed message is stored before messageView() builds from it. The source
 * button is made on one of two paths, for the app bar or for the notice, and opens the same file
 * in the text page.
 */
#include "features/attachment/viewers/ui/eml_viewer_screen.h"

#include "core/text/ui/email_address_text.h"
#include "core/util/time_utils.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/codecs/eml_parser.h"
#include "features/attachment/codecs/text_codec.h"
#include "features/attachment/viewers/ui/eml_attachment_list.h"
#include "features/attachment/viewers/ui/text_viewer_screen.h"
#include "features/attachment/viewers/ui/viewer_footer.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/viewer_file.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "platform/async/task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QString joined(const QList<EmlAddress> &addresses)
{
    QStringList parts;
    for (const EmlAddress &address : addresses)
        parts << address.display();
    return parts.join(QStringLiteral(", "));
}

QWidget *headerLine(const QString &label, const QString &value)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("eml-header-line"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel *name = plainLabel(label);
    // A fixed label column lines up the values of From, To and Cc, which sit in separate row
    // widgets.
    name->setFixedWidth(52);
    applyTextStyle(name, TextStyle::labelSmall);
    KitTheme::bindColor(name, ColorRole::onSurfaceVariant);
    layout->addWidget(name, 0, Qt::AlignTop);
    auto *text = new EmailAddressText(value, TextStyle::bodySmall, QFont::Bold);
    text->setObjectName(QStringLiteral("eml-header-value"));
    KitTheme::bindColor(text, ColorRole::onSurface);
    layout->addWidget(text, 1);
    return row;
}
} // namespace

EmlViewerScreen::EmlViewerScreen(ViewerArgs args, QWidget *parent) : ViewerPage(std::move(args), Canvas::themed, parent)
{
    setObjectName(QStringLiteral("eml-viewer"));
}

void EmlViewerScreen::start()
{
    const bool zh = chinese();
    // A file over 20 MiB is told apart from a missing or unreadable one.
    const ViewerFileRead read = readViewerFile(path());
    if (!read.bytes) {
        // Set for each read failure, a file over the size limit included; read.failure tells which
        // one to show.
        _missing = true;
        setContent(standardFailureView(read.failure, zh));
        return;
    }
    _message = parseEml(*read.bytes);
    // A failed parse is kept apart from a failed read: the bytes exist, so the source can still be
    // offered.
    _unparsed = !_message;
    if (!_message) {
        setContent(unparsedView(zh));
        return;
    }
    // Without an app bar no source button is made here, and sourceButton() stays null.
    if (appBar()) {
        _source = makeSourceButton(zh);
        appBar()->addAction(_source);
    }
    setContent(messageView(*_message, zh));
}

QPushButton *EmlViewerScreen::makeSourceButton(bool chinese)
{
    QPushButton *button = makeButton(ButtonVariant::text, chinese ? QStringLiteral("原始文本") : QStringLiteral("Plain text"),
                                     QStringLiteral("code"));
    button->setObjectName(QStringLiteral("eml-source"));
    button->setIconSize(QSize(18, 18));
    connect(button, &QPushButton::clicked, this, &EmlViewerScreen::openSource);
    return button;
}

// Opens the file again by its path, so it works whether or not the mail parsed. startDetached()
// lets the opening run on without this slot waiting for it.
void EmlViewerScreen::openSource()
{
    auto *page = new TextViewerScreen({path(), title(), false}, AttachmentKind::text);
    startDetached(ViewerPage::openFull(this, page));
}

QWidget *EmlViewerScreen::unparsedView(bool chinese)
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("eml-unparsed"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // One stretch here and one at the end share the spare height, which centres the icon, text and
    // button.
    column->addStretch(1);
    column->addWidget(new IconView(QStringLiteral("mail_outline"), 48, ColorRole::outline), 0, Qt::AlignHCenter);
    QLabel *text = plainLabel(chinese ? QStringLiteral("这封邮件读不出来，可以看看原始内容")
                                      : QStringLiteral("This message cannot be read — try the raw content"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    applyTextStyle(text, TextStyle::bodyMedium);
    KitTheme::bindColor(text, ColorRole::onSurfaceVariant);
    column->addWidget(text);
    _source = makeSourceButton(chinese);
    column->addWidget(_source, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

// Builds the column from top to bottom and leaves out what the mail lacks: headers without
// addresses, a missing date, an empty attachment list. The subject and the body keep their place,
// with a fixed text when they are empty.
QWidget *EmlViewerScreen::messageView(const EmlMessage &message, bool chinese)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("eml-message"));
    // The inner column follows the viewport's width, so text wraps instead of being laid out at a
    // width of its own.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(6);
    QLabel *subject = plainLabel(message.subject.isEmpty() ? (chinese ? QStringLiteral("（无主题）") : QStringLiteral("(no subject)"))
                                                           : message.subject);
    subject->setObjectName(QStringLiteral("eml-subject"));
    subject->setWordWrap(true);
    applyTextStyle(subject, TextStyle::titleMedium, QFont::DemiBold);
    KitTheme::bindColor(subject, ColorRole::onSurface);
    column->addWidget(subject);
    if (!message.from.isEmpty())
        column->addWidget(headerLine(chinese ? QStringLiteral("发件人") : QStringLiteral("From"), joined(message.from)));
    if (!message.to.isEmpty())
        column->addWidget(headerLine(chinese ? QStringLiteral("收件人") : QStringLiteral("To"), joined(message.to)));
    if (!message.cc.isEmpty())
        column->addWidget(headerLine(chinese ? QStringLiteral("抄送") : QStringLiteral("Cc"), joined(message.cc)));
    if (message.date) {
        QLabel *date = plainLabel(TimeUtils::formatDetailTime(message.date));
        date->setObjectName(QStringLiteral("eml-date"));
        applyTextStyle(date, TextStyle::labelSmall);
        KitTheme::bindColor(date, ColorRole::onSurfaceVariant);
        column->addWidget(date);
    }
    column->addWidget(new Divider());
    // The body: HTML when not blank, else plain text when not blank, else a note.
    if (message.html && !message.html->trimmed().isEmpty()) {
        // Blank HTML does not count: a part of spaces and line breaks beside the text "Hi" shows
        // the text. _html stays null on the other two branches.
        _html = new HtmlBodyView;
        _html->setObjectName(QStringLiteral("eml-html"));
        // The empty host list and the options below are set before setContent(), so they are in
        // place when the body is handed over; keep that order.
        _html->setAllowedHosts({});
        _html->setQuietTrackingPixels(true);
        _html->setFitToContent(true);
        _html->setContent(*message.html, QString());
        column->addWidget(_html);
    } else if (message.text && !message.text->trimmed().isEmpty()) {
        // A selectable label lays out its whole text at once, several times over: a body of
        // megabytes would hold the page for minutes. It shows as much as the text page does; the
        // rest stays readable in the source.
        const bool cut = message.text->size() > kMaxTextUnits;
        // left() counts UTF-16 units, not characters: an emoji such as U+1F600 takes two, D83D
        // DE00. If the cut falls between them, the lone D83D at the end is chopped off below,
        // leaving one unit less than the limit.
        QString shown = cut ? message.text->left(kMaxTextUnits) : *message.text;
        if (cut && shown.back().isHighSurrogate())
            shown.chop(1);
        QLabel *text = plainLabel(shown, nullptr, 1.5);
        text->setObjectName(QStringLiteral("eml-text"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        applyTextStyle(text, TextStyle::bodyMedium);
        KitTheme::bindColor(text, ColorRole::onSurface);
        column->addWidget(text);
        if (cut) {
            QLabel *note = plainLabel(ViewerNotes::textCut(chinese));
            note->setObjectName(QStringLiteral("eml-text-cut"));
            applyTextStyle(note, TextStyle::labelSmall);
            KitTheme::bindColor(note, ColorRole::onSurfaceVariant);
            column->addWidget(note);
        }
    } else {
        column->addWidget(new ViewerMessage(QStringLiteral("mail_outline"),
                                            chinese ? QStringLiteral("这封邮件没有正文") : QStringLiteral("This message has no body")));
    }
    if (!message.attachments.isEmpty()) {
        column->addWidget(new Divider());
        column->addWidget(new EmlAttachmentList(message.attachments, chinese));
    }
    // Takes up the height left under a short mail, so its lines stay together at the top.
    column->addStretch(1);
    scroll->setWidget(inner);
    return scroll;
}
