#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

struct ThemeData;

// The placeholder that stands where a blocked remote image would be: an icon, "Remote image
// blocked", the host and "Tap to load"; only the icon when the place is small (below 150 by 44).
// The tiles of images that failed or are still loading share its frame and layout.
// The body view paints it into its document as an image; as a widget it serves tests and the
// screen pictures.
class BlockedImageTile : public QWidget {
    Q_OBJECT
public:
    BlockedImageTile(QString url, QString host, QString label, QWidget *parent = nullptr);

    const QString &url() const { return _url; }
    const QString &host() const { return _host; }
    const QString &label() const { return _label; }
    QSize sizeHint() const override;

    // The label, the host and the URL on lines (the label only when it is not blank).
    static QString tooltipText(const QString &url, const QString &host, const QString &label);
    static bool isCompact(const QSize &size);
    static void paint(QPainter &painter, const QRect &rect, const QString &host, const ThemeData &theme,
                      bool chinese);
    static QImage render(const QSize &size, const QString &host, const ThemeData &theme, bool chinese,
                         qreal devicePixelRatio = 1.0);
    // The tile of an image that was let through but did not load: the broken-image icon, "Image
    // not loaded" and the reason (only the icon when the place is small).
    static void paintFailed(QPainter &painter, const QRect &rect, const QString &reason, const ThemeData &theme,
                            bool chinese);
    static QImage renderFailed(const QSize &size, const QString &reason, const ThemeData &theme, bool chinese,
                               qreal devicePixelRatio = 1.0);

    // The tile of a let-through image on its way: a ring filling with the share that arrived
    // (a quarter arc at `phase` of a turn while the size is unknown), "Loading image" and the
    // host with the share; only the ring when the place is small.
    static void paintLoading(QPainter &painter, const QRect &rect, const QString &host, std::optional<qreal> fraction,
                             qreal phase, const ThemeData &theme, bool chinese);
    static QImage renderLoading(const QSize &size, const QString &host, std::optional<qreal> fraction, qreal phase,
                                const ThemeData &theme, bool chinese, qreal devicePixelRatio = 1.0);
    // The loading tile's second line: the host, with " · 42%" once the share is known.
    static QString loadingCaption(const QString &host, std::optional<qreal> fraction);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _url;
    QString _host;
    QString _label;
};
