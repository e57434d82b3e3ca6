/*
 * Shows outside text in labels without letting it act as markup. setPlainText stores the raw
 * string as a property, then takes one of two paths: a plain-text label, or escaped HTML when a
 * line height is wanted. On the second path a LeadingKeeper, owned by the label, adds to its top
 * margin and works that out again when the font changes. plainTextOf reads the property, not the
 * HTML.
 */
#include "extension/ui/kit/plain_text.h"

#include <QEvent>
#include <QLabel>
#include <QVariant>

QString escapeRichText(const QString &text)
{
    QString escaped = text.toHtmlEscaped();
    // Escaping has already run, or it would turn these tags into visible text. Pairs go before
    // lone line feeds, or each would leave a carriage return behind.
    escaped.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return escaped;
}

namespace {
const char *const plainTextProperty = "kitPlainText";

// Qt adds a line's extra height below the line; half of it above the first line centres the
// text in its lines as the design draws it. Kept in step with the label's font.
class LeadingKeeper : public QObject {
public:
    static void keep(QLabel *label, qreal lineHeight)
    {
        LeadingKeeper *keeper = nullptr;
        for (QObject *child : label->children()) {
            // The class has no Q_OBJECT, so qobject_cast could not pick it out.
            if ((keeper = dynamic_cast<LeadingKeeper *>(child)))
                break;
        }
        if (!keeper) {
            keeper = new LeadingKeeper(label);
            label->installEventFilter(keeper);
        }
        keeper->_lineHeight = lineHeight;
        keeper->apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::FontChange)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    explicit LeadingKeeper(QLabel *label) : QObject(label) {}
    void apply()
    {
        auto *label = static_cast<QLabel *>(parent());
        // With factor 1.4 and a font 20 px high this is 0.4 * 20 / 2 = 4; a factor of 1 or less
        // gives 0.
        const int halfLeading = qMax(0, qRound((_lineHeight - 1.0) * label->fontMetrics().height() / 2.0));
        // Only the part this keeper added changes; the caller's own margins stay.
        QMargins margins = label->contentsMargins();
        margins.setTop(margins.top() - _applied + halfLeading);
        _applied = halfLeading;
        label->setContentsMargins(margins);
    }
    qreal _lineHeight = 1.0;
    int _applied = 0;
};
} // namespace

QLabel *plainLabel(const QString &text, QWidget *parent, qreal lineHeight)
{
    auto *label = new QLabel(parent);
    setPlainText(label, text, lineHeight);
    return label;
}

void setPlainText(QLabel *label, const QString &text, qreal lineHeight)
{
    label->setProperty(plainTextProperty, text);
    if (lineHeight <= 0) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return;
    }
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
    label->setAccessibleName(text);
    LeadingKeeper::keep(label, lineHeight);
    // pre-wrap keeps line breaks and runs of spaces. The text is filled in last, so a "%1" inside
    // it stays as typed.
    label->setText(QStringLiteral("<div style=\"line-height: %1%; white-space: pre-wrap\">%2</div>")
                       .arg(qRound(lineHeight * 100))
                       .arg(text.toHtmlEscaped()));
}

QString plainTextOf(const QLabel *label)
{
    const QVariant text = label->property(plainTextProperty);
    return text.isValid() ? text.toString() : label->text();
}
