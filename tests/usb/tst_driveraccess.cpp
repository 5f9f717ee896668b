/*
 * Tests the driver access layer against the simulated USB bus. It covers opening a connection
 * through the handshake, filtering the devices a notification registration reports, and handling
 * device-change messages that are either built by hand or posted through a recipient. Each test
 * plugs devices into the bus singleton and registers a DeviceCollector, then checks what reached
 * the collector's arrival and removal lists. bus().openHandles shows whether every handle the
 * layer opened was closed again. The last tests check the mapping from USBD status words to the
 * layer's statuses, and from statuses to text.
 */
#include "simdevicefixture.h"

#include "platform/devicebroadcast.h"
#include "platform/qtrecipient.h"
#include "sim/usbbus/usbdstatus.h"
#include "usb/driver/driverconnection.h"

#include <QtTest>

// Lets std::vector<uint32_t> serve as a QTest data column in filter_data.
Q_DECLARE_METATYPE(std::vector<uint32_t>)

using namespace CVN::USB;

namespace {

Sim::UsbBus& bus()
{
    return Sim::UsbBus::instance();
}

// Builds a device-change message from a code and the raw bytes of its broadcast header; malformed
// headers pass through unchanged.
Platform::Message deviceChange(uintptr_t code, std::vector<uint8_t> header)
{
    Platform::Message m;
    m.message = Platform::kWmDeviceChange;
    m.wParam = code;
    m.data = std::move(header);
    return m;
}

// Wraps a device path in an interface header of the driver's class, the form most message tests
// below use.
Platform::Message interfaceMessage(uintptr_t code, const std::string& path)
{
    return deviceChange(code,
                        Platform::DeviceBroadcast::encodeDeviceInterface(kCVNUsbDriverClass, path));
}

} // namespace

class TestDriverAccess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Unplugs everything after each row, since the bus is a single instance shared by the whole
    // process.
    void cleanup() { bus().reset(); }

    void handshake_data();
    void handshake();
    void filter_data();
    void filter();
    void unopenableDeviceDoesNotHideTheRest();
    void registrationsShareOneClassNotification();
    void invalidFlagsLeaveNothingBehind();
    void arrivalAndRemovalThroughRecipient();
    void messageOfAnotherRecipientIsLeftAlone();
    void removalCodes_data();
    void removalCodes();
    void secondArrivalForKnownPathTakesNewHandle();
    void removalOfFilteredOutDeviceIsIgnored();
    void malformedHeadersAreRefused_data();
    void malformedHeadersAreRefused();
    void usbdStatusMapping_data();
    void usbdStatusMapping();
    void statusTexts_data();
    void statusTexts();
};

void TestDriverAccess::handshake_data()
{
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("second");
    QTest::addColumn<uint>("size");
    QTest::addColumn<bool>("accepted");
    // The simulated device answers the handshake with two numbers and a reply size. 5,5, 6,5 and
    // 5,0 pass; 4,4 and 6,6 fail; and a 4-byte reply fails even with 5,5.
    QTest::newRow("5,5") << 5u << 5u << 8u << true;
    QTest::newRow("6,5") << 6u << 5u << 8u << true;
    QTest::newRow("5,0") << 5u << 0u << 8u << true;
    QTest::newRow("4,4") << 4u << 4u << 8u << false;
    QTest::newRow("6,6") << 6u << 6u << 8u << false;
    QTest::newRow("4-byte reply") << 5u << 5u << 4u << false;
}

void TestDriverAccess::handshake()
{
    QFETCH(uint, first);
    QFETCH(uint, second);
    QFETCH(uint, size);
    QFETCH(bool, accepted);
    Sim::DeviceId id = bus().plug(makeTestDevice());
    Sim::Faults faults;
    faults.handshakeFirst = first;
    faults.handshakeSecond = second;
    faults.handshakeSize = size;
    bus().setFaults(id, faults);

    DriverConnection* connection = ConnectToDriverWithPath(bus().devicePath(id), nullptr, 0);
    QCOMPARE(connection != nullptr, accepted);
    // A refused handshake must leave no handle open, and an accepted one exactly one until release
    // closes it.
    QCOMPARE(bus().openHandles(id), accepted ? 1 : 0);
    if (connection)
        connection->release();
    QCOMPARE(bus().openHandles(id), 0);
}

void TestDriverAccess::filter_data()
{
    QTest::addColumn<std::vector<uint32_t>>("vendors");
    QTest::addColumn<std::vector<uint32_t>>("products");
    // Arrivals are expected in the order the devices in ids were plugged.
    QTest::addColumn<QList<int>>("expected"); // indices of the plugged devices
    using V = std::vector<uint32_t>;
    QTest::newRow("no lists") << V{} << V{} << QList<int>{0, 1, 2};
    QTest::newRow("vendor only") << V{0x2C4A} << V{} << QList<int>{0, 1};
    // 0xABCD2C4A still matches vendor 0x2C4A: only the low 16 bits of a filter entry take part in
    // the match.
    QTest::newRow("high bits ignored") << V{0xABCD2C4A} << V{} << QList<int>{0, 1};
    QTest::newRow("product only") << V{} << V{0xC34C} << QList<int>{0, 2};
    // With both lists given, a device must match each of them: vendor 0x2C4A and one of the
    // products, which leaves only index 1.
    QTest::newRow("both") << V{0x2C4A} << V{0xBE32, 0x1111} << QList<int>{1};
    QTest::newRow("nothing matches") << V{0x9999} << V{} << QList<int>{};
}

void TestDriverAccess::filter()
{
    QFETCH(std::vector<uint32_t>, vendors);
    QFETCH(std::vector<uint32_t>, products);
    QFETCH(QList<int>, expected);
    const std::vector<std::pair<uint16_t, uint16_t>> ids = {
        {0x2C4A, 0xC34C}, {0x2C4A, 0xBE32}, {0x1234, 0xC34C}};
    for (const auto& p : ids)
        bus().plug(makeTestDevice(p.first, p.second));

    DeviceCollector collector;
    NotificationRegistration* r = registerCollector(&collector, vendors, products);
    QVERIFY(r);
    QCOMPARE(int(collector.arrivals.size()), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        uint16_t vid = 0, pid = 0;
        QCOMPARE(collector.arrivals[size_t(i)]->vendorId(&vid), kCVNUsbSuccess);
        QCOMPARE(collector.arrivals[size_t(i)]->productId(&pid), kCVNUsbSuccess);
        QCOMPARE(vid, ids[size_t(expected[i])].first);
        QCOMPARE(pid, ids[size_t(expected[i])].second);
    }
    // After unregistering and clearing, no handle may stay open, which shows that the
    // registration's handles and the collector's references were both given back.
    CVNUsb_UnregisterDeviceNotifications(r);
    collector.clear();
    for (Sim::DeviceId id : bus().devices())
        QCOMPARE(bus().openHandles(id), 0);
}

void TestDriverAccess::unopenableDeviceDoesNotHideTheRest()
{
    Sim::DeviceId broken = bus().plug(makeTestDevice(0x2C4A, 1));
    bus().plug(makeTestDevice(0x2C4A, 2));
    Sim::Faults faults;
    // Opening this device fails, yet the registration still reports the second device instead of
    // failing as a whole.
    faults.refuseOpen = true;
    bus().setFaults(broken, faults);

    DeviceCollector collector;
    NotificationRegistration* r = registerCollector(&collector);
    QCOMPARE(int(collector.arrivals.size()), 1);
    uint16_t pid = 0;
    collector.arrivals[0]->productId(&pid);
    QCOMPARE(pid, uint16_t(2));
    CVNUsb_UnregisterDeviceNotifications(r);
}

void TestDriverAccess::registrationsShareOneClassNotification()
{
    int arrivalMessages = 0;
    Platform::QtRecipient recipient([&](const Platform::Message& m, intptr_t*) {
        // Counts only arrival messages; the recipient takes every message it gets.
        arrivalMessages += m.wParam == Platform::kDbtDeviceArrival;
        return true;
    });
    DeviceCollector a, b;
    NotificationRegistration* first = registerCollector(&a, {}, {}, &recipient);
    NotificationRegistration* second = registerCollector(&b, {}, {}, &recipient);
    QVERIFY(first && second);

    bus().plug(makeTestDevice());
    // Two registrations on one recipient: a single plug gives a single arrival message, not one
    // per registration.
    QTRY_COMPARE(arrivalMessages, 1);

    CVNUsb_UnregisterDeviceNotifications(first);
    bus().plug(makeTestDevice());
    // Once the first registration is gone, the second still gets its messages.
    QTRY_COMPARE(arrivalMessages, 2);

    CVNUsb_UnregisterDeviceNotifications(second);
    bus().plug(makeTestDevice());
    // Waits a fixed time and then processes events, because the check is that nothing arrives,
    // which polling cannot confirm.
    QTest::qWait(20);
    QCoreApplication::processEvents();
    QCOMPARE(arrivalMessages, 2);
}

void TestDriverAccess::invalidFlagsLeaveNothingBehind()
{
    int messages = 0;
    Platform::QtRecipient recipient([&](const Platform::Message&, intptr_t*) {
        ++messages;
        return true;
    });
    QVERIFY(!CVNUsb_RegisterDeviceNotifications(nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                nullptr, 0, &recipient, 2));
    bus().plug(makeTestDevice());
    QTest::qWait(20);
    QCoreApplication::processEvents();
    QCOMPARE(messages, 0);
}

void TestDriverAccess::arrivalAndRemovalThroughRecipient()
{
    DeviceCollector collector;
    NotificationRegistration* r = nullptr;
    int handled = 0;
    Platform::QtRecipient recipient([&](const Platform::Message& m, intptr_t*) {
        // r is assigned after the recipient is built; the lambda captures it by reference, so it
        // uses the registration once it is set.
        handled += CVNUsb_HandleDeviceChangeMessage(r, m);
        return true;
    });
    r = registerCollector(&collector, {0x2C4A}, {}, &recipient);
    QVERIFY(r);
    // The bus is empty at this point, so every later arrival comes through the recipient.
    QVERIFY(collector.arrivals.empty());

    Sim::DeviceId id = bus().plug(makeTestDevice());
    bus().plug(makeTestDevice(0x1234, 0x0001)); // filtered out
    QTRY_COMPARE(int(collector.arrivals.size()), 1);
    IUSBDevice* device = collector.arrivals[0];
    uint16_t revision = 0;
    QCOMPARE(device->deviceRevision(&revision), kCVNUsbSuccess);
    QCOMPARE(revision, uint16_t(0x0142));

    bus().unplug(id);
    QTRY_COMPARE(int(collector.removals.size()), 1);
    // The removal reports the same object that arrived.
    QCOMPARE(collector.removals[0], device);
    // The handle message reports it; the class message that follows finds nothing.
    QTest::qWait(20);
    // The two accepted messages are the arrival and the handle removal. Neither the class removal
    // nor the filtered device's arrival adds to the count.
    QCOMPARE(handled, 2);

    // The object stays valid, but the device is gone.
    uint16_t vid = 0;
    QCOMPARE(device->vendorId(&vid), kCVNUsbError);
    uint8_t data[4] = {};
    UsbControlRequest request;
    request.bmRequestType = 0xC0;
    request.wLength = sizeof data;
    request.data = data;
    request.timeout = 100;
    // Once the device is gone, a control transfer returns kCVNUsbNoDevice, while the plain query
    // above gives the generic kCVNUsbError.
    QCOMPARE(device->controlTransfer(&request), kCVNUsbNoDevice);
    CVNUsb_UnregisterDeviceNotifications(r);
}

// Two windows registered for the same devices, each handing every message it gets to both
// registrations, as the host's window offers its messages to every family: each unit is still
// reported once to each registration, and each message is taken only by the registration of the
// window it was posted to.
void TestDriverAccess::messageOfAnotherRecipientIsLeftAlone()
{
    DeviceCollector mine;
    DeviceCollector theirs;
    NotificationRegistration* myRegistration = nullptr;
    NotificationRegistration* theirRegistration = nullptr;
    int takenByMine = 0;
    int takenByTheirs = 0;
    auto offerToBoth = [&](const Platform::Message& m, intptr_t*) {
        takenByMine += CVNUsb_HandleDeviceChangeMessage(myRegistration, m);
        takenByTheirs += CVNUsb_HandleDeviceChangeMessage(theirRegistration, m);
        return true;
    };
    Platform::QtRecipient myWindow(offerToBoth);
    Platform::QtRecipient theirWindow(offerToBoth);
    myRegistration = registerCollector(&mine, {0x2C4A}, {}, &myWindow);
    theirRegistration = registerCollector(&theirs, {0x2C4A}, {}, &theirWindow);
    QVERIFY(myRegistration && theirRegistration);

    const Sim::DeviceId id = bus().plug(makeTestDevice());
    QTRY_COMPARE(int(mine.arrivals.size()), 1);
    QTRY_COMPARE(int(theirs.arrivals.size()), 1);
    // Each registration took exactly one message, the one posted to its own window, although both
    // windows offered every message to both.
    QTRY_COMPARE(takenByMine, 1);
    QTRY_COMPARE(takenByTheirs, 1);
    // Waits on, so that a late second report would show in the counts below.
    QTest::qWait(50);
    QCOMPARE(int(mine.arrivals.size()), 1);
    QCOMPARE(int(theirs.arrivals.size()), 1);
    // The two registrations each hold their own open handle on the one device.
    QCOMPARE(bus().openHandles(id), 2);

    bus().unplug(id);
    QTRY_COMPARE(int(mine.removals.size()), 1);
    QTRY_COMPARE(int(theirs.removals.size()), 1);
    QCOMPARE(mine.removals[0], mine.arrivals[0]);
    QCOMPARE(theirs.removals[0], theirs.arrivals[0]);

    // A message handed over directly names no window: whoever is given it takes it.
    const Sim::DeviceId again = bus().plug(makeTestDevice());
    QTRY_COMPARE(int(mine.arrivals.size()), 2);
    // 0x8004 is the remove-complete code from removalCodes_data. Handed over directly, the message
    // is taken without any window check, and mine.removals grows to 2.
    QVERIFY(CVNUsb_HandleDeviceChangeMessage(myRegistration,
                                             interfaceMessage(0x8004, bus().devicePath(again))));
    QCOMPARE(int(mine.removals.size()), 2);

    CVNUsb_UnregisterDeviceNotifications(myRegistration);
    CVNUsb_UnregisterDeviceNotifications(theirRegistration);
}

void TestDriverAccess::removalCodes_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<bool>("byHandle");
    QTest::addColumn<bool>("reported");
    // Each of the four removal codes is reported as a removal; another code such as 0x8006 is not.
    QTest::newRow("query remove") << 0x8001u << false << true;
    QTest::newRow("query remove failed") << 0x8002u << false << true;
    QTest::newRow("remove pending") << 0x8003u << false << true;
    QTest::newRow("remove complete") << 0x8004u << false << true;
    QTest::newRow("remove complete, handle") << 0x8004u << true << true;
    QTest::newRow("other code") << 0x8006u << false << false;
}

void TestDriverAccess::removalCodes()
{
    QFETCH(uint, code);
    QFETCH(bool, byHandle);
    QFETCH(bool, reported);
    Sim::DeviceId id = bus().plug(makeTestDevice());
    DeviceCollector collector;
    NotificationRegistration* r = registerCollector(&collector);
    QCOMPARE(int(collector.arrivals.size()), 1);
    const std::string path = bus().devicePath(id);
    // Reads the registration's paths map directly; its only entry's value is the handle opened for
    // the one device.
    const Platform::DriverHandle handle = r->paths.begin()->second;

    Platform::Message m = byHandle
                              ? deviceChange(code, Platform::DeviceBroadcast::encodeHandle(handle))
                              : interfaceMessage(code, path);
    QCOMPARE(CVNUsb_HandleDeviceChangeMessage(r, m), reported);
    QCOMPARE(int(collector.removals.size()), reported ? 1 : 0);
    if (reported) {
        QCOMPARE(collector.removals[0], collector.arrivals[0]);
        // The same message given again is refused, because the device has already left the
        // registration.
        QVERIFY(!CVNUsb_HandleDeviceChangeMessage(r, m));
    }
    CVNUsb_UnregisterDeviceNotifications(r);
}

void TestDriverAccess::secondArrivalForKnownPathTakesNewHandle()
{
    Sim::DeviceId id = bus().plug(makeTestDevice());
    DeviceCollector collector;
    NotificationRegistration* r = registerCollector(&collector);
    std::string path = bus().devicePath(id);
    const Platform::DriverHandle first = r->paths.begin()->second;

    // Case differs: the same path.
    std::string upper = path;
    for (char& c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    // 0x8000 is the arrival code used throughout. An arrival for a path already known, compared
    // without regard to case, is reported again and replaces the stored handle rather than adding
    // a second entry.
    QVERIFY(CVNUsb_HandleDeviceChangeMessage(r, interfaceMessage(0x8000, upper)));
    QCOMPARE(int(collector.arrivals.size()), 2);
    QCOMPARE(int(r->paths.size()), 1);
    QVERIFY(r->paths.begin()->second != first);

    // The lowercase path still finds the entry, and the removal reports the object from the second
    // arrival.
    QVERIFY(CVNUsb_HandleDeviceChangeMessage(r, interfaceMessage(0x8004, path)));
    QCOMPARE(int(collector.removals.size()), 1);
    QCOMPARE(collector.removals[0], collector.arrivals[1]);
    CVNUsb_UnregisterDeviceNotifications(r);
}

void TestDriverAccess::removalOfFilteredOutDeviceIsIgnored()
{
    Sim::DeviceId id = bus().plug(makeTestDevice(0x1234, 0x5678));
    DeviceCollector collector;
    NotificationRegistration* r = registerCollector(&collector, {0x2C4A});
    // A device outside the vendor filter is refused on arrival, so its removal finds no entry
    // either.
    QVERIFY(!CVNUsb_HandleDeviceChangeMessage(r, interfaceMessage(0x8000, bus().devicePath(id))));
    QVERIFY(!CVNUsb_HandleDeviceChangeMessage(r, interfaceMessage(0x8004, bus().devicePath(id))));
    QVERIFY(collector.arrivals.empty() && collector.removals.empty());
    CVNUsb_UnregisterDeviceNotifications(r);
}

void TestDriverAccess::malformedHeadersAreRefused_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<QByteArray>("header");
    auto bytes = [](const std::vector<uint8_t>& v) {
        return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
    };
    // Each malformed variant starts from this good header and spoils one part of it.
    const std::vector<uint8_t> good =
        Platform::DeviceBroadcast::encodeDeviceInterface(kCVNUsbDriverClass, "\\\\?\\usb#x");
    std::vector<uint8_t> unterminated = good;
    unterminated[unterminated.size() - 2] = 'x';
    std::vector<uint8_t> oversized = good;
    oversized[0] = 0xFF;
    std::vector<uint8_t> otherClass = good;
    otherClass[12] ^= 1;
    std::vector<uint8_t> shortHandle = Platform::DeviceBroadcast::encodeHandle(0x100);
    // The size field is set to match the shortened block, so only the block's length makes it too
    // short for a handle header.
    shortHandle.resize(20);
    shortHandle[0] = 20;
    QTest::newRow("empty") << 0x8000u << QByteArray();
    QTest::newRow("truncated") << 0x8000u << bytes(good).left(10);
    QTest::newRow("size past the block") << 0x8000u << bytes(oversized);
    QTest::newRow("name not terminated") << 0x8000u << bytes(unterminated);
    QTest::newRow("another class") << 0x8000u << bytes(otherClass);
    QTest::newRow("short handle header") << 0x8004u << bytes(shortHandle);
}

void TestDriverAccess::malformedHeadersAreRefused()
{
    QFETCH(uint, code);
    QFETCH(QByteArray, header);
    bus().plug(makeTestDevice());
    DeviceCollector collector;
    NotificationRegistration* r = registerCollector(&collector);
    // Drops the arrival reported at registration, so that only effects of the malformed message
    // could show.
    collector.clear();
    std::vector<uint8_t> data(header.begin(), header.end());
    // Refused means the handler returns false and reports neither an arrival nor a removal.
    QVERIFY(!CVNUsb_HandleDeviceChangeMessage(r, deviceChange(code, data)));
    QVERIFY(collector.arrivals.empty() && collector.removals.empty());
    CVNUsb_UnregisterDeviceNotifications(r);
}

void TestDriverAccess::usbdStatusMapping_data()
{
    QTest::addColumn<uint>("usbd");
    QTest::addColumn<uint>("status");
    QTest::newRow("success") << 0u << uint(kCVNUsbSuccess);
    // Bit 31 decides success: a word with it clear maps to success, whatever its other bits are.
    QTest::newRow("bit 31 clear") << 0x40000123u << uint(kCVNUsbSuccess);
    QTest::newRow("stall") << 0xC0000004u << uint(kCVNUsbPipeStalled);
    QTest::newRow("not responding") << 0xC0000005u << uint(kCVNUsbNotResponding);
    QTest::newRow("invalid parameter") << 0x80000300u << uint(kCVNUsbBadArgument);
    QTest::newRow("invalid pipe") << 0x80000600u << uint(kCVNUsbUnknownPipeErr);
    QTest::newRow("resources") << 0xC0001000u << uint(kCVNUsbNoResources);
    QTest::newRow("interface") << 0xC0004000u << uint(kCVNUsbInterfaceNotFound);
    QTest::newRow("time-out") << 0xC0006000u << uint(kCVNUsbTransactionTimeout);
    QTest::newRow("gone") << 0xC0007000u << uint(kCVNUsbNoDevice);
    QTest::newRow("cancelled") << 0xC0010000u << uint(kCVNUsbAborted);
    // Words with no specific mapping fall back to kCVNUsbError, and so does all ones.
    QTest::newRow("other") << 0xC0000030u << uint(kCVNUsbError);
    QTest::newRow("unknown") << 0xFFFFFFFFu << uint(kCVNUsbError);
}

// End to end: the device fails a control request with the word, the layer reads it back.
void TestDriverAccess::usbdStatusMapping()
{
    QFETCH(uint, usbd);
    QFETCH(uint, status);
    QCOMPARE(CVNUsbStatusFromUsbd(usbd), status);
    // Words that mean success skip the end-to-end part, because the device must fail the request
    // for its word to be read back.
    if (usbd == 0 || !(usbd & 0x80000000u))
        return;
    // All ones stands for a status that could not be read.
    const bool unreadable = usbd == 0xFFFFFFFFu;
    auto model = makeTestDevice();
    // Vendor OUT request 0x40/0x01 fails with the row's word, or with a stall for the all-ones
    // row.
    model->onControl(0x40, 0x01,
                     [usbd, unreadable](const Sim::ControlSetup&, const std::vector<uint8_t>&,
                                        std::vector<uint8_t>*) {
                         return unreadable ? Sim::Usbd::kStall : uint32_t(usbd);
                     });
    Sim::DeviceId id = bus().plug(model);
    // For all ones the layer's read of the last status is made to fail, so that row expects
    // kCVNUsbError rather than the stall's status.
    if (unreadable)
        bus().overrideDriverFunction(id, DriverFunction::kLastUsbStatus,
                                     [](const std::vector<uint8_t>&, uint8_t*, uint32_t) {
                                         return Platform::IoStatus{false, 0, 31};
                                     });
    DeviceCollector collector;
    NotificationRegistration* r = registerCollector(&collector);
    UsbControlRequest request;
    request.bmRequestType = 0x40;
    request.bRequest = 0x01;
    request.timeout = 1000;
    // The request carries no data; the status returned is the one the layer derives from the
    // device's word.
    QCOMPARE(collector.arrivals[0]->controlTransfer(&request), status);
    CVNUsb_UnregisterDeviceNotifications(r);
}

void TestDriverAccess::statusTexts_data()
{
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("text");
    // Known codes print the names of their constants.
    QTest::newRow("0") << 0u << "kCVNUsbSuccess";
    QTest::newRow("5") << 5u << "kCVNUsbExclusiveAccess";
    QTest::newRow("12") << 12u << "kCVNUsbNotEnoughPowerErr";
    QTest::newRow("16") << 16u << "kCVNUsbPipeStalled";
    QTest::newRow("17") << 17u << "kCVNUsbInterfaceNotFound";
    // 18 and 0xFFFFFFFF have no name and print as UNKNOWN with their decimal value.
    QTest::newRow("18") << 18u << "UNKNOWN (18)";
    QTest::newRow("max") << 0xFFFFFFFFu << "UNKNOWN (4294967295)";
}

void TestDriverAccess::statusTexts()
{
    QFETCH(uint, status);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(CVNUsbStatusText(status)), text);
}

// QTEST_GUILESS_MAIN still provides the core application whose event loop the QTRY macros and
// qWait spin.
QTEST_GUILESS_MAIN(TestDriverAccess)
#include "tst_driveraccess.moc"
