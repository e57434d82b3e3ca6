#pragma once

#include "features/compose/editor/delta.h"
#include "features/compose/editor/ui/delta_text_edit.h"

#include <QCoro/QCoroTask>
#include <QMargins>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DeltaController;
class MailImageRenderer;
class MailTableEmbedBuilder;
class QFrame;
class QLabel;

// The compose page's editor controller: a controller on a document whose every paste runs
// the page's paste hook first (a clipboard image, clipboard HTML), else pastes plain text.
std::unique_ptr<DeltaController> mailQuillController(const Delta &document, DeltaTextEdit::PasteHook pasteHook);

// Files dropped on the editor: their local paths and the document offset under the drop.
struct MailDrop {
    QStringList paths;
    std::optional<int> offset;
};

// The body editor of the compose page: the view over a controller with the image renderer
// (remote images under the reading view's policy), the table blocks edited cell by cell, the
// unknown-embed fallback, placeholder and inset, the page's key action, the floating format bar over a selection, and a drop zone
// for files ("松手，图片会插进正文").
class MailQuillEditor : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        DeltaController *controller = nullptr;
        QString placeholder;
        QMargins inset{16, 12, 16, 12};
        // Remote-content policy inputs and the answered mail's images by content id.
        class MailImageCache *imageCache = nullptr;
        QStringList allowedHosts;
        bool autoLoadImages = false;
        QHash<QString, QByteArray> cidImages;
        std::function<void(int position)> imageTap;
        std::function<QCoro::Task<>(MailDrop)> dropAction;
        bool dropEnabled = true;
        DeltaTextEdit::KeyHook keyAction;
        // The floating bar's AI button; absent without the AI assistant.
        std::function<void()> rewriteAction;
    };

    explicit MailQuillEditor(Inputs inputs, QWidget *parent = nullptr);

    DeltaTextEdit *textEdit() const { return _edit; }
    class EditorToolbar *floatingBar() const { return _bar; }
    // The table cells laid over the document's tables.
    MailTableEmbedBuilder *tableBuilder() const { return _tables.get(); }
    DeltaController *controller() const { return _inputs.controller; }
    void setDropEnabled(bool enabled) { _inputs.dropEnabled = enabled; }
    bool isHovering() const { return _hovering; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovering(bool hovering);

    Inputs _inputs;
    DeltaTextEdit *_edit = nullptr;
    QFrame *_overlay = nullptr;
    class EditorToolbar *_bar = nullptr;
    std::shared_ptr<MailImageRenderer> _images;
    std::shared_ptr<MailTableEmbedBuilder> _tables;
    bool _hovering = false;
};
