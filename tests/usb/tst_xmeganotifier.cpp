/*
 * Drives the Xmega USB notifier and its Qt registry layer against the simulated USB bus, and
 * checks which devices reach a delegate as arrivals, reboots and removals. Each test plugs
 * simulated units into the shared bus, builds a notifier that gets its device-change messages
 * through a QtRecipient on the test thread, and starts it on the units already present.
 * Notifications are handled on this thread, so checks that wait for them use QTRY_ macros, which
 * keep the event loop turning. Blocking reboot waits run on a second thread. cleanup resets the
 * bus so that no unit carries over into the next test.
 */
#include "xmegatestsupport.h"

#include "platform/qtrecipient.h"
#include "usb/driver/cusbinterface.h"
#include "usb/xmega/qtxmegausbnotifier.h"
#include "usb/xmega/xmegausbdevice.h"
#include "usb/xmega/xmegausbnotifiertemplate.h"

#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Shorthand for the process-wide simulated bus that every test plugs into and that cleanup resets.
Sim::UsbBus& bus()
{
    return Sim::UsbBus::instance();
}

// Application 0xC3E4 from the constructor, the boot loader 0xC386 from the hook.
class TestNotifier : public XmegaUSBNotifierTemplate<XmegaUSBDevice>
{
public:
    // Watches products 0xC3E4 and 0xC3E5 under vendor 0x2C4A from construction on.
    TestNotifier()
    {
        addWatchRow(0x2C4A, 0xC3E4, countingFactory());
        addWatchRow(0x2C4A, 0xC3E5, countingFactory());
    }

    // Counts each factory call, including devices that are never reported to the delegate; tests
    // use it to see a boot-loader unit being picked up when nothing else shows it.
    std::atomic<int> made{0};

protected:
    // Adds product 0xC386 through the notifier's hook; this is the row that the boot-loader units
    // in these tests match.
    void addWatchRows() override { addWatchRow(0x2C4A, 0xC386, countingFactory()); }

private:
    // Each factory bumps made before it wraps the bus device in an XmegaUSBDevice; the product id
    // argument is ignored.
    Factory countingFactory()
    {
        return [this](CVN::USB::IUSBDevice* device, uint16_t) {
            ++made;
            return std::shared_ptr<XmegaUSBDevice>(XmegaUSBDevice::create(device));
        };
    }
};

// Holds every reported device by shared_ptr, so each one stays alive for as long as the test
// leaves it in these lists.
struct Recorder : XmegaUSBNotifierTemplate<XmegaUSBDevice>::Delegate
{
    std::vector<std::shared_ptr<XmegaUSBDevice>> arrivals;
    std::vector<std::shared_ptr<XmegaUSBDevice>> removals;
    void arrived(std::shared_ptr<XmegaUSBDevice> d) override { arrivals.push_back(d); }
    void removed(std::shared_ptr<XmegaUSBDevice> d) override { removals.push_back(d); }
};

using Handle = QtXmegaUSBDevice<XmegaUSBDevice>;

// Registry-side delegate that copies each handle it is given, so tests can use the handles after
// the callback returns.
struct QtRecorder : QtXmegaUSBNotifier<XmegaUSBDevice>::Delegate
{
    std::vector<Handle> arrivals, reboots, removals;
    void arrived(Handle& h) override { arrivals.push_back(h); }
    void rebooted(Handle& h) override { reboots.push_back(h); }
    void removed(Handle& h) override { removals.push_back(h); }
};

// Returns 0 both for a null device and for one whose product id query fails, so a comparison
// against a real id fails instead of crashing.
uint16_t productOf(const std::shared_ptr<XmegaUSBDevice>& device)
{
    uint16_t pid = 0;
    return device && device->getProductId(pid) ? pid : 0;
}

// The USB-side notifier on a recipient of this thread.
struct Watch
{
    // Declared before window, so it exists when window's handler is built and is destroyed after
    // it.
    TestNotifier notifier;
    // Forwards every message the recipient gets to the notifier and returns the notifier's result.
    Platform::QtRecipient window{[this](const Platform::Message& m, intptr_t*) {
        return notifier.handleDeviceChangeMessage(m);
    }};
    // Points the notifier at this recipient, so bus changes arrive as messages handled on this
    // thread.
    Watch() { notifier.setNotificationWindow(&window, 0); }
};

// The registry side over a USB-side watch, started on the units already plugged in.
struct RegistryWatch
{
    Watch watch;
    QtXmegaUSBNotifier<XmegaUSBDevice> qt;
    QtRecorder recorder;
    RegistryWatch()
    {
        // The delegate is set before start, so units already on the bus are recorded as arrivals
        // during start.
        qt.setDelegate(&recorder);
        // false: a unit found in its boot loader is reported as it is, not rebooted, as
        // withRebootingOffABootloaderUnitIsReported shows.
        qt.start(&watch.notifier, false);
    }
};

} // namespace

class TestXmegaNotifier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Empties the shared bus after each test, so the units of one test are not seen by the next.
    void cleanup() { bus().reset(); }

    void bootloaderUnitIsRebootedAndItsApplicationReported();
    void unitStuckInItsBootloaderIsToldEveryOtherTime();
    void withRebootingOffABootloaderUnitIsReported();
    void removals();
    void registryFollowsAUnitThroughAnAnnouncedReboot();
    void unitThatDoesNotComeBackIsRemovedWhenTheTimerRunsOut();
    void unitBackBeforeTheWaitBeginsIsNotMissed();
    void rebootThatCannotBeSentIsTakenBack();
    void deviceKeptPastTheNotifierForgetsItsEventWindow();
    void rebootWaitFollowsATimerThatStartsLate();
};

void TestXmegaNotifier::bootloaderUnitIsRebootedAndItsApplicationReported()
{
    auto unit = makeUnit(0xC3E4, true);
    bus().plug(unit);
    Watch watch;
    Recorder recorder;
    // With rebooting on, start sends the boot-loader unit one reboot and reports nothing yet.
    watch.notifier.start(&recorder, true);
    QVERIFY(recorder.arrivals.empty());
    QCOMPARE(unit->rebootRequests(), 1);
    // QTRY_ spins the event loop, so the notifier can see the unit re-enumerate as its
    // application.
    QTRY_COMPARE(int(recorder.arrivals.size()), 1);
    QCOMPARE(productOf(recorder.arrivals[0]), uint16_t(0xC3E4));
    bool bootloader = true;
    QVERIFY(recorder.arrivals[0]->isBootloaderMode(bootloader));
    QVERIFY(!bootloader);
    // Still one request: the unit that came back in its application is not rebooted again.
    QCOMPARE(unit->rebootRequests(), 1);
    QVERIFY(recorder.removals.empty());
}

void TestXmegaNotifier::unitStuckInItsBootloaderIsToldEveryOtherTime()
{
    auto unit = makeUnit(0xC3E4, true);
    Sim::XmegaFaults faults;
    // The reboot is accepted, but the unit re-enumerates in its boot loader every time.
    faults.applicationWontStart = true;
    unit->setFaults(faults);
    bus().plug(unit);
    Watch watch;
    Recorder recorder;
    watch.notifier.start(&recorder, true);
    QCOMPARE(unit->rebootRequests(), 1);
    // Back in the boot loader: its id is taken off the list and it is left alone.
    QTRY_COMPARE(watch.notifier.made.load(), 2);
    QCOMPARE(unit->rebootRequests(), 1);
    // The next time it shows up it is told again.
    bus().reenumerate(unit->id());
    // Each new appearance costs two builds: one device that is sent a reboot, then the one that
    // comes back to the boot loader and is left alone. So made goes to 3 and 4 while the request
    // count goes to 2.
    QTRY_COMPARE(watch.notifier.made.load(), 3);
    QCOMPARE(unit->rebootRequests(), 2);
    QTRY_COMPARE(watch.notifier.made.load(), 4);
    QCOMPARE(unit->rebootRequests(), 2);
    // A unit that never reaches its application is reported neither as arrived nor as removed.
    QVERIFY(recorder.arrivals.empty());
    QVERIFY(recorder.removals.empty());
}

void TestXmegaNotifier::withRebootingOffABootloaderUnitIsReported()
{
    auto unit = makeUnit(0xC3E4, true);
    bus().plug(unit);
    Watch watch;
    Recorder recorder;
    watch.notifier.start(&recorder, false);
    // Reported synchronously inside start, so no QTRY_ is needed.
    QCOMPARE(int(recorder.arrivals.size()), 1);
    QCOMPARE(productOf(recorder.arrivals[0]), uint16_t(0xC386));
    QCOMPARE(unit->rebootRequests(), 0);
}

void TestXmegaNotifier::removals()
{
    auto watched = makeUnit(0xC3E4);
    auto other = makeUnit(0xC3E9);
    auto dropped = makeUnit(0xC3E5);
    Sim::XmegaUnit::Options options;
    options.uniqueId[0] = 0x77;
    options.productId = 0xC3E5;
    dropped = std::make_shared<Sim::XmegaUnit>(options);
    bus().plug(watched);
    bus().plug(other);
    bus().plug(dropped);
    Watch watch;
    Recorder recorder;
    watch.notifier.start(&recorder, true);
    // Two arrivals and two builds: 0xC3E4 and 0xC3E5 are watched, and 0xC3E9 is never built.
    QCOMPARE(int(recorder.arrivals.size()), 2);
    QCOMPARE(watch.notifier.made.load(), 2);

    // Never reported: nothing to tell.
    bus().unplug(other->id());
    // Reported, but the delegate no longer holds it: nothing to tell either.
    std::shared_ptr<XmegaUSBDevice> kept;
    // Keeps the 0xC3E4 device alive outside the recorder before the recorder drops its copies.
    for (auto& d : recorder.arrivals)
        if (productOf(d) == 0xC3E4)
            kept = d;
    QVERIFY(kept);
    recorder.arrivals.clear();
    bus().unplug(dropped->id());
    bus().unplug(watched->id());
    // Only the device still held through kept is reported removed. The 0xC3E5 device, held by
    // nothing once arrivals was cleared, gives no removal.
    QTRY_COMPARE(int(recorder.removals.size()), 1);
    QCOMPARE(recorder.removals[0], kept);
}

void TestXmegaNotifier::registryFollowsAUnitThroughAnAnnouncedReboot()
{
    auto unit = makeUnit(0xC3E4);
    bus().plug(unit);
    Watch watch;
    QtXmegaUSBNotifier<XmegaUSBDevice> qt;
    QtRecorder recorder;
    qt.setDelegate(&recorder);
    QVERIFY(qt.start(&watch.notifier, false));
    // A second start on the same notifier is refused.
    QVERIFY(!qt.start(&watch.notifier, false));
    QCOMPARE(int(recorder.arrivals.size()), 1);
    Handle handle = recorder.arrivals[0];
    QCOMPARE(handle.uniqueId().bytes, unit->uniqueId());
    // find looks the unit up by unique id and yields the same device that the handle holds.
    QVERIFY(qt.find(handle.uniqueId()).device() == handle.device());
    const auto first = handle.device();

    std::atomic<int> result{-1};
    // rebootAndWait blocks until the unit returns or 5000 ms pass. It runs on another thread so
    // that this one can turn the event loop that delivers the notifier's messages.
    std::thread updater([&] { result = handle.rebootAndWait(true, 5000) ? 1 : 0; });
    QTRY_COMPARE(result.load(), 1);
    updater.join();
    // The announced reboot shows as one reboot, not as a removal followed by a second arrival.
    QCOMPARE(int(recorder.reboots.size()), 1);
    QVERIFY(recorder.removals.empty());
    QCOMPARE(int(recorder.arrivals.size()), 1);
    // The handle reaches the unit's new device through its unique id.
    const auto now = handle.current();
    // The returned unit is a new device object, now product 0xC386, and it is reached through the
    // same handle.
    QVERIFY(now && now != first);
    QCOMPARE(productOf(now), uint16_t(0xC386));

    // Without an announcement a removal is reported at once.
    bus().unplug(unit->id());
    QTRY_COMPARE(int(recorder.removals.size()), 1);
    // The removal also drops the unit from the registry.
    QVERIFY(!qt.registry()->contains(handle.uniqueId()));
}

void TestXmegaNotifier::unitThatDoesNotComeBackIsRemovedWhenTheTimerRunsOut()
{
    auto unit = makeUnit(0xC3E4);
    Sim::XmegaFaults faults;
    // The unit accepts the reboot but never re-enumerates.
    faults.rebootNeverReturns = true;
    unit->setFaults(faults);
    bus().plug(unit);
    RegistryWatch w;
    auto& recorder = w.recorder;
    Handle handle = recorder.arrivals.at(0);

    std::atomic<int> result{-1};
    // A 150 ms limit keeps the failing wait short; result becomes 0 when the limit runs out.
    std::thread updater([&] { result = handle.rebootAndWait(true, 150) ? 1 : 0; });
    QTRY_COMPARE(result.load(), 0);
    updater.join();
    // Once the wait has ended, the unit is reported removed and never as rebooted.
    QTRY_COMPARE(int(recorder.removals.size()), 1);
    QVERIFY(recorder.reboots.empty());
    QCOMPARE(recorder.removals[0].uniqueId().bytes, unit->uniqueId());
    QVERIFY(!w.qt.registry()->contains(handle.uniqueId()));
}

void TestXmegaNotifier::unitBackBeforeTheWaitBeginsIsNotMissed()
{
    auto unit = makeUnit(0xC3E4);
    bus().plug(unit);
    RegistryWatch w;
    auto& qt = w.qt;
    auto& recorder = w.recorder;
    const DeviceId id = recorder.arrivals.at(0).uniqueId();
    auto registry = qt.registry();

    // Announces the reboot first, then sends it straight to the device, with no waiter blocked.
    QVERIFY(registry->announceReboot(id, 5000));
    QVERIFY(registry->isRebooting(id));
    QVERIFY(qt.find(id).device()->rebootToBootloader());
    QTRY_COMPARE(int(recorder.reboots.size()), 1);
    // A zero timeout still succeeds, because the return was recorded when it happened and not only
    // while a waiter was blocked.
    QVERIFY(registry->waitForReturn(id, 0));
    QVERIFY(recorder.removals.empty());
}

void TestXmegaNotifier::rebootThatCannotBeSentIsTakenBack()
{
    auto unit = makeUnit(0xC3E4);
    bus().plug(unit);
    RegistryWatch w;
    auto& qt = w.qt;
    auto& recorder = w.recorder;
    Handle handle = recorder.arrivals.at(0);
    Sim::XmegaFaults faults;
    // A stalled request keeps the reboot command from going out.
    faults.stallRequest = 1;
    unit->setFaults(faults);
    QVERIFY(!handle.rebootAndWait(true, 50));
    // The failed send takes the announcement back, so the registry no longer marks the unit as
    // rebooting.
    QVERIFY(!qt.registry()->isRebooting(handle.uniqueId()));
    // The queued timer start finds nothing to wait for.
    QTest::qWait(100);
    // The 100 ms wait runs past the 50 ms limit, yet the unit is neither removed nor dropped from
    // the registry.
    QVERIFY(recorder.removals.empty());
    QVERIFY(qt.registry()->contains(handle.uniqueId()));
}

void TestXmegaNotifier::deviceKeptPastTheNotifierForgetsItsEventWindow()
{
    bus().plug(makeUnit(0xC3E4, false));
    Recorder recorder;
    {
        Platform::QtRecipient events;
        Watch watch;
        // Gives the notifier an event window that goes out of scope together with it at the
        // closing brace.
        watch.notifier.setEventWindow(&events, 0x8123);
        watch.notifier.start(&recorder, false);
        QCOMPARE(int(recorder.arrivals.size()), 1);
    }
    // The delegate still holds the unit: an interface registered now must not be told to
    // post to the window that went with the notifier.
    CVN::USB::FindInterfaceRequest any;
    CVN::USB::IUSBInterfaceIterator* iterator = nullptr;
    // The device outlives the notifier because the recorder still holds it, so its interfaces can
    // still be opened.
    QCOMPARE(recorder.arrivals[0]->usbDevice()->createInterfaceIterator(&any, &iterator),
             CVN::USB::kCVNUsbSuccess);
    CVN::USB::IUSBInterface* interface = nullptr;
    QVERIFY(iterator->next(&interface));
    iterator->Release();
    // Registering for async events must not pick up the destroyed window.
    QCOMPARE(interface->registerForAsyncEvents(), CVN::USB::kCVNUsbSuccess);
    Platform::QtRecipient probe;
    // Refused while a listener (for an earlier window) runs.
    QCOMPARE(static_cast<CVN::USB::CUSBInterface*>(interface)->setAsyncEventSink(&probe, 1),
             CVN::USB::kCVNUsbSuccess);
    interface->Release();
}

void TestXmegaNotifier::rebootWaitFollowsATimerThatStartsLate()
{
    auto unit = makeUnit(0xC3E4);
    bus().plug(unit);
    RegistryWatch w;
    Handle handle = w.recorder.arrivals.at(0);
    std::atomic<int> result{-1};
    const Sim::DeviceId old = unit->id();
    const auto started = std::chrono::steady_clock::now();
    std::thread updater([&] { result = handle.rebootAndWait(true, 200) ? 1 : 0; });
    // Also on a failed check: its wait ends by its own limit.
    const auto joinUpdater = qScopeGuard([&] { updater.join(); });
    // The notifier's thread is busy past the limit: it starts the reboot timer late and sees
    // the unit back only then. The waiter must not have given up on its own clock by then.
    // The unit is back on the bus before this thread looks, however slowly the updater ran.
    QVERIFY(waitForNewBusId(*unit, old));
    // Blocks this thread, and with it the notifier's message handling, until 400 ms after the
    // updater started, which is twice the waiter's 200 ms limit.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(400));
    // The waiter must still report success once the late notifier starts its timer and finds the
    // unit back.
    QTRY_COMPARE(result.load(), 1);
    QCOMPARE(int(w.recorder.reboots.size()), 1);
    QVERIFY(w.recorder.removals.empty());
}

// Runs the tests under a QCoreApplication, whose event loop the recipients and QTRY_ waits use.
QTEST_GUILESS_MAIN(TestXmegaNotifier)
#include "tst_xmeganotifier.moc"
