/*
 * Opens the gate once, setting the flag before signalling the waiters.
 */
#include "data/repositories/send_gate.h"

void SendGate::open()
{
    if (_open)
        return;
    _open = true;
    emit opened();
}
