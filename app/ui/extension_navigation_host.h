#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

// The router's side of the extensions' navigation (the registry's navigator): a location pushed
// from a view goes on the router of the screen the view sits in, and the push completes once
// that page is gone again. False when the view is not on a routed screen.
QCoro::Task<bool> pushFromExtension(QWidget *context, QString location);
