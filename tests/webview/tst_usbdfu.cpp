/*
 * Drives the USB DFU interface against a simulated unit and checks each download, detach,
 * manifestation, failure and cancel path by the requests the simulated unit recorded. Each test
 * calls open(), which rebuilds the bench around a fresh recorder configured with options and
 * faults, then wraps the enumerated device in a DFUInterface. A ManualClock installed on that
 * interface records how often and how long it paused, so poll timing is checked without real
 * waits. Bus faults stall the n-th control request, counting from 1, and failures are told apart
 * by exception type and message.
 */
#include "novabench.h"

#include "plugins/webview/transport/dfuinterface.h"
#include "plugins/webview/transport/polltimer.h"
#include "plugins/webview/transport/usbcontrolrequestbuilder.h"
#include "plugins/webview/transport/usbqueryinterface.h"
#include "plugins/webview/transport/usbserialnumber.h"
#include "tests/usb/xmegatestsupport.h"

#include <QtTest>

#include <system_error>

using namespace CVN::USB;
using Sim::NovaDfuFunction;

// QTest columns and QFETCH need a registered metatype, so the expected block sizes can be a data
// column.
Q_DECLARE_METATYPE(std::vector<uint32_t>)

namespace {

// Builds test firmware bytes that are not all the same, so a wrong order or a lost block changes
// the installed image. For example, i=0 gives 1, i=1 gives 32, and i=256 gives (7936+1+1) mod 256
// = 2.
std::vector<uint8_t> image(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + (i >> 8) + 1);
    return bytes;
}

// A clock that raises a cancel flag once this much time has been slept.
class CancellingClock : public ManualClock
{
public:
    CancellingClock(std::atomic<bool>* flag, uint64_t afterMs)
        : m_flag(flag)
        , m_afterMs(afterMs)
    {
    }
    // The flag is only ever raised, never lowered, so once the total reaches afterMs every later
    // check of the flag also sees a cancel.
    void sleep(uint32_t ms) override
    {
        ManualClock::sleep(ms);
        if (sleptMs() >= m_afterMs)
            *m_flag = true;
    }

private:
    std::atomic<bool>* m_flag;
    uint64_t m_afterMs;
};

// Defaults give a 256-byte transfer size with attributes 0x0D, the value the detach test calls
// self-detaching and the manifestation test calls tolerant.
Sim::NovaRecorder::Options bootloader(uint16_t transferSize = 256, uint8_t attributes = 0x0D)
{
    Sim::NovaRecorder::Options options;
    options.bootloader = true;
    options.dfu.transferSize = transferSize;
    options.dfu.attributes = attributes;
    return options;
}

} // namespace

class TestUsbDfu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after each test function, once that function's local DFUInterface is gone, so the bench
    // and its device are released last.
    void cleanup();

    void downloadGoesInBlocksOfTheTransferSize_data();
    void downloadGoesInBlocksOfTheTransferSize();
    void functionalDescriptorIsRead();
    void enterIdleBringsTheLoaderToIdle_data();
    void enterIdleBringsTheLoaderToIdle();
    void detachFromTheApplication_data();
    void detachFromTheApplication();
    void wholeUpdateFromTheApplication();
    void manifestedImageStarts_data();
    void manifestedImageStarts();
    void failuresNameTheirCause_data();
    void failuresNameTheirCause();
    void finalBlockFailureIsATimeOut();
    void shortFunctionalDescriptorIsRefused();
    void zeroTransferSizeIsRefused();
    void pollPausesAreCapped();
    void cancelEndsTheWait();

private:
    // Returns null only when the bench enumerates no device; the interface it returns is bound to
    // m_device.
    std::unique_ptr<DFUInterface> open(Sim::NovaRecorder::Options options,
                                       Sim::NovaRecorder::Faults faults = {});
    // A class request to the loader's DFU interface, outside the DFU interface under test.
    CVNUsbStatus rawRequest(bool in, uint8_t request, uint16_t value, std::vector<uint8_t> data);
    // The DFU requests with this bRequest since the last clear, as the unit saw them.
    std::vector<Sim::ControlSetup> dfuRequests(uint8_t request) const;

    std::unique_ptr<NovaBench> m_bench;
    std::shared_ptr<ManualClock> m_clock;
    // Taken from the bench by open(); tests that re-enumerate ask m_bench->device() again instead
    // of using it.
    IUSBDevice* m_device = nullptr;
};

void TestUsbDfu::cleanup()
{
    m_bench.reset();
}

// Dropping the old bench first releases the previous simulated unit before a new one with
// different options is built.
std::unique_ptr<DFUInterface> TestUsbDfu::open(Sim::NovaRecorder::Options options,
                                               Sim::NovaRecorder::Faults faults)
{
    m_bench.reset();
    auto recorder = std::make_shared<Sim::NovaRecorder>(options);
    recorder->setFaults(faults);
    m_bench = std::make_unique<NovaBench>(recorder);
    m_device = m_bench->device();
    if (!m_device)
        return nullptr;
    auto dfu = std::make_unique<DFUInterface>(m_device);
    m_clock = std::make_shared<ManualClock>();
    dfu->setClock(m_clock);
    return dfu;
}

// data is a by-value buffer: it is the payload for OUT requests and the reply space for IN ones,
// and its size becomes wLength.
CVNUsbStatus TestUsbDfu::rawRequest(bool in, uint8_t request, uint16_t value,
                                    std::vector<uint8_t> data)
{
    return WebViewUsb::sendInterfaceRequest(
        m_device, in ? WebViewUsb::Direction::In : WebViewUsb::Direction::Out,
        m_bench->recorder().dfuInterface(), request, value, data.data(), uint16_t(data.size()),
        1000);
}

// Filters the recorder's log by bRequest, e.g. 1 for DNLOAD or 0 for DETACH in DFU numbering.
std::vector<Sim::ControlSetup> TestUsbDfu::dfuRequests(uint8_t request) const
{
    std::vector<Sim::ControlSetup> out;
    for (const auto& setup : m_bench->recorder().dfu().requests())
        if (setup.request == request)
            out.push_back(setup);
    return out;
}

void TestUsbDfu::downloadGoesInBlocksOfTheTransferSize_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("transferSize");
    QTest::addColumn<std::vector<uint32_t>>("blocks");
    // 1000 bytes in 256-byte blocks is three full blocks (768 bytes) and a 232-byte remainder.
    QTest::newRow("1000 by 256") << 1000 << 256 << std::vector<uint32_t>{256, 256, 256, 232};
    QTest::newRow("whole blocks") << 512 << 256 << std::vector<uint32_t>{256, 256};
    QTest::newRow("one byte") << 1 << 4096 << std::vector<uint32_t>{1};
    // 100 bytes by 33 leaves 100 - 99 = 1 byte for the last block.
    QTest::newRow("odd transfer size") << 100 << 33 << std::vector<uint32_t>{33, 33, 33, 1};
}

void TestUsbDfu::downloadGoesInBlocksOfTheTransferSize()
{
    QFETCH(int, size);
    QFETCH(int, transferSize);
    QFETCH(std::vector<uint32_t>, blocks);
    auto dfu = open(bootloader(uint16_t(transferSize)));
    QVERIFY(dfu);
    QCOMPARE(dfu->transferSize(), uint16_t(transferSize));
    QVERIFY(dfu->enterIdle());
    // Clearing here keeps the requests of enterIdle out of the DNLOAD count below.
    m_bench->recorder().dfu().clearRequests();
    const Sim::DeviceId before = m_bench->id();
    const std::vector<uint8_t> bytes = image(size_t(size));
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    dfu->download(bytes,
                  [&](uint64_t sent, uint64_t total) { progress.emplace_back(sent, total); });

    const auto dnloads = dfuRequests(1);
    // One DNLOAD per block plus the zero-length one that ends the download.
    QCOMPARE(dnloads.size(), blocks.size() + 1);
    uint64_t sent = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // 0x21 is a class request to an interface, host to device, in standard USB setup encoding.
        QCOMPARE(dnloads[i].requestType, uint8_t(0x21));
        QCOMPARE(dnloads[i].value, uint16_t(i));
        QCOMPARE(uint32_t(dnloads[i].length), blocks[i]);
        sent += blocks[i];
        // The callback reports cumulative bytes and the full size after each block; at() fails the
        // test if a call is missing.
        QCOMPARE(progress.at(i), std::make_pair(sent, uint64_t(size)));
    }
    // The empty block that ends the download carries the next number.
    QCOMPARE(dnloads.back().value, uint16_t(blocks.size()));
    QCOMPARE(dnloads.back().length, uint16_t(0));
    QCOMPARE(m_bench->recorder().dfu().blockSizes(), blocks);

    // Manifested, the unit waited for its reset and came back with the image.
    QVERIFY(m_bench->waitForReenumeration(before));
    QVERIFY(!m_bench->recorder().isBootloader());
    QVERIFY(m_bench->recorder().dfu().installedImage() == bytes);
}

void TestUsbDfu::functionalDescriptorIsRead()
{
    // 0x0B sets the detach, upload and download bits and leaves the manifestation-tolerant bit
    // clear, as the checks below expect.
    Sim::NovaRecorder::Options options = bootloader(1024, 0x0B);
    options.dfu.detachTimeoutMs = 2500;
    auto dfu = open(options);
    QVERIFY(dfu);
    const DfuFunctionalDescriptor& d = dfu->functionalDescriptor();
    QVERIFY(d.willDetach);
    QVERIFY(!d.manifestationTolerant);
    QVERIFY(d.canUpload);
    QVERIFY(d.canDownload);
    QCOMPARE(d.detachTimeoutMs, uint16_t(2500));
    QCOMPARE(d.transferSize, uint16_t(1024));
    QCOMPARE(d.dfuVersion, uint16_t(0x0110));
    QCOMPARE(dfu->interfaceNumber(), uint16_t(1));
}

void TestUsbDfu::enterIdleBringsTheLoaderToIdle_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("fix");
    QTest::newRow("idle") << "idle" << -1;
    // The fix codes are the DFU ABORT (6) and CLRSTATUS (4) requests.
    QTest::newRow("download idle: abort") << "dnload" << 6;
    QTest::newRow("error: clear status") << "error" << 4;
}

void TestUsbDfu::enterIdleBringsTheLoaderToIdle()
{
    QFETCH(QString, start);
    QFETCH(int, fix);
    auto dfu = open(bootloader());
    QVERIFY(dfu);
    std::vector<uint8_t> status(6);
    if (start == "dnload") {
        // A DNLOAD of block 0 followed by GETSTATUS leaves the loader in dfuDNLOAD-IDLE.
        QCOMPARE(rawRequest(false, 1, 0, image(16)), kCVNUsbSuccess);
        QCOMPARE(rawRequest(true, 3, 0, status), kCVNUsbSuccess);
        QCOMPARE(m_bench->recorder().dfu().state(), NovaDfuFunction::kDnloadIdle);
    } else if (start == "error") {
        // Block 5 before block 0: the loader refuses the sequence.
        QCOMPARE(rawRequest(false, 1, 5, image(16)), kCVNUsbSuccess);
        QCOMPARE(m_bench->recorder().dfu().state(), NovaDfuFunction::kDfuError);
    }
    m_bench->recorder().dfu().clearRequests();
    QVERIFY(dfu->enterIdle());
    QCOMPARE(m_bench->recorder().dfu().state(), NovaDfuFunction::kDfuIdle);
    const auto requests = m_bench->recorder().dfu().requests();
    // Without a fix enterIdle sends two requests; a fix adds one, and it sits between them at
    // index 1.
    QCOMPARE(int(requests.size()), fix < 0 ? 2 : 3);
    if (fix >= 0)
        QCOMPARE(requests[1].request, uint8_t(fix));
}

void TestUsbDfu::detachFromTheApplication_data()
{
    QTest::addColumn<bool>("willDetach");
    QTest::newRow("detaches by itself") << true;
    QTest::newRow("needs a reset") << false;
}

void TestUsbDfu::detachFromTheApplication()
{
    QFETCH(bool, willDetach);
    // No bootloader option, so the unit starts in its application and enterIdle must detach
    // instead of reaching idle.
    Sim::NovaRecorder::Options options;
    options.dfu.attributes = willDetach ? 0x0D : 0x05;
    options.dfu.detachTimeoutMs = 6500;
    auto dfu = open(options);
    QVERIFY(dfu);
    const Sim::DeviceId before = m_bench->id();
    const std::wstring serial = serialNumber(m_device);
    QVERIFY(!dfu->enterIdle());
    const auto detach = dfuRequests(0);
    QCOMPARE(int(detach.size()), 1);
    // The DETACH carries 1000 in wValue while the descriptor advertises 6500.
    QCOMPARE(detach[0].value, uint16_t(1000));
    // A unit that does not detach by itself needs the interface to reset it.
    QCOMPARE(m_bench->recorder().dfu().resets(), willDetach ? 0 : 1);

    QVERIFY(m_bench->waitForReenumeration(before));
    QVERIFY(m_bench->recorder().isBootloader());
    IUSBDevice* loader = m_bench->device();
    QVERIFY(loader);
    // The loader keeps the application's serial number, which ties the two enumerations to one
    // unit.
    QCOMPARE(serialNumber(loader), serial);
    QCOMPARE(UsbQueryInterface(loader).getStatus(), Sim::NovaRecorder::kBootloaderBootMode);
    QVERIFY(DFUInterface(loader).enterIdle());
}

void TestUsbDfu::wholeUpdateFromTheApplication()
{
    Sim::NovaRecorder::Options options;
    options.dfu.transferSize = 4096;
    auto dfu = open(options);
    QVERIFY(dfu);
    Sim::DeviceId id = m_bench->id();
    QVERIFY(!dfu->enterIdle());
    // Drops the interface bound to the application device before that device goes away.
    dfu.reset();
    QVERIFY(m_bench->waitForReenumeration(id));
    id = m_bench->id();

    DFUInterface loader(m_bench->device());
    QVERIFY(loader.enterIdle());
    const std::vector<uint8_t> bytes = image(100000);
    loader.download(bytes);
    QVERIFY(m_bench->waitForReenumeration(id));
    IUSBDevice* application = m_bench->device();
    QVERIFY(application);
    QCOMPARE(UsbQueryInterface(application).getStatus(), Sim::NovaRecorder::kApplicationBootMode);
    QVERIFY(m_bench->recorder().dfu().installedImage() == bytes);
    QCOMPARE(m_bench->recorder().dfu().installs(), 1);
    // One re-enumeration for the detach and one after the install.
    QCOMPARE(m_bench->recorder().reenumerations(), 2);
}

void TestUsbDfu::manifestedImageStarts_data()
{
    QTest::addColumn<int>("attributes");
    QTest::addColumn<bool>("manifestEndsIdle");
    QTest::addColumn<int>("resets");
    // Every kind of loader ends up running the image: told by a reset, or leaving by itself.
    QTest::newRow("tolerant, waits for its reset") << 0x0D << false << 1;
    QTest::newRow("tolerant, back in dfuIDLE") << 0x0D << true << 1;
    QTest::newRow("not tolerant, waits for its reset") << 0x01 << false << 1;
    // 0x09 leaves the tolerant bit clear but sets the detach bit, so the loader restarts without a
    // reset.
    QTest::newRow("not tolerant, leaves by itself") << 0x09 << false << 0;
}

void TestUsbDfu::manifestedImageStarts()
{
    QFETCH(int, attributes);
    QFETCH(bool, manifestEndsIdle);
    QFETCH(int, resets);
    Sim::NovaRecorder::Faults faults;
    faults.dfu.manifestEndsIdle = manifestEndsIdle;
    // The clock is manual, so the 700 ms is counted, not waited.
    faults.dfu.pollTimeoutMs = 700; // how long the manifestation takes
    auto dfu = open(bootloader(256, uint8_t(attributes)), faults);
    QVERIFY(dfu);
    m_bench->recorder().dfu().clearRequests();
    const Sim::DeviceId before = m_bench->id();
    const std::vector<uint8_t> bytes = image(1000);
    dfu->download(bytes);
    QVERIFY(m_bench->waitForReenumeration(before));
    QVERIFY(!m_bench->recorder().isBootloader());
    QVERIFY(m_bench->recorder().dfu().installedImage() == bytes);
    QCOMPARE(m_bench->recorder().dfu().resets(), resets);
    // The manifestation was started and waited out before any reset.
    QCOMPARE(m_clock->sleptMs(), uint64_t(700));
}

void TestUsbDfu::failuresNameTheirCause_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("stall");
    QTest::addColumn<QString>("message");
    // Requests of the download: GETSTATUS, then DNLOAD and GETSTATUS per block.
    QTest::newRow("block ends in error")
        << "errorAtBlock" << 0 << "Device returned error from dnload request!\n";
    // Stall rows count requests from 1: 1 is the first GETSTATUS, 4 is the DNLOAD of block 1, and
    // 5 is that block's GETSTATUS.
    QTest::newRow("block status not OK")
        << "statusErrorAtBlock" << 0 << "Device returned error during download!\n";
    QTest::newRow("manifestation fails")
        << "errorInManifest" << 0 << "Device returned error during manifestation!\n";
    QTest::newRow("block never finishes")
        << "stuckBusy" << 0 << "Device did not finish the download block in time\n";
    QTest::newRow("first status stalls") << "" << 1 << "Failed to send status request\n";
    QTest::newRow("block stalls") << "" << 4 << "Failed to send dnload request\n";
    QTest::newRow("block status stalls") << "" << 5 << "Failed to send status request\n";
    QTest::newRow("loader not idle") << "notIdle" << 0 << "Device not in DFU idle mode!\n";
}

void TestUsbDfu::failuresNameTheirCause()
{
    QFETCH(QString, fault);
    QFETCH(int, stall);
    QFETCH(QString, message);
    Sim::NovaRecorder::Faults faults;
    // Block indices pick where the fault fires; -1 leaves it off.
    faults.dfu.errorAtBlock = fault == "errorAtBlock" ? 1 : -1;
    faults.dfu.statusErrorAtBlock = fault == "statusErrorAtBlock" ? 2 : -1;
    faults.dfu.errorInManifest = fault == "errorInManifest";
    faults.dfu.stuckBusy = fault == "stuckBusy";
    faults.dfu.pollTimeoutMs = 50;
    auto dfu = open(bootloader(), faults);
    QVERIFY(dfu);
    if (fault == "notIdle")
        QCOMPARE(rawRequest(false, 1, 0, image(8)), kCVNUsbSuccess);
    Sim::Faults bus;
    bus.stallRequest = stall;
    m_bench->setBusFaults(bus);
    try {
        dfu->download(image(1000));
        QFAIL("the download went through");
    } catch (const std::system_error& e) {
        QFAIL(e.what());
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    if (fault == "stuckBusy") {
        QVERIFY(m_clock->sleptMs() >= DFUInterface::kBlockPollLimitMs);
        // The 50 ms upper bound matches the poll pause, so the wait may overshoot the limit by at
        // most one poll.
        QVERIFY(m_clock->sleptMs() <= DFUInterface::kBlockPollLimitMs + 50);
    }
    QCOMPARE(m_bench->recorder().dfu().installs(), 0);
}

void TestUsbDfu::finalBlockFailureIsATimeOut()
{
    auto dfu = open(bootloader());
    QVERIFY(dfu);
    Sim::Faults bus;
    // 1000 bytes in 256-byte blocks is four blocks, so request 10 is the zero-length DNLOAD.
    bus.stallRequest = 1 + 2 * 4 + 1; // status, four blocks with their status, the empty block
    m_bench->setBusFaults(bus);
    try {
        dfu->download(image(1000));
        QFAIL("the download went through");
    } catch (const std::system_error& e) {
        QVERIFY(e.code() == std::errc::timed_out);
    }
}

void TestUsbDfu::shortFunctionalDescriptorIsRefused()
{
    // The bench is built by hand because the DFUInterface constructor is what throws, and open()
    // would construct it outside the try.
    m_bench.reset();
    auto recorder = std::make_shared<Sim::NovaRecorder>(bootloader());
    Sim::NovaRecorder::Faults faults;
    // One byte short of the 9 bytes a DFU functional descriptor has.
    faults.dfu.descriptorLength = 7;
    recorder->setFaults(faults);
    m_bench = std::make_unique<NovaBench>(recorder);
    IUSBDevice* device = m_bench->device();
    QVERIFY(device);
    try {
        DFUInterface dfu(device);
        QFAIL("a 7-byte functional descriptor was taken");
    } catch (const std::runtime_error& e) {
        QCOMPARE(e.what(), "Unable to find associated functional descriptor");
    }
}

void TestUsbDfu::zeroTransferSizeIsRefused()
{
    // Blocks of 0 bytes would never end the download.
    auto dfu = open(bootloader(0));
    QVERIFY(dfu);
    try {
        dfu->download(image(10));
        QFAIL("a download in blocks of 0 bytes");
    } catch (const std::runtime_error& e) {
        QCOMPARE(e.what(), "Device reports a transfer size of 0\n");
    }
    // The check runs before any block is sent, so no DNLOAD reaches the unit.
    QVERIFY(dfuRequests(1).empty());
}

void TestUsbDfu::pollPausesAreCapped()
{
    // A unit that asks for hours between polls is polled every kMaxPollPauseMs.
    Sim::NovaRecorder::Faults faults;
    // 0xFFFFFF is the largest value the 24-bit DFU poll timeout can hold, about 4.7 hours in ms.
    faults.dfu.pollTimeoutMs = 0xFFFFFF;
    faults.dfu.busyPolls = 3;
    auto dfu = open(bootloader(), faults);
    QVERIFY(dfu);
    // 200 bytes fit in one 256-byte block.
    dfu->download(image(200));
    // Three busy polls after the block and one in the manifestation.
    QCOMPARE(m_clock->sleeps(), 4);
    // Each of the four pauses is cut to exactly kMaxPollPauseMs.
    QCOMPARE(m_clock->sleptMs(), uint64_t(4 * DFUInterface::kMaxPollPauseMs));
    QCOMPARE(m_bench->recorder().dfu().installs(), 1);
}

void TestUsbDfu::cancelEndsTheWait()
{
    Sim::NovaRecorder::Faults faults;
    faults.dfu.pollTimeoutMs = 0xFFFFFF;
    faults.dfu.stuckBusy = true;
    auto dfu = open(bootloader(), faults);
    QVERIFY(dfu);
    std::atomic<bool> cancelled{false};
    // Raises the shared flag after 1000 ms of pauses, in the middle of the first block's long poll
    // pause.
    auto clock = std::make_shared<CancellingClock>(&cancelled, 1000);
    dfu->setClock(clock);
    dfu->setCancelFlag(&cancelled);
    try {
        dfu->download(image(1000));
        QFAIL("the download went through");
    } catch (const std::runtime_error& e) {
        QCOMPARE(e.what(), "DFU transfer cancelled\n");
    }
    // Seen within one slice of the long pause.
    QVERIFY(clock->sleptMs() <= 1000 + WebViewUsb::PollTimer::kCancelSliceMs);
    // A flag raised before a download stops it before its first block.
    m_bench->recorder().dfu().clearRequests();
    // The flag from the first download is still raised, so this download throws at once.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, dfu->download(image(10)));
    QVERIFY(dfuRequests(1).empty());
}

// Runs every private slot without a GUI application, calling cleanup after each one.
QTEST_GUILESS_MAIN(TestUsbDfu)
#include "tst_usbdfu.moc"
