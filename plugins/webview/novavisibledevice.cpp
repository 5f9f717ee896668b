/*
 * Represents one recorder that may be reachable several ways: it holds each potential device with
 * its unique id, and the primary, the one with the lowest priority value, answers most queries.
 * Attaching or detaching may change the primary through takePrimary, which refreshes the display
 * name and available firmware figures from that device's product record; reportChange then tells
 * the family and listeners. Product name, family and pictures come from the first device's record
 * only and are not refreshed.
 */
#include "novavisibledevice.h"

#include "framework/connectionbadge.h"
#include "framework/contract/devicefirmwareupdater.h"
#include "framework/contract/family.h"
#include "framework/style.h"
#include "potentialdevice.h"
#include "productrecord.h"

#include <algorithm>
#include <set>

namespace {

// Shown when there is no primary or no product record.
const QString kNoVersion = QStringLiteral("0.0");

QPixmap pixmapOf(const QString& resource)
{
    // The product pictures are the module's (the loader registers the framework's badges).
    // Each card and each badge shown asks again; the loader decodes each picture once.
    initProductPictures();
    return loadHiDpiPixmap(resource);
}

} // namespace

NovaVisibleDevice::NovaVisibleDevice(Family* owner, const DevicePtr& device)
    : VisibleDevice(owner)
    , m_availableBuild(kNoVersion)
    , m_availableVersion(kNoVersion)
    , m_uniqueId(device->uniqueId())
{
    m_devices.push_back(device);
    takePrimary(device);
    // Without a product record the name, family and pictures stay empty.
    if (const auto record = device->productRecord()) {
        m_productName = record->name;
        m_productFamily = record->family;
        m_picture = pixmapOf(record->image);
        m_thumbnail = pixmapOf(record->thumbnail);
    }
}

NovaVisibleDevice::~NovaVisibleDevice() = default;

void NovaVisibleDevice::takePrimary(const DevicePtr& device)
{
    m_primary = device;
    // With no device left the primary is cleared, but the display name and available versions keep
    // their previous values.
    if (!device)
        return;
    m_displayName = device->name();
    const auto record = device->productRecord();
    m_availableVersion = record ? record->releaseVersion : kNoVersion;
    m_availableBuild = record ? record->firmwareBuild : kNoVersion;
    m_recordHardwareRevision = record ? record->hardwareRevision : 0;
}

void NovaVisibleDevice::reportChange()
{
    if (owner())
        emit owner()->deviceInfoChanged(this);
    emit potentialDeviceListChanged();
}

void NovaVisibleDevice::attachPotentialDevice(const DevicePtr& device)
{
    if (!device)
        return;
    m_devices.push_back(device);
    // Strict comparison, so on a tie the current primary stays. Example: with a network primary, a
    // newly attached USB device with a lower priority value becomes primary.
    if (!m_primary || device->priority() < m_primary->priority())
        takePrimary(device);
    reportChange();
}

void NovaVisibleDevice::detachPotentialDevice(PotentialDevice* device)
{
    // Held until the end: the list may hold the last reference.
    const DevicePtr keep = m_primary;
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [device](const DevicePtr& d) { return d.get() == device; }),
                    m_devices.end());
    if (m_primary.get() == device) {
        DevicePtr next;
        // The remaining device with the lowest priority value takes over, the earliest listed on a
        // tie; an empty list leaves next null.
        for (const DevicePtr& candidate : m_devices) {
            if (!next || candidate->priority() < next->priority())
                next = candidate;
        }
        takePrimary(next);
    }
    reportChange();
}

QPixmap NovaVisibleDevice::connectionIcon(QString (*path)(ConnectionBadge)) const
{
    std::set<int> types;
    for (const DevicePtr& device : m_devices)
        types.insert(device->connectionType());
    // Only kUsb and kEthernet count, so a unit reached only some other way gets an empty pixmap.
    const bool hasUsb = types.count(PotentialDevice::kUsb) != 0;
    const bool hasNetwork = types.count(PotentialDevice::kEthernet) != 0;
    if (hasUsb && hasNetwork)
        return pixmapOf(path(ConnectionBadge::Both));
    if (hasNetwork)
        return pixmapOf(path(ConnectionBadge::Network));
    if (hasUsb)
        return pixmapOf(path(ConnectionBadge::Usb));
    return QPixmap();
}

QPixmap NovaVisibleDevice::launcherConnectionIcon()
{
    return connectionIcon(launcherConnectionIconPath);
}

QPixmap NovaVisibleDevice::cardConnectionIcon()
{
    return connectionIcon(cardConnectionIconPath);
}

bool NovaVisibleDevice::isUsbDevice()
{
    return m_primary && m_primary->connectionType() == PotentialDevice::kUsb;
}

bool NovaVisibleDevice::showsFirmwareStatus()
{
    return m_primary && m_primary->showsFirmwareStatus();
}

QString NovaVisibleDevice::softwareVersion()
{
    return m_primary ? m_primary->releaseVersion() : kNoVersion;
}

bool NovaVisibleDevice::isSupported()
{
    // The low byte of the device's revision is masked off first: a device at 0x0203 against a
    // record at 0x0200 compares 0x0200 <= 0x0200 and is supported, while 0x0300 is not.
    return m_primary && (m_primary->hardwareRevision() & 0xFF00) <= m_recordHardwareRevision;
}

bool NovaVisibleDevice::needsFirmwareUpdate()
{
    // isSupported is false without a primary, so m_primary is never dereferenced when null here.
    return isSupported() && !m_primary->firmwareBuildMatches(m_availableBuild);
}

bool NovaVisibleDevice::isLegacy()
{
    return m_primary && m_primary->isLegacy();
}

QSharedPointer<DeviceFirmwareUpdater> NovaVisibleDevice::deviceHandle()
{
    return m_primary ? m_primary->createFirmwareUpdater(this) : nullptr;
}

bool NovaVisibleDevice::isTestMode()
{
    return m_primary && m_primary->isTestMode();
}

QWidget* NovaVisibleDevice::summaryWidget()
{
    return m_primary ? m_primary->createWidget(this) : nullptr;
}

bool NovaVisibleDevice::hasControlApp()
{
    return hasControlAppCallback ? hasControlAppCallback() : false;
}

std::shared_ptr<ConnectedDevice> NovaVisibleDevice::createConnectedDevice()
{
    // Only a primary that is still among the listed potential devices is asked.
    const bool listed = std::find(m_devices.begin(), m_devices.end(), m_primary) != m_devices.end();
    return m_primary && listed ? m_primary->createConnectedDevice(this) : nullptr;
}

void NovaVisibleDevice::showControlApp()
{
    // A set callback takes precedence over the primary's own control app.
    if (showControlAppCallback)
        showControlAppCallback(owner());
    else if (m_primary)
        m_primary->showControlApp();
}

void NovaVisibleDevice::setDisplayName(const QString& name)
{
    // Only deviceInfoChanged is emitted; the next change of primary overwrites this name.
    m_displayName = name;
    if (owner())
        emit owner()->deviceInfoChanged(this);
}
