#pragma once

#include "features/attachment/attachment_kind.h"
#include "features/attachment/codecs/text_codec.h"
#include "features/attachment/viewers/ui/viewer_page.h"

#include <optional>

class HtmlBodyView;
class QPlainTextEdit;
class QPushButton;

// Plain text and Markdown. Plain text is shown in a read-only monospace source view; Markdown
// is rendered through the mail body view with a switch to its source. Markdown nested past
// MarkdownDoc's limits opens as source with a note and no switch.
class TextViewerScreen : public ViewerPage {
    Q_OBJECT
public:
    // The page reads one byte more than decodeText keeps, so a longer file reads as cut.
    static constexpr qint64 kReadBytes = kMaxTextBytes + 1;
    static constexpr int kMaxLineUnits = 2000;

    TextViewerScreen(ViewerArgs args, AttachmentKind kind, QWidget *parent = nullptr);

    bool isMarkdown() const { return _kind == AttachmentKind::markdown; }
    const std::optional<DecodedText> &decoded() const { return _decoded; }
    const std::optional<QString> &html() const { return _html; }
    bool plainMode() const { return _plainMode; }
    // "unreadable" when the file could not be read.
    const QString &failure() const { return _failure; }
    // The mode switch; null when the page has none.
    QPushButton *modeSwitch() const { return _switch; }
    QPlainTextEdit *sourceView() const { return _source; }
    HtmlBodyView *renderedView() const { return _rendered; }
    // The footer's notes; empty without a footer.
    QStringList footerNotes() const;

    // Display lines: one LF at the end dropped, cut at LF, pieces over 2000 units split.
    static QStringList splitLines(const QString &text);

protected:
    void start() override;

private:
    void showState();

    AttachmentKind _kind;
    std::optional<DecodedText> _decoded;
    std::optional<QString> _html;
    bool _plainMode = false;
    QString _failure;
    QPushButton *_switch = nullptr;
    QPlainTextEdit *_source = nullptr;
    HtmlBodyView *_rendered = nullptr;
    QWidget *_footer = nullptr;
};
