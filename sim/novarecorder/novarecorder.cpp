/*
 * Simulates a recorder that joins key-value, streaming, DFU and tunnel functions on a
 * SimpleUsbDevice. applyPersona builds the configuration descriptors for the application or boot
 * loader persona and restarts the DFU function in that persona. control routes class requests to a
 * function by interface number, and bulk transfers go to the tunnel or streaming function. A DFU
 * request to leave goes through afterAnswer to reenumerate, which posts the persona swap and the
 * bus re-enumeration to the bus's worker. Work posted to the bus holds only a weak pointer, so it
 * does nothing once the recorder is gone.
 */
#include "sim/novarecorder/novarecorder.h"

#include "platform/bytewriter.h"
#include "sim/usbbus/configurationbuilder.h"
#include "sim/usbbus/usbbus.h"
#include "sim/usbbus/usbdstatus.h"

namespace Sim {

namespace {

// The serial number is both the serial string and the identity's instance.
DeviceIdentity identityOf(const NovaRecorder::Options& options)
{
    DeviceIdentity identity;
    identity.vendorId = NovaRecorder::kVendorId;
    identity.productId = options.productId;
    identity.revision = options.revision;
    identity.serialNumberIndex = NovaRecorder::kSerialIndex;
    identity.instance = options.serial;
    return identity;
}

} // namespace

NovaRecorder::NovaRecorder(Options options)
    : SimpleUsbDevice(identityOf(options), {})
    , m_options(options)
    , m_streaming(options.bulkPacketSize)
    , m_dfu(options.dfu,
            [this](bool application) {
                // Re-enumeration is not started inside the DFU call; it is handed to afterAnswer.
                afterAnswer([this, application] { reenumerate(application); });
            })
    , m_tunnel(
          options.tunnel,
          [this] {
              // Unplugs only while the unit is on a bus with a nonzero id.
              UsbBus* bus = this->bus();
              const DeviceId id = this->id();
              if (bus && id)
                  bus->unplug(id);
          },
          [this](NovaTunnelFunction::Clock::time_point due, std::function<void()> work) {
              // Work for a unit that has left the bus is dropped: its transfers failed.
              UsbBus* bus = this->bus();
              if (!bus)
                  return;
              // A weak pointer, so work that runs after the recorder is destroyed is skipped.
              std::weak_ptr<NovaRecorder> weak = weak_from_this();
              bus->postAt(due, [weak, work = std::move(work)] {
                  if (auto self = weak.lock())
                      work();
              });
          })
{
    setString(kSerialIndex, options.serial);
    m_keyValue.setCapabilities(options.capabilities);
    m_keyValue.setValue("DeviceName", "Kestrel Alder One");
    m_keyValue.setValue("BuildId", "0A1B2C3D");
    m_keyValue.setValue("ReleaseVersion", "8.4");
    m_streaming.rpc().addService(
        "SystemProperties", [this](const RpcCall& call, std::vector<uint8_t>* payload) {
            // Returns 1 for any other method, or when no key or output buffer size is given.
            if (call.method != kGetProperty || call.inputBuffers.empty() ||
                call.outputBufferSizes.empty())
                return int32_t(1);
            const std::string key(call.inputBuffers[0].begin(), call.inputBuffers[0].end());
            const std::string value = m_keyValue.value(key);
            payload->assign(call.outputLength, 0);
            // The first word is 1 when the key has a value and 0 otherwise. The text buffer after
            // it has the caller's first output size, so "8.4" in a 4-byte buffer gives '8', '.',
            // '4' and 0, and longer values are cut.
            Platform::ByteWriter(payload->data(), payload->size()).u32(0, value.empty() ? 0 : 1);
            std::vector<uint8_t> text(call.outputBufferSizes[0], 0);
            for (size_t i = 0; i < value.size() && i < text.size(); ++i)
                text[i] = uint8_t(value[i]);
            payload->insert(payload->end(), text.begin(), text.end());
            return int32_t(0);
        });
    m_streaming.rpc().addService("Echo", XmegaRpcServer::echoService());
    applyPersona(options.bootloader);
}

NovaRecorder::NovaRecorder()
    : NovaRecorder(Options())
{
}

NovaRecorder::~NovaRecorder() = default;

void NovaRecorder::setFaults(const Faults& faults)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults = faults;
    }
    m_streaming.setFaults(faults.streaming);
    m_tunnel.setFaults(faults.tunnel);
    m_dfu.setFaults(faults.dfu);
    // Rebuilt because the descriptor-length faults feed into the configuration. This also restarts
    // the DFU state machine in the current persona.
    applyPersona(isBootloader());
}

bool NovaRecorder::isBootloader() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bootloader;
}

int NovaRecorder::reenumerations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reenumerations;
}

uint8_t NovaRecorder::dfuInterface() const
{
    // The DFU interface is number 1 in the boot loader and number 2 in the application.
    return isBootloader() ? 1 : 2;
}

// Only m_bootloader and the fault length are read or written under m_mutex; the functions and the
// configuration are set up outside it.
void NovaRecorder::applyPersona(bool bootloader)
{
    uint8_t keyValueLength = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bootloader = bootloader;
        keyValueLength = m_faults.keyValueDescriptorLength;
    }
    ConfigurationBuilder config;
    config.interface(kKeyValueInterface, 0, 0xFF, 3, 0)
        .descriptor(NovaKeyValueFunction::kDescriptorType,
                    m_keyValue.descriptorBody(keyValueLength));
    if (bootloader) {
        // The boot loader has only the key-value and DFU interfaces.
        config.interface(1, 0, 0xFE, 1, 2);
        m_keyValue.setStatus(kBootloaderBootMode);
        m_dfu.enterBootloader();
    } else {
        config.interface(kStreamingInterface, 0, 0xFF, 2, 0);
        if (m_options.bulkStreaming)
            config.bulkOut(0x01, m_options.bulkPacketSize).bulkIn(0x81, m_options.bulkPacketSize);
        config.interface(2, 0, 0xFE, 1, 1).descriptor(0x21, m_dfu.descriptorBody());
        config.interface(kTunnelInterface, 0, 0xFF, 5, 0);
        if (m_options.bulkTunnel)
            config.bulkOut(kTunnelOut, m_options.tunnel.maxPacket)
                .bulkIn(kTunnelIn, m_options.tunnel.maxPacket);
        m_keyValue.setStatus(kApplicationBootMode);
        m_dfu.enterApplication();
    }
    // Attaches the functional descriptor to the boot loader's DFU interface, the last one added.
    if (bootloader)
        config.descriptor(0x21, m_dfu.descriptorBody());
    setConfiguration(config.build());
}

void NovaRecorder::reenumerate(bool application)
{
    UsbBus* bus = this->bus();
    if (!bus)
        return;
    std::weak_ptr<NovaRecorder> weak = weak_from_this();
    // From the bus's worker, so the request that led here is answered first.
    bus->post(m_options.reenumerateDelayMs, [weak, bus, application] {
        auto self = weak.lock();
        if (!self)
            return;
        const DeviceId id = self->id();
        // A unit that is no longer on the bus is not brought back.
        if (!id)
            return;
        bool gone = false;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            ++self->m_reenumerations;
            gone = self->m_faults.neverComesBack;
        }
        if (gone) {
            bus->unplug(id);
            return;
        }
        // Any install so far counts, not only one from the session just ended.
        if (application && self->m_dfu.installs() > 0) {
            for (const auto& [key, value] : self->m_options.valuesAfterInstall)
                self->m_keyValue.setValue(key, value);
        }
        // The persona must be rebuilt before the bus re-enumerates, so the new descriptors are the
        // ones read.
        self->applyPersona(!application);
        bus->reenumerate(id, self);
    });
}

void NovaRecorder::control(const TransferPtr& transfer)
{
    const ControlSetup setup = transfer->setup();
    // Class requests to an interface go to that interface's function.
    if (setup.type() == 1 && setup.recipient() == 1) {
        // A unit that leaves because of the request (DETACH) does so after its answer.
        AnswerScope answering;
        // The interface number is the low byte of wIndex. A number that matches no function is
        // answered with a stall.
        const uint8_t number = uint8_t(setup.index);
        std::vector<uint8_t> in;
        uint32_t status = Usbd::kStall;
        if (number == kKeyValueInterface)
            status = m_keyValue.control(setup, transfer->outData(), &in);
        else if (number == dfuInterface())
            status = m_dfu.control(setup, transfer->outData(), &in);
        else if (number == kStreamingInterface && !isBootloader())
            status = m_streaming.control(setup, transfer->outData(), &in);
        else if (number == kTunnelInterface && !isBootloader())
            return m_tunnel.control(transfer);
        transfer->complete(status, in);
        return;
    }
    // The driver hands a control IN buffer back whole: what the unit sends is padded.
    if (setup.isIn() && setup.requestType == 0x80 && setup.request == 6) {
        std::vector<uint8_t> in;
        const uint32_t status = standardRequest(setup, &in);
        if (status == Usbd::kSuccess && in.size() < setup.length)
            in.resize(setup.length, 0);
        transfer->complete(status, in);
        return;
    }
    // Every other request goes to the base device.
    SimpleUsbDevice::control(transfer);
}

void NovaRecorder::bulk(const TransferPtr& transfer)
{
    // Bulk transfers on any interface but the tunnel's go to the streaming function.
    if (transfer->interfaceNumber() == kTunnelInterface) {
        if (transfer->kind() == Transfer::BulkOut)
            m_tunnel.bulkOut(transfer);
        else
            m_tunnel.bulkIn(transfer);
        return;
    }
    if (transfer->kind() == Transfer::BulkOut)
        m_streaming.bulkOut(transfer);
    else
        m_streaming.bulkIn(transfer);
}

void NovaRecorder::resetDevice()
{
    // Only the DFU function reacts to a USB port reset.
    m_dfu.usbReset();
}

void NovaRecorder::resetPipe(uint8_t endpoint)
{
    // Pipe resets on other endpoints are ignored.
    if (endpoint != kTunnelOut && endpoint != kTunnelIn)
        return;
    m_tunnel.resetPipe(endpoint);
    // A read started before the reset may still be on its way here through the bus's
    // worker: a second sweep there, behind it, aborts that one too.
    UsbBus* bus = this->bus();
    if (endpoint != kTunnelIn || !bus)
        return;
    std::weak_ptr<NovaRecorder> weak = weak_from_this();
    bus->post(0, [weak] {
        if (auto self = weak.lock())
            self->m_tunnel.resetPipe(kTunnelIn);
    });
}

void NovaRecorder::detached()
{
    // Both functions are reset before the base device handles the detach.
    m_streaming.reset();
    m_tunnel.reset();
    SimpleUsbDevice::detached();
}

} // namespace Sim
