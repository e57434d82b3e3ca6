/*
 * Runs one compose page: builds its rows, toolbar, editor and notice bars, mirrors the
 * controller's state into them, and drives sending, leaving, discarding and the adding of files.
 * Input in the fields goes to the controller, and each new state comes back through onState(). The
 * body lives in the editor controller and is tied to the state by ComposePageLink, so send() and
 * leave() call flushBody() before they use the state. build() runs at the first show and the rest
 * depends on it. Steps that touch the page after a wait check a weak pointer first, and _leaving
 * and _closed stop a second exit.
 */
#include "features/compose/ui/compose_screen.h"

#include "core/error/outcome.h"

#include "core/db/daos/local_dao.h"
#include "core/theme/ui/window_breakpoints.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/circular_progress.h"
#include "features/shortcuts/mail_shortcuts.h"
#include "features/compose/ai/ui/compose_ai_actions.h"
#include "features/compose/compose_attachments.h"
#include "features/compose/compose_html.h"
#include "features/compose/compose_controller.h"
#include "features/compose/compose_page_link.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/image_insert.h"
#include "features/compose/editor/paste_handler.h"
#include "features/compose/editor/slash_command.h"
#include "features/compose/editor/snippet_insert.h"
#include "providers/settings_providers.h"
#include "features/compose/editor/ui/compose_toolbar.h"
#include "features/compose/editor/ui/slash_menu.h"
#include "features/compose/editor/ui/editor_toolbar.h"
#include "features/compose/html/document_codec.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/compose/table/table_html_codec.h"
#include "features/compose/ui/attachment_chips.h"
#include "features/compose/ui/compose_field_row.h"
#include "features/compose/ui/recipient_field.h"
#include "features/compose/ui/sender_picker.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/shell/routes.h"

#include "features/ai/ai_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_providers.h"

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QMouseEvent>
#include <QShortcut>
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Opens the dialog without blocking and suspends until it is finished; a cancelled dialog gives an
// empty list. context just supplies the parent window and may be null.
QCoro::Task<QStringList> pickWithDialog(QWidget *context, QString title, bool imagesOnly)
{
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    if (imagesOnly)
        dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"));
    // The chosen files are read while the dialog still exists: it deletes itself on close,
    // before a waiting coroutine would resume.
    Completer<QStringList> answer;
    // finished comes before the dialog deletes itself, and destroyed then completes the answer a
    // second time with an empty list. The result relies on the first completion being the one that
    // counts.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) mutable {
        answer.complete(result == QDialog::Accepted && dialog ? dialog->selectedFiles() : QStringList{});
    });
    // A dialog destroyed with its window never finishes: that picks nothing.
    QObject::connect(dialog, &QObject::destroyed, [answer]() mutable { answer.complete(QStringList{}); });
    dialog->open();
    auto waiting = answer.future();
    const QStringList picked = co_await waiting;
    co_return picked;
}

// The first case that fits wins: unknown, forbidden, internal only, unlimited, then the counts. A
// limit of 0 or less reads as unlimited. With 3 used of 50 and day set, the English text is "Today
// 3/50".
QString quotaLabel(const ComposeState &s)
{
    const SendQuota &q = s.quota;
    if (!q.known)
        return {};
    if (!q.allowed)
        return s.tr("Your role isn't allowed to send", "当前角色被禁止发信");
    if (q.internal)
        return s.tr("Internal mailboxes only", "只能发给站内邮箱");
    if (q.limit < 1)
        return s.tr("Sending is unlimited", "发信不限量");
    const QString counts = QString::number(q.used) + u'/' + QString::number(q.limit);
    return q.day ? s.tr("Today ", "今日 ") + counts : s.tr("Quota ", "配额 ") + counts;
}

} // namespace

// pickImage(), pickAttachments() and the replacing of an image in onImageTap() take their file
// dialog from here, so another pickFiles changes all three.
const Provider<std::shared_ptr<const ComposePickers>> composePickersProvider{"composePickersProvider", [](Ref &) {
    auto pickers = std::make_shared<ComposePickers>();
    pickers->pickFiles = pickWithDialog;
    return std::shared_ptr<const ComposePickers>(pickers);
}};

ComposeScreen::ComposeScreen(ComposeArgs args, std::optional<QString> returnLocation, bool freshPage,
                             ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent),
      _args(std::move(args)),
      _returnLocation(std::move(returnLocation)),
      _freshPage(freshPage),
      _navigation(std::move(navigation)),
      _clipboard(std::make_unique<SystemClipboardSource>())
{
    setObjectName(QStringLiteral("composeScreen"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

ComposeScreen::~ComposeScreen()
{
    // The last write of the draft: the subject as typed and the body as it stands now.
    if (_link)
        _link->dispose(_subject ? _subject->text() : QString());
    // The link was built on the raw editor pointer, so it goes while the editor still exists.
    _link.reset();
    // publishDraftRow() sets this id for a row the autosave made. The row of a reopened draft is
    // published and cleared by ComposeEntry instead.
    if (_publishedDraftId > 0 && _watcher) {
        // The page in front is no longer this one (after the frame; errors ignored).
        QPointer<ProviderScope> scope = &_watcher->scope();
        const qint64 id = _publishedDraftId;
        // Posted on qApp, since a timer bound to this page would be dropped with it. The scope is
        // held weakly because it may be gone by the time the timer fires.
        QTimer::singleShot(0, qApp, [scope, id] {
            if (!scope)
                return;
            try {
                scope->read(activeComposeDraftIdProvider.notifier)->clear(id);
            } catch (...) {
            }
        });
    }
    // Child widgets are otherwise deleted in the QWidget destructor, which runs after the members
    // of this class are destroyed; the view would then outlive the controller it shows.
    if (_body)
        delete _body; // before the editor controller it shows
}

// Returns the first visible compose page below the window, or null when there is none. Pages that
// exist but are hidden are passed over.
ComposeScreen *ComposeScreen::shownIn(QWidget *window)
{
    if (!window)
        return nullptr;
    for (ComposeScreen *screen : window->findChildren<ComposeScreen *>()) {
        if (screen->isVisible())
            return screen;
    }
    return nullptr;
}

bool ComposeScreen::zh() const { return _controller && _controller->state().isChinese(); }

// Returns a copy. Before build() has set the controller it is a default-constructed state, so
// callers need no null check of their own.
ComposeState ComposeScreen::state() const { return _controller ? _controller->state() : ComposeState{}; }

void ComposeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later show events find _built set, so a page that is hidden and shown again keeps its
    // widgets, its text and its one set of listeners.
    if (!_built)
        build();
}

void ComposeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlay();
}

// The order matters. The editor comes before the link, the slash context and the body, which take
// its pointer; the body comes before the slash menu and the AI actions, which take its text edit.
// Listening starts near the end, because onState() uses most of these widgets without a null
// check.
void ComposeScreen::build()
{
    _built = true;
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    ProviderScope &scope = _watcher->scope();
    _controller = scope.read(composeControllerProvider(_args).notifier);
    const auto services = scope.read(composeServicesProvider);
    // Gives the language for the labels made here and the first values for onState(). Row labels
    // keep the language of this moment, whereas the header is rebuilt when the language changes.
    const ComposeState initial = _controller->state();
    const bool zh = initial.isChinese();

    // Captured by the callbacks below in place of this, as an editor, a dialog or a running task
    // may call back once the page is gone.
    QPointer<ComposeScreen> self(this);
    _editor = mailQuillController(DocumentCodec::empty(), [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto paste = self->onClipboardPaste();
        co_return co_await paste;
    });
    _link = std::make_unique<ComposePageLink>(
        ComposePageLink::Inputs{_editor.get(), _controller, services->dao, services->clock, _freshPage});

    _breakpoints = new WindowBreakpoints(this);
    _compact = _breakpoints->compact();
    // Crossing the breakpoint changes the send button between an icon and a labelled button, so
    // the header is made anew rather than resized.
    connect(_breakpoints, &WindowBreakpoints::changed, this, [this] {
        _compact = _breakpoints->compact();
        rebuildHeader();
    });

    // Rows.
    _sender = new SenderField([self](const SenderOption &option) {
        if (self)
            self->_controller->setSender(option);
    });
    auto *senderRow = new ComposeFieldRow(initial.tr("From", "发件邮箱"), _sender, nullptr,
                                          [self] {
                                              if (self)
                                                  self->_sender->toggleSheet();
                                          },
                                          this);
    senderRow->setObjectName(QStringLiteral("compose-sender-row"));
    _recipients = new RecipientField(_controller);
    auto *recipientRow = new ComposeFieldRow(initial.tr("To", "收件人"), _recipients, nullptr,
                                             [self] {
                                                 if (self)
                                                     self->_recipients->enter();
                                             },
                                             this);
    recipientRow->setObjectName(QStringLiteral("compose-recipient-row"));
    _subject = new QLineEdit();
    _subject->setObjectName(QStringLiteral("compose-subject"));
    _subject->setAccessibleName(initial.tr("Subject", "主题"));
    _subject->setFrame(false);
    _subject->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
    // textEdited is emitted for typing but not for setText(), so writing the state's subject back
    // into the field does not lead to another setSubject().
    connect(_subject, &QLineEdit::textEdited, this, [this](const QString &text) { _controller->setSubject(text); });
    connect(_subject, &QLineEdit::returnPressed, this, [this] { _body->textEdit()->setFocus(); });
    // The subject row's AI button, or its progress circle while a suggestion runs.
    _subjectAi = new QWidget();
    auto *subjectAiRow = new QHBoxLayout(_subjectAi);
    subjectAiRow->setContentsMargins(0, 0, 0, 0);
    auto *subjectAiButton = new IconButton(QStringLiteral("auto_fix_high"),
                                           initial.tr("Suggest a subject line", "标题栏起标题"),
                                           ColorRole::onSurfaceVariant, 20, _subjectAi);
    subjectAiButton->setObjectName(QStringLiteral("compose-subject-ai"));
    // A pointer's button only: with the keyboard's focus it would take the space typed next for
    // a press, and what is typed after it would go nowhere. The subject keeps the focus.
    subjectAiButton->setFocusPolicy(Qt::NoFocus);
    connect(subjectAiButton, &IconButton::clicked, this, [self] {
        if (self && self->_ai)
            startDetached(self->_ai->suggestSubject());
    });
    _subjectAiButton = subjectAiButton;
    _subjectAiProgress = new CircularProgress(16, 2, _subjectAi);
    _subjectAiProgress->setObjectName(QStringLiteral("compose-subject-ai-progress"));
    _subjectAiProgress->hide();
    subjectAiRow->addWidget(subjectAiButton);
    subjectAiRow->addWidget(_subjectAiProgress);
    // Stays hidden until refreshAi() finds that AI is available and subject suggestions are turned
    // on.
    _subjectAi->hide();
    auto *subjectRow = new ComposeFieldRow(initial.tr("Subject", "主题"), _subject, _subjectAi,
                                           [self] {
                                               if (self)
                                                   self->_subject->setFocus();
                                           },
                                           this);
    subjectRow->setObjectName(QStringLiteral("compose-subject-row"));

    // One context serves both the toolbar and the slash menu, so a command runs the same code
    // whichever way it is chosen.
    SlashContext context;
    context.controller = _editor.get();
    context.focusBody = [self] {
        if (self)
            self->_body->textEdit()->setFocus();
    };
    context.insertTable = [self](int rows, int columns) {
        if (self)
            self->insertTable(rows, columns);
    };
    context.pickImage = [self]() -> QCoro::Task<> {
        if (!self)
            co_return;
        auto pick = self->pickImage();
        co_await pick;
    };
    context.aiDraft = [self]() -> QCoro::Task<> {
        if (!self || !self->_ai)
            co_return;
        auto draft = self->_ai->draftWithAi();
        co_await draft;
    };
    _toolbarInputs.context = context;
    _toolbarInputs.attachAction = [self] {
        if (self)
            startDetached(self->pickAttachments());
    };
    _toolbarInputs.locale = QLocale(zh ? QLocale::Chinese : QLocale::English);
    // An empty pair rather than an unset value: it says that a toolbar without signature and
    // phrases is already accounted for. If the first read also finds none, refreshSnippets() skips
    // its rebuild and the end of build() makes the toolbar.
    _snippets = std::make_pair(QString(), QList<WritingSnippet>());
    // The toolbar scrolls sideways on a narrow window rather than widening it. It is made once
    // the signature, phrases and AI it offers are known (below).
    auto *toolbarScroll = new QScrollArea(this);
    _toolbarScroll = toolbarScroll;
    toolbarScroll->setObjectName(QStringLiteral("compose-toolbar-scroll"));
    toolbarScroll->setFrameShape(QFrame::NoFrame);
    toolbarScroll->setWidgetResizable(true);
    toolbarScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    toolbarScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    MailQuillEditor::Inputs body;
    body.controller = _editor.get();
    body.placeholder = initial.tr("Write your message…", "写点什么…");
    body.inset = QMargins(16, 12, 16, 12);
    body.imageTap = [self](int position) {
        if (self)
            self->onImageTap(position);
    };
    body.dropAction = [self](MailDrop drop) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto run = self->dropFiles(std::move(drop));
        co_await run;
    };
    // Escape returns true even while the page is busy or closed, so the key is claimed although
    // nothing happens. Other keys return false and are left to the editor.
    body.keyAction = [self](QKeyEvent *event) {
        if (event->key() != Qt::Key_Escape)
            return false;
        if (self && !self->state().busy && !self->_closed)
            startDetached(self->leave());
        return true;
    };
    body.rewriteAction = [self] {
        if (self && self->_ai && self->_ai->available())
            startDetached(self->_ai->rewriteSelection());
    };
    _body = new MailQuillEditor(body, this);
    _body->setObjectName(QStringLiteral("compose-body"));
    // Tab from the subject moves on to the body, as Enter does.
    QWidget::setTabOrder(_subject, _body->textEdit());
    _slash = new SlashMenuHost(_body->textEdit(), context, false);

    ComposeAiActions::Inputs ai;
    ai.page = this;
    ai.editor = _editor.get();
    ai.edit = _body->textEdit();
    ai.link = _link.get();
    ai.subject = [self] { return self ? self->state().subject : QString(); };
    // Both the state and the field are set by hand, since setText() does not emit textEdited and
    // the controller would not hear of the new subject from the field.
    ai.setSubject = [self](const QString &subject) {
        if (!self)
            return;
        self->_controller->setSubject(subject);
        self->_subject->setText(subject);
    };
    ai.attachmentCount = [self] { return self ? int(self->state().attachments.size()) : 0; };
    ai.incoming = [self] { return self ? self->incomingText() : std::nullopt; };
    ai.message = [self](const QString &text, bool error) {
        if (self)
            self->message(text, error);
    };
    ai.clock = services->clock;
    ai.zh = zh;
    _ai = new ComposeAiActions(ai, this);
    connect(_ai, &ComposeAiActions::subjectRunningChanged, this, [this] { refreshAi(); });

    _warning = new QFrame(this);
    _warning->setObjectName(QStringLiteral("compose-draft-warning"));
    // The rule names the frame by its object name to keep the colour off its children: QLabel is
    // itself a QFrame and would match a plain QFrame rule.
    KitTheme::watch(_warning, [this](const ThemeData &t) {
        _warning->setStyleSheet(QStringLiteral("QFrame#compose-draft-warning { background: %1; }")
                                    .arg(t.color(ColorRole::errorContainer).name()));
    });
    auto *warningRow = new QHBoxLayout(_warning);
    warningRow->setContentsMargins(16, 6, 4, 6);
    warningRow->addWidget(new IconView(QStringLiteral("warning_amber"), 18, ColorRole::onErrorContainer, _warning));
    _warningLabel = plainLabel(QString(), _warning);
    _warningLabel->setWordWrap(true);
    KitTheme::bindColor(_warningLabel, ColorRole::onErrorContainer);
    warningRow->addWidget(_warningLabel, 1);
    auto *dismissWarning = new IconButton(QStringLiteral("close"), initial.tr("Close", "关闭"),
                                          ColorRole::onErrorContainer, 18, _warning);
    dismissWarning->setObjectName(QStringLiteral("compose-draft-warning-dismiss"));
    connect(dismissWarning, &IconButton::clicked, this, [this] {
        // Remembers the draft, not the text. A changed warning for the same draft stays hidden,
        // while a warning for another draft is shown again.
        _dismissedWarningDraft = state().draftId.value_or(0);
        showWarning();
    });
    warningRow->addWidget(dismissWarning, 0, Qt::AlignTop);
    _warning->hide();

    // The draft could not be saved: stays until a write works again.
    _saveProblem = new QFrame(this);
    _saveProblem->setObjectName(QStringLiteral("compose-save-problem"));
    KitTheme::watch(_saveProblem, [this](const ThemeData &t) {
        _saveProblem->setStyleSheet(QStringLiteral("QFrame#compose-save-problem { background: %1; }")
                                        .arg(t.color(ColorRole::errorContainer).name()));
    });
    auto *saveProblemRow = new QHBoxLayout(_saveProblem);
    saveProblemRow->setContentsMargins(16, 6, 16, 6);
    saveProblemRow->addWidget(new IconView(QStringLiteral("error_outline"), 18, ColorRole::onErrorContainer, _saveProblem),
                              0, Qt::AlignTop);
    _saveProblemLabel = plainLabel(QString(), _saveProblem);
    _saveProblemLabel->setObjectName(QStringLiteral("compose-save-problem-text"));
    _saveProblemLabel->setWordWrap(true);
    KitTheme::bindColor(_saveProblemLabel, ColorRole::onErrorContainer);
    saveProblemRow->addWidget(_saveProblemLabel, 1);
    _saveProblem->hide();
    connect(_link.get(), &ComposePageLink::saveHealthChanged, this, [this] { refreshSaveProblem(); });

    _problems = new QFrame(this);
    _problems->setObjectName(QStringLiteral("compose-problems"));
    KitTheme::watch(_problems, [this](const ThemeData &t) {
        _problems->setStyleSheet(QStringLiteral("QFrame#compose-problems { background: %1; border-radius: 8px; }")
                                     .arg(t.color(ColorRole::errorContainer).name()));
    });
    auto *problemsRow = new QHBoxLayout(_problems);
    problemsRow->setContentsMargins(12, 8, 4, 8);
    problemsRow->addWidget(new IconView(QStringLiteral("error_outline"), 18, ColorRole::onErrorContainer, _problems), 0,
                           Qt::AlignTop);
    _problemsText = plainLabel(QString(), _problems);
    _problemsText->setObjectName(QStringLiteral("compose-problems-text"));
    _problemsText->setWordWrap(true);
    KitTheme::bindColor(_problemsText, ColorRole::onErrorContainer);
    problemsRow->addWidget(_problemsText, 1);
    auto *clearProblems = new IconButton(QStringLiteral("close"), initial.tr("Cancel", "取消"),
                                         ColorRole::onErrorContainer, 18, _problems);
    connect(clearProblems, &IconButton::clicked, this, [this] { _controller->clearProblems(); });
    problemsRow->addWidget(clearProblems, 0, Qt::AlignTop);

    _footerRow = new QWidget(this);
    auto *footerLine = new QHBoxLayout(_footerRow);
    footerLine->setContentsMargins(16, 4, 16, 4);
    footerLine->setSpacing(4);
    _footer = plainLabel(QString(), _footerRow);
    _footer->setObjectName(QStringLiteral("compose-footer"));
    applyTextStyle(_footer, TextStyle::bodySmall);
    footerLine->addWidget(_footer);
    // Why a role limited to internal mailboxes sees external recipients refused.
    _footerInfo = new IconView(QStringLiteral("info_outline"), 14, ColorRole::onSurfaceVariant, _footerRow);
    _footerInfo->setObjectName(QStringLiteral("compose-footer-info"));
    _footerInfo->hide();
    footerLine->addWidget(_footerInfo);
    footerLine->addStretch(1);

    _attachments = new AttachmentChips([self](const SendAttachment &attachment) {
        if (self)
            self->_controller->removeAttachment(attachment);
    }, this);
    _attachments->setForwardedActions(
        [self](qint64 attId) {
            if (self)
                self->_controller->removeForwarded(attId);
        },
        [self](qint64 attId) {
            if (self)
                self->_controller->retryForwarded(attId);
        });

    _column->addWidget(senderRow);
    _column->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, this));
    _column->addWidget(recipientRow);
    _column->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, this));
    _column->addWidget(subjectRow);
    _column->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, this));
    _column->addWidget(_warning);
    _column->addWidget(_saveProblem);
    _column->addWidget(toolbarScroll);
    _column->addWidget(_body, 1);
    auto *problemsHolder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(problemsHolder);
    holderLayout->setContentsMargins(16, 4, 16, 4);
    holderLayout->addWidget(_problems);
    // From here on _problems is the padded holder, so hiding it takes the margins along. Hiding
    // just the frame would leave 4 + 4 pixels of empty space above the footer.
    _problems = problemsHolder;
    _column->addWidget(problemsHolder);
    _column->addWidget(_footerRow);
    _column->addWidget(_attachments);
    _column->addSpacing(4);

    // The scrim and progress sheet of a direct send.
    _scrim = new QWidget(this);
    _scrim->setObjectName(QStringLiteral("compose-scrim"));
    _scrim->setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(_scrim, [this](const ThemeData &t) {
        QColor scrim = t.color(ColorRole::scrim);
        // The alpha has to survive into the style sheet, hence HexArgb below; the default name()
        // drops it and the scrim would cover the page with a solid colour.
        scrim.setAlphaF(0.4);
        _scrim->setStyleSheet(QStringLiteral("QWidget#compose-scrim { background: %1; }").arg(scrim.name(QColor::HexArgb)));
    });
    auto *scrimLayout = new QVBoxLayout(_scrim);
    _progress = new SendProgressSheet(zh, _scrim);
    scrimLayout->addWidget(_progress, 0, Qt::AlignCenter);
    _scrim->hide();

    // Escape leaves (repeats included); the slash menu and the recipient suggestions take
    // their own Escape first.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits the shortcut to focus inside this page, so Escape pressed elsewhere in the window
    // does not close the mail being written.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (!state().busy && !_closed)
            startDetached(leave());
    });
    auto *back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, &ComposeScreen::requestBack);

    _watcher->listen(composeControllerProvider(_args), [this](const ComposeState &s) { onState(s); });
    _watcher->listen(composeSendersProvider, [this](const QList<SenderGroup> &groups) {
        _controller->syncSenderGroups(groups);
    });
    _watcher->watch(composeServicesProvider);
    onState(initial);
    refresh();
    // The two calls above build the toolbar themselves when they find a signature, phrases or AI.
    // With none of these it is still absent and is made here.
    if (!_toolbar)
        rebuildToolbar();
    // Typing starts where the page needs it: the recipients of a page without any, else the body.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible())
            return;
        if (self->state().recipients.isEmpty())
            self->_recipients->input()->setFocus();
        else
            self->_body->textEdit()->setFocus();
    });
}

// Run by the watcher when a watched provider changes. refreshAi() goes before rebuildHeader(),
// whose polish button depends on the AI state just set, and refreshEnabled() goes last because
// rebuildHeader() may have made new buttons.
void ComposeScreen::refresh()
{
    if (!_built || !_controller)
        return;
    refreshSnippets();
    refreshAi();
    rebuildHeader();
    refreshEnabled();
}

void ComposeScreen::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        requestBack();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Shared by Alt+Left and the mouse's back button. Does nothing before the page is built, while it
// is busy or once it is closed; leave() itself turns away a second call during an exit.
void ComposeScreen::requestBack()
{
    if (_built && !state().busy && !_closed)
        startDetached(leave());
}

// Signature and phrases depend on the sender's address, so this runs with each state as well as on
// a refresh. The comparison with _snippets keeps the toolbar from being rebuilt when nothing about
// them has changed.
void ComposeScreen::refreshSnippets()
{
    // state() returns by value; binding the result to a const reference keeps that copy alive
    // until the end of the function.
    const ComposeState &s = state();
    const QString address = s.sender ? s.sender->account.email : QString();
    WritingSnippets snippets;
    try {
        // Watched rather than read, so a later edit of the signature or phrases calls refresh(). A
        // sender not chosen yet gives an empty address.
        snippets = _watcher->watch(writingSnippetsProvider(address));
    } catch (const std::exception &error) {
        // Signature and phrases are extras: an unreadable preference store leaves them out.
        qWarning("compose: no signature or phrases: %s", error.what());
    }
    auto shown = std::make_pair(snippets.signature, snippets.phrases);
    if (_snippets == shown)
        return;
    _snippets = std::move(shown);
    rebuildToolbar();
}

// The toolbar takes its actions when it is constructed, so a new signature, phrase list or AI
// state needs a new toolbar. It starts from a copy of _toolbarInputs, the part build() fixed, and
// adds the changing actions; those with nothing to offer stay unset.
void ComposeScreen::rebuildToolbar()
{
    QPointer<ComposeScreen> self(this);
    const auto insert = [self](const QString &text) {
        if (!self)
            return;
        insertSnippet(*self->_editor, text);
        self->_body->textEdit()->setFocus();
    };
    ComposeToolbar::Inputs inputs = _toolbarInputs;
    const QString signature = _snippets ? _snippets->first : QString();
    const QList<WritingSnippet> phrases = _snippets ? _snippets->second : QList<WritingSnippet>();
    if (!signature.isEmpty())
        inputs.signatureAction = [insert, signature] { insert(signature); };
    if (!phrases.isEmpty()) {
        inputs.phraseAction = [insert](const WritingSnippet &snippet) { insert(snippet.text); };
        inputs.phrases = phrases;
    }
    const bool ai = _ai && _ai->available();
    if (ai) {
        inputs.toneAction = [self](RewriteTone tone) {
            if (self && self->_ai)
                self->_ai->toneChosen(tone);
        };
        // A suggested reply needs something to answer, so this action is set just for a reply or
        // reply all whose source mail has text.
        if (incomingText())
            inputs.replySuggestionAction = [self] {
                if (self && self->_ai)
                    startDetached(self->_ai->suggestReply());
            };
    }
    // Lets refreshAi() see whether the toolbar on show still matches the availability of the AI.
    _toolbarAi = ai;
    // The old toolbar may be running the click that got here; it goes once the event is done.
    if (_toolbar) {
        _toolbar->hide();
        _toolbar->deleteLater();
        // Takes the old toolbar out of the scroll area, because setWidget() deletes the widget it
        // replaces at once, even in the middle of that toolbar's own click.
        _toolbarScroll->takeWidget();
    }
    _toolbar = new ComposeToolbar(inputs);
    _toolbarScroll->setWidget(_toolbar);
    _toolbarScroll->setFixedHeight(_toolbar->sizeHint().height() + 4);
}

void ComposeScreen::refreshAi()
{
    if (!_ai)
        return;
    ComposeAiContext context;
    try {
        // Watched, so turning AI on or off in the settings leads back here through refresh().
        context = _watcher->watch(composeAiProvider);
    } catch (...) {
        // A scope without the AI stores offers no AI; the check before sending keeps its default.
        context = {};
    }
    // Handed over even when the context is empty, so the actions do not go on with a service that
    // has since become unavailable.
    _ai->setAi(context.service, context.settings, context.available);
    const bool available = _ai->available();
    // This runs on each refresh, and a rebuild replaces the toolbar, so it is done just when
    // availability differs from what the toolbar was built with.
    if (_toolbarAi != available)
        rebuildToolbar();
    _slash->setAiAvailable(available);
    _body->floatingBar()->setRewriteVisible(available);
    const bool subjectAi = available && _ai->settings().subjectSuggestEnabled;
    _subjectAi->setVisible(subjectAi);
    // The button and the circle share one place: while a suggestion runs the circle stands in for
    // the button. Hiding _subjectAi above takes both away.
    _subjectAiButton->setVisible(!_ai->subjectRunning());
    _subjectAiButton->setEnabled(!state().busy);
    _subjectAiProgress->setVisible(_ai->subjectRunning());
}

// Gives the answered mail as plain text, or nothing for a new mail, a forward, a reply without its
// source mail or a body without text. The HTML goes through the editor's document form. U+FFFC
// stands there for embedded objects such as images and is removed, so a mail holding just a
// picture counts as having no text.
std::optional<QString> ComposeScreen::incomingText() const
{
    if ((_args.mode != ComposeMode::reply && _args.mode != ComposeMode::replyAll) || !_args.sourceMail)
        return std::nullopt;
    const QString base = _watcher->scope().read(ossBaseProvider(state().profileId));
    const QString html = ComposeHtml::originalBody(*_args.sourceMail, base);
    if (html.trimmed().isEmpty())
        return std::nullopt;
    const QString text = MailHtmlToDelta::convert(html).plainText().remove(QChar(0xFFFC)).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Copies one state into the widgets. It runs for each change, typing included, so it has to be
// cheap to repeat: snippets, warning and header compare with what they last showed before they do
// any work. drainNotice() comes last, as it may mark the page closed.
void ComposeScreen::onState(const ComposeState &s)
{
    if (!_built)
        return;
    // Without the comparison, each typed letter would come back through setText() and throw the
    // cursor to the end while the user edits the middle of the subject.
    if (_subject->text() != s.subject) {
        _subject->setText(s.subject);
        _subject->setCursorPosition(int(s.subject.size()));
    }
    _sender->setSender(s.sender, s.senderGroups, s.isChinese());
    refreshSnippets();
    _recipients->setState(s);
    _link->onState(s);
    publishDraftRow(s);
    refreshSaveProblem();
    refreshWarning(s);
    _problems->setVisible(!s.problems.isEmpty());
    _problemsText->setText(s.problems.join(u'\n'));
    // A reason that blocks sending takes the place of the quota text and turns the footer to the
    // error colour. With neither a reason nor a known quota the footer is hidden.
    const std::optional<QString> reason = s.sendDisabledReason();
    _footerError = bool(reason);
    _footer->setText(reason ? *reason : quotaLabel(s));
    KitTheme::bindColor(_footer, _footerError ? ColorRole::error : ColorRole::onSurfaceVariant);
    _footer->setVisible(!_footer->text().isEmpty());
    const bool internalOnly = s.quota.known && s.quota.internal;
    _footerInfo->setToolTip(internalOnly ? s.tr("Your quota only allows sending to internal mailboxes; external "
                                                "addresses will be rejected by the server",
                                                "这个角色的配额只允许发给站内邮箱，外部地址会被服务端拒绝")
                                         : QString());
    _footerInfo->setVisible(internalOnly);
    // isVisibleTo() tells whether the label would show if its row did. isVisible() is false while
    // the row is hidden, so a row once hidden would not come back for new footer text.
    _footerRow->setVisible(_footer->isVisibleTo(_footerRow) || internalOnly);
    _attachments->setAttachments(s.attachments, s.isChinese(), s.forwarded);
    // A busy state without progress still disables the buttons but leaves the page uncovered.
    const bool showProgress = s.busy && s.progress.has_value();
    if (showProgress)
        _progress->setProgress(s.progress);
    _scrim->setVisible(showProgress);
    if (showProgress) {
        placeOverlay();
        // Widgets made since the scrim was created, such as a rebuilt header, are stacked above it
        // until it is raised again.
        _scrim->raise();
    }
    rebuildHeader();
    refreshEnabled();
    drainNotice(s);
}

void ComposeScreen::placeOverlay()
{
    // The scrim is in no layout, so it is fitted by hand at each resize and before it is shown.
    // The first resize can arrive before build() has made it.
    if (_scrim)
        _scrim->setGeometry(rect());
}

// Asks the extensions once for each combination of dirty flag, draft id and sending profile.
// Further states with the same combination ask nothing, while a draft that goes from clean to
// dirty is asked about again.
void ComposeScreen::refreshWarning(const ComposeState &s)
{
    const qint64 draftId = s.draftId.value_or(0);
    // With no draft row the key is dropped too, so an answer still on its way fails the comparison
    // below and is ignored.
    if (draftId <= 0) {
        _warningKey.reset();
        _warningAnswer.reset();
        showWarning();
        return;
    }
    const QString profileId = s.sendingProfileId();
    if (profileId.isEmpty())
        return;
    const auto key = std::make_tuple(s.dirty, draftId, profileId);
    if (_warningKey == key)
        return;
    // Noted before the question is sent, so states arriving during the wait do not ask again. The
    // former answer stays on show until the new one is in.
    _warningKey = key;
    QPointer<ComposeScreen> self(this);
    // self and key are parameters so that they live in the coroutine frame; captures would go with
    // the temporary lambda at the first suspension.
    startDetached([](QPointer<ComposeScreen> self, std::tuple<bool, qint64, QString> key) -> QCoro::Task<void> {
        std::optional<QString> answer;
        try {
            auto ask = AppExtensionRegistry::instance().draftWarningFor(std::get<1>(key), std::get<2>(key));
            answer = co_await ask;
        } catch (...) {
            // A failed warning leaves the bar hidden.
        }
        // The key may have moved on during the wait. A late answer for a clean draft 7 must not
        // replace the one asked for since draft 7 became dirty.
        if (!self || self->_warningKey != key)
            co_return;
        self->_warningAnswer = answer;
        self->showWarning();
    }(self, key));
}

void ComposeScreen::showWarning()
{
    const QString text = _warningAnswer.value_or(QString()).trimmed();
    // Three things decide: a draft is being asked about, the trimmed answer has text, and this
    // draft's warning was not dismissed. Code that changes one of them calls showWarning()
    // afterwards.
    const bool shown = _warningKey && !text.isEmpty() && _dismissedWarningDraft != std::get<1>(*_warningKey);
    _warningLabel->setText(text);
    _warning->setVisible(shown);
}

void ComposeScreen::refreshSaveProblem()
{
    if (!_saveProblem || !_link)
        return;
    // The health of saving belongs to the link, not to the state. Both saveHealthChanged and
    // onState() therefore lead here, and the state just supplies the language of the text.
    const ComposeDraftSaver::Health health = _link->saveHealth();
    if (health.failing) {
        const ComposeState s = state();
        _saveProblemLabel->setText(
            health.diskFull ? s.tr("Couldn't save the draft: the disk is full. Your text stays on this page and is saved "
                                   "as soon as there is room.",
                                   "草稿没能保存：磁盘空间已满。内容仍保留在此页，有空间后会自动保存。")
                            : s.tr("Couldn't save the draft. Your text stays on this page and saving is retried "
                                   "automatically.",
                                   "草稿没能保存。内容仍保留在此页，会自动重试保存。"));
    }
    _saveProblem->setVisible(health.failing);
}

QString ComposeScreen::saveProblemText() const
{
    // isHidden() looks at the bar's own flag, so the text is reported even while the page itself
    // is not on screen.
    return _saveProblem && !_saveProblem->isHidden() ? _saveProblemLabel->text() : QString();
}

void ComposeScreen::publishDraftRow(const ComposeState &s)
{
    // A row the autosave made for a new page is the page in front, as a reopened draft is.
    const qint64 id = s.draftId.value_or(0);
    // Acts once for each new row. When the autosave of a new page makes row 12, the first state
    // with 12 publishes it and later ones stop at the last test. A page opened on an existing
    // draft stops at the first.
    if (_args.draftId > 0 || id <= 0 || id == _publishedDraftId)
        return;
    // Noted before the call, so a publish that throws is not tried again with each state, and the
    // destructor still clears the id.
    _publishedDraftId = id;
    try {
        _watcher->scope().read(activeComposeDraftIdProvider.notifier)->publish(id);
    } catch (...) {
    }
}

QString ComposeScreen::warningText() const
{
    return _warning && !_warning->isHidden() ? _warningLabel->text() : QString();
}

// A reply takes its subject as title as soon as there is one. A new mail and a forward keep their
// fixed wording whatever is typed.
QString ComposeScreen::title() const
{
    const ComposeState s = state();
    const QString subject = s.subject.trimmed();
    switch (_args.mode) {
    case ComposeMode::blank:
        break;
    case ComposeMode::reply:
        return subject.isEmpty() ? s.tr("Reply", "回复") : subject;
    case ComposeMode::replyAll:
        return subject.isEmpty() ? s.tr("Reply all", "全部回复") : subject;
    case ComposeMode::forward:
        return s.tr("Forward", "转发");
    }
    return s.tr("Compose", "写邮件");
}

QString ComposeScreen::footerText() const { return _footer && _footer->isVisibleTo(this) ? _footer->text() : QString(); }

// The header is made anew when a value in its key changes, and otherwise left alone so that
// buttons do not vanish under the pointer. A further value that decides which buttons appear, or
// their wording, has to join the key, or its change goes unnoticed.
void ComposeScreen::rebuildHeader()
{
    if (!_built)
        return;
    const ComposeState s = state();
    // Sending at once is offered as a separate action just when ordinary sending has a delay to
    // skip.
    const bool sendNow = _controller && _watcher->scope().read(composeServicesProvider)->sendDelay.count() > 0;
    // Polishing the whole text is offered with AI, unless the user turned it off.
    const bool polish = _ai && _ai->available() && _ai->settings().polishEnabled;
    // A compact English page with a draft row, no send delay and no polishing gives "1|1|0|0|0".
    // When the autosave makes the first row, the second part goes from 0 to 1 and the discard
    // button appears.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(_compact)
                            .arg(s.draftId.value_or(0) > 0)
                            .arg(sendNow)
                            .arg(s.isChinese())
                            .arg(polish);
    // The title follows the typed subject, so it is changed in place and kept out of the key;
    // otherwise each letter would rebuild the header.
    if (_title)
        _title->setText(title());
    if (key == _headerKey && _header)
        return;
    _headerKey = key;
    if (_header) {
        _column->removeWidget(_header);
        _header->hide();
        // Deleted later, as the change that led here may have started with a click on one of its
        // buttons.
        _header->deleteLater();
    }
    QPointer<ComposeScreen> self(this);
    auto *close = new IconButton(QStringLiteral("close"), s.tr("Close", "关闭"), ColorRole::onSurfaceVariant, 24);
    close->setObjectName(QStringLiteral("compose-close"));
    connect(close, &IconButton::clicked, this, [self] {
        if (self)
            startDetached(self->leave());
    });
    _closeButton = close;
    QList<QWidget *> actions;
    // This and the other optional buttons are set back to null first: the old ones go with the old
    // header, and refreshEnabled() takes null to mean that the action is not offered.
    _discardButton = nullptr;
    if (s.draftId.value_or(0) > 0) {
        auto *discard = new IconButton(QStringLiteral("delete"), s.tr("Discard", "放弃"), ColorRole::onSurfaceVariant, 24);
        discard->setObjectName(QStringLiteral("compose-discard"));
        connect(discard, &IconButton::clicked, this, [self] {
            if (self)
                startDetached(self->discard());
        });
        _discardButton = discard;
        actions << discard;
    }
    _polishButton = nullptr;
    if (polish) {
        auto *button = new IconButton(QStringLiteral("auto_fix_high"), s.tr("Polish the whole message", "润色全文"),
                                      ColorRole::onSurfaceVariant, 24);
        button->setObjectName(QStringLiteral("compose-polish"));
        connect(button, &IconButton::clicked, this, [self] {
            if (self && self->_ai)
                startDetached(self->_ai->polishAll());
        });
        _polishButton = button;
        actions << button;
    }
    _sendNowButton = nullptr;
    if (sendNow) {
        auto *now = new IconButton(QStringLiteral("bolt"), s.tr("Send now", "立即发送"), ColorRole::onSurfaceVariant, 24);
        now->setObjectName(QStringLiteral("compose-send-now"));
        connect(now, &IconButton::clicked, this, [self] {
            if (self)
                startDetached(self->send(true));
        });
        _sendNowButton = now;
        actions << now;
    }
    QAbstractButton *sendButton = nullptr;
    if (_compact) {
        sendButton = new IconButton(QStringLiteral("send"), s.tr("Send", "发送"), ColorRole::primary, 18);
    } else {
        sendButton = makeButton(ButtonVariant::filled, s.tr("Send", "发送"), QStringLiteral("send"));
    }
    sendButton->setObjectName(QStringLiteral("compose-send"));
    sendButton->setToolTip(withShortcutHint(s.tr("Send", "发送"), MailIntent::send));
    connect(sendButton, &QAbstractButton::clicked, this, [self] {
        if (self)
            startDetached(self->send(false));
    });
    _sendButton = sendButton;
    actions << sendButton;

    _title = new ElidedLabel(title());
    _title->setObjectName(QStringLiteral("compose-title"));
    applyTextStyle(_title, TextStyle::titleMedium, 600);
    if (_compact) {
        _header = new QWidget(this);
        auto *row = new QHBoxLayout(_header);
        row->setContentsMargins(4, 4, 8, 4);
        row->addWidget(close);
        row->addWidget(_title, 1);
        for (QWidget *action : actions)
            row->addWidget(action);
    } else {
        QList<QWidget *> paneActions{close};
        paneActions << actions;
        _header = new PaneHeader(_title, paneActions, this);
    }
    _header->setObjectName(QStringLiteral("compose-header"));
    // Inserted at index 0, because the rows are already in the column when the header is made or
    // replaced.
    _column->insertWidget(0, _header);
    _header->show();
}

// Close is also held while leave() is at work; the others go by the busy state. Both send buttons
// further need a state that names no reason against sending. A missing close button means the
// header is not made yet.
void ComposeScreen::refreshEnabled()
{
    if (!_built || !_closeButton)
        return;
    const ComposeState s = state();
    const bool canSend = !s.busy && !s.sendDisabledReason();
    _closeButton->setEnabled(!s.busy && !_leaving);
    if (_discardButton)
        _discardButton->setEnabled(!s.busy);
    if (_polishButton)
        _polishButton->setEnabled(!s.busy);
    if (_sendNowButton)
        _sendNowButton->setEnabled(canSend);
    _sendButton->setEnabled(canSend);
}

void ComposeScreen::message(const QString &text, bool error, int durationMs)
{
    // A page that is in no message area drops the text without a sign.
    if (MessageArea *area = MessageArea::of(this)) {
        MessageBarRequest request;
        request.text = text;
        request.error = error;
        request.durationMs = durationMs;
        area->show(request);
    }
}

// Shows a notice once. It stays in the state until consumeNotice() runs on the next turn, so
// states in between carry it again, and _lastNotice filters those. A state without a notice resets
// the filter, so the same text can be told again after a second attempt.
void ComposeScreen::drainNotice(const ComposeState &s)
{
    if (!s.notice) {
        _lastNotice.reset();
        return;
    }
    if (_lastNotice == s.notice)
        return;
    _lastNotice = s.notice;
    const QString text = *s.notice;
    const bool error = s.noticeIsError;
    // A notice that is no error means the page has done its work. The saver is stopped and _closed
    // set at once, not in the deferred part, so a click or shortcut in between cannot send a
    // second time.
    if (!error) {
        _link->abandonSaver();
        _closed = true;
    }
    QPointer<ComposeScreen> self(this);
    // Left to the next turn because this is called from a state listener, while the lines below
    // change the state again and may delete the page.
    QTimer::singleShot(0, this, [self, text, error] {
        if (!self)
            return;
        self->_controller->consumeNotice();
        // The message area belongs to the window and outlives the page.
        QPointer<MessageArea> area = MessageArea::of(self);
        // goBack() may delete the page, so what follows uses just the captured text and the
        // message area fetched beforehand. A page that is not visible does not navigate, as that
        // would pull the user away from another screen.
        if (!error && self->isVisible())
            self->goBack();
        if (area) {
            area->hideCurrent();
            MessageBarRequest request;
            request.text = text;
            request.error = error;
            request.durationMs = error ? 8000 : 3000;
            area->show(request);
        }
    });
}

// Falls back to the drafts list when no place was given, and also when the place is a compose
// page: going to "/compose?draft=5" would open an editor right after closing one.
QString ComposeScreen::backTarget() const
{
    if (!_returnLocation || _returnLocation->isEmpty())
        return Routes::drafts;
    if (Location::parse(*_returnLocation).path == Routes::compose)
        return Routes::drafts;
    return *_returnLocation;
}

void ComposeScreen::goBack()
{
    const ScreenNavigation navigation = _navigation; // navigating may delete the page
    navigation.goTo(backTarget());
}

// Tells the extensions which draft was closed, without making the caller wait. State, ids and dao
// are taken from the page up front, because the page may be gone before the coroutine ends. A
// missing row or a failed read still notifies, just without a uid.
void ComposeScreen::notifyComposeClosed()
{
    const ComposeState s = state();
    qint64 draftId = s.draftId.value_or(0);
    // A draft made while writing has its id in the state; a page opened on a draft can fall back
    // to the id it was opened with.
    if (draftId < 1)
        draftId = _args.draftId;
    const QString profileId = s.sendingProfileId();
    const auto dao = _watcher->scope().read(composeServicesProvider)->dao;
    startDetached([](qint64 draftId, QString profileId, std::shared_ptr<LocalDao> dao) -> QCoro::Task<void> {
        std::optional<QString> uid;
        if (draftId >= 1 && dao) {
            try {
                auto find = dao->findDraft(draftId);
                const std::optional<DbDraft> row = co_await find;
                if (row && !row->uid.isEmpty())
                    uid = row->uid;
            } catch (...) {
                DebugLog::write(QStringLiteral("读取草稿 ") + QString::number(draftId) + QStringLiteral(" 的 uid 失败：")
                                + describeCurrentError());
            }
        }
        auto notify = AppExtensionRegistry::instance().notifyComposeClosed(
            uid, profileId.isEmpty() ? std::nullopt : std::optional<QString>(profileId));
        co_await notify;
    }(draftId, profileId, dao));
}

void ComposeScreen::sendFromShortcut()
{
    // A shortcut is not held back by a disabled send button, so the state is asked here before a
    // send is started.
    if (_built && state().canSendNow() && !_closed)
        startDetached(send(false));
}

// Everything that can stop a send without the network comes first: forwarded files, a recipient
// still being typed, and the page's own problems. Then follow the check that may ask the user and
// the settling of the autosave, and the send itself comes last. A return on the way leaves the
// page open with its text. immediately chooses sendImmediately() over send().
QCoro::Task<void> ComposeScreen::send(bool immediately)
{
    if (!_built || _closed)
        co_return;
    // The forwarded mail's files go with it or not at all: Send waits until they are attached
    // (or removed), before the check that reads the page.
    if (_controller->holdForForwardedAttachments())
        co_return;
    // A mail that cannot go as it is (attachments over the limit, no recipient) says so now,
    // not after the check before sending called it fine.
    _controller->commitRecipientInput();
    _link->flushBody();
    if (_controller->showSendProblems())
        co_return;
    QPointer<ComposeScreen> self(this);
    auto check = _ai->maybePreflight();
    const bool go = co_await check;
    // Tested after the wait for the check, as after the later one: by then the page may have been
    // deleted, left or already sent.
    if (!self || !go || self->_closed)
        co_return;
    auto controller = _controller;
    // Recipients and body are taken in a second time, since the user can go on typing while the
    // check runs.
    controller->commitRecipientInput();
    _link->flushBody();
    // A draft row the autosave is making or writing is settled first, so the send works on
    // that row and never leaves a second one behind.
    _link->onState(controller->state());
    auto settle = _link->flushSaver();
    co_await settle;
    if (!self || self->_closed)
        co_return;
    // No result is read here. The outcome comes back through the state, where drainNotice() turns
    // its notice into a message and, on success, into leaving the page.
    auto run = immediately ? controller->sendImmediately() : controller->send();
    co_await run;
}

// There are two ways out. With the saver on, the draft is flushed and the page closed, with a
// question if something could not be written; with it off, saveDraftOnExit() takes care of the
// draft. Both then tell the extensions and go back.
QCoro::Task<void> ComposeScreen::leave()
{
    if (!_built || _leaving)
        co_return;
    QPointer<ComposeScreen> self(this);
    // Set before the first wait, so a second Escape during a slow save does not start another
    // exit. It is taken back just when the user chooses to stay.
    _leaving = true;
    refreshEnabled();
    _link->flushBody();
    auto controller = _controller;
    if (_link->saverEnabled()) {
        // The body was flushed a moment ago, so the newest state is handed to the link by hand;
        // the flush then works with the text as it stands now.
        _link->onState(controller->state());
        auto flush = _link->flushSaver();
        co_await flush;
        if (!self)
            co_return;
        if (self->_link->hasUnsaved()) {
            // Leaving now would lose what could not be written: the user decides.
            const ComposeState s = controller->state();
            QuestionRequest request;
            request.text = s.tr("The draft couldn't be saved (see the notice above). Leave anyway? What isn't saved "
                                "will be lost.",
                                "草稿没能保存（见上方提示）。仍然离开吗？没保存的内容会丢失。");
            request.confirmLabel = s.tr("Leave", "离开");
            request.cancelLabel = s.tr("Stay", "留下");
            request.destructive = true;
            auto ask = QuestionDialog::ask(self, request);
            const bool go = co_await ask;
            if (!self)
                co_return;
            if (!go) {
                self->_leaving = false;
                self->refreshEnabled();
                co_return;
            }
        }
        auto close = controller->closeComposePage();
        co_await close;
        if (self)
            self->_link->abandonSaver();
    } else {
        auto save = controller->saveDraftOnExit();
        co_await save;
    }
    if (!self)
        co_return;
    // Comes before goBack(), since it still reads the page's state and navigating may delete the
    // page.
    notifyComposeClosed();
    _closed = true;
    goBack();
}

QCoro::Task<void> ComposeScreen::discard()
{
    if (!_built || _closed)
        co_return;
    QPointer<ComposeScreen> self(this);
    const ComposeState s = state();
    QuestionRequest request;
    request.text = s.tr("Discard this draft? Its contents will be lost.", "丢弃这封草稿？内容会一起丢掉。");
    request.confirmLabel = s.tr("Discard", "放弃");
    request.cancelLabel = s.tr("Cancel", "取消");
    request.destructive = true;
    auto ask = QuestionDialog::ask(this, request);
    const bool yes = co_await ask;
    if (!yes || !self)
        co_return;
    // The saver is stopped before the draft is removed. An autosave still waiting could otherwise
    // write the row again after its removal.
    _link->abandonSaver();
    auto controller = _controller;
    auto remove = controller->discardDraft();
    co_await remove;
    if (!self)
        co_return;
    _closed = true;
    goBack();
}

// Images go into the body and other files become attachments. Images are read one at a time, and
// one that is refused does not keep the rest out.
QCoro::Task<void> ComposeScreen::dropFiles(MailDrop drop)
{
    if (!_built || drop.paths.isEmpty())
        co_return;
    QPointer<ComposeScreen> self(this);
    QList<DroppedItem> items;
    for (const QString &path : drop.paths)
        items << DroppedItem::ofPath(path);
    const bool zh = this->zh();
    if (DropClassifier::hasIgnoredDirectories(items))
        message(zh ? QStringLiteral("文件夹不能当附件") : QStringLiteral("Folders can't be attached"), false);
    std::optional<ImageFileRefusal> refused;
    for (const DroppedItem &item : DropClassifier::images(items)) {
        // Counted anew for each image, because those inserted earlier in the same drop count
        // towards the limit too.
        const int count = ImageInsert::countInlineImages(_editor->document());
        auto load = readBodyImage(item.path, count);
        const ImageFileRead read = co_await load;
        if (!self)
            co_return;
        if (!read.dataUri) {
            if (!refused)
                refused = read.refusal;
            continue;
        }
        // Worked out after the read, as the text may have changed meanwhile. The caret stays
        // before the last character: with length 10, a drop at 25 lands at 9. Without a drop
        // position the cursor is used, and a length of 0 gives 0.
        const int last = std::max(0, _editor->length() - 1);
        const int caret = std::clamp(drop.offset.value_or(_editor->selection().extent), 0, last);
        _editor->setSelection(caret, caret);
        ImageInsert::insertDataImage(*_editor, read.bytes, *read.dataUri, count);
    }
    // Refused images are told once per drop.
    if (refused)
        message(imageRefusalText(*refused, zh), true);
    QStringList attachmentPaths;
    for (const DroppedItem &item : DropClassifier::attachments(items))
        attachmentPaths << item.path;
    const QList<SendAttachment> attachments = ComposeAttachments::fromPaths(attachmentPaths);
    if (!attachments.isEmpty())
        _controller->addAttachments(attachments);
}

// The dialog lets several files be chosen, but just the first is put into the body.
QCoro::Task<void> ComposeScreen::pickImage()
{
    if (!_built)
        co_return;
    QPointer<ComposeScreen> self(this);
    const auto pickers = _watcher->scope().read(composePickersProvider);
    const bool zh = this->zh();
    QStringList paths;
    try {
        auto pick = pickers->pickFiles(this, zh ? QStringLiteral("附件") : QStringLiteral("Attachments"), true);
        paths = co_await pick;
    } catch (const std::exception &e) {
        if (self)
            self->message(userMessageOf(e), true);
        co_return;
    }
    if (!self || paths.isEmpty() || paths.first().isEmpty())
        co_return;
    // Counted when the dialog has closed, since images may have been added or removed while it was
    // open.
    const int count = ImageInsert::countInlineImages(_editor->document());
    auto load = readBodyImage(paths.first(), count);
    const ImageFileRead read = co_await load;
    if (!self)
        co_return;
    if (!read.dataUri) {
        // A failed read that names no reason is reported as an unreadable file.
        message(imageRefusalText(read.refusal.value_or(ImageFileRefusal::unreadable), zh), true);
        co_return;
    }
    ImageInsert::insertDataImage(*_editor, read.bytes, *read.dataUri, count);
}

// The same course as pickImage(), but without the image filter and with the whole list of chosen
// paths handed on. A cancelled dialog gives an empty list and ends here without a message.
QCoro::Task<void> ComposeScreen::pickAttachments()
{
    if (!_built)
        co_return;
    QPointer<ComposeScreen> self(this);
    const auto pickers = _watcher->scope().read(composePickersProvider);
    QStringList paths;
    try {
        auto pick = pickers->pickFiles(this, zh() ? QStringLiteral("附件") : QStringLiteral("Attachments"), false);
        paths = co_await pick;
    } catch (const std::exception &e) {
        if (self)
            self->message(userMessageOf(e), true);
        co_return;
    }
    if (!self || paths.isEmpty())
        co_return;
    const QList<SendAttachment> attachments = attachmentsOfPaths(paths);
    if (!attachments.isEmpty())
        _controller->addAttachments(attachments);
}

// An image on the clipboard goes before HTML. It is encoded as PNG first, so the size limit is
// applied to the PNG bytes and not to the file it came from. If encoding yields no bytes, the HTML
// paste gets its turn and its result is returned.
QCoro::Task<bool> ComposeScreen::onClipboardPaste()
{
    const QImage image = QGuiApplication::clipboard()->image();
    if (!image.isNull()) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        if (!bytes.isEmpty()) {
            insertPastedImage(bytes);
            co_return true;
        }
    }
    auto paste = MailPasteHandler::handleHtmlPaste(QPointer<DeltaController>(_editor.get()), *_clipboard);
    co_return co_await paste;
}

// Returns true for a refused image as well: the paste counts as dealt with once the user has been
// told why.
bool ComposeScreen::insertPastedImage(const QByteArray &bytes)
{
    const int count = ImageInsert::countInlineImages(_editor->document());
    switch (ImageInsert::canInsert(bytes.size(), count)) {
    case ImageInsertDecision::ok:
        ImageInsert::insertDataImage(*_editor, bytes.size(), ImageInsert::toDataUri(bytes), count);
        break;
    case ImageInsertDecision::tooLarge:
        message(imageRefusalText(ImageFileRefusal::tooLarge, zh()), true);
        break;
    case ImageInsertDecision::tooMany:
        message(imageRefusalText(ImageFileRefusal::tooMany, zh()), true);
        break;
    }
    return true;
}

// emptyTable() takes the columns first, the reverse of the parameters here; swapped, a 2 by 5
// table would come out as 5 by 2.
void ComposeScreen::insertTable(int rows, int columns)
{
    const MailTableModel table = emptyTable(columns, rows);
    const DeltaController::Selection selection = _editor->selection();
    const int last = std::max(0, _editor->length() - 1);
    const int offset = std::clamp(selection.extent, 0, last);
    // The result may differ from offset, so the table goes where at() says and not at the cursor
    // as read above.
    const int at = EmbedLineBreak::at(*_editor, offset);
    _editor->replaceEmbed(at, 0, QStringLiteral("x-email-table"), QJsonValue(TableHtmlCodec::encode(table)));
}

void ComposeScreen::onImageTap(int position)
{
    const QList<int> offsets = imageOffsets(_editor->document());
    if (offsets.isEmpty())
        return;
    int target = position;
    // The position tapped need not be that of an image; the image nearest to the cursor is then
    // taken. With images at 4 and 20 and the cursor at 15, the distances are 11 and 5, so 20 is
    // chosen. The test is strict, so on a tie the one listed first stays.
    if (!offsets.contains(position)) {
        const int caret = std::clamp(_editor->selection().base, 0, _editor->length());
        target = offsets.first();
        for (int offset : offsets) {
            if (std::abs(offset - caret) < std::abs(target - caret))
                target = offset;
        }
    }
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("compose-image-actions"));
    auto *column = new QVBoxLayout(content);
    // Shared by the button handlers and the coroutine below, which both outlive this function. It
    // keeps its default value when the sheet is closed without a choice, and then nothing is
    // changed.
    auto answer = std::make_shared<QString>();
    BottomSheet *sheet = nullptr;
    const QList<std::tuple<QString, QString, QString>> entries = {
        {QStringLiteral("format_align_left"), QStringLiteral("左对齐"), QStringLiteral("left")},
        {QStringLiteral("format_align_center"), QStringLiteral("居中"), QStringLiteral("center")},
        {QStringLiteral("format_align_right"), QStringLiteral("右对齐"), QStringLiteral("right")},
        {QStringLiteral("image"), QStringLiteral("换图…"), QStringLiteral("replace")}};
    QList<QPushButton *> buttons;
    for (const auto &[icon, label, value] : entries) {
        if (value == u"replace")
            column->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, content));
        auto *button = makeButton(ButtonVariant::text, label, icon, content);
        button->setObjectName(QStringLiteral("image-action-") + value);
        column->addWidget(button);
        buttons << button;
    }
    sheet = BottomSheet::open(this, content, 0.5);
    QPointer<BottomSheet> guard(sheet);
    for (int i = 0; i < buttons.size(); ++i) {
        const QString value = std::get<2>(entries.at(i));
        // The choice is stored before dismiss(), because the waiting coroutine reads it as soon as
        // the sheet has closed.
        connect(buttons.at(i), &QPushButton::clicked, content, [guard, answer, value] {
            *answer = value;
            if (guard)
                guard->dismiss();
        });
    }
    QPointer<ComposeScreen> self(this);
    startDetached([](QPointer<ComposeScreen> self, QPointer<BottomSheet> sheet, std::shared_ptr<QString> answer,
                     int target) -> QCoro::Task<void> {
        auto closed = BottomSheet::closedOf(sheet);
        co_await closed;
        if (!self)
            co_return;
        if (*answer == u"left" || *answer == u"center" || *answer == u"right") {
            setImageAlign(*self->_editor, target, *answer);
        } else if (*answer == u"replace") {
            const auto pickers = self->_watcher->scope().read(composePickersProvider);
            auto pick = pickers->pickFiles(self, self->zh() ? QStringLiteral("附件") : QStringLiteral("Attachments"), true);
            const QStringList paths = co_await pick;
            if (!self || paths.isEmpty())
                co_return;
            // Passes 0 as the count of images: the new one takes the place of another, so a body
            // already at its limit can still have an image replaced.
            auto load = readBodyImage(paths.first(), 0);
            const ImageFileRead read = co_await load;
            if (!self)
                co_return;
            if (read.dataUri)
                replaceImage(*self->_editor, target, *read.dataUri);
            else
                self->message(imageRefusalText(read.refusal.value_or(ImageFileRefusal::unreadable), self->zh()), true);
        }
        // Reached after an alignment, a replacement, a refused file or no choice at all, so typing
        // can go on in the body. Cancelling the file dialog returns earlier and skips it.
        if (self && self->_body)
            self->_body->textEdit()->setFocus();
    }(self, guard, answer, target));
}
