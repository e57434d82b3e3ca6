/*
 * Supplies the parts an AI sheet is put together from: a scroll frame that asks for its content's
 * full size, a slot that holds one run, a row of exclusive chips, and helpers for columns, fields,
 * hints and quotes. A run handed to the slot becomes its child, gets a fresh stream view, and has
 * its text, running and error signals merged into changed(). A sheet can listen to that one signal
 * and then read the state back from the slot, which answers false or empty without a run.
 */
#include "features/ai/ui/ai_sheet.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_stream_view.h"
#include "features/compose/ui/compose_field_row.h"

#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Keeps the scroll frame's size hint in step with its content.
class LayoutWatcher : public QObject {
public:
    LayoutWatcher(QScrollArea *scroll) : QObject(scroll), _scroll(scroll) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt posts LayoutRequest to a widget when its layout needs redoing, for instance after a
        // label got longer. updateGeometry() then makes the layout around the scroll area ask for
        // sizeHint() again.
        if (event->type() == QEvent::LayoutRequest)
            _scroll->updateGeometry();
        // False passes the event on, as the watcher only observes.
        return false;
    }

private:
    QScrollArea *_scroll;
};
} // namespace

AiSheetScroll::AiSheetScroll(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("ai-sheet-scroll"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    // setWidget() turns background filling on for the content, so this has to come after it; set
    // earlier, it would be undone.
    content->setAutoFillBackground(false);
    content->installEventFilter(new LayoutWatcher(this));
}

QSize AiSheetScroll::sizeHint() const
{
    // QScrollArea caps its own hint at a size derived from the font; this one passes the content's
    // hint on uncut. A content hint of 400 by 700 without a frame stays 400 by 700.
    const QSize inner = widget() ? widget()->sizeHint() : QSize();
    return inner + QSize(frameWidth() * 2, frameWidth() * 2);
}

AiRunSlot::AiRunSlot(const QString &hint, const QString &waitingLabel, QWidget *parent)
    : QWidget(parent), _waitingLabel(waitingLabel)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _hint = aiHint(hint, this);
    _hint->setObjectName(QStringLiteral("ai-hint"));
    column->addWidget(_hint);
}

AiRunSlot::~AiRunSlot()
{
    // Closing the sheet stops a run still streaming; nobody is told any more.
    if (_run) {
        // Disconnecting first keeps signals raised during dispose() from reaching a slot that is
        // being destroyed. The run needs no delete here, because it is a child of the slot.
        _run->disconnect(this);
        _run->dispose();
    }
}

void AiRunSlot::setRun(AiRun *run)
{
    // The old run is cut off before it is disposed, so a late signal can't be taken for one of the
    // new run. deleteLater() keeps it alive until control is back in the event loop, which matters
    // when one of its own signals led to this call.
    if (_run) {
        _run->disconnect(this);
        _run->dispose();
        _run->deleteLater();
    }
    delete _view;
    _view = nullptr;
    _run = run;
    _hint->setVisible(!_run);
    if (_run) {
        _run->setParent(this);
        _view = new AiStreamView(_run, _waitingLabel, AiStreamView::defaultMaxHeight, this);
        layout()->addWidget(_view);
        connect(_run, &AiRun::textChanged, this, &AiRunSlot::changed);
        connect(_run, &AiRun::runningChanged, this, &AiRunSlot::changed);
        connect(_run, &AiRun::errorChanged, this, &AiRunSlot::changed);
    }
    emit changed();
}

bool AiRunSlot::running() const
{
    return _run && _run->running();
}

bool AiRunSlot::usable() const
{
    return _run && _run->hasUsableAnswer();
}

QString AiRunSlot::text() const
{
    return _run ? _run->text() : QString();
}

AiChipRow::AiChipRow(const QString &keyPrefix, const QStringList &names, const QStringList &labels, int chosen,
                     std::function<void(int)> onSelect, QWidget *parent)
    : QWidget(parent), _chosen(chosen)
{
    auto *flow = new FlowLayout(this, 8);
    for (int i = 0; i < names.size(); ++i) {
        auto *chip = new QPushButton(labels.value(i), this);
        chip->setObjectName(keyPrefix + u'-' + names.at(i));
        chip->setAccessibleName(labels.value(i));
        chip->setCheckable(true);
        // An index outside the list, such as -1, leaves every chip unchecked.
        chip->setChecked(i == chosen);
        chip->setCursor(Qt::PointingHandCursor);
        flow->addWidget(chip);
        _chips.append(chip);
        connect(chip, &QPushButton::clicked, this, [this, i, onSelect] {
            // Set before onSelect runs, so the callback already gets the new index from chosen().
            // A click toggles a checkable button, so clicking the chosen chip has just unchecked
            // it; the loop checks it again. setChecked() doesn't emit clicked, so the loop can't
            // re-enter this handler.
            _chosen = i;
            for (int k = 0; k < _chips.size(); ++k)
                _chips[k]->setChecked(k == i);
            if (onSelect)
                onSelect(i);
        });
    }
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 4px 12px; }"
                                     " QPushButton:checked { background: %2; color: %3; border-color: %2; }")
                          .arg(cssColor(theme.color(ColorRole::outlineVariant)),
                               cssColor(theme.color(ColorRole::secondaryContainer)),
                               cssColor(theme.color(ColorRole::onSecondaryContainer))));
    });
}

QVBoxLayout *aiSheetColumn(QWidget *sheet, int spacing)
{
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 4, 20, 16);
    column->setSpacing(spacing);
    return column;
}

QPlainTextEdit *aiTextField(const QString &key, const QString &hint, int minLines, int maxLines, QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(key);
    field->setAccessibleName(hint);
    field->setPlaceholderText(hint);
    field->setTabChangesFocus(true);
    applyTextStyle(field, TextStyle::bodyMedium);
    const int line = field->fontMetrics().lineSpacing();
    // The space around the lines: document margin and frame on both sides, plus 4. With a line of
    // 20, a margin of 4 and a frame of 1 it is 8 + 2 + 4 = 14, so 2 to 6 lines give heights from
    // 54 to 134.
    const int chrome = 2 * int(field->document()->documentMargin()) + 2 * field->frameWidth() + 4;
    field->setMinimumHeight(line * minLines + chrome);
    field->setMaximumHeight(line * maxLines + chrome);
    return field;
}

QLabel *aiHint(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    label->setWordWrap(true);
    applyTextStyle(label, TextStyle::bodySmall);
    KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    return label;
}

QWidget *aiQuoteBox(const QString &key, const QString &text, QWidget *parent)
{
    auto *box = new QScrollArea(parent);
    box->setObjectName(key + QStringLiteral("-box"));
    box->setFrameShape(QFrame::NoFrame);
    box->setWidgetResizable(true);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setMaximumHeight(96);
    QLabel *label = plainLabel(text);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setContentsMargins(10, 8, 10, 8);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    applyTextStyle(label, TextStyle::bodySmall);
    KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    box->setWidget(label);
    KitTheme::watch(box, [box](const ThemeData &theme) {
        // The second selector reaches the label through the viewport and keeps it transparent, so
        // the box colour shows behind the text.
        box->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border-radius: 8px; }"
                                          " QScrollArea > QWidget > QWidget { background: transparent; }")
                               .arg(cssColor(theme.color(ColorRole::surfaceContainerHighest))));
    });
    return box;
}
