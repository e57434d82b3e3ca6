#pragma once

#include "support/fake_orvale/fake_orvale.h"

#include <QString>

#include <memory>

// Serves a FakeOrvale over HTTP on 127.0.0.1 (never any other address). Port 0 picks a free
// port. Faults that touch the transport (delays, stalls, dropped connections, uploads cut
// part-way) are carried out here; a stalled answer is held until releaseStalls() or stop().
class FakeOrvaleServer {
public:
    FakeOrvaleServer();
    ~FakeOrvaleServer();
    FakeOrvaleServer(const FakeOrvaleServer &) = delete;
    FakeOrvaleServer &operator=(const FakeOrvaleServer &) = delete;

    // Binds and starts serving; false when the port cannot be bound. After stop() it serves
    // the same state again (start(port()) brings the instance back where it was).
    bool start(quint16 port = 0);
    void stop();

    FakeOrvale &orvale() { return _orvale; }
    quint16 port() const { return _port; }
    // "http://127.0.0.1:<port>"
    QString hostRoot() const;
    // The API base address a profile stores: hostRoot() + "/api".
    QString apiBase() const;
    // Where attachment files are served: hostRoot() + "/api/oss/".
    QString ossBase() const;

    // Lets every stalled answer go (it is then dropped without a reply).
    void releaseStalls();

private:
    struct Impl;
    FakeOrvale _orvale;
    std::unique_ptr<Impl> _impl;
    quint16 _port = 0;
};
