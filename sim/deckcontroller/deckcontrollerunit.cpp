/*
 * Simulates a deck controller on top of the XMEGA unit model. It adds a two-bank flash target, the
 * RPC stream interface and a memory read-back path, and it routes control and bulk transfers to
 * them before handing the rest to XmegaUnit. One mutex guards the unit's own counters and its
 * persona, stream and read fields; handlers copy what they need under it and call the RPC server,
 * target() and queueIn outside it. Transfers pass through takeStep, which counts steps for the
 * power-cut fault. attached() plays each power-up: it picks the booted bank, sets the persona and
 * resets the stream and read state.
 */
#include "sim/deckcontroller/deckcontrollerunit.h"

#include "platform/bytereader.h"
#include "sim/deckcontroller/zynqbootimage.h"
#include "sim/usbbus/configurationbuilder.h"
#include "sim/usbbus/usbdstatus.h"

#include <algorithm>
#include <functional>

namespace Sim {

namespace {

// These are USB bmRequestType values: 0xC1 is vendor device-to-host to an interface, 0x41 is
// vendor host-to-device, and 0xA1 and 0x21 are the class equivalents.
constexpr uint8_t kVendorIn = 0xC1;
constexpr uint8_t kVendorOut = 0x41;
constexpr uint8_t kClassIn = 0xA1;
constexpr uint8_t kClassOut = 0x21;
constexpr uint16_t kStreamInterface = 1;
// A reply whose length is a multiple of streamPacketSize × 512 gets an extra empty read in
// streamOut; with the default 512-byte packets that is every 256 KiB.
constexpr uint32_t kPacketsPerChunk = 512;

XmegaUnit::Options baseOptions(const DeckControllerUnit::DeckOptions& deck)
{
    XmegaUnit::Options options;
    options.productId = DeckControllerUnit::kProductId;
    options.uniqueId = deck.uniqueId;
    options.bootloader = deck.bootloader;
    options.packetSize = deck.xmegaPacketSize;
    options.protocolVersion = deck.protocolVersion;
    return options;
}

// A status request whose reply gets the read-status flag put into byte 3 on its way out.
class StatusTransfer : public Transfer
{
public:
    // Wraps the host's transfer and forwards every query to it. Only complete() is changed, so
    // XmegaUnit answers the status request as usual and the flag is patched in afterwards.
    StatusTransfer(TransferPtr inner, std::function<uint8_t()> flag)
        : m_inner(std::move(inner))
        , m_flag(std::move(flag))
    {
    }
    Kind kind() const override { return m_inner->kind(); }
    ControlSetup setup() const override { return m_inner->setup(); }
    uint8_t interfaceNumber() const override { return m_inner->interfaceNumber(); }
    uint8_t endpoint() const override { return m_inner->endpoint(); }
    const std::vector<uint8_t>& outData() const override { return m_inner->outData(); }
    uint32_t inLength() const override { return m_inner->inLength(); }
    bool isCancelled() const override { return m_inner->isCancelled(); }
    void complete(uint32_t usbdStatus, const std::vector<uint8_t>& inData) override
    {
        // The reply is copied because inData is const. The flag function runs only on success with
        // at least 4 bytes, so a failed or short reply leaves the read-status count untouched.
        std::vector<uint8_t> data = inData;
        if (usbdStatus == Usbd::kSuccess && data.size() > 3)
            data[3] = m_flag();
        m_inner->complete(usbdStatus, data);
    }

private:
    TransferPtr m_inner;
    std::function<uint8_t()> m_flag;
};

} // namespace

DeckControllerUnit::DeckControllerUnit()
    : DeckControllerUnit(DeckOptions())
{
}

DeckControllerUnit::DeckControllerUnit(DeckOptions options)
    : XmegaUnit(baseOptions(options))
    , m_deck(options)
{
    // Target 0 is sized for both banks: 2 × 0x40000 bytes.
    addTarget(0, 2 * kBankSize, m_deck.eraseUnit, m_deck.pageSize);
    // The services go on rpc(), the server the stream uses in every persona but recovery (see
    // streamServer).
    m_services.install(rpc());
    installDeckRequests();
}

DeckControllerUnit::~DeckControllerUnit() = default;

std::vector<uint8_t> DeckControllerUnit::configurationDescriptor(uint8_t index) const
{
    // Only configuration 0 exists. In the XMEGA boot loader the descriptor keeps interface 0
    // without endpoints and drops interface 1.
    if (index != 0)
        return {};
    ConfigurationBuilder builder;
    builder.interface(0, 0, 0xFF, 0xFF, 0xFF);
    if (!isBootloader())
        builder.bulkOut(0x01, m_deck.xmegaPacketSize)
            .bulkIn(kMemoryIn, m_deck.xmegaPacketSize)
            .interface(1, 0, 0xFF, 2, 0)
            .bulkOut(kStreamOut, m_deck.streamPacketSize)
            .bulkIn(kStreamIn, m_deck.streamPacketSize);
    return builder.build();
}

void DeckControllerUnit::installDeckRequests()
{
    using Out = const std::vector<uint8_t>&;
    using In = std::vector<uint8_t>*;
    // Requests of the running unit; its XMEGA boot loader stalls them.
    auto running = [this](uint8_t type, uint8_t request,
                          std::function<uint32_t(const ControlSetup&, Out, In)> f) {
        // isBootloader is checked on each call rather than at registration, so a reboot into or
        // out of the loader changes the answers at once.
        onControl(type, request, [this, f](const ControlSetup& s, Out out, In in) {
            if (isBootloader())
                return Usbd::kStall;
            return f(s, out, in);
        });
    };

    running(kVendorIn, 0x00, [this](const ControlSetup&, Out, In in) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The recovery probe answers only when no bank booted at the last power-up.
        if (m_persona != Persona::Recovery)
            return Usbd::kStall;
        *in = {1, 0, 0, 0};
        return Usbd::kSuccess;
    });
    running(kVendorOut, 0x60, [this](const ControlSetup& s, Out, In) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A nonzero wValue turns the stream on, idle at state 6; zero turns it off at state 0.
        m_streaming = s.value != 0;
        m_streamState = m_streaming ? 6 : 0;
        return Usbd::kSuccess;
    });
    running(kClassIn, 0x01, [this](const ControlSetup& s, Out, In in) {
        if (s.index != kStreamInterface)
            return Usbd::kStall;
        std::lock_guard<std::mutex> lock(m_mutex);
        // When the stream is off the state reads 0. Otherwise a reply-ready 2 reads as busy 5
        // while busy polls remain, then while the reply delay runs. Example: with streamBusyPolls
        // 2 and replyDelayMs 0, three reads give 5, 5, then 2.
        uint8_t state = m_streaming ? m_streamState : 0;
        if (state == 2 && m_streamBusyLeft > 0) {
            --m_streamBusyLeft;
            state = 5;
        } else if (state == 2 && std::chrono::steady_clock::now() < m_replyReadyAt) {
            state = 5;
        }
        *in = {state};
        return Usbd::kSuccess;
    });
    running(kClassOut, 0x00, [this](const ControlSetup& s, Out, In) {
        if (s.index != kStreamInterface)
            return Usbd::kStall;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_streaming)
            return Usbd::kStall;
        // Starting a message discards the bytes of any unfinished one.
        m_incoming.clear();
        m_streamState = 6;
        return Usbd::kSuccess;
    });
    running(kVendorOut, 0x3A, [this](const ControlSetup&, Out out, In) {
        uint32_t address = 0;
        // The OUT data must be exactly four bytes, read as one u32 address.
        if (out.size() != 4 || !Platform::ByteReader(out.data(), 4).u32(0, &address))
            return Usbd::kStall;
        uint16_t selected = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            selected = m_selectedTarget;
        }
        // Nothing writes while the unit serves a read: one look at the flash serves it all.
        std::vector<uint8_t> flash = target(selected).bytes;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = true;
        m_readAddress = address;
        m_readFlash = std::move(flash);
        return Usbd::kSuccess;
    });
    running(kVendorOut, 0x3B, [this](const ControlSetup&, Out, In) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reading = false;
        m_readFlash.clear();
        // Ending a read arms the read-status flag for the next readStatusPolls status requests,
        // which is one by default.
        m_readStatusLeft = m_faults.readStatusPolls;
        return Usbd::kSuccess;
    });
}

void DeckControllerUnit::setDeckFaults(const DeckControllerFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
    // The step count restarts, so powerCutAfterStep counts from the moment the faults are set.
    m_steps = 0;
}

// Returns false when the unit is off or when this step cuts the power. With powerCutAfterStep 3,
// steps 1–3 pass and step 4 cuts; the fault then clears to 0, so steps pass again once power
// returns. cutPower runs after the lock is released because it takes the same non-recursive mutex.
bool DeckControllerUnit::takeStep()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_powered)
            return false;
        ++m_steps;
        if (m_faults.powerCutAfterStep == 0 || m_steps <= m_faults.powerCutAfterStep)
            return true;
        m_faults.powerCutAfterStep = 0;
        m_powered = false;
        ++m_powerCuts;
    }
    cutPower();
    return false;
}

void DeckControllerUnit::cutPower()
{
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gone = m_faults.powerNeverReturns;
    }
    // With powerNeverReturns the unit is unplugged from its bus, if it has one, and m_powered
    // stays false.
    if (!gone) {
        // The XMEGA restarts as after a reboot: out of update mode, into its application.
        reboot(false);
    } else if (UsbBus* b = bus()) {
        b->unplug(id());
    }
}

void DeckControllerUnit::setFirmwareAfterInstall(const std::string& releaseText,
                                                 uint32_t fpgaVersion, uint32_t cpuChecksum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmwareAfterInstall = Firmware{releaseText, fpgaVersion, cpuChecksum};
}

void DeckControllerUnit::powerCycle()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The unit is marked unpowered first; attached sets m_powered again at the power-up.
        m_powered = false;
    }
    reboot(false);
}

void DeckControllerUnit::attached(UsbBus* bus, DeviceId id)
{
    XmegaUnit::attached(bus, id);
    // Power-up: the boot ROM takes the first bank whose header holds.
    const bool bootloader = isBootloader();
    const std::vector<uint8_t> flash = target(0).bytes;
    int booted = -1;
    // Bank A (0) is tried before bank B (1). A bank counts only when the flash fully covers it and
    // its boot header holds. In the boot loader no bank is tried, so booted stays -1.
    for (int b = 0; b < 2 && !bootloader && booted < 0; ++b)
        if (flash.size() >= (b + 1) * size_t(kBankSize) &&
            ZynqBootImage::bootable(flash.data() + b * size_t(kBankSize), kBankSize))
            booted = b;
    std::vector<uint8_t> image;
    if (booted >= 0)
        image.assign(flash.begin() + booted * long(kBankSize),
                     flash.begin() + (booted + 1) * long(kBankSize));
    std::optional<Firmware> installed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first power-up runs the factory's image; a later one that runs another runs an
        // update.
        if (booted >= 0 && !m_runningImage.empty() && image != m_runningImage)
            installed = m_firmwareAfterInstall;
        if (booted >= 0)
            m_runningImage = std::move(image);
    }
    // installed is empty when no post-install firmware was set, so the services keep reporting
    // what they did before. Otherwise it is written into the services' state outside the lock.
    if (installed) {
        DeckControllerServices::State state = m_services.state();
        state.releaseText = installed->releaseText;
        state.fpgaVersion = installed->fpgaVersion;
        state.cpuChecksum = installed->cpuChecksum;
        m_services.setState(state);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_powered = true;
    m_bootedBank = booted;
    // The boot loader takes precedence; a booted bank gives Application, and otherwise the unit is
    // in Recovery. Streaming is on in every persona but the boot loader.
    m_persona =
        bootloader ? Persona::Bootloader : (booted >= 0 ? Persona::Application : Persona::Recovery);
    m_streaming = !bootloader;
    m_streamState = m_streaming ? 6 : 0;
    m_streamBusyLeft = 0;
    m_incoming.clear();
    m_reading = false;
    m_readFlash.clear();
    m_readStatusLeft = 0;
    m_selectedTarget = 0;
}

void DeckControllerUnit::control(const TransferPtr& transfer)
{
    const ControlSetup setup = transfer->setup();
    // Requests of type 0 are not counted as steps and pass even when the unit is unpowered. Others
    // fail with kDeviceNotResponding when takeStep refuses them.
    if (setup.type() != 0 && !takeStep()) {
        transfer->complete(Usbd::kDeviceNotResponding);
        return;
    }
    // 0x34 selects the target for later memory reads, but only a target whose bytes are non-empty;
    // the request itself still goes on to XmegaUnit.
    if (setup.requestType == kVendorOut && setup.request == 0x34 &&
        !target(setup.value).bytes.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_selectedTarget = setup.value;
    }
    // Status request 0x30: the flag put into byte 3 is 1 while m_readStatusLeft lasts, counting
    // down on each answer, and 0 after that.
    if (setup.requestType == kVendorIn && setup.request == 0x30) {
        XmegaUnit::control(std::make_shared<StatusTransfer>(transfer, [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_readStatusLeft <= 0)
                return uint8_t(0);
            --m_readStatusLeft;
            return uint8_t(1);
        }));
        return;
    }
    XmegaUnit::control(transfer);
}

void DeckControllerUnit::bulk(const TransferPtr& transfer)
{
    // Each bulk transfer is a step, whatever its endpoint.
    if (!takeStep()) {
        transfer->complete(Usbd::kDeviceNotResponding);
        return;
    }
    if (transfer->kind() == Transfer::BulkOut && transfer->endpoint() == kStreamOut) {
        streamOut(transfer);
        return;
    }
    if (transfer->kind() == Transfer::BulkIn && transfer->endpoint() == kMemoryIn) {
        memoryIn(transfer);
        return;
    }
    XmegaUnit::bulk(transfer);
}

XmegaRpcServer& DeckControllerUnit::streamServer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // In recovery the stream goes to m_recoveryServer, on which this class installs nothing, so
    // the stream offers no services.
    return m_persona == Persona::Recovery ? m_recoveryServer : rpc();
}

void DeckControllerUnit::streamOut(const TransferPtr& transfer)
{
    const std::vector<uint8_t>& data = transfer->outData();
    std::vector<uint8_t> message;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_streaming) {
            transfer->complete(Usbd::kStall);
            return;
        }
        m_incoming.insert(m_incoming.end(), data.begin(), data.end());
        // A short packet (an empty one included) ends the message.
        if (!data.empty() && data.size() % m_deck.streamPacketSize == 0) {
            transfer->complete(Usbd::kSuccess);
            return;
        }
        message.swap(m_incoming);
        // A silent unit takes the message, stays at busy 5 and neither answers nor counts it.
        if (m_faults.streamSilent) {
            m_streamState = 5;
            transfer->complete(Usbd::kSuccess);
            return;
        }
    }
    // Services run without the unit's lock.
    const std::vector<uint8_t> reply = streamServer().handle(message);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_messages;
        // Each reply re-arms the busy polls and the reply delay before state 2 can be seen.
        m_streamBusyLeft = m_faults.streamBusyPolls;
        m_replyReadyAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_faults.replyDelayMs);
        m_streamState = 2;
    }
    queueIn(kStreamIn, reply);
    // A reply of whole chunks is ended by an empty read.
    if (reply.size() % (size_t(m_deck.streamPacketSize) * kPacketsPerChunk) == 0)
        queueIn(kStreamIn, {});
    transfer->complete(Usbd::kSuccess);
}

void DeckControllerUnit::memoryIn(const TransferPtr& transfer)
{
    std::vector<uint8_t> data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Reads stall outside a 0x3A…0x3B window, or once the address has reached the end of the
        // snapshot.
        if (!m_reading || m_readAddress >= m_readFlash.size()) {
            transfer->complete(Usbd::kStall);
            return;
        }
        // Each read returns up to inLength bytes. Example: with a 0x80000-byte snapshot and
        // address 0x7FF00, a 512-byte read returns 256 bytes and the next read stalls.
        const size_t n = std::min<size_t>(transfer->inLength(), m_readFlash.size() - m_readAddress);
        const auto from = m_readFlash.begin() + long(m_readAddress);
        data.assign(from, from + long(n));
        m_readAddress += uint32_t(n);
    }
    transfer->complete(Usbd::kSuccess, data);
}

DeckControllerUnit::Persona DeckControllerUnit::persona() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_persona;
}

int DeckControllerUnit::bootedBank() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bootedBank;
}

std::vector<uint8_t> DeckControllerUnit::bank(int bank) const
{
    const std::vector<uint8_t> flash = target(0).bytes;
    const size_t from = size_t(bank) * kBankSize;
    // A negative bank, or one the flash does not fully hold, gives an empty vector.
    if (bank < 0 || from + kBankSize > flash.size())
        return {};
    return std::vector<uint8_t>(flash.begin() + long(from), flash.begin() + long(from + kBankSize));
}

bool DeckControllerUnit::bankBootable(int b) const
{
    const std::vector<uint8_t> bytes = bank(b);
    return ZynqBootImage::bootable(bytes.data(), bytes.size());
}

void DeckControllerUnit::setBank(int bank, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> flash = target(0).bytes;
    const size_t from = size_t(bank) * kBankSize;
    // For an invalid bank nothing is written.
    if (bank < 0 || from + kBankSize > flash.size())
        return;
    // The bank is set to 0xFF first, so data shorter than a bank leaves the rest erased; data
    // longer than a bank is cut at kBankSize. The whole target is copied, changed and written
    // back.
    std::fill(flash.begin() + long(from), flash.begin() + long(from + kBankSize), uint8_t(0xFF));
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kBankSize),
                flash.begin() + long(from));
    setTargetBytes(0, std::move(flash));
}

int DeckControllerUnit::steps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_steps;
}

int DeckControllerUnit::powerCuts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_powerCuts;
}

int DeckControllerUnit::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

} // namespace Sim
