/*
 * Simulates a unit's DFU interface in two personas: the application answers a few runtime
 * requests, and the boot loader runs the download and manifestation state machine. control takes
 * m_mutex, logs the setup and routes the request to runtimeRequest or dfuRequest. Those methods,
 * and the statusLocked, stallLocked and manifestLocked helpers they call, expect the lock to be
 * held. The Reenumerate callback is called only from control and usbReset, after the lock is
 * released. Faults set through setFaults steer the status answers, the block checks and the
 * descriptor length.
 */
#include "sim/novarecorder/novadfufunction.h"

#include "sim/usbbus/usbdstatus.h"

namespace Sim {

namespace {

// bRequest codes of the DFU class requests.
enum Request : uint8_t {
    kDetach = 0,
    kDnload = 1,
    kUpload = 2,
    kGetStatus = 3,
    kClrStatus = 4,
    kGetState = 5,
    kAbort = 6,
};

// bmRequestType of class requests to an interface: host to device, and device to host.
constexpr uint8_t kOut = 0x21;
constexpr uint8_t kIn = 0xA1;
// Bits of the attributes byte in Options.
constexpr uint8_t kManifestationTolerant = 0x04;
constexpr uint8_t kWillDetach = 0x08;
constexpr uint8_t kCanDownload = 0x01;

} // namespace

NovaDfuFunction::NovaDfuFunction(Options options, Reenumerate reenumerate)
    : m_options(options)
    , m_reenumerate(std::move(reenumerate))
{
}

// The functional descriptor after its bLength and type bytes. It is cut or zero-padded to
// descriptorLength - 2, so the default 9 gives exactly these seven bytes, and a length of 2 or
// less gives none.
std::vector<uint8_t> NovaDfuFunction::descriptorBody() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> body = {m_options.attributes,
                                 uint8_t(m_options.detachTimeoutMs),
                                 uint8_t(m_options.detachTimeoutMs >> 8),
                                 uint8_t(m_options.transferSize),
                                 uint8_t(m_options.transferSize >> 8),
                                 0x10,
                                 0x01};
    body.resize(m_faults.descriptorLength > 2 ? m_faults.descriptorLength - 2 : 0, 0);
    return body;
}

void NovaDfuFunction::setFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
}

NovaDfuFunction::Options NovaDfuFunction::options() const
{
    // No lock is needed, as m_options is const.
    return m_options;
}

void NovaDfuFunction::enterApplication()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bootloader = false;
    m_state = kAppIdle;
    m_status = kOk;
}

// m_installed and m_installs survive a new loader session, while m_manifested is cleared, so later
// resets return to the loader until a new manifestation completes.
void NovaDfuFunction::enterBootloader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bootloader = true;
    m_state = kDfuIdle;
    m_status = kOk;
    m_nextBlock = 0;
    m_download.clear();
    m_blockSizes.clear();
    m_manifested = false;
}

NovaDfuFunction::State NovaDfuFunction::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

std::vector<uint32_t> NovaDfuFunction::blockSizes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockSizes;
}

std::vector<uint8_t> NovaDfuFunction::installedImage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_installed;
}

int NovaDfuFunction::installs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_installs;
}

std::vector<ControlSetup> NovaDfuFunction::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int NovaDfuFunction::resets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

void NovaDfuFunction::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
    m_resets = 0;
}

// Only the boot loader records a stall as dfuERROR with errSTALLEDPKT; in the application the
// state is left as it was.
uint32_t NovaDfuFunction::stallLocked()
{
    if (m_bootloader) {
        m_state = kDfuError;
        m_status = kErrStalledPacket;
    }
    return Usbd::kStall;
}

// Each GETSTATUS moves the state machine one step and writes the six-byte status: bStatus, the
// poll time-out in three bytes low first, bState and a zero string index.
void NovaDfuFunction::statusLocked(std::vector<uint8_t>* in)
{
    switch (m_state) {
    case kDnloadSync:
    case kDnBusy:
        // With busyPolls 2, the first two polls after a block report dfuDNBUSY and the third
        // reports dfuDNLOAD-IDLE; stuckBusy keeps it busy without end.
        if (m_faults.stuckBusy || m_busyLeft > 0) {
            if (m_busyLeft > 0)
                --m_busyLeft;
            m_state = kDnBusy;
        } else if (m_blockFails) {
            m_state = kDfuError;
            m_status = kErrWrite;
        } else {
            m_state = kDnloadIdle;
            if (m_blockStatusError)
                m_status = kErrWrite;
        }
        break;
    case kManifestSync:
        m_state = kManifest;
        // A tolerant unit only reports dfuMANIFEST here, and manifests on the next poll.
        if (!(m_options.attributes & kManifestationTolerant)) {
            // This status starts the manifestation; a unit that cannot talk after it answers
            // now, manifests and then only waits for its reset (or leaves by itself).
            const uint32_t poll = m_faults.pollTimeoutMs;
            *in = {m_status, uint8_t(poll), uint8_t(poll >> 8), uint8_t(poll >> 16), m_state, 0};
            manifestLocked();
            m_state = kManifestWaitReset;
            return;
        }
        break;
    case kManifest:
        if (m_faults.errorInManifest) {
            m_state = kDfuError;
            m_status = kErrVerify;
        } else {
            manifestLocked();
            if (m_options.attributes & kManifestationTolerant && m_faults.manifestEndsIdle)
                m_state = kDfuIdle;
            else
                m_state = kManifestWaitReset;
        }
        break;
    default:
        break;
    }
    const uint32_t poll = m_faults.pollTimeoutMs;
    *in = {m_status, uint8_t(poll), uint8_t(poll >> 8), uint8_t(poll >> 16), m_state, 0};
}

// Installs at most once per loader session, copying the whole download into the installed image.
bool NovaDfuFunction::manifestLocked()
{
    if (m_manifested)
        return false;
    m_manifested = true;
    m_installed = m_download;
    ++m_installs;
    return true;
}

// Always reports kOk whatever m_status holds. Any other request stalls without touching the state.
uint32_t NovaDfuFunction::runtimeRequest(const ControlSetup& setup, std::vector<uint8_t>* in)
{
    if (setup.requestType == kIn && setup.request == kGetStatus) {
        *in = {kOk, 0, 0, 0, m_state, 0};
        return Usbd::kSuccess;
    }
    if (setup.requestType == kIn && setup.request == kGetState) {
        *in = {m_state};
        return Usbd::kSuccess;
    }
    if (setup.requestType == kOut && setup.request == kDetach) {
        m_state = kAppDetach;
        return Usbd::kSuccess;
    }
    return Usbd::kStall;
}

// Sets *leave only when this poll takes a unit that is not manifestation-tolerant from
// dfuMANIFEST-SYNC straight to dfuMANIFEST-WAIT-RESET, and the unit detaches by itself.
uint32_t NovaDfuFunction::dfuRequest(const ControlSetup& setup, const std::vector<uint8_t>& out,
                                     std::vector<uint8_t>* in, bool* leave)
{
    if (setup.requestType == kIn && setup.request == kGetStatus) {
        const State before = m_state;
        statusLocked(in);
        *leave = before == kManifestSync && m_state == kManifestWaitReset &&
                 (m_options.attributes & kWillDetach);
        return Usbd::kSuccess;
    }
    if (setup.requestType == kIn && setup.request == kGetState) {
        *in = {m_state};
        return Usbd::kSuccess;
    }
    // Every other IN request, UPLOAD included, stalls.
    if (setup.requestType != kOut)
        return stallLocked();
    switch (setup.request) {
    case kDnload:
        if (m_state != kDfuIdle && m_state != kDnloadIdle)
            return stallLocked();
        if (setup.length == 0) {
            // Only a started download can end.
            if (m_state != kDnloadIdle)
                return stallLocked();
            // *leave makes control ask for the application, and nothing is installed, so the unit
            // comes back with its old image.
            if (m_faults.powerCutAtFinalBlock) {
                *leave = true;
                return Usbd::kDeviceNotResponding;
            }
            // The manifestation starts with the next status request; a reset before it
            // starts the old loader again.
            m_state = kManifestSync;
            return Usbd::kSuccess;
        }
        // These checks come before the block number is checked, and their failures stall.
        if (!(m_options.attributes & kCanDownload) || setup.length > m_options.transferSize)
            return stallLocked();
        // A wrong block number gives errUNKNOWN, and a download past the capacity gives
        // errADDRESS. The request itself succeeds, the block is dropped, and the host learns of
        // the error from the next status.
        if (setup.value != m_nextBlock || m_download.size() + out.size() > m_options.capacity) {
            m_state = kDfuError;
            m_status = setup.value != m_nextBlock ? kErrUnknown : kErrAddress;
            return Usbd::kSuccess;
        }
        m_download.insert(m_download.end(), out.begin(), out.end());
        m_blockSizes.push_back(uint32_t(out.size()));
        // The -1 defaults never match, as block numbers start at 0.
        m_blockFails = int(m_nextBlock) == m_faults.errorAtBlock;
        m_blockStatusError = int(m_nextBlock) == m_faults.statusErrorAtBlock;
        ++m_nextBlock;
        m_busyLeft = m_faults.busyPolls;
        m_state = kDnloadSync;
        return Usbd::kSuccess;
    // Clears the download but keeps m_blockSizes, which only enterBootloader empties.
    case kClrStatus:
        if (m_state != kDfuError)
            return stallLocked();
        m_state = kDfuIdle;
        m_status = kOk;
        m_nextBlock = 0;
        m_download.clear();
        return Usbd::kSuccess;
    case kAbort:
        if (m_state != kDfuIdle && m_state != kDnloadIdle && m_state != kUploadIdle)
            return stallLocked();
        m_state = kDfuIdle;
        m_nextBlock = 0;
        m_download.clear();
        return Usbd::kSuccess;
    default:
        return stallLocked();
    }
}

// Both callbacks run after m_mutex is released, so a callback that calls this object's locking
// methods does not block on the non-recursive mutex.
uint32_t NovaDfuFunction::control(const ControlSetup& setup, const std::vector<uint8_t>& out,
                                  std::vector<uint8_t>* in)
{
    bool leave = false;
    bool detachByItself = false;
    uint32_t status = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(setup);
        if (m_bootloader) {
            status = dfuRequest(setup, out, in, &leave);
        } else {
            const State before = m_state;
            status = runtimeRequest(setup, in);
            // Only the step into appDETACH counts, so a repeated DETACH does not call the callback
            // again. A unit that does not detach by itself waits for usbReset.
            detachByItself = before != kAppDetach && m_state == kAppDetach &&
                             (m_options.attributes & kWillDetach);
        }
        // IN answers are cut or zero-padded to wLength.
        if (setup.isIn())
            in->resize(setup.length, 0);
    }
    if (detachByItself)
        m_reenumerate(false);
    if (leave)
        m_reenumerate(true);
    return status;
}

// In the application, a reset only matters after DETACH and leads to the boot loader. In the boot
// loader, every reset re-enumerates: to the application once manifested, otherwise to the loader
// again.
void NovaDfuFunction::usbReset()
{
    bool toApplication = false;
    bool toBootloader = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_resets;
        if (!m_bootloader) {
            toBootloader = m_state == kAppDetach;
        } else {
            // A reset after the manifestation starts the new firmware; before it the boot
            // loader starts again.
            toApplication = m_manifested;
            toBootloader = !m_manifested;
        }
    }
    if (toApplication || toBootloader)
        m_reenumerate(toApplication);
}

} // namespace Sim
