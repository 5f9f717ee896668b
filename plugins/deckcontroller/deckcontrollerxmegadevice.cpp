/*
 * Wraps one deck controller reached through a handle's current XMEGA USB device, plus an RPC
 * device built on each call when that device streams. Queries open a short-lived access or
 * settings service per call and run inside reported, which logs any exception and returns the
 * failure value. Flash work selects a target, reads its geometry, erases, bulk-writes and polls
 * through the injectable clock. writeImage keeps two banks, writes first the one the unit would
 * not boot from, and clears bank A's identification word before erasing it. Reboots go through the
 * handle's registry, which tracks a unit leaving and returning.
 */
#include "plugins/deckcontroller/deckcontrollerxmegadevice.h"

#include "platform/bytewriter.h"
#include "plugins/deckcontroller/deckcontrollerreplies.h"
#include "plugins/deckcontroller/deckcontrollerxmegarequests.h"
#include "plugins/deckcontroller/deviceaccessservice.h"
#include "plugins/deckcontroller/firmwarecatalogue.h"
#include "plugins/deckcontroller/settingsservice.h"
#include "plugins/deckcontroller/streaming2xmegausbdevice.h"
#include "usb/rpc/streamingrpcdevice.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {

void tell(const IDeckControllerDevice::Progress& progress, float fraction)
{
    // Progress is optional, and an empty callback is skipped.
    if (progress)
        progress(fraction);
}

uint64_t roundUp(uint64_t value, uint64_t unit)
{
    // Rounds up to a multiple of unit, for example 300 with unit 256 gives 512; unit must be
    // non-zero.
    return (value + unit - 1) / unit * unit;
}

// The bulk progress of a page write, mapped into the second half of a program run.
class DeviceCallback : public XmegaUSBDevice::ProgressCallback
{
public:
    explicit DeviceCallback(const IDeckControllerDevice::Progress& progress)
        : m_progress(progress)
    {
    }
    void progress(uint32_t index, uint32_t total) override
    {
        // A total of zero reports 0.5; otherwise, for example, index 3 of 4 reports 0.875.
        tell(m_progress, total ? 0.5f + 0.5f * float(index) / float(total) : 0.5f);
    }

private:
    // Holds a reference, so the callback must not outlive the Progress it was made from; program
    // keeps both on its stack.
    const IDeckControllerDevice::Progress& m_progress;
};

} // namespace

DeckControllerXmegaDevice::DeckControllerXmegaDevice(const Handle& handle)
    : m_handle(handle)
    , m_clock(CVN::USB::WaitClock::system())
{
    // Any unit whose product id cannot be read, or is not the supported one, makes the constructor
    // throw. The id is cached, and getProductId only returns the cached value.
    static const std::vector<uint16_t> supported = {kProductId};
    std::shared_ptr<XmegaUSBDevice> device = usb();
    uint16_t productId = 0;
    if (!device || !device->getProductId(productId) ||
        std::find(supported.begin(), supported.end(), productId) == supported.end())
        throw std::runtime_error("Unsupported product\n");
    m_productId = productId;
}

DeckControllerXmegaDevice::~DeckControllerXmegaDevice() = default;

void DeckControllerXmegaDevice::setClock(std::shared_ptr<CVN::USB::WaitClock> clock)
{
    // A null clock restores the system clock, so m_clock is never null.
    m_clock = clock ? std::move(clock) : CVN::USB::WaitClock::system();
}

std::shared_ptr<XmegaUSBDevice> DeckControllerXmegaDevice::usb()
{
    // Each call asks the handle again; the flash code fetches the device anew after a reboot or a
    // long operation instead of keeping the old pointer.
    return m_handle.current();
}

std::shared_ptr<VornOSRPC::RpcDevice> DeckControllerXmegaDevice::rpcDevice()
{
    // Only a Streaming2XmegaUSBDevice can carry RPC; any other device, or none, gives null.
    auto stream = std::dynamic_pointer_cast<Streaming2XmegaUSBDevice>(usb());
    if (!stream)
        return nullptr;
    auto rpc = std::make_shared<VornOSRPC::StreamingRpcDevice>(
        std::shared_ptr<VornOSRPC::StreamingInterface>(stream));
    // Each RPC device built here waits on the same clock as the flash polls.
    rpc->setClock(m_clock);
    return rpc;
}

template<class F, class R>
R DeckControllerXmegaDevice::reported(const char* operation, R failed, F&& body)
{
    try {
        // Only std::exception is caught; its message goes to standard error together with the
        // operation name.
        return body();
    } catch (const std::exception& e) {
        std::cerr << "DeckControllerXmegaDevice::" << operation << ": " << e.what() << std::endl;
        return failed;
    }
}

bool DeckControllerXmegaDevice::getProductId(uint16_t& out)
{
    out = m_productId;
    return true;
}

bool DeckControllerXmegaDevice::getReleaseId(uint16_t& out)
{
    return reported("getReleaseId", false, [&] {
        DeviceAccessService access;
        access.open(rpcDevice(), kServiceOpenTimeoutMs);
        const std::string text = access.releaseText();
        if (!DeckControllerReplies::parseReleaseId(text, out)) {
            std::cerr << "GetProductVersion failed to parse: " << text << std::endl;
            return false;
        }
        return true;
    });
}

bool DeckControllerXmegaDevice::getUniqueId(std::string& out)
{
    // The id the unit was registered under: it needs no request, so it still matches while
    // the unit is going away, and a unit without an id matches nothing.
    const DeviceId& id = m_handle.uniqueId();
    // An invalid id gives false and leaves out unchanged.
    if (!id.isValid())
        return false;
    out = id.toHex();
    return true;
}

bool DeckControllerXmegaDevice::isRecovery()
{
    // poll runs first, so the flag reflects the unit's current state; when delegate() is false,
    // the last stored flag is returned.
    poll();
    return m_recovery.load();
}

bool DeckControllerXmegaDevice::poll()
{
    if (!delegate())
        return false;
    return reported("poll", false, [&] {
        std::shared_ptr<XmegaUSBDevice> device = usb();
        uint16_t first = 0, second = 0;
        // A unit that answers the recovery-info request counts as in recovery, and so does one
        // whose access service fails to open.
        if (device && DeckControllerXmegaRequests(*device).getRecoveryInfo(first, second)) {
            m_recovery = true;
            return true;
        }
        try {
            DeviceAccessService access;
            access.open(rpcDevice(), kServiceOpenTimeoutMs);
            m_recovery = false;
        } catch (const std::exception&) {
            m_recovery = true;
        }
        // Returns true once m_recovery is settled either way; false comes only from a missing
        // delegate or an exception outside the inner try.
        return true;
    });
}

bool DeckControllerXmegaDevice::Status::operator==(const Status& other) const
{
    // Every field takes part, the has flags included, so a status that read nothing differs from
    // one that read empty text.
    return recovery == other.recovery && applicationState == other.applicationState &&
           hasUnitName == other.hasUnitName && unitName == other.unitName &&
           hasReleaseText == other.hasReleaseText && releaseText == other.releaseText &&
           firmwareCurrent == other.firmwareCurrent;
}

bool DeckControllerXmegaDevice::readStatus(Status& out)
{
    if (!delegate())
        return false;
    return reported("readStatus", false, [&] {
        Status status;
        std::shared_ptr<XmegaUSBDevice> device = usb();
        uint16_t first = 0, second = 0;
        if (device && DeckControllerXmegaRequests(*device).getRecoveryInfo(first, second)) {
            m_recovery = true;
            status.recovery = true;
            out = status;
            return true;
        }
        DeviceAccessService access;
        try {
            // A service that fails to open is reported as recovery, with every other field left at
            // its default.
            access.open(rpcDevice(), kServiceOpenTimeoutMs);
            m_recovery = false;
        } catch (const std::exception&) {
            m_recovery = true;
            status.recovery = true;
            out = status;
            return true;
        }
        // A read that fails leaves what it would have shown unread, as the fallback answers.
        try {
            status.applicationState = access.applicationState();
            // An application state of zero skips the name, release and firmware reads, so their
            // has flags stay false.
            if (status.applicationState != 0) {
                status.unitName = access.unitName();
                status.hasUnitName = true;
                status.releaseText = access.releaseText();
                status.hasReleaseText = true;
                // The firmware counts as current only when both the FPGA version and the CPU
                // checksum match the catalogue's values for this product id.
                status.firmwareCurrent =
                    access.fpgaVersion() == FirmwareCatalogue::expectedFpgaVersion(m_productId) &&
                    access.cpuChecksum() == FirmwareCatalogue::expectedCpuChecksum(m_productId);
            }
        } catch (const std::exception&) {
        }
        // out receives whatever was filled before any failure; for example, a failing releaseText
        // leaves unitName and hasUnitName set and still returns true.
        out = status;
        return true;
    });
}

uint8_t DeckControllerXmegaDevice::getApplicationState()
{
    try {
        auto stream = std::dynamic_pointer_cast<Streaming2XmegaUSBDevice>(usb());
        // Zero stands for every failure here: no streaming device, not ready within
        // kReadyTimeoutMs, or any exception.
        if (!stream || !stream->waitReady(kReadyTimeoutMs))
            return 0;
        DeviceAccessService access;
        access.open(rpcDevice(), kServiceOpenTimeoutMs);
        return access.applicationState();
    } catch (const std::exception&) {
        return 0;
    }
}

bool DeckControllerXmegaDevice::isFirmwareCurrent()
{
    return reported("isFirmwareCurrent", false, [&] {
        // A unit in recovery never counts as current.
        if (isRecovery())
            return false;
        // For any other product id, both XMEGA checksums must equal the catalogue's expected value
        // before the service is asked.
        if (m_productId != kProductId) {
            const uint32_t expected = FirmwareCatalogue::expectedXmegaChecksum(m_productId);
            std::shared_ptr<XmegaUSBDevice> device = usb();
            uint32_t first = 0, second = 0;
            if (!device || !device->getChecksums(first, second) || first != expected ||
                second != expected)
                return false;
        }
        DeviceAccessService access;
        access.open(rpcDevice(), kServiceOpenTimeoutMs);
        return access.fpgaVersion() == FirmwareCatalogue::expectedFpgaVersion(m_productId) &&
               access.cpuChecksum() == FirmwareCatalogue::expectedCpuChecksum(m_productId);
    });
}

bool DeckControllerXmegaDevice::isFirmwareCompatible()
{
    // Every firmware counts as compatible, so the settings page offers its update button instead
    // of the warning.
    return true;
}

bool DeckControllerXmegaDevice::getFirmwareString(std::string& out)
{
    return reported("getFirmwareString", false, [&] {
        // A unit that does not tell its XMEGA checksums shows zeros there.
        uint32_t first = 0, xmega = 0;
        if (std::shared_ptr<XmegaUSBDevice> device = usb())
            if (!device->getChecksums(first, xmega))
                xmega = 0;
        DeviceAccessService access;
        access.open(rpcDevice(), kServiceOpenTimeoutMs);
        const uint32_t cpu = access.cpuChecksum();
        const uint32_t fpga = access.fpgaVersion();
        // The text combines the second XMEGA checksum with the CPU checksum and the FPGA version
        // read from the service.
        out = FirmwareCatalogue::firmwareText(xmega, cpu, fpga);
        return true;
    });
}

bool DeckControllerXmegaDevice::getReleaseString(std::string& out)
{
    return reported("getReleaseString", false, [&] {
        DeviceAccessService access;
        access.open(rpcDevice(), kServiceOpenTimeoutMs);
        out = access.releaseText();
        return true;
    });
}

bool DeckControllerXmegaDevice::getUnitName(std::string& out)
{
    return reported("getUnitName", false, [&] {
        // Each get and set opens its own access service on a freshly built RPC device.
        DeviceAccessService access;
        access.open(rpcDevice(), kServiceOpenTimeoutMs);
        out = access.unitName();
        return true;
    });
}

bool DeckControllerXmegaDevice::setUnitName(const std::string& name)
{
    return reported("setUnitName", false, [&] {
        DeviceAccessService access;
        access.open(rpcDevice(), kServiceOpenTimeoutMs);
        access.setUnitName(name);
        return true;
    });
}

bool DeckControllerXmegaDevice::flushSettings()
{
    return reported("flushSettings", false, [&] {
        // The settings page follows setUnitName with the connection's applySettings, which reaches
        // this save.
        SettingsService settings;
        settings.open(rpcDevice(), kServiceOpenTimeoutMs);
        settings.save();
        return true;
    });
}

// Update mode and reboots.

bool DeckControllerXmegaDevice::beginUpdate()
{
    std::shared_ptr<XmegaUSBDevice> device = usb();
    return device && device->waitIdleAndCommand();
}

bool DeckControllerXmegaDevice::endUpdate()
{
    std::shared_ptr<XmegaUSBDevice> device = usb();
    return device && device->endUpdate();
}

bool DeckControllerXmegaDevice::reboot()
{
    std::shared_ptr<XmegaUSBDevice> device = usb();
    return device && device->rebootToApplication();
}

bool DeckControllerXmegaDevice::rebootAndWait(bool toBootloader, int timeoutMs)
{
    const auto& registry = m_handle.registry();
    const DeviceId& id = m_handle.uniqueId();
    // The unit must still be listed in the registry under a valid id.
    if (!registry || !id.isValid() || !registry->contains(id))
        return false;
    bool sent = false;
    // A reboot already under way is waited for by whoever started it.
    if (!registry->isRebooting(id)) {
        // The reboot is announced before the command is sent, and cancelReboot undoes that when
        // the command cannot be sent.
        if (!registry->announceReboot(id, timeoutMs))
            return false;
        std::shared_ptr<XmegaUSBDevice> device = usb();
        sent =
            device && (toBootloader ? device->rebootToBootloader() : device->rebootToApplication());
        if (!sent)
            registry->cancelReboot(id);
    }
    // The registry's reboot timer ends the wait when the unit does not come back; the
    // deadline here only guards against a timer that never runs.
    if (sent)
        registry->waitForReturn(id, uint32_t(timeoutMs) + kRebootSlackMs);
    // The result comes from the device the registry now holds for the id, which must be in the
    // requested mode. For example, asking for the bootloader and finding the application gives
    // false. When another caller's reboot is under way, this call does not wait and just checks
    // the current mode.
    std::shared_ptr<XmegaUSBDevice> device = registry->device(id);
    bool bootloader = false;
    return device && device->isBootloaderMode(bootloader) && bootloader == toBootloader;
}

bool DeckControllerXmegaDevice::writeXmegaFirmware(const uint8_t* data, uint32_t size)
{
    std::shared_ptr<XmegaUSBDevice> device = usb();
    bool bootloader = false;
    if (!device || !device->isBootloaderMode(bootloader))
        return false;
    // The download needs the bootloader, so a unit running its application is rebooted there
    // first.
    if (!bootloader && !rebootAndWait(true, kRebootTimeoutMs))
        return false;
    device = usb();
    // The download's outcome is kept, but the unit is sent back to its application before that
    // outcome is returned, even after a failed download.
    const bool downloaded = device && device->downloadFirmware(size, data);
    device = usb();
    if (!device || !device->isBootloaderMode(bootloader))
        return false;
    if (bootloader && !rebootAndWait(false, kRebootTimeoutMs))
        return false;
    return downloaded;
}

// Polls.

bool DeckControllerXmegaDevice::pollUntil(const std::function<Poll()>& check)
{
    const auto started = m_clock->now();
    for (;;) {
        const Poll state = check();
        // Done gives true and Failed gives false. Again sleeps kPollMs and checks once more, until
        // kPollLimitMs have passed since the first check.
        if (state != Poll::Again)
            return state == Poll::Done;
        if (m_clock->elapsedMs(started) >= kPollLimitMs)
            return false;
        m_clock->sleep(kPollMs);
    }
}

bool DeckControllerXmegaDevice::waitWhile(bool (*flag)(XmegaUSBDevice& device, bool& set))
{
    return pollUntil([&] {
        std::shared_ptr<XmegaUSBDevice> device = usb();
        bool set = true;
        // A missing device or a failed request ends the wait as a failure; otherwise the wait
        // continues while the flag stays set.
        if (!device || !flag(*device, set))
            return Poll::Failed;
        return set ? Poll::Again : Poll::Done;
    });
}

bool DeckControllerXmegaDevice::waitIdle()
{
    return waitWhile([](XmegaUSBDevice& device, bool& busy) { return device.isBusy(busy); });
}

bool DeckControllerXmegaDevice::waitReadClear()
{
    return waitWhile([](XmegaUSBDevice& device, bool& reading) {
        return DeckControllerXmegaRequests(device).getReadStatus(reading);
    });
}

bool DeckControllerXmegaDevice::waitErase(
    const std::function<void(uint32_t done, uint32_t total)>& progress)
{
    return pollUntil([&] {
        std::shared_ptr<XmegaUSBDevice> device = usb();
        uint16_t pending = 0;
        bool flag = false;
        uint32_t total = 0, done = 0;
        if (!device || !device->getEraseStatus(pending, flag, total, done))
            return Poll::Failed;
        if (pending > 0) {
            if (progress)
                progress(done, total);
            return Poll::Again;
        }
        // Once nothing is pending, success requires done to equal total: 8 of 8 units passes, 7 of
        // 8 fails.
        return done == total ? Poll::Done : Poll::Failed;
    });
}

// Flash.

bool DeckControllerXmegaDevice::program(uint8_t target, uint32_t address, const uint8_t* data,
                                        uint32_t size, Progress progress)
{
    std::shared_ptr<XmegaUSBDevice> device = usb();
    uint32_t eraseUnit = 0, page = 0;
    // The layer refuses a geometry with a zero size: no unit or page count follows from it.
    if (!device || !data || !device->selectTarget(target) ||
        !device->getFlashGeometry(eraseUnit, page))
        return false;
    // For example, 1000 bytes with a 256-byte erase unit erase 4 units, starting at the unit that
    // holds address.
    const uint64_t units = (uint64_t(size) + eraseUnit - 1) / eraseUnit;
    if (units > 0xFFFFFFFFu || !device->erasePages(address / eraseUnit, uint32_t(units)))
        return false;
    if (!waitErase([&](uint32_t done, uint32_t total) {
            // Erase progress fills the first half of the range: 2 of 4 units reports 0.25.
            tell(progress, total ? 0.5f * float(done) / float(total) : 0.0f);
        }))
        return false;
    DeviceCallback callback(progress);
    device = usb();
    // The write starts at the page that holds address, and waitIdle then waits for the unit to
    // finish it.
    if (!device || !device->bulkDownload(address / page, size, data, &callback))
        return false;
    return waitIdle();
}

bool DeckControllerXmegaDevice::readRegion(uint32_t address, uint32_t size,
                                           std::vector<uint8_t>& out)
{
    std::shared_ptr<XmegaUSBDevice> device = usb();
    // A zero page size or packet size fails at once, before roundUp could divide by it.
    if (!device || m_pageSize == 0 || device->bulkInPacketSize() == 0)
        return false;
    // For example, 100 bytes with 256-byte pages and 64-byte packets read 256 bytes; out gets the
    // rounded length, not size.
    const uint64_t length = roundUp(roundUp(size, m_pageSize), device->bulkInPacketSize());
    if (length > 0xFFFFFFFFu)
        return false;
    out.assign(size_t(length), 0);
    return DeckControllerXmegaRequests(*device).readMemoryBulk(address, uint32_t(length),
                                                               out.data()) &&
           waitReadClear();
}

bool DeckControllerXmegaDevice::writePages(uint32_t address, const uint8_t* data, uint32_t size)
{
    std::shared_ptr<XmegaUSBDevice> device = usb();
    return device && device->bulkDownload(address / m_pageSize, size, data) && waitIdle();
}

bool DeckControllerXmegaDevice::bankHasBootHeader(uint32_t address)
{
    std::vector<uint8_t> header;
    return readRegion(address, DeckControllerReplies::kBootHeaderSize, header) &&
           DeckControllerReplies::isValidBootHeader(header.data(), header.size());
}

bool DeckControllerXmegaDevice::bankEquals(uint32_t address, const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> bank;
    // image is m_bankSize long and readRegion fills at least that many bytes, so std::equal stays
    // in range.
    return readRegion(address, m_bankSize, bank) &&
           std::equal(image.begin(), image.end(), bank.begin());
}

bool DeckControllerXmegaDevice::writeBank(uint32_t address, const std::vector<uint8_t>& image,
                                          const Progress& progress, float base)
{
    // An erase must not reach into the other bank.
    if (address % m_pageSize != 0 || address % m_eraseUnitSize != 0 ||
        m_bankSize % m_eraseUnitSize != 0 || m_bankSize % m_pageSize != 0)
        return false;
    // The pages that hold the identification word.
    const uint32_t idPage = DeckControllerReplies::kBootHeaderIdOffset / m_pageSize * m_pageSize;
    // For example, with 256-byte pages and the word at offset 300, idPage is 256 and bytes 300 to
    // 303 fit in that page, so idPagesLength is 256; a word crossing a page boundary spans two
    // pages.
    const uint32_t idPagesLength =
        (DeckControllerReplies::kBootHeaderIdOffset + 3) / m_pageSize * m_pageSize - idPage +
        m_pageSize;

    if (address == m_bankA) {
        // Bank A is what the unit boots first: from here on it must not look bootable.
        std::vector<uint8_t> pages;
        if (!readRegion(address + idPage, idPagesLength, pages))
            return false;
        // Only the identification word is zeroed in the pages read back; the rest of those pages
        // is written back unchanged.
        Platform::ByteWriter(pages.data(), pages.size())
            .u32(DeckControllerReplies::kBootHeaderIdOffset - idPage, 0);
        if (!writePages(address + idPage, pages.data(), idPagesLength))
            return false;
    }

    std::shared_ptr<XmegaUSBDevice> device = usb();
    // The whole bank is erased: m_bankSize / m_eraseUnitSize units, starting at the unit at
    // address.
    if (!device || !device->erasePages(address / m_eraseUnitSize, m_bankSize / m_eraseUnitSize) ||
        !waitErase({}))
        return false;
    // base is 0.25 or 0.75 from writeImage and marks this bank as erased.
    tell(progress, base);

    // Everything but the identification word, which goes last so that a bank interrupted
    // before it is never booted.
    std::vector<uint8_t> body = image;
    Platform::ByteWriter(body.data(), body.size())
        .u32(DeckControllerReplies::kBootHeaderIdOffset, 0xFFFFFFFF);
    if (!writePages(address, body.data(), m_bankSize))
        return false;
    // The identification pages are written again from the unchanged image, now carrying the real
    // word.
    return writePages(address + idPage, image.data() + idPage, idPagesLength);
}

bool DeckControllerXmegaDevice::writeImage(const uint8_t* data, uint32_t size, Progress progress)
{
    if (size > m_bankSize || !data)
        return false;
    std::shared_ptr<XmegaUSBDevice> device = usb();
    uint32_t eraseUnit = 0, page = 0;
    if (!device || !device->selectTarget(m_target) || !device->getFlashGeometry(eraseUnit, page))
        return false;
    // The geometry is cached in the members that readRegion, writePages and writeBank divide by,
    // so it is read here before any of them run.
    m_eraseUnitSize = eraseUnit;
    m_pageSize = page;
    // A shorter image fills its bank with erased bytes, and is compared so.
    std::vector<uint8_t> image(m_bankSize, 0xFF);
    std::copy(data, data + size, image.begin());

    // The bank that does not hold the running image goes first.
    const uint32_t active = bankHasBootHeader(m_bankA) ? 1 : 0;
    tell(progress, 0.0f);
    const uint32_t order[2] = {active, 1 - active};
    for (int i = 0; i < 2; ++i) {
        const uint32_t address = order[i] == 1 ? m_bankB : m_bankA;
        // A bank that already equals the padded image is skipped, and a bank that was written must
        // compare equal afterwards.
        if (!bankEquals(address, image) &&
            (!writeBank(address, image, progress, i == 0 ? 0.25f : 0.75f) ||
             !bankEquals(address, image)))
            return false;
        // Progress reaches 0.5 after the first bank and 1.0 after the second, whether each was
        // written or skipped.
        tell(progress, i == 0 ? 0.5f : 1.0f);
    }
    return true;
}
