#pragma once

#include "bootstrap/bootstrap_data.h"
#include "core/model/profile.h"
#include "platform/state/provider_scope.h"

#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class MemorySecureStore;
class QImage;
class QToolButton;
class QWidget;

// A scratch application scope for the pictures: its own database, memory stores and, on
// request, a signed-in demo instance ("demo") with three mailboxes and 24 mails.
struct ScreenWorld {
    QTemporaryDir dir;
    std::shared_ptr<BootstrapData> data = std::make_shared<BootstrapData>();
    std::shared_ptr<MemorySecureStore> secure;
    std::unique_ptr<ProviderScope> scope;

    // `overrides` stand in for the application's own providers of the same names.
    explicit ScreenWorld(bool failure = false, std::vector<Override> overrides = {});
    Profile addProfile(bool signedIn, const QString &id = QStringLiteral("demo"), const QString &name = QStringLiteral("Orvale"),
                       int colorIndex = 0);
    // `starEvery`: every n-th mail is starred (0: none); `fullBodies`: every mail has its body.
    void addMail(const QString &profileId = QStringLiteral("demo"), int starEvery = 0, bool fullBodies = true);
    // An own AI key for the OpenAI-style provider at `baseV1` (a fake on 127.0.0.1), with the
    // continuation as you type on when `continuation`.
    void useAi(const QString &baseV1, bool continuation = false);
};

// How long a screen's setup may wait for the database or a fake peer.
inline constexpr int kScreenWaitMs = 20000;

// Flushes the scope and runs the event loop for `ms` (database watches arrive on a worker).
void settleScreens(ProviderScope &scope, int ms = 600);
bool grabTo(QWidget *window, const QString &path);
// The window with a pop-up window of its own (a menu, a sheet) drawn where it opened.
bool grabWithPopup(QWidget *window, QWidget *popup, const QString &path);
// A lake at dusk (sky, sun, hills and their reflection) for pictures that show a photo.
QImage demoLandscape(QSize size);
// A flat icon button of a pane's bar.
QToolButton *barIcon(const QString &name);
// A window carrying the scope (Chinese texts) around `content`.
std::unique_ptr<QWidget> windowFor(ScreenWorld &world, QWidget *content, QSize size);
