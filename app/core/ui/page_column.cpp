#include "core/ui/page_column.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

QVBoxLayout *buildCentredColumn(QWidget *owner, int maxWidth, bool centreVertically, int pageMargin)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setProperty("kitTransparent", true);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
    auto *column = new QWidget(page);
    column->setMaximumWidth(maxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *centre = new QHBoxLayout();
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    if (centreVertically)
        pageLayout->addStretch(1);
    pageLayout->addLayout(centre);
    pageLayout->addStretch(1);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QFrame *makeCard(QWidget *parent, const QString &objectName, ColorRole background)
{
    auto *card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(card, [card, objectName, background](const ThemeData &c) {
        card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                                .arg(objectName, cssColor(c.color(background)),
                                     cssColor(withOpacity(c.color(ColorRole::outlineVariant), 0.6))));
    });
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    return card;
}

void addErrorHeading(QVBoxLayout *layout, const QString &title, const QString &explanation, QLabel **titleLabel,
                     QLabel **explanationLabel)
{
    QWidget *column = layout->parentWidget();
    layout->addWidget(new IconView(QStringLiteral("error_outline"), 48, ColorRole::error, column), 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    auto *heading = plainLabel(title, column);
    heading->setAlignment(Qt::AlignHCenter);
    applyTextStyle(heading, TextStyle::headlineSmall);
    KitTheme::bindColor(heading, ColorRole::onSurface);
    layout->addWidget(heading);
    layout->addSpacing(8);

    auto *text = plainLabel(explanation, column);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    applyTextStyle(text, TextStyle::bodyMedium);
    KitTheme::bindColor(text, ColorRole::onSurfaceVariant);
    layout->addWidget(text);
    layout->addSpacing(20);
    if (titleLabel)
        *titleLabel = heading;
    if (explanationLabel)
        *explanationLabel = text;
}

QLabel *selectableMonospaceLabel(const QString &text, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(monospaceFont(textStylePixelSize(TextStyle::bodySmall)));
    label->setAccessibleName(text);
    KitTheme::bindColor(label, ColorRole::onSurface);
    return label;
}

void retireWidget(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->deleteLater();
}

QLineEdit *iconTextField(QWidget *parent, const QString &objectName, const QString &icon, int minHeight)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setMinimumHeight(minHeight);
    edit->addAction(Icons::icon(icon, QColor(0x80, 0x80, 0x80), 18), QLineEdit::LeadingPosition);
    return edit;
}
