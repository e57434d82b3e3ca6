#include "core/ui/error_card.h"

#include "extension/ui/kit/text_styles.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const QColor cardBackground = QColor::fromRgba(0x1AFF3B30);
const QColor cardText = QColor::fromRgba(0xFF8A1F1A);
} // namespace

QString ErrorCard::headline()
{
    return QStringLiteral("⚠ 这一块界面没加载出来 / This section failed to render");
}

QString ErrorCard::summaryOf(const QString &errorText)
{
    const qsizetype newline = errorText.indexOf(QLatin1Char('\n'));
    const QString firstLine = (newline < 0 ? errorText : errorText.left(newline)).trimmed();
    if (firstLine.size() <= summaryLimit)
        return firstLine;
    qsizetype cut = summaryLimit;
    // Never split a surrogate pair: the card would show a broken character.
    if (firstLine.at(cut - 1).isHighSurrogate())
        --cut;
    return firstLine.left(cut) + QStringLiteral("…");
}

ErrorCard::ErrorCard(const QString &errorText, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("errorCard"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QFrame#errorCard { background: rgba(%1, %2, %3, %4); border: none; }")
                      .arg(cardBackground.red())
                      .arg(cardBackground.green())
                      .arg(cardBackground.blue())
                      .arg(cardBackground.alpha()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setText(headline() + QLatin1Char('\n') + summaryOf(errorText));
    _label->setWordWrap(true);
    _label->setFont(monospaceFont(12));
    QPalette p = _label->palette();
    p.setColor(QPalette::WindowText, cardText);
    _label->setPalette(p);
    layout->addWidget(_label);
}

QString errorTextOf(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QWidget *buildViewGuarded(const std::function<QWidget *()> &factory, const std::function<void(std::exception_ptr)> &onError)
{
    try {
        if (QWidget *view = factory())
            return view;
        return new QWidget();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (onError) {
            try {
                onError(error);
            } catch (...) {
                // Reporting must never turn one failure into two.
            }
        }
        return new ErrorCard(errorTextOf(error));
    }
}
