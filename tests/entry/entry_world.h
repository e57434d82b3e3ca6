#pragma once

#include "bootstrap/bootstrap_data.h"
#include "core/model/profile.h"
#include "platform/async/clock.h"
#include "platform/state/provider_scope.h"
#include "support/fake_orvale/fake_orvale_seed.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "ui/screen_navigation.h"

#include <QSize>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class MemorySecureStore;
class MemoryPreferenceBackend;
class QWidget;

// A fresh start of the client over a temporary folder: start-up data with a database, memory
// stores, a scope as the bootstrap gate opens it, the fake orvale server with the demo user,
// and a navigation that records where screens went.
class EntryWorld {
public:
    // The fake server holds the demo user with `demoMails` mails.
    explicit EntryWorld(int demoMails = 30);
    ~EntryWorld();

    std::shared_ptr<BootstrapData> data;
    std::shared_ptr<MemorySecureStore> secure;
    bool secureFails = false; // the token store then meets a failing secure store
    std::unique_ptr<ProviderScope> scope;
    FakeOrvaleServer server;
    FakeDemoAccount demo;
    // Outlives the world, as the application's clock outlives its windows: work the world
    // started detached (the instance probe's capability clean-up) may still sleep on it.
    FakeClock &clock = *new FakeClock;
    int retries = 0;

    // Locations the screens went to ("go"), in order; "<pop>" for a pop.
    QStringList visited;
    QString location = QStringLiteral("/");
    bool canPop = false;
    ScreenNavigation navigation();

    // Stores a profile and waits until the profile list shows it.
    Profile store(Profile profile);
    Profile demoProfile(bool signedIn);
    // Shows `screen` inside a window that carries the scope and a message area.
    QWidget *host(QWidget *screen, QSize size = QSize(800, 700));

private:
    QTemporaryDir _dir;
    std::unique_ptr<QWidget> _window;
};
