#pragma once

#include "bootstrap/bootstrap_data.h"
#include "data/models/profile.h"
#include "platform/state/provider_scope.h"

#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QToolButton;
class QWidget;

// A scratch application scope for the pictures: its own database, memory stores and, on
// request, a signed-in demo instance ("demo") with three mailboxes and 24 mails.
struct ScreenWorld {
    QTemporaryDir dir;
    std::shared_ptr<BootstrapData> data = std::make_shared<BootstrapData>();
    std::unique_ptr<ProviderScope> scope;

    explicit ScreenWorld(bool failure = false);
    Profile addProfile(bool signedIn, const QString &id = QStringLiteral("demo"), const QString &name = QStringLiteral("Orvale"),
                       int colorIndex = 0);
    // `starEvery`: every n-th mail is starred (0: none); `fullBodies`: every mail has its body.
    void addMail(const QString &profileId = QStringLiteral("demo"), int starEvery = 0, bool fullBodies = true);
};

// Flushes the scope and runs the event loop for `ms` (database watches arrive on a worker).
void settleScreens(ProviderScope &scope, int ms = 600);
bool grabTo(QWidget *window, const QString &path);
// A flat icon button of a pane's bar.
QToolButton *barIcon(const QString &name);
// A window carrying the scope (Chinese texts) around `content`.
std::unique_ptr<QWidget> windowFor(ScreenWorld &world, QWidget *content, QSize size);
