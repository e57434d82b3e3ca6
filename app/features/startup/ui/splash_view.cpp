/*
 * Keeps a progress ring in the middle at any window height by placing it between two equal
 * stretches.
 */
#include "features/startup/ui/splash_view.h"

#include "extension/ui/kit/circular_progress.h"

#include <QVBoxLayout>

SplashView::SplashView(QWidget *parent) : QWidget(parent), _progress(new CircularProgress(28, 3, this))
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(_progress, 0, Qt::AlignCenter);
    layout->addStretch();
}
