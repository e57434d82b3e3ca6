/*
 * Builds the mail body widget and turns drags over it into insertions. The constructor binds a
 * frameless text edit to the caller's controller, registers renderers for image and table embeds,
 * then adds a hidden overlay and the format bar. An event filter on the edit's viewport sorts
 * drops: local files go to the page's drop action with an offset, while plain text goes straight
 * into the document through the controller. The hover flag changes only in setHovering, which
 * shows or hides the overlay with it.
 */
#include "features/compose/editor/ui/mail_quill_editor.h"

#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/editor_toolbar.h"
#include "features/compose/editor/ui/mail_image_embed.h"
#include "features/compose/table/ui/table_block.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/theme_colors.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>

std::unique_ptr<DeltaController> mailQuillController(const Delta &document, DeltaTextEdit::PasteHook pasteHook)
{
    auto controller = std::make_unique<DeltaController>(document);
    // The hook is installed before the controller is handed out, so no paste can run without it.
    controller->setPasteHook(std::move(pasteHook));
    return controller;
}

MailQuillEditor::MailQuillEditor(Inputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("mail-quill-editor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The controller is a raw pointer that this class never deletes but dereferences on a text
    // drop, so the caller must pass one and keep it alive as long as the widget.
    _edit = new DeltaTextEdit(_inputs.controller, this);
    _edit->setObjectName(QStringLiteral("compose-body"));
    _edit->setPlaceholderText(_inputs.placeholder);
    _edit->setFrameShape(QFrame::NoFrame);
    _edit->setContentInset(_inputs.inset);
    _edit->setKeyHook(_inputs.keyAction);
    // In a scroll area the viewport receives the drag events, so a filter on the edit itself would
    // miss them.
    _edit->viewport()->installEventFilter(this);
    layout->addWidget(_edit);
    // Text inputs are see-through; over a theme pack's translucent page the body being written
    // gets the page colour at full strength, so the backdrop never shows through the text. The
    // input alone is restyled: a style sheet of its own would re-polish everything in the body.
    KitTheme::watch(_edit, [edit = _edit](const ThemeData &theme) {
        KitStyleSheets::setInputOpaque(edit, theme.components().pageOpacity < 1);
    });

    // The options are filled by position, so this order must follow the member order of
    // MailImageRenderer::Options.
    _images = std::make_shared<MailImageRenderer>(MailImageRenderer::Options{
        _inputs.imageCache, _inputs.allowedHosts, _inputs.autoLoadImages, _inputs.cidImages, _inputs.imageTap});
    _edit->setEmbedRenderer(QStringLiteral("image"), _images);
    _tables = std::make_shared<MailTableEmbedBuilder>(_edit);
    // The key is the embed type stored in the document; the HTML export matches the same "image"
    // and "x-email-table" names.
    _edit->setEmbedRenderer(QStringLiteral("x-email-table"), _tables);

    // While files are dragged over the body: a tint with a border and, in its middle, a pill
    // holding a download icon and the hint.
    _overlay = new QFrame(this);
    _overlay->setObjectName(QStringLiteral("mail-drop-overlay"));
    // Lookup of the widget under the pointer skips the overlay, so drag events keep reaching the
    // viewport while the overlay covers it.
    _overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *pill = new QFrame(_overlay);
    pill->setObjectName(QStringLiteral("mail-drop-pill"));
    auto *pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(12, 8, 14, 8);
    pillRow->setSpacing(8);
    pillRow->addWidget(new IconView(QStringLiteral("download"), 20, ColorRole::primary, pill));
    auto *hint = new QLabel(QStringLiteral("松手，图片会插进正文"), pill);
    hint->setObjectName(QStringLiteral("mail-drop-hint"));
    pillRow->addWidget(hint);
    auto *centre = new QGridLayout(_overlay);
    centre->addWidget(pill, 0, 0, Qt::AlignCenter);
    KitTheme::watch(_overlay, [overlay = _overlay](const ThemeData &theme) {
        QColor tint = theme.color(ColorRole::primaryContainer);
        tint.setAlphaF(0.18);
        // HexArgb keeps the tint's alpha of 0.18; the default name format has no alpha and would
        // paint a solid sheet over the text.
        overlay->setStyleSheet(QStringLiteral("QFrame#mail-drop-overlay { background: %1; border: 2px solid %2; }"
                                              "QFrame#mail-drop-pill { background: %3; border: none; border-radius: 8px; }"
                                              "QLabel#mail-drop-hint { color: %4; }")
                                   .arg(tint.name(QColor::HexArgb), cssColor(theme.color(ColorRole::primary)),
                                        cssColor(theme.color(ColorRole::surface)), cssColor(theme.color(ColorRole::onSurface))));
    });
    _overlay->hide();
    _bar = new EditorToolbar(_edit, this, _inputs.rewriteAction);
}

void MailQuillEditor::setHovering(bool hovering)
{
    // DragMove calls this again and again, so an unchanged state returns before touching the
    // overlay.
    if (_hovering == hovering)
        return;
    _hovering = hovering;
    // The overlay sits in no layout, so it takes the widget's current rectangle whenever the state
    // flips.
    _overlay->setGeometry(rect());
    _overlay->setVisible(hovering);
    if (hovering)
        _overlay->raise();
}

// Returning true keeps the edit's own drag handling from running as well; other events pass
// through untouched.
bool MailQuillEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _edit->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Enter and move events both derive from QDropEvent, so one cast serves both cases.
            auto *drag = static_cast<QDropEvent *>(event);
            if (!_inputs.dropEnabled || !drag->mimeData()->hasUrls()) {
                // A drag that cannot deliver files is accepted only when it carries text, and it
                // does not raise the overlay.
                drag->setAccepted(drag->mimeData()->hasText());
                return true;
            }
            drag->acceptProposedAction();
            setHovering(true);
            return true;
        }
        case QEvent::DragLeave:
            setHovering(false);
            return true;
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // A drop is not followed by a DragLeave, so the overlay has to be hidden here or it
            // would stay up.
            setHovering(false);
            // The offset is empty when the edit finds no position there. Text needs one to be
            // inserted; files are passed on without it and the drop action decides.
            const std::optional<int> offset = _edit->offsetAt(drop->position().toPoint());
            if (!drop->mimeData()->hasUrls()) {
                // Dropped text goes in as plain text at the drop point.
                const QString text = drop->mimeData()->text();
                if (!text.isEmpty() && offset) {
                    _inputs.controller->replaceText(*offset, 0, text);
                    drop->acceptProposedAction();
                }
                return true;
            }
            if (!_inputs.dropEnabled)
                return true;
            MailDrop details;
            for (const QUrl &url : drop->mimeData()->urls()) {
                // Web addresses are skipped: a drop of one local picture and one https link yields
                // a single path, and a drop of links alone never calls the action.
                if (url.isLocalFile())
                    details.paths.append(url.toLocalFile());
            }
            details.offset = offset;
            drop->acceptProposedAction();
            if (_inputs.dropAction && !details.paths.isEmpty())
                _inputs.dropAction(details);
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
