/*
 * Tracks deck controller units for the host. USB notifier callbacks filter units by product id and
 * emit signals that the family handles in its own slots. Those slots keep a list of visible
 * devices matched by unique id and emit deviceArrived and deviceRemoved to the host. A new USB
 * unit displaces any entry with the same id: a non-USB entry is kept as its replaced device and
 * restored when the USB unit leaves. Firmware updates run under one controller at a time, and
 * buildDetails builds a text report of connected units and the firmware the catalogue expects.
 */
#include "plugins/deckcontroller/deckcontrollerfamily.h"

#include "framework/contract/tendwellwindow.h"
#include "plugins/deckcontroller/deckcontrollerproductcard.h"
#include "plugins/deckcontroller/deckcontrollerxmegausbnotifier.h"
#include "plugins/deckcontroller/firmwarecatalogue.h"
#include "plugins/deckcontroller/firmwareupdatecontroller.h"
#include "plugins/deckcontroller/streaming2xmegausbdevice.h"
#include "plugins/deckcontroller/visibledeckcontrollerusb.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <iostream>

namespace {

// The product ids this family claims; buildDetails reports the expected firmware for each of them.
const uint16_t kSupportedProducts[] = {VisibleDeckController::kProductId};

bool supportedProduct(uint16_t id)
{
    return std::find(std::begin(kSupportedProducts), std::end(kSupportedProducts), id) !=
           std::end(kSupportedProducts);
}

} // namespace

DeckControllerFamily::DeckControllerFamily(TendwellWindow* window)
    : Family(window)
    , m_window(window)
{
    setAccentColour(QColor(85, 140, 63, 255));
    // Registering the pointer type lets QMainWindow* travel through queued or string-based
    // connections.
    qRegisterMetaType<QMainWindow*>("QMainWindow*");
    // The notifier callbacks only filter and emit; the device list itself changes only in these
    // slots.
    connect(this, &DeckControllerFamily::usbDeviceAdded, this,
            &DeckControllerFamily::onUsbDeviceAdded);
    connect(this, &DeckControllerFamily::usbDeviceRemoved, this,
            &DeckControllerFamily::onUsbDeviceRemoved);
}

DeckControllerFamily::~DeckControllerFamily()
{
    // Discovery stops first, so no callback adds a device while the list is emptied; the
    // controller goes before the devices it may refer to.
    stopDiscovery();
    m_controller.reset();
    // Each visible device waits for its running update thread as it goes, so no thread
    // outlives the family and the device it writes to.
    for (VisibleDeckController* device : m_devices)
        delete device;
    m_devices.clear();
}

QString DeckControllerFamily::name() const
{
    return QStringLiteral("DeckController");
}

void DeckControllerFamily::startDiscovery()
{
    // Returns at once when already running, so a repeated call makes no second notifier.
    if (m_qtNotifier)
        return;
    m_qtNotifier = std::make_unique<QtXmegaUSBNotifier<XmegaUSBDevice>>();
    m_xmegaNotifier = std::make_unique<DeckControllerXmegaUSBNotifier>();
    // Registered against the main window, whose device-change messages the host offers to
    // every family.
    Platform::Recipient* recipient =
        m_window ? m_window->notificationRecipient() : notificationWindowId();
    m_xmegaNotifier->setNotificationWindow(recipient, 0);
    m_qtNotifier->setDelegate(this);
    // A unit found in its boot loader stays there: a firmware write may have put it there and
    // waits for it.
    m_qtNotifier->start(m_xmegaNotifier.get(), false);
}

void DeckControllerFamily::stopDiscovery()
{
    // The USB side stops before the registry it reports to.
    m_xmegaNotifier.reset();
    if (m_qtNotifier)
        m_qtNotifier->setDelegate(nullptr);
    m_qtNotifier.reset();
}

bool DeckControllerFamily::nativeEvent(const Platform::Message* message)
{
    // Before discovery starts, or after it stops, messages are declined, so the host offers them
    // to the next family.
    if (!message || !m_xmegaNotifier)
        return false;
    return m_xmegaNotifier->handleDeviceChangeMessage(*message);
}

bool DeckControllerFamily::isSupported(Handle& handle, bool removal)
{
    std::shared_ptr<XmegaUSBDevice> device;
    {
        // The handle is refreshed under its own lock, and the device is read from it after the
        // lock is released.
        std::lock_guard<std::mutex> lock(handle.mutex());
        handle.refreshLocked();
    }
    device = handle.device();
    if (!device)
        return false;
    uint16_t productId = 0;
    // A unit still present answers with its product id and is claimed only if that id is in the
    // supported table.
    if (device->getProductId(productId))
        return supportedProduct(productId);
    // A unit that has left the bus no longer tells its product id; the device object the
    // notifier made for it still says what it was.
    return removal && std::dynamic_pointer_cast<Streaming2XmegaUSBDevice>(device) != nullptr;
}

void DeckControllerFamily::arrived(Handle& device)
{
    Handle copy(device);
    if (isSupported(copy, false))
        emit usbDeviceAdded(copy);
}

void DeckControllerFamily::rebooted(Handle&)
{
    // The unit keeps its visible device and is reached again through its unique id.
}

void DeckControllerFamily::removed(Handle& device)
{
    Handle copy(device);
    if (isSupported(copy, true))
        emit usbDeviceRemoved(copy);
}

void DeckControllerFamily::dropNullNodes()
{
    // Slots emptied during a scan are erased afterwards, because erasing inside the range loop
    // would invalidate the element being visited.
    m_devices.remove(nullptr);
}

void DeckControllerFamily::onUsbDeviceAdded(QtXmegaUSBDevice<XmegaUSBDevice>& handle)
{
    try {
        auto* added = new VisibleDeckControllerUSB(handle, this);
        added->initialise();
        // An invalid unique id gives an empty string, and entries are matched by that string.
        const std::string id = handle.uniqueId().isValid() ? handle.uniqueId().toHex() : "";
        for (VisibleDeckController*& node : m_devices) {
            if (!node || node->uniqueId() != id)
                continue;
            VisibleDeckController* old = node;
            node = nullptr;
            emit deviceRemoved(old);
            if (old->isUsbDevice())
                old->deleteLater();
            else
                added->setReplacedDevice(old);
        }
        dropNullNodes();
        m_devices.push_front(added);
        // Shown once its first status is in: the gallery places a unit by the name only the
        // poll reads.
        if (added->hasStatus()) {
            emit deviceArrived(added);
        } else {
            connect(
                added, &VisibleDeckControllerUSB::statusRead, this,
                [this, added] {
                    // find confirms the device is still listed, since it may have been removed or
                    // replaced before its first status came in; the single-shot connection drops
                    // after that first status.
                    if (find(added))
                        emit deviceArrived(added);
                },
                Qt::SingleShotConnection);
        }
    } catch (const std::exception& e) {
        std::cerr << "DeckControllerFamily::onUsbDeviceAdded"
                  << ": " << e.what() << std::endl;
        // A throw part-way through the scan can leave emptied slots, and they are removed here.
        dropNullNodes();
    }
}

void DeckControllerFamily::onUsbDeviceRemoved(QtXmegaUSBDevice<XmegaUSBDevice>& handle)
{
    const std::string id = handle.uniqueId().isValid() ? handle.uniqueId().toHex() : "";
    for (VisibleDeckController*& node : m_devices) {
        // Only USB entries are removed. A device the unit had replaced takes the slot back and is
        // shown again.
        if (!node || !node->isUsbDevice() || node->uniqueId() != id)
            continue;
        VisibleDeckController* old = node;
        auto* replaced = static_cast<VisibleDeckController*>(old->replacedDevice());
        node = replaced;
        emit deviceRemoved(old);
        old->deleteLater();
        if (replaced)
            emit deviceArrived(replaced);
    }
    dropNullNodes();
}

QList<VisibleDeckController*> DeckControllerFamily::visibleDevices() const
{
    QList<VisibleDeckController*> list;
    for (VisibleDeckController* device : m_devices)
        if (device)
            list << device;
    return list;
}

VisibleDeckController* DeckControllerFamily::find(VisibleDevice* device) const
{
    for (VisibleDeckController* node : m_devices)
        if (node && static_cast<VisibleDevice*>(node) == device)
            return node;
    return nullptr;
}

void DeckControllerFamily::showDevice(VisibleDevice* device)
{
    VisibleDeckController* found = find(device);
    if (!found)
        return;
    IDeckControllerDevice* unit = found->device();
    // A unit in recovery gets no card; choosing it starts a firmware update instead.
    if (unit && unit->isRecovery()) {
        updateFirmware(device);
        return;
    }
    // The card's firmware request goes to onFirmwareUpdateRequested, which replaces any running
    // controller.
    auto* card = new DeckControllerProductCard(found, m_window);
    connect(card, &DeckControllerProductCard::firmwareUpdateRequested, this,
            &DeckControllerFamily::onFirmwareUpdateRequested);
}

void DeckControllerFamily::updateFirmware(VisibleDevice* device)
{
    if (VisibleDeckController* found = find(device))
        onFirmwareUpdateRequested(found, m_window);
}

void DeckControllerFamily::setController(FirmwareUpdateController* controller)
{
    m_controller.reset(controller);
}

void DeckControllerFamily::onFirmwareUpdateRequested(VisibleDeckController* device,
                                                     QMainWindow* parent)
{
    // The previous controller and its dialog go first.
    m_controller.reset();
    // A null device still clears the previous controller.
    if (!device)
        return;
    try {
        setController(new FirmwareUpdateController(device, parent));
    } catch (const std::exception& e) {
        std::cerr << "DeckControllerFamily::onFirmwareUpdateRequested: " << e.what() << std::endl;
    }
}

QString DeckControllerFamily::reportLine(const QString& key, const QString& value)
{
    // Pads the value column to 14 characters: the key "Name" (4 characters) gets 10 spaces after
    // its colon, and keys of 14 or more get none.
    const int fill = std::max(0, 14 - int(key.size()));
    return QLatin1Char('\t') + key + QLatin1Char(':') + QString(fill, QLatin1Char(' ')) + value +
           QLatin1Char('\n');
}

QString DeckControllerFamily::reportHex(uint16_t value)
{
    // Four zero-padded hex digits: 0x2a becomes 0x002a.
    return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
}

QString DeckControllerFamily::keyValueBlock(const std::string& text)
{
    QString block;
    const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Only the text before the first colon and between the first and second colons is used, so
        // a line "a:b:c" shows key a and value b.
        const QStringList parts = line.split(QLatin1Char(':'));
        // A line without a colon is shown whole, with an empty value.
        block += reportLine(parts.value(0), parts.value(1));
    }
    return block;
}

QString DeckControllerFamily::deviceReport(VisibleDeckController* visible,
                                           const QString& noIdentity)
{
    QString text;
    IDeckControllerDevice* device = visible->device();
    uint16_t productId = 0, releaseId = 0;
    std::string uniqueId;
    // The heading and identity lines appear only when the product, release and unique ids all
    // read; otherwise the caller's noIdentity text takes their place.
    if (device->getProductId(productId) && device->getReleaseId(releaseId) &&
        device->getUniqueId(uniqueId)) {
        text +=
            QStringLiteral("\n%1 (%2):\n")
                .arg(VisibleDeckController::modelName(productId),
                     visible->isUsbDevice() ? QStringLiteral("USB") : QStringLiteral("Ethernet"));
        std::string name;
        if (device->getUnitName(name))
            text += reportLine(QStringLiteral("Name"), QString::fromStdString(name));
        text += reportLine(QStringLiteral("Unique Id"), QString::fromStdString(uniqueId));
        text += reportLine(QStringLiteral("Product Id"), reportHex(productId));
        text += reportLine(QStringLiteral("Revision Id"), reportHex(releaseId));
    } else {
        text += noIdentity;
    }
    std::string firmware;
    if (device->getFirmwareString(firmware))
        text += keyValueBlock(firmware);
    else
        text += QStringLiteral("\tno firmware info\n");
    return text;
}

QString DeckControllerFamily::availableFirmwareReport(uint16_t productId)
{
    QString text = QStringLiteral("\n%1:\n").arg(VisibleDeckController::modelName(productId));
    text += reportLine(QStringLiteral("Product Id"), reportHex(productId));
    // The carried identity does not need the package file.
    text += keyValueBlock(
        FirmwareCatalogue::firmwareText(FirmwareCatalogue::expectedXmegaChecksum(productId),
                                        FirmwareCatalogue::expectedCpuChecksum(productId),
                                        FirmwareCatalogue::expectedFpgaVersion(productId)));
    return text;
}

QString DeckControllerFamily::buildDetails()
{
    QString report;
    if (!m_devices.empty())
        report += QStringLiteral("\n** Connected Devices:\n");
    for (VisibleDeckController* visible : m_devices) {
        IDeckControllerDevice* device = visible ? visible->device() : nullptr;
        // Null devices and units whose application state reads 0 are skipped, though the heading
        // was already added whenever the list is non-empty.
        if (!device || device->getApplicationState() == 0)
            continue;
        report += deviceReport(visible, QStringLiteral("\nDevice:\n"));
    }
    report += QStringLiteral("\n** Available Firmware:\n");
    // Every supported product gets an expected-firmware section, whether or not such a unit is
    // connected.
    for (uint16_t productId : kSupportedProducts)
        report += availableFirmwareReport(productId);
    return report;
}
