/*
 * Shows the controller's text document in a QTextEdit and keeps the cursors of both in step, with
 * _syncing stopping an update from bouncing back. Embeds are inline objects: the document layout
 * asks DeltaEmbedObjectHandler for their size and painting, and it passes the question to the
 * renderer registered for the embed's type or to a fallback. Pasted text and the Return key are
 * written through the controller's replaceText rather than by QTextEdit. The view also survives
 * its controller, so methods that can run afterwards check _controller first.
 */
#include "features/compose/editor/ui/delta_text_edit.h"

#include "core/text/gated_text_document.h"
#include "features/compose/editor/delta_controller.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextObjectInterface>

namespace {

// Shown for embed types that no renderer claims: a help icon and "不支持的内容".
class UnknownEmbedRenderer : public EmbedRenderer {
public:
    static inline const QString label = QStringLiteral("不支持的内容");

    QSizeF size(const DeltaOp &, qreal availableWidth) const override
    {
        QFont font;
        font.setPixelSize(12);
        // The sum must agree with paint(): text starts at 22, which is 2 of margin, 16 of icon and
        // 4 of gap, and leaves 6 on the right, 28 beside the label in all. The pixel size of 12 is
        // likewise repeated there.
        const qreal width = 16 + 4 + QFontMetricsF(font).horizontalAdvance(label) + 8;
        return {std::min<qreal>(width, availableWidth), 24};
    }
    void paint(QPainter *painter, const QRectF &rect, const DeltaOp &) const override
    {
        const QColor color = KitTheme::theme().color(ColorRole::onSurfaceVariant);
        // The painter belongs to the layout, which goes on drawing with it, so the font and pen
        // changed here have to be restored.
        painter->save();
        const QRectF icon(rect.left() + 2, rect.center().y() - 8, 16, 16);
        painter->drawPixmap(icon.topLeft(), Icons::pixmap(QStringLiteral("help_outline"), 16, color,
                                                          painter->device() ? painter->device()->devicePixelRatioF() : 1.0));
        QFont font = painter->font();
        font.setPixelSize(12);
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(rect.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, label);
        painter->restore();
    }
    QString plainText(const DeltaOp &) const override { return QStringLiteral("[不支持的内容]"); }
};

} // namespace

// Hands the layout's questions about embed objects to the view's renderers.
class DeltaEmbedObjectHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // Being a child of the view, the handler is deleted with it; the layout must be told to drop
    // it before that.
    explicit DeltaEmbedObjectHandler(DeltaTextEdit *view) : QObject(view), _view(view) {}

    QHash<QString, std::shared_ptr<EmbedRenderer>> renderers;
    std::shared_ptr<EmbedRenderer> fallback = std::make_shared<UnknownEmbedRenderer>();

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override
    {
        EmbedRenderer *embedRenderer = renderer(format);
        const qreal width = DeltaTextEdit::embedWidth(document);
        // A size the renderer already knows for this position spares decoding the embed's JSON on
        // each layout pass.
        if (const std::optional<QSizeF> known = embedRenderer->knownSizeAt(position, width))
            return *known;
        return embedRenderer->sizeAt(embedOf(format), position, width);
    }
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        renderer(format)->paint(painter, rect, embedOf(format));
    }

private:
    static DeltaOp embedOf(const QTextFormat &format)
    {
        QTextCharFormat charFormat = format.toCharFormat();
        // The controller reads embeds from a position; here the format itself is at hand.
        const QString type = charFormat.property(DeltaController::kEmbedType).toString();
        // The value is stored as the only element of a JSON array, so that a bare string or number
        // can be kept as a document: ["x"] gives "x". Text that does not parse gives an empty
        // array and so an empty string value.
        const QJsonArray wrapper = QJsonDocument::fromJson(charFormat.property(DeltaController::kEmbedValue).toString().toUtf8()).array();
        return DeltaOp::embed(type, wrapper.isEmpty() ? QJsonValue(QString()) : wrapper.at(0));
    }
    EmbedRenderer *renderer(const QTextFormat &format) const
    {
        const auto found = renderers.find(format.property(DeltaController::kEmbedType).toString());
        // A type registered with a null renderer falls back just like an unknown type.
        return found != renderers.end() && *found ? found->get() : fallback.get();
    }

    DeltaTextEdit *_view;
};

DeltaTextEdit::DeltaTextEdit(DeltaController *controller, QWidget *parent) : QTextEdit(parent), _controller(controller)
{
    setAcceptRichText(false);
    // The handler is registered on the layout of the current document, so the controller's
    // document must be set first. The cursor is then taken over before the signals are connected,
    // so that the view's initial position is not pushed over the controller's selection.
    setDocument(controller->textDocument());
    _embedHandler = new DeltaEmbedObjectHandler(this);
    document()->documentLayout()->registerHandler(DeltaController::kEmbedObjectType, _embedHandler);
    takeCursorFromController();
    connect(this, &QTextEdit::cursorPositionChanged, this, &DeltaTextEdit::pushCursorToController);
    connect(this, &QTextEdit::selectionChanged, this, &DeltaTextEdit::pushCursorToController);
    connect(controller, &DeltaController::selectionChanged, this, &DeltaTextEdit::takeCursorFromController);
    // A controller that goes first leaves the view on an empty document of its own.
    connect(controller, &QObject::destroyed, this, [this] {
        document()->documentLayout()->unregisterHandler(DeltaController::kEmbedObjectType, _embedHandler);
        // Left set for good: swapping the document moves the cursor, and neither that nor a later
        // move may reach the controller that is gone.
        _syncing = true;
        setDocument(new GatedTextDocument(this));
    });
}

DeltaTextEdit::~DeltaTextEdit()
{
    // With the controller still there, its document may outlive this view and must not keep a
    // pointer to the handler. Otherwise the destroyed handler above has already unregistered it.
    if (_controller)
        document()->documentLayout()->unregisterHandler(DeltaController::kEmbedObjectType, _embedHandler);
}

void DeltaTextEdit::setEmbedRenderer(const QString &type, std::shared_ptr<EmbedRenderer> renderer)
{
    // A renderer need not be a QObject, so the signal is looked up at run time and connected by
    // name. This has to happen before the shared pointer is moved into the map.
    if (auto *object = dynamic_cast<QObject *>(renderer.get());
        object && object->metaObject()->indexOfSignal("changed()") >= 0)
        connect(object, SIGNAL(changed()), this, SLOT(relayoutEmbeds()));
    _embedHandler->renderers.insert(type, std::move(renderer));
    relayoutEmbeds();
}

void DeltaTextEdit::relayoutEmbeds()
{
    // Marking the whole text dirty makes the layout ask for the embed sizes again; a repaint alone
    // would keep the old ones.
    document()->markContentsDirty(0, document()->characterCount());
    viewport()->update();
}

std::optional<std::pair<DeltaOp, int>> DeltaTextEdit::embedAt(const QPoint &viewportPoint) const
{
    // The layout works in document coordinates, so the scroll offsets are added to the viewport
    // point.
    const QPointF documentPoint = viewportPoint + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int position = document()->documentLayout()->hitTest(documentPoint, Qt::ExactHit);
    if (position < 0 || !_controller)
        return std::nullopt;
    // An object is hit at its own position or just after its middle.
    for (int candidate : {position, position - 1}) {
        if (const auto embed = _controller->embedAt(candidate)) {
            QTextCursor cursor(document());
            cursor.setPosition(candidate);
            const QRect caret = cursorRect(cursor);
            // The hit must also lie within the height of the caret at that embed, give or take 2
            // pixels: a caret from 100 to 123 accepts 98 to 125.
            if (viewportPoint.y() >= caret.top() - 2 && viewportPoint.y() <= caret.bottom() + 2)
                return std::make_pair(*embed, candidate);
        }
    }
    return std::nullopt;
}

qreal DeltaTextEdit::embedWidth(const QTextDocument *document)
{
    // A text width of 300 gives 296. A document with no width set reports -1 and gets the minimum
    // of 40.
    return std::max<qreal>(40, document->textWidth() - 4);
}

void DeltaTextEdit::setFallbackRenderer(std::shared_ptr<EmbedRenderer> renderer)
{
    // Null is ignored, which keeps the fallback non-null and lets rendererFor() return a usable
    // renderer for every type.
    if (renderer)
        _embedHandler->fallback = std::move(renderer);
}

EmbedRenderer *DeltaTextEdit::rendererFor(const QString &type) const
{
    const auto found = _embedHandler->renderers.find(type);
    return found != _embedHandler->renderers.end() && *found ? found->get() : _embedHandler->fallback.get();
}

void DeltaTextEdit::pushCursorToController()
{
    if (_syncing)
        return;
    // Adopting the cursor can make the controller emit selectionChanged, which would call
    // takeCursorFromController() in the middle of this update; the flag cuts that circle in both
    // directions.
    _syncing = true;
    _controller->adoptCursor(textCursor());
    _syncing = false;
}

void DeltaTextEdit::takeCursorFromController()
{
    if (_syncing)
        return;
    _syncing = true;
    setTextCursor(_controller->cursor());
    _syncing = false;
}

std::optional<int> DeltaTextEdit::offsetAt(const QPoint &viewportPoint) const
{
    if (!viewport()->isVisible() || document()->documentLayout()->documentSize().isEmpty())
        return std::nullopt;
    return cursorForPosition(viewportPoint).position();
}

bool DeltaTextEdit::canInsertFromMimeData(const QMimeData *source) const
{
    // Images and URLs are accepted without any text so that such a paste still reaches
    // insertFromMimeData(), where a paste hook can deal with it.
    return source && (source->hasText() || source->hasHtml() || source->hasImage() || source->hasUrls());
}

QString DeltaTextEdit::plainTextBetween(int start, int end) const
{
    if (!_controller)
        return {};
    QString text;
    int offset = 0;
    const Delta document = _controller->document();
    for (const DeltaOp &op : document.ops()) {
        // An embed takes up one offset, as in the document. For the ops "ab", embed, "cd" and the
        // range 1 to 4, the pieces are "b", the embed's plain text and "c"; the end is exclusive.
        const int length = op.isEmbed() ? 1 : int(op.insertText().size());
        const int from = std::max(start, offset);
        const int to = std::min(end, offset + length);
        if (from < to) {
            if (op.isEmbed())
                text += rendererFor(op.embedType())->plainText(op);
            else
                text += op.insertText().mid(from - offset, to - from);
        }
        offset += length;
        if (offset >= end)
            break;
    }
    return text;
}

QMimeData *DeltaTextEdit::createMimeDataFromSelection() const
{
    // The view's own copy fills its formats lazily and would write the text again; a plain
    // copy of it carries our text.
    std::unique_ptr<QMimeData> own(QTextEdit::createMimeDataFromSelection());
    if (!_controller)
        return own.release();
    auto *data = new QMimeData;
    if (own && own->hasHtml())
        data->setHtml(own->html());
    const auto s = _controller->selection();
    data->setText(plainTextBetween(std::min(s.start(), s.end()), std::max(s.start(), s.end())));
    return data;
}

void DeltaTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!_controller)
        return;
    // The text is copied out now because the mime data need not live until an asynchronous hook
    // has finished.
    const QString plain = source ? source->text() : QString();
    if (!_pasteHook && !_controller->pasteHook()) {
        insertPlainText(plain);
        emit pasteFinished();
        return;
    }
    runPaste(plain);
}

QCoro::Task<> DeltaTextEdit::runPaste(QString plainText)
{
    QPointer<DeltaTextEdit> self(this);
    // The view's own hook takes precedence over the controller's. The caller has made sure that
    // one of them is set.
    auto hook = _pasteHook ? _pasteHook() : _controller->pasteHook()();
    const bool handled = co_await hook;
    // View and controller can both disappear while the hook is awaited. A missing view ends the
    // paste without a signal; a missing controller only skips the insertion.
    if (!self)
        co_return;
    if (!handled && _controller)
        insertPlainText(plainText);
    emit pasteFinished();
}

void DeltaTextEdit::insertPlainText(const QString &text)
{
    if (text.isEmpty())
        return;
    QString normalized = text;
    // Pairs go first: replacing lone "\r" before them would turn "a\r\nb" into two line breaks.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // QTextDocument uses this character as the placeholder of an inline object, so pasted text
    // must not bring in one that has no embed behind it.
    normalized.remove(QChar::ObjectReplacementCharacter);
    const auto s = _controller->selection();
    _controller->replaceText(s.start(), s.end() - s.start(), normalized);
    ensureCursorVisible();
}

bool DeltaTextEdit::handleReturn(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // Shift and the keypad flag are allowed; with Ctrl, Alt or Meta held the key is left to
    // QTextEdit.
    if (!_controller || (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)))
        return false;
    const auto s = _controller->selection();
    const QTextBlock block = document()->findBlock(s.start());
    DeltaAttributes line = DeltaController::blockAttributes(block);
    // A block's length includes its separator, so 1 means an empty line. Return on an empty list
    // item ends the list there instead of adding another item.
    if (s.isCollapsed() && line.contains(u"list") && block.length() == 1) {
        _controller->formatText(s.start(), 0, QStringLiteral("list"), QJsonValue::Null);
        _controller->formatText(s.start(), 0, QStringLiteral("indent"), QJsonValue::Null);
        return true;
    }
    // Worked out before the replacement moves the block's bounds: a block at 10 holding "abc" has
    // length 4, so its line end is 13.
    const bool atLineEnd = s.end() == block.position() + block.length() - 1;
    _controller->replaceText(s.start(), s.end() - s.start(), QStringLiteral("\n"));
    // Return at the end of a heading starts a line without the header. The selection is read again
    // because the caret has moved to the new line.
    if (atLineEnd && line.contains(u"header"))
        _controller->formatText(_controller->selection().start(), 0, QStringLiteral("header"), QJsonValue::Null);
    ensureCursorVisible();
    return true;
}

void DeltaTextEdit::keyPressEvent(QKeyEvent *event)
{
    // The hook sees each key first and can claim it, even in a read-only view, where the Return
    // handling is skipped.
    if (_keyHook && _keyHook(event)) {
        event->accept();
        return;
    }
    if (!isReadOnly() && handleReturn(event)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void DeltaTextEdit::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::RightButton) {
        _lastSecondaryPress = event->globalPosition().toPoint();
        if (const auto offset = _controller ? offsetAt(event->position().toPoint()) : std::nullopt) {
            const auto s = _controller->selection();
            // A right click inside the selection keeps it, so the menu can act on it; elsewhere
            // the caret moves to the click. The end is exclusive: with 3 to 7 selected, offset 7
            // counts as outside.
            const bool inside = !s.isCollapsed() && *offset >= s.start() && *offset < s.end();
            if (!inside)
                _controller->setSelection(*offset, *offset);
        }
        event->accept();
        return;
    }
    // Forgotten on any other press, so that a menu opened later from the keyboard does not appear
    // at an old click position.
    _lastSecondaryPress.reset();
    if (event->button() == Qt::LeftButton) {
        if (const auto hit = embedAt(event->position().toPoint())) {
            // A renderer that handles the tap consumes the press, and the caret stays where it
            // was; otherwise QTextEdit treats it as a normal click.
            if (EmbedRenderer *renderer = rendererFor(hit->first.embedType()); renderer && renderer->tap(hit->first, hit->second)) {
                event->accept();
                return;
            }
        }
    }
    QTextEdit::mousePressEvent(event);
}

void DeltaTextEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QPointer<QMenu> menu = createStandardContextMenu(event->pos());
    if (!menu)
        return;
    // popup() returns at once, so the menu deletes itself on closing, and the open flag is cleared
    // from aboutToHide rather than after the call.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, this, [this] {
        _contextMenuOpen = false;
        _lastSecondaryPress.reset();
        emit contextMenuOpenChanged(false);
    });
    _contextMenuOpen = true;
    emit contextMenuOpenChanged(true);
    menu->popup(_lastSecondaryPress.value_or(event->globalPos()));
}

#include "delta_text_edit.moc"
