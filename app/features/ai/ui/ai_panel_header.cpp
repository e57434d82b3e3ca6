/*
 * Lays out the AI panel's title row, with a small chip naming the source when a label is given.
 * The chip computes its own width from the full label up to a fixed cap, and the title takes the
 * remaining space. With a chip the title is one elided line; without one it wraps.
 */
#include "features/ai/ui/ai_panel_header.h"

#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>

AiSourceChip::AiSourceChip(const QString &label, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("ai-source-chip"));
    setAccessibleName(label);
    setMaximumWidth(220);
    // The fixed policy makes sizeHint() decide the chip's size, so the layout neither stretches
    // nor squeezes it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 10, 2);
    row->setSpacing(4);
    row->addWidget(new IconView(QStringLiteral("hub"), 14, ColorRole::onSurfaceVariant, this));
    _label = new ElidedLabel(label, Qt::ElideRight, this);
    applyTextStyle(_label, TextStyle::labelSmall);
    KitTheme::bindColor(_label, ColorRole::onSurfaceVariant);
    row->addWidget(_label, 1);
    KitTheme::watch(this, [this](const ThemeData &theme) {
        // The selector in the style sheet must match the object name set above; it also keeps the
        // background off the child widgets.
        const QColor tint = withOpacity(theme.color(ColorRole::onSurfaceVariant), 0.12);
        setStyleSheet(QStringLiteral("#ai-source-chip { background: %1; border-radius: 10px; }").arg(cssColor(tint)));
    });
}

QSize AiSourceChip::sizeHint() const
{
    const QMargins margins = layout()->contentsMargins();
    const int text = _label->fontMetrics().horizontalAdvance(_label->fullText());
    // Adds up margins, icon, spacing and text, plus 2 spare pixels: 8 + 14 + 4 + text + 10 + 2. A
    // text of 100 gives 138; one of 200 would give 238, is capped at 220 and gets elided. The 14
    // and 220 must match the constructor's values.
    const int width = margins.left() + 14 + layout()->spacing() + text + margins.right() + 2;
    return QSize(std::min(width, 220), QFrame::sizeHint().height());
}

QString AiSourceChip::label() const
{
    return _label->fullText();
}

AiPanelHeader::AiPanelHeader(const QString &title, const std::optional<QString> &sourceLabel, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ai-panel-header"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (sourceLabel) {
        // A long title gives way to the chip: one line, cut with an ellipsis.
        _title = new ElidedLabel(title, Qt::ElideRight, this);
    } else {
        _title = new QLabel(this);
        // Plain text format keeps markup in a title from being rendered.
        _title->setTextFormat(Qt::PlainText);
        _title->setText(title);
        _title->setWordWrap(true);
    }
    _title->setObjectName(QStringLiteral("ai-panel-title"));
    // The accessible name holds the full title for either kind of label, even when the visible
    // text is cut; title() reads it back from here.
    _title->setAccessibleName(title);
    applyTextStyle(_title, TextStyle::titleMedium);
    KitTheme::bindColor(_title, ColorRole::onSurface);
    row->addWidget(_title, 1);
    if (sourceLabel) {
        _chip = new AiSourceChip(*sourceLabel, this);
        row->addWidget(_chip, 0, Qt::AlignVCenter);
    }
}

QString AiPanelHeader::title() const
{
    return _title->accessibleName();
}
