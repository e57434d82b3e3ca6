/*
 * Lays out a heading, a card with the error text and a retry button in one centred column. The
 * text is fixed at construction, so another failure needs a new view, and a click does nothing but
 * call the function passed in.
 */
#include "features/startup/ui/bootstrap_error_view.h"

#include "core/ui/page_column.h"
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
    auto *layout = buildCentredColumn(this, maxContentWidth);
    // The card and the button are created as children of the column that owns the layout, not of
    // the view.
    QWidget *column = layout->parentWidget();

    addErrorHeading(layout, QStringLiteral("启动失败"),
                    QStringLiteral("初始化过程中出现了未处理的异常，App 无法继续。下面是具体原因。"), &_title, &_explanation);

    QFrame *card = makeCard(column, QStringLiteral("bootstrapErrorCard"));
    // The cast is unchecked and relies on makeCard giving the card a vertical layout.
    auto *cardLayout = static_cast<QVBoxLayout *>(card->layout());
    _error = selectableMonospaceLabel(errorText, card);
    _error->setObjectName(QStringLiteral("bootstrapErrorText"));
    cardLayout->addWidget(_error);
    layout->addWidget(card);
    layout->addSpacing(24);

    _retry = makeButton(ButtonVariant::filled, QStringLiteral("重试"), QStringLiteral("refresh"), column);
    connect(_retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        // An empty std::function would throw when called.
        if (onRetry)
            onRetry();
    });
    layout->addWidget(_retry, 0, Qt::AlignHCenter);
}
