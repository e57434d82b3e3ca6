#pragma once

#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/editor/mail_image_source.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

class MailImageCache;

// Draws "image" embeds in the body editor (`MailImage`): decoded data and content-id images,
// remote images through the reading view's image cache when the remote-content policy allows
// them (allow-listed hosts, or the extensions' auto-load), otherwise a tile "点按加载" that loads
// that one image for this page when tapped. Failures show "图片无法显示". Images are at most
// 480 pixels wide.
class MailImageRenderer : public QObject, public EmbedRenderer {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 480;
    // Drawn over a remote image that waits for the reader's tap (the editor's texts are Chinese).
    static inline const QString loadHint = QStringLiteral("点按加载");

    struct Options {
        MailImageCache *cache = nullptr;
        QStringList allowedHosts;
        bool autoLoad = false;
        QHash<QString, QByteArray> cidImages;
        // Tap on a shown image, with its document position.
        std::function<void(int position)> onTap;
    };

    explicit MailImageRenderer(Options options, QObject *parent = nullptr);

    QSizeF size(const DeltaOp &embed, qreal availableWidth) const override;
    void paint(QPainter *painter, const QRectF &rect, const DeltaOp &embed) const override;
    QString plainText(const DeltaOp &) const override { return QStringLiteral("[图片]"); }
    bool tap(const DeltaOp &embed, int position) override;

    MailImageSource resolve(const QString &source) const;

signals:
    void changed();

private:
    QImage imageFor(const MailImageSource &resolved) const;

    Options _options;
    QSet<QString> _enabled;
    mutable QHash<QByteArray, QImage> _decoded;
};
