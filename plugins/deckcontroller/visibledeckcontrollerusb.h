#pragma once

#include "plugins/deckcontroller/deckcontrollerpoller.h"
#include "plugins/deckcontroller/deckcontrollerusbconnection.h"
#include "plugins/deckcontroller/deckcontrollerxmegadevice.h"
#include "plugins/deckcontroller/visibledeckcontroller.h"
#include "plugins/deckcontroller/visibledeckcontrollerfirmwareupdater.h"

#include <QSharedPointer>

// A deck controller on USB: owns the unit's device object, its firmware updater and its
// connection, and polls the unit every kPollMs so that its recovery state follows the unit.
// The poll runs on a thread of its own and the gallery's questions (name, version, update
// need) are answered from what it last read: a slow or silent unit never holds up the window.
// An update that is running when the family reports the unit gone ends as failed.
class VisibleDeckControllerUSB : public VisibleDeckController
{
    Q_OBJECT
public:
    static constexpr int kPollMs = 1000;

    // Throws std::runtime_error for a unit that is not a deck controller.
    VisibleDeckControllerUSB(const DeckControllerXmegaDevice::Handle& handle, Family* owner);
    ~VisibleDeckControllerUSB() override;

    IDeckControllerDevice* device() override { return m_devicePtr; }
    DeckControllerConnection* connection() override { return m_connectionPtr; }
    bool isUsbDevice() override { return true; }
    bool isLegacy() override { return false; }
    QSharedPointer<DeviceFirmwareUpdater> deviceHandle() override { return m_updaterRef; }

    // From the unit's last status; until the first is in, the fallback answers (and the
    // connection learns nothing).
    QString displayName() override;
    QString softwareVersion() override;
    bool needsFirmwareUpdate() override;
    Answer probeConnection() override;

    VisibleDeckControllerFirmwareUpdater* firmwareUpdater() const { return m_updaterPtr; }
    DeckControllerXmegaDevice* xmegaDevice() const { return m_devicePtr; }
    // Whether the poll has read the unit's status once.
    bool hasStatus() const { return m_hasStatus; }

Q_SIGNALS:
    // The poll has read the unit's status; on the window's thread.
    void statusRead();

private:
    void onFamilyDeviceRemoved(VisibleDevice* device);
    void onStatusRead();

    // Set first: the connection reports its status while it is being made.
    DeckControllerXmegaDevice* m_devicePtr = nullptr;
    VisibleDeckControllerFirmwareUpdater* m_updaterPtr = nullptr;
    DeckControllerUSBConnection* m_connectionPtr = nullptr;
    // Destroyed in reverse: the connection, then the updater (which waits for a running update
    // thread), then the device that thread uses.
    DeckControllerXmegaDevice m_device;
    VisibleDeckControllerFirmwareUpdater m_updater;
    DeckControllerUSBConnection m_connection;
    // Shares the updater without owning it: the member above is its one owner.
    QSharedPointer<DeviceFirmwareUpdater> m_updaterRef;
    // The status as the window's thread last took it from the poller.
    bool m_hasStatus = false;
    DeckControllerXmegaDevice::Status m_status;
    // Declared last: stopped first, while everything its reads use still exists.
    DeckControllerPoller m_poller;
};
