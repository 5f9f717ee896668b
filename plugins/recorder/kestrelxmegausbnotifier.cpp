/*
 * Keeps one KestrelXmegaUSBDevice per unique id for the mailbox units the watch reports, and
 * passes arrivals and removals on to the delegate. A repeat arrival for a held id changes nothing,
 * and neither does a reboot. A removal drops the entry, tells the delegate, and then releases the
 * reference.
 */
#include "plugins/recorder/kestrelxmegausbnotifier.h"

#include "plugins/recorder/ikestrelnotificationdelegate.h"
#include "plugins/recorder/kestrelxmegausbdevice.h"

namespace CVN {
namespace DiskRecorder {

KestrelXmegaUSBNotifier::KestrelXmegaUSBNotifier() = default;

KestrelXmegaUSBNotifier::~KestrelXmegaUSBNotifier()
{
    // The watch stops first so no callback runs during teardown, and the map is emptied before any
    // object is released.
    m_watch.stop();
    std::map<DeviceId, KestrelXmegaUSBDevice*> devices;
    devices.swap(m_devices);
    for (auto& entry : devices)
        entry.second->release();
}

bool KestrelXmegaUSBNotifier::start(IKestrelNotificationDelegate* delegate,
                                    Platform::Recipient* window, std::uint32_t flags)
{
    if (m_watch.isStarted())
        return false;
    // The delegate is set before the watch starts, because units already present are reported from
    // inside start().
    m_delegate = delegate;
    return m_watch.start(window, flags);
}

bool KestrelXmegaUSBNotifier::handleDeviceChange(const Platform::Message& message)
{
    return m_watch.handleDeviceChange(message);
}

std::size_t KestrelXmegaUSBNotifier::deviceCount() const
{
    return m_devices.size();
}

void KestrelXmegaUSBNotifier::arrived(Handle& device)
{
    if (m_devices.count(device.uniqueId()))
        return;
    auto* object = new KestrelXmegaUSBDevice(device);
    m_devices.emplace(device.uniqueId(), object);
    if (m_delegate)
        m_delegate->deviceArrived(object);
}

void KestrelXmegaUSBNotifier::rebooted(Handle&)
{
    // The unit's object reaches the returned device through the registry.
}

void KestrelXmegaUSBNotifier::removed(Handle& device)
{
    auto it = m_devices.find(device.uniqueId());
    if (it == m_devices.end())
        return;
    KestrelXmegaUSBDevice* object = it->second;
    m_devices.erase(it);
    if (m_delegate)
        m_delegate->deviceRemoved(object);
    object->release();
}

} // namespace DiskRecorder
} // namespace CVN
