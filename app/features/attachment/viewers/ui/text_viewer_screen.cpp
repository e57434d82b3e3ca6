/*
 * Decodes a text file once and shows it as source or, for Markdown that converts to HTML, as a
 * rendered page. start() reads, decodes and converts, creates the mode switch if there is HTML,
 * then calls showState(). A click on the switch flips _plainMode and calls showState() again,
 * which builds a new content box from the stored text and HTML without rereading the file. The
 * switch is kept across these rebuilds.
 */
#include "features/attachment/viewers/ui/text_viewer_screen.h"

#include "core/storage/local_file.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/codecs/markdown_doc.h"
#include "features/attachment/viewers/ui/viewer_footer.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/viewer_file.h"
#include "features/mail_detail/ui/html_body_view.h"

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QVBoxLayout>

TextViewerScreen::TextViewerScreen(ViewerArgs args, AttachmentKind kind, QWidget *parent)
    : ViewerPage(std::move(args), Canvas::themed, parent), _kind(kind)
{
    setObjectName(QStringLiteral("text-viewer"));
}

QStringList TextViewerScreen::splitLines(const QString &input)
{
    if (input.isEmpty())
        return {QString()};
    QStringView text(input);
    if (text.endsWith(u'\n'))
        text.chop(1);
    QStringList lines;
    qsizetype start = 0;
    // The bound is inclusive to keep an empty last line: "a" followed by two LFs loses one of them
    // and still gives "a" and an empty line.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView piece = text.mid(start, end - start);
        // The loop below adds nothing for an empty piece, so blank lines are added here.
        if (piece.isEmpty())
            lines << QString();
        // A line of 4500 units becomes pieces of 2000, 2000 and 500.
        for (qsizetype at = 0; at < piece.size(); at += kMaxLineUnits)
            lines << piece.mid(at, kMaxLineUnits).toString();
        start = end + 1;
    }
    return lines;
}

void TextViewerScreen::start()
{
    // Turns null if the page is deleted during the read, in which case no member may be touched.
    QPointer<TextViewerScreen> self(this);
    const std::optional<QByteArray> bytes = LocalFile::readBytes(path(), kReadBytes);
    if (!self)
        return;
    if (!bytes) {
        _failure = QStringLiteral("unreadable");
        showState();
        return;
    }
    _decoded = decodeText(*bytes);
    if (isMarkdown())
        _html = MarkdownDoc::toHtml(_decoded->text);
    // Markdown without HTML has the source as its one mode. For plain text the flag stays false,
    // and showState() picks the source view because _html is empty.
    _plainMode = isMarkdown() && !_html;
    if (isMarkdown() && _html) {
        _switch = makeButton(ButtonVariant::text, QString(), {}, this);
        _switch->setObjectName(QStringLiteral("text-mode-switch"));
        connect(_switch, &QPushButton::clicked, this, [this] {
            _plainMode = !_plainMode;
            showState();
        });
        // When embedded, showState() hands the switch to the footer instead.
        if (appBar())
            appBar()->addAction(_switch);
    }
    showState();
}

QStringList TextViewerScreen::footerNotes() const
{
    auto *footer = qobject_cast<ViewerFooter *>(_footer);
    return footer ? footer->notes() : QStringList();
}

void TextViewerScreen::showState()
{
    const bool zh = chinese();
    // A failed read, whatever its cause, is shown with the "gone" message.
    if (!_failure.isEmpty()) {
        setContent(standardFailureView(ViewerFailure::gone, zh));
        return;
    }
    if (!_decoded)
        return;
    if (_switch) {
        // The label names the mode that a click leads to, not the current one.
        _switch->setText(_plainMode ? (zh ? QStringLiteral("排版") : QStringLiteral("Rendered"))
                                    : (zh ? QStringLiteral("原始文本") : QStringLiteral("Plain text")));
        _switch->setAccessibleName(_switch->text());
        _switch->setIcon(Icons::icon(_plainMode ? QStringLiteral("article") : QStringLiteral("code"),
                                     _switch->palette().color(QPalette::ButtonText), 18));
        // The footer that held it is about to go.
        if (embedded())
            _switch->setParent(this);
    }
    // These point into the box about to be replaced. Clearing them leaves just one of _source and
    // _rendered set after the rebuild, matching what is on screen.
    _source = nullptr;
    _rendered = nullptr;
    _footer = nullptr;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QStringList notes;
    bool withFooter = true;
    if (_plainMode || !_html) {
        _source = new QPlainTextEdit(box);
        _source->setObjectName(QStringLiteral("text-source"));
        _source->setReadOnly(true);
        _source->setFrameShape(QFrame::NoFrame);
        _source->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        _source->setFont(monospaceFont(13));
        _source->document()->setDocumentMargin(10);
        // Joining the split lines keeps a text block within kMaxLineUnits, so one huge line does
        // not become one huge block.
        _source->setPlainText(splitLines(_decoded->text).join(u'\n'));
        column->addWidget(_source, 1);
        // Blank Markdown has no formatting to miss, so it gets no note.
        if (isMarkdown() && !_html && !_decoded->text.trimmed().isEmpty())
            notes << (zh ? QStringLiteral("嵌套太深，没法按排版显示，改看原始文本")
                         : QStringLiteral("Too deeply nested to display formatted — switch to the plain text"));
        if (_decoded->encoding == QLatin1String("utf-8-lossy"))
            notes << ViewerNotes::unusualEncoding(zh, _decoded->encoding);
        if (_decoded->truncated)
            notes << ViewerNotes::textCut(zh);
    } else {
        _rendered = new HtmlBodyView(box);
        _rendered->setObjectName(QStringLiteral("text-rendered"));
        _rendered->setAllowedHosts({});
        _rendered->setQuietTrackingPixels(true);
        _rendered->setContent(*_html, QString());
        column->addWidget(_rendered, 1);
        // A full page of rendered Markdown has no footer; its notes show in the source view.
        withFooter = embedded();
    }
    // When embedded, the footer is built even without notes because it carries the switch.
    if (withFooter) {
        _footer = new ViewerFooter(notes, embedded() ? _switch : nullptr, box);
        column->addWidget(_footer);
    }
    setContent(box);
}
