#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

class QWidget;

// Views cross the extension seam only as builders: the caller decides when a view is made and
// under which parent. An empty builder stands for "no view".
using ViewBuilder = std::function<QWidget *(QWidget *parent)>;

// A route an extension adds to the router: a path (may hold ":name" parameters) and the
// builder of its screen, which receives the matched parameters.
struct ExtensionRoute {
    QString path;
    std::function<QWidget *(const QVariantMap &params, QWidget *parent)> builder;
};
