/*
 * Shows an error in place of a view that could not be built. buildViewGuarded() runs the factory,
 * and on an exception it records the error and returns an ErrorCard made from the same text.
 */
#include "core/ui/error_card.h"

#include "core/diagnostics/crash_log.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/diag/debug_log.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// fromRgba() reads 0xAARRGGBB and keeps the alpha: 0x1A is 26 of 255, about a tenth opaque, over
// red 255, green 59, blue 48.
const QColor cardBackground = QColor::fromRgba(0x1AFF3B30);
const QColor cardText = QColor::fromRgba(0xFF8A1F1A);
} // namespace

ErrorCard::ErrorCard(const QString &errorText, QWidget *parent) : QFrame(parent)
{
    // Must match the selector in the style sheet below. QLabel is itself a QFrame, so a rule
    // without the name would also tint the label.
    setObjectName(QStringLiteral("errorCard"));
    setAttribute(Qt::WA_StyledBackground);
    // Fixed colours: the card must draw even where no theme is set up.
    setStyleSheet(QStringLiteral("QFrame#errorCard { background: rgba(%1, %2, %3, %4); border: none; }")
                      .arg(cardBackground.red())
                      .arg(cardBackground.green())
                      .arg(cardBackground.blue())
                      .arg(cardBackground.alpha()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    _label = plainLabel(CrashLog::cardHeading() + CrashLog::cardSummary(errorText), this, 1.5);
    _label->setWordWrap(true);
    _label->setFont(monospaceFont(12));
    QPalette p = _label->palette();
    p.setColor(QPalette::WindowText, cardText);
    _label->setPalette(p);
    layout->addWidget(_label);
}

QWidget *buildViewGuarded(const QString &where, const std::function<QWidget *()> &factory)
{
    // An empty `factory` throws inside the try as well and ends up as a card.
    try {
        if (QWidget *view = factory())
            return view;
        // A factory that returns null yields an empty widget, so callers always get a view; like
        // the card, it has no parent yet.
        return new QWidget();
    } catch (...) {
        // Takes no argument, so it has to run inside the handler, while the exception is still
        // current.
        const QString error = describeCurrentError();
        CrashLog::record(QStringLiteral("PlumeError"), error, std::nullopt, where);
        return new ErrorCard(error);
    }
}
