/*
 * Implements the recorder interface for the streaming recorders, working through their RPC
 * services and the XMEGA boot loader. Each call resolves the live device through m_handle. rpc()
 * wraps that device in a fresh RPC device that carries the current wait clock, each service client
 * opens on it, and any std::runtime_error becomes a false or empty answer. Versions are fetched
 * once into a cache under m_mutex, and program() clears that cache. prepareForUpdate() saves the
 * network settings for rebootAfterUpdate() to write back. SeenProducts remembers each unit's
 * running product id, so a unit stuck in its boot loader still gets matching firmware.
 */
#include "plugins/recorder/kestrelxmegastreamingusbdevice.h"

#include "framework/appbranding.h"
#include "plugins/recorder/kestrelmodeltable.h"
#include "plugins/recorder/kestrelsettings.h"
#include "plugins/recorder/kestreltransportclient.h"
#include "plugins/recorder/kestrelxmegausbdevice.h"
#include "plugins/recorder/netconfigclient.h"
#include "plugins/recorder/rtcclient.h"
#include "plugins/recorder/settingsfinchclient.h"
#include "plugins/recorder/versionclient.h"
#include "usb/rpc/streamingrpcdevice.h"
#include "usb/rpc/vornosrpcexception.h"

#include <QSettings>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace CVN {
namespace DiskRecorder {

namespace {

// Product ids of running streaming units. isStreamingProduct() tests against them, and
// firmwareProductIds() offers both when a boot loader unit's product is unknown.
constexpr std::uint16_t kProductIds[] = {0xC3E4, 0xBE0F};
// isFirmwareCurrent() requires these values, together with kExpectedXmegaChecksum, before it
// reports the firmware as current.
constexpr std::uint32_t kExpectedCpuVersion = 0x1633975A;
constexpr std::uint8_t kExpectedStreamingFpgaVersion = 0x11;

// Container 2 goes with QuickTime entries, 3 with MXF; H.264 uses 1.
constexpr KestrelXmegaStreamingUSBDevice::Codec
    kCodecs[KestrelXmegaStreamingUSBDevice::kCodecCount] = {
        {"ProRes:HQ", 2},  {"ProRes:Original", 2}, {"ProRes:LT", 2}, {"ProRes:Proxy", 2},
        {"DNx:HD220x", 2}, {"DNx:HD220x", 3},      {"DNx:HD145", 2}, {"DNx:HD145", 3},
        {"DNx:HD45", 2},   {"DNx:HD45", 3},        {"DNx:HRHQX", 2}, {"DNx:HRHQX", 3},
        {"DNx:HRSQ", 2},   {"DNx:HRSQ", 3},        {"DNx:HRLB", 2},  {"DNx:HRLB", 3},
        {"H264:High", 1},  {"H264:Medium", 1},     {"H264:Low", 1},
};

bool isStreamingProduct(std::uint16_t pid)
{
    for (std::uint16_t id : kProductIds) {
        if (pid == id)
            return true;
    }
    return false;
}

// The product each unit was last seen as while its application ran, by unique id: a unit left
// in its boot loader by a failed update reports only the boot loader's id, and is often met
// again only after it was unplugged, or the program restarted. Kept in the program's settings
// too; a kept value that names no streaming product is not trusted to pick firmware.
class SeenProducts
{
public:
    static SeenProducts& instance()
    {
        // One table is shared by every device object in the process; the function-local static is
        // built on first use.
        static SeenProducts products;
        return products;
    }
    void remember(const DeviceId& id, std::uint16_t productId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_products.find(id);
        // Memory already holding this same id returns early, so repeated product id reads do no
        // settings access.
        if (it != m_products.end() && it->second == productId)
            return;
        m_products[id] = productId;
        std::uint16_t kept = 0;
        // The settings are written only when the kept value is missing, unparsable, not a
        // streaming product, or different.
        if (!readKept(id, kept) || kept != productId)
            settings().setValue(key(id), QString::number(productId, 16));
    }
    bool find(const DeviceId& id, std::uint16_t& productId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_products.find(id);
        // When memory has nothing, the settings are read and the result is cached, so later calls
        // skip the settings. A kept value that readKept() rejects leaves memory untouched and
        // answers false.
        if (it == m_products.end()) {
            std::uint16_t kept = 0;
            if (!readKept(id, kept))
                return false;
            it = m_products.emplace(id, kept).first;
        }
        productId = it->second;
        return true;
    }

private:
    // The program's own settings, under the names the host keeps its settings by.
    static QSettings settings()
    {
        return QSettings(AppBranding::companyName(), AppBranding::appName());
    }
    static QString key(const DeviceId& id)
    {
        return QStringLiteral("StreamingRecorderProducts/") + QString::fromStdString(id.toHex());
    }
    static bool readKept(const DeviceId& id, std::uint16_t& productId)
    {
        bool ok = false;
        // The value is kept as hex text: 0xC3E4 is stored by QString::number(..., 16) as "c3e4"
        // and parsed back with base 16. Unparsable text or a non-streaming id reads as nothing
        // kept.
        const std::uint16_t kept = settings().value(key(id)).toString().toUShort(&ok, 16);
        if (!ok || !isStreamingProduct(kept))
            return false;
        productId = kept;
        return true;
    }

    std::mutex m_mutex;
    std::map<DeviceId, std::uint16_t> m_products;
};

} // namespace

KestrelXmegaStreamingUSBDevice::KestrelXmegaStreamingUSBDevice(const Handle& handle)
    : m_handle(handle)
    , m_clock(CVN::USB::WaitClock::system())
{
}

KestrelXmegaStreamingUSBDevice::~KestrelXmegaStreamingUSBDevice() = default;

void KestrelXmegaStreamingUSBDevice::setClock(std::shared_ptr<CVN::USB::WaitClock> clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null clock restores the system clock, so rpc() never hands on a null m_clock.
    m_clock = clock ? std::move(clock) : CVN::USB::WaitClock::system();
}

const KestrelXmegaStreamingUSBDevice::Codec&
KestrelXmegaStreamingUSBDevice::codec(std::uint32_t index)
{
    static const Codec none = {"", 0};
    // An out-of-range index gets a row with an empty name and container 0 rather than reading past
    // the table.
    return index < kCodecCount ? kCodecs[index] : none;
}

std::uint32_t KestrelXmegaStreamingUSBDevice::codecIndex(const std::string& name,
                                                         std::uint8_t container)
{
    // Linear search on the name and container pair: "DNx:HD145" with container 2 gives 6, with
    // container 3 gives 7, and a pair not in the table gives kCodecCount.
    for (std::uint32_t i = 0; i < kCodecCount; ++i) {
        if (name == kCodecs[i].name && container == kCodecs[i].container)
            return i;
    }
    return kCodecCount;
}

std::shared_ptr<VornOSRPC::StreamingRpcDevice> KestrelXmegaStreamingUSBDevice::rpc()
{
    std::shared_ptr<StreamingXmegaUSBDevice> device = m_handle.current();
    // Throwing when the unit is absent lets callers' std::runtime_error handlers turn it into a
    // failure. The clock is copied under m_mutex because setClock() may swap it from another
    // thread.
    if (!device)
        throw std::runtime_error("Recorder not present");
    auto rpc = std::make_shared<VornOSRPC::StreamingRpcDevice>(device);
    std::lock_guard<std::mutex> lock(m_mutex);
    rpc->setClock(m_clock);
    return rpc;
}

bool KestrelXmegaStreamingUSBDevice::isConnected()
{
    std::shared_ptr<StreamingXmegaUSBDevice> device = m_handle.current();
    try {
        // Polls readiness with a zero timeout; any std::runtime_error then reads as not connected.
        return device && device->waitReady(0);
    } catch (const VornOSRPC::IncompatiableProtocolException&) {
        throw;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool KestrelXmegaStreamingUSBDevice::getProductId(std::uint16_t& productId)
{
    std::shared_ptr<StreamingXmegaUSBDevice> device = m_handle.current();
    if (!device)
        return false;
    try {
        productId = device->productId();
    } catch (const std::runtime_error&) {
        return false;
    }
    // Only running streaming ids are remembered, so a boot loader's id never overwrites the
    // product the unit was last seen as.
    if (isStreamingProduct(productId) && uniqueId().isValid())
        SeenProducts::instance().remember(uniqueId(), productId);
    return true;
}

bool KestrelXmegaStreamingUSBDevice::wasSeenRunning() const
{
    std::uint16_t seen = 0;
    return uniqueId().isValid() && SeenProducts::instance().find(uniqueId(), seen);
}

std::vector<std::uint16_t> KestrelXmegaStreamingUSBDevice::firmwareProductIds()
{
    std::uint16_t productId = 0;
    if (!getProductId(productId))
        return {};
    // A running streaming unit answers its own id.
    if (isStreamingProduct(productId))
        return {productId};
    std::shared_ptr<StreamingXmegaUSBDevice> device = m_handle.current();
    bool bootloader = false;
    // A unit that is not in its boot loader, or whose mode cannot be read, answers the id it
    // reported.
    if (!device || !device->isBootloaderMode(bootloader) || !bootloader)
        return {productId};
    std::uint16_t seen = 0;
    // A boot loader unit gets the product it was last seen as. With nothing remembered, or no
    // valid unique id, both streaming ids are offered.
    if (uniqueId().isValid() && SeenProducts::instance().find(uniqueId(), seen))
        return {seen};
    return std::vector<std::uint16_t>(std::begin(kProductIds), std::end(kProductIds));
}

void KestrelXmegaStreamingUSBDevice::getName(std::string& name)
{
    std::uint16_t pid = 0;
    // A failed read names the unknown model instead of leaving name unchanged.
    const int model =
        getProductId(pid) ? KestrelModelTable::model(pid) : KestrelModelTable::UnknownModel;
    name = KestrelModelTable::name(model).toStdString();
}

bool KestrelXmegaStreamingUSBDevice::getCapabilities(std::uint32_t&)
{
    return false;
}

bool KestrelXmegaStreamingUSBDevice::settingsChanged()
{
    return false;
}

bool KestrelXmegaStreamingUSBDevice::isBusy(bool& busy)
{
    busy = false;
    return true;
}

bool KestrelXmegaStreamingUSBDevice::setCodecMode(std::uint32_t)
{
    return true;
}

bool KestrelXmegaStreamingUSBDevice::fillVersionCache()
{
    {
        // The flag is checked and the lock released before any RPC, because rpc() takes m_mutex
        // itself and would deadlock on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_versionCached)
            return true;
    }
    try {
        VersionClient version;
        version.open(rpc(), kServiceTimeoutMs);
        std::string software = version.versionText(kAppsVersionName);
        const std::uint32_t cpu = version.versionNumber(kAppsVersionName);
        // The software text and the CPU number both come from the apps entry. The FPGA version is
        // cut to 8 bits to fit m_fpgaVersion.
        const std::uint8_t fpga = std::uint8_t(version.fpgaVersion());
        // All four fields are stored together under the lock, so readers never see a half-filled
        // cache.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_softwareVersion = std::move(software);
        m_cpuVersion = cpu;
        m_fpgaVersion = fpga;
        m_versionCached = true;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void KestrelXmegaStreamingUSBDevice::invalidateVersionCache()
{
    // The old values go too: a unit that stops answering after new firmware went in must not
    // pass as current on what it said before.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_versionCached = false;
    m_fpgaVersion = 0;
    m_cpuVersion = 0;
    m_softwareVersion.clear();
}

unsigned KestrelXmegaStreamingUSBDevice::fpgaVersion()
{
    // A failed fill is ignored. The answer is then whatever is cached, which is 0 before any fetch
    // or after invalidation.
    fillVersionCache();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fpgaVersion;
}

std::uint32_t KestrelXmegaStreamingUSBDevice::cpuChecksum()
{
    // Reads the cache only, with no fetch: the value stays 0 until fillVersionCache() succeeds
    // after the last invalidation.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cpuVersion;
}

bool KestrelXmegaStreamingUSBDevice::getSoftwareVersion(std::string& version)
{
    if (!fillVersionCache())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    version = m_softwareVersion;
    return true;
}

bool KestrelXmegaStreamingUSBDevice::xmegaChecksumsCurrent()
{
    std::shared_ptr<StreamingXmegaUSBDevice> device = m_handle.current();
    std::uint32_t first = 0, second = 0;
    // Both XMEGA checksums must equal kExpectedXmegaChecksum; a missing device or a failed read
    // counts as not current.
    return device && device->getChecksums(first, second) && first == kExpectedXmegaChecksum &&
           second == kExpectedXmegaChecksum;
}

bool KestrelXmegaStreamingUSBDevice::isFirmwareCurrent()
{
    std::uint16_t pid = 0;
    // A boot loader or other non-streaming id is never current, and neither is a unit whose
    // versions cannot be read. Filling first gives cpuChecksum() below fresh values.
    if (!getProductId(pid) || !isStreamingProduct(pid) || !fillVersionCache())
        return false;
    const unsigned fpga = fpgaVersion();
    const std::uint32_t cpu = cpuChecksum();
    return fpga == kExpectedStreamingFpgaVersion && cpu == kExpectedCpuVersion &&
           xmegaChecksumsCurrent();
}

bool KestrelXmegaStreamingUSBDevice::shouldProgramType3()
{
    // True whenever the checksums are not confirmed, which includes an absent unit or a failed
    // read.
    return !xmegaChecksumsCurrent();
}

bool KestrelXmegaStreamingUSBDevice::setClock(std::uint32_t time)
{
    try {
        RTCClient rtc;
        rtc.open(rpc(), kServiceTimeoutMs);
        rtc.setTime(time, 0);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool KestrelXmegaStreamingUSBDevice::readSettings(KestrelSettings& settings)
{
    try {
        KestrelTransportClient transport;
        transport.open(rpc(), kServiceTimeoutMs);
        const std::string name = transport.codecName();
        const std::uint8_t container = transport.container();
        const std::uint32_t trigger = transport.trigger();
        // A pair the table lacks leaves codecIndex at kCodecCount, and writeSettings() refuses
        // that value.
        settings.codecIndex = codecIndex(name, container);
        settings.trigger = trigger;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool KestrelXmegaStreamingUSBDevice::writeSettings(const KestrelSettings& settings)
{
    // The index is checked before any RPC, so an invalid index never reaches the unit.
    if (settings.codecIndex >= kCodecCount)
        return false;
    const Codec& row = codec(settings.codecIndex);
    try {
        KestrelTransportClient transport;
        transport.open(rpc(), kServiceTimeoutMs);
        // A nonzero answer from selectCodec() ends the write before the trigger is set.
        if (transport.selectCodec(row.name, row.container) != 0)
            return false;
        transport.setTrigger(settings.trigger);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool KestrelXmegaStreamingUSBDevice::prepareForUpdate()
{
    std::uint16_t pid = 0;
    // A non-streaming or unreadable id, such as a unit already in its boot loader, returns true
    // with nothing saved, so the update still proceeds.
    if (!getProductId(pid) || !isStreamingProduct(pid))
        return true;
    try {
        SettingsFinchClient settings;
        settings.open(rpc(), kServiceTimeoutMs);
        const std::uint8_t value0 = settings.readValue0();
        const std::uint32_t value1 = settings.readValue1();
        const std::uint32_t value2 = settings.readValue2();
        const std::uint32_t value3 = settings.readValue3();
        // The four values and m_netSaved are set together, and only after every read has
        // succeeded.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_netValue0 = value0;
        m_netValue1 = value1;
        m_netValue2 = value2;
        m_netValue3 = value3;
        m_netSaved = true;
    } catch (const std::runtime_error&) {
        // The update goes ahead; the unit keeps whatever settings it comes back with.
    }
    return true;
}

bool KestrelXmegaStreamingUSBDevice::rebootAfterUpdate()
{
    std::uint8_t value0 = 0;
    std::uint32_t value1 = 0, value2 = 0, value3 = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With nothing saved there is nothing to restore. The values are copied out so the lock is
        // free before rpc(), which takes it again.
        if (!m_netSaved)
            return true;
        value0 = m_netValue0;
        value1 = m_netValue1;
        value2 = m_netValue2;
        value3 = m_netValue3;
    }
    NetConfigClient net;
    try {
        net.open(rpc(), kServiceTimeoutMs);
    } catch (const std::runtime_error&) {
        std::fputs("Unable to open network service\n", stdout);
        std::fflush(stdout);
        return true;
    }
    try {
        // The first value is sent as 0 or 1, and each write passes 0 as its first argument. The
        // first write that throws skips the ones after it.
        net.writeValue0(0, value0 ? 1 : 0);
        net.writeValue1(0, value1);
        net.writeValue2(0, value2);
        net.writeValue3(0, value3);
    } catch (const std::runtime_error&) {
        // The update itself is done; a setting the unit refuses is not its failure.
    }
    return true;
}

bool KestrelXmegaStreamingUSBDevice::program(ProgramType type, std::uint8_t target,
                                             std::uint32_t address, const std::uint8_t* data,
                                             std::uint32_t size, ProgressCallback progress,
                                             void* context)
{
    std::shared_ptr<StreamingXmegaUSBDevice> device = m_handle.current();
    bool bootloader = false;
    // The boot loader state must be readable; bootloader then decides which reboot each image type
    // needs.
    if (!device || !device->isBootloaderMode(bootloader))
        return false;
    // The cache is cleared before anything is written, so versions are fetched anew after the
    // update instead of repeating the old ones.
    invalidateVersionCache();

    switch (type) {
    case ProgramType::XmegaImage:
        if (!data)
            return false;
        // A running unit is rebooted with rebootAndWait(true) before an XMEGA image is downloaded.
        if (!bootloader && !m_handle.rebootAndWait(true))
            return false;
        if (progress)
            progress(context, -1.0f);
        // Makes up to kDownloadAttempts tries, each fetching the current device anew, because the
        // reboot may have replaced it.
        for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
            device = m_handle.current();
            if (device && device->downloadFirmware(size, data))
                return true;
        }
        return false;
    case ProgramType::FlashImage:
        // A unit in its boot loader is first rebooted with rebootAndWait(false); the shared XMEGA
        // routine then erases and downloads the flash.
        if (bootloader && !m_handle.rebootAndWait(false))
            return false;
        device = m_handle.current();
        return device && KestrelXmegaUSBDevice::programFlash(
                             *device, target, address, data, size, progress, context,
                             KestrelXmegaUSBDevice::FlashProgress::EraseThenDownload);
    }
    return false;
}

} // namespace DiskRecorder
} // namespace CVN
