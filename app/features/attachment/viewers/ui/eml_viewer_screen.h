#pragma once

#include "features/attachment/codecs/eml_message.h"
#include "features/attachment/viewers/ui/viewer_page.h"

#include <optional>

class HtmlBodyView;
class QPushButton;

// An attached mail file, shown as a received mail is read: subject, From, To, Cc and date, the
// body (HTML through the mail body view, else plain text), then its own attachments, listed
// only. A file that does not parse as a mail offers its source in the text page; one over
// 20 MiB shows the "tooLarge" view, a missing one the "gone" view.
class EmlViewerScreen : public ViewerPage {
    Q_OBJECT
public:
    explicit EmlViewerScreen(ViewerArgs args, QWidget *parent = nullptr);

    const std::optional<EmlMessage> &message() const { return _message; }
    bool isMissing() const { return _missing; }
    bool isUnparsed() const { return _unparsed; }
    // The "Plain text" action of the app bar or of the unreadable view; null when not shown.
    QPushButton *sourceButton() const { return _source; }
    HtmlBodyView *htmlBody() const { return _html; }

protected:
    void start() override;

private:
    QWidget *messageView(const EmlMessage &message, bool chinese);
    QWidget *unparsedView(bool chinese);
    QPushButton *makeSourceButton(bool chinese);
    void openSource();

    std::optional<EmlMessage> _message;
    bool _missing = false;
    bool _unparsed = false;
    QPushButton *_source = nullptr;
    HtmlBodyView *_html = nullptr;
};
