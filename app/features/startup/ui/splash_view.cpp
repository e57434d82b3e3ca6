#include "features/startup/ui/splash_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

SplashView::SplashView(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    auto *progress = new QProgressBar(this);
    progress->setRange(0, 0);
    progress->setFixedWidth(120);
    progress->setAccessibleName(tr("Loading"));
    layout->addWidget(progress, 0, Qt::AlignCenter);
    layout->addStretch();
}
