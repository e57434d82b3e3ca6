#include "features/startup/ui/bootstrap_error_view.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

BootstrapErrorView::BootstrapErrorView(const QString &errorText, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setProperty("kitTransparent", true);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 24);
    // The column takes the available width up to 560, centred.
    auto *column = new QWidget(page);
    column->setMaximumWidth(maxContentWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *centre = new QHBoxLayout();
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    pageLayout->addStretch(1);
    pageLayout->addLayout(centre);
    pageLayout->addStretch(1);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(new IconView(QStringLiteral("error_outline"), 48, ColorRole::error, column), 0, Qt::AlignHCenter);
    layout->addSpacing(16);

    _title = plainLabel(QStringLiteral("启动失败"), column);
    _title->setAlignment(Qt::AlignHCenter);
    applyTextStyle(_title, TextStyle::headlineSmall);
    KitTheme::bindColor(_title, ColorRole::onSurface);
    layout->addWidget(_title);
    layout->addSpacing(8);

    _explanation = plainLabel(QStringLiteral("初始化过程中出现了未处理的异常，App 无法继续。下面是具体原因。"), column);
    _explanation->setAlignment(Qt::AlignHCenter);
    _explanation->setWordWrap(true);
    applyTextStyle(_explanation, TextStyle::bodyMedium);
    KitTheme::bindColor(_explanation, ColorRole::onSurfaceVariant);
    layout->addWidget(_explanation);
    layout->addSpacing(20);

    auto *card = new QFrame(column);
    card->setObjectName(QStringLiteral("bootstrapErrorCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(card, [card](const ThemeData &c) {
        card->setStyleSheet(QStringLiteral("QFrame#bootstrapErrorCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                .arg(cssColor(c.color(ColorRole::surfaceContainerLow)),
                                     cssColor(withOpacity(c.color(ColorRole::outlineVariant), 0.6))));
    });
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    _error = plainLabel(errorText, card);
    _error->setObjectName(QStringLiteral("bootstrapErrorText"));
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _error->setFont(monospaceFont(textStylePixelSize(TextStyle::bodySmall)));
    _error->setAccessibleName(errorText);
    KitTheme::bindColor(_error, ColorRole::onSurface);
    cardLayout->addWidget(_error);
    layout->addWidget(card);
    layout->addSpacing(24);

    _retry = makeButton(ButtonVariant::filled, QStringLiteral("重试"), QStringLiteral("refresh"), column);
    connect(_retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry)
            onRetry();
    });
    layout->addWidget(_retry, 0, Qt::AlignHCenter);
}
