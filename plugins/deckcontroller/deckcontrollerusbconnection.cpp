/*
 * Drives a visible deck controller's connection status with a single-shot timer. Each timeout
 * probes the device. Yes marks it connected, and NotYet retries without spending an attempt. No
 * spends one attempt, then either retries or marks the connection failed.
 */
#include "plugins/deckcontroller/deckcontrollerusbconnection.h"

#include "plugins/deckcontroller/ideckcontrollerdevice.h"
#include "plugins/deckcontroller/visibledeckcontroller.h"

DeckControllerUSBConnection::DeckControllerUSBConnection(VisibleDeckController* device)
    : DeckControllerConnection(device)
    , m_device(device)
    , m_timer(this)
{
    connect(&m_timer, &QTimer::timeout, this, &DeckControllerUSBConnection::onTimeout);
    setStatus(Connecting);
    m_timer.setSingleShot(true);
    // The first poll runs at the next pass of the event loop.
    m_timer.start();
}

void DeckControllerUSBConnection::reconnect()
{
    // reconnect leaves m_attemptsLeft as it is, so after a failure a single No answer marks it
    // Failed again.
    setStatus(Connecting);
    m_timer.start();
}

void DeckControllerUSBConnection::applySettings()
{
    IDeckControllerDevice* device = m_device ? m_device->device() : nullptr;
    if (!device)
        return;
    device->flushSettings();
    emit deviceInfoChanged(m_device);
}

bool DeckControllerUSBConnection::settingsUpdateFailed()
{
    return false;
}

void DeckControllerUSBConnection::onTimeout()
{
    if (status() == Connected)
        return;
    switch (m_device ? m_device->probeConnection() : VisibleDeckController::Answer::No) {
    case VisibleDeckController::Answer::Yes:
        setStatus(Connected);
        return;
    case VisibleDeckController::Answer::NotYet:
        // Nothing is known of the unit yet: that costs no attempt.
        m_timer.start(kRetryMs);
        return;
    case VisibleDeckController::Answer::No:
        break;
    }
    if (--m_attemptsLeft > 0) {
        m_timer.start(kRetryMs);
        return;
    }
    // With kAttempts at 10, the tenth No takes the count from 1 to 0 and sets Failed; the clamp
    // keeps a count that has gone below zero after reconnect at 0.
    m_attemptsLeft = 0;
    setStatus(Failed);
}
