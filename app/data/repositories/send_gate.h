#pragma once

#include <QObject>

// Marks one running outbox send of a profile; sends that wait for it resume on opened().
class SendGate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isOpen() const { return _open; }
    // Lets the waiting sends go on (once).
    void open();

signals:
    void opened();

private:
    bool _open = false;
};
