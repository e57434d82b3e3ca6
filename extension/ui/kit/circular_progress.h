#pragma once

#include <QWidget>

class QTimer;

// An indeterminate circular progress indicator: a rotating arc in the theme's primary colour.
// It animates only while visible.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(int diameter = 28, qreal strokeWidth = 3, QWidget *parent = nullptr);

    int diameter() const { return _diameter; }
    qreal strokeWidth() const { return _stroke; }
    bool isAnimating() const;
    // Position in the animation cycle, 0..1 (for still pictures).
    void setPhase(qreal phase);
    qreal phase() const { return _phase; }

    QSize sizeHint() const override { return QSize(_diameter, _diameter); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    qreal _stroke;
    qreal _phase = 0;
    QTimer *_timer;
};
