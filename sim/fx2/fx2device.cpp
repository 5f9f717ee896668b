/*
 * Simulates a Cypress FX2 on the bus, with one vendor-class interface carrying a bulk OUT and a
 * bulk IN pipe. control() hands non-vendor requests to SimpleUsbDevice and sends vendor requests
 * through any stall the tests set, then into vendorRequest(). vendorRequest() serves RAM loads,
 * the boot EEPROM, the register file, the vendor bytes, data-path selection and entering or
 * leaving hardware-access mode. Anything else goes to the peripheral attached under the current
 * mode. State sits behind m_stateMutex, while peripheral callbacks, registerWritten() and the
 * re-enumeration post run after the lock is released. Loading RAM and then releasing CPUCS
 * switches the device to running and, by default, re-enumerates it with its running release.
 */
#include "sim/fx2/fx2device.h"

#include "sim/fx2/fx2ramprogram.h"

#include "sim/usbbus/configurationbuilder.h"
#include "sim/usbbus/usbdstatus.h"

namespace Sim {

namespace {
// The CPU control register in the 8051 address space; a one-byte RAM write here sets the CPU's
// hold (bit 0) instead of loading code.
constexpr uint16_t kCpucs = 0xE600;

std::vector<uint8_t> fx2Configuration()
{
    return ConfigurationBuilder()
        .interface(0, 0, 0xFF, 0, 0)
        .bulkOut(Fx2Device::kDataOut, 512)
        .bulkIn(Fx2Device::kDataIn, 512)
        .build();
}

// Starts with the running release; identity() replaces it according to m_firmwareRunning.
DeviceIdentity fx2Identity(uint16_t vendorId, uint16_t productId)
{
    DeviceIdentity identity;
    identity.vendorId = vendorId;
    identity.productId = productId;
    identity.revision = Fx2Device::kRunningRelease;
    return identity;
}
} // namespace

// RAM is the full 64 KiB and zero-filled; the EEPROM starts blank, every byte 0xFF.
Fx2Device::Fx2Device(uint16_t vendorId, uint16_t productId, bool firmwareRunning, size_t eepromSize)
    : SimpleUsbDevice(fx2Identity(vendorId, productId), fx2Configuration())
    , m_firmwareRunning(firmwareRunning)
    , m_ram(0x10000, 0)
    , m_vendorId(vendorId)
    , m_eeprom(eepromSize, 0xFF)
{
    // Register 0 starts at 1, the value registerRead() returns once a restart countdown has run
    // out.
    m_registers[0] = 1;
    onBulkOut(kDataOut, [this](const std::vector<uint8_t>& data) { return bulkOut(data); });
}

DeviceIdentity Fx2Device::identity() const
{
    DeviceIdentity identity = SimpleUsbDevice::identity();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // A unit built with firmwareRunning false reports 0x0001 until writeRam() lets a loaded
    // program run.
    identity.revision = m_firmwareRunning ? kRunningRelease : kBootRelease;
    return identity;
}

void Fx2Device::control(const TransferPtr& transfer)
{
    const ControlSetup setup = transfer->setup();
    // Only vendor requests (type 2) are simulated here; standard and class requests go to the base
    // device.
    if (setup.type() != 2) {
        SimpleUsbDevice::control(transfer);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        auto it = m_stalls.find(setup.request);
        // A count set by stallRequests() is spent one request at a time, and once it reaches 0
        // that request is served normally again.
        if (it != m_stalls.end() && it->second > 0) {
            --it->second;
            transfer->complete(Usbd::kStall);
            return;
        }
    }
    std::vector<uint8_t> in;
    const uint32_t status = vendorRequest(setup, transfer->outData(), &in);
    // On kNoReply the transfer is left pending; nothing here completes it.
    if (status != kNoReply)
        transfer->complete(status, in);
}

uint32_t Fx2Device::vendorRequest(const ControlSetup& setup, const std::vector<uint8_t>& out,
                                  std::vector<uint8_t>* in)
{
    const bool isIn = setup.isIn();
    switch (setup.request) {
    // A case that breaks on the wrong direction or length falls through to the active peripheral,
    // then to a stall.
    case Fx2Peripheral::RamWrite:
        if (isIn)
            break;
        return writeRam(setup.value, out);
    case Fx2Peripheral::DataPath: {
        if (isIn || out.size() != 2)
            break;
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_dataPaths.push_back({out[0], out[1]});
        return Usbd::kSuccess;
    }
    case Fx2Peripheral::BootEepromWrite: {
        if (isIn || out.size() != 1)
            break;
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Addresses past the EEPROM fall through; with the default 16384 bytes, index 16384 is
        // refused.
        if (setup.index >= m_eeprom.size())
            break;
        // The stuck address still reports success, so the host sees the write taken while the old
        // byte (0xFF on a blank EEPROM) reads back.
        if (int(setup.index) != m_stuckEepromByte)
            m_eeprom[setup.index] = out[0];
        return Usbd::kSuccess;
    }
    case Fx2Peripheral::BootEepromRead: {
        if (!isIn || setup.length != 1)
            break;
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (setup.index >= m_eeprom.size())
            break;
        *in = {m_eeprom[setup.index]};
        return Usbd::kSuccess;
    }
    case Fx2Peripheral::VendorByteD5:
    case Fx2Peripheral::VendorByteE1: {
        if (!isIn || setup.length != 1)
            break;
        std::lock_guard<std::mutex> lock(m_stateMutex);
        *in = {setup.request == Fx2Peripheral::VendorByteD5 ? m_vendorD5 : m_vendorE1};
        return Usbd::kSuccess;
    }
    case Fx2Peripheral::RegisterRead:
        if (!isIn || setup.length != 1)
            break;
        *in = {registerRead(uint8_t(setup.index >> 8))};
        return Usbd::kSuccess;
    case Fx2Peripheral::RegisterWrite: {
        if (isIn)
            break;
        const uint8_t reg = uint8_t(setup.index >> 8);
        // The low byte of wIndex is the value: wIndex 0x0312 writes 0x12 to register 3.
        const uint8_t value = uint8_t(setup.index);
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_registers[reg] = value;
        }
        // Runs after the lock is released, so an override may call the locking accessors without
        // deadlock.
        registerWritten(reg, value);
        return Usbd::kSuccess;
    }
    case Fx2Peripheral::EnterHardwareAccess: {
        if (isIn)
            break;
        std::shared_ptr<Fx2Peripheral> peripheral;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // The mode is entered even with no peripheral under that value; the remaining vendor
            // requests then still end in a stall.
            m_mode = uint8_t(setup.index);
            auto it = m_peripherals.find(uint8_t(setup.index));
            if (it != m_peripherals.end())
                peripheral = it->second;
        }
        if (peripheral)
            peripheral->entered();
        return Usbd::kSuccess;
    }
    case Fx2Peripheral::LeaveHardwareAccess: {
        if (isIn)
            break;
        // Fetched before the mode is cleared, so the peripheral that was active is the one told it
        // was left.
        std::shared_ptr<Fx2Peripheral> peripheral = activePeripheral();
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_mode = -1;
            // Starts the restart countdown: with the default 2, the next two reads of register 0
            // give 0; with -1 every later read does.
            m_zeroReadsLeft = m_restartReads;
        }
        if (peripheral)
            peripheral->left();
        return Usbd::kSuccess;
    }
    default:
        break;
    }
    // Requests no case answered, including those refused for direction or size, go to the current
    // mode's peripheral; no peripheral, or kNotHandled from it, gives a stall.
    if (std::shared_ptr<Fx2Peripheral> peripheral = activePeripheral()) {
        const uint32_t status = peripheral->control(setup, out, in);
        if (status != Fx2Peripheral::kNotHandled)
            return status;
    }
    return Usbd::kStall;
}

uint32_t Fx2Device::writeRam(uint16_t address, const std::vector<uint8_t>& data)
{
    // A write running past the 64 KiB RAM stalls whole: address 0xFFF0 with 32 bytes is refused.
    if (size_t(address) + data.size() > m_ram.size())
        return Usbd::kStall;
    bool reenumerate = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_ramWrites.push_back({address, data});
        if (address == kCpucs && data.size() == 1) {
            // Running starts only on a change from held to released, after a non-empty load, and,
            // if a program is required, only when the RAM describes it. Writing 1, loading code,
            // then writing 0 starts it; a 0 with no prior hold does not.
            const bool hold = data[0] & 1;
            const bool runs = m_requiredProgram == 0 ||
                              Fx2RamProgram::describes(m_ram, m_vendorId, m_requiredProgram);
            if (!hold && m_cpuHeld && m_ramLoaded && runs) {
                m_firmwareRunning = true;
                reenumerate = m_reenumerateOnRun;
            }
            m_cpuHeld = hold;
            // The CPUCS byte is kept in RAM as well, so ram(0xE600, 1) shows the last value
            // written.
            m_ram[kCpucs] = data[0];
        } else {
            // Loads while the CPU runs still reach RAM but are counted for
            // ramWritesWhileRunning().
            if (!m_cpuHeld)
                ++m_ramWritesWhileRunning;
            std::copy(data.begin(), data.end(), m_ram.begin() + address);
            // An empty write does not count as a load.
            m_ramLoaded = m_ramLoaded || !data.empty();
        }
    }
    UsbBus* b = bus();
    const DeviceId me = id();
    // Re-enumeration needs a bus and a nonzero id; otherwise the device is only marked running.
    if (reenumerate && b && me) {
        // After the reply to this request has gone out, as a restarting controller would.
        b->post(0, [b, me] { b->reenumerate(me); });
    }
    return Usbd::kSuccess;
}

uint32_t Fx2Device::bulkOut(const std::vector<uint8_t>& data)
{
    // Inside hardware-access mode the peripheral takes bulk data; outside it dataBulkOut(), which
    // stalls unless a product model overrides it.
    if (std::shared_ptr<Fx2Peripheral> peripheral = activePeripheral())
        return peripheral->bulkOut(data);
    return dataBulkOut(data);
}

uint32_t Fx2Device::dataBulkOut(const std::vector<uint8_t>&)
{
    return Usbd::kStall;
}

uint8_t Fx2Device::registerRead(uint8_t reg)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Only register 0 follows the countdown: a positive count decreases per read, -1 keeps
    // returning 0, and 0 returns the stored value.
    if (reg == 0 && m_zeroReadsLeft != 0) {
        if (m_zeroReadsLeft > 0)
            --m_zeroReadsLeft;
        return 0;
    }
    return m_registers[reg];
}

std::shared_ptr<Fx2Peripheral> Fx2Device::activePeripheral() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_mode < 0)
        return {};
    auto it = m_peripherals.find(uint8_t(m_mode));
    // A mode value with no peripheral attached gives null.
    return it == m_peripherals.end() ? nullptr : it->second;
}

void Fx2Device::attachPeripheral(uint8_t modeValue, std::shared_ptr<Fx2Peripheral> peripheral)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Replaces any peripheral already attached under the same mode value.
    m_peripherals[modeValue] = std::move(peripheral);
}

std::vector<uint8_t> Fx2Device::ram(uint16_t address, size_t length) const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Clamped to the end of RAM: address 0xFFFE with length 4 returns 2 bytes.
    const size_t end = std::min(m_ram.size(), size_t(address) + length);
    return std::vector<uint8_t>(m_ram.begin() + address, m_ram.begin() + long(end));
}

bool Fx2Device::cpuHeld() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_cpuHeld;
}

bool Fx2Device::firmwareRunning() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_firmwareRunning;
}

std::vector<Fx2Device::RamWrite> Fx2Device::ramWrites() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_ramWrites;
}

int Fx2Device::ramWritesWhileRunning() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_ramWritesWhileRunning;
}

std::vector<uint8_t> Fx2Device::eeprom() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_eeprom;
}

void Fx2Device::setEeprom(std::vector<uint8_t> contents)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_eeprom = std::move(contents);
}

uint8_t Fx2Device::registerValue(uint8_t reg) const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_registers[reg];
}

void Fx2Device::setRegister(uint8_t reg, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_registers[reg] = value;
}

bool Fx2Device::inHardwareAccess() const
{
    return hardwareAccessMode() >= 0;
}

int Fx2Device::hardwareAccessMode() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_mode;
}

std::vector<std::array<uint8_t, 2>> Fx2Device::dataPathSelections() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_dataPaths;
}

void Fx2Device::stallRequests(uint8_t request, int count)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Overwrites any count still left for that request.
    m_stalls[request] = count;
}

void Fx2Device::setStuckEepromByte(int address)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_stuckEepromByte = address;
}

void Fx2Device::setRestartReads(int reads)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_restartReads = reads;
}

void Fx2Device::setVendorBytes(uint8_t d5, uint8_t e1)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_vendorD5 = d5;
    m_vendorE1 = e1;
}

void Fx2Device::setRequiredProgram(uint16_t programProductId)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_requiredProgram = programProductId;
}

void Fx2Device::setReenumerateOnRun(bool reenumerate)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_reenumerateOnRun = reenumerate;
}

} // namespace Sim
