/*
 * Tracks the driver's USB devices for a caller. Registering reports each matching device already
 * present, and after that the device-change messages delivered to the recipient report later
 * arrivals and removals through the caller's callbacks. Each registration keeps its devices under
 * their driver handle and maps their paths to that handle, case-insensitively, so a removal can
 * come by handle or by path. The driver's class notification is shared per recipient in a
 * mutex-guarded, counted table: the first registration for a recipient registers it with the
 * driver port, and the last one to unregister removes it.
 */
#include "usb/driver/notificationregistration.h"

#include "platform/devicebroadcast.h"
#include "usb/driver/cusbdevice.h"
#include "usb/driver/deviceenumeration.h"
#include "usb/driver/driverconnection.h"
#include "usb/driver/driverprotocol.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <new>

namespace CVN {
namespace USB {

namespace {

// One class notification per recipient, however many registrations share it.
struct RecipientEntry
{
    // Number of registrations on this recipient; the entry is erased when it falls to zero.
    int useCount = 0;
    Platform::NotificationHandle classNotification = 0;
};

// Function-local statics, so the table and its mutex exist before first use whatever the order of
// static initialisation.
std::mutex& recipientsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<Platform::Recipient*, RecipientEntry>& recipients()
{
    static std::map<Platform::Recipient*, RecipientEntry> list;
    return list;
}

bool acquireClassNotification(Platform::Recipient* recipient, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(recipientsMutex());
    // operator[] adds an empty entry on first use, which is why a failed port registration below
    // erases it again.
    RecipientEntry& entry = recipients()[recipient];
    if (entry.useCount == 0) {
        Platform::DriverPort* port = Platform::driverPort();
        Platform::NotificationFilter filter;
        filter.type = Platform::DeviceBroadcast::kDeviceInterface;
        filter.classGuid = kCVNUsbDriverClass;
        // Only the first registration's flags reach the port; later ones for the same recipient
        // share its notification whatever flags they pass.
        filter.flags = flags;
        // No port gives zero, which is handled as a failed registration.
        entry.classNotification = port ? port->registerNotification(recipient, filter) : 0;
        if (!entry.classNotification) {
            recipients().erase(recipient);
            return false;
        }
    }
    ++entry.useCount;
    return true;
}

void releaseClassNotification(Platform::Recipient* recipient)
{
    std::lock_guard<std::mutex> lock(recipientsMutex());
    auto it = recipients().find(recipient);
    if (it == recipients().end())
        return;
    RecipientEntry& entry = it->second;
    // Post-decrement: the port registration goes only when this was the last user, e.g. a count of
    // 1 becomes 0 and unregisters, while 2 becomes 1 and keeps it.
    if (entry.useCount-- == 1 && entry.classNotification) {
        if (Platform::DriverPort* port = Platform::driverPort())
            port->unregisterNotification(entry.classNotification);
        entry.classNotification = 0;
    }
    if (entry.useCount < 1)
        recipients().erase(it);
}

// Stores a new device under its handle and its path (a known path takes the new handle)
// and reports it.
void reportArrival(NotificationRegistration* registration, DriverConnection* connection,
                   IUSBDevice* device, const std::string& path)
{
    registration->devices[connection->handle] = device;
    registration->paths[path] = connection->handle;
    if (registration->arrival)
        registration->arrival(device, registration->arrivalContext);
}

bool handleArrival(NotificationRegistration* registration, const Platform::DeviceBroadcast& header)
{
    if (header.type != Platform::DeviceBroadcast::kDeviceInterface ||
        header.classGuid != kCVNUsbDriverClass)
        return false;
    static const char* const function = "CVN::USB::CVNUsb_HandleDeviceArrivalMessage";
    DriverConnection* connection =
        ConnectToDriverWithPath(header.name, registration->recipient, registration->flags);
    if (!connection) {
        std::fprintf(stderr, "*** %s[%d]: ConnectToDriverWithPath failed\n", function, 615);
        return false;
    }
    bool reported = false;
    // A device outside the registration's vendor and product filter is not reported, and its
    // connection is released all the same.
    if (connection->matches(registration->filter)) {
        auto* device = new (std::nothrow) CUSBDevice(connection);
        if (!device) {
            std::fprintf(stderr, "*** %s[%d]: DeviceInterfaceForInstance failed\n", function, 623);
        } else {
            reportArrival(registration, connection, device, header.name);
            reported = true;
        }
    }
    connection->release();
    return reported;
}

bool handleRemoval(NotificationRegistration* registration, const Platform::DeviceBroadcast& header)
{
    // Zero doubles as "no handle", so a broadcast carrying handle 0 reports nothing.
    Platform::DriverHandle handle = 0;
    if (header.type == Platform::DeviceBroadcast::kHandle) {
        handle = header.handle;
    } else if (header.type == Platform::DeviceBroadcast::kDeviceInterface) {
        // Paths compare case-insensitively, so a removal whose name differs only in case still
        // finds the device.
        auto path = registration->paths.find(header.name);
        if (path == registration->paths.end())
            return false;
        handle = path->second;
        registration->paths.erase(path);
    } else {
        return false;
    }
    if (!handle)
        return false;
    auto it = registration->devices.find(handle);
    if (it == registration->devices.end())
        return false;
    IUSBDevice* device = it->second;
    // Erased before the callback, so the callback sees the registration without this device; the
    // registration's own reference is released afterwards.
    registration->devices.erase(it);
    if (registration->removal)
        registration->removal(device, registration->removalContext);
    device->Release();
    return true;
}

} // namespace

// Compares byte by byte after tolower; on a shared prefix the shorter is less. 'ABC' < 'abd' as c
// < d, while 'ab' and 'AB' are less neither way, so they are one map key.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

NotificationRegistration*
CVNUsb_RegisterDeviceNotifications(CVNUsbDeviceCallback arrival, void* arrivalContext,
                                   CVNUsbDeviceCallback removal, void* removalContext,
                                   const uint32_t* vendorIds, uint32_t vendorCount,
                                   const uint32_t* productIds, uint32_t productCount,
                                   Platform::Recipient* recipient, uint32_t flags)
{
    // Only 0 and 1 are accepted, checked before anything is allocated.
    if (flags != 0 && flags != 1)
        return nullptr;
    auto* registration = new (std::nothrow) NotificationRegistration;
    if (!registration)
        return nullptr;
    registration->arrival = arrival;
    registration->arrivalContext = arrivalContext;
    registration->removal = removal;
    registration->removalContext = removalContext;
    registration->filter =
        DeviceFilter::fromLists(vendorIds, vendorCount, productIds, productCount);
    registration->recipient = recipient;
    registration->flags = flags;
    // Without a recipient no class notification is taken; the devices present are still
    // enumerated.
    if (recipient && !acquireClassNotification(recipient, flags)) {
        delete registration;
        return nullptr;
    }
    DeviceEnumeration* enumeration = CreateDeviceEnumeration(&registration->filter);
    // An enumeration that cannot be created still gives a working registration, only without the
    // devices already present.
    if (!enumeration)
        return registration;
    std::string path;
    while (DriverConnection* connection = NextDevice(enumeration, recipient, flags, &path)) {
        if (auto* device = new (std::nothrow) CUSBDevice(connection))
            reportArrival(registration, connection, device, path);
        // Each connection is released whether or not a device was made from it; a failed
        // allocation skips that device.
        connection->release();
    }
    DestroyDeviceEnumeration(enumeration);
    return registration;
}

void CVNUsb_UnregisterDeviceNotifications(NotificationRegistration* registration)
{
    if (!registration)
        return;
    if (registration->recipient)
        releaseClassNotification(registration->recipient);
    // A device kept by its caller outlives the registration, and maybe the recipient: its
    // handle's removal must not be posted there any more.
    for (auto& d : registration->devices) {
        // Every stored device was made as a CUSBDevice in this file, which is what this cast
        // relies on.
        static_cast<CUSBDevice*>(d.second)->connection()->dropHandleNotification();
        d.second->Release();
    }
    delete registration;
}

bool CVNUsb_HandleDeviceChangeMessage(NotificationRegistration* registration, uintptr_t eventCode,
                                      const void* eventData, size_t eventDataSize)
{
    if (!registration)
        return false;
    Platform::DeviceBroadcast header;
    // Any of the four removal stages reports the removal; since handleRemoval erases the device,
    // only the first stage to arrive reports it and later ones return false.
    switch (eventCode) {
    case Platform::kDbtDeviceArrival:
        return Platform::DeviceBroadcast::parse(eventData, eventDataSize, &header) &&
               handleArrival(registration, header);
    case Platform::kDbtDeviceQueryRemove:
    case Platform::kDbtDeviceQueryRemoveFailed:
    case Platform::kDbtDeviceRemovePending:
    case Platform::kDbtDeviceRemoveComplete:
        return Platform::DeviceBroadcast::parse(eventData, eventDataSize, &header) &&
               handleRemoval(registration, header);
    default:
        return false;
    }
}

bool CVNUsb_HandleDeviceChangeMessage(NotificationRegistration* registration,
                                      const Platform::Message& message)
{
    // Every recipient with a class notification gets its own copy of each arrival. A copy that
    // reached another recipient (the host's window hands its messages to every family) is that
    // recipient's registrations' business: taken here too it would open the device a second
    // time and report it twice.
    if (registration && message.recipient && message.recipient != registration->recipient)
        return false;
    // A null registration is passed on and answered false there; a message with no recipient is
    // not filtered out.
    return CVNUsb_HandleDeviceChangeMessage(registration, message.wParam, message.lParam(),
                                            message.data.size());
}

} // namespace USB
} // namespace CVN
