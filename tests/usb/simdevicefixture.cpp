/*
 * Implements the shared USB test fixture: two replacement wait clocks, a builder for a small
 * simulated vendor device, a collector that the driver layer's notification callbacks fill, and
 * helpers that poll the simulated bus. ManualClock and HeldClock stand in for the layer's
 * WaitClock, so a test can fake its pauses or hold them open. waitForDevice and registerCollector
 * find devices through the layer's own registration call.
 */
#include "simdevicefixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <functional>

using namespace CVN::USB;

ManualClock::TimePoint ManualClock::now() const
{
    // Time starts at zero and is only the milliseconds that sleep has added.
    return TimePoint(std::chrono::milliseconds(m_ms.load()));
}

void ManualClock::sleep(uint32_t ms)
{
    // There is no real pause: time jumps forward and the call count rises, so a test can see how
    // long and how often the code waited.
    m_ms += ms;
    ++m_sleeps;
}

HeldClock::TimePoint HeldClock::now() const
{
    return TimePoint(std::chrono::milliseconds(m_ms.load()));
}

void HeldClock::sleep(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // This is set before blocking, so isPausing shows that a thread has reached this point.
    m_pausing = true;
    // The predicate guards against spurious wakeups. After release every sleep returns at once,
    // and time only advances after the wait.
    m_released.wait(lock, [this] { return m_running; });
    m_ms += ms;
}

bool HeldClock::isPausing() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pausing;
}

void HeldClock::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is changed under the lock and notified after the lock is dropped; sleepers
        // recheck it under the lock, so none misses the release.
        m_running = true;
    }
    m_released.notify_all();
}

std::vector<uint8_t> testConfiguration()
{
    // Built fresh on each call, with the layout given for makeTestDevice.
    return Sim::ConfigurationBuilder()
        .interface(0, 0, 0xFF, 2, 0)
        .bulkOut(0x01, 512)
        .bulkIn(0x81, 512)
        .interface(1, 0, 0xFE, 1, 0)
        .descriptor(0x21, {0x0B, 0xE8, 0x03, 0x00, 0x10, 0x10, 0x01})
        .build();
}

std::shared_ptr<Sim::SimpleUsbDevice> makeTestDevice(uint16_t vendorId, uint16_t productId)
{
    Sim::DeviceIdentity identity;
    identity.vendorId = vendorId;
    identity.productId = productId;
    // Every test device shares this revision and the serial "SN0001". The serial index here must
    // match the index passed to setString below.
    identity.revision = 0x0142;
    identity.serialNumberIndex = 3;
    auto device = std::make_shared<Sim::SimpleUsbDevice>(identity, testConfiguration());
    device->setString(3, "SN0001");
    return device;
}

DeviceCollector::~DeviceCollector()
{
    clear();
}

void DeviceCollector::clear()
{
    // Each stored pointer carries the reference taken in arrived or removed. Both lists are
    // released and then emptied, so a second clear releases nothing.
    for (IUSBDevice* d : arrivals)
        d->Release();
    for (IUSBDevice* d : removals)
        d->Release();
    arrivals.clear();
    removals.clear();
}

CVNUsbStatus DeviceCollector::arrived(IUSBDevice* device, void* context)
{
    // AddRef gives the collector its own reference, which clear balances.
    device->AddRef();
    static_cast<DeviceCollector*>(context)->arrivals.push_back(device);
    return kCVNUsbSuccess;
}

CVNUsbStatus DeviceCollector::removed(IUSBDevice* device, void* context)
{
    device->AddRef();
    static_cast<DeviceCollector*>(context)->removals.push_back(device);
    return kCVNUsbSuccess;
}

NotificationRegistration* registerCollector(DeviceCollector* collector,
                                            std::vector<uint32_t> vendors,
                                            std::vector<uint32_t> products,
                                            Platform::Recipient* recipient)
{
    // The lists are taken by value, so their data stays valid for the call; an empty list passes a
    // count of 0. The last argument is 0 here.
    return CVNUsb_RegisterDeviceNotifications(
        &DeviceCollector::arrived, collector, &DeviceCollector::removed, collector, vendors.data(),
        uint32_t(vendors.size()), products.data(), uint32_t(products.size()), recipient, 0);
}

namespace {

bool pollFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked every millisecond. The helper returns true as soon as it holds, and
    // false once more than timeoutMs has passed.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
    return true;
}

} // namespace

IUSBDevice* waitForDevice(const Sim::SimpleUsbDevice& model)
{
    if (!pollFor([&] { return model.isAttached(); }, 5000))
        return nullptr;
    DeviceCollector collector;
    // With no recipient the present devices are reported at once, so arrivals is filled by the
    // time this returns. With no filter, any other device on the bus makes the count differ from
    // 1, and the result is null.
    NotificationRegistration* r = registerCollector(&collector);
    IUSBDevice* found = nullptr;
    if (collector.arrivals.size() == 1) {
        found = collector.arrivals[0];
        // This gives the caller a reference of its own, which outlives the collector's destructor
        // releasing the collector's reference.
        found->AddRef();
    }
    CVNUsb_UnregisterDeviceNotifications(r);
    return found;
}

bool waitForNewBusId(const Sim::SimpleUsbDevice& model, Sim::DeviceId old, int timeoutMs)
{
    return pollFor(
        [&] {
            const Sim::DeviceId now = model.id();
            // A zero id counts as not on the bus, so a device that has left but not come back
            // fails the check.
            return now && now != old;
        },
        timeoutMs);
}
