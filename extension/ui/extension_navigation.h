#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

class QWidget;

// How an extension's view moves the application: it pushes a location over the screen it sits
// on and waits until that page is closed. The application installs the router's handler at
// start; without one (a view shown outside the routed screens, tests) nothing is pushed.
namespace ExtensionNavigation {

// Pushes `location` from the screen `context` is on; completes true once that page is gone
// again, false when it could not be pushed.
using Handler = std::function<QCoro::Task<bool>(QWidget *context, QString location)>;

void install(Handler handler);
QCoro::Task<bool> push(QWidget *context, QString location);

} // namespace ExtensionNavigation
