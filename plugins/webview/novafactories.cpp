/*
 * Builds the web-view plug-in's Nova family and supplies the factory callbacks its USB and Bonjour
 * connection managers use to turn a discovered unit into a potential device, a connected device or
 * a firmware updater. The Bonjour factories choose between legacy and current code by release
 * version. Each factory that constructs a device catches exceptions, logs them and returns null,
 * so one bad unit is left out. createNovaFamily wires these functions into the two managers.
 */
#include "novafactories.h"

#include "bpfuupdatetask.h"
#include "dfuupgradetask.h"
#include "httpupgradetask.h"
#include "kestrelnovawebviewbonjourconnectionmanager.h"
#include "kestrelnovawebviewbonjourpotentialdevice.h"
#include "kestrelnovawebviewconnecteddevice.h"
#include "kestrelnovawebviewusbpotentialdevice.h"
#include "novafamily.h"
#include "plugins/webview/transport/usbtunnelproxystore.h"
#include "productrecord.h"
#include "quenbybuildinfo.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// The products the plug-in can open a page for; kept apart from the table on purpose.
constexpr std::array<uint16_t, 7> kConnectableProducts = {0xBE1D, 0xBEAC, 0xBE76, 0xBE7A,
                                                          0xBE7B, 0xBE8C, 0xBE8D};

const char kLegacyServiceType[] = "_cvn_blockcfg._tcp.";
const char kCurrentServiceType[] = "_http._tcp.";

std::string txtValue(const BonjourInfo& info, const char* key)
{
    const auto it = info.txt.find(key);
    return it == info.txt.end() ? std::string() : it->second;
}

} // namespace

std::shared_ptr<ConnectedDevice> makeConnectedDevice(NovaVisibleDevice* visibleDevice,
                                                     std::shared_ptr<PotentialDevice> device)
{
    if (!device)
        return nullptr;
    const uint16_t productId = device->productId();
    // Products absent from kConnectableProducts get no connected device, even when a manager
    // supports them.
    if (std::find(kConnectableProducts.begin(), kConnectableProducts.end(), productId) ==
        kConnectableProducts.end())
        return nullptr;
    try {
        return std::make_shared<KestrelNovaWebViewConnectedDevice>(visibleDevice, device);
    } catch (const std::exception& error) {
        qDebug() << "Unable to create connected device: " << error.what();
        return nullptr;
    }
}

QSharedPointer<DeviceFirmwareUpdater>
makeBonjourFirmwareUpdater(std::shared_ptr<BonjourConnectionManager> manager,
                           std::shared_ptr<BonjourPotentialDevice> device)
{
    // A legacy release version gets the legacy update task; every other version goes through
    // HttpUpgradeTask and its REST endpoints.
    if (isLegacyReleaseVersion(device->releaseVersion()))
        return QSharedPointer<DeviceFirmwareUpdater>(
            new BpfuUpdateTask(std::move(manager), std::move(device)));
    return QSharedPointer<DeviceFirmwareUpdater>(
        new HttpUpgradeTask(std::move(manager), std::move(device)));
}

QSharedPointer<DeviceFirmwareUpdater>
makeUsbFirmwareUpdater(std::shared_ptr<UsbConnectionManager> manager,
                       std::shared_ptr<UsbPotentialDevice> device)
{
    return QSharedPointer<DeviceFirmwareUpdater>(new DfuUpgradeTask(manager, std::move(device)));
}

std::shared_ptr<BonjourPotentialDevice>
makeBonjourPotentialDevice(std::shared_ptr<BonjourConnectionManager> manager,
                           const BonjourInfo& info)
{
    // txtValue returns an empty string for a missing key, so a missing key and an empty value are
    // refused alike.
    if (txtValue(info, "product id").empty() || txtValue(info, "unique id").empty())
        return nullptr;
    // Example: a current recorder advertising both services arrives here twice; only the
    // "_http._tcp." announcement yields a device and the "_cvn_blockcfg._tcp." one returns null.
    // For a legacy recorder it is the other way round.
    const bool legacy =
        isLegacyReleaseVersion(QString::fromStdString(txtValue(info, "release version")));
    // The other service of the same recorder is taken in by the device made from this one.
    if (info.serviceType != (legacy ? kLegacyServiceType : kCurrentServiceType))
        return nullptr;
    try {
        return std::make_shared<KestrelNovaWebViewBonjourPotentialDevice>(manager, info);
    } catch (const std::exception& error) {
        qDebug() << "Unable to create Bonjour device: " << error.what();
        return nullptr;
    }
}

std::shared_ptr<UsbPotentialDevice>
makeUsbPotentialDevice(std::shared_ptr<UsbConnectionManager> manager, CVN::USB::IUSBDevice* device)
{
    // First attempt: the web-view USB device, with a factory that builds its tunnel proxy store
    // parented to that device. If construction throws, the error is logged and a plain device is
    // tried instead.
    try {
        return UsbPotentialDevice::create<KestrelNovaWebViewUsbPotentialDevice>(
            manager, device, [](KestrelNovaWebViewUsbPotentialDevice* parent) {
                return new USBTunnelProxyStore(parent->usbDevice(), parent);
            });
    } catch (const std::exception& error) {
        qDebug() << "Unable to create USB potential device: " << error.what();
    }
    try {
        auto plain = UsbPotentialDevice::create<UsbPotentialDevice>(manager, device);
        // Boot modes 10 to 12 return the plain device; modes 0 to 2 throw, which the catch below
        // logs before null is returned; any other mode returns null without a log line.
        switch (plain->bootMode()) {
        case 10:
        case 11:
        case 12:
            return plain;
        case 0:
        case 1:
        case 2:
            throw std::runtime_error("Device is not in the bootloader");
        default:
            return nullptr;
        }
    } catch (const std::exception& error) {
        qDebug() << "Unable to create USB device: " << error.what();
    }
    return nullptr;
}

// Given to both managers as the summary-widget factory, so no device of this family shows one.
QWidget* makeNoWidget(NovaVisibleDevice*, std::shared_ptr<PotentialDevice>)
{
    return nullptr;
}

NovaFamily* createNovaFamily(QObject* window)
{
    const QSet<QString> serviceTypes = {QStringLiteral("_http._tcp"),
                                        QStringLiteral("_cvn_blockcfg._tcp")};
    auto* family = new NovaFamily(QStringLiteral("KestrelNovaWebView"), serviceTypes, window);
    family->setBuildInfo(QuenbyBuildInfo::buildTime(), QuenbyBuildInfo::buildVersion(),
                         QuenbyBuildInfo::rcTag(), QuenbyBuildInfo::revision());
    // The USB manager is added first, so it comes first when discovery starts and in the build
    // details; Bonjour events skip it, as only Bonjour managers are offered them.
    family->addConnectionManager(std::make_shared<UsbConnectionManager>(
        family, supportedProducts(), makeConnectedDevice, makeUsbFirmwareUpdater,
        makeUsbPotentialDevice, makeNoWidget));
    family->addConnectionManager(std::make_shared<KestrelNovaWebViewBonjourConnectionManager>(
        family, supportedProducts(), makeConnectedDevice, makeBonjourFirmwareUpdater,
        makeBonjourPotentialDevice, makeNoWidget));
    return family;
}
