#pragma once

#include "features/compose/compose_args.h"
#include "features/compose/compose_state.h"
#include "features/compose/editor/ui/compose_toolbar.h"
#include "features/compose/editor/ui/mail_quill_editor.h"
#include "ui/screen_navigation.h"

#include "platform/state/provider.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class AttachmentChips;
class ComposeAiActions;
class ComposeController;
class ComposePageLink;
class QScrollArea;
class DeltaController;
class ProviderWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class RecipientField;
class SendProgressSheet;
class SenderField;
class SlashMenuHost;
class SystemClipboardSource;
class WindowBreakpoints;

// The file-open dialog of the compose page; tests script it.
struct ComposePickers {
    // Local paths of the picked files (images only when asked); empty when nothing was picked.
    std::function<QCoro::Task<QStringList>(QWidget *context, QString title, bool imagesOnly)> pickFiles;
};
extern const Provider<std::shared_ptr<const ComposePickers>> composePickersProvider;

// The page on which one mail is written: the header (close, discard, send now, send), the
// sender, recipient and subject rows, the compose toolbar, the body editor with its slash
// menu, the problems panel, the footer (why sending is off, or the quota), the attachments and,
// while a mail is sent at once, the progress sheet. Every value comes from the page's
// ComposeController and every edit goes back through it; ComposePageLink keeps the editor, the
// state and the draft row in step.
class ComposeScreen : public QWidget {
    Q_OBJECT
public:
    ComposeScreen(ComposeArgs args, std::optional<QString> returnLocation, bool freshPage, ScreenNavigation navigation,
                  QWidget *parent = nullptr);
    ~ComposeScreen() override;

    // The compose page shown in a window, or null.
    static ComposeScreen *shownIn(QWidget *window);

    const ComposeArgs &args() const { return _args; }
    std::shared_ptr<ComposeController> controller() const { return _controller; }
    ComposeState state() const;
    ComposePageLink *link() const { return _link.get(); }
    DeltaController *editorController() const { return _editor.get(); }
    MailQuillEditor *editor() const { return _body; }
    bool isCompact() const { return _compact; }
    bool isLeaving() const { return _leaving; }
    bool isClosed() const { return _closed; }
    QString title() const;
    QString backTarget() const;
    void setReturnLocation(const std::optional<QString> &location) { _returnLocation = location; }
    QString footerText() const;
    bool footerIsError() const { return _footerError; }
    // The extensions' warning about this draft as shown (empty while hidden).
    QString warningText() const;
    // The notice that the draft could not be saved (empty while it is hidden).
    QString saveProblemText() const;
    // The page's AI tools (null before the page is built).
    ComposeAiActions *ai() const { return _ai; }

    // Ctrl+Enter: sends when the page can.
    void sendFromShortcut();
    // The page's actions (also behind its buttons).
    QCoro::Task<void> send(bool immediately);
    QCoro::Task<void> leave();
    QCoro::Task<void> discard();
    QCoro::Task<void> dropFiles(MailDrop drop);
    QCoro::Task<void> pickImage();
    QCoro::Task<void> pickAttachments();
    // A clipboard image pasted into the body: inserted when the limits allow, else refused
    // with a message. Always handled.
    bool insertPastedImage(const QByteArray &bytes);
    // A tap on an image of the body at `position` (the editor calls it): the image actions sheet
    // for that image, or for the one nearest the caret when no image sits there.
    void onImageTap(int position);
    void insertTable(int rows, int columns);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The mouse's back button asks to go back, as Alt+Left does.
    void mousePressEvent(QMouseEvent *event) override;

private:
    void build();
    void refresh();
    void onState(const ComposeState &state);
    void rebuildHeader();
    void refreshEnabled();
    void drainNotice(const ComposeState &state);
    // A back request: the page is never simply popped (the draft would be left unsaved); it
    // leaves as Close does, unless it is sending or already closed.
    void requestBack();
    // Rebuilds the toolbar when the sender's signature or phrases changed.
    void refreshSnippets();
    // The toolbar again, with the signature and phrases shown and the AI entries when offered.
    void rebuildToolbar();
    void refreshAi();
    std::optional<QString> incomingText() const;
    void notifyComposeClosed();
    void goBack();
    void message(const QString &text, bool error, int durationMs = 4000);
    bool zh() const;
    QCoro::Task<bool> onClipboardPaste();
    void placeOverlay();
    void refreshWarning(const ComposeState &state);
    void showWarning();
    void refreshSaveProblem();
    void publishDraftRow(const ComposeState &state);

    ComposeArgs _args;
    std::optional<QString> _returnLocation;
    bool _freshPage;
    ScreenNavigation _navigation;
    ProviderWatcher *_watcher = nullptr;
    WindowBreakpoints *_breakpoints = nullptr;
    std::shared_ptr<ComposeController> _controller;
    std::unique_ptr<DeltaController> _editor;
    std::unique_ptr<ComposePageLink> _link;
    std::unique_ptr<SystemClipboardSource> _clipboard;
    bool _built = false;
    bool _compact = false;
    bool _leaving = false;
    bool _closed = false;
    bool _footerError = false;
    std::optional<QString> _lastNotice;
    QString _headerKey;
    QVBoxLayout *_column = nullptr;
    QWidget *_header = nullptr;
    QLabel *_title = nullptr;
    QWidget *_closeButton = nullptr;
    QWidget *_discardButton = nullptr;
    QWidget *_polishButton = nullptr;
    QWidget *_sendNowButton = nullptr;
    QWidget *_sendButton = nullptr;
    SenderField *_sender = nullptr;
    RecipientField *_recipients = nullptr;
    QLineEdit *_subject = nullptr;
    ComposeToolbar *_toolbar = nullptr;
    QScrollArea *_toolbarScroll = nullptr;
    // The toolbar's inputs without the sender's signature and phrases, and those last shown.
    ComposeToolbar::Inputs _toolbarInputs;
    std::optional<std::pair<QString, QList<WritingSnippet>>> _snippets;
    ComposeAiActions *_ai = nullptr;
    // Whether AI was offered when the toolbar was last built.
    std::optional<bool> _toolbarAi;
    QWidget *_subjectAi = nullptr;
    QWidget *_subjectAiButton = nullptr;
    QWidget *_subjectAiProgress = nullptr;
    MailQuillEditor *_body = nullptr;
    SlashMenuHost *_slash = nullptr;
    QWidget *_problems = nullptr;
    QLabel *_problemsText = nullptr;
    QLabel *_footer = nullptr;
    QWidget *_footerRow = nullptr;
    QWidget *_footerInfo = nullptr;
    AttachmentChips *_attachments = nullptr;
    QWidget *_scrim = nullptr;
    QWidget *_warning = nullptr;
    QLabel *_warningLabel = nullptr;
    QWidget *_saveProblem = nullptr;
    QLabel *_saveProblemLabel = nullptr;
    qint64 _publishedDraftId = 0; // a row the autosave made for this page
    // The (dirty, draft id, sending profile) the warning was asked for, and its answer.
    std::optional<std::tuple<bool, qint64, QString>> _warningKey;
    std::optional<QString> _warningAnswer;
    qint64 _dismissedWarningDraft = -1;
    SendProgressSheet *_progress = nullptr;
};
