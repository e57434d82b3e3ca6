#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// The router's side of the extensions' navigation: a location pushed from a view goes on the
// router of the screen the view sits in, and the push completes once that page is gone again.
QCoro::Task<bool> pushFromExtension(QWidget *context, QString location);
// Installs pushFromExtension for every extension view.
void installExtensionNavigation();
