#include "plugins/recorder/kestrelfamily.h"

#include "framework/commondialog.h"
#include "framework/contract/tendwellwindow.h"
#include "kestrelbuildinfo.h"
#include "plugins/recorder/connectionprobe.h"
#include "plugins/recorder/fx2ramimagetable.h"
#include "plugins/recorder/ikestrel.h"
#include "plugins/recorder/kestrelfx2usbnotifier.h"
#include "plugins/recorder/kestrelmodeltable.h"
#include "plugins/recorder/kestrelproductcard.h"
#include "plugins/recorder/kestrelxmegastreamingusbdevice.h"
#include "plugins/recorder/kestrelxmegastreamingusbnotifier.h"
#include "plugins/recorder/kestrelxmegausbdevice.h"
#include "plugins/recorder/kestrelxmegausbnotifier.h"
#include "plugins/recorder/visibleusbkestrel.h"
#include "plugins/shared/firmwarefilelocator.h"

#include <QFileInfo>
#include <QTimer>

#include <optional>

using namespace CVN::DiskRecorder;

namespace {

QString hex(quint32 value, int digits)
{
    return QString::number(value, 16).rightJustified(digits, QLatin1Char('0'));
}

QString modelName(quint16 productId)
{
    return KestrelModelTable::name(KestrelModelTable::model(productId));
}

// The firmware the packages of this build carry, as the report lists it.
struct CarriedFirmware
{
    quint16 productId;
    quint8 fpgaVersion;
    quint32 cpuChecksum;
};

constexpr CarriedFirmware kPocket = {0xC34C, 0x1A, 0x570E71DA};
constexpr CarriedFirmware kPocket2 = {0xC35A, 0x0A, 0xEADDC15D};
constexpr quint8 kPocket2ProResFpgaVersion = 0x0A;
constexpr CarriedFirmware kBench = {0xC34D, 0x2D, 0x1A6291BD};
constexpr CarriedFirmware kBenchUhd = {0xC3A6, 0x10, 0x16327E57};
constexpr CarriedFirmware kBenchMax = {0xC3A3, 0x2C, 0xFF6F8B68};
constexpr quint16 kBenchMaxV1ProductId = 0xC367;
constexpr CarriedFirmware kBenchLite = {0xC3E4, 0x0B, 0x1633975A};
constexpr quint16 kBenchLiteOtherProductId = 0xBE0F;
constexpr quint32 kBenchLiteXmegaChecksum = 0xCC7FF2DD;

QString plainEntry(const CarriedFirmware& f)
{
    return QStringLiteral("\n\t%1:\n\tProduct Id:\t0x%2\n\tFPGA Version:\t0x%3\n\tCPU "
                          "Checksum:\t0x%4\n")
        .arg(modelName(f.productId), hex(f.productId, 4), hex(f.fpgaVersion, 2),
             hex(f.cpuChecksum, 8));
}

// Where the FX2 recorders' RAM programs are read from: the firmware's folder.
QString fx2ImageFolder()
{
    const QString resources = QString::fromStdString(FirmwareFileLocator::resourcesDirectory());
    if (!resources.isEmpty())
        return resources;
    return QFileInfo(QString::fromStdString(FirmwareFileLocator::programPath())).absolutePath();
}

} // namespace

KestrelFamily::KestrelFamily(TendwellWindow* window)
    : Family(window)
    , m_window(window)
{
}

KestrelFamily::~KestrelFamily()
{
    stopDiscovery();
    // No update thread may outlive the family: once the event loop has ended, the updaters'
    // deferred deletion, which would wait for them, never comes. A closing window has already
    // waited for them; anything else that ends the family waits here.
    for (const auto& updater : updaters())
        updater->updater().waitForEnd();
    m_departedUpdaters.clear();
    const QList<VisibleUSBKestrel*> devices = m_devices;
    m_devices.clear();
    qDeleteAll(devices);
}

QList<QSharedPointer<VisibleUSBKestrelFirmwareUpdater>> KestrelFamily::updaters() const
{
    QList<QSharedPointer<VisibleUSBKestrelFirmwareUpdater>> list = m_departedUpdaters;
    for (VisibleUSBKestrel* visible : m_devices) {
        if (auto updater = visible->firmwareUpdater())
            list.append(updater);
    }
    return list;
}

bool KestrelFamily::isUpdating() const
{
    for (const auto& updater : updaters()) {
        if (updater->updater().isUpdating())
            return true;
    }
    return false;
}

bool KestrelFamily::canClose()
{
    if (!isUpdating())
        return true;
    m_closeWhenIdle = true;
    if (!m_closeNotice && m_window) {
        m_closeNotice = new CommonDialog(tr("Software Update"), m_window);
        m_closeNotice->showMessage(tr("Update in Progress"),
                                   tr("A Kestrel is being updated. The program closes as soon "
                                      "as the update has finished."));
        m_closeNotice->showSingleButton(tr("OK"));
        connect(m_closeNotice, &CommonDialog::closeClicked, m_closeNotice, &QWidget::close);
    }
    if (m_closeNotice)
        m_closeNotice->show();
    return false;
}

void KestrelFamily::onUpdateEnded()
{
    // The update of a recorder that left has told its end: its thread is all but gone.
    for (auto it = m_departedUpdaters.begin(); it != m_departedUpdaters.end();) {
        if ((*it)->updater().isUpdating()) {
            ++it;
            continue;
        }
        (*it)->updater().waitForEnd();
        it = m_departedUpdaters.erase(it);
    }
    if (!m_closeWhenIdle || isUpdating())
        return;
    m_closeWhenIdle = false;
    if (m_closeNotice)
        m_closeNotice->close();
    // The close that was asked for, now that no unit is being written. The thread may still be
    // leaving; the family waits for that as it goes.
    if (m_window)
        QTimer::singleShot(0, m_window, &QWidget::close);
}

void KestrelFamily::stopDiscovery()
{
    m_unlisted.clear();
    m_fx2Notifier.reset();
    m_xmegaNotifier.reset();
    m_streamingNotifier.reset();
}

QString KestrelFamily::name() const
{
    return QStringLiteral("Kestrel");
}

void KestrelFamily::startDiscovery()
{
    if (m_fx2Notifier)
        return;
    Platform::Recipient* window = notificationWindowId();
    m_fx2Notifier =
        std::make_unique<KestrelFX2USBNotifier>(Fx2RamImageTable::fromDirectory(fx2ImageFolder()));
    m_fx2Notifier->start(this, window);
    m_xmegaNotifier = std::make_unique<KestrelXmegaUSBNotifier>();
    m_xmegaNotifier->start(this, window);
    m_streamingNotifier = std::make_unique<KestrelXmegaStreamingUSBNotifier>();
    m_streamingNotifier->start(this, window);
}

bool KestrelFamily::nativeEvent(const Platform::Message* message)
{
    if (!message)
        return false;
    // In the order the notifiers started, each of them: both XMEGA notifiers watch the boot
    // loader's product id, and a streaming recorder restarting into its boot loader during an
    // update must reach the streaming notifier, whatever the mailbox notifier made of it.
    bool handled = false;
    if (m_fx2Notifier)
        handled = m_fx2Notifier->handleDeviceChange(*message) || handled;
    if (m_xmegaNotifier)
        handled = m_xmegaNotifier->handleDeviceChange(*message) || handled;
    if (m_streamingNotifier)
        handled = m_streamingNotifier->handleDeviceChange(*message) || handled;
    return handled;
}

VisibleUSBKestrel* KestrelFamily::find(VisibleDevice* device) const
{
    for (VisibleUSBKestrel* visible : m_devices)
        if (device && static_cast<VisibleDevice*>(visible) == device)
            return visible;
    return nullptr;
}

void KestrelFamily::showDevice(VisibleDevice* device)
{
    if (VisibleUSBKestrel* visible = find(device))
        (new KestrelProductCard(visible, this, m_window))->show();
}

void KestrelFamily::updateFirmware(VisibleDevice* device)
{
    VisibleUSBKestrel* visible = find(device);
    if (!visible)
        return;
    auto* card = new KestrelProductCard(visible, this, m_window);
    // Whatever the outcome, the card goes once the update has reported, and the gallery shows
    // the device afresh.
    card->setClosesAfterUpdate(true);
    connect(card, &QObject::destroyed, this, [this, visible] {
        if (m_devices.contains(visible))
            emit deviceInfoChanged(visible);
    });
    card->onFirmwareUpdateRequested(false);
}

// The unique id of an XMEGA unit, which both of its notifiers' objects report.
static std::optional<DeviceId> xmegaUnitId(IKestrel* device)
{
    if (auto* mailbox = dynamic_cast<KestrelXmegaUSBDevice*>(device))
        return mailbox->uniqueId();
    if (auto* streaming = dynamic_cast<KestrelXmegaStreamingUSBDevice*>(device))
        return streaming->uniqueId();
    return std::nullopt;
}

bool KestrelFamily::sameUnit(IKestrel* a, IKestrel* b)
{
    const std::optional<DeviceId> first = xmegaUnitId(a);
    const std::optional<DeviceId> second = xmegaUnitId(b);
    return first && second && first->isValid() && *first == *second;
}

// A streaming recorder seen running is best served by its own notifier's object, whose
// updates know its product even in the boot loader.
static bool knownStreamingUnit(IKestrel* device)
{
    auto* streaming = dynamic_cast<KestrelXmegaStreamingUSBDevice*>(device);
    return streaming && streaming->wasSeenRunning();
}

void KestrelFamily::deviceArrived(IKestrel* device)
{
    for (VisibleUSBKestrel* listed : std::as_const(m_devices)) {
        if (!sameUnit(listed->device(), device))
            continue;
        auto updater = listed->firmwareUpdater();
        const bool busy =
            updater && (updater->updater().isUpdating() || updater->updater().isRunning());
        if (busy || !knownStreamingUnit(device) || knownStreamingUnit(listed->device())) {
            m_unlisted.append(device);
            return;
        }
        IKestrel* replaced = listed->device();
        m_devices.removeOne(listed);
        emit deviceRemoved(static_cast<VisibleDevice*>(listed));
        delete listed;
        m_unlisted.append(replaced);
        break;
    }
    auto* visible = new VisibleUSBKestrel(device, this);
    m_devices.append(visible);
    // The end as the GUI thread hears of it: a connection to the thread's own end would have
    // the ending thread read the updater while this thread may delete it.
    if (auto updater = visible->firmwareUpdater())
        connect(updater.data(), &DeviceFirmwareUpdater::firmwareUpdated, this,
                &KestrelFamily::onUpdateEnded);
    emit deviceArrived(static_cast<VisibleDevice*>(visible));
}

void KestrelFamily::deviceRemoved(IKestrel* device)
{
    if (m_unlisted.removeOne(device))
        return;
    IKestrel* successor = nullptr;
    for (IKestrel* other : std::as_const(m_unlisted)) {
        if (sameUnit(other, device)) {
            successor = other;
            break;
        }
    }
    for (int i = 0; i < m_devices.size(); ++i) {
        VisibleUSBKestrel* visible = m_devices.at(i);
        if (!visible->matchesDevice(device))
            continue;
        m_devices.removeAt(i);
        // Its update ends on its own thread; closing and the family's end still wait for it,
        // until its end is told. One that has told it already only has its thread to leave.
        auto updater = visible->firmwareUpdater();
        if (updater && updater->updater().isUpdating())
            m_departedUpdaters.append(updater);
        else if (updater)
            updater->updater().waitForEnd();
        emit deviceRemoved(static_cast<VisibleDevice*>(visible));
        delete visible;
        if (successor) {
            m_unlisted.removeOne(successor);
            deviceArrived(successor);
        }
        return;
    }
}

QString KestrelFamily::buildHeader()
{
    return QStringLiteral("** Kestrel plugin build information\n\tTime:     \t") +
           KestrelBuildInfo::buildTime() + QStringLiteral("\n\tRC Tag:   \t") +
           KestrelBuildInfo::rcTag() + QStringLiteral("\n\tRevision: \t") +
           KestrelBuildInfo::revision() + QStringLiteral("\n");
}

QString KestrelFamily::deviceReport(IKestrel& device)
{
    QString text;
    quint16 productId = 0;
    if (device.getProductId(productId)) {
        text += QStringLiteral("\n\t%1: \n").arg(modelName(productId));
        text += QStringLiteral("\tProduct Id:\t0x%1\n").arg(hex(productId, 4));
    } else {
        text += QStringLiteral("\n\tDevice: \n");
    }
    text += QStringLiteral("\tFPGA Firmware:\t0x%1\n").arg(hex(device.fpgaVersion() & 0xFF, 2));
    text += QStringLiteral("\tCPU Checksum:\t0x%1\n").arg(hex(device.cpuChecksum(), 8));
    return text;
}

QString KestrelFamily::availableFirmware()
{
    QString text = QStringLiteral("\n** Available Firmware:\n");
    text += plainEntry(kPocket);
    text += QStringLiteral("\n\t%1:\n\tProduct Id:\t0x%2\n\tFPGA Version:\t0x%3\n\tCPU "
                           "Checksum:\t0x%4\n\tFPGA ProRes Version:\t0x%5\n")
                .arg(modelName(kPocket2.productId), hex(kPocket2.productId, 4),
                     hex(kPocket2.fpgaVersion, 2), hex(kPocket2.cpuChecksum, 8),
                     hex(kPocket2ProResFpgaVersion, 2));
    text += plainEntry(kBench);
    text += plainEntry(kBenchUhd);
    text += QStringLiteral("\n\t%1:\n\tProduct Id:\t0x%2\n\tProduct Id (V1):\t0x%3\n\tFPGA "
                           "Version:\t0x%4\n\tCPU Checksum:\t0x%5\n")
                .arg(modelName(kBenchMax.productId), hex(kBenchMax.productId, 4),
                     hex(kBenchMaxV1ProductId, 4), hex(kBenchMax.fpgaVersion, 2),
                     hex(kBenchMax.cpuChecksum, 8));
    text += QStringLiteral("\n\t%1:\n\tProduct Id:\t0x%2,0x%3\n\tFPGA Version:\t0x%4\n\tCPU "
                           "Checksum:\t0x%5\n\tXmega Checksum:\t0x%6\n")
                .arg(modelName(kBenchLite.productId), hex(kBenchLite.productId, 4),
                     hex(kBenchLiteOtherProductId, 4), hex(kBenchLite.fpgaVersion, 2),
                     hex(kBenchLite.cpuChecksum, 8), hex(kBenchLiteXmegaChecksum, 8));
    return text;
}

QString KestrelFamily::buildDetails()
{
    QString report = buildHeader();
    if (!m_devices.isEmpty()) {
        report += QStringLiteral("\n** Connected Devices: \n");
        for (VisibleUSBKestrel* visible : std::as_const(m_devices)) {
            IKestrel* device = visible->device();
            // The report is made in a slot, where nothing may throw. A unit that answers in a
            // stream protocol we do not speak is there, and needs new firmware: it is listed
            // with the versions it could not report.
            if (device && ConnectionProbe::probe(*device) != ConnectionProbe::NotConnected)
                report += deviceReport(*device);
        }
    }
    return report + availableFirmware();
}
