/*
 * Wires the USB unit's device object, updater and connection together, and turns the poller's
 * background reads into a status owned by the window's thread. The poller calls readStatus on its
 * own thread and queues onStatusRead. onStatusRead copies the latest status, emits
 * deviceInfoChanged when it differs and statusRead every time. Name, version, update need and
 * connection probe answer from that copy. The destructor stops the poller before releasing the
 * shared updater and detaching the delegate.
 */
#include "plugins/deckcontroller/visibledeckcontrollerusb.h"

#include "framework/contract/family.h"

VisibleDeckControllerUSB::VisibleDeckControllerUSB(const DeckControllerXmegaDevice::Handle& handle,
                                                   Family* owner)
    : VisibleDeckController(owner)
    , m_devicePtr(&m_device)
    , m_updaterPtr(&m_updater)
    , m_connectionPtr(&m_connection)
    , m_device(handle)
    , m_updater(&m_device)
    , m_connection(this)
    , m_updaterRef(&m_updater, [](DeviceFirmwareUpdater*) {})
    , m_poller([this](DeckControllerXmegaDevice::Status& out) { return m_device.readStatus(out); },
               [this] {
                   // Queued to the window's thread; dropped once this object is gone.
                   QMetaObject::invokeMethod(
                       this, [this] { onStatusRead(); }, Qt::QueuedConnection);
               },
               kPollMs)
{
    m_device.setDelegate(this);
    if (owner)
        connect(owner, qOverload<VisibleDevice*>(&Family::deviceRemoved), this,
                &VisibleDeckControllerUSB::onFamilyDeviceRemoved);
    // Started last, once the delegate and the family connection are in place.
    m_poller.start();
}

VisibleDeckControllerUSB::~VisibleDeckControllerUSB()
{
    // Stopping first ensures no poll thread is still calling readStatus on m_device.
    m_poller.stop();
    m_updaterRef.reset();
    // No device call may reach this half-destroyed object.
    m_device.setDelegate(nullptr);
}

void VisibleDeckControllerUSB::onStatusRead()
{
    DeckControllerXmegaDevice::Status status;
    // When the poller has nothing to hand over, the previous status stays in place.
    if (!m_poller.status(status))
        return;
    // The first status always counts as a change, so the family hears of the unit once even when
    // every field is default.
    const bool changed = !m_hasStatus || status != m_status;
    m_status = status;
    m_hasStatus = true;
    if (changed)
        emit m_connection.deviceInfoChanged(this);
    emit statusRead();
}

QString VisibleDeckControllerUSB::displayName()
{
    QString name;
    if (m_status.applicationState != 0 && m_status.hasUnitName && !m_status.unitName.empty())
        name = QString::fromStdString(m_status.unitName);
    else
        name = productName();
    if (m_status.recovery)
        name += QStringLiteral(" (Recovery)");
    return name;
}

QString VisibleDeckControllerUSB::softwareVersion()
{
    if (m_status.applicationState == 0 || !m_status.hasReleaseText)
        return {};
    return QStringLiteral("Version ") + QString::fromStdString(m_status.releaseText);
}

bool VisibleDeckControllerUSB::needsFirmwareUpdate()
{
    // A unit in recovery always needs its firmware.
    if (m_status.recovery)
        return true;
    // Compatibility is asked of the device object live, unlike the other fields, which come from
    // the cached status.
    if (!m_device.isFirmwareCompatible() || m_status.applicationState == 0)
        return false;
    return !m_status.firmwareCurrent;
}

VisibleDeckController::Answer VisibleDeckControllerUSB::probeConnection()
{
    if (!m_hasStatus)
        return Answer::NotYet;
    return m_status.applicationState != 0 || m_status.recovery ? Answer::Yes : Answer::No;
}

void VisibleDeckControllerUSB::onFamilyDeviceRemoved(VisibleDevice* device)
{
    // Only a running update can fail; a unit that leaves while idle reports nothing.
    if (device == static_cast<VisibleDevice*>(this) && m_updater.isUpdating())
        m_updater.onCompletion(false);
}
