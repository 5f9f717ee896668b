/*
 * Runs the device side of a firmware download over the DFU interface found on a device. The
 * constructor locates the interface and its functional descriptor, whose detach, transfer-size and
 * manifestation flags steer the later steps. enterIdle opens the interface and brings the unit to
 * dfuIDLE or tells it to detach; download expects dfuIDLE, sends the image in numbered blocks with
 * a status poll after each, sends the empty closing block and then waits for manifestation and
 * resets as the descriptor requires. Every wait goes through PollTimer on the injectable clock and
 * can be cut short by the cancel flag.
 */
#include "plugins/webview/transport/dfuinterface.h"

#include "plugins/webview/transport/polltimer.h"
#include "plugins/webview/transport/usbcontrolrequestbuilder.h"
#include "plugins/webview/transport/usbinterfacefinder.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

using namespace CVN::USB;
using WebViewUsb::Direction;
using WebViewUsb::PollTimer;

namespace {

const char* const kNotIdle = "Device not in DFU idle mode!\n";

// Why a poll loop ended without its state.
[[noreturn]] void pollFailed(const PollTimer& poll, const char* what)
{
    // A cancel takes precedence over a time-out, so the caller can tell a user's stop from a
    // stalled device.
    if (poll.isCancelled())
        throw std::runtime_error("DFU transfer cancelled\n");
    throw std::runtime_error(std::string("Device did not finish ") + what + " in time\n");
}

} // namespace

DFUInterface::DFUInterface(IUSBDevice* device)
    : m_device(WebViewUsb::UsbRef<IUSBDevice>::share(device))
    , m_clock(WaitClock::system())
{
    // The interface found here is kept for open and close; requests go through the device with the
    // interface number read below.
    m_interface = WebViewUsb::findInterface(device, kInterfaceClass, kInterfaceSubclass);
    uint8_t number = 0;
    if (m_interface->interfaceNumber(&number) != kCVNUsbSuccess)
        throw std::runtime_error("Couldn't get interface number");
    m_interfaceNumber = number;
    // A missing descriptor pointer is left to parse to reject, which ends construction with an
    // error.
    const uint8_t* descriptor = m_interface->findClassDescriptor(DfuFunctionalDescriptor::kType, 0);
    if (!DfuFunctionalDescriptor::parse(descriptor, &m_descriptor))
        throw std::runtime_error("Unable to find associated functional descriptor");
}

DFUInterface::~DFUInterface()
{
    // Closed only when enterIdle opened it, keeping open and close paired.
    if (m_opened)
        m_interface->close();
}

void DFUInterface::setClock(std::shared_ptr<WaitClock> clock)
{
    // A null clock falls back to the system clock, so m_clock is never null.
    m_clock = clock ? std::move(clock) : WaitClock::system();
}

void DFUInterface::request(Request request, uint16_t value, void* data, uint16_t length,
                           uint32_t timeoutMs, const char* failure)
{
    // GET_STATUS is the only request here that reads from the device; every other request is sent
    // out.
    const Direction direction = request == kGetStatus ? Direction::In : Direction::Out;
    uint32_t transferred = 0;
    // An IN reply shorter than asked for is a failure too, so getStatus never parses a partly
    // filled buffer.
    if (WebViewUsb::sendInterfaceRequest(m_device.get(), direction, uint8_t(m_interfaceNumber),
                                         request, value, data, length, timeoutMs,
                                         &transferred) != kCVNUsbSuccess ||
        (direction == Direction::In && transferred < length))
        throw std::runtime_error(failure);
}

DfuStatus DFUInterface::getStatus()
{
    // Zero-filled, so parse always sees defined bytes.
    uint8_t bytes[DfuStatus::kSize] = {};
    request(kGetStatus, 0, bytes, sizeof bytes, kGetStatusTimeoutMs,
            "Failed to send status request\n");
    DfuStatus status;
    DfuStatus::parse(bytes, sizeof bytes, &status);
    return status;
}

void DFUInterface::resetDevice()
{
    if (m_device->resetDevice() != kCVNUsbSuccess)
        throw std::runtime_error("Failed to perform USB reset!\n");
}

bool DFUInterface::enterIdle()
{
    // Opened on the first call only; later calls reuse the open interface.
    if (!m_opened) {
        if (m_interface->open() != kCVNUsbSuccess)
            throw std::runtime_error("Failed to open usb interface\n");
        m_opened = true;
    }
    const DfuStatus status = getStatus();
    switch (status.state) {
    case DfuStatus::kAppIdle:
    case DfuStatus::kAppDetach:
        // DETACH carries its wait in wValue and is given the descriptor's own detach time-out as
        // its request time-out.
        request(kDetach, kDetachWaitMs, nullptr, 0, m_descriptor.detachTimeoutMs,
                "Failed to send detach request\n");
        // A device that does not detach by itself waits for a USB reset to do so.
        if (!m_descriptor.willDetach)
            resetDevice();
        return false;
    case DfuStatus::kDnloadIdle:
    case DfuStatus::kUploadIdle:
        // Leaves an unfinished transfer so the unit can return to dfuIDLE.
        request(kAbort, 0, nullptr, 0, 0, "Failed to send abort request\n");
        break;
    default:
        // Any other state with a non-zero status, such as dfuERROR, is cleared; the state check
        // below decides whether that was enough.
        if (status.status != 0)
            request(kClrStatus, 0, nullptr, 0, 0, "Failed to send 'clear DFU status' request\n");
        break;
    }
    if (getStatus().state != DfuStatus::kDfuIdle)
        throw std::runtime_error(kNotIdle);
    return true;
}

void DFUInterface::download(const std::vector<uint8_t>& image, const ProgressCallback& progress)
{
    download(image.data(), image.size(), progress);
}

void DFUInterface::download(const uint8_t* image, size_t size, const ProgressCallback& progress)
{
    if (getStatus().state != DfuStatus::kDfuIdle)
        throw std::runtime_error(kNotIdle);
    // A transfer size of 0 would make the loop below never advance and the division below divide
    // by zero.
    if (m_descriptor.transferSize == 0)
        throw std::runtime_error("Device reports a transfer size of 0\n");
    // wValue numbers the blocks; the empty block that ends the download takes one more.
    if (size / m_descriptor.transferSize >= 0xFFFF)
        throw std::runtime_error("Image too large for the device's transfer size\n");

    // The size check keeps block in range: with a transfer size of 64 and 64 × 0xFFFE + 1 bytes,
    // data blocks take 0 to 0xFFFE and the closing block is 0xFFFF; one more full block would be
    // refused.
    uint16_t block = 0;
    size_t sent = 0;
    while (sent < size) {
        if (m_cancelled && m_cancelled->load())
            throw std::runtime_error("DFU transfer cancelled\n");
        // Every block is full except possibly the last, which carries the remainder.
        const uint16_t length = uint16_t(std::min<size_t>(size - sent, m_descriptor.transferSize));
        request(kDnload, block, const_cast<uint8_t*>(image + sent), length, kDnloadTimeoutMs,
                "Failed to send dnload request\n");
        // A fresh timer per block, so the limit applies to each block's wait and not to the whole
        // image.
        PollTimer poll(m_clock, kBlockPollLimitMs, kMaxPollPauseMs, m_cancelled);
        DfuStatus status = getStatus();
        while (status.state != DfuStatus::kDnloadIdle) {
            if (status.state == DfuStatus::kDfuError)
                throw std::runtime_error("Device returned error from dnload request!\n");
            if (!poll.pause(status.pollTimeoutMs))
                pollFailed(poll, "the download block");
            status = getStatus();
        }
        // The unit reached dnIDLE but reports a non-zero status, which still fails the download.
        if (status.status != 0)
            throw std::runtime_error("Device returned error during download!\n");
        sent += length;
        ++block;
        if (progress)
            progress(sent, size);
    }

    // The empty block with the next number ends the download; it is sent directly so its failure
    // can be reported as a time-out rather than a plain error.
    if (WebViewUsb::sendInterfaceRequest(m_device.get(), Direction::Out, uint8_t(m_interfaceNumber),
                                         kDnload, block, nullptr, 0,
                                         kFinalDnloadTimeoutMs) != kCVNUsbSuccess)
        throw std::system_error(std::make_error_code(std::errc::timed_out),
                                "Failed to send dnload request\n");
    if (!m_descriptor.manifestationTolerant) {
        // This status request starts the manifestation, whose length the unit tells; after it
        // the unit answers nothing more and waits for a reset to start the new image, unless it
        // leaves by itself. A reset any earlier would restart the old loader.
        const DfuStatus status = getStatus();
        if (status.state == DfuStatus::kDfuError)
            throw std::runtime_error("Device returned error during manifestation!\n");
        // A single pause of the unit's stated time, held to the manifestation limit; a pause that
        // runs out without a cancel is not an error, and the reset still follows.
        if (status.state != DfuStatus::kManifestWaitReset) {
            PollTimer wait(m_clock, kManifestPollLimitMs, kManifestPollLimitMs, m_cancelled);
            if (!wait.pause(status.pollTimeoutMs) && wait.isCancelled())
                pollFailed(wait, "the manifestation");
        }
        if (!m_descriptor.willDetach)
            resetDevice();
        return;
    }

    // A tolerant unit keeps answering, so its status is polled until it reports dfuIDLE or waits
    // for a reset, and each pause honours its bwPollTimeout up to kMaxPollPauseMs.
    PollTimer poll(m_clock, kManifestPollLimitMs, kMaxPollPauseMs, m_cancelled);
    for (;;) {
        const DfuStatus status = getStatus();
        // A tolerant unit back in dfuIDLE still runs its loader: only a reset starts the image.
        if (status.state == DfuStatus::kDfuIdle || status.state == DfuStatus::kManifestWaitReset) {
            resetDevice();
            return;
        }
        if (status.state == DfuStatus::kDfuError)
            throw std::runtime_error("Device returned error during manifestation!\n");
        if (!poll.pause(status.pollTimeoutMs))
            pollFailed(poll, "the manifestation");
    }
}
