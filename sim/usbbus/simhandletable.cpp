/*
 * Maps driver handles to simulated devices and runs transfers on them. open() and close() keep the
 * per-handle records and each device's openHandles and claims. runTransfer() and startTransfer()
 * pass each transfer through admitLocked(), which logs it and applies the device's fault plan,
 * then through settle(), which delivers it to the device model or ends it. Synchronous transfers
 * block until done or timed out; asynchronous ones report through the caller's IoCompletion from
 * the work queue. The mutex is passed in and also guards the registry data read by
 * findByPathLocked(), hence the Locked variants.
 */
#include "sim/usbbus/simhandletable.h"

#include "sim/usbbus/usbdstatus.h"

namespace Sim {

using Platform::DriverHandle;
using Platform::IoStatus;

namespace {

// A stall, or any status other than timeout, device gone and cancel, becomes a general failure.
uint32_t errorFor(uint32_t usbd)
{
    switch (usbd) {
    case Usbd::kTimeout:
        return Platform::kErrorSemTimeout;
    case Usbd::kDeviceGone:
        return Platform::kErrorDeviceNotConnected;
    case Usbd::kCanceled:
        return Platform::kErrorOperationAborted;
    default:
        return Platform::kErrorGenFailure;
    }
}

} // namespace

SimHandleTable::SimHandleTable(std::mutex& lock, SimDeviceRegistry& registry, WorkQueue& queue)
    : m_mutex(lock)
    , m_registry(registry)
    , m_queue(queue)
{
}

// lastError is optional and left untouched on success; 0 is the failure handle.
DriverHandle SimHandleTable::open(const std::string& path, uint32_t* lastError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto device = m_registry.findByPathLocked(path);
    if (!device) {
        if (lastError)
            *lastError = Platform::kErrorFileNotFound;
        return 0;
    }
    // The refuseOpen fault fails opening without recording a handle.
    if (device->faults.refuseOpen) {
        if (lastError)
            *lastError = Platform::kErrorGenFailure;
        return 0;
    }
    DriverHandle handle = m_nextHandle++;
    // The handle holds the device by shared pointer, so its record outlives an unplug while the
    // handle stays open.
    m_handles[handle].device = device;
    ++device->openHandles;
    return handle;
}

void SimHandleTable::close(DriverHandle handle)
{
    // cancel() takes and releases the lock itself and abandons transfers outside it, so it has to
    // run before the lock is taken here.
    cancel(handle, nullptr);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return;
    auto& device = *it->second.device;
    --device.openHandles;
    // Every claim this handle held is released; claims by other handles on the same device stay.
    for (auto c = device.claims.begin(); c != device.claims.end();) {
        if (c->second == handle)
            c = device.claims.erase(c);
        else
            ++c;
    }
    m_handles.erase(it);
}

void SimHandleTable::cancel(DriverHandle handle, Platform::IoCompletion* completion)
{
    // Victims are collected under the lock and abandoned after it is released, because ending an
    // asynchronous transfer runs its handler, which locks m_mutex and erases from the async map
    // being walked.
    std::vector<std::shared_ptr<SimTransfer>> victims;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handles.find(handle);
        if (it == m_handles.end())
            return;
        for (const auto& a : it->second.async) {
            // A null completion cancels every asynchronous transfer of the handle.
            if (!completion || a.first == completion)
                victims.push_back(a.second);
        }
    }
    for (const auto& t : victims)
        t->abandon(Usbd::kCanceled);
}

std::shared_ptr<SimDevice> SimHandleTable::deviceOf(DriverHandle handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return deviceOfLocked(handle);
}

std::shared_ptr<SimDevice> SimHandleTable::deviceOfLocked(DriverHandle handle) const
{
    auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : it->second.device;
}

// While the device is unplugged the answer is kDeviceGone whatever was recorded; false only means
// the handle is unknown.
bool SimHandleTable::lastUsbd(DriverHandle handle, const SimDevice& device, uint32_t* usbd) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return false;
    *usbd = device.present ? it->second.lastUsbd : Usbd::kDeviceGone;
    return true;
}

void SimHandleTable::record(DriverHandle handle, uint32_t usbd)
{
    // Success is not recorded, so lastUsbd keeps the last failure instead of being reset by a
    // later good transfer.
    if (usbd == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(handle);
    if (it != m_handles.end())
        it->second.lastUsbd = usbd;
}

// Needs m_mutex held. The count is taken first, so the fault numbers are 1-based positions among
// all requests to the device: stallRequest 3 stalls the third.
SimHandleTable::Admission SimHandleTable::admitLocked(SimDevice& device,
                                                      const std::shared_ptr<SimTransfer>& transfer,
                                                      LogEntry entry)
{
    // Unplugged after the caller looked: the unplug has already failed what was pending, so
    // this one fails on its own.
    if (!device.present)
        return Admission::Gone;
    const int n = ++device.requestCount;
    device.log.push_back(std::move(entry));
    transfer->setShortReplyBy(device.faults.shortReplyBy);
    if (device.faults.unplugAtRequest == n)
        return Admission::Unplug;
    // Stalled and dropped transfers still join pending, so an unplug can end them; only the unplug
    // case stays out.
    device.pending.insert(transfer);
    if (device.faults.stallRequest == n)
        return Admission::Stall;
    if (device.faults.dropRequest == n)
        return Admission::Drop;
    return Admission::Pass;
}

void SimHandleTable::settle(Admission admission, DeviceId id,
                            const std::shared_ptr<SimTransfer>& transfer,
                            const std::function<void()>& deliver)
{
    switch (admission) {
    case Admission::Unplug:
        m_registry.unplug(id, true);
        transfer->abandon(Usbd::kDeviceGone);
        break;
    case Admission::Gone:
        transfer->abandon(Usbd::kDeviceGone);
        break;
    case Admission::Stall:
        transfer->complete(Usbd::kStall, {});
        break;
    // Nothing answers: a synchronous caller waits out its timeout, an asynchronous one a cancel or
    // unplug.
    case Admission::Drop:
        break;
    case Admission::Pass:
        deliver();
        break;
    }
}

IoStatus SimHandleTable::runTransfer(DriverHandle handle, const std::shared_ptr<SimDevice>& device,
                                     const std::shared_ptr<SimTransfer>& transfer, LogEntry entry,
                                     uint32_t timeoutMs)
{
    Admission admission;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        admission = admitLocked(*device, transfer, std::move(entry));
    }
    // Capturing by reference holds because settle() runs the lambda before returning.
    settle(admission, device->id, transfer, [&] {
        if (transfer->kind() == Transfer::Control)
            device->model->control(transfer);
        else
            device->model->bulk(transfer);
    });
    // After a timeout the transfer is abandoned with kTimeout, and status() below gives the result
    // either way.
    if (!transfer->waitFor(timeoutMs))
        transfer->abandon(Usbd::kTimeout);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Removed from pending on every outcome, stall and timeout included.
        device->pending.erase(transfer);
    }
    const uint32_t usbd = transfer->status();
    record(handle, usbd);
    if (usbd != 0)
        return {false, 0, errorFor(usbd)};
    return {true, transfer->bytes(), 0};
}

IoStatus SimHandleTable::startTransfer(DriverHandle handle,
                                       const std::shared_ptr<SimDevice>& device,
                                       const std::shared_ptr<SimTransfer>& transfer, LogEntry entry,
                                       uint8_t* output, Platform::IoCompletion* completion)
{
    // Read once at start, so a fault plan changed while the transfer is in flight does not affect
    // it.
    uint32_t overstate = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        overstate = device->faults.overstateAsyncBytes;
    }
    SimTransfer::EndHandler onEnd = [this, handle, device, transfer, completion,
                                     overstate](uint32_t usbd, uint32_t bytes) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            device->pending.erase(transfer);
            auto it = m_handles.find(handle);
            if (it != m_handles.end()) {
                it->second.async.erase(completion);
                if (usbd != 0)
                    it->second.lastUsbd = usbd;
            }
        }
        // The overstatement is added only on success: 10 bytes with overstateAsyncBytes 4 report
        // 14.
        completion->ioCompleted(usbd == 0 ? 0 : errorFor(usbd),
                                bytes + (usbd == 0 ? overstate : 0));
    };
    Admission admission;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_handles.find(handle);
        // One pending transfer per completion per handle; a second start with the same completion
        // is refused.
        if (it == m_handles.end() || it->second.async.count(completion))
            return {false, 0, Platform::kErrorInvalidParameter};
        // answerAsyncOk claims immediate success without admitting or logging the transfer, and
        // the completion is never called.
        if (device->faults.answerAsyncOk)
            return {true, 0, 0};
        it->second.async[completion] = transfer;
        // The handler holds the transfer: only one that can end may keep it, or a start refused
        // above would keep itself alive.
        transfer->setAsync(output, std::move(onEnd));
        admission = admitLocked(*device, transfer, std::move(entry));
    }
    // Never completed inside this call: the device's answer comes from the worker.
    std::weak_ptr<UsbDeviceModel> model = device->model;
    const DeviceId id = device->id;
    // The model is weak so a queued job does not keep a removed model alive; a transfer cancelled
    // before the job runs is not delivered, and stalls and unplugs are also settled here on the
    // worker.
    m_queue.post(0, [this, admission, transfer, model, id] {
        settle(admission, id, transfer, [&] {
            if (transfer->isCancelled())
                return;
            if (auto m = model.lock())
                m->bulk(transfer);
        });
    });
    // IoPending is returned on every admitted start, whatever the admission, since the outcome
    // arrives only through the completion.
    return {false, 0, Platform::kErrorIoPending};
}

} // namespace Sim
