#pragma once

#include "features/compose/editor/delta.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

class DeltaController;

// Where pasted HTML comes from: the system clipboard, or a scripted one in tests.
class ClipboardSource {
public:
    virtual ~ClipboardSource() = default;
    // The clipboard's HTML, none when it holds none.
    virtual QCoro::Task<std::optional<QString>> readHtml() = 0;
};

class SystemClipboardSource : public ClipboardSource {
public:
    QCoro::Task<std::optional<QString>> readHtml() override;
};

// Pastes clipboard HTML into the body as operations, so formatting, quotes, lists, tables and
// images of copied mail survive.
class MailPasteHandler {
public:
    // True when clipboard HTML was pasted; false (document unchanged) when the caller should
    // paste plain text: no HTML, HTML that reads as blank, an editor closed meanwhile, a failure.
    static QCoro::Task<bool> handleHtmlPaste(QPointer<DeltaController> controller, ClipboardSource &clipboard);
    // Replaces the selection (a blank document as a whole) with operations fitted to the place:
    // inside a line the last line end joins the text after the caret, images and tables stand
    // on lines of their own. The caret ends at the start of the replaced range.
    static void insertOps(DeltaController *controller, const Delta &ops);
    // The operations as they go in at a line start or inside a line.
    static Delta fitToContext(const Delta &ops, bool startsLine);
};
