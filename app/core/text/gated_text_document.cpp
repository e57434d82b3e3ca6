#include "core/text/gated_text_document.h"

#include "platform/diag/debug_log.h"

#include <QImage>

GatedTextDocument::GatedTextDocument(QObject *parent) : QTextDocument(parent) {}

QVariant GatedTextDocument::emptyResource(int type)
{
    if (type == QTextDocument::ImageResource) {
        // Not a null image: for a null one Qt's image handler loads the name from disk itself.
        static const QImage empty = [] {
            QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        }();
        return empty;
    }
    return QString(QLatin1String(""));
}

QVariant GatedTextDocument::loadResource(int type, const QUrl &name)
{
    QVariant answer = _answer ? _answer(type, name) : QVariant();
    if (answer.isValid())
        return answer;
    QString address = name.toString();
    if (address.size() > 200)
        address = address.left(200) + QStringLiteral("…");
    // Once per address; a document that asks for thousands stops being logged.
    if (_refused.size() < 1000 && !_refused.contains(address)) {
        _refused.insert(address);
        DebugLog::write(QStringLiteral("Rich text: refused resource %1").arg(address));
    }
    return emptyResource(type);
}
