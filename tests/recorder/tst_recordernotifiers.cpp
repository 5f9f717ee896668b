/*
 * Exercises the recorder plug-in's three USB notifiers against a simulated bus: FX2 units that
 * must first be loaded with a RAM program, mailbox XMEGA units, and streaming XMEGA units. Each
 * test plugs simulated models into the shared bus, starts a notifier through a Watch, and checks
 * what the watch's family delegate hears (arrivals, removals, reference drops) and what the model
 * saw. Updates and reboots block, so they run on a separate thread while the test thread's QTRY
 * loops keep the notifier's event handling going. The bus is a process-wide singleton, so every
 * test relies on cleanup emptying it.
 */
#include "recorderwatch.h"
#include "tests/usb/fx2fixture.h"

#include "platform/qtrecipient.h"
#include "plugins/recorder/connectionprobe.h"
#include "plugins/recorder/ikestrelnotificationdelegate.h"
#include "plugins/recorder/kestrelfx2usbdevice.h"
#include "plugins/recorder/kestrelfx2usbnotifier.h"
#include "plugins/recorder/kestrelxmegastreamingusbdevice.h"
#include "plugins/recorder/kestrelxmegastreamingusbnotifier.h"
#include "plugins/recorder/kestrelxmegausbdevice.h"
#include "plugins/recorder/kestrelxmegausbnotifier.h"
#include "sim/fx2/fx2ramprogram.h"
#include "sim/recorder/fx2recorder.h"
#include "sim/recorder/streamingrecorder.h"
#include "sim/recorder/xmegamailboxrecorder.h"
#include "usb/rpc/vornosrpcexception.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace CVN::DiskRecorder;

namespace {

Sim::UsbBus& bus()
{
    // One bus for the whole process; cleanup resets it after each test function so models never
    // leak into the next test.
    return Sim::UsbBus::instance();
}

std::vector<uint8_t> ramImage(uint32_t seed)
{
    // Two data records, 48 bytes at 0x0000 and 16 bytes at 0x1000, with seed and seed+1 so that
    // images built from different seeds differ.
    return concat({fx2Record(0x0000, patternBytes(48, seed)),
                   fx2Record(0x1000, patternBytes(16, seed + 1)), fx2EndRecord()});
}

Fx2RamImageTable imageTable()
{
    // Only two products carry a program here, built from seeds 1 and 2; a product without a row is
    // never loaded.
    return Fx2RamImageTable({{0xC34D, ramImage(1)}, {0xC3A3, ramImage(2)}});
}

// The records' data as the controller's RAM took them, CPU-reset writes left out.
std::vector<std::vector<uint8_t>> loadedRecords(const Sim::Fx2Device& model)
{
    std::vector<std::vector<uint8_t>> out;
    // The remaining writes are the record payloads in load order, so tests can compare them slice
    // by slice with the image.
    for (const auto& write : model.ramWrites()) {
        if (write.address != CVN::USB::AbstractUSBDevice::kCpucs)
            out.push_back(write.data);
    }
    return out;
}

std::shared_ptr<Sim::XmegaMailboxRecorder> mailboxRecorder(bool bootloader = false)
{
    auto options = Sim::XmegaMailboxRecorder::defaultOptions();
    options.bootloader = bootloader;
    return std::make_shared<Sim::XmegaMailboxRecorder>(options);
}

std::shared_ptr<Sim::StreamingRecorder> streamingRecorder(bool bootloader = false)
{
    auto options = Sim::StreamingRecorder::defaultOptions();
    options.bootloader = bootloader;
    return std::make_shared<Sim::StreamingRecorder>(options);
}

// Progress as the updater thread reports it.
struct ProgressLog
{
    static void record(void* context, float fraction)
    {
        // Matches the plain function-plus-context callback that program takes; context must point
        // at a live ProgressLog, and values are read only after the updater thread is joined.
        static_cast<ProgressLog*>(context)->values.push_back(fraction);
    }
    std::vector<float> values;
};

uint16_t productOf(IKestrel* device)
{
    uint16_t pid = 0;
    // A failed read yields 0, so a comparison against a real product id fails instead of reading
    // an unset value.
    return device->getProductId(pid) ? pid : 0;
}

} // namespace

class RecorderNotifiersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt calls this after every test function, including failed ones.
    void cleanup() { bus().reset(); }

    void imageTableReadsTheShippedPrograms();
    void fx2UnitIsLoadedAndArrivesOnce_data();
    void fx2UnitIsLoadedAndArrivesOnce();
    void fx2UnitComesUpOnlyOnItsOwnProgram_data();
    void fx2UnitComesUpOnlyOnItsOwnProgram();
    void fx2RemovalReleasesTheNotifiersReferenceOnce();
    void fx2UnitNeverReportedHasNoRemoval();
    void fx2NotifierStartsOnceAndReleasesOnDestruction();
    void mailboxRecorderArrivesAndGoes();
    void bootloaderUnitIsReportedNotRestarted();
    void unitBackFromAnnouncedRebootKeepsItsObject();
    void secondMailboxStartChangesNothing();
    void unitArrivingAgainUnderItsIdKeepsItsOneObject();
    void streamingUnitArrivesOnceAndLeaves();
    void streamingUpdateKeepsTheObjectAndNetwork();
    void streamingImageOnABootloaderUnitNeedsNoReboot();
    void secondStreamingStartChangesNothing();
    void streamingUnitThatNeverComesBackFailsTheImage();
};

void RecorderNotifiersTest::imageTableReadsTheShippedPrograms()
{
    // Only the file named for one product is written; the table must still list every product it
    // knows and share that one file between the products that run it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::vector<uint8_t> image = ramImage(7);
    QFile file(dir.filePath("fx2-c3a3.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(image.data()), qint64(image.size()));
    file.close();

    const Fx2RamImageTable table = Fx2RamImageTable::fromDirectory(dir.path());
    // The table lists all five products even though only one file exists.
    QCOMPARE(table.productIds(), (std::vector<uint32_t>{0xC34C, 0xC34D, 0xC35A, 0xC3A3, 0xC367}));
    // 0xC367 has no file of its own but comes back with the same bytes as 0xC3A3.
    for (uint16_t pid : {0xC3A3, 0xC367}) {
        const Fx2RamImageRow* row = table.row(pid);
        QVERIFY(row && row->factory);
        QCOMPARE(std::vector<uint8_t>(row->firmware, row->firmware + row->firmwareLength), image);
    }
    // Not shipped: the row stays, without a program.
    QVERIFY(table.row(0xC34C));
    QCOMPARE(table.row(0xC34C)->firmwareLength, uint64_t(0));
    // A product the table does not know at all has no row, unlike 0xC34C, which keeps a row with
    // no program.
    QVERIFY(!table.row(0xC3A6));
}

void RecorderNotifiersTest::fx2UnitIsLoadedAndArrivesOnce_data()
{
    QTest::addColumn<int>("productId");
    QTest::addColumn<uint32_t>("imageSeed");
    QTest::newRow("c34d") << 0xC34D << 1u;
    // Seed 2 is the 0xC3A3 program, so this row checks that 0xC367 is given another product's
    // image.
    QTest::newRow("c367 runs the c3a3 program") << 0xC367 << 2u;
}

void RecorderNotifiersTest::fx2UnitIsLoadedAndArrivesOnce()
{
    QFETCH(int, productId);
    QFETCH(uint32_t, imageSeed);
    // With the second argument false the unit is not reported when start returns; it must be
    // loaded and come back before it arrives, unlike the models built with true elsewhere.
    auto model = std::make_shared<Sim::Fx2Recorder>(uint16_t(productId), false);
    bus().plug(model);
    Watch<KestrelFX2USBNotifier> watch(imageTable());
    QVERIFY(watch.start());
    QVERIFY(watch.family.arrivals.empty()); // loaded, then back as a new device

    // QTRY polls and processes events until the reload has been seen.
    QTRY_COMPARE(int(watch.family.arrivals.size()), 1);
    QVERIFY(model->firmwareRunning());
    const std::vector<uint8_t> image = ramImage(imageSeed);
    // The expected slices are the two payloads as they sit inside the image: 48 bytes from offset
    // 4 (up to 52), then 16 bytes from offset 57 (up to 73).
    QCOMPARE(loadedRecords(*model),
             (std::vector<std::vector<uint8_t>>{
                 std::vector<uint8_t>(image.begin() + 4, image.begin() + 4 + 48),
                 std::vector<uint8_t>(image.begin() + 57, image.begin() + 57 + 16)}));
    IKestrel* device = watch.family.arrivals[0];
    QCOMPARE(productOf(device), uint16_t(productId));
    QVERIFY(device->isConnected());
    QVERIFY(dynamic_cast<KestrelFX2USBDevice*>(device));
    QCOMPARE(watch.notifier.deviceCount(), size_t(1));

    // Nothing further comes of it.
    QTest::qWait(100);
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    // Four writes in total, two of which are the record payloads above, so the other two are
    // CPU-control writes; a second load would raise the count.
    QCOMPARE(int(model->ramWrites().size()), 4);
}

void RecorderNotifiersTest::fx2UnitComesUpOnlyOnItsOwnProgram_data()
{
    QTest::addColumn<int>("programFor");
    QTest::addColumn<bool>("arrives");
    QTest::newRow("its own") << 0xC34D << true;
    QTest::newRow("another product's") << 0xC35A << false;
}

// The simulated unit that requires its program: the check the carried programs are tested by.
void RecorderNotifiersTest::fx2UnitComesUpOnlyOnItsOwnProgram()
{
    QFETCH(int, programFor);
    QFETCH(bool, arrives);
    // The model starts only if the program it is given is built for 0xC34D, so the data rows
    // separate a right program from a wrong one.
    auto model = std::make_shared<Sim::Fx2Recorder>(0xC34D, false);
    model->setRequiredProgram(0xC34D);
    bus().plug(model);
    const std::vector<uint8_t> program =
        Sim::Fx2RamProgram::make(0x2C4A, uint16_t(programFor), 6871);
    // The builder must return exactly the size asked for, or the table would carry something other
    // than the tested program.
    QCOMPARE(program.size(), size_t(6871));
    Watch<KestrelFX2USBNotifier> watch(Fx2RamImageTable({{0xC34D, program}}));
    QVERIFY(watch.start());
    if (arrives) {
        // With its own program the unit restarts into firmware and is reported.
        QTRY_COMPARE(int(watch.family.arrivals.size()), 1);
        QVERIFY(model->firmwareRunning());
        return;
    }
    // Loaded and let run, it stays in its boot state.
    const auto letRun = [&model] {
        // The loader has finished once its last write is a zero to the CPU-control register, which
        // releases the CPU; only then is it meaningful to check that nothing came up.
        const auto writes = model->ramWrites();
        return !writes.empty() && writes.back().address == CVN::USB::AbstractUSBDevice::kCpucs &&
               writes.back().data == std::vector<uint8_t>{0};
    };
    // Loading is asynchronous, so wait for the release before asserting the unit stayed in its
    // boot state.
    QTRY_VERIFY(letRun());
    QVERIFY(!model->firmwareRunning());
    QVERIFY(watch.family.arrivals.empty());
}

void RecorderNotifiersTest::fx2RemovalReleasesTheNotifiersReferenceOnce()
{
    // Built with true, the unit needs no load and is reported as soon as start returns, so no QTRY
    // is needed before indexing arrivals.
    auto model = std::make_shared<Sim::Fx2Recorder>(0xC34D, true);
    const Sim::DeviceId id = bus().plug(model);
    Watch<KestrelFX2USBNotifier> watch(imageTable());
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    IKestrel* device = watch.family.arrivals[0];

    QVERIFY(bus().unplug(id));
    QTRY_COMPARE(int(watch.family.removals.size()), 1);
    // The removal must name the very object that arrived.
    QCOMPARE(watch.family.removals[0], device);
    // The family's release is the last one: the notifier let go of its own once.
    QCOMPARE(watch.family.drop(device), 0u);
    // After removal the notifier tracks no unit.
    QCOMPARE(watch.notifier.deviceCount(), size_t(0));
}

void RecorderNotifiersTest::fx2UnitNeverReportedHasNoRemoval()
{
    // No RAM program shipped for it: the unit is left alone and never reported.
    auto model = std::make_shared<Sim::Fx2Recorder>(0xC34C, false);
    const Sim::DeviceId id = bus().plug(model);
    Watch<KestrelFX2USBNotifier> watch(imageTable());
    QVERIFY(watch.start());
    // An empty write log shows no load was even tried.
    QVERIFY(model->ramWrites().empty());
    QVERIFY(bus().unplug(id));
    // Gives any late arrival or removal time to show up before asserting there was none.
    QTest::qWait(100);
    QVERIFY(watch.family.arrivals.empty());
    QVERIFY(watch.family.removals.empty());
}

void RecorderNotifiersTest::fx2NotifierStartsOnceAndReleasesOnDestruction()
{
    bus().plug(std::make_shared<Sim::Fx2Recorder>(0xC34D, true));
    bus().plug(std::make_shared<Sim::Fx2Recorder>(0xC3A3, true));
    FamilyDelegate family;
    Platform::QtRecipient window;
    {
        // The notifier lives only inside this block so its destruction can be checked through the
        // references the family still holds.
        KestrelFX2USBNotifier notifier(imageTable());
        // The handler captures the notifier by reference, so it is cleared below before the
        // notifier goes out of scope.
        window.setMessageHandler(
            [&](const Platform::Message& m, intptr_t*) { return notifier.handleDeviceChange(m); });
        QVERIFY(notifier.start(&family, &window));
        // A second start on a running notifier is refused.
        QVERIFY(!notifier.start(&family, &window));
        // Both units were reported during the first start alone.
        QCOMPARE(int(family.arrivals.size()), 2);
        window.setMessageHandler({});
    }
    // The family holds the last reference of each.
    for (IKestrel* device : family.arrivals)
        QCOMPARE(family.drop(device), 0u);
}

void RecorderNotifiersTest::mailboxRecorderArrivesAndGoes()
{
    auto model = mailboxRecorder();
    bus().plug(model);
    Watch<KestrelXmegaUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    IKestrel* device = watch.family.arrivals[0];
    QVERIFY(dynamic_cast<KestrelXmegaUSBDevice*>(device));
    QCOMPARE(productOf(device), uint16_t(0xC3A6));
    QVERIFY(device->isConnected());
    // A call through the device object must reach the simulated unit, shown by the clock the model
    // now holds.
    QVERIFY(device->setClock(1234));
    QCOMPARE(model->clock(), 1234u);

    QVERIFY(bus().unplug(model->id()));
    QTRY_COMPARE(int(watch.family.removals.size()), 1);
    QCOMPARE(watch.family.removals[0], device);
    QCOMPARE(watch.family.drop(device), 0u);
    QCOMPARE(watch.notifier.deviceCount(), size_t(0));
}

void RecorderNotifiersTest::bootloaderUnitIsReportedNotRestarted()
{
    // The model starts in its boot loader, where it reports product 0xC386 instead of 0xC3A6.
    auto model = mailboxRecorder(true);
    bus().plug(model);
    Watch<KestrelXmegaUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    QCOMPARE(productOf(watch.family.arrivals[0]), uint16_t(0xC386));
    // Leaves time for any restart request to appear before checking none was sent.
    QTest::qWait(50);
    QCOMPARE(model->rebootRequests(), 0);
    QVERIFY(model->isBootloader());
}

void RecorderNotifiersTest::unitBackFromAnnouncedRebootKeepsItsObject()
{
    auto model = mailboxRecorder();
    bus().plug(model);
    Watch<KestrelXmegaUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    auto* device = dynamic_cast<KestrelXmegaUSBDevice*>(watch.family.arrivals[0]);
    QVERIFY(device);

    // The registry handle, not the family's pointer, is what announces the reboot and waits for
    // the unit to return.
    KestrelXmegaUSBNotifier::Handle handle = watch.notifier.registry().find(device->uniqueId());
    QVERIFY(handle.device());
    std::atomic<int> result{-1};
    // rebootAndWait blocks until the unit is back, so it runs on its own thread while QTRY_COMPARE
    // keeps this thread processing the notifier's events.
    std::thread updater([&] { result = handle.rebootAndWait(true, 5000) ? 1 : 0; });
    QTRY_COMPARE(result.load(), 1);
    updater.join();
    // An announced reboot produces neither a removal nor a second arrival; the existing object
    // follows the unit.
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    QVERIFY(watch.family.removals.empty());
    QCOMPARE(productOf(device), uint16_t(0xC386)); // the same object reaches the boot loader

    // Back into the application the same way, and on with the same object.
    result = -1;
    // Same for the way back: false returns the unit to its application.
    std::thread back([&] { result = handle.rebootAndWait(false, 5000) ? 1 : 0; });
    QTRY_COMPARE(result.load(), 1);
    back.join();
    // The same object now reads the application product id again.
    QCOMPARE(productOf(device), uint16_t(0xC3A6));
    QVERIFY(device->isConnected());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    QVERIFY(watch.family.removals.empty());
}

// With one unit on the bus, a second start of the notifier is refused and reports nothing more.
template<typename Notifier> void secondStartChangesNothing()
{
    // The caller must plug exactly one unit first, or the counts below would not be 1.
    Watch<Notifier> watch;
    QVERIFY(watch.start());
    QVERIFY(!watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    QCOMPARE(watch.notifier.deviceCount(), size_t(1));
}

void RecorderNotifiersTest::secondMailboxStartChangesNothing()
{
    bus().plug(mailboxRecorder());
    secondStartChangesNothing<KestrelXmegaUSBNotifier>();
}

void RecorderNotifiersTest::unitArrivingAgainUnderItsIdKeepsItsOneObject()
{
    // A second arrival under a unique id already held, with no reboot announced: the unit keeps
    // its one object, which reaches the new device, and the family hears of no further unit.
    auto first = mailboxRecorder();
    // Both models use the default options and so present the same unique id.
    auto second = mailboxRecorder();
    bus().plug(first);
    Watch<KestrelXmegaUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    IKestrel* device = watch.family.arrivals[0];
    const DeviceId id = static_cast<KestrelXmegaUSBDevice*>(device)->uniqueId();
    // The handle's device is recorded so the switch to the second unit can be detected.
    const auto before = watch.notifier.registry().find(id).device();
    bus().plug(second);
    // The registry's device changes once the second unit is taken over under the same id.
    QTRY_VERIFY(watch.notifier.registry().find(id).device() != before);
    // Flushes any queued notification so a stray second arrival would be counted before the
    // checks.
    QCoreApplication::processEvents();
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    QCOMPARE(watch.notifier.deviceCount(), size_t(1));
    QVERIFY(device->setClock(4321));
    // The clock set through the old object lands on the second model, so the object now talks to
    // it.
    QCOMPARE(second->clock(), 4321u);

    // Unplugging the unit the object now refers to is what produces the removal.
    QVERIFY(bus().unplug(second->id()));
    QTRY_COMPARE(int(watch.family.removals.size()), 1);
    QCOMPARE(watch.family.removals[0], device);
    QCOMPARE(watch.notifier.deviceCount(), size_t(0));
    QCOMPARE(watch.family.drop(device), 0u);
}

void RecorderNotifiersTest::streamingUnitArrivesOnceAndLeaves()
{
    auto model = streamingRecorder();
    bus().plug(model);
    Watch<KestrelXmegaStreamingUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    IKestrel* device = watch.family.arrivals[0];
    QVERIFY(dynamic_cast<KestrelXmegaStreamingUSBDevice*>(device));
    QCOMPARE(productOf(device), uint16_t(0xC3E4));
    QVERIFY(device->isConnected());
    QVERIFY(device->setClock(1234));
    // The streaming model returns a pair; its first member holds the clock set here.
    QCOMPARE(model->clock().first, 1234u);

    // The same unit arriving again under its unique id is no new recorder.
    auto twin = streamingRecorder();
    bus().plug(twin);
    // Gives a wrongly reported second arrival time to show up.
    QTest::qWait(50);
    QCOMPARE(int(watch.family.arrivals.size()), 1);

    QVERIFY(bus().unplug(twin->id()));
    QTRY_COMPARE(int(watch.family.removals.size()), 1);
    QCOMPARE(watch.family.removals[0], device);
    QCOMPARE(watch.family.drop(device), 0u);
    QCOMPARE(watch.notifier.deviceCount(), size_t(0));
}

void RecorderNotifiersTest::streamingUpdateKeepsTheObjectAndNetwork()
{
    auto model = streamingRecorder();
    const Sim::StreamingRecorder::Network network{0, 0x0A010203, 0xFFFF0000, 0x0A010201};
    model->setNetwork(network);
    // Target 1 is 64 KiB, so the flash image written at 0x2000 (8192) ends at 13192 and fits.
    model->addTarget(1, 64 * 1024, 1024, 256);
    bus().plug(model);
    Watch<KestrelXmegaStreamingUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    IKestrel* device = watch.family.arrivals[0];

    const std::vector<uint8_t> xmegaImage = patternBytes(3000, 7);
    const std::vector<uint8_t> flashImage = patternBytes(5000, 9);
    ProgressLog xmegaProgress, flashProgress;
    std::atomic<int> result{-1};
    // The updater's order, on a thread of its own; this thread runs the notifier.
    std::thread updater([&] {
        const bool ok =
            device->prepareForUpdate() &&
            device->program(ProgramType::XmegaImage, 0, 0, xmegaImage.data(),
                            uint32_t(xmegaImage.size()), &ProgressLog::record, &xmegaProgress) &&
            device->program(ProgramType::FlashImage, 1, 0x2000, flashImage.data(),
                            uint32_t(flashImage.size()), &ProgressLog::record, &flashProgress) &&
            device->rebootAfterUpdate();
        result = ok ? 1 : 0;
    });
    // The update includes reboots, so the wait is raised from QTRY's default five seconds to
    // thirty.
    QTRY_VERIFY_WITH_TIMEOUT(result.load() != -1, 30000);
    updater.join();
    QCOMPARE(result.load(), 1);

    // Two reboots are expected across prepareForUpdate, program and rebootAfterUpdate.
    QCOMPARE(model->rebootRequests(), 2);
    QVERIFY(!model->isBootloader());
    QCOMPARE(model->bootloaderImage(), xmegaImage);
    const std::vector<uint8_t> flash = model->target(1).bytes;
    // Only the 5000 bytes starting at 0x2000 are compared; the rest of the target is not checked.
    QVERIFY(std::equal(flashImage.begin(), flashImage.end(), flash.begin() + 0x2000));
    // The new firmware came up with factory values; the ones read before are back.
    QVERIFY(model->network() == network);
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    QVERIFY(watch.family.removals.empty());
    QVERIFY(device->isConnected());

    // The XMEGA image reports a single value of -1.
    QCOMPARE(xmegaProgress.values, std::vector<float>{-1.0f});
    QVERIFY(!flashProgress.values.empty());
    QVERIFY(std::is_sorted(flashProgress.values.begin(), flashProgress.values.end()));
    // Flash progress must rise monotonically, start no higher than 0.5, end at exactly 1, and pass
    // through at least one value strictly between 0 and 0.5.
    QVERIFY(flashProgress.values.front() >= 0.0f && flashProgress.values.front() <= 0.5f);
    QCOMPARE(flashProgress.values.back(), 1.0f);
    QVERIFY(std::any_of(flashProgress.values.begin(), flashProgress.values.end(),
                        [](float v) { return v > 0.0f && v < 0.5f; }));
}

void RecorderNotifiersTest::streamingImageOnABootloaderUnitNeedsNoReboot()
{
    auto model = streamingRecorder(true);
    bus().plug(model);
    Watch<KestrelXmegaStreamingUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    IKestrel* device = watch.family.arrivals[0];
    QCOMPARE(productOf(device), uint16_t(0xC386));
    // No stream in the boot loader: the unit reads as one that needs its firmware.
    QVERIFY_THROWS_EXCEPTION(VornOSRPC::IncompatiableProtocolException, device->isConnected());
    QCOMPARE(ConnectionProbe::probe(*device), ConnectionProbe::Incompatible);
    QVERIFY(!device->isFirmwareCurrent());

    const std::vector<uint8_t> image = patternBytes(700, 3);
    std::atomic<int> result{-1};
    std::thread updater([&] {
        // Null callback and context are accepted when no progress is wanted.
        result = device->program(ProgramType::XmegaImage, 0, 0, image.data(),
                                 uint32_t(image.size()), nullptr, nullptr)
                     ? 1
                     : 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(result.load() != -1, 30000);
    updater.join();
    QCOMPARE(result.load(), 1);
    // The unit was already in its boot loader, so the image is written without any reboot request.
    QCOMPARE(model->rebootRequests(), 0);
    QCOMPARE(model->bootloaderImage(), image);
}

void RecorderNotifiersTest::secondStreamingStartChangesNothing()
{
    bus().plug(streamingRecorder());
    secondStartChangesNothing<KestrelXmegaStreamingUSBNotifier>();
}

void RecorderNotifiersTest::streamingUnitThatNeverComesBackFailsTheImage()
{
    auto model = streamingRecorder();
    bus().plug(model);
    Watch<KestrelXmegaStreamingUSBNotifier> watch;
    QVERIFY(watch.start());
    QCOMPARE(int(watch.family.arrivals.size()), 1);
    IKestrel* device = watch.family.arrivals[0];
    Sim::XmegaFaults faults;
    faults.rebootNeverReturns = true;
    // Faults are set after arrival, so only the reboot during programming is affected.
    model->setFaults(faults);

    const std::vector<uint8_t> image = patternBytes(300, 5);
    std::atomic<int> result{-1};
    std::thread updater([&] {
        result = device->program(ProgramType::XmegaImage, 0, 0, image.data(),
                                 uint32_t(image.size()), nullptr, nullptr)
                     ? 1
                     : 0;
    });
    // The wait ends with the reboot's time-out, and only then is the unit reported gone.
    QTRY_VERIFY_WITH_TIMEOUT(result.load() != -1, 30000);
    updater.join();
    // Programming fails because the unit never returns from its reboot.
    QCOMPARE(result.load(), 0);
    QTRY_COMPARE(int(watch.family.removals.size()), 1);
    QCOMPARE(watch.family.removals[0], device);
    // Nothing was stored as the boot-loader image, since the reboot never completed.
    QVERIFY(model->bootloaderImage().empty());
}

QTEST_GUILESS_MAIN(RecorderNotifiersTest)
#include "tst_recordernotifiers.moc"
